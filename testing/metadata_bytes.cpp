/*
 * Builds TIFF, JPEG and Photoshop byte strings in memory by appending pieces in file order.
 * TiffBuilder gathers directories and entries first and lays them out only in build(), because a
 * directory's offset depends on the size of those before it; they are stored in index order,
 * whatever order the chain visits them in. The free functions nest from the inside out: each takes
 * finished inner bytes and puts the signature and length in front, so a TIFF block can go into an
 * EXIF segment and that into a JPEG file.
 */
#include "testing/metadata_bytes.h"

namespace vt::testing {

int TiffBuilder::add_ifd() {
  ifds_.emplace_back();
  return static_cast<int>(ifds_.size()) - 1;
}

void TiffBuilder::entry(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                        const std::string& value) {
  ifds_[ifd].push_back(Entry{tag, type, count, value});
}

void TiffBuilder::raw_entry(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                            std::uint32_t field) {
  Entry e{tag, type, count, ""};
  e.raw = true;
  e.field = field;
  ifds_[ifd].push_back(e);
}

void TiffBuilder::pointer(int ifd, std::uint16_t tag, int target) {
  Entry e{tag, 4, 1, ""};
  // The index is kept and turned into an offset only in build(), so the target may still gain
  // entries, or be added, after this call.
  e.target = target;
  ifds_[ifd].push_back(e);
}

std::string TiffBuilder::u16(std::uint16_t v) const {
  std::string s(2, '\0');
  s[big_ ? 0 : 1] = static_cast<char>(v >> 8);
  s[big_ ? 1 : 0] = static_cast<char>(v & 255);
  return s;
}

std::string TiffBuilder::u32(std::uint32_t v) const {
  std::string s(4, '\0');
  // Byte i counts from the least significant end: 0x01020304 is stored as 04 03 02 01 in
  // little-endian order and as 01 02 03 04 in big-endian order.
  for (int i = 0; i < 4; ++i) s[big_ ? 3 - i : i] = static_cast<char>((v >> (8 * i)) & 255);
  return s;
}

std::size_t TiffBuilder::ifd_size(int ifd) const {
  // This must match what build() writes: a 2-byte count, 12 bytes per entry, a 4-byte next offset,
  // then the long values padded to even. One entry with a 5-byte value takes 2 + 12 + 4 + 6 = 24
  // bytes.
  std::size_t n = 2 + 12 * ifds_[ifd].size() + 4;
  for (const auto& e : ifds_[ifd])
    if (!e.raw && e.target < 0 && e.value.size() > 4) n += e.value.size() + (e.value.size() & 1);
  return n;
}

std::uint32_t TiffBuilder::ifd_offset(int ifd) const {
  std::size_t off = 8;
  for (int i = 0; i < ifd; ++i) off += ifd_size(i);
  return static_cast<std::uint32_t>(off);
}

std::string TiffBuilder::build() const {
  std::string out = big_ ? "MM" : "II";
  out += u16(42);
  out += u32(chain_.empty() ? 0 : ifd_offset(chain_[0]));
  for (int i = 0; i < static_cast<int>(ifds_.size()); ++i) {
    const auto& entries = ifds_[i];
    const std::size_t start = out.size();
    // A forced count changes only the number written; the layout goes on using the real entries,
    // so every offset stays valid.
    const int count = i < 16 && forced_[i] >= 0 ? forced_[i] : static_cast<int>(entries.size());
    out += u16(static_cast<std::uint16_t>(count));
    // Long values start right after the next-directory field, so their offsets are known while the
    // entries are still being written.
    std::size_t data = start + 2 + 12 * entries.size() + 4;
    std::string values;
    for (const auto& e : entries) {
      out += u16(e.tag) + u16(e.type) + u32(e.count);
      if (e.raw) {
        out += u32(e.field);
      } else if (e.target >= 0) {
        out += u32(ifd_offset(e.target));
      } else if (e.value.size() <= 4) {
        // Short values are left-aligned and filled with zeros on the right in both byte orders.
        out += e.value + std::string(4 - e.value.size(), '\0');
      } else {
        out += u32(static_cast<std::uint32_t>(data + values.size()));
        values += e.value;
        if (e.value.size() & 1) values += '\0';
      }
    }
    // Next directory in the chain.
    std::uint32_t next = 0;
    // A directory that is last in the chain or not in it keeps 0, which ends the chain there.
    for (std::size_t k = 0; k + 1 < chain_.size(); ++k)
      if (chain_[k] == i) next = ifd_offset(chain_[k + 1]);
    out += u32(next);
    out += values;
  }
  return out;
}

std::string be16(std::uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 255)}; }
std::string be32(std::uint32_t v) { return be16(static_cast<std::uint16_t>(v >> 16)) + be16(static_cast<std::uint16_t>(v)); }

