/*
 * Builds a linear colour scene and renders it into stacks of integer samples, one photo per
 * exposure factor. render_bracket walks the LinearScene in photo, row, column, sample order and
 * converts values through record_sample; sample() finds them again by the same order. Nothing
 * random enters, so equal arguments give equal stacks.
 */
#include "testing/synthetic_bracket.h"

#include <cmath>
#include <cstddef>

namespace vt::testing {

LinearScene make_gradient_scene(int width, int height, float darkest, float stops) {
  LinearScene s;
  s.width = width;
  s.height = height;
  s.rgb.resize(3 * static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    const double v = height > 1 ? static_cast<double>(y) / (height - 1) : 0.5;
    // Tints from reddish (top) to bluish (bottom), each channel within a factor of 1.5.
    const double tint[3] = {1.0 + 0.25 * (1.0 - v), 1.0, 1.0 + 0.25 * v};
    for (int x = 0; x < width; ++x) {
      const double u = width > 1 ? static_cast<double>(x) / (width - 1) : 0.5;
      // With the defaults, base runs from 1/1024 at the left edge to 4 at the right, 12 doublings
      // later.
      const double base = darkest * std::exp2(stops * u);
      float* p = s.at(x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(base * tint[c] / 1.25);
    }
  }
  return s;
}

int record_sample(double v, double factor, int bps, double gamma) {
  const double top = std::ldexp(1.0, bps);
  const double e = v * factor;
  // Written as a negation so that NaN gives 0 too, as do zero and negative values.
  if (!(e > 0.0)) return 0;
  // For 8 bits and gamma 2.2, an e of 0.5 gives 256 × 0.73 = 186.8, stored as 186; an e of 1
  // reaches 256 and is clipped to 255.
  const double s = std::floor(top * std::pow(e, 1.0 / gamma));
  return s >= top - 1 ? static_cast<int>(top) - 1 : static_cast<int>(s);
}

int SyntheticBracket::sample(int p, int x, int y, int s) const {
  // In photos of 4 × 3 pixels with 3 samples, p = 1, x = 2, y = 1, s = 1 gives ((3 + 1) × 4 + 2) ×
  // 3 + 1 = 55.
  const std::size_t i =
      ((static_cast<std::size_t>(p) * height + y) * width + x) * static_cast<std::size_t>(spp) + s;
  return bps == 8 ? bytes[i] : words[i];
}

SyntheticBracket render_bracket(const LinearScene& scene, int spp, int bps,
                                const std::vector<float>& factors, double gamma) {
  SyntheticBracket b;
  b.width = scene.width;
  b.height = scene.height;
  b.spp = spp;
  b.bps = bps;
  b.factors = factors;
  const std::size_t total =
      factors.size() * static_cast<std::size_t>(scene.width) * scene.height * spp;
  if (bps == 8)
    b.bytes.assign(total, 0);
  else
    b.words.assign(total, 0);
  const int top = (1 << bps) - 1;
  std::size_t i = 0;
  for (float f : factors) {
    for (int y = 0; y < scene.height; ++y) {
      for (int x = 0; x < scene.width; ++x) {
        const float* p = scene.at(x, y);
        for (int s = 0; s < spp; ++s, ++i) {
          // Samples that neither branch below sets keep this maximum: the second of two, or the
          // fourth of four.
          int v = top;
          if (spp < 3 && s == 0)
            v = record_sample(0.2 * p[0] + 0.7 * p[1] + 0.1 * p[2], f, bps, gamma);
          else if (spp >= 3 && s < 3)
            v = record_sample(p[s], f, bps, gamma);
          if (bps == 8)
            b.bytes[i] = static_cast<std::uint8_t>(v);
          else
            b.words[i] = static_cast<std::uint16_t>(v);
        }
      }
    }
  }
  return b;
}

}  // namespace vt::testing
