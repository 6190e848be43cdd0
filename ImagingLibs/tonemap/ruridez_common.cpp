#include "tonemap/ruridez_common.h"

#include <cmath>

namespace vt {

std::uint64_t ruridez_level_chain(int width, int height, int count, int threshold, int* widths,
                                  int* heights) {
  std::uint64_t sum = 0;
  int w = width, h = height;
  for (int k = 0; k < count; ++k) {
    if (k > 0 && w > threshold && h > threshold) {
      w = w / 2 + w % 2;
      h = h / 2 + h % 2;
    }
    if (widths) widths[k] = w;
    if (heights) heights[k] = h;
    sum += static_cast<std::uint64_t>(w > 0 ? w : 0) * static_cast<std::uint64_t>(h > 0 ? h : 0);
  }
  return sum;
}

int ruridez_slot_int(float value, int nanValue) {
  if (std::isnan(value)) return nanValue;
  if (value >= 2147483647.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(value);
}

bool ruridez_slider_mode(const MethodSettings& settings) {
  return ruridez_slot_int(settings[16], 1) != 0;
}

}  // namespace vt
