// Fixtures shared by the decoder tests: sample patterns, a small ICC profile, JPEG files
// written with libjpeg and a sink collecting a row decoding. For tests only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "platform/image_decoder.h"

namespace vt::platform::test_fixtures {

// A deterministic pattern of w × h × spp samples (8 or 16 bits), as bytes in machine order.
// Overwrites `count` bytes of `bytes` at pseudo-random places past its first `keep` bytes
// (the signature stays), drawing from the generator `state`, which it advances: the corrupted
// inputs of the robustness tests are the same on every run.
inline void corrupt_bytes(std::vector<std::uint8_t>& bytes, std::size_t keep, int count,
                          std::uint32_t& state) {
  for (int k = 0; k < count; ++k) {
    state = state * 1664525u + 1013904223u;
    const std::size_t at = keep + (state >> 8) % (bytes.size() - keep);
    bytes[at] = static_cast<std::uint8_t>(state >> 24);
  }
}

inline std::vector<std::uint8_t> pattern(int w, int h, int spp, int bits) {
  const std::size_t n = static_cast<std::size_t>(w) * h * spp;
  std::vector<std::uint8_t> out(n * (bits / 8));
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned v = static_cast<unsigned>((i * 2654435761u) >> 7);
    if (bits == 8) {
      out[i] = static_cast<std::uint8_t>(v);
    } else {
      const std::uint16_t s = static_cast<std::uint16_t>(v);
      std::memcpy(&out[2 * i], &s, 2);
    }
  }
  return out;
}

inline const std::uint8_t kIcc[] = {0, 0, 0, 20, 'i', 'c', 'c', ' ', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Writes a JPEG of 1 (grey), 3 (RGB) or 4 (CMYK) samples with libjpeg; the ICC profile,
// when given, in two APP2 chunks. CMYK is stored as such, or as YCCK when `ycck`.
inline std::vector<std::uint8_t> write_jpeg(int w, int h, int spp, const std::vector<std::uint8_t>& px, bool icc,
                                            bool ycck = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = spp;
  c.in_color_space = spp == 1 ? JCS_GRAYSCALE : spp == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  if (ycck && spp == 4) jpeg_set_colorspace(&c, JCS_YCCK);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (icc) {
    const std::size_t half = sizeof kIcc / 2;
    for (int seq = 1; seq <= 2; ++seq) {
      std::vector<std::uint8_t> m = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                                     static_cast<std::uint8_t>(seq), 2};
      const std::uint8_t* from = kIcc + (seq == 1 ? 0 : half);
      m.insert(m.end(), from, from + (seq == 1 ? half : sizeof kIcc - half));
      jpeg_write_marker(&c, JPEG_APP0 + 2, m.data(), static_cast<unsigned>(m.size()));
    }
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(&px[static_cast<std::size_t>(c.next_scanline) * w * spp]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<std::uint8_t> out(mem, mem + size);
  free(mem);
  return out;
}

// Collects the rows a row decoding delivers into one image.
class RowsInto : public RowSink {
 public:
  int begin(const ImageHeader& h) override {
    header = h;
    rowBytes = std::int64_t{h.width} * h.spp * (h.bits / 8);
    pixels.assign(static_cast<std::size_t>(rowBytes * h.height), 0);
    return kDecodeOk;
  }
  bool rows(int y0, int count, const std::uint8_t* data, std::int64_t stride) override {
    for (int y = 0; y < count; ++y)
      std::memcpy(pixels.data() + (y0 + y) * rowBytes, data + y * stride, static_cast<std::size_t>(rowBytes));
    return true;
  }
  ImageHeader header;
  std::int64_t rowBytes = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace vt::platform::test_fixtures
