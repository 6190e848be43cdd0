#include "foundation/masks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

bool bit(const std::vector<std::uint8_t>& m, int k) { return (m[k / 8] >> (7 - k % 8)) & 1; }

TEST(SmoothImage, SizesGreyAndFailures) {
  std::vector<std::uint8_t> src(100 * 100 * 4, 0), grey(100 * 100, 0xAB);
  EXPECT_EQ(smooth_image(40, 100, 3, 0, src.data(), grey.data()), -5);
  EXPECT_EQ(smooth_image(100, 40, 3, 0, src.data(), grey.data()), -5);
  EXPECT_EQ(grey[0], 0xAB);
  {
    testing::AllocFailureScope fail(1);
    EXPECT_EQ(smooth_image(41, 41, 3, 0, src.data(), grey.data()), -4);
    EXPECT_EQ(grey[0], 0xAB);
  }
  // Uniform colour (100, 200, 50) at positions 0, 1, 3 of four samples, rows padded:
  // grey (int)(20 + 130 + 7.5) = 157 everywhere.
  const int w = 41, h = 43, stride = w * 4 + 5;
  std::vector<std::uint8_t> col(static_cast<size_t>(stride) * h, 9);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &col[static_cast<size_t>(y) * stride + x * 4];
      p[0] = 100;
      p[1] = 200;
      p[2] = 250;  // not a colour position
      p[3] = 50;
    }
  std::fill(grey.begin(), grey.end(), 0xAB);
  ASSERT_EQ(smooth_image(w, h, 4, stride, col.data(), grey.data()), h);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(grey[i], 157) << i;
  EXPECT_EQ(grey[w * h], 0xAB);
}

TEST(SmoothImage, MeansOnlyNearbyLevels) {
  const int w = 60, h = 50;
  std::vector<std::uint8_t> g(w * h), out(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[y * w + x] = x <= 20 ? 100 : 120;
  g[45 * w + 50] = 200;  // a lone bright pixel, more than 30 levels above the rest
  ASSERT_EQ(smooth_image(w, h, 1, 0, g.data(), out.data()), h);
  EXPECT_EQ(out[25 * w + 0], 100);   // window columns 0..20: all 100
  EXPECT_EQ(out[25 * w + 20], 109);  // 21 columns of 100 and 20 of 120: (2100 + 2400) / 41
  EXPECT_EQ(out[5 * w + 20], 109);   // rows clipped alike
  EXPECT_EQ(out[45 * w + 50], 200);  // keeps its value
  EXPECT_EQ(out[45 * w + 51], 120);  // and leaves its neighbours alone
  EXPECT_EQ(out[44 * w + 50], 120);
}

TEST(GradientMask, UniformGivesTheFrame) {
  const int w = 41, h = 45;
  std::vector<std::uint8_t> g(w * h, 77), m(w * h / 8 + 1, 0);
  ASSERT_EQ(thresholded_gradient_mask(0, w, h, g.data(), m.data()), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int k = y * w + x;
      // Whole bytes from the first pixel and from the byte holding the last row's first
      // pixel, width / 8 = 5 of each, then both ends of every row.
      const bool frame = x == 0 || x == w - 1 || k < 40 ||
                         (k / 8 >= (h - 1) * w / 8 && k / 8 < (h - 1) * w / 8 + 5);
      EXPECT_EQ(bit(m, k), frame) << x << "," << y;
    }
  EXPECT_EQ(thresholded_gradient_mask(0, w, 0, g.data(), m.data()), 0);
}

TEST(GradientMask, VerticalStepAndThresholds) {
  const int w = 20, h = 10, k = 10;
  std::vector<std::uint8_t> g(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[y * w + x] = x < 10 ? 50 : 50 + k;
  struct Case { int threshold; bool before, after; };
  // After the step G = 2k (left and up-left across it); before it G = k (up-right).
  for (const Case& c : {Case{3, false, true}, Case{2, true, true}, Case{5, false, false},
                        Case{4, false, true}}) {
    std::vector<std::uint8_t> m(w * h / 8 + 1, 0);
    thresholded_gradient_mask(c.threshold, w, h, g.data(), m.data());
    EXPECT_EQ(bit(m, 5 * w + 9), c.before) << c.threshold;
    EXPECT_EQ(bit(m, 5 * w + 10), c.after) << c.threshold;
    EXPECT_FALSE(bit(m, 5 * w + 5));
  }
  // Threshold 0 marks a pixel that differs from any one causal neighbour.
  std::vector<std::uint8_t> flat(w * h, 5), m(w * h / 8 + 1, 0);
  flat[4 * w + 6] = 6;
  thresholded_gradient_mask(0, w, h, flat.data(), m.data());
  EXPECT_TRUE(bit(m, 4 * w + 6));
  EXPECT_TRUE(bit(m, 4 * w + 7));      // its left neighbour differs
  EXPECT_TRUE(bit(m, 5 * w + 5));      // up-right differs
  EXPECT_FALSE(bit(m, 3 * w + 6));     // the row above sees nothing below it
}

}  // namespace
}  // namespace vt
