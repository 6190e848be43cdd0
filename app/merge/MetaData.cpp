/*
 * Turns photo metadata into exposure data, either from fixed records of 32-bit words or from raw
 * EXIF blocks. On the record side, scanExif and getEV read through word(), so a short record
 * behaves as if padded with zeros. On the EXIF side, getMetaData finds the TIFF header, checks
 * each IFD's position and passes it to getExifTags, which adds what it finds to one ExifTagState
 * local to the parse. Only after the last IFD are fallbacks applied and the state copied into the
 * record. Offsets are kept in 64 bits, so bounds checks cannot wrap.
 */
#include "app/merge/MetaData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace vt::app {

namespace {

// Word k of a record block, 0 when the block is shorter.
std::int32_t word(std::span<const std::uint8_t> record, std::size_t k) {
  if (record.size() < 4 * (k + 1)) return 0;
  std::int32_t v;
  // The copy takes the machine's own byte order and needs no alignment, unlike read16 and read32,
  // which follow the order given by the TIFF header.
  std::memcpy(&v, record.data() + 4 * k, 4);
  return v;
}

std::uint16_t read16(const std::uint8_t* p, int ordre) {
  return ordre ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

std::uint32_t read32(const std::uint8_t* p, int ordre) {
  if (ordre)
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

std::int32_t readS32(const std::uint8_t* p, int ordre) { return static_cast<std::int32_t>(read32(p, ordre)); }

// Size in bytes of one value of a TIFF field type; 0 for unknown types.
int typeSize(int type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: return 4;
    case 5: case 10: return 8;
    default: return 0;
  }
}

// A rounded value that fits an int32, or nullopt-like failure through the flag.
bool roundToInt(double v, std::int32_t* out) {
  if (!std::isfinite(v)) return false;
  const double r = std::nearbyint(v);  // ties to even in the default rounding mode
  // The test is on the rounded value: 0.5 rounds to 0 and fails, 0.6 rounds to 1 and passes. On
  // failure *out keeps its old value, and the range check must come before the cast, which is
  // undefined for a double outside int32.
  if (r < 1.0 || r > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return false;
  *out = static_cast<std::int32_t>(r);
  return true;
}

}  // namespace

int MetaData::scanExif(std::span<const std::uint8_t> record) const {
  if (word(record, 0) == 0 || word(record, 1) == 0) return 0;
  return word(record, 6) == 2 ? 2 : 1;
}

std::vector<float> MetaData::getEV(const std::vector<std::span<const std::uint8_t>>& records) const {
  std::vector<float> values;
  values.reserve(records.size());
  for (const auto& r : records) {
    const std::int32_t w0 = word(r, 0), w1 = word(r, 1);
    const float t = w1 != 0 ? static_cast<float>(w0) / static_cast<float>(w1) : 0.0f;
    // The fallback needs both words to be 0. A record with only a zero denominator stays in this
    // branch with t = 0 and yields 0, not a power of two.
    if (w0 != 0 || w1 != 0) {
      const std::int32_t w2 = word(r, 2), w3 = word(r, 3), w5 = word(r, 5);
      const float n = (w2 >= 1 && w3 >= 1) ? static_cast<float>(w2) / static_cast<float>(w3) : 8.0f;
      const float s = w5 >= 1 ? static_cast<float>(w5) : 100.0f;
      // For 1/100 s at 800/100 and ISO 200: 200 × 0.01 × 20.64516 / 64 ≈ 0.645.
      float v = s * t;
      v = v * 20.64516f;
      values.push_back(v / (n * n));
    } else {
      values.push_back(static_cast<float>(std::pow(2.0, word(r, 4) * 0.001)));
    }
  }
  return values;
}

int MetaData::getExifTags(int offset, const std::uint8_t* base, int cntDir, int ordre, ExifTagState& s,
                          std::int64_t usable) const {
  int result = 0;
  if (!base || offset < 0 || cntDir < 0) return 0;
  // An IFD is a 2-byte count followed by 12-byte entries. The whole table must fit before the
  // first entry is read, as the loop has no check of its own; a table that does not fit changes
  // nothing in the state.
  if (std::int64_t{offset} + 2 + 12 * std::int64_t{cntDir} > usable) return 0;
  for (int i = 0; i < cntDir; ++i) {
    const std::uint8_t* e = base + offset + 2 + 12 * i;
    const int tag = read16(e, ordre);
    const int type = read16(e + 2, ordre);
    const std::uint32_t count = read32(e + 4, ordre);
    const std::int32_t field = readS32(e + 8, ordre);
    // Where the value lies: in the entry when it fits in 4 bytes, else at the offset, and
    // only when all of it lies inside the usable length.
    const int size = typeSize(type);
    // The product is 64-bit because count can be near 2^32: 0x40000000 values of 8 bytes would
    // wrap to 0 in 32 bits and pass for a value held in the entry.
    const std::int64_t bytes = std::int64_t{count} * size;
    const std::uint8_t* value = nullptr;
    if (size > 0 && count > 0) {
      if (bytes <= 4) {
        value = e + 8;
      } else {
        // Read as unsigned, so an offset with the top bit set is large and fails the range check
        // instead of pointing before base.
        const std::int64_t at = read32(e + 8, ordre);
        if (at + bytes <= usable) value = base + at;
      }
    }
    // A non-null value covers at least one whole element of the entry's type, so each case checks
    // the type before it reads 2 or 8 bytes. The state is shared by all IFDs of a parse, so an
    // unconditional assignment lets a later IFD replace an earlier one's value.
    switch (tag) {
      case 272:  // Model
        if (type == 2 && value) {
          s.model.fill(0);
          // One byte less than the array, so the zero fill leaves a terminator even when the text
          // is longer.
          const std::size_t n = std::min<std::size_t>(count, s.model.size() - 1);
          std::memcpy(s.model.data(), value, n);
        }
        break;
      // Thumbnail position and length are taken from the entry whatever its type; getMetaData
      // checks their signs before using them.
      case 513: s.thumb_offset = field; break;
      case 514: s.thumb_datalen = field; break;
      case 33434:
        if (type == 5 && value) {
          // Overwrites whatever is there. A time derived from tag 37377 is kept apart in shutter
          // and used only at the end, so the order of the two tags does not matter.
          s.numExposure = readS32(value, ordre);
          s.denExposure = readS32(value + 4, ordre);
        }
        break;
      case 33437:
        if (type == 5 && value) {
          s.numAperture = readS32(value, ordre);
          s.denAperture = readS32(value + 4, ordre);
        }
        break;
      case 34665: result = field; break;
      case 34855:
        if (type == 3 && value) s.iso = read16(value, ordre);
        break;
      case 36867:
        if (type == 2 && value) {
          s.date_time.fill(0);
          // All 20 bytes may be text, so date_time has no guaranteed terminator and must be read
          // with a length.
          std::memcpy(s.date_time.data(), value, std::min<std::size_t>(count, s.date_time.size()));
        }
        break;
      case 37377:
        if (type == 10 && value) {
          const std::int32_t num = readS32(value, ordre), den = readS32(value + 4, ordre);
          const float v = den != 0 ? static_cast<float>(num) / static_cast<float>(den) : static_cast<float>(num);
          // The time is 2^-v seconds: v = 7 gives 1/128.
          if (v != 0.0f) s.shutter = 1.0f / std::exp(v * std::log(2.0f));
        }
        break;
      case 37378:
        // An APEX aperture value Av stands for the f-number 2^(Av/2), kept over 100.
        if (type == 5 && value && s.numAperture == 0) {
          const std::int32_t num = readS32(value, ordre), den = readS32(value + 4, ordre);
          std::int32_t f100 = 0;
          // For 6/1 this is 2^3 × 100 = 800, stored as 800/100. A result that does not round into
          // 1..INT32_MAX leaves the aperture unset.
          if (den > 0 && roundToInt(std::pow(2.0, (static_cast<double>(num) / den) / 2.0) * 100.0, &f100)) {
            s.numAperture = f100;
            s.denAperture = 100;
          }
        }
        break;
      case 37386:
        if (type == 5 && value) {
          s.numFocal = readS32(value, ordre);
          s.denFocal = readS32(value + 4, ordre);
        }
        break;
      case 41486:
        if (type == 5 && value) {
          s.numFPX = readS32(value, ordre);
          s.denFPX = readS32(value + 4, ordre);
        }
        break;
      case 41488:
        if (type == 3 && value) s.fpUnit = read16(value, ordre);
        break;
      case 41493:
        if (type == 5 && value && s.iso == 0) {
          const std::int32_t num = readS32(value, ordre), den = readS32(value + 4, ordre);
          // A denominator of 0 or less means the numerator is used alone, which also keeps the
          // division clear of zero and of INT32_MIN / -1. Otherwise the quotient is truncated:
          // 640/2 gives 320.
          if (den < 1) s.iso = num;
          else s.iso = num / den;
        }
        break;
      case 41989:
        if (type == 3 && value) s.focal35 = read16(value, ordre);
        break;
      default: break;
    }
  }
  return result;
}

MetadataBuf MetaData::getMetaData(std::span<const std::uint8_t> block) const {
  ExifTagState s;
  MetadataBuf record{};
  const std::int64_t length = static_cast<std::int64_t>(block.size());
  const std::uint8_t* data = block.data();

  std::int64_t header = -1;
  std::int64_t usable = 0;
  if (length >= 2 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
    header = 0;
    // The last 16 bytes of a block never count as readable, so a caller with a bare TIFF structure
    // has to append 16 bytes to have all of it read.
    usable = length - 16;
  } else {
    for (std::int64_t p = 0; p < length; ++p) {
      const std::uint8_t b = data[p];
      if (b != 0xE1 && b != 0xDA && b != 0xD9) continue;
      if (b == 0xE1 && !(p + 9 <= length && std::memcmp(data + p + 3, "Exif\0\0", 6) == 0))
        std::fprintf(stderr, "Incorrect Exif header\n");
      // Past the marker byte, the 2-byte segment length and the 6-byte "Exif" identifier. The
      // message above does not stop the parse; the byte-order mark and the 42 tested below decide
      // whether anything is read.
      header = p + 9;
      usable = length - (p + 1) - 16;
      break;
    }
  }
  if (header >= 0 && header + 8 <= length && usable > 0) {
    const std::uint8_t* h = data + header;
    int ordre = -1;
    if (h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ordre = 0;
    else if (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42) ordre = 1;
    // Never past the block, whatever the header's position.
    usable = std::min({usable, length - header, std::int64_t{std::numeric_limits<std::int32_t>::max()}});
    if (ordre >= 0) {
      std::int64_t visited[kMaxIfds];
      int read = 0;
      const auto seen = [&](std::int64_t o) { return std::find(visited, visited + read, o) != visited + read; };
      const std::int64_t o0 = read32(h + 4, ordre);
      if (o0 + 2 <= usable) {
        const int c0 = read16(h + o0, ordre);
        if (o0 + 12 * c0 + 2 <= usable) {
          visited[read++] = o0;
          // Going through uint32 turns a pointer with the top bit set into a large positive
          // offset, which then fails the check against usable.
          const std::int64_t e = static_cast<std::uint32_t>(getExifTags(static_cast<int>(o0), h, c0, ordre, s, usable));
          // The seen test keeps a pointer back to IFD0 from reading it a second time.
          if (e > 0 && e + 2 <= usable && !seen(e)) {
            const int ce = read16(h + e, ordre);
            if (e + 12 * ce + 2 < usable) {
              visited[read++] = e;
              getExifTags(static_cast<int>(e), h, ce, ordre, s, usable);
            }
          }
          // The chain after IFD0, ending at an IFD already read or after kMaxIfds IFDs.
          std::int64_t after = o0 + 2 + 12 * c0;
          // The read limit also keeps visited from overflowing. The 4 bytes after an IFD's last
          // entry hold the next IFD's offset, and 0 ends the chain.
          while (after + 4 <= usable && read < kMaxIfds) {
            const std::int64_t next = read32(h + after, ordre);
            if (next < 1 || next > usable - 1 || next + 2 > usable || seen(next)) break;
            const int cn = read16(h + next, ordre);
            if (!(next + 12 * cn + 2 < usable)) break;
            visited[read++] = next;
            getExifTags(static_cast<int>(next), h, cn, ordre, s, usable);
            after = next + 2 + 12 * cn;
          }
        }
      }
    }
  }

  // Runs after every IFD has been read, so a complete exposure time from tag 33434 takes
  // precedence wherever it was found.
  if ((s.numExposure == 0 || s.denExposure == 0) && s.shutter > 0.0f) {
    std::int32_t v = 0;
    // Times of a second or more become whole seconds over 1 (4 s gives 4/1), shorter ones 1 over
    // the rounded reciprocal (0.0078125 s gives 1/128).
    if (s.shutter >= 1.0f) {
      if (roundToInt(s.shutter, &v)) {
        s.numExposure = v;
        s.denExposure = 1;
      }
    } else if (roundToInt(1.0 / static_cast<double>(s.shutter), &v)) {
      s.numExposure = 1;
      s.denExposure = v;
    }
  }

  record.numExposure = s.numExposure;
  record.denExposure = s.denExposure;
  record.numAperture = s.numAperture;
  record.denAperture = s.denAperture;
  record.iso = s.iso;
  record.numFocal = s.numFocal;
  record.denFocal = s.denFocal;
  record.focal35 = s.focal35;
  record.numFPX = s.numFPX;
  record.denFPX = s.denFPX;
  record.fpUnit = s.fpUnit;
  if (s.thumb_datalen > 0 && s.thumb_offset >= 0) {
    // The tag counts from the TIFF header, the record from the start of the block, hence the added
    // header. With no header found, thumb_datalen is still 0 and this is not reached.
    const std::int64_t at = header + s.thumb_offset;
    if (at <= std::numeric_limits<std::int32_t>::max()) {
      record.thumb_offset = static_cast<std::int32_t>(at);
      record.thumb_datalen = s.thumb_datalen;
    }
  }
  // The size comes from the destination, so the record's text fields must not be longer than the
  // 64 and 20 bytes of the state's arrays.
  std::memcpy(record.model, s.model.data(), sizeof record.model);
  std::memcpy(record.date_time, s.date_time.data(), sizeof record.date_time);
  return record;
}

}  // namespace vt::app
