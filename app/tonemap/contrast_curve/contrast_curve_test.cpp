#include "app/tonemap/contrast_curve/contrast_curve.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/capture.h"

namespace vt {
namespace {

TEST(HermiteInterpolate, SlopeCountOtherThanKnotCountGivesZeroAndSaysSo) {
  const float points[10] = {0, 0, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f, 1, 1};
  const float slopes[4] = {1, 1, 1, 1};
  testing::CaptureFd out(1);
  EXPECT_EQ(hermiteInterpolate(0.3f, points, slopes), 0.0f);
  EXPECT_NE(out.finish().find("inconsistent input in hermiteInterpolate\n"), std::string::npos);
}

TEST(HermiteInterpolate, SegmentsAndExtrapolation) {
  // y = x² through (0,0), (1,1), (2,4) with exact slopes 2x: a cubic Hermite reproduces it,
  // inside the knots and beyond them on the first and last segments.
  const float points[6] = {0, 0, 1, 1, 2, 4};
  const float slopes[3] = {0, 2, 4};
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
  EXPECT_EQ(t[32768], 32768);
  EXPECT_NEAR(t[49152], 52701, 2);
}

TEST(ContrastCurve, BatchPresetsAreNonDecreasingAndSpanTheRange) {
  const float presets[4][4] = {{0.25f, 0, 0, 0.15f}, {0.5f, 0, 0, 0.25f}, {0.75f, 0.25f, 0.25f, 0.5f}, {1.0f, 0.5f, 0.5f, 0.75f}};
  for (const auto& p : presets) {
    const std::vector<std::uint16_t> t = getContrastCurveLUT(p);
    for (int i = 1; i < 65536; ++i) ASSERT_GE(t[std::size_t(i)], t[std::size_t(i - 1)]) << p[0] << " at " << i;
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[65535], 65535);
    // The middle knot stays at one half: more contrast darkens below it and lightens above.
    EXPECT_LT(t[16384], 16384);
    EXPECT_GT(t[49152], 49152);
  }
}

}  // namespace
}  // namespace vt
