/*
 * Checks the contrast curve at each of its stages: the Hermite evaluation alone, the knots made
 * from the four values, the conversion of one curve value, and the finished table. Expected
 * numbers are either worked by hand from the knot formulas or follow from a curve with a known
 * closed form. Table comparisons allow a small tolerance where rounding in single precision can
 * move an entry.
 */
#include "app/tonemap/contrast_curve/contrast_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "testing/capture.h"

namespace vt {
namespace {

TEST(HermiteInterpolate, SlopeCountOtherThanKnotCountGivesZeroAndSaysSo) {
  const float points[10] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
  const float slopes[4] = {1, 1, 1, 1};
  // The capture of descriptor 1 has to start before the call. The function flushes its message, so
  // the text has reached the descriptor when finish reads it.
  testing::CaptureFd out(1);
  EXPECT_EQ(hermiteInterpolate(0.3f, points, slopes), 0.0f);
  EXPECT_NE(out.finish().find("inconsistent input in hermiteInterpolate\n"), std::string::npos);
}

TEST(HermiteInterpolate, SegmentsAndExtrapolation) {
  // y = x² through (0,0), (1,1), (2,4) with exact slopes 2x: a cubic Hermite reproduces it,
  // inside the knots and beyond them on the first and last segments.
  const float points[6] = {0, 0, 1, 1, 2, 4};
  const float slopes[3] = {0, 2, 4};
  // For x = 3 the last segment is used with t = 2, and its terms are 5 × 1 + 2 × 2 − 4 × 4 + 4 × 4
  // = 9.
  for (float x : {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, -1.0f}) EXPECT_NEAR(hermiteInterpolate(x, points, slopes), x * x, 1e-5f) << x;
  // A trailing odd point value is dropped.
  const float odd[7] = {0, 0, 1, 1, 2, 4, 9};
  EXPECT_NEAR(hermiteInterpolate(1.5f, odd, slopes), 2.25f, 1e-5f);
}

TEST(ContrastCurve, ZerosGiveTheIdentity) {
  const float p[4] = {0, 0, 0, 0};
  const std::vector<std::uint16_t> t = getContrastCurveLUT(p);
  ASSERT_EQ(t.size(), 65536u);
  for (int i = 0; i < 65536; ++i) ASSERT_LE(std::abs(int(t[std::size_t(i)]) - i), 1) << i;
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[65535], 65535);
}

TEST(ContrastCurve, MildGivesTheWorkedEntries) {
  const float p[4] = {0.25f, 0, 0, 0.15f};
  const std::vector<std::uint16_t> t = getContrastCurveLUT(p);
  EXPECT_NEAR(t[16384], 12310, 2);
  // Entry 32768 lies half a step above the middle knot, where the slope is about 1.06: 32767.5 +
  // 0.53 drops to 32768.
  EXPECT_EQ(t[32768], 32768);
  EXPECT_NEAR(t[49152], 52701, 2);
}

TEST(ContrastCurve, BatchPresetsAreNonDecreasingAndSpanTheRange) {
  const float presets[4][4] = {{0.25f, 0, 0, 0.15f}, {0.5f, 0, 0, 0.25f}, {0.75f, 0.25f, 0.25f, 0.5f}, {1.0f, 0.5f, 0.5f, 0.75f}};
  for (const auto& p : presets) {
    const std::vector<std::uint16_t> t = getContrastCurveLUT(p);
    // The strongest preset has its second knot at y = −1.12, so the raw curve first falls. The
    // table still never decreases because values below 0 are clamped to 0.
    for (int i = 1; i < 65536; ++i) ASSERT_GE(t[std::size_t(i)], t[std::size_t(i - 1)]) << p[0] << " at " << i;
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[65535], 65535);
    // The middle knot stays at one half: more contrast darkens below it and lightens above.
    EXPECT_LT(t[16384], 16384);
    EXPECT_GT(t[49152], 49152);
  }
}

