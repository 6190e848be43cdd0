/*
 * Reads and patches the first directory of a little-endian TIFF held in a string. Each operation
 * parses the directory afresh, looks its tag up and works through the byte offset kept in the
 * entry, so edits show up in the next call. The string never changes length: values are
 * overwritten where they lie.
 */
#include "testing/tiff_entries.h"

namespace vt::testing {
namespace {

// Does no range check; callers establish that at + n is within the string.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

void put_le(std::string& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// The result points into d, so the callers keep the directory in a local variable while they use
// it. With duplicate tags the first one wins.
const TiffRawEntry* find(const std::vector<TiffRawEntry>& d, std::uint16_t tag) {
  for (const TiffRawEntry& e : d)
    if (e.tag == tag) return &e;
  return nullptr;
}

}  // namespace

std::vector<TiffRawEntry> tiff_first_directory(const std::string& b) {
  std::vector<TiffRawEntry> out;
  if (b.size() < 8 || b[0] != 'I' || b[1] != 'I' || le(b, 2, 2) != 42) return out;
  const std::size_t dir = le(b, 4, 4);
  // Comparing before subtracting keeps the unsigned difference from wrapping.
  if (dir > b.size() || b.size() - dir < 2) return out;
  const std::uint32_t n = le(b, dir, 2);
  // A directory cut short gives the entries that fit whole.
  for (std::uint32_t i = 0; i < n && dir + 2 + 12 * (i + 1) <= b.size(); ++i) {
    const std::size_t at = dir + 2 + 12 * i;
    out.push_back({at, static_cast<std::uint16_t>(le(b, at, 2)), static_cast<std::uint16_t>(le(b, at + 2, 2)),
                   le(b, at + 4, 4), le(b, at + 8, 4)});
  }
  return out;
}

bool set_tiff_value(std::string& b, std::uint16_t tag, std::uint32_t v) {
  const std::vector<TiffRawEntry> d = tiff_first_directory(b);
  const TiffRawEntry* e = find(d, tag);
  if (!e) return false;
  // Type 3 is SHORT and 4 is LONG. The parsed copy still says 3 afterwards, so the next line tests
  // the value as well: 70000 changes the type to 4 and fills all four bytes.
  if (e->type == 3 && v > 0xFFFF) put_le(b, e->at + 2, 4, 2);
  put_le(b, e->at + 8, v, e->type == 3 && v <= 0xFFFF ? 2 : 4);
  return true;
}

bool set_tiff_type_count(std::string& b, std::uint16_t tag, int type, std::int64_t count) {
  const std::vector<TiffRawEntry> d = tiff_first_directory(b);
  const TiffRawEntry* e = find(d, tag);
  if (!e) return false;
  if (type >= 0) put_le(b, e->at + 2, static_cast<std::uint32_t>(type), 2);
  if (count >= 0) put_le(b, e->at + 4, static_cast<std::uint32_t>(count), 4);
  return true;
}

std::vector<std::uint32_t> tiff_values(const std::string& b, std::uint16_t tag) {
  const std::vector<TiffRawEntry> d = tiff_first_directory(b);
  const TiffRawEntry* e = find(d, tag);
  if (!e || (e->type != 3 && e->type != 4)) return {};
  const int size = e->type == 3 ? 2 : 4;
  // Values of up to four bytes sit in the entry itself: two SHORTs do, three lie at the offset in
  // field. The 64-bit product keeps a huge count from wrapping to a small size.
  const std::size_t at = static_cast<std::uint64_t>(e->count) * size <= 4 ? e->at + 8 : e->field;
  // Dividing the remaining bytes avoids an overflowing product and bounds the count before the
  // loop allocates.
  if (at > b.size() || (b.size() - at) / size < e->count) return {};
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < e->count; ++i) out.push_back(le(b, at + std::size_t{i} * size, size));
  return out;
}

bool set_tiff_values(std::string& b, std::uint16_t tag, std::uint32_t v) {
  const std::vector<TiffRawEntry> d = tiff_first_directory(b);
  const TiffRawEntry* e = find(d, tag);
  if (!e || (e->type != 3 && e->type != 4) || (e->type == 3 && v > 0xFFFF)) return false;
  const int size = e->type == 3 ? 2 : 4;
  const std::size_t at = static_cast<std::uint64_t>(e->count) * size <= 4 ? e->at + 8 : e->field;
  if (at > b.size() || (b.size() - at) / size < e->count) return false;
  for (std::uint32_t i = 0; i < e->count; ++i) put_le(b, at + std::size_t{i} * size, v, size);
  return true;
}

bool restate_tiff_frames(std::string& b, int compression, std::uint32_t w, std::uint32_t h) {
  // Tags 273 and 279 are StripOffsets and StripByteCounts, paired by index. Strips are patched in
  // turn, so a false return can leave earlier ones changed.
  const std::vector<std::uint32_t> at = tiff_values(b, 273), count = tiff_values(b, 279);
  if (at.empty() || at.size() != count.size()) return false;
  auto put = [&](std::size_t k, std::uint32_t v) { b[k] = static_cast<char>(v); };
  for (std::size_t i = 0; i < at.size(); ++i) {
    if (at[i] > b.size() || count[i] > b.size() - at[i]) return false;
    const std::size_t end = std::size_t{at[i]} + count[i];
    if (compression == 7) {  // JPEG: the first start-of-frame marker's segment
      std::size_t k = at[i] + 2;
      // The mask accepts markers C0 to C3 and passes over C4, the Huffman tables.
      while (k + 9 < end && !(static_cast<std::uint8_t>(b[k]) == 0xFF && (static_cast<std::uint8_t>(b[k + 1]) & 0xFC) == 0xC0))
        ++k;
      if (k + 9 >= end) return false;
      // Marker, length and precision take five bytes; height then comes before width, high byte
      // first.
      put(k + 5, h >> 8), put(k + 6, h & 0xFF), put(k + 7, w >> 8), put(k + 8, w & 0xFF);
    } else if (compression == 50001) {  // WebP, lossy: the VP8 frame's 14-bit sides
      const std::size_t k = at[i];
      if (end - k < 30 || b.compare(k + 12, 4, "VP8 ") != 0) return false;
      // Sides are stored low byte first; the mask clears the two scaling bits above the 14-bit
      // size.
      put(k + 26, w & 0xFF), put(k + 27, (w >> 8) & 0x3F), put(k + 28, h & 0xFF), put(k + 29, (h >> 8) & 0x3F);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace vt::testing
