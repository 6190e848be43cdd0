// The PNG reader, through libpng, from memory.
#include "platform/decoder_internal.h"

#include "foundation/input_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>
#include <zlib.h>

namespace vt::platform::detail {
namespace {

// The end chunk (IEND) read after data whose chunks end with the file but without one.
constexpr std::uint8_t kPngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  char text[256];
  char damage[256];  // the first warning about the image data, empty without one
  std::uint64_t imageBytes;  // of the image data chunks
  bool addEnd;       // kPngEnd follows the data
  bool iccDamaged;   // the profile chunk fails its CRC or its zlib check
};

void png_read_mem(png_structp png, png_bytep dst, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  const std::size_t total = s->size + (s->addEnd ? sizeof kPngEnd : 0);
  if (n > total - s->pos) png_error(png, "PNG data ends before the image does");
  for (png_size_t k = 0; k < n; ++k, ++s->pos)
    dst[k] = s->pos < s->size ? s->data[s->pos] : kPngEnd[s->pos - s->size];
}
void png_fail(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(s->text, sizeof s->text, "%s", msg);
  png_longjmp(png, 1);
}
// libpng warns and goes on where an ancillary chunk is damaged or beyond the limits (it drops
// the chunk: the image stays sound) and where the compressed image data end with a wrong
// checksum or other damage: those fail the decoding. Data after a complete image only warn.
void png_warn(png_structp png, png_const_charp msg) {
  auto* s = static_cast<PngSource*>(png_get_error_ptr(png));
  if (s->damage[0] == 0 && msg && std::strstr(msg, "IDAT") && !std::strstr(msg, "Extra compress") &&
      !std::strstr(msg, "Too many IDAT"))
    std::snprintf(s->damage, sizeof s->damage, "%s", msg);
}

// The most a chunk's contents may take once decompressed (an ICC profile): libpng drops a
// larger one.
constexpr png_alloc_size_t kPngChunkMemory = png_alloc_size_t{8} << 20;
// The most ancillary chunks of one kind kept.
constexpr png_uint_32 kPngChunkCount = 1000;
// The most a deflate stream expands.
constexpr std::uint64_t kDeflateRatio = 1032;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Whether the contents of a colour profile chunk (iCCP: a name, its end, the compression
// method, then a zlib stream) pass their CRC and inflate to the end of their stream within
// kPngChunkMemory. libpng checks a profile's stream only as far as the profile's own length.
bool png_profile_sound(const std::uint8_t* chunk, std::uint32_t length) {
  const std::uint8_t* body = chunk + 8;
  if (crc32(crc32(0, nullptr, 0), chunk + 4, length + 4) != be32(body + length)) return false;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(body, 0, std::min<std::uint32_t>(length, 80)));
  if (!nul || body + length - nul < 2 || nul[1] != 0) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<std::uint8_t*>(nul + 2);
  z.avail_in = static_cast<uInt>(body + length - (nul + 2));
  std::uint8_t out[4096];
  std::uint64_t total = 0;
  int ret = Z_OK;
  while (ret == Z_OK && total <= kPngChunkMemory) {
    z.next_out = out;
    z.avail_out = sizeof out;
    ret = inflate(&z, Z_NO_FLUSH);
    total += sizeof out - z.avail_out;
  }
  inflateEnd(&z);
  return ret == Z_STREAM_END && total <= kPngChunkMemory;
}

// Walks the chunks of PNG data up to IEND before libpng reads them: libpng allocates a chunk's
// length before reading its contents, so a length that reaches past the end of the data refuses
// the file here. Gives the bytes of the image data chunks (IDAT), whether the chunks end with
// the data without an end chunk (IEND: its only purpose is to mark the end, which the data
// mark themselves; libpng then reads kPngEnd), and whether the colour profile is damaged (it
// is then dropped). Data that end between two chunks are left to libpng, which finds them
// truncated.
int scan_png_chunks(const std::uint8_t* data, std::size_t size, PngSource* src, std::string* error) {
  std::uint64_t* imageBytes = &src->imageBytes;
  *imageBytes = 0;
  bool ended = false;
  std::size_t at = 8;  // past the signature
  while (size - at >= 8) {
    const std::uint32_t length = be32(data + at);
    std::string type(reinterpret_cast<const char*>(data + at + 4), 4);
    const bool named = std::all_of(type.begin(), type.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (length > size - at - 8 || size - at - 8 - length < 4) {
      set_error(error, "PNG chunk " + (named ? "'" + type + "' " : std::string()) + "of " + std::to_string(length) +
                           " bytes goes past the end of the file");
      return kDecodeCorrupt;
    }
    if (type == "IDAT") *imageBytes += length;
    if (type == "iCCP" && !png_profile_sound(data + at, length)) src->iccDamaged = true;
    at += std::size_t{12} + length;
    if (type == "IEND") {
      ended = true;
      break;
    }
  }
  src->addEnd = !ended && at == size;
  return kDecodeOk;
}

}  // namespace

int decode_png(const std::uint8_t* data, std::size_t size, DecodedImage* out, std::string* error,
               const DecodeLimits& limits) {
  PngSource src{data, size, 0, {}, {}, 0, false, false};
  if (int rc = scan_png_chunks(data, size, &src, error); rc != kDecodeOk) return rc;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, png_fail, png_warn);
  if (!png) {
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t*> rows;  // constructed before the jump point
  int code = kDecodeOk;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    set_error(error, "not enough memory for the image");
    return kDecodeNoMemory;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    *out = DecodedImage{};
    set_error(error, std::string("PNG: ") + src.text);
    return kDecodeCorrupt;
  }
  png_set_read_fn(png, &src, png_read_mem);
  // Texts, EXIF and suggested palettes are not read: their chunks are passed over, whatever
  // their number. Unknown chunks are passed over by default.
  static const png_byte kPassedOver[] = "tEXt\0zTXt\0iTXt\0eXIf\0sPLT";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kPassedOver, 5);
  png_set_chunk_malloc_max(png, kPngChunkMemory);
  png_set_chunk_cache_max(png, kPngChunkCount);
  png_read_info(png, info);
  // The samples the header claims, as stored (the sides are below 2^31, a pixel at most 64
  // bits: the product stays inside 64 bits).
  const std::uint64_t claimed = std::uint64_t{png_get_image_width(png, info)} * png_get_image_height(png, info) *
                                png_get_channels(png, info) * png_get_bit_depth(png, info) / 8;
  // Palettes become RGB(A), grey below 8 bits becomes 8 bits, transparency becomes alpha.
  png_set_expand(png);
  if (png_get_bit_depth(png, info) == 16) {
    const std::uint16_t one = 1;
    std::uint8_t firstByte;
    std::memcpy(&firstByte, &one, 1);
    if (firstByte == 1) png_set_swap(png);  // samples in the machine's byte order
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::uint32_t width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info), depth = png_get_bit_depth(png, info);
  code = check_geometry(width, height, channels, depth, limits, error);
  // Compressed data that cannot hold those samples, even at the most deflate expands, are
  // refused before the image is allocated.
  if (code == kDecodeOk && claimed > src.imageBytes * kDeflateRatio) {
    code = kDecodeCorrupt;
    set_error(error, "PNG data ends before the image does");
  }
  if (code == kDecodeOk) code = prepare(out, width, height, channels, depth, limits, error);
  if (code == kDecodeOk && static_cast<std::int64_t>(png_get_rowbytes(png, info)) != out->bytesPerRow) {
    code = kDecodeCorrupt;
    set_error(error, "PNG row length inconsistent");
  }
  if (code == kDecodeOk) code = row_pointers(out, &rows, error);
  if (code != kDecodeOk) {
    png_destroy_read_struct(&png, &info, nullptr);
    *out = DecodedImage{};
    return code;
  }
  png_read_image(png, rows.data());
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileLen = 0;
  if (!src.iccDamaged && png_get_iCCP(png, info, &name, &compression, &profile, &profileLen) && profile &&
      profileLen > 0)
    out->icc.assign(profile, profile + profileLen);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  if (src.damage[0] != 0) {
    *out = DecodedImage{};
    set_error(error, std::string("PNG: ") + src.damage);
    return kDecodeCorrupt;
  }
  return kDecodeOk;
}

}  // namespace vt::platform::detail
