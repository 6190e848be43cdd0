// Access to single pixels of an RgbeImage in tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/records.h"

namespace vt::testing {

// The four bytes R, G, B, E of pixel (x, y) of an RgbeImage of the given width.
using RgbePixel = std::array<std::uint8_t, 4>;

inline RgbePixel rgbe_pixel(const std::vector<std::uint8_t>& img, int width, int x, int y = 0) {
  const std::size_t row = 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
  const std::size_t w = static_cast<std::size_t>(width);
  return {img[row + x], img[row + w + x], img[row + 2 * w + x], img[row + 3 * w + x]};
}

// The clamped RGBE encoding of (r, g, b), as the merge and the converters store it.
inline RgbePixel rgbe_encoded(float r, float g, float b) {
  RgbePixel p{};
  rgbe_encode_clamped(r, g, b, p.data());
  return p;
}

}  // namespace vt::testing
