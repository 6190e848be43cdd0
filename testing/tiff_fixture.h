// Small TIFF files written through libtiff for tests: one or more directories of 8/16-bit
// integer or 16/32/64-bit floating-point samples, in strips or tiles, with contiguous or
// separate planes, any compression libtiff writes, an optional ICC profile and extra tags.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct tiff;  // libtiff's handle (TIFF)

namespace vt::testing {

struct TiffPage {
  int width = 4;
  int height = 3;
  int spp = 3;
  int bits = 8;           // 8, 16, 32 or 64; 1, 2, 4 or 24 in contiguous strips only
  int sample_format = 1;  // 1 unsigned integer, 2 signed, 3 floating point (16 = half, 32 = single),
                          // 4 undefined, 5 and 6 complex
  // height × width × spp interleaved samples of bits/8 bytes each, in the machine's byte
  // order (1, 2, 4 and 24 bits: the packed rows as stored, each ending on a whole byte);
  // shorter (or empty) is padded with zeros.
  std::vector<std::uint8_t> pixels;

  int compression = 1;     // a TIFF compression code (1 none, 5 LZW, 8 deflate, ...)
  int predictor = 0;       // 0: no Predictor tag
  int rows_per_strip = 0;  // strips only; 0: one strip for the whole image
  int tile_width = 0;      // both non-zero: tiles of this size (multiples of 16)
  int tile_height = 0;
  bool separate_planes = false;  // PlanarConfiguration 2: one plane per sample

  int photometric = -1;    // -1: RGB for 3 samples or more, else min-is-black
  bool alpha = true;       // 2 or 4 samples: the last is an unassociated alpha
  int subfile_type = -1;   // -1: no NewSubfileType tag
  int orientation = 0;     // 0: no Orientation tag
  float resolution = 0;    // > 0: X and Y resolution (unit inch)
  std::string software;    // empty: none
  std::vector<std::uint8_t> icc;  // empty: no ICC profile
  // Called after the fixed tags and before the samples, to set further tags.
  std::function<void(struct tiff*)> extra_tags;
};

// A page of w × h × spp samples of the given size and format, zeros.
TiffPage tiff_page(int width, int height, int spp, int bits, int sampleFormat = 1);

// Writes the pages as consecutive directories ("II" unless bigEndian, classic TIFF unless
// bigTiff); false on any failure.
bool write_tiff_fixture(const std::string& path, const std::vector<TiffPage>& pages, bool bigEndian = false,
                        bool bigTiff = false);
inline bool write_tiff_fixture(const std::string& path, const TiffPage& page, bool bigEndian = false) {
  return write_tiff_fixture(path, std::vector<TiffPage>{page}, bigEndian);
}

// Samples as bytes in the machine's order, for TiffPage::pixels.
std::vector<std::uint8_t> sample_bytes(const std::vector<float>& v);          // 32-bit floats
std::vector<std::uint8_t> half_sample_bytes(const std::vector<float>& v);     // 16-bit floats
std::vector<std::uint8_t> sample_bytes(const std::vector<std::uint16_t>& v);  // 16-bit integers

}  // namespace vt::testing
