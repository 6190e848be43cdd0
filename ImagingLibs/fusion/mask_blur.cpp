#include "fusion/mask_blur.h"

#include <algorithm>

namespace vt {

// Both passes slide a window whose ends only move forward: rows and columns enter at the
// bottom or right end and leave at the top or left end, so each source byte is added and
// removed once. The sums are exact integers, so the result equals summing every window anew.

void blur_rows_skip_first(const BytePlane& src, const BytePlane& dst, int w, int h, int before, int after) {
  for (int y = 0; y < h; ++y) {
    std::uint32_t sum = 0;
    int lo = 1, hi = 0;  // the window summed so far: columns lo .. hi (empty when hi < lo)
    for (int x = 0; x < w; ++x) {
      const int newLo = std::max(1, x - before);
      const int newHi = std::min(w - 1, x + after);
      if (newLo > newHi) {
        dst.at(x, y) = 0;
        continue;
      }
      if (hi < lo) {
        sum = 0;
        lo = newLo;
        hi = newLo - 1;
      }
      while (hi < newHi) sum += src.at(++hi, y);
      while (lo < newLo) sum -= src.at(lo++, y);
      const std::uint32_t count = static_cast<std::uint32_t>(hi - lo + 1);
      dst.at(x, y) = static_cast<std::uint8_t>(std::min<std::uint32_t>(sum / count, 255u));
    }
  }
}

void blur_cols_skip_first(const BytePlane& src, const BytePlane& dst, int w, int h, int before, int after) {
  // Columns are handled in blocks so that every step reads a short run of one row.
  constexpr int kBlock = 256;
  std::uint32_t sum[kBlock];
  for (int x0 = 0; x0 < w; x0 += kBlock) {
    const int bw = std::min(kBlock, w - x0);
    int lo = 1, hi = 0;
    for (int y = 0; y < h; ++y) {
      const int newLo = std::max(1, y - before);
      const int newHi = std::min(h - 1, y + after);
      if (newLo > newHi) {
        for (int i = 0; i < bw; ++i) dst.at(x0 + i, y) = 0;
        continue;
      }
      if (hi < lo) {
        std::fill(sum, sum + bw, 0u);
        lo = newLo;
        hi = newLo - 1;
      }
      while (hi < newHi) {
        ++hi;
        for (int i = 0; i < bw; ++i) sum[i] += src.at(x0 + i, hi);
      }
      while (lo < newLo) {
        for (int i = 0; i < bw; ++i) sum[i] -= src.at(x0 + i, lo);
        ++lo;
      }
      const std::uint32_t count = static_cast<std::uint32_t>(hi - lo + 1);
      for (int i = 0; i < bw; ++i)
        dst.at(x0 + i, y) = static_cast<std::uint8_t>(std::min<std::uint32_t>(sum[i] / count, 255u));
    }
  }
}

}  // namespace vt
