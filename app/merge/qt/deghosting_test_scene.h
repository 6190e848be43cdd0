// A bracket for the deghosting tests: a scene whose radiance rises from left to right, with
// a dark square that sits at one place in some frames and at another in the rest (a
// moving object), rendered at 8 bits as a camera would (2.2 gamma).
#pragma once

#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vt::app::test {

struct GhostBracket {
  int width = 0;
  int height = 0;
  std::vector<float> factors;
  std::vector<std::uint8_t> stack;  // photos back to back, RGB
  std::uint8_t* photo(int i) { return stack.data() + std::size_t{3} * width * height * static_cast<std::size_t>(i); }
};

inline double sceneRadiance(int x, int width, int channel) { return 0.05 + 0.15 * x / width + 0.01 * channel; }

// `patchAt[i]`: where frame i shows the square (radiance 0.03).
inline GhostBracket ghostBracket(int width, int height, const std::vector<float>& factors,
                                 const std::vector<QRect>& patchAt) {
  GhostBracket b{width, height, factors, {}};
  b.stack.resize(std::size_t{3} * width * height * factors.size());
  for (std::size_t i = 0; i < factors.size(); ++i) {
    std::uint8_t* p = b.photo(static_cast<int>(i));
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) {
          const double v = patchAt[i].contains(x, y) ? 0.03 : sceneRadiance(x, width, c);
          const double s = 256.0 * std::pow(v * factors[i], 1.0 / 2.2);
          p[std::size_t{3} * (std::size_t{static_cast<unsigned>(y)} * width + x) + c] =
              static_cast<std::uint8_t>(std::clamp(s, 0.0, 255.0));
        }
  }
  return b;
}

}  // namespace vt::app::test
