/*
 * Checks the two sliding-window blurs against a plain reference that sums every window from
 * scratch. One test runs both directions over sizes picked for their edge cases; the other chains
 * them through a mask stored inside image pixels and verifies that neighbouring bytes survive.
 */
#include "fusion/mask_blur.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vt {
namespace {

// Every window summed anew, as the methods describe it.
std::vector<std::uint8_t> naive(const std::vector<std::uint8_t>& src, int w, int h, int before, int after,
                                bool rows) {
  std::vector<std::uint8_t> out(src.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned sum = 0, count = 0;
      // One loop serves both directions: c is the position along the blurred axis and limit that
      // axis's length.
      const int c = rows ? x : y, limit = rows ? w : h;
      for (int k = c - before; k <= c + after; ++k) {
        if (k <= 0 || k >= limit) continue;  // index 0 never counts
        sum += rows ? src[y * w + k] : src[k * w + x];
        ++count;
      }
      // Near the start a window may hold no counted index, for instance index 0 with after = 0;
      // the result is then 0.
      out[y * w + x] = static_cast<std::uint8_t>(count ? sum / count : 0);
    }
  return out;
}

TEST(MaskBlur, SlidingWindowsEqualEveryWindowSummedAnew) {
  struct Size {
    int w, h, before, after;
  };
  // Windows wider than the plane, one-sided and single-index windows, and a width of 517, which
  // the column blur splits into blocks of 256, 256 and 5.
  const Size sizes[] = {{2, 2, 10, 9}, {3, 300, 10, 10}, {300, 3, 22, 21}, {41, 37, 6, 5},
                        {517, 9, 10, 9}, {9, 517, 6, 6},  {5, 5, 0, 0},    {7, 7, 3, 0}};
  std::uint32_t seed = 12345;
  for (const auto& s : sizes) {
    std::vector<std::uint8_t> src(static_cast<std::size_t>(s.w) * s.h);
    for (auto& v : src) v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    for (bool rows : {true, false}) {
      // Filled with 1 so that a pixel the blur fails to set to 0 would show.
      std::vector<std::uint8_t> got(src.size(), 1);
      const BytePlane in{src.data(), 1, s.w};
      const BytePlane out{got.data(), 1, s.w};
      if (rows)
        blur_rows_skip_first(in, out, s.w, s.h, s.before, s.after);
      else
        blur_cols_skip_first(in, out, s.w, s.h, s.before, s.after);
      EXPECT_EQ(got, naive(src, s.w, s.h, s.before, s.after, rows)) << s.w << "x" << s.h << (rows ? " rows" : " cols");
    }
  }
}

TEST(MaskBlur, StridedPlanesInsideImageSamples) {
  // A mask kept in the first byte of 16-bit, three-sample pixels with padded rows.
  const int w = 23, h = 19, pix = 6, row = 160;
  // A row uses 23 × 6 = 138 of its 160 bytes; the rest is padding.
  std::vector<std::uint8_t> image(static_cast<std::size_t>(row) * h, 0xEE), plane(w * h);
  std::vector<std::uint8_t> mask(w * h);
  for (int i = 0; i < w * h; ++i) mask[i] = static_cast<std::uint8_t>(i * 37 % 256);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image[y * row + x * pix] = mask[y * w + x];
  const BytePlane strided{image.data(), pix, row};
  // The blurs must not work in place, so the row pass goes to a separate plane and the column pass
  // returns to the image.
  blur_rows_skip_first(strided, BytePlane{plane.data(), 1, w}, w, h, 10, 9);
  blur_cols_skip_first(BytePlane{plane.data(), 1, w}, strided, w, h, 10, 10);
  // Same order as above: each pass drops fractions, so swapping them could change the result.
  const auto expected = naive(naive(mask, w, h, 10, 9, true), w, h, 10, 10, false);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(image[y * row + x * pix], expected[y * w + x]);
      for (int b = 1; b < pix; ++b) ASSERT_EQ(image[y * row + x * pix + b], 0xEE);  // other bytes untouched
    }
}

}  // namespace
}  // namespace vt
