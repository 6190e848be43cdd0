/*
 * Fills one interleaved 16-bit buffer photo after photo, with equal channels in each pixel.
 */
#include "testing/exposure_stack.h"

#include <algorithm>
#include <cmath>

namespace vt::testing {

std::vector<std::uint16_t> exposure_stack16(int n, int w, int h, int spp) {
  std::vector<std::uint16_t> stack(static_cast<std::size_t>(n) * w * h * spp);
  for (int k = 0; k < n; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const double radiance = 0.02 + 2.0 * x / w + ((x / 16 + y / 16) % 2 ? 0.05 : 0.0);
        // The gain is 1/4, 1, 4 for k = 0, 1, 2; the cap at 1 clips the highlights and keeps the
        // result within 65535.
        const double v = std::min(1.0, radiance * std::pow(2.0, 2 * k - 2));
        const auto s = static_cast<std::uint16_t>(std::sqrt(v) * 65535.0);
        for (int c = 0; c < spp; ++c) stack[((static_cast<std::size_t>(k) * h + y) * w + x) * spp + c] = s;
      }
  return stack;
}

}  // namespace vt::testing
