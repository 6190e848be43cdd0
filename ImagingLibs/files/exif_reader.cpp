#include "files/exif_reader.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "files/convert.h"
#include "files/xmp_reader.h"
#include "foundation/alloc.h"
#include "foundation/input_file.h"
#include "foundation/variant_behaviour.h"

namespace vt {
namespace {

using files_detail::File;

// Sub-directories (EXIF and GPS) parsed at most this many times per file: real files have one
// of each; a hostile file pointing every entry at a large sub-directory would otherwise cost
// time quadratic in its size.
constexpr int kMaxSubDirectories = 16;

std::int64_t file_size(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

bool seek(std::FILE* f, std::int64_t pos) {
  if (pos < 0 || pos > std::numeric_limits<long>::max()) return false;
  return std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0;
}

std::int64_t tell(std::FILE* f) { return std::ftell(f); }

bool read_bytes(std::FILE* f, void* dst, std::size_t n) { return std::fread(dst, 1, n, f) == n; }

bool read_u8(std::FILE* f, std::uint8_t* v) { return read_bytes(f, v, 1); }

bool read_u16(std::FILE* f, int order, std::uint16_t* v) {
  std::uint8_t b[2];
  if (!read_bytes(f, b, 2)) return false;
  *v = order == kExifBigEndian ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : static_cast<std::uint16_t>(b[1] << 8 | b[0]);
  return true;
}

std::uint32_t u32_of(const std::uint8_t* b, int order) {
  return order == kExifBigEndian
             ? (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3])
             : (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0]);
}

bool read_u32(std::FILE* f, int order, std::uint32_t* v) {
  std::uint8_t b[4];
  if (!read_bytes(f, b, 4)) return false;
  *v = u32_of(b, order);
  return true;
}

// Two signed 32-bit numbers, numerator first.
bool read_rational(std::FILE* f, int order, std::int32_t* num, std::int32_t* den) {
  std::uint32_t n, d;
  if (!read_u32(f, order, &n) || !read_u32(f, order, &d)) return false;
  *num = static_cast<std::int32_t>(n);
  *den = static_cast<std::int32_t>(d);
  return true;
}

struct Entry {
  std::uint16_t tag = 0, type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;
  std::uint8_t field[4] = {};
};

bool read_entry(std::FILE* f, int order, bool gps, Entry* e) {
  if (!read_u16(f, order, &e->tag) || !read_u16(f, order, &e->type) || !read_u32(f, order, &e->count) ||
      !read_bytes(f, e->field, 4))
    return false;
  if (!gps && e->type == 3 && e->count <= 2)
    e->value = order == kExifBigEndian ? static_cast<std::uint32_t>(e->field[0] << 8 | e->field[1])
                                       : static_cast<std::uint32_t>(e->field[1] << 8 | e->field[0]);
  else
    e->value = u32_of(e->field, order);
  return true;
}

// Whether the value of an entry fits in its value field.
bool fits_in_entry(const Entry& e) {
  static const char kSizes[] = "11124811248488";
  const int size = kSizes[e.type < 14 ? e.type : 0] - '0';
  return static_cast<std::uint64_t>(size) * e.count <= 4;
}

// Reads at most max bytes of text, stopping after a newline, and ends it with a NUL.
void read_text(std::FILE* f, char* dst, std::size_t max) {
  std::size_t n = 0;
  while (n < max) {
    const int c = std::fgetc(f);
    if (c == EOF) break;
    dst[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  dst[n] = 0;
}

// A position in a record field: int32, or left alone when it does not fit.
bool to_field(std::int64_t v, std::int32_t* dst) {
  if (v < 0 || v > std::numeric_limits<std::int32_t>::max()) return false;
  *dst = static_cast<std::int32_t>(v);
  return true;
}

// A block (IPTC, XMP) is kept only when it is not empty and lies inside the file.
void set_block(std::FILE* f, std::int64_t offset, std::uint64_t length, std::int32_t* offsetField,
               std::int32_t* lengthField) {
  const std::int64_t size = file_size(f);
  if (length == 0 || offset < 0 || size < 0 || offset > size || length > static_cast<std::uint64_t>(size - offset))
    return;
  std::int32_t o, l;
  if (to_field(offset, &o) && to_field(static_cast<std::int64_t>(length), &l)) {
    *offsetField = o;
    *lengthField = l;
  }
}

// Entries of the EXIF directory whose field is the quotient of their rational (kept only with
// a positive denominator, in single precision), and those whose field is their value itself.
struct QuotientTag {
  std::uint16_t tag;
  float ExifInfo::*field;
};
constexpr QuotientTag kQuotientTags[] = {{33434, &ExifInfo::exposureTime},
                                         {33437, &ExifInfo::fNumber},
                                         {37386, &ExifInfo::focalLength},
                                         {41486, &ExifInfo::fpXResolution}};
struct ValueTag {
  std::uint16_t tag;
  std::int32_t ExifInfo::*field;
};
constexpr ValueTag kValueTags[] = {{34855, &ExifInfo::iso}, {41488, &ExifInfo::fpUnit}, {41989, &ExifInfo::focal35}};

int parse_exif_directory(std::FILE* f, int order, std::int64_t base, ExifInfo* info) {
  std::uint16_t n = 0;
  if (!read_u16(f, order, &n)) return 1;
  float shutterCandidate = 0;
  std::int64_t next = tell(f);
  for (int i = 0; i < n; ++i) {
    Entry e;
    if (!seek(f, next) || !read_entry(f, order, false, &e)) break;
    next = tell(f);
    if (!seek(f, base + e.value)) continue;
    std::int32_t num = 0, den = 0;
    bool tabled = false;
    for (const QuotientTag& q : kQuotientTags)
      if (e.tag == q.tag) {
        if (read_rational(f, order, &num, &den) && den > 0)
          info->*q.field = static_cast<float>(num) / static_cast<float>(den);
        tabled = true;
      }
    for (const ValueTag& v : kValueTags)
      if (e.tag == v.tag) {
        info->*v.field = static_cast<std::int32_t>(e.value);
        tabled = true;
      }
    if (tabled) continue;
    switch (e.tag) {
      case 36867:
        read_text(f, info->date_time, 19);
        break;
      case 37377:
        if (read_rational(f, order, &num, &den)) {
          const float v = den != 0 ? static_cast<float>(num) / static_cast<float>(den) : static_cast<float>(num);
          if (v != 0) shutterCandidate = static_cast<float>(std::pow(2.0, -static_cast<double>(v)));
        }
        break;
      case 37378:
      case 37381:
        if (info->fNumber == 0 && read_rational(f, order, &num, &den) && den > 0)
          info->fNumber = static_cast<float>(std::pow(2.0, static_cast<double>(static_cast<float>(num) /
                                                                               static_cast<float>(den)) / 2.0));
        break;
      case 41493:
        if (info->iso == 0 && read_rational(f, order, &num, &den)) info->iso = den < 1 ? num : num / den;
        break;
      default:
        break;
    }
  }
  if (info->exposureTime == 0 && shutterCandidate > 0) info->exposureTime = shutterCandidate;
  return 1;
}

int parse_gps_directory(std::FILE* f, int order, std::int64_t base, ExifInfo* info) {
  std::uint16_t n = 0;
  if (!read_u16(f, order, &n)) return 1;
  std::int64_t next = tell(f);
  auto rationals = [&](std::uint32_t count, int max, std::int32_t* dst) {
    const int k = count < static_cast<std::uint32_t>(max) ? static_cast<int>(count) : max;
    for (int j = 0; j < k; ++j) {
      std::int32_t num, den;
      if (!read_rational(f, order, &num, &den)) return;
      dst[2 * j] = num;
      dst[2 * j + 1] = den;
    }
  };
  for (int i = 0; i < n; ++i) {
    Entry e;
    if (!seek(f, next) || !read_entry(f, order, true, &e)) break;
    next = tell(f);
    if (!seek(f, base + e.value)) continue;
    switch (e.tag) {
      case 1: info->latitudeRef = static_cast<char>(e.field[0]); break;
      case 2: rationals(e.count, 3, info->latitude); break;
      case 3: info->longitudeRef = static_cast<char>(e.field[0]); break;
      case 4: rationals(e.count, 3, info->longitude); break;
      case 5: info->altitudeRef = static_cast<char>(e.field[0]); break;
      case 6: rationals(1, 1, info->altitude); break;
      case 7: rationals(e.count, 3, info->timeStamp); break;
      case 29:
        if (e.count > 5) read_text(f, info->dateStamp, (e.count < 11 ? e.count : 11) - 1);
        break;
      default: break;
    }
  }
  return 1;
}

std::uint32_t be32_of(const std::uint8_t* b) {
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

int parse_photoshop(std::FILE* f, std::int64_t length, ExifInfo* info) {
  const std::int64_t s = tell(f);
  const std::int64_t size = file_size(f);
  if (s < 0 || size < 0 || length <= 0) return 1;
  // Never allocate more than the file can hold.
  if (length > size - s) length = size - s;
  if (length <= 0) return 1;
  auto buf = try_alloc<std::uint8_t>(static_cast<std::size_t>(length));
  if (!buf) return -4;
  const std::int64_t got = static_cast<std::int64_t>(std::fread(buf.get(), 1, static_cast<std::size_t>(length), f));
  int result = 1;
  for (std::int64_t i = 0; i + 8 <= got; ++i) {
    const std::uint8_t* b = buf.get() + i;
    if (std::memcmp(b, "8BIM", 4) != 0 || b[4] != 0x04) continue;
    std::uint8_t word[4];
    if (b[5] == 0x04 && b[6] == 0 && b[7] == 0) {
      if (seek(f, s + i + 8) && read_bytes(f, word, 4))
        set_block(f, s + i + 12, be32_of(word), &info->iptc_offset, &info->iptc_datalen);
    } else if (b[5] == 0x0C) {
      // Thumbnail resource: format, width, height, row bytes, total size, compressed size,
      // bits per pixel, planes, then the JPEG data.
      if (seek(f, s + i + 16 + 16) && read_bytes(f, word, 4)) {
        std::int32_t len, off;
        if (to_field(be32_of(word), &len) && to_field(s + i + 40, &off)) {
          info->thumb_datalen = len;
          info->thumb_offset = off;
          result = len;
        }
      }
    }
  }
  return result;
}

// Skips zero bytes that pad a JPEG header between one segment and the next marker (writers
// leave them after a table; the JPEG library reads past them): the next byte read is the
// first one that is not zero. 0x00 is no marker code, so nothing a sound file holds is lost.
void skip_zero_padding(std::FILE* f) {
  int c;
  do c = std::fgetc(f);
  while (c == 0);
  if (c != EOF) std::ungetc(c, f);
}

// Reads a JPEG marker code: up to four 0xFF fill bytes, then the code; zero padding before
// them is skipped unless the marker's first 0xFF was already read (`afterFill`). -1 at end of
// file, -2 for a fifth 0xFF in a row.
int read_marker(std::FILE* f, bool afterFill = false) {
  if (!afterFill) skip_zero_padding(f);
  for (int ff = 0;; ++ff) {
    const int c = std::fgetc(f);
    if (c == EOF) return -1;
    if (c != 0xFF) return c;
    if (ff == 4) return -2;
  }
}

bool read_be16(std::FILE* f, std::uint16_t* v) { return read_u16(f, kExifBigEndian, v); }

// The start of a JPEG file: true when its first two bytes are the start-of-image marker.
bool read_soi(std::FILE* f) {
  std::uint8_t soi[2];
  return read_bytes(f, soi, 2) && soi[0] == 0xFF && soi[1] == 0xD8;
}

enum class SegmentHead { Read, ScanOrEnd, Failed };

// Reads the next marker of the JPEG walks and, unless it starts the scan or ends the image,
// its segment length (`start`: where the length field stands). Failed, after a message for a
// fifth fill byte or a length below 2, on a malformed or short file.
SegmentHead read_segment_head(std::FILE* f, int* code, std::int64_t* start, std::uint16_t* len,
                              bool afterFill = false) {
  *code = read_marker(f, afterFill);
  if (*code == -2) {
    std::fputs("too many padding bytes\n", stderr);
    return SegmentHead::Failed;
  }
  if (*code < 0) return SegmentHead::Failed;
  if (*code == 0xD9 || *code == 0xDA) return SegmentHead::ScanOrEnd;
  *start = tell(f);
  *len = 0;
  if (!read_be16(f, len)) return SegmentHead::Failed;
  if (*len < 2) {
    std::fputs("invalid marker\n", stderr);
    return SegmentHead::Failed;
  }
  return SegmentHead::Read;
}

// Looks for the XMP segment after the EXIF one (step of the JPEG route). Returns -1 when a
// segment length is invalid (the whole call then fails), else 0.
int find_jpeg_xmp(std::FILE* f, ExifInfo* info) {
  static const char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and the NUL
  for (int skipped = 0; skipped < 10;) {
    const int code = read_marker(f);
    if (code < 0 || code == 0xD9 || code == 0xDA) return 0;
    std::uint16_t len = 0;
    const std::int64_t p = tell(f);
    if (!read_be16(f, &len)) return 0;
    if (code == 0xE1) {
      char id[29];
      if (len < 2 || !read_bytes(f, id, 29) || std::memcmp(id, kXmpId, 29) != 0) return 0;
      // At least one packet byte after the two length bytes and the 29-byte identifier.
      if (len < 32) return 0;
      const std::int32_t xmpLen = len - 31;
      const std::int64_t off = tell(f);
      if (!to_field(off, &info->xmp_offset)) return 0;
      info->xmp_datalen = xmpLen;
      auto packet = try_alloc_zeroed<char>(static_cast<std::size_t>(xmpLen) + 1);
      bool keep = false;
      if (packet && read_bytes(f, packet.get(), static_cast<std::size_t>(xmpLen))) {
        get_settings_from_xmp(kXmpReadLens, xmpLen + 1, packet.get(), info->lens, nullptr);
        const int m = get_settings_from_xmp(kXmpReadMethod, xmpLen + 1, packet.get(), nullptr, nullptr);
        const bool forms42 = variant::tessaline_settings_forms();
        keep = m == 1 || m == 2 || m == 10 || m == 11 || m == 12 || (!forms42 && (m == 3 || m == 15));
      }
      if (!keep) {
        info->xmp_offset = 0;
        info->xmp_datalen = 0;
      }
      return 0;
    }
    if (len < 2) {
      std::fputs("invalid marker\n", stderr);
      return -1;
    }
    if (!seek(f, p + len)) return 0;
    ++skipped;
  }
  return 0;
}

int read_exif(const char* path, int kind, ExifInfo* info) {
  char date[20];
  std::memcpy(date, info->date_time, sizeof date);
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->date_time, date, sizeof date);
  File file = fopen_regular(path);
  if (!file) return -1;
  std::FILE* f = file.get();
  const bool traceDescription = variant::tessaline_traces_description_tag();

  std::int64_t base = 0;
  if (kind == kExifKindJpeg) {
    if (!read_soi(f)) return -1;
    for (;;) {
      int code = 0;
      std::int64_t p = 0;
      std::uint16_t len = 0;
      const SegmentHead head = read_segment_head(f, &code, &p, &len);
      if (head == SegmentHead::Failed) return -1;
      if (head == SegmentHead::ScanOrEnd) return -2;
      if (code == 0xE1) {
        char id[6];
        if (!read_bytes(f, id, 6)) return -1;
        if (std::memcmp(id, "Exif\0\0", 6) != 0) return -2;
        base = tell(f);
        if (!seek(f, base + len - 8)) return -1;
        if (find_jpeg_xmp(f, info) < 0) return -1;
        break;
      }
      if (!seek(f, p + len)) return -1;
    }
  } else if (kind == kExifKindPsd) {
    char sig[4];
    if (!read_bytes(f, sig, 4)) return -1;
    if (std::memcmp(sig, "8BPS", 4) != 0) return -2;
    std::uint8_t head[22];
    if (!read_bytes(f, head, 22)) return -1;
    const int channels = head[8] << 8 | head[9];
    const int mode = head[20] << 8 | head[21];
    if (channels < 3 || mode != 3) return -3;
    std::uint8_t word[4];
    if (!read_bytes(f, word, 4) || !seek(f, tell(f) + be32_of(word))) return -1;
    if (!read_bytes(f, word, 4)) return -1;
    const std::int64_t resources = be32_of(word);
    if (resources < 1) return -1;
    std::int64_t p = tell(f), walked = 0;
    for (;;) {
      if (walked >= resources || !seek(f, p)) return -1;
      std::uint8_t head8[6];
      if (!read_bytes(f, head8, 6) || std::memcmp(head8, "8BIM", 4) != 0) return -1;
      const int id = head8[4] << 8 | head8[5];
      // Pascal name: a length byte and its text, padded to an even count.
      std::uint8_t nameLen = 0;
      if (!read_u8(f, &nameLen)) return -1;
      const std::int64_t nameBytes = (1 + nameLen + 1) & ~std::int64_t{1};
      if (!seek(f, p + 6 + nameBytes) || !read_bytes(f, word, 4)) return -1;
      const std::int64_t size = be32_of(word);
      if (id == 1058) {
        if (size == 0) return -1;
        base = tell(f);
        break;
      }
      const std::int64_t step = 6 + nameBytes + 4 + size + (size & 1);
      p += step;
      walked += step;
    }
  }

  // TIFF header at the base.
  if (!seek(f, base)) return -1;
  char order[2];
  if (!read_bytes(f, order, 2)) return -2;
  int bo;
  if (order[0] == 'I' && order[1] == 'I') bo = kExifLittleEndian;
  else if (order[0] == 'M' && order[1] == 'M') bo = kExifBigEndian;
  else return -2;
  std::uint16_t magic = 0;
  if (!read_u16(f, bo, &magic) || magic != 42) return -3;

  int subDirectories = 0;
  std::uint32_t offset = 0;
  if (read_u32(f, bo, &offset)) {
    bool more = true;
    for (int index = 0; offset != 0 && more; ++index) {
      std::uint16_t n = 0;
      if (!seek(f, base + offset) || !read_u16(f, bo, &n)) break;
      more = n != 255 && index < 2;
      std::int64_t next = tell(f);
      for (int i = 0; i < n; ++i) {
        Entry e;
        if (!seek(f, next) || !read_entry(f, bo, false, &e)) break;
        next = tell(f);
        const std::int64_t at = base + e.value;
        if (!seek(f, at)) continue;
        switch (e.tag) {
          case 270:
            if (traceDescription && kind == kExifKindTiff)
              std::fprintf(stderr, "getExifData tag:%x  type:%d  len:%d  val:%d  valx %x\n", e.tag, e.type,
                           static_cast<int>(e.count), static_cast<int>(e.value), e.value);
            break;
          case 272:
            if (fits_in_entry(e)) {
              std::memset(info->model, 0, sizeof info->model);
              std::memcpy(info->model, e.field, 4);
              if (e.count == 3) {
                info->model[2] = ' ';
                info->model[3] = ' ';
                info->model[4] = 0;
              } else if (e.count == 4) {
                info->model[3] = ' ';
                info->model[4] = 0;
              }
            } else if (e.count > 2) {
              read_text(f, info->model, (e.count < 64 ? e.count : 64) - 1);
            }
            break;
          case 274:
            if (info->orientation == 0) info->orientation = orientation_of_entry(index, e.type, e.count, e.value);
            break;
          case 513:
            if (index >= 1) to_field(at, &info->thumb_offset);
            break;
          case 514:
            if (index >= 1) to_field(e.value, &info->thumb_datalen);
            break;
          case 700:
            set_block(f, at, e.count, &info->xmp_offset, &info->xmp_datalen);
            break;
          case 33723:
            if (e.type == 4) set_block(f, at, std::uint64_t{4} * e.count, &info->iptc_offset, &info->iptc_datalen);
            else if (e.type == 7) set_block(f, at, e.count, &info->iptc_offset, &info->iptc_datalen);
            break;
          case 34377:
            if (kind == kExifKindTiff) parse_photoshop(f, e.count, info);
            break;
          case 34665:
            if (++subDirectories <= kMaxSubDirectories) parse_exif_directory(f, bo, base, info);
            break;
          case 34853:
            if (++subDirectories <= kMaxSubDirectories) parse_gps_directory(f, bo, base, info);
            break;
          default:
            break;
        }
      }
      if (!seek(f, next) || !read_u32(f, bo, &offset)) break;
    }
  }

  if (kind == kExifKindJpeg) {
    // IPTC in an APP13 Photoshop segment.
    if (!seek(f, 0)) return -1;
    if (!read_soi(f)) return -1;
    for (;;) {
      skip_zero_padding(f);
      const int ff = std::fgetc(f);
      if (ff == EOF) return -1;
      if (ff != 0xFF) return -10;
      // Fill bytes may stand before the code, as in the EXIF walk.
      int code = 0;
      std::int64_t p = 0;
      std::uint16_t len = 0;
      const SegmentHead head = read_segment_head(f, &code, &p, &len, true);
      if (head == SegmentHead::Failed) return -1;
      if (head == SegmentHead::ScanOrEnd) break;
      if (code == 0xED) {
        char id[14];
        if (read_bytes(f, id, 14) && std::memcmp(id, "Photoshop 3.0\0", 14) == 0) parse_photoshop(f, len, info);
        break;
      }
      if (!seek(f, p + len)) return -1;
    }
  }
  return 1;
}

}  // namespace

int orientation_of_entry(int directory, int type, std::uint32_t count, std::uint32_t value) {
  if (directory != 0 || type != 3 || count != 1) return 0;
  return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

int getExifData(const char* path, int kind, ExifInfo* info) {
  if (!path || !info) return -1;
  try {
    return read_exif(path, kind, info);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int parse_exif_data(std::FILE* file, int /*count*/, int byteOrder, long base, ExifInfo* info) {
  if (!file || !info) return 1;
  return parse_exif_directory(file, byteOrder, base, info);
}

int parse_gps_data(std::FILE* file, int /*count*/, int byteOrder, long base, ExifInfo* info) {
  if (!file || !info) return 1;
  return parse_gps_directory(file, byteOrder, base, info);
}

int parse_photoshop_data(std::FILE* file, int length, ExifInfo* info) {
  if (!file || !info) return 1;
  try {
    return parse_photoshop(file, length, info);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int read_iptc(const char* path, int length, int offset, std::uint8_t* buffer) {
  if (!path) return -1;
  File f = fopen_regular(path);
  if (!f) return -1;
  const std::int64_t size = file_size(f.get());
  if (size <= 0) return -1;
  // A block may end exactly at the end of the file.
  if (!buffer || length <= 0 || offset < 0 || static_cast<std::int64_t>(offset) + length > size) return 0;
  if (!seek(f.get(), offset)) return -1;
  int result = read_bytes(f.get(), buffer, static_cast<std::size_t>(length)) ? length : -1;
  if (buffer[0] != 0x1C) result = -2;
  return result;
}

int add_iptc_keyword(int iptcLength, const std::uint8_t* iptc, int keywordLength, const std::uint8_t* keyword,
                     std::uint8_t* output) {
  const int n = iptcLength;
  const int k = keywordLength;
  if (!output || n < 0 || k < 0 || k > 65535 || (k > 0 && !keyword) || (n > 0 && !iptc)) return -1;
  std::int64_t e;
  std::uint8_t* o = output;
  if (n == 0) {
    static const std::uint8_t kVersion[7] = {0x1C, 0x02, 0x00, 0x00, 0x02, 0x00, 0x02};
    std::memcpy(o, kVersion, 7);
    o += 7;
    e = 7;
  } else {
    std::int64_t ref = 0, lastRecord2 = 0, lastKeywords = 0;
    if (n > 5) {
      for (int i = 0; i <= n - 6; ++i) {
        if (iptc[i] == 0x1C && iptc[i + 1] == 0x02) {
          lastRecord2 = i;
          if (iptc[i + 2] == 0x19) lastKeywords = i;
        }
      }
      ref = lastKeywords > 0 ? lastKeywords : lastRecord2;
    }
    // The reference dataset's header must lie inside the block.
    if (ref + 5 > n) return -1;
    e = ref + 5 + (iptc[ref + 3] << 8 | iptc[ref + 4]);
    if (e > n) return -1;
    std::memcpy(o, iptc, static_cast<std::size_t>(e));
    o += e;
  }
  const std::uint8_t head[5] = {0x1C, 0x02, 0x19, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k & 255)};
  std::memcpy(o, head, 5);
  o += 5;
  if (k > 0) std::memcpy(o, keyword, static_cast<std::size_t>(k));
  o += k;
  if (n > 0) std::memcpy(o, iptc + e, static_cast<std::size_t>(n - e));
  return static_cast<int>(e);
}

}  // namespace vt
