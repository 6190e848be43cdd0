// Byte builders for metadata fixtures made in code: TIFF directories (either byte order),
// JPEG segments and Photoshop image resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

// TIFF structure: a header, then each directory with its out-of-entry values after it.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian) : big_(bigEndian) {}
  // A new empty directory; returns its index.
  int add_ifd();
  // An entry whose value bytes (already in this byte order) sit in the entry when they are
  // 4 bytes or fewer, else after the directory.
  void entry(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, const std::string& value);
  // An entry whose value field is a raw 32-bit number (an offset or a value that does not
  // match count and type, for hostile fixtures).
  void raw_entry(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t field);
  // A LONG entry pointing at another directory.
  void pointer(int ifd, std::uint16_t tag, int target);
  // Convenience entries.
  void short_entry(int ifd, std::uint16_t tag, std::uint16_t v) { entry(ifd, tag, 3, 1, u16(v)); }
  void long_entry(int ifd, std::uint16_t tag, std::uint32_t v) { entry(ifd, tag, 4, 1, u32(v)); }
  void rational_entry(int ifd, std::uint16_t tag, std::int32_t num, std::int32_t den) {
    entry(ifd, tag, 5, 1, rational(num, den));
  }
  void ascii_entry(int ifd, std::uint16_t tag, const std::string& textWithNul) {
    entry(ifd, tag, 2, static_cast<std::uint32_t>(textWithNul.size()), textWithNul);
  }
  // The chain of directories from the header (next-directory offsets); default: {0}.
  void chain(const std::vector<int>& ifds) { chain_ = ifds; }
  // Overrides a directory's entry count (hostile fixtures).
  void force_count(int ifd, std::uint16_t count) { forced_[ifd] = count; }

  std::string u16(std::uint16_t v) const;
  std::string u32(std::uint32_t v) const;
  std::string rational(std::int32_t num, std::int32_t den) const { return u32(num) + u32(den); }

  // The whole structure; offsets count from its first byte.
  std::string build() const;
  // Offset of a directory in the built structure.
  std::uint32_t ifd_offset(int ifd) const;

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string value;
    int target = -1;
    bool raw = false;
    std::uint32_t field = 0;
  };
  std::size_t ifd_size(int ifd) const;
  bool big_;
  std::vector<std::vector<Entry>> ifds_;
  std::vector<int> chain_{0};
  std::vector<int> forced_ = std::vector<int>(16, -1);
};

std::string be16(std::uint16_t v);
std::string be32(std::uint32_t v);

// A JPEG marker segment: FF, code, the 16-bit length (data + 2), data.
std::string jpeg_segment(std::uint8_t code, const std::string& data);
// APP1 EXIF segment around a TIFF structure.
std::string jpeg_exif_segment(const std::string& tiff);
// APP1 XMP segment around a packet.
std::string jpeg_xmp_segment(const std::string& packet);
// APP13 segment holding Photoshop resources.
std::string jpeg_photoshop_segment(const std::string& resources);
// A minimal JPEG file: SOI, the segments, then SOS and EOI.
std::string jpeg_file(const std::vector<std::string>& segments);

// One Photoshop image resource: "8BIM", id, Pascal name padded to even, size, data padded.
std::string psd_resource(std::uint16_t id, const std::string& data, const std::string& name = "");
// A PSD file header (channels, RGB mode by default) followed by its image resources.
std::string psd_file(const std::string& resources, std::uint16_t channels = 3, std::uint16_t mode = 3);

// A whole Photoshop file with its composite image: `channels` planes of height rows of width
// samples of `depth` bits (big-endian), raw or PackBits-coded row by row after the table of
// row byte counts. Version 2 (PSB) takes an 8-byte layer-section length and 4-byte counts.
struct PsdImage {
  int width = 1, height = 1, depth = 8, channels = 3;
  bool psb = false, packBits = false;
  std::string resources = {};
  std::uint16_t mode = 3;  // colour mode: 3 RGB, 1 grey
};
struct PsdBytes {
  std::string bytes;
  std::size_t pixels = 0;  // where the pixel data begin (after the table of counts)
};
// sample(c, x, y) gives the sample of channel c at (x, y): its low `depth` bits are stored
// (a float's bits for depth 32).
PsdBytes psd_image_file(const PsdImage& image, std::uint32_t (*sample)(int c, int x, int y));
// PackBits coding of one row as Photoshop writes it: runs of 3 to 128 equal bytes as run
// packets, everything else in literals of at most 128 bytes.
std::string packbits(const std::string& row);

}  // namespace vt::testing
