/*
 * Reduces interleaved 8-bit pixels to a smoothed grey image, and turns a grey image into a one-bit
 * mask of local contrast. The smoothing first writes weighted grey into a private buffer, then
 * averages similar levels from a sliding histogram. The mask step compares each pixel with
 * neighbours earlier in row order and ORs bits into the caller's buffer. Neither function keeps
 * state between calls.
 */
#include "foundation/masks.h"

#include <cstddef>
#include <cstdlib>

#include "foundation/alloc.h"

namespace vt {

namespace {
using idx = std::ptrdiff_t;
constexpr int kReach = 20;  // the window is ±20 rows and columns
constexpr int kLevels = 30;  // levels considered: v − 30 to v + 29

// ORs the bit in, so marks accumulate and none is cleared. Pixel 10 sets 0x20 in byte 1.
inline void set_bit(std::uint8_t* m, idx k) {
  m[k >> 3] = static_cast<std::uint8_t>(m[k >> 3] | (0x80 >> (k & 7)));
}
}  // namespace

int smooth_image(int width, int height, int spp, int rowStride, const std::uint8_t* src,
                 std::uint8_t* grey) {
  if (width <= 40 || height <= 40) return -5;
  if (!src || !grey || spp < 1) return -1;
  const idx w = width, h = height;
  // A separate buffer, because later windows still need the unsmoothed levels of pixels whose
  // results are already in grey.
  auto work = try_alloc<std::uint8_t>(static_cast<std::size_t>(w * h));
  if (!work) return -4;
  const idx stride = rowStride > w * spp ? rowStride : w * spp;
  // One sample per pixel gives 0 and 0, three give 1 and 2, four give 1 and 3, which passes over
  // sample 2.
  const int gi = (spp - 1) / 2, bi = spp - 1;
  std::uint8_t* g = work.get();
  for (idx y = 0; y < h; ++y)
    for (idx x = 0; x < w; ++x) {
      const std::uint8_t* p = src + y * stride + x * spp;
      const double v = 0.2 * p[0] + 0.65 * p[gi] + 0.15 * p[bi];
      g[y * w + x] = static_cast<std::uint8_t>(static_cast<int>(static_cast<float>(v)));
    }

  // Column by column, a 256-bin histogram of the window slides down the rows.
  int hist[256];
  for (idx x = 0; x < w; ++x) {
    const idx x0 = x - kReach < 0 ? 0 : x - kReach;
    const idx x1 = x + kReach > w - 1 ? w - 1 : x + kReach;
    for (int& b : hist) b = 0;
    for (idx y = 0; y <= kReach && y < h; ++y)
      for (idx k = x0; k <= x1; ++k) ++hist[g[y * w + k]];
    for (idx y = 0; y < h; ++y) {
      if (y > 0) {
        // At y = 21, row 41 enters and row 0 leaves. Near the top nothing drops out and near the
        // bottom nothing is added, so the window is clipped there.
        const idx add = y + kReach, drop = y - kReach - 1;
        if (add < h)
          for (idx k = x0; k <= x1; ++k) ++hist[g[add * w + k]];
        if (drop >= 0)
          for (idx k = x0; k <= x1; ++k) --hist[g[drop * w + k]];
      }
      const int v = g[y * w + x];
      // Level 10 averages bins 0 to 39, level 240 bins 210 to 255.
      const int lo = v - kLevels > 0 ? v - kLevels : 0;
      const int hi = (v + kLevels < 256 ? v + kLevels : 256) - 1;
      long sum = 0, count = 0;
      for (int l = lo; l <= hi; ++l) {
        sum += static_cast<long>(l) * hist[l];
        count += hist[l];
      }
      grey[y * w + x] = static_cast<std::uint8_t>(sum / count);  // count ≥ 1: the pixel itself
    }
  }
  return height;
}

int thresholded_gradient_mask(int threshold, int width, int height, const std::uint8_t* grey,
                              std::uint8_t* mask) {
  if (height <= 0) return 0;
  if (!grey || !mask) return -1;
  if (width < 1) return height;
  const idx w = width, h = height;
  // Comparing the sum of four differences with four times the threshold tests their mean without
  // dividing.
  const long limit = 4L * threshold;
  for (idx y = 1; y < h; ++y) {
    const std::uint8_t* row = grey + y * w;
    const std::uint8_t* up = row - w;
    // Stops at w − 2 because up[x + 1] must stay in the row above.
    for (idx x = 1; x <= w - 2; ++x) {
      const int c = row[x];
      const long G = std::abs(c - row[x - 1]) + std::abs(c - up[x - 1]) + std::abs(c - up[x]) +
                     std::abs(c - up[x + 1]);
      if (G > limit) set_bit(mask, y * w + x);
    }
  }
  // The frame: whole bytes along the first and the last row, then both ends of every row.
  if (width > 7) {
    const idx n = w / 8;
    const idx last = ((h - 1) * w) / 8;
    for (idx i = 0; i < n; ++i) {
      mask[i] = 255;
      mask[last + i] = 255;
    }
  }
  for (idx y = 0; y < h; ++y) {
    set_bit(mask, y * w);
    set_bit(mask, y * w + w - 1);
  }
  return height;
}

}  // namespace vt
