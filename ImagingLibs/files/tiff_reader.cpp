/*
 * Reads TIFF tags, embedded ICC profiles and uncompressed float pixels, and takes a gamma out of
 * an ICC profile. read_header must run before walk: it sets the byte order and leaves the file at
 * the first directory's offset. getTiffInfo gathers the tags into a record, and fp2rgbe takes
 * size, layout and strip position from it, rereading only the byte order. tif_profile walks the
 * directories by itself and copies out profile bytes of the kind trc_from_profile examines.
 */
#include "files/tiff_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "files/convert.h"
#include "files/exif_reader.h"
#include "foundation/alloc.h"
#include "foundation/input_file.h"
#include "foundation/records.h"
#include "foundation/refusals.h"

namespace vt {
namespace {

using files_detail::File;

constexpr int kLittle = kTiffLittleEndian, kBig = kTiffBigEndian;

// Borrows the open file. `order` is 0 until read_header sets it, and anything but kLittle decodes
// as big-endian. A failed read returns false and leaves *v untouched.
struct Reader {
  std::FILE* f;
  int order;
  bool bytes(void* dst, std::size_t n) { return std::fread(dst, 1, n, f) == n; }
  bool u16(std::uint32_t* v) {
    std::uint8_t b[2];
    if (!bytes(b, 2)) return false;
    *v = order == kLittle ? (b[1] << 8 | b[0]) : (b[0] << 8 | b[1]);
    return true;
  }
  bool u32(std::uint32_t* v) {
    std::uint8_t b[4];
    if (!bytes(b, 4)) return false;
    *v = order == kLittle ? (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0])
                          : (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
    return true;
  }
  bool seek(std::int64_t pos) {
    return pos >= 0 && pos <= std::numeric_limits<long>::max() && std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0;
  }
};

// Opens the header: byte order and version. Returns 2/1, -2 or -3.
int read_header(Reader& r) {
  char mark[2];
  if (!r.bytes(mark, 2)) return -2;
  if (mark[0] == 'I' && mark[1] == 'I') r.order = kLittle;
  else if (mark[0] == 'M' && mark[1] == 'M') r.order = kBig;
  else return -2;
  // r.order must be set before this read: 2A 00 is 42 only in little-endian order, 00 2A only in
  // big-endian. BigTIFF, version 43, ends as -3.
  std::uint32_t version = 0;
  if (!r.u16(&version) || version != 42) return -3;
  return r.order;
}

struct TiffEntry {
  std::uint32_t tag, type, count, value, field;
  int directory;  // 0 for the first directory
};

// Walks the directory chain (at most kTiffMaxDirectories, stopping at a repeated offset) and
// calls visit(entry) for each entry with the file positioned after it; visit returns false
// to stop the walk.
template <class Visit>
void walk(Reader& r, Visit visit) {
  std::uint32_t offset = 0;
  if (!r.u32(&offset)) return;
  std::uint32_t seen[kTiffMaxDirectories];
  for (int d = 0; d < kTiffMaxDirectories && offset != 0; ++d) {
    for (int k = 0; k < d; ++k)
      if (seen[k] == offset) return;
    seen[d] = offset;
    std::uint32_t n = 0;
    if (!r.seek(offset) || !r.u16(&n)) return;
    std::int64_t pos = static_cast<std::int64_t>(offset) + 2;
    for (std::uint32_t i = 0; i < n; ++i, pos += 12) {
      TiffEntry e{};
      e.directory = d;
      // Seeks anew for each entry, since visit may have moved the file to read values stored
      // elsewhere.
      if (!r.seek(pos) || !r.u16(&e.tag) || !r.u16(&e.type) || !r.u32(&e.count)) return;
      std::uint8_t raw[4];
      if (!r.bytes(raw, 4)) return;
      // SHORT values of count 1 or 2 sit in the first two bytes of the value field.
      const bool shortInEntry = e.type == 3 && e.count <= 2;
      e.field = r.order == kLittle
                    ? (std::uint32_t{raw[3]} << 24 | std::uint32_t{raw[2]} << 16 | std::uint32_t{raw[1]} << 8 | raw[0])
                    : (std::uint32_t{raw[0]} << 24 | std::uint32_t{raw[1]} << 16 | std::uint32_t{raw[2]} << 8 | raw[3]);
      // A big-endian SHORT 8 is stored as 00 08 00 00: the whole field reads 524288, its first two
      // bytes 8.
      e.value = shortInEntry ? (r.order == kLittle ? (raw[1] << 8 | raw[0]) : (raw[0] << 8 | raw[1])) : e.field;
      if (!visit(e)) return;
    }
    // pos now stands behind the last entry, where the next directory's offset lies: a directory at
    // 8 with 10 entries has it at 8 + 2 + 120 = 130. An offset of 0 ends the chain.
    if (!r.seek(pos) || !r.u32(&offset)) return;
  }
}

std::int64_t file_size(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

// Returns the byte order (1 or 2), even when the walk stops early at a damaged directory, or else
// an error. Only slots holding 0 are filled, so the caller passes a zeroed record, and a nonzero
// value from the first directory wins over later ones.
int getTiffInfo(const char* path, ImageFileInfo* info) {
  if (!path || !info) return -1;
  File file = fopen_regular(path);
  if (!file) return -1;
  Reader r{file.get(), 0};
  const int order = read_header(r);
  if (order < 0) return order;
  const std::int64_t size = file_size(file.get());
  ImageFileInfo& inf = *info;
  auto set = [&](int slot, std::uint32_t v) {
    if (inf[slot] == 0) inf[slot] = static_cast<std::int32_t>(v);
  };
  walk(r, [&](const TiffEntry& e) {
    switch (e.tag) {
      case 256: set(kInfoWidth, e.value); break;
      case 257: set(kInfoHeight, e.value); break;
      case 258:
      case 339: {
        // These tags hold one SHORT per sample: three take 6 bytes, so the field is an offset, and
        // the first sample's value is read there to stand for all. If that read fails, the slot
        // stays 0.
        const int slot = e.tag == 258 ? kTiffInfoBits : kTiffInfoSampleFormat;
        if (inf[slot] != 0) break;
        std::uint32_t v = e.value;
        if (e.count > 2 && !(r.seek(e.field) && r.u16(&v))) break;
        set(slot, v);
        break;
      }
      case 277: set(kTiffInfoSpp, e.value); break;
      case 282: {
        std::uint32_t num, den;
        if (inf[kTiffInfoResolution] == 0 && r.seek(e.field) && r.u32(&num) && r.u32(&den) && den > 0)
          set(kTiffInfoResolution, static_cast<std::uint32_t>(files_detail::saturate_int(static_cast<float>(num) / static_cast<float>(den))));
        break;
      }
      case 273: set(kTiffInfoStripOffset, e.value); break;
      // In a file of 1000 bytes with the profile at 900, a count of 100 is taken and 101 is not.
      // An offset past the end leaves no room at all.
      case 34675:
        // Callers allocate the profile's length: a profile that passes the end of the file
        // is not taken.
        if (e.count > static_cast<std::uint64_t>(std::max<std::int64_t>(size - e.field, 0)))
          std::fprintf(stderr, "getTiffInfo: %s: its ICC profile of %u bytes runs past the end of the file; left out\n",
                       path, e.count);
        else
          set(kInfoIccLength, e.count);
        break;
      case 278: set(kTiffInfoRowsPerStrip, e.value); break;
      case 279: set(kTiffInfoStripBytes, e.value); break;
      case 284: set(kTiffInfoPlanar, e.value); break;
      case 274: {
        // The main image's orientation, as viewers read it (the first directory only).
        const int orientation = orientation_of_entry(e.directory, static_cast<int>(e.type), e.count, e.value);
        if (orientation != 0) set(kTiffInfoOrientation, static_cast<std::uint32_t>(orientation));
        break;
      }
      case 259: set(kTiffInfoCompression, e.value); break;
      default: break;
    }
    return true;
  });
  return order;
}

// Returns the bytes copied, 0 when there is no TIFF mark, no profile or a short read, -1 when the
// file cannot be opened, -2 when the buffer is null or too small, -3 for a wrong version.
// read_header's -2 becomes 0, so -2 speaks only of the buffer.
int tif_profile(const char* path, std::uint8_t* buffer, int capacity) {
  if (!path) return -1;
  File file = fopen_regular(path);
  if (!file) return -1;
  Reader r{file.get(), 0};
  const int order = read_header(r);
  if (order == -3) return -3;
  if (order < 0) return 0;
  int result = 0;
  walk(r, [&](const TiffEntry& e) {
    if (e.tag != 34675) return true;
    if (e.count > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) || !buffer ||
        static_cast<std::int64_t>(e.count) > capacity) {
      result = -2;
    } else if (r.seek(e.field) && r.bytes(buffer, e.count)) {
      result = static_cast<int>(e.count);
    }
    return false;
  });
  return result;
}

// A short read or a null file gives 0, which the caller cannot tell from a stored 0.
float readfloat(int byteOrder, std::FILE* file) {
  std::uint8_t b[4];
  if (!file || std::fread(b, 1, 4, file) != 4) return 0.0f;
  const std::uint32_t bits =
      byteOrder == kLittle ? (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0])
                           : (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// `info` must describe this same file, and `image` must hold 4 * w * h bytes. Returns 1, or -2 for
// a layout it does not read and -3 for pixels missing or cut short; a -3 from the row loop leaves
// the earlier rows written.
int fp2rgbe(const char* path, const ImageFileInfo* info, float* min, float* max, float* mean, std::uint8_t* image) {
  if (!path || !info || !image) return -1;
  File file = fopen_regular(path);
  if (!file) return -1;
  const ImageFileInfo& inf = *info;
  const int w = inf[kInfoWidth], h = inf[kInfoHeight], spp = inf[kTiffInfoSpp];
  char mark[2];
  int order = 0;
  if (std::fread(mark, 1, 2, file.get()) == 2) {
    if (mark[0] == 'I' && mark[1] == 'I') order = kLittle;
    else if (mark[0] == 'M' && mark[1] == 'M') order = kBig;
  }
  // Only uncompressed, chunky, single-strip IEEE floats of 1 to 4 samples are read: 32-bit
  // integers (a file without a SampleFormat tag holds unsigned integers) are not floats.
  if (order == 0 || w <= 0 || h <= 0 || spp < 1 || spp > 4) return -2;
  // The samples' kind is the one decision every reader of TIFF headers asks (no BitsPerSample
  // tag: taken for the 32 bits this reader is handed).
  const int bits = inf[kTiffInfoBits] == 0 ? 32 : inf[kTiffInfoBits];
  if (vt::tiff_samples(bits, inf[kTiffInfoSampleFormat]) != vt::TiffSamples::Float) return -2;
  // 0 stands for an absent tag. A RowsPerStrip of 4294967295, the format's default for a single
  // strip, sits in the signed slot as -1 and so passes.
  if ((inf[kTiffInfoCompression] != 0 && inf[kTiffInfoCompression] != 1) ||
      (inf[kTiffInfoPlanar] == 2 && spp > 1) || (inf[kTiffInfoRowsPerStrip] > 0 && inf[kTiffInfoRowsPerStrip] < h))
    return -2;
  const std::int64_t bytes = static_cast<std::int64_t>(w) * h * spp * 4;
  const std::int64_t size = file_size(file.get());
  // Undoes the signed storage: an offset of 3000000000 was kept as -1294967296.
  const std::int64_t start = static_cast<std::uint32_t>(inf[kTiffInfoStripOffset]);
  if (size < 0 || start > size || bytes > size - start) return -3;
  if (std::fseek(file.get(), static_cast<long>(start), SEEK_SET) != 0) return -3;

  const bool alpha = spp == 2 || spp == 4;
  // n is 1 or 3, so c[3] below is not overrun; alpha is skipped, though its bytes still count in
  // the row.
  const int n = spp - (alpha ? 1 : 0);
  const std::size_t W = static_cast<std::size_t>(w);
  auto row = try_alloc<std::uint8_t>(W * static_cast<std::size_t>(spp) * 4);
  if (!row) return -1;
  // Largest value the exponent byte can hold (mantissa 255, E 255).
  const float largest = std::nextafter(0x1p127f, 0.0f);
  // NaN needs its own test: it fails both comparisons and would pass through. Infinity becomes
  // `largest`.
  auto sane = [&](float v) {
    if (std::isnan(v) || v < 0) return 0.0f;
    return v > largest ? largest : v;
  };
  float lmin = 1e11f, lmax = 0.0f;
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    if (std::fread(row.get(), 1, W * spp * 4, file.get()) != W * spp * 4) return -3;
    // Each row is stored as four runs of W bytes, not as interleaved pixels: with W = 300, pixel 5
    // of row 2 goes to bytes 2405, 2705, 3005 and 3305.
    std::uint8_t* out = image + 4 * W * static_cast<std::size_t>(y);
    for (std::size_t x = 0; x < W; ++x) {
      const std::uint8_t* p = row.get() + x * spp * 4;
      float c[3] = {0, 0, 0};
      for (int k = 0; k < n; ++k) {
        const std::uint8_t* b = p + 4 * k;
        const std::uint32_t bits =
            order == kLittle ? (std::uint32_t{b[3]} << 24 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[1]} << 8 | b[0])
                             : (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]);
        std::memcpy(&c[k], &bits, 4);
        c[k] = sane(c[k]);
      }
      if (n == 1) c[1] = c[2] = c[0];
      const float l = static_cast<float>(0.3 * c[0] + 0.6 * c[1] + 0.1 * c[2]);
      if (l > lmax) lmax = l;
      // Black pixels are left out of the minimum; with no positive luminance at all, lmin keeps
      // its starting 1e11.
      if (l > 0 && l < lmin) lmin = l;
      sum += l;
      std::uint8_t q[4];
      rgbe_encode_clamped(c[0], c[1], c[2], q);
      out[x] = q[0];
      out[W + x] = q[1];
      out[2 * W + x] = q[2];
      out[3 * W + x] = q[3];
    }
  }
  if (min) *min = lmin * 256.0f;
  if (max) *max = lmax * 256.0f;
  if (mean) {
    const double m = sum * 256.0 / (static_cast<double>(w) * h);
    *mean = m > std::numeric_limits<float>::max() ? std::numeric_limits<float>::max() : static_cast<float>(m);
  }
  return 1;
}

