#include "tonemap/zevadizu_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "testing/support.h"
#include "tonemap/zevadizu_pyramid.h"

namespace {

// A log-luminance pyramid of `levels` levels whose level 0 is value(x, y).
std::vector<float> pyramid(int w, int h, int levels, const std::function<float(int, int)>& value) {
  std::vector<float> p(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<std::size_t>(y) * w + x] = value(x, y);
  std::int64_t off = 0;
  for (int k = 1; k < levels; ++k) {
    const int dw = (w + 1) / 2, dh = (h + 1) / 2;
    const std::int64_t next = off + static_cast<std::int64_t>(w) * h;
    p.resize(static_cast<std::size_t>(next) + static_cast<std::size_t>(dw) * dh);
    vt::zz_down(w, h, dw, dh, 0, off, next, 1, p.data());
    off = next;
    w = dw;
    h = dh;
  }
  return p;
}

vt::MethodSettings with_class(float cls) {
  vt::MethodSettings s{};
  s[10] = cls;
  s[18] = -7.0f;  // a marker for "left unchanged"
  return s;
}

// Level 0 spread evenly over [0, range] (a ramp along x), 64 × 64, 7 levels.
std::vector<float> ramp(float range) {
  return pyramid(64, 64, 7, [&](int x, int y) { return range * ((y * 64 + x) / 4095.0f); });
}

TEST(TmStats, EvenRangeOfTenNeverReachesEightyFivePercent) {
  // Class 2: t = 6553.5 bins per log unit, step = ⌊0.644 × 6553.5⌋ = 4220 bins; windows of up
  // to 8 steps hold about half the values, so K = 8.
  auto s = with_class(2);
  float refs[8] = {};
  const auto p = ramp(10.0f);
  ASSERT_EQ(vt::tm_stats(7, 64, 64, &s, p.data(), refs), 8);
  for (int k = 1; k < 8; ++k) EXPECT_NEAR(refs[k] - refs[k - 1], 4220 / 6553.5f, 1e-4) << k;
  EXPECT_GE(refs[0], 0.0f);
  EXPECT_EQ(s[18], 8.5f);  // level-1 spread about 9.7 clamps to 8.5
}

TEST(TmStats, NarrowRangesGiveFewerReferences) {
  struct Case { float range, cls; int K; };
  // 2.0 log units, class 2: step 21102 bins, 4 × step > 65535 → K = ⌊65535 / 21102⌋ = 3.
  // Below 0.644 (class 2), 0.46 (class 0), 0.828 (class 4) the step exceeds the histogram: K = 0.
  for (const Case c : {Case{2.0f, 2, 3}, Case{0.6f, 2, 0}, Case{0.45f, 0, 0}, Case{0.8f, 4, 0},
                       Case{1.0f, 0, 2}}) {
    auto s = with_class(c.cls);
    float refs[8];
    EXPECT_EQ(vt::tm_stats(7, 64, 64, &s, ramp(c.range).data(), refs), c.K) << c.range;
  }
}

TEST(TmStats, ConstantImageGivesFourEqualReferences) {
  auto s = with_class(2);
  float refs[8] = {};
  const auto p = pyramid(32, 16, 5, [](int, int) { return 1.25f; });
  ASSERT_EQ(vt::tm_stats(5, 32, 16, &s, p.data(), refs), 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(refs[k], 1.25f);
  EXPECT_EQ(s[18], 2.5f);  // zero spread clamps to 2.5
}

TEST(TmStats, WindowGrowingPastTheHistogramGivesOneLessThanItsStep) {
  // Three equal clusters at both ends and the middle of a range with step 10000 bins:
  // windows of 40000, 50000 and 60000 bins hold two clusters; 70000 passes 65535 → K = 6.
  const float range = 65535.0f * 0.644f / 10000.4f;
  const auto p = pyramid(60, 60, 6, [&](int x, int y) {
    const int i = y * 60 + x;
    return i == 0 ? 0.0f : (i % 3 == 0 ? 0.001f : i % 3 == 1 ? range * 0.5f : range);
  });
  auto s = with_class(2);
  float refs[8];
  EXPECT_EQ(vt::tm_stats(6, 60, 60, &s, p.data(), refs), 6);
}

TEST(TmStats, SingleLevelLeavesSlot18AndTakesBinZero) {
  auto s = with_class(2);
  float refs[8] = {};
  const auto p = pyramid(1, 50, 1, [](int, int y) { return y < 45 ? 3.0f : 3.0f + y * 0.1f; });
  const int K = vt::tm_stats(1, 1, 50, &s, p.data(), refs);
  ASSERT_GE(K, 1);
  EXPECT_EQ(s[18], -7.0f);
  EXPECT_EQ(refs[0], 3.0f);  // m = 0: the first reference is the level-0 minimum
}

TEST(TmStats, DynamicRangeEstimateClamps) {
  for (float range : {1.0f, 12.0f}) {
    auto s = with_class(2);
    float refs[8];
    vt::tm_stats(7, 64, 64, &s, ramp(range).data(), refs);
    EXPECT_EQ(s[18], range < 2 ? 2.5f : 8.5f);
  }
  auto s = with_class(2);
  float refs[8];
  vt::tm_stats(7, 64, 64, &s, ramp(5.0f).data(), refs);
  EXPECT_GT(s[18], 4.0f);
  EXPECT_LT(s[18], 5.0f);
}

TEST(TmStats, AllocationFailureGivesNoReferences) {
  for (int first = 1; first <= 3; ++first) {
    auto s = with_class(2);
    float refs[8];
    const auto p = ramp(10.0f);
    vt::testing::AllocFailureScope fail(first);
    EXPECT_EQ(vt::tm_stats(7, 64, 64, &s, p.data(), refs), 0);
    EXPECT_EQ(s[18], -7.0f);
  }
}

TEST(TmStats, AnyThreadCountGivesTheOneThreadReferencesAndEstimate) {
  // Odd heights and widths, a single band's worth of rows, a constant image, a wide range.
  struct Case {
    int w, h, levels;
    std::function<float(int, int)> value;
  };
  const Case cases[] = {
      {31, 17, 5, [](int x, int y) { return std::sin(0.3f * x) * 2.0f + 0.05f * y; }},
      {57, 129, 6, [](int x, int y) { return static_cast<float>((x * 31 + y * 17) % 23) * 0.4f - 3.0f; }},
      {40, 64, 6, [](int, int) { return 1.25f; }},
      {203, 97, 7, [](int x, int y) { return 12.0f * x / 203.0f + std::cos(0.2f * y); }},
  };
  for (const Case& c : cases) {
    const std::vector<float> p = pyramid(c.w, c.h, c.levels, c.value);
    vt::MethodSettings one = with_class(2.0f);
    float want[8] = {};
    const int K = vt::tm_stats(c.levels, c.w, c.h, &one, p.data(), want, 1);
    for (int threads : {2, 3, 8, 32}) {
      vt::MethodSettings s = with_class(2.0f);
      float got[8] = {};
      EXPECT_EQ(vt::tm_stats(c.levels, c.w, c.h, &s, p.data(), got, threads), K) << c.w << "x" << c.h;
      EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << c.w << "x" << c.h << ", " << threads << " threads";
      EXPECT_EQ(s[18], one[18]) << c.w << "x" << c.h << ", " << threads << " threads";
    }
  }
}

}  // namespace
