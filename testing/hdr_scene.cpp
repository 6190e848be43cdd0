/*
 * Computes the scene's radiance from the size, seed and pixel position alone, then packs it as
 * RGBE. hdr_scene_rgb keeps no state, so a test can ask for the value of a single pixel and
 * compare it with the encoded image.
 */
#include "testing/hdr_scene.h"

#include <cmath>

#include "foundation/records.h"

namespace vt::testing {

void hdr_scene_rgb(int width, int height, unsigned seed, int x, int y, float rgb[3]) {
  // Sampling at pixel centres keeps u and v strictly between 0 and 1 inside the image.
  const float u = (x + 0.5f) / width, v = (y + 0.5f) / height;
  // A ramp over 10 stops from left to right and a bright "window" 6 stops above it.
  float L = std::ldexp(1.0f, -6) * std::exp2(10.0f * u);
  if (u > 0.6f && u < 0.85f && v > 0.15f && v < 0.5f) L *= 64.0f;
  // Texture: a hash of the pixel and the seed, ±20 %.
  unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^ seed * 83492791u;
  // The shifts bring high bits down into the low ten, the only ones used below.
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // Ten bits map to a factor: 0 gives 0.8 and 1023 gives 1.2.
  L *= 0.8f + 0.4f * static_cast<float>(h & 1023u) / 1023.0f;
  // Coloured patches.
  float r = 1.0f, g = 1.0f, b = 1.0f;
  if (v > 0.6f) {
    if (u < 0.33f) r = 1.6f, g = 0.8f, b = 0.5f;
    else if (u < 0.66f) r = 0.5f, g = 1.2f, b = 0.6f;
    else r = 0.6f, g = 0.8f, b = 1.7f;
  }
  rgb[0] = L * r;
  rgb[1] = L * g;
  rgb[2] = L * b;
}

std::vector<std::uint8_t> make_hdr_scene(int width, int height, unsigned seed) {
  std::vector<std::uint8_t> img(rgbe_size(width, height));
  const std::size_t w = static_cast<std::size_t>(width);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float rgb[3];
      hdr_scene_rgb(width, height, seed, x, y, rgb);
      std::uint8_t px[4];
      rgbe_encode(rgb[0], rgb[1], rgb[2], px);
      // Component c of a pixel lies c * w bytes after its first, within the row's 4 * w bytes.
      std::uint8_t* row = &img[4 * w * static_cast<std::size_t>(y)];
      for (int c = 0; c < 4; ++c) row[c * w + x] = px[c];
    }
  return img;
}

}  // namespace vt::testing