TEST(ContrastCurve, KnotsOfTheWorkedPresets) {
  struct Case {
    float params[4];
    float x1, y1, x2, x3, y3;
  };
  // In the second case x3 = 1 − (0.12 + 0.1) = 0.78, the target is 0.975 and the weight 3 × 1.25 =
  // 3.75, so y3 = 0.78 + 0.195 × 3.75 = 1.51125.
  const Case cases[] = {
      {{0.25f, 0, 0, 0.15f}, 0.04f, 0.005f, 0.5f, 0.976f, 0.997f},     // Mild
      {{1.0f, 0.5f, 0.5f, 0.75f}, 0.26f, -1.12f, 0.5f, 0.78f, 1.51125f},  // Extreme
      {{0, 0, 0.5f, 0.25f}, 0.25f, 0.25f, 0.4375f, 0.86f, 1.14125f},     // s = d = 0
      {{0.5f, 0.25f, 0, 0}, 0.13f, -0.215f, 0.53125f, 0.75f, 0.75f},     // l = h = 0
  };
  for (const Case& c : cases) {
    const ContrastCurveKnots k = contrastCurveKnots(c.params);
    EXPECT_EQ(k.points[0], 0.0f);
    EXPECT_EQ(k.points[1], 0.0f);
    EXPECT_NEAR(k.points[2], c.x1, 1e-5f) << c.params[0];
    EXPECT_NEAR(k.points[3], c.y1, 1e-5f) << c.params[0];
    EXPECT_NEAR(k.points[4], c.x2, 1e-6f) << c.params[0];
    EXPECT_EQ(k.points[5], 0.5f);
    EXPECT_NEAR(k.points[6], c.x3, 1e-5f) << c.params[0];
    EXPECT_NEAR(k.points[7], c.y3, 1e-5f) << c.params[0];
    EXPECT_EQ(k.points[8], 1.0f);
    EXPECT_EQ(k.points[9], 1.0f);
  }
}

TEST(ContrastCurve, EntriesOfCurveValues) {
  EXPECT_EQ(contrastCurveEntry(1.0f), 65535);
  // 0.99999 × 65535 is about 65534.3, and the fraction is dropped, not rounded.
  EXPECT_EQ(contrastCurveEntry(0.99999f), 65534);
  EXPECT_EQ(contrastCurveEntry(1.5f), 65535);
  EXPECT_EQ(contrastCurveEntry(-0.01f), 0);
  EXPECT_EQ(contrastCurveEntry(0.0f), 0);
  EXPECT_EQ(contrastCurveEntry(std::nanf("")), 0);
}

TEST(ContrastCurve, ZerosGiveTheTruncatedDiagonal) {
  const float p[4] = {0, 0, 0, 0};
  const std::vector<std::uint16_t> t = getContrastCurveLUT(p);
  // Rounding can leave a value just under i, which truncation turns into i − 1. The last entry is
  // left out of the loop because it must be exact.
  for (int i = 0; i < 65535; ++i) {
    const int v = t[std::size_t(i)];
    ASSERT_TRUE(v == i || v == i - 1) << i << " gives " << v;
  }
  EXPECT_EQ(t[65535], 65535);
}

TEST(ContrastCurve, LiftedShadowsAndTheWindowPresets) {
  // Shadows +50: s = −0.5 puts the second knot left of the first, and the shadows rise.
  const float lifted[4] = {-0.5f, 0, 0, 0};
  // The second knot is at (−0.08, −0.01), so x = 0 already falls in the second segment, where the
  // curve has risen above 0.
  EXPECT_NEAR(getContrastCurveLUT(lifted)[0], 1908, 2);
  // The window's presets (Mild, Medium, Strong, Extreme) as s, d, l, h.
  const float presets[4][4] = {{0.25f, 0, 0, 0.15f}, {0.5f, 0, 0, 0.25f}, {0.75f, 0, 0, 0.25f}, {1.0f, 0.5f, 0.5f, 0.75f}};
  for (const auto& p : presets) {
    const std::vector<std::uint16_t> t = getContrastCurveLUT(p);
    for (int i = 1; i < 65536; ++i) ASSERT_GE(t[std::size_t(i)], t[std::size_t(i - 1)]) << p[0] << " at " << i;
  }
  const float extreme[4] = {1.0f, 0.5f, 0.5f, 0.75f};
  const std::vector<std::uint16_t> t = getContrastCurveLUT(extreme);
  // The curve leaves the range at both ends here, so the neighbours of the end entries are clamped
  // as well.
  EXPECT_EQ(t[1], 0);
  EXPECT_EQ(t[65534], 65535);
  const float mild[4] = {0.25f, 0, 0, 0.15f};
  EXPECT_EQ(getContrastCurveLUT(mild)[0], 0);
  EXPECT_EQ(getContrastCurveLUT(mild)[65535], 65535);
}

}  // namespace
}  // namespace vt
