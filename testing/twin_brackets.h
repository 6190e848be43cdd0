// A crop of the still-life bracket as 8-bit photos and as their 16-bit twins (each value ×
// 257, so that a 16-bit sample's high byte is the 8-bit sample): what every road that estimates
// exposures from the pictures must measure alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

struct TwinBracket {
  int width = 0;
  int height = 0;
  // The photos, RGB, in the bracket's order (ev+0, ev-3, ev-6), each height × width × 3 samples.
  std::vector<std::vector<std::uint8_t>> eight;
  std::vector<std::vector<std::uint16_t>> sixteen;

  // All photos one after another, as the merge takes a stack (16 bits in the machine's order).
  std::vector<std::uint8_t> stack(int bits) const;
  // Writes photo k as an uncompressed TIFF of `bits` (8 or 16) at `path`; false on failure.
  bool write_tiff(int k, int bits, const std::string& path) const;
};

// The w × h window at (x, y) of the still-life bracket's photos; false when the data cannot be
// read or the window does not fit.
bool still_life_twins(int x, int y, int w, int h, TwinBracket* out);

}  // namespace vt::testing