// Returns where the first curve tag was found, size - 12 when there is none, 0 for a profile of at
// most 12 bytes, and -1 when `length` disagrees with the big-endian size in the first four bytes.
// *gamma is 2.2 unless a single-value curve is found.
int trc_from_profile(const std::uint8_t* profile, int length, float* gamma) {
  if (!profile || !gamma || length < 4) return -1;
  const std::uint32_t size = std::uint32_t{profile[0]} << 24 | std::uint32_t{profile[1]} << 16 |
                             std::uint32_t{profile[2]} << 8 | profile[3];
  if (size != static_cast<std::uint32_t>(length)) return -1;
  if (size <= 12) {
    *gamma = 2.2f;
    return 0;
  }
  auto be32 = [&](std::uint32_t at) {
    return std::uint32_t{profile[at]} << 24 | std::uint32_t{profile[at + 1]} << 16 |
           std::uint32_t{profile[at + 2]} << 8 | profile[at + 3];
  };
  std::uint32_t i = 0;
  // Searches byte by byte instead of reading the tag table. size is above 12 here, so size - 13
  // cannot wrap, and the offset after a found tag lies inside the profile.
  for (; i <= size - 13; ++i) {
    if (std::memcmp(profile + i, "rTRC", 4) == 0 || std::memcmp(profile + i, "gTRC", 4) == 0 ||
        std::memcmp(profile + i, "bTRC", 4) == 0)
      break;
  }
  *gamma = 2.2f;
  if (i <= size - 13) {
    // `at` is the curve's offset. A count of 1 means one gamma in 8.8 fixed point: bytes 02 33
    // give 2 + 51 / 256, about 2.199. Other counts mean a table or the identity, and 2.2 stays.
    const std::uint32_t at = be32(i + 4);
    // The curve's count and its first entry must lie inside the profile.
    if (at <= size && size - at >= 14 && be32(at + 8) == 1) *gamma = profile[at + 12] + profile[at + 13] / 256.0f;
  }
  return static_cast<int>(i);
}

}  // namespace vt
