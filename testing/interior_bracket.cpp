#include "testing/interior_bracket.h"

#include <algorithm>
#include <cmath>

namespace vt::testing {

bool interior_window(int x, int y, int w, int h) { return x >= w / 2 && x < w * 7 / 8 && y >= h / 6 && y < h / 2; }

std::vector<std::uint16_t> interior_bracket16(int n, int w, int h) {
  std::vector<std::uint16_t> stack(static_cast<std::size_t>(n) * w * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double rgb[3];
      if (interior_window(x, y, w, h)) {
        // Sky, with a darker green tree in the lower left of the window.
        const bool tree = x < w * 5 / 8 && y > h / 3;
        rgb[0] = tree ? 1.0 : 6.0;
        rgb[1] = tree ? 2.0 : 7.0;
        rgb[2] = tree ? 0.8 : 9.0;
      } else {
        // Walls lit from the window: brighter near it, with a fine texture and a floor.
        const double dx = (x - w * 0.7) / w, dy = (y - h * 0.33) / h;
        const double light = 0.02 + 0.15 / (1.0 + 20.0 * (dx * dx + dy * dy));
        const double tex = ((x / 4 + y / 4) % 2) ? 1.1 : 0.9;
        const bool floor = y > h * 3 / 4;
        rgb[0] = light * tex * (floor ? 1.2 : 1.0);
        rgb[1] = light * tex * (floor ? 0.8 : 0.95);
        rgb[2] = light * tex * (floor ? 0.5 : 0.9);
      }
      for (int k = 0; k < n; ++k) {
        const double gain = std::pow(2.0, 2 * k - (n - 1));
        for (int c = 0; c < 3; ++c) {
          const double v = std::min(1.0, rgb[c] * 0.15 * gain);
          stack[((static_cast<std::size_t>(k) * h + y) * w + x) * 3 + c] =
              static_cast<std::uint16_t>(std::sqrt(v) * 65535.0);
        }
      }
    }
  return stack;
}

}  // namespace vt::testing
