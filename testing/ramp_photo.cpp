/*
 * Computes test photos from formulas alone, so the same arguments give the same samples on every
 * run. One path makes ramp samples as 16-bit values, packs them to the requested depth and picks
 * the PNG or TIFF writer by the end of the path; the other makes a single bracket frame and writes
 * it directly as PNG.
 */
#include "testing/ramp_photo.h"

#include <algorithm>

#include "testing/png_writer.h"
#include "testing/tiff_fixture.h"

namespace vt::testing {

std::vector<std::uint16_t> ramp_photo_samples(int w, int h, int spp, int bits, int alpha) {
  const int top = bits == 16 ? 65535 : 255, colours = spp >= 3 ? 3 : 1;
  std::vector<std::uint16_t> samples(static_cast<std::size_t>(w) * h * spp);
  std::uint32_t seed = 11;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Steps once per pixel, not per sample, which keeps the noise the same whatever `spp` and
      // `bits` are. The remainder by 21 less 10 gives -10 to 10.
      seed = seed * 1103515245u + 12345u;
      const int n = static_cast<int>((seed >> 16) % 21) - 10;
      // The max keeps a photo one pixel wide or high from dividing by zero. Red runs from 20 to
      // 200 before noise.
      const int rgb[3] = {20 + 180 * x / std::max(w - 1, 1) + n, 10 + 150 * y / std::max(h - 1, 1) + n,
                          220 - 120 * y / std::max(h - 1, 1) - 40 * x / std::max(w - 1, 1) + n};
      std::uint16_t* p = &samples[(static_cast<std::size_t>(y) * w + x) * spp];
      for (int c = 0; c < colours; ++c) {
        const int v = colours == 3 ? rgb[c] : (rgb[0] + rgb[1] + rgb[2]) / 3;
        // Clamped on the 8-bit scale, then widened: at 16 bits 200 becomes 200 * 65535 / 255 =
        // 51400.
        p[c] = static_cast<std::uint16_t>(std::clamp(v, 0, 255) * top / 255);
      }
      if (spp == 2 || spp == 4) p[spp - 1] = static_cast<std::uint16_t>(alpha * top / 255);
    }
  return samples;
}

bool write_ramp_photo(const std::string& path, int w, int h, int spp, int bits, int alpha) {
  const std::vector<std::uint16_t> samples = ramp_photo_samples(w, h, spp, bits, alpha);
  std::vector<std::uint8_t> bytes;
  // The colour samples are at most 255 here, so narrowing them to bytes loses nothing.
  if (bits == 8) bytes.assign(samples.begin(), samples.end());
  else bytes = sample_bytes(samples);
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
    return write_png(path, w, h, spp, bits, bytes.data(), w * spp);
  TiffPage page = tiff_page(w, h, spp, bits);
  page.pixels = std::move(bytes);
  return write_tiff_fixture(path, page);
}

bool write_png_bracket_frame(const std::string& path, int w, int h, int stop) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The shift doubles the value per stop: pixel (5, 0) is 20, 40 and 80 in frames 0 to 2, and
      // 320 clipped to 255 in frame 4. The offsets of 8 are added after the shift, so they do not
      // grow with the exposure.
      const int v = std::min(255, (10 + 2 * x + y) << stop);
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<std::uint8_t>(v);
      p[1] = static_cast<std::uint8_t>(std::min(255, v + 8));
      p[2] = static_cast<std::uint8_t>(std::max(0, v - 8));
    }
  return write_png(path, w, h, 3, 8, rgb.data(), w * 3);
}

}  // namespace vt::testing
