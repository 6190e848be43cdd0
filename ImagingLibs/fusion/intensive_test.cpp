/*
 * Tests the intensive blend on small synthetic stacks, through its public entry point. A uniform
 * stack is checked against the weight formula itself; the ramp stacks made by the helper below are
 * checked by comparing runs that differ in one setting, depth or stride. The last test covers
 * extreme settings, refused arguments and a failed allocation.
 */
#include "fusion/intensive.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

// Ramp photos: each one is a quarter of full scale brighter than the one before, rises by nearly
// half of full scale across the row, and offsets its channels so that pixels are not grey. With
// top 255 and w 16, photo 2 at x = 8, y = 0, channel 1 is 126 + 63 + 6 = 195. Sums beyond top are
// cut to it, so bright photos clip.
template <class T>
std::vector<T> stack(int n, int w, int h, int spp, int top) {
  std::vector<T> s(static_cast<std::size_t>(n) * w * h * spp);
  for (int k = 0; k < n; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < spp; ++c)
          s[((static_cast<std::size_t>(k) * h + y) * w + x) * spp + c] =
              static_cast<T>(std::min(top, (top / 4) * k + (x * top) / (2 * w) + c * (top / 40) + (y % 3)));
  return s;
}

TEST(FusionIntensive, UniformPhotosWeighByTheirGrey) {
  // Two uniform photos at 0 and 128, strength 0 (k = 10): T[0] ≈ 0.082, T[129] ≈ 1.0 (the
  // smoothing adds 1 to every level), so the blend is 128 × T[129] / (T[1] + T[129]).
  const int w = 12, h = 8;
  // The zero fill is photo 0; the next line sets only photo 1 to 128.
  std::vector<std::uint8_t> s(2 * w * h * 3, 0);
  std::fill(s.begin() + w * h * 3, s.end(), 128);
  std::vector<std::uint8_t> d(w * h * 3);
  ASSERT_EQ(vt_combi_intensive(2, 3, 2, w, h, w * 3, 0.0f, 0.0f, 3, 8, 8, s.data(), d.data()), h);
  auto T = [](int v) {
    const float u = v / 255.0f - 0.5f;
    return std::exp(-(u * u * 10.0f));
  };
  EXPECT_NEAR(T(0), 0.082f, 0.001f);
  EXPECT_NEAR(T(128), 1.0f, 0.001f);
  // About 128 × 0.9997 / (0.0854 + 0.9997) = 117.9, cut to 117 as the blend cuts its output. In a
  // uniform plane each window holds one level, so the radius has no influence.
  const int expected = static_cast<int>(128.0f * T(129) / (T(1) + T(129)));
  for (auto v : d) ASSERT_EQ(v, expected);
}

TEST(FusionIntensive, SaturationStep) {
  const int w = 16, h = 10, n = 3;
  auto s = stack<std::uint8_t>(n, w, h, 3, 255);
  auto run = [&](float sat) {
    std::vector<std::uint8_t> d(w * h * 3);
    EXPECT_EQ(vt_combi_intensive(4, 5, n, w, h, w * 3, 20.0f, sat, 3, 8, 8, s.data(), d.data()), h);
    return d;
  };
  const auto base = run(0.0f);
  EXPECT_EQ(run(0.9f), base);  // truncates to 0: off
  const auto grey = run(-10.0f);  // f = 0: every pixel grey
  for (int p = 0; p < w * h; ++p) {
    EXPECT_LE(std::abs(grey[p * 3] - grey[p * 3 + 1]), 1);
    EXPECT_LE(std::abs(grey[p * 3 + 2] - grey[p * 3 + 1]), 1);
  }
  // The factor is 0.1 × 10 + 1 = 2, so saturation doubles up to its limit of 1.
  const auto vivid = run(10.0f);
  float h0[3], h1[3];
  // Samples 30 … 32 are pixel 10 of the first row. The tolerance below absorbs the cut to whole
  // 8-bit values in both runs.
  const float a[3] = {base[30] / 255.f, base[31] / 255.f, base[32] / 255.f};
  const float b[3] = {vivid[30] / 255.f, vivid[31] / 255.f, vivid[32] / 255.f};
  rgb_to_hsl(a, h0);
  rgb_to_hsl(b, h1);
  EXPECT_NEAR(h1[1], std::min(1.0f, 2 * h0[1]), 0.02f);
}

