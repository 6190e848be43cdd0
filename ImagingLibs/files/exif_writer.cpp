/*
 * Lays out a MetadataBuf and an optional GpsInfo as one TIFF block in memory. A single counting
 * pass decides which entries exist and how many bytes their values take; get_exif_count hands
 * those numbers out, exif_block_length turns them into a size, and write_exif_buf counts again and
 * refuses numbers that differ. A caller therefore counts, sizes, allocates a zero-filled block and
 * then writes. The presence tests in the counting pass are repeated in the writing code, so a new
 * entry has to be added to both, and its bytes to both size formulas.
 */
#include "files/exif_writer.h"

#include <cstring>
#include <initializer_list>

namespace vt {
namespace {

enum : std::uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

// A text field copied with a NUL after its last byte, so a full field still ends.
struct Text65 {
  // One byte more than the largest field, so size may be at most 64 for the last zero to survive.
  char s[65] = {};
  Text65(const char* field, std::size_t size) { std::memcpy(s, field, size); }
  // The length counts the NUL, but an empty field gives 0 rather than 1, which callers read as "no
  // entry". A full 64-byte field gives 65.
  int length() const {
    const std::size_t n = strnlen(s, 64);
    return n == 0 ? 0 : static_cast<int>(n) + 1;
  }
};

// Model must end in a NUL, since the prefixes are compared as strings; count passes the Text65
// copy for this reason. The comparison is case-sensitive, and a model that matches no prefix, such
// as "ILCE-7", leaves make empty, so no Make entry is written.
void make_from_model(const char* model, char* make) {
  std::memset(make, 0, 64);
  static const struct {
    const char* prefix;
    const char* make;
  } kMakers[] = {
      {"Canon", "Canon"},   {"NIKON", "NIKON CORPORATION"}, {"SLT-A", "SONY"},   {"SONY", "SONY"},
      {"DMC-", "Panasonic"}, {"NEX-", "SONY"},              {"X10 ", "FUJIFILM"}, {"PENTAX", "PENTAX"},
      {"DSLR-A", "SONY"},   {"E-1", "OLYMPUS"}, {"E-2", "OLYMPUS"}, {"E-3", "OLYMPUS"}, {"E-4", "OLYMPUS"},
      {"E-5", "OLYMPUS"},   {"E-6", "OLYMPUS"}, {"E-7", "OLYMPUS"}, {"E-P", "OLYMPUS"}, {"E-M", "OLYMPUS"},
      {"SP3", "OLYMPUS"},   {"SP5", "OLYMPUS"}, {"X10", "FUJIFILM"}, {"OLYMPUS", "OLYMPUS"},
      {"FinePix", "FUJIFILM"}, {"FUJIFILM", "FUJIFILM"}, {"Panasonic", "Panasonic"},
  };
  // Every matching prefix replaces the maker: the last match wins.
  for (const auto& m : kMakers)
    if (std::strncmp(model, m.prefix, std::strlen(m.prefix)) == 0) {
      std::memset(make, 0, 64);
      // Copies no NUL: the memset just before supplies it and also clears the tail of a longer
      // earlier match.
      std::memcpy(make, m.make, std::strlen(m.make));
    }
}

// Zero means absent, and bytes above 127 are refused. The cast makes the range test work whether
// char is signed or not.
bool ref_present(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 127;
}

// Text lengths include the NUL, and 0 means the text is absent. The two data sizes cover values
// stored outside their entries, without the pad byte of an odd date.
struct Counts {
  int exifCount = 0, exifData = 0, gpsCount = 0, gpsData = 0, model = 0, make = 0, date = 0, gpsDate = 0, lens = 0;
  char makeText[64] = {};
};

// Each rational adds one entry and 8 data bytes, while iso fits inside its entry and adds none.
// With exposure, aperture, iso, focal length and a 19-character date this gives 5 entries and 3 ×
// 8 + 20 = 44 bytes.
Counts count(const MetadataBuf& m, const GpsInfo* gps) {
  Counts c;
  if (m.numExposure > 0 && m.denExposure > 0) ++c.exifCount, c.exifData += 8;
  if (m.numAperture > 0 && m.denAperture > 0) ++c.exifCount, c.exifData += 8;
  if (m.iso > 0) ++c.exifCount;
  if (m.numFocal > 0 && m.denFocal > 0) ++c.exifCount, c.exifData += 8;
  const std::size_t dateChars = strnlen(m.date_time, 20);
  c.date = dateChars == 0 ? 0 : static_cast<int>(dateChars) + 1;
  if (c.date > 0) ++c.exifCount, c.exifData += c.date;
  const Text65 model(m.model, 64), lens(m.lens, 64);
  c.model = model.length();
  c.lens = lens.length();
  make_from_model(model.s, c.makeText);
  const std::size_t makeChars = strnlen(c.makeText, 64);
  c.make = makeChars == 0 ? 0 : static_cast<int>(makeChars) + 1;
  if (gps) {
    // A rational group is present when its first denominator is positive: 0/1 degrees,
    // 0 m and 00:xx UTC are real values.
    if (gps_group_present(gps->latitude)) ++c.gpsCount, c.gpsData += 24;
    if (gps_group_present(gps->longitude)) ++c.gpsCount, c.gpsData += 24;
    if (gps_group_present(gps->altitude)) ++c.gpsCount, c.gpsData += 8;
    if (gps_group_present(gps->timeStamp)) ++c.gpsCount, c.gpsData += 24;
    for (char r : {gps->latitudeRef, gps->longitudeRef, gps->altitudeRef})
      if (ref_present(r)) ++c.gpsCount;
    // The first byte alone decides presence; the size is then fixed at 11, whatever the text
    // holds.
    if (gps->dateStamp[0] != 0) ++c.gpsCount, c.gpsData += 11, c.gpsDate = 11;
    // The version entry is added only when something else is present, so a lone latitude letter
    // gives a count of 2 and an empty record stays at 0.
    if (c.gpsCount > 0) ++c.gpsCount;  // GPSVersionID
  }
  return c;
}

// Stores numbers byte by byte, low byte first, so the result does not depend on the host's byte
// order. Offsets are not checked here; write_exif_buf settles them before the first write.
class Out {
 public:
  explicit Out(std::uint8_t* p) : p_(p) {}
  void u16(std::size_t at, std::uint16_t v) {
    p_[at] = static_cast<std::uint8_t>(v & 255);
    p_[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  void u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p_[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 255);
  }
  void bytes(std::size_t at, const void* src, std::size_t n) { std::memcpy(p_ + at, src, n); }
  // Directory entry i of a directory at dir: tag, type, count, then the value field.
  std::size_t entry(std::size_t dir, int i, std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
    const std::size_t at = dir + 2 + 12 * static_cast<std::size_t>(i);
    u16(at, tag);
    u16(at + 2, type);
    u32(at + 4, count);
    // The offset of the 4-byte value field: for the directory at 8, entry 0 starts at 10 and its
    // value field at 18. The caller puts a short value there, or the offset of a longer one.
    return at + 8;
  }
  void rationals(std::size_t at, const std::int32_t* words, int pairs) {
    for (int i = 0; i < 2 * pairs; ++i) u32(at + 4 * i, static_cast<std::uint32_t>(words[i]));
  }

 private:
  std::uint8_t* p_;
};

// Values and directories start at even offsets, as TIFF asks: an odd-length text is followed
// by one zero byte.
std::size_t padded(int length) { return static_cast<std::size_t>(length) + static_cast<std::size_t>(length & 1); }

}  // namespace

int exif_block_length(int exifCount, int exifDataLength, int gpsCount, int gpsDataLength, int modelLength,
                      int makeLength, int dateLength) {
  // Orientation is left out of k because it is always written, hence k + 1 entries below.
  const int k = (makeLength > 0) + (modelLength > 0) + (exifCount > 0) + (gpsCount > 0);
  if (k == 0) return -1;
  // The 14 is the 8-byte header, the 2-byte entry count and the 4-byte next-directory offset. With
  // Make 6, Model 22 and 5 EXIF entries holding 44 bytes, k is 3 and the sum is 62 + 28 + 110 =
  // 200.
  std::size_t n = 14 + 12 * static_cast<std::size_t>(k + 1) + padded(makeLength) + padded(modelLength);
  if (exifCount > 0) n += 6 + 12 * static_cast<std::size_t>(exifCount) + exifDataLength + (dateLength & 1);
  if (gpsCount > 0) n += 6 + 12 * static_cast<std::size_t>(gpsCount) + gpsDataLength;
  return static_cast<int>(n);
}

int get_exif_count(const MetadataBuf* meta, int* exifCount, int* exifDataLength, const GpsInfo* gps, int* gpsCount,
                   int* gpsDataLength, int* modelLength, int* makeLength, int* dateLength, int* gpsDateLength,
                   int* lensLength, char* make) {
  // A null meta counts as an empty record, so GPS data alone can still be counted.
  const MetadataBuf empty{};
  const Counts c = count(meta ? *meta : empty, gps);
  auto put = [](int* dst, int v) {
    if (dst) *dst = v;
  };
  put(exifCount, c.exifCount);
  put(exifDataLength, c.exifData);
  put(gpsCount, c.gpsCount);
  put(gpsDataLength, c.gpsData);
  put(modelLength, c.model);
  put(makeLength, c.make);
  put(dateLength, c.date);
  put(gpsDateLength, c.gpsDate);
  put(lensLength, c.lens);
  // All 64 bytes are copied, so make needs that much room even for a short name.
  if (make) std::memcpy(make, c.makeText, 64);
  return c.exifCount + c.gpsCount;
}

// The zero fill of out matters: pad bytes, the unused part of short value fields and the NUL after
// a GPS reference letter are never written here.
int write_exif_buf(int exifCount, int exifDataLength, int gpsCount, int gpsDataLength, int modelLength,
                   int makeLength, int dateLength, int gpsDateLength, int orientation, const MetadataBuf* meta,
                   const GpsInfo* gps, const char* make, std::uint8_t* out) {
  if (!meta || !out) return -1;
  const MetadataBuf& m = *meta;
  // The layout follows the records; counts that do not match them would write past the
  // caller's block.
  const Counts c = count(m, gps);
  // A null make goes with makeLength 0 and drops the Make entry, even when the model implies one.
  // For a given make only the length is compared, not the text.
  if (c.exifCount != exifCount || c.exifData != exifDataLength || c.gpsCount != gpsCount ||
      c.gpsData != gpsDataLength || c.model != modelLength || c.date != dateLength || c.gpsDate != gpsDateLength ||
      (make && c.make != makeLength) || (!make && makeLength != 0))
    return -1;
  const int k = (makeLength > 0) + (modelLength > 0) + (exifCount > 0) + (gpsCount > 0);
  if (k == 0) return -1;

  Out o(out);
  const std::size_t ifd0 = 8;
  const std::size_t makeAt = 14 + 12 * static_cast<std::size_t>(k + 1);
  const std::size_t modelAt = makeAt + padded(makeLength);
  const std::size_t exifAt = modelAt + padded(modelLength);
  const std::size_t exifSize =
      exifCount > 0 ? 6 + 12 * static_cast<std::size_t>(exifCount) + exifDataLength + (dateLength & 1) : 0;
  const std::size_t gpsAt = exifAt + exifSize;
  const std::size_t gpsSize = gpsCount > 0 ? 6 + 12 * static_cast<std::size_t>(gpsCount) + gpsDataLength : 0;

  o.bytes(0, "II", 2);
  o.u16(2, 42);
  o.u32(4, 8);
  o.u16(ifd0, static_cast<std::uint16_t>(k + 1));
  int i = 0;
  // Entries go in by ascending tag, as TIFF requires; i moves on only for entries that exist.
  if (makeLength > 0) o.u32(o.entry(ifd0, i++, 271, kAscii, makeLength), static_cast<std::uint32_t>(makeAt));
  if (modelLength > 0) o.u32(o.entry(ifd0, i++, 272, kAscii, modelLength), static_cast<std::uint32_t>(modelAt));
  o.u16(o.entry(ifd0, i++, 274, kShort, 1), static_cast<std::uint16_t>(orientation >= 1 && orientation <= 8 ? orientation : 1));
  if (exifCount > 0) o.u32(o.entry(ifd0, i++, 34665, kLong, 1), static_cast<std::uint32_t>(exifAt));
  if (gpsCount > 0) o.u32(o.entry(ifd0, i++, 34853, kLong, 1), static_cast<std::uint32_t>(gpsAt));
  o.u32(ifd0 + 2 + 12 * static_cast<std::size_t>(k + 1), 0);
  if (makeLength > 0) o.bytes(makeAt, make, static_cast<std::size_t>(makeLength));
  if (modelLength > 0) o.bytes(modelAt, Text65(m.model, 64).s, static_cast<std::size_t>(modelLength));

  if (exifCount > 0) {
    o.u16(exifAt, static_cast<std::uint16_t>(exifCount));
    // The cursor for outside values starts just past this directory's entries and its closing
    // offset.
    std::size_t value = exifAt + 6 + 12 * static_cast<std::size_t>(exifCount);
    int e = 0;
    auto rational = [&](std::uint16_t tag, std::int32_t num, std::int32_t den) {
      o.u32(o.entry(exifAt, e++, tag, kRational, 1), static_cast<std::uint32_t>(value));
      const std::int32_t w[2] = {num, den};
      o.rationals(value, w, 1);
      value += 8;
    };
    if (m.numExposure > 0 && m.denExposure > 0) rational(33434, m.numExposure, m.denExposure);
    if (m.numAperture > 0 && m.denAperture > 0) rational(33437, m.numAperture, m.denAperture);
    if (m.iso > 0) o.u16(o.entry(exifAt, e++, 34855, kShort, 1), static_cast<std::uint16_t>(m.iso > 65535 ? 65535 : m.iso));
    if (dateLength > 0) {
      o.u32(o.entry(exifAt, e++, 36867, kAscii, dateLength), static_cast<std::uint32_t>(value));
      // One byte longer than the field, so a date filling all 20 bytes still gets its NUL.
      char date[21] = {};
      std::memcpy(date, m.date_time, 20);
      o.bytes(value, date, static_cast<std::size_t>(dateLength));
      // Steps over the pad byte, so a 17-byte date moves the cursor by 18 and the focal length
      // after it starts even.
      value += padded(dateLength);
    }
    if (m.numFocal > 0 && m.denFocal > 0) rational(37386, m.numFocal, m.denFocal);
    o.u32(exifAt + 2 + 12 * static_cast<std::size_t>(exifCount), 0);
  }

  // gps cannot be null here, because the matching count is above 0 only when a record was given.
  if (gpsCount > 0) {
    o.u16(gpsAt, static_cast<std::uint16_t>(gpsCount));
    std::size_t value = gpsAt + 6 + 12 * static_cast<std::size_t>(gpsCount);
    int e = 0;
    const std::uint8_t version[4] = {2, 2, 0, 0};
    o.bytes(o.entry(gpsAt, e++, 0, kByte, 4), version, 4);
    auto ref = [&](std::uint16_t tag, char letter) {
      if (ref_present(letter)) o.bytes(o.entry(gpsAt, e++, tag, kAscii, 2), &letter, 1);
    };
    auto group = [&](std::uint16_t tag, const std::int32_t* words, int pairs) {
      if (!gps_group_present(words)) return;
      o.u32(o.entry(gpsAt, e++, tag, kRational, static_cast<std::uint32_t>(pairs)), static_cast<std::uint32_t>(value));
      o.rationals(value, words, pairs);
      value += 8 * static_cast<std::size_t>(pairs);
    };
    ref(1, gps->latitudeRef);
    group(2, gps->latitude, 3);
    ref(3, gps->longitudeRef);
    group(4, gps->longitude, 3);
    // Stored as a number, not a letter. A 0 writes no entry, which EXIF readers take as above sea
    // level, its default.
    if (ref_present(gps->altitudeRef)) o.bytes(o.entry(gpsAt, e++, 5, kByte, 1), &gps->altitudeRef, 1);
    group(6, gps->altitude, 1);
    group(7, gps->timeStamp, 3);
    if (gpsDateLength > 0) {
      o.u32(o.entry(gpsAt, e++, 29, kAscii, 11), static_cast<std::uint32_t>(value));
      o.bytes(value, gps->dateStamp, 11);
      // No padding is needed after these 11 bytes, as nothing follows them in the block.
      value += 11;
    }
    o.u32(gpsAt + 2 + 12 * static_cast<std::size_t>(gpsCount), 0);
  }
  return static_cast<int>(gpsAt + gpsSize);
}

}  // namespace vt
