#include "files/psd_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "files/convert.h"
#include "foundation/alloc.h"
#include "foundation/input_file.h"
#include "foundation/psd_colour.h"
#include "foundation/records.h"

namespace vt {
namespace {

using files_detail::File;

bool read_bytes(std::FILE* f, void* dst, std::size_t n) { return std::fread(dst, 1, n, f) == n; }

bool seek64(std::FILE* f, std::int64_t pos) {
  return pos >= 0 && fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
}

std::uint64_t be(const std::uint8_t* b, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | b[i];
  return v;
}

struct Header {
  int version, channels, depth, mode;
  std::int64_t height, width;
};

// Reads the 26-byte header: 0, -1 (no signature), -2 (signature), -3 (channels, mode), -4
// (the file ends after the signature), -5 (a version other than 1, PSD, and 2, PSB: the
// layout of every later section depends on it).
int read_header(std::FILE* f, Header* h) {
  std::uint8_t b[26];
  if (!read_bytes(f, b, 4)) return -1;
  if (std::memcmp(b, "8BPS", 4) != 0) return -2;
  if (!read_bytes(f, b + 4, 22)) return -4;
  if (psd_header_colour(b, sizeof b) != 1) return -3;
  h->version = static_cast<int>(be(b + 4, 2));
  if (h->version != 1 && h->version != 2) return -5;
  h->channels = static_cast<int>(be(b + 12, 2));
  h->height = static_cast<std::int64_t>(be(b + 14, 4));
  h->width = static_cast<std::int64_t>(be(b + 18, 4));
  h->depth = static_cast<int>(be(b + 22, 2));
  h->mode = static_cast<int>(be(b + 24, 2));
  return 0;
}

std::int64_t file_size(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// Numbers for the reasons' "%lld".
using ll = long long;

// Refuses a file whose sections, row byte counts or pixel data do not add up to what it
// holds: prints "<who><path> is truncated or damaged: <reason>" on the standard error
// (nothing when path is null) and returns `code`.
[[gnu::format(printf, 4, 5)]] int damaged(int code, const char* who, const char* path, const char* reason, ...) {
  if (!path) return code;
  va_list args;
  va_start(args, reason);
  files_detail::vreport_damaged(who, path, reason, args);
  va_end(args);
  return code;
}

// Walks the header and the resources. visit(id, dataPosition, size) returns false to stop.
// Returns the layer-section position or a negative code: those of read_header, and -4 when the
// file ends inside its header or its colour-mode or resource section (with a line naming
// `path` and the reason on the standard error, unless path is null).
template <class Visit>
std::int64_t walk(std::FILE* f, Header* h, const char* path, Visit visit) {
  const std::int64_t size = file_size(f);
  const int r = read_header(f, h);
  const char* const who = "getPsdInfo: ";
  if (r == -4) return damaged(-4, who, path, "it ends inside its header (%lld bytes)", ll(size));
  if (r == -5) return damaged(-4, who, path, "its version is %d, neither 1 (PSD) nor 2 (PSB)", h->version);
  if (r < 0) return r;
  std::uint8_t b[4];
  if (!read_bytes(f, b, 4)) return damaged(-4, who, path, "it ends before its colour-mode data");
  const std::int64_t colours = static_cast<std::int64_t>(be(b, 4));
  if (colours > size - 30 - 4)
    return damaged(-4, who, path, "its colour-mode data of %lld bytes run past its end (%lld bytes)", ll(colours),
                   ll(size));
  if (!seek64(f, 30 + colours) || !read_bytes(f, b, 4)) return -1;
  const std::int64_t total = static_cast<std::int64_t>(be(b, 4));
  const std::int64_t start = 30 + colours + 4;
  if (total > size - start)
    return damaged(-4, who, path, "its image resources of %lld bytes run past its end (%lld bytes)", ll(total),
                   ll(size));
  const std::int64_t layers = start + total;
  std::int64_t p = start, walked = 0;
  while (total > 0 && walked < total) {
    std::uint8_t head[7];
    if (!seek64(f, p) || !read_bytes(f, head, 7) || std::memcmp(head, "8BIM", 4) != 0) break;
    const int id = static_cast<int>(be(head + 4, 2));
    // Pascal name: its length byte and text, padded to an even count.
    const std::int64_t nameBytes = (1 + head[6] + 1) & ~std::int64_t{1};
    if (!seek64(f, p + 6 + nameBytes) || !read_bytes(f, b, 4)) break;
    const std::int64_t length = static_cast<std::int64_t>(be(b, 4));
    if (!visit(id, p + 6 + nameBytes + 4, length)) break;
    const std::int64_t step = 6 + nameBytes + 4 + length + (length & 1);
    p += step;
    walked += step;
  }
  return layers;
}

// What one PackBits row gives: the bytes it decodes to and the bytes of its data it takes;
// `overrun` when a packet passes the row's width or its stated byte count.
struct PackBitsRow {
  std::size_t made = 0, taken = 0;
  bool overrun = false;
};

// Decodes one row of `count` bytes at `in` into `out` (or only walks it when out is null),
// making at most `width` bytes. A header byte n of 0 to 127 copies the next n + 1 bytes, -1 to
// -127 repeats the next byte 1 − n times, -128 is skipped.
PackBitsRow packbits_row(const std::uint8_t* in, std::size_t count, std::size_t width, std::uint8_t* out) {
  PackBitsRow r;
  while (r.taken < count) {
    const int n = static_cast<std::int8_t>(in[r.taken++]);
    if (n == -128) continue;
    const std::size_t length = n >= 0 ? static_cast<std::size_t>(n) + 1 : static_cast<std::size_t>(1 - n);
    const std::size_t source = n >= 0 ? length : 1;
    if (source > count - r.taken || length > width - r.made) {
      r.overrun = true;
      return r;
    }
    if (out) {
      if (n >= 0) std::memcpy(out + r.made, in + r.taken, length);
      else std::memset(out + r.made, in[r.taken], length);
    }
    r.made += length;
    r.taken += source;
  }
  return r;
}

// The run-length image data after the compression field: the table of row byte counts
// (channels × height entries of `entryBytes`) and the rows it describes. Every count is
// checked before anything is decoded: the rows must fit in what the file holds after the
// table, and each row must decode to exactly `rowBytes` bytes from exactly its count.
// Fills `packed` (the rows, in file order) and `offsets` (where each row of the first three
// channels starts in it, and where the last of them ends). Returns 0 or load_psd's code.
constexpr const char* kLoad = "load_psd: ";

int read_packbits(std::FILE* f, const char* path, std::int64_t rest, int channels, std::int64_t height,
                  int entryBytes, std::size_t rowBytes, std::unique_ptr<std::uint8_t[]>* packed,
                  std::vector<std::size_t>* offsets) {
  const std::int64_t rows = static_cast<std::int64_t>(channels) * height;
  const std::int64_t tableBytes = rows * entryBytes;
  if (tableBytes > rest)
    return damaged(-1, kLoad, path, "its table of row byte counts needs %lld bytes, %lld remain", ll(tableBytes),
                   ll(rest));
  const std::int64_t dataBytes = rest - tableBytes;
  if (dataBytes <= 0) return damaged(-1, kLoad, path, "its compressed image data are missing");
  // The table is no larger than the file; it is read whole and summed in 64 bits.
  auto table = try_alloc<std::uint8_t>(static_cast<std::size_t>(tableBytes));
  if (!table) return -4;
  if (!read_bytes(f, table.get(), static_cast<std::size_t>(tableBytes))) return -3;
  std::int64_t sum = 0;
  for (std::int64_t i = 0; i < rows; ++i)
    sum += static_cast<std::int64_t>(be(table.get() + i * entryBytes, entryBytes));
  if (sum > dataBytes)
    return damaged(-3, kLoad, path, "its row byte counts add up to %lld bytes, %lld remain after the table", ll(sum),
                   ll(dataBytes));
  // The rows end where their counts say: bytes after them are not read.
  if (sum <= 0) return damaged(-1, kLoad, path, "its compressed image data are missing");
  *packed = try_alloc<std::uint8_t>(static_cast<std::size_t>(sum));
  if (!*packed) return -4;
  if (!read_bytes(f, packed->get(), static_cast<std::size_t>(sum))) return -3;
  offsets->assign(static_cast<std::size_t>(3 * height + 1), 0);
  std::size_t at = 0;
  for (std::int64_t i = 0; i < rows; ++i) {
    const auto count = static_cast<std::size_t>(be(table.get() + i * entryBytes, entryBytes));
    const PackBitsRow r = packbits_row(packed->get() + at, count, rowBytes, nullptr);
    const ll y = i % height, c = i / height;
    if (r.overrun)
      return damaged(-3, kLoad, path, "row %lld of channel %lld runs past its %zu bytes of data or its width of %zu bytes",
                     y, c, count, rowBytes);
    if (r.made != rowBytes)
      return damaged(-3, kLoad, path, "row %lld of channel %lld decodes to %zu bytes from its %zu, not %zu", y, c, r.made,
                     count, rowBytes);
    at += count;
    if (i < 3 * height) (*offsets)[static_cast<std::size_t>(i + 1)] = at;
  }
  return 0;
}

// Whether the `rest` bytes of image data at `start`, said to be raw, are in truth a table of
// row byte counts and the run-length rows it counts, every row decoding to exactly `rowBytes`
// (a file relabelled raw). Raw samples almost never pass: their first entries mostly add up
// past the data, or their first row fails; a pass costs one read of the rows. The file is left
// at `start`.
bool reads_as_packbits(std::FILE* f, std::int64_t start, std::int64_t rest, int channels, std::int64_t height,
                       int entryBytes, std::size_t rowBytes) {
  const std::int64_t rows = static_cast<std::int64_t>(channels) * height;
  const std::int64_t tableBytes = rows * entryBytes;
  bool packed = false;
  if (tableBytes < rest) {
    auto table = try_alloc<std::uint8_t>(static_cast<std::size_t>(tableBytes));
    std::int64_t sum = 0, longest = 0;
    bool read = table && read_bytes(f, table.get(), static_cast<std::size_t>(tableBytes));
    for (std::int64_t i = 0; read && i < rows && sum <= rest - tableBytes; ++i) {
      const auto count = static_cast<std::int64_t>(be(table.get() + i * entryBytes, entryBytes));
      read = count > 0;
      sum += count;
      longest = std::max(longest, count);
    }
    if (read && sum <= rest - tableBytes) {
      auto row = try_alloc<std::uint8_t>(static_cast<std::size_t>(longest));
      packed = row != nullptr;
      for (std::int64_t i = 0; packed && i < rows; ++i) {
        const auto count = static_cast<std::size_t>(be(table.get() + i * entryBytes, entryBytes));
        const PackBitsRow r = read_bytes(f, row.get(), count) ? packbits_row(row.get(), count, rowBytes, nullptr)
                                                              : PackBitsRow{0, 0, true};
        packed = !r.overrun && r.made == rowBytes && r.taken == count;
      }
    }
  }
  seek64(f, start);
  return packed;
}

int load(int orderFlag, const char* path, const ImageFileInfo& info, int rowLength, void* output) {
  const int depth = info[kPsdInfoDepth];
  if (depth != 8 && depth != 16 && depth != 32) return -1;
  File file = fopen_regular(path);
  if (!file) return -1;
  std::FILE* f = file.get();
  Header h{};
  if (read_header(f, &h) < 0) return -1;
  const bool psb = h.version == 2;
  const std::int64_t w = info[kInfoWidth], ht = info[kInfoHeight];
  const std::int64_t maxSide = psb ? kPsbMaxSide : kPsdMaxSide;
  if (w <= 0 || ht <= 0 || w > maxSide || ht > maxSide || info[kPsdInfoChannels] < 3) return -1;
  const std::int64_t size = file_size(f);
  if (size < 0) return -1;
  const std::int64_t layerPos = static_cast<std::uint32_t>(info[kPsdInfoLayerSection]);
  if (!seek64(f, layerPos)) {
    std::fprintf(stderr, "load_psd fseek %d failed \n", info[kPsdInfoLayerSection]);
    return -1;
  }
  // Every section must lie inside the file, and the image data with it: they are the last
  // section, and end where their planes or row byte counts say (bytes after them are not read).
  const int lengthBytes = psb ? 8 : 4;
  std::uint8_t b[8];
  if (layerPos > size - lengthBytes || !read_bytes(f, b, static_cast<std::size_t>(lengthBytes)))
    return damaged(-1, kLoad, path, "it ends before the layer and mask section (%lld bytes, the section at %lld)",
                   ll(size), ll(layerPos));
  const std::uint64_t sectionLength = be(b, lengthBytes);
  const std::int64_t sectionEnd = layerPos + lengthBytes;
  // The section and the 2-byte compression field that follows it.
  if (size - sectionEnd < 2 || sectionLength > static_cast<std::uint64_t>(size - sectionEnd - 2))
    return damaged(-1, kLoad, path, "its layer and mask section of %llu bytes leaves no room for the image data in %lld bytes",
                   static_cast<unsigned long long>(sectionLength), ll(size));
  if (!seek64(f, sectionEnd + static_cast<std::int64_t>(sectionLength)) || !read_bytes(f, b, 2)) return -1;
  const int compression = static_cast<int>(be(b, 2));
  const std::int64_t dataStart = sectionEnd + static_cast<std::int64_t>(sectionLength) + 2;
  const std::int64_t rest = size - dataStart;
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(ht);
  // Every channel's plane is stored, those that are not read included. Raw planes do not mark
  // their end, so bytes after them are taken for harmless trailing bytes only when they are
  // fewer than the least a header that undercounts could leave out: one more row or column
  // of every channel, or one more channel. As many or more could be pixels the header does
  // not count (a halved width or height, 16-bit planes said to be 8-bit), and are refused.
  const auto planes_fill_rest = [&](std::int64_t planeBytes) {
    const std::int64_t need = planeBytes * h.channels;
    if (need > rest)
      return damaged(-1, kLoad, path, "its %d planes of raw image data need %lld bytes, %lld remain", h.channels,
                     ll(need), ll(rest));
    const std::int64_t sample = planeBytes / (w * ht), channels = h.channels;
    const std::int64_t leftOut = sample * std::min({channels * w, channels * ht, w * ht});
    if (rest - need < leftOut) return 0;
    return damaged(-1, kLoad, path,
                   "%lld bytes follow its %d planes of raw image data, room for rows, columns or planes its header "
                   "does not count",
                   ll(rest - need), h.channels);
  };

  if (depth == 32) {
    if (compression != 0) {
      std::fprintf(stderr, "load_psd rle %d not supported for 32-bit PSD\n", compression);
      return -2;
    }
    const std::int64_t d = dataStart;
    const std::int64_t plane = 4 * w * ht;
    if (const int r = planes_fill_rest(plane)) return r;
    auto row = try_alloc<std::uint8_t>(12 * W);
    if (!row) return -1;
    auto* out = static_cast<std::uint8_t*>(output);
    for (std::size_t y = 0; y < H; ++y) {
      for (int c = 0; c < 3; ++c)
        if (!seek64(f, d + c * plane + static_cast<std::int64_t>(y) * 4 * w) || !read_bytes(f, row.get() + c * 4 * W, 4 * W))
          return -1;
      std::uint8_t* o = out + 4 * W * y;
      for (std::size_t x = 0; x < W; ++x) {
        float v[3];
        for (int c = 0; c < 3; ++c) {
          const std::uint32_t bits = static_cast<std::uint32_t>(be(row.get() + c * 4 * W + 4 * x, 4));
          std::memcpy(&v[c], &bits, 4);
        }
        std::uint8_t q[4];
        // Negative, NaN and huge samples are clamped into what RGBE can hold.
        rgbe_encode_clamped(v[0], v[1], v[2], q);
        o[x] = q[0];
        o[W + x] = q[1];
        o[2 * W + x] = q[2];
        o[3 * W + x] = q[3];
      }
    }
    return static_cast<int>(ht);
  }

  if (compression > 1) return -2;
  const std::size_t bytesPerSample = static_cast<std::size_t>(depth / 8);
  const std::size_t rowBytes = W * bytesPerSample;
  const std::size_t planeBytes = rowBytes * H;
  // One plane is held beside the caller's image: a size the machine cannot hold is refused
  // before it is allocated.
  if (!fits_in_memory(static_cast<std::int64_t>(planeBytes))) {
    std::fprintf(stderr, "load_psd: %s\n", too_large_text(w, ht, static_cast<std::int64_t>(planeBytes)).c_str());
    return -4;
  }
  std::unique_ptr<std::uint8_t[]> packed;
  std::vector<std::size_t> offsets;
  if (compression == 1) {
    if (const int r = read_packbits(f, path, rest, h.channels, ht, psb ? 4 : 2, rowBytes, &packed, &offsets)) return r;
  } else if (const int r = planes_fill_rest(static_cast<std::int64_t>(planeBytes))) {
    return r;
  } else if (reads_as_packbits(f, dataStart, rest, h.channels, ht, psb ? 4 : 2, rowBytes)) {
    return damaged(-1, kLoad, path, "its image data, said to be raw, are run-length rows with their table of byte counts");
  }
  auto plane = try_alloc_zeroed<std::uint8_t>(planeBytes);
  if (!plane) return -4;
  const std::size_t padding = rowLength > static_cast<std::int64_t>(3 * W) ? static_cast<std::size_t>(rowLength) - 3 * W : 0;
  const std::size_t outRow = 3 * W + padding;
  for (int p = 0; p < 3; ++p) {
    if (compression == 1) {
      // Every row was checked to decode to exactly its width from exactly its byte count.
      for (std::size_t y = 0; y < H; ++y) {
        const std::size_t row = static_cast<std::size_t>(p) * H + y;
        packbits_row(packed.get() + offsets[row], offsets[row + 1] - offsets[row], rowBytes, plane.get() + y * rowBytes);
      }
    } else if (!read_bytes(f, plane.get(), planeBytes)) {
      return -1;
    }
    const std::size_t o = orderFlag > 0 ? static_cast<std::size_t>(p) : static_cast<std::size_t>(2 - p);
    if (depth == 8) {
      auto* out = static_cast<std::uint8_t*>(output);
      for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x) out[y * outRow + 3 * x + o] = plane[y * W + x];
    } else {
      auto* out = static_cast<std::uint16_t*>(output);
      for (std::size_t y = 0; y < H; ++y)
        for (std::size_t x = 0; x < W; ++x) {
          const std::uint8_t* s = plane.get() + 2 * (y * W + x);
          out[y * outRow + 3 * x + o] = static_cast<std::uint16_t>(s[0] << 8 | s[1]);
        }
    }
  }
  return static_cast<int>(ht);
}

}  // namespace

std::int16_t fget2m(std::FILE* file) {
  std::uint8_t b[2] = {};
  if (file) read_bytes(file, b, 2);
  return static_cast<std::int16_t>(be(b, 2));
}

std::int32_t fget4m(std::FILE* file) {
  std::uint8_t b[4] = {};
  if (file) read_bytes(file, b, 4);
  return static_cast<std::int32_t>(be(b, 4));
}

std::int64_t fget8m(std::FILE* file) {
  std::uint8_t b[8] = {};
  if (file) read_bytes(file, b, 8);
  return static_cast<std::int64_t>(be(b, 8));
}

int getPsdInfo(const char* path, ImageFileInfo* info) {
  if (!path || !info) return -1;
  File file = fopen_regular(path);
  if (!file) return -1;
  std::FILE* f = file.get();
  Header h{};
  const std::int64_t fileSize = file_size(f);
  ImageFileInfo& inf = *info;
  const std::int64_t layers = walk(f, &h, path, [&](int id, std::int64_t data, std::int64_t size) {
    std::uint8_t b[12];
    if (id == 1039) {
      // Callers allocate the profile's length: a size that passes the end of the file is
      // not taken.
      if (size > fileSize - data)
        std::fprintf(stderr, "getPsdInfo: %s: its ICC profile of %lld bytes runs past the end of the file; left out\n",
                     path, static_cast<long long>(size));
      else if (size <= std::numeric_limits<std::int32_t>::max())
        inf[kInfoIccLength] = static_cast<std::int32_t>(size);
    } else if (id == 1058) {
      if (data <= std::numeric_limits<std::int32_t>::max()) inf[kPsdInfoExifPosition] = static_cast<std::int32_t>(data);
    } else if (id == 1005 && size >= 12 && seek64(f, data) && read_bytes(f, b, 12)) {
      inf[kPsdInfoResolutionX] = static_cast<std::int32_t>(be(b, 2));
      inf[kPsdInfoResolutionY] = static_cast<std::int32_t>(be(b + 8, 2));
    }
    return true;
  });
  if (layers < 0) return static_cast<int>(layers);
  const std::int64_t maxSide = h.version == 2 ? kPsbMaxSide : kPsdMaxSide;
  if (h.width <= 0 || h.height <= 0 || h.width > maxSide || h.height > maxSide ||
      layers > std::numeric_limits<std::int32_t>::max())
    return -1;
  inf[kInfoWidth] = static_cast<std::int32_t>(h.width);
  inf[kInfoHeight] = static_cast<std::int32_t>(h.height);
  inf[kPsdInfoDepth] = h.depth;
  inf[kPsdInfoChannels] = h.channels;
  inf[kPsdInfoLayerSection] = static_cast<std::int32_t>(layers);
  return static_cast<int>(layers);
}

int psd_profile(const char* path, std::uint8_t* buffer, int capacity) {
  if (!path) return -1;
  File file = fopen_regular(path);
  if (!file) return -1;
  std::FILE* f = file.get();
  Header h{};
  int result = 0;
  const std::int64_t layers = walk(f, &h, nullptr, [&](int id, std::int64_t data, std::int64_t size) {
    if (id != 1039) return true;
    if (size <= 0) result = 0;
    else if (!buffer || size > capacity) result = -4;
    else if (seek64(f, data) && read_bytes(f, buffer, static_cast<std::size_t>(size))) result = static_cast<int>(size);
    return false;
  });
  if (layers == -4) return -1;  // cut short: this function's -4 is the capacity's
  if (layers < 0) return static_cast<int>(layers);
  return result;
}

int load_psd(int orderFlag, const char* path, const ImageFileInfo* info, int rowLength, void* output) {
  if (!path || !info || !output) return -1;
  try {
    return load(orderFlag, path, *info, rowLength, output);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