TEST(FusionIntensive, DepthsAndOneSamplePixels) {
  const int w = 14, h = 9, n = 2;
  auto s8 = stack<std::uint8_t>(n, w, h, 3, 255);
  std::vector<std::uint16_t> d16(w * h * 3);
  ASSERT_EQ(vt_combi_intensive(1, 4, n, w, h, w * 3, 50.0f, 0.0f, 3, 8, 16, s8.data(), d16.data()), h);
  std::vector<std::uint8_t> d8(w * h * 3);
  ASSERT_EQ(vt_combi_intensive(1, 4, n, w, h, w * 3, 50.0f, 0.0f, 3, 8, 8, s8.data(), d8.data()), h);
  for (std::size_t i = 0; i < d16.size(); ++i) {
    // 255 × 256 = 65280 is the most an 8-bit sample can contribute without the saturation step.
    EXPECT_LE(d16[i], 65280);
    // Both runs use the same weights, but the 8-bit result has lost its fraction, hence a
    // difference of up to 1.
    EXPECT_NEAR(d16[i] / 256.0, d8[i], 1.0);
  }
  auto s16 = stack<std::uint16_t>(n, w, h, 3, 65535);
  ASSERT_EQ(vt_combi_intensive(3, 4, n, w, h, w * 3, 50.0f, 5.0f, 3, 16, 16, s16.data(), d16.data()), h);
  // One sample per pixel with padded rows: the single sample gets the blend (between the two
  // photos' samples), the saturation step leaves it unchanged. (The first w × h bytes, padding
  // included, are scratch.)
  auto g = stack<std::uint8_t>(n, w, h, 1, 255);
  std::vector<std::uint8_t> d(h * (w + 3), 9), plain(h * (w + 3), 9);
  ASSERT_EQ(vt_combi_intensive(2, 2, n, w, h, w + 3, 10.0f, 7.0f, 1, 8, 8, g.data(), d.data()), h);
  ASSERT_EQ(vt_combi_intensive(2, 2, n, w, h, w + 3, 10.0f, 0.0f, 1, 8, 8, g.data(), plain.data()), h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The source rows are packed at w samples while the destination rows are w + 3 apart, so the
      // two need different indices.
      const int a = g[y * w + x], b = g[w * h + y * w + x], v = d[y * (w + 3) + x];
      EXPECT_GE(v, std::min(a, b));
      EXPECT_LE(v, std::max(a, b));
      // The trip through HSL can move a value by a rounding step across a whole number, which the
      // cut then turns into a difference of 1.
      EXPECT_NEAR(v, plain[y * (w + 3) + x], 1);
    }
}

TEST(FusionIntensive, OutOfRangeSettingsAndArguments) {
  const int w = 20, h = 12, n = 3;
  auto s = stack<std::uint8_t>(n, w, h, 3, 255);
  std::vector<std::uint8_t> ref(w * h * 3);
  ASSERT_EQ(vt_combi_intensive(2, 0, n, w, h, w * 3, 30.0f, 0.0f, 3, 8, 8, s.data(), ref.data()), h);
  std::vector<std::uint8_t> d(w * h * 3);
  // Negative radius: the pixel alone, as radius 0. Radii beyond the plane: whole-plane windows.
  ASSERT_EQ(vt_combi_intensive(2, -7, n, w, h, w * 3, 30.0f, 0.0f, 3, 8, 8, s.data(), d.data()), h);
  EXPECT_EQ(d, ref);
  std::vector<std::uint8_t> big(w * h * 3);
  // 20 is max(w, h), the limit to which the smoothing clamps a radius, so INT_MAX must give the
  // same bytes.
  ASSERT_EQ(vt_combi_intensive(2, 20, n, w, h, w * 3, 30.0f, 0.0f, 3, 8, 8, s.data(), big.data()), h);
  ASSERT_EQ(vt_combi_intensive(2, INT_MAX, n, w, h, w * 3, 30.0f, 0.0f, 3, 8, 8, s.data(), d.data()), h);
  EXPECT_EQ(d, big);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN counts as 0. At 1e30 the weights underflow to 0, at −1e30 they overflow to infinity; the
  // call must still finish and return h, and the pixels are not compared.
  for (float v : {nan, 1e30f, -1e30f, 1000.0f, -1000.0f})
    EXPECT_EQ(vt_combi_intensive(2, 3, n, w, h, w * 3, v, v, 3, 8, 8, s.data(), d.data()), h) << v;
  // Refused: 16-bit in, 8-bit out; n 0; short stride; the destination untouched.
  std::vector<std::uint16_t> s16(n * w * h * 3, 1000);
  std::vector<std::uint8_t> keep(w * h * 3, 7);
  EXPECT_EQ(vt_combi_intensive(2, 3, n, w, h, w * 3, 0, 0, 3, 16, 8, s16.data(), keep.data()), -1);
  EXPECT_EQ(vt_combi_intensive(2, 3, 0, w, h, w * 3, 0, 0, 3, 8, 8, s.data(), keep.data()), -1);
  EXPECT_EQ(vt_combi_intensive(2, 3, n, w, h, w * 3 - 1, 0, 0, 3, 8, 8, s.data(), keep.data()), -1);
  // The scratch lies in the destination, so this also shows that arguments are refused before any
  // luminance is written.
  EXPECT_EQ(keep, std::vector<std::uint8_t>(w * h * 3, 7));
  EXPECT_EQ(vt_combi_intensive(2, 3, n, w, 0, w * 3, 0, 0, 3, 8, 8, s.data(), keep.data()), 0);
  // Declared last so that the calls above run with normal allocation. A missing kernel or plane
  // buffer gives −4, whereas a missing luminance buffer for all photos would only select the
  // slower path.
  testing::AllocFailureScope fail(2);
  EXPECT_EQ(vt_combi_intensive(2, 3, n, w, h, w * 3, 0, 0, 3, 8, 8, s.data(), d.data()), -4);
}

}  // namespace
}  // namespace vt