std::string jpeg_segment(std::uint8_t code, const std::string& data) {
  // The length counts its own two bytes, so 10 bytes of data give 12, and 65533 bytes are the most
  // it can express.
  return std::string{'\xFF', static_cast<char>(code)} + be16(static_cast<std::uint16_t>(data.size() + 2)) + data;
}

// The explicit length keeps the two NULs, at which a plain literal conversion would stop.
std::string jpeg_exif_segment(const std::string& tiff) { return jpeg_segment(0xE1, std::string("Exif\0\0", 6) + tiff); }

std::string jpeg_xmp_segment(const std::string& packet) {
  return jpeg_segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

std::string jpeg_photoshop_segment(const std::string& resources) {
  return jpeg_segment(0xED, std::string("Photoshop 3.0\0", 14) + resources);
}

std::string jpeg_file(const std::vector<std::string>& segments) {
  std::string out = "\xFF\xD8";
  for (const auto& s : segments) out += s;
  // Ten zero bytes take the place of a scan header and no coded data follow: the markers can be
  // walked, but there is no picture to decode.
  out += jpeg_segment(0xDA, std::string(10, '\0'));
  out += "\xFF\xD9";
  return out;
}

std::string psd_resource(std::uint16_t id, const std::string& data, const std::string& name) {
  std::string out = "8BIM" + be16(id);
  // The length byte counts towards the even size, so an empty name becomes two zero bytes.
  std::string pascal = std::string(1, static_cast<char>(name.size())) + name;
  if (pascal.size() & 1) pascal += '\0';
  // The stored size leaves out the padding byte that may follow the data.
  out += pascal + be32(static_cast<std::uint32_t>(data.size())) + data;
  if (data.size() & 1) out += '\0';
  return out;
}

std::string psd_file(const std::string& resources, std::uint16_t channels, std::uint16_t mode) {
  std::string out = "8BPS" + be16(1) + std::string(6, '\0') + be16(channels) + be32(4) + be32(5) + be16(8) + be16(mode);
  out += be32(0);  // colour-mode data
  out += be32(static_cast<std::uint32_t>(resources.size())) + resources;
  out += be32(0) + be16(0);  // layers, compression
  return out;
}

std::string packbits(const std::string& row) {
  std::string out;
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      // A run header is 257 minus the length: 3 gives 254 and 128 gives 129.
      out += static_cast<char>(257 - run);
      out += row[i];
      i += run;
      continue;
    }
    // A literal up to the next run of three or 128 bytes.
    std::size_t n = 0;
    // No run of three starts at i here, so n reaches at least 1 and the loop advances. For "aabbb"
    // the literal takes "aa" (header 1) and stops before the run of b.
    while (i + n < row.size() && n < 128 &&
           !(i + n + 2 < row.size() && row[i + n] == row[i + n + 1] && row[i + n] == row[i + n + 2]))
      ++n;
    out += static_cast<char>(n - 1);
    out += row.substr(i, n);
    i += n;
  }
  return out;
}

PsdBytes psd_image_file(const PsdImage& image, std::uint32_t (*sample)(int c, int x, int y)) {
  const int bytes = image.depth / 8;
  PsdBytes out;
  std::string& f = out.bytes;
  f = "8BPS" + be16(image.psb ? 2 : 1) + std::string(6, '\0') + be16(static_cast<std::uint16_t>(image.channels)) +
      be32(static_cast<std::uint32_t>(image.height)) + be32(static_cast<std::uint32_t>(image.width)) +
      be16(static_cast<std::uint16_t>(image.depth)) + be16(image.mode);
  f += be32(0);  // colour-mode data
  f += be32(static_cast<std::uint32_t>(image.resources.size())) + image.resources;
  f += image.psb ? be32(0) + be32(0) : be32(0);  // an empty layer and mask section
  f += be16(image.packBits ? 1 : 0);
  // The counts of all rows in all channels come before any pixel data, so the two are collected
  // apart and joined at the end.
  std::string table, data;
  for (int c = 0; c < image.channels; ++c)
    for (int y = 0; y < image.height; ++y) {
      std::string row;
      for (int x = 0; x < image.width; ++x) {
        const std::uint32_t v = sample(c, x, y);
        for (int k = bytes - 1; k >= 0; --k) row += static_cast<char>(v >> (8 * k));
      }
      if (image.packBits) {
        const std::string coded = packbits(row);
        table += image.psb ? be32(static_cast<std::uint32_t>(coded.size()))
                           : be16(static_cast<std::uint16_t>(coded.size()));
        data += coded;
      } else {
        data += row;
      }
    }
  f += table;
  // With raw rows the table is empty, and this is the position just after the compression field.
  out.pixels = f.size();
  f += data;
  return out;
}

}  // namespace vt::testing
