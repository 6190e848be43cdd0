/*
 * Hands libpng pointers into the caller's buffer, so no sample is copied on the way to the file.
 * The arguments are checked and the file, the libpng structs and the row table are made first;
 * header, pixels and end chunk then follow in that order. libpng reports an error by jumping back
 * to the setjmp point, so the objects with destructors are all built before it.
 */
#include "testing/png_writer.h"

#include <png.h>

#include <cstdio>
#include <cstdint>
#include <memory>
#include <vector>

namespace vt::testing {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

bool write_png(const std::string& path, int w, int h, int spp, int bits, const void* pixels, int strideSamples) {
  // The stride counts samples, not bytes: 10 RGB pixels need at least 30 at either depth.
  if (w < 1 || h < 1 || spp < 1 || spp > 4 || (bits != 8 && bits != 16) || !pixels || strideSamples < w * spp)
    return false;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  const int types[4] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  const std::size_t bytes = static_cast<std::size_t>(bits / 8);
  std::vector<png_bytep> rows(static_cast<std::size_t>(h));
  for (int y = 0; y < h; ++y)
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(static_cast<const png_byte*>(pixels)) +
                                        static_cast<std::size_t>(y) * static_cast<std::size_t>(strideSamples) * bytes;
  // An error in any libpng call below resumes here with a nonzero value.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), bits, types[spp - 1],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::uint16_t probe = 1;
  if (bits == 16 && *reinterpret_cast<const std::uint8_t*>(&probe) == 1) png_set_swap(png);  // PNG is big-endian
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // FileCloser drops the result of fclose, so this flush is what turns a failed write of buffered
  // bytes into false.
  return std::fflush(file.get()) == 0;
}

}  // namespace vt::testing
