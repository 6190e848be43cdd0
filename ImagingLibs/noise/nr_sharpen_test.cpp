#include "noise/nr_sharpen.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt {
namespace {

// A 5 × 5 level whose only processed pixel is the centre (2, 2).
struct Level5 {
  std::vector<float> work = std::vector<float>(75, 100.0f);
  std::vector<float> detail = std::vector<float>(75, 0.0f);
  std::vector<float> image = std::vector<float>(75, -1.0f);
  const DenoiseRect rect{2, 3, 2, 3};
  static constexpr int kC = 3 * (2 * 5 + 2);
  float* px(std::vector<float>& v, int x, int y) { return &v[3 * (y * 5 + x)]; }
  void record(float a, float n) {
    detail[kC] = a;
    detail[kC + 1] = 0.00001f;
    detail[kC + 2] = n;
  }
  void run(const NrTuning& t) { sharpen_orig(0, 5, 5, rect, 3, work.data(), detail.data(), image.data(), t); }
};

NrTuning default_tuning() {
  NoiseReductionParams p;
  nr_def(p);
  NrTuning t;
  calcParams(p, &t);
  return t;
}

TEST(Sharpen, IdenticalNeighboursCopyThePixel) {
  Level5 l;
  float* c = l.px(l.work, 2, 2);
  c[0] = 100.0f, c[1] = 100.0f, c[2] = 100.0f;
  l.record(0.9f, 4.0f);
  l.run(default_tuning());
  EXPECT_EQ(l.image[Level5::kC], 100.0f);
  EXPECT_EQ(l.image[Level5::kC + 1], 100.0f);
  EXPECT_EQ(l.image[Level5::kC + 2], 100.0f);
  // Only the rectangle is written.
  EXPECT_EQ(l.image[0], -1.0f);
  EXPECT_EQ(l.image[Level5::kC - 3], -1.0f);
}

TEST(Sharpen, OutlierAtTheNoiseLevelPushesTheCentreAway) {
  // The right neighbour (window weight 1) is 4 brighter in red: d = n = 4, full weight.
  // Ȳ = 101.196, Y' = 99.9701, R' = 99.9, G' = B' = 100.
  Level5 l;
  l.px(l.work, 3, 2)[0] = 104.0f;
  l.record(1.0f, 4.0f);
  l.run(default_tuning());
  EXPECT_NEAR(l.image[Level5::kC], 99.9, 1e-4);
  EXPECT_NEAR(l.image[Level5::kC + 1], 100.0, 1e-4);
  EXPECT_NEAR(l.image[Level5::kC + 2], 100.0, 1e-4);
}

TEST(Sharpen, NeighbourWeightsAcrossTheRollOff) {
  // A neighbour at d = 1.25 n or more takes no part: the pixel is copied.
  Level5 far;
  far.px(far.work, 3, 2)[0] = 105.0f;
  far.record(1.0f, 4.0f);
  far.run(default_tuning());
  EXPECT_EQ(far.image[Level5::kC], 100.0f);

  // Half way across the band (d = 4.5): weight 0.5, the luma shift halves relative to the
  // average; compare with the same outlier at full weight.
  Level5 half, full;
  half.px(half.work, 3, 2)[0] = 104.5f;
  half.record(1.0f, 4.0f);
  half.run(default_tuning());
  full.px(full.work, 3, 2)[0] = 104.5f;
  full.record(1.0f, 4.5f);  // d = n: weight 1
  full.run(default_tuning());
  const double shiftHalf = 100.0 - half.image[Level5::kC];
  const double shiftFull = 100.0 - full.image[Level5::kC];
  EXPECT_GT(shiftHalf, 0.0);
  EXPECT_NEAR(shiftHalf, shiftFull / 2, 1e-4);
}

TEST(Sharpen, NoStrengthOrNoAmountsKeepsThePixel) {
  NrTuning zero = default_tuning();
  for (float& v : zero.levelSharpAmount) v = 0.0f;
  zero.chromaSharpeningAmount = 0.0f;
  struct Case {
    float a;
    NrTuning t;
  };
  for (const Case& c : {Case{0.0f, default_tuning()}, Case{-0.5f, default_tuning()}, Case{1.0f, zero}}) {
    Level5 l;
    for (int i = 0; i < 75; ++i) l.work[i] = 90.0f + static_cast<float>(i % 7);
    float* p = l.px(l.work, 2, 2);
    p[0] = 120.0f, p[1] = 95.0f, p[2] = 70.0f;
    l.record(c.a, 10.0f);
    l.run(c.t);
    EXPECT_EQ(l.image[Level5::kC], 120.0f);
    EXPECT_EQ(l.image[Level5::kC + 2], 70.0f);
    EXPECT_NEAR(l.image[Level5::kC + 1], 95.0f, 1e-4);  // G recomputed from Y, R and B
  }
}

}  // namespace
}  // namespace vt
