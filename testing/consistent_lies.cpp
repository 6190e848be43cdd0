/*
 * Makes JPEG and PNG data in memory whose headers can claim more than the data hold. For JPEG,
 * noise_pixels() feeds encode_jpeg(), set_jpeg_frame_size() then patches the size in the encoded
 * bytes without touching the scans, and libjpeg_pixels() gives libjpeg's own reading of the
 * result. For PNG, png_claiming() declares the full height to libpng and simply stops after fewer
 * rows.
 */
#include "testing/consistent_lies.h"

#include <cstdio>
#include <cstdlib>

#include <csetjmp>

#include <jpeglib.h>
#include <png.h>

namespace vt::testing {

const std::vector<JpegCoding>& jpeg_codings() {
  static const std::vector<JpegCoding> codings = {
      {"baseline", false, false},
      {"progressive", true, false},
#if defined(C_ARITH_CODING_SUPPORTED) && defined(D_ARITH_CODING_SUPPORTED)
      {"arithmetic", false, true},
      {"arithmetic progressive", true, true},
#endif
  };
  return codings;
}

std::vector<std::uint8_t> noise_pixels(int w, int h, int spp, std::uint32_t seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * spp);
  std::uint32_t state = seed;
  for (std::uint8_t& b : px) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    // Seed 0 gives the state 1013904223 and a first byte of 60.
    b = static_cast<std::uint8_t>(state >> 24);
  }
  return px;
}

std::vector<std::uint8_t> encode_jpeg(int w, int h, int spp, const std::vector<std::uint8_t>& pixels,
                                      const JpegCoding& coding) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = spp;
  c.in_color_space = spp == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space and reset the coding choices, so the colour space is set
  // before this call and quality, arithmetic coding and progression after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.arith_code = coding.arithmetic ? TRUE : FALSE;
  if (coding.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(&pixels[static_cast<std::size_t>(c.next_scanline) * w * spp]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> out(mem, mem + size);
  // jpeg_mem_dest() leaves its buffer to the caller; destroying the compressor does not release
  // it.
  std::free(mem);
  return out;
}

std::vector<std::uint8_t> libjpeg_pixels(const std::vector<std::uint8_t>& jpeg, int* w, int* h, int* spp) {
  struct Failure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
  } failure;
  jpeg_decompress_struct d;
  d.err = jpeg_std_error(&failure.mgr);
  // The standard error_exit ends the process; this one jumps back to setjmp instead. The cast from
  // c->err works because mgr is the first member of Failure.
  failure.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Failure*>(c->err)->jump, 1); };
  std::vector<std::uint8_t> out;
  if (setjmp(failure.jump)) {
    jpeg_destroy_decompress(&d);
    return {};
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = d.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&d);
  const std::size_t rowBytes = std::size_t{d.output_width} * d.output_components;
  out.resize(rowBytes * d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.data() + rowBytes * d.output_scanline;
    jpeg_read_scanlines(&d, &row, 1);
  }
  *w = static_cast<int>(d.output_width);
  *h = static_cast<int>(d.output_height);
  *spp = d.output_components;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

bool set_jpeg_frame_size(std::vector<std::uint8_t>& jpeg, int w, int h) {
  std::size_t p = 2;
  while (p + 9 < jpeg.size() && jpeg[p] == 0xFF) {
    const std::uint8_t m = jpeg[p + 1];
    // C4, C8 and CC lie in the same range but are Huffman tables, a reserved marker and arithmetic
    // conditioning, not frames.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      jpeg[p + 5] = static_cast<std::uint8_t>(h >> 8);
      jpeg[p + 6] = static_cast<std::uint8_t>(h);
      jpeg[p + 7] = static_cast<std::uint8_t>(w >> 8);
      jpeg[p + 8] = static_cast<std::uint8_t>(w);
      return true;
    }
    // The length counts its own two bytes but not the marker's two: a segment of length 16 at 2
    // puts the next marker at 2 + 2 + 16 = 20.
    p += 2 + (std::size_t{jpeg[p + 2]} << 8 | jpeg[p + 3]);
  }
  return false;
}

std::vector<std::uint8_t> png_claiming(int w, int h, const std::vector<std::uint8_t>& pixels, int rows) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, png_size_t n) {
        auto* o = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        o->insert(o->end(), d, d + n);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < rows; ++y)
    png_write_row(png, const_cast<std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * w * 3));
  // Pushes out the rows still held in the compressor, which would otherwise be lost on destroy.
  // With png_write_end() not called, the file stops after the image data, without an end chunk.
  png_write_flush(png);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace vt::testing
