// Synthetic brackets for tests: a known linear scene rendered at several exposures the way
// the merge expects a camera to have recorded it (sample = integer part of
// 2^bps × (radiance × factor)^(1 / gamma), clipped to 2^bps − 1).
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing {

// A linear RGB scene, three floats a pixel, rows packed.
struct LinearScene {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;
  float* at(int x, int y) { return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x); }
  const float* at(int x, int y) const {
    return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
  }
};

// A deterministic test scene: radiance rising smoothly (exponentially) from left to right
// over `stops` stops starting at `darkest`, with gently tinted colour that changes down the
// rows, so that every exposure has dark, mid and clipped regions and neighbours differ.
LinearScene make_gradient_scene(int width, int height, float darkest = 1.0f / 1024.0f,
                                float stops = 12.0f);

// A stack of exposures back to back (photo, row, column, sample), as the merge reads it.
struct SyntheticBracket {
  int width = 0;
  int height = 0;
  int spp = 3;
  int bps = 8;
  std::vector<float> factors;
  std::vector<std::uint8_t> bytes;    // bps 8
  std::vector<std::uint16_t> words;   // bps 16
  const void* data() const {
    return bps == 8 ? static_cast<const void*>(bytes.data()) : static_cast<const void*>(words.data());
  }
  int count() const { return static_cast<int>(factors.size()); }
  // Sample s of pixel (x, y) of photo p.
  int sample(int p, int x, int y, int s) const;
};

// Renders the scene once per factor. spp 1 records the luminance 0.2 R + 0.7 G + 0.1 B;
// spp 3 R, G, B; further samples (alpha) are set to the largest sample value.
SyntheticBracket render_bracket(const LinearScene& scene, int spp, int bps,
                                const std::vector<float>& factors, double gamma = 2.2);

// One recorded sample of linear value v at exposure factor f.
int record_sample(double v, double factor, int bps, double gamma = 2.2);

}  // namespace vt::testing
