#include "files/psd_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "files/convert.h"
#include "foundation/alloc.h"
#include "foundation/input_file.h"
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

// Reads the 26-byte header: 0, -1 (short read), -2 (signature), -3 (channels, mode).
int read_header(std::FILE* f, Header* h) {
  std::uint8_t b[26];
  if (!read_bytes(f, b, 4)) return -1;
  if (std::memcmp(b, "8BPS", 4) != 0) return -2;
  if (!read_bytes(f, b + 4, 22)) return -1;
  h->version = static_cast<int>(be(b + 4, 2));
  h->channels = static_cast<int>(be(b + 12, 2));
  if (h->channels < 3) return -3;
  h->height = static_cast<std::int64_t>(be(b + 14, 4));
  h->width = static_cast<std::int64_t>(be(b + 18, 4));
  h->depth = static_cast<int>(be(b + 22, 2));
  h->mode = static_cast<int>(be(b + 24, 2));
  if (h->mode != 3) return -3;
  return 0;
}

// Walks the header and the resources. visit(id, dataPosition, size) returns false to stop.
// Returns the layer-section position or a negative code.
template <class Visit>
std::int64_t walk(std::FILE* f, Header* h, Visit visit) {
  const int r = read_header(f, h);
  if (r < 0) return r;
  std::uint8_t b[4];
  if (!read_bytes(f, b, 4) || !seek64(f, ftello(f) + static_cast<std::int64_t>(be(b, 4))) || !read_bytes(f, b, 4))
    return -1;
  const std::int64_t total = static_cast<std::int64_t>(be(b, 4));
  const std::int64_t start = ftello(f);
  const std::int64_t layers = start + total;
  std::int64_t p = start, walked = 0;
  while (total > 0 && walked < total) {
    std::uint8_t head[7];
    if (!seek64(f, p) || !read_bytes(f, head, 7) || std::memcmp(head, "8BIM", 4) != 0) break;
    const int id = static_cast<int>(be(head + 4, 2));
    // Pascal name: its length byte and text, padded to an even count.
    const std::int64_t nameBytes = (1 + head[6] + 1) & ~std::int64_t{1};
    if (!seek64(f, p + 6 + nameBytes) || !read_bytes(f, b, 4)) break;
    const std::int64_t size = static_cast<std::int64_t>(be(b, 4));
    if (!visit(id, p + 6 + nameBytes + 4, size)) break;
    const std::int64_t step = 6 + nameBytes + 4 + size + (size & 1);
    p += step;
    walked += step;
  }
  return layers;
}

std::int64_t file_size(std::FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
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
  const std::int64_t layerPos = static_cast<std::uint32_t>(info[kPsdInfoLayerSection]);
  if (!seek64(f, layerPos)) {
    std::fprintf(stderr, "load_psd fseek %d failed \n", info[kPsdInfoLayerSection]);
    return -1;
  }
  std::uint8_t b[8];
  if (!read_bytes(f, b, psb ? 8 : 4)) return -1;
  const std::uint64_t sectionLength = be(b, psb ? 8 : 4);
  if (sectionLength > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2) ||
      !seek64(f, ftello(f) + static_cast<std::int64_t>(sectionLength)) || !read_bytes(f, b, 2))
    return -1;
  const int compression = static_cast<int>(be(b, 2));
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(ht);

  if (depth == 32) {
    if (compression != 0) {
      std::fprintf(stderr, "load_psd rle %d not supported for 32-bit PSD\n", compression);
      return -2;
    }
    const std::int64_t d = ftello(f);
    const std::int64_t plane = 4 * w * ht;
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
  const std::size_t planeBytes = W * H * bytesPerSample;
  // One plane is held beside the caller's image: a size the machine cannot hold is refused
  // before it is allocated.
  if (!fits_in_memory(static_cast<std::int64_t>(planeBytes))) {
    std::fprintf(stderr, "load_psd: %s\n", too_large_text(w, ht, static_cast<std::int64_t>(planeBytes)).c_str());
    return -4;
  }
  auto plane = try_alloc_zeroed<std::uint8_t>(planeBytes);
  if (!plane) return -4;
  std::unique_ptr<std::uint8_t[]> packed;
  std::size_t packedLen = 0, at = 0;
  if (compression == 1) {
    const std::int64_t table = static_cast<std::int64_t>(h.channels) * ht * (psb ? 4 : 2);
    if (!seek64(f, ftello(f) + table)) return -1;
    const std::int64_t size = file_size(f);
    const std::int64_t rest = size - ftello(f);
    if (size < 0 || rest <= 0) return -1;
    packed = try_alloc<std::uint8_t>(static_cast<std::size_t>(rest));
    if (!packed) return -4;
    packedLen = static_cast<std::size_t>(rest);
    if (!read_bytes(f, packed.get(), packedLen)) return -3;
  }
  const std::size_t padding = rowLength > static_cast<std::int64_t>(3 * W) ? static_cast<std::size_t>(rowLength) - 3 * W : 0;
  const std::size_t outRow = 3 * W + padding;
  for (int p = 0; p < 3; ++p) {
    if (compression == 1) {
      std::memset(plane.get(), 0, planeBytes);
      // PackBits: every literal and run is clipped at the plane's end and at the data's end;
      // what a corrupt stream leaves unwritten stays zero.
      std::size_t filled = 0;
      while (filled < planeBytes && at < packedLen) {
        const int n = static_cast<std::int8_t>(packed[at++]);
        if (n >= 0) {
          std::size_t count = static_cast<std::size_t>(n) + 1;
          const std::size_t avail = packedLen - at;
          const std::size_t copy = std::min({count, planeBytes - filled, avail});
          std::memcpy(plane.get() + filled, packed.get() + at, copy);
          filled += copy;
          at += std::min(count, avail);
        } else if (n != -128) {
          if (at >= packedLen) break;
          const std::size_t count = static_cast<std::size_t>(1 - n);
          const std::size_t copy = std::min(count, planeBytes - filled);
          std::memset(plane.get() + filled, packed[at++], copy);
          filled += copy;
        }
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
  ImageFileInfo& inf = *info;
  const std::int64_t layers = walk(f, &h, [&](int id, std::int64_t data, std::int64_t size) {
    std::uint8_t b[12];
    if (id == 1039) {
      if (size <= std::numeric_limits<std::int32_t>::max()) inf[kInfoIccLength] = static_cast<std::int32_t>(size);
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
  const std::int64_t layers = walk(f, &h, [&](int id, std::int64_t data, std::int64_t size) {
    if (id != 1039) return true;
    if (size <= 0) result = 0;
    else if (!buffer || size > capacity) result = -4;
    else if (seek64(f, data) && read_bytes(f, buffer, static_cast<std::size_t>(size))) result = static_cast<int>(size);
    return false;
  });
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
