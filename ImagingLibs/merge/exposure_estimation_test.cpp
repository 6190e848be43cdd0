#include "merge/exposure_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/hdr_stats.h"
#include "merge/ghost_detect.h"
#include "merge/hdr_merge.h"
#include "testing/support.h"
#include "testing/twin_brackets.h"

namespace vt {
namespace {

// T[30,000] of the response table: on the segment from 23,040 (1.8) to 32,000 (2.3).
const float kT30000 = 1.8f + 6960.0f * (0.5f / 8960.0f);

TEST(GuessEv, FixedStep) {
  std::vector<int> codes = {40000, 20000, 10000};
  std::vector<float> f(3);
  ASSERT_EQ(guess_ev(0, 3, codes.data(), f.data(), 1.0f), 3);
  EXPECT_EQ(f, (std::vector<float>{2.0f, 1.0f, 0.5f}));
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2}));

  // Two photos, step 2: n / 2 = 1, so the brighter gets 4 and the darker 1, whatever the mode.
  codes = {100, 30000};
  f.assign(2, 0.0f);
  ASSERT_EQ(guess_ev(1, 2, codes.data(), f.data(), 2.0f), 2);
  EXPECT_EQ(f, (std::vector<float>{1.0f, 4.0f}));
  EXPECT_EQ(codes, (std::vector<int>{1, 0}));
}

TEST(GuessEv, EstimationFromCodeRatios) {
  std::vector<int> codes = {40000, 20000};
  std::vector<float> f(2);
  ASSERT_EQ(guess_ev(0, 2, codes.data(), f.data(), 0.0f), 2);
  EXPECT_NEAR(f[0], std::exp2(kT30000), 1e-4);  // about 2^2.19
  EXPECT_EQ(f[1], 1.0f);

  // Mode 1 gives the EVs themselves in rank order: here the darker photo ranks first.
  codes = {20000, 40000};
  ASSERT_EQ(guess_ev(1, 2, codes.data(), f.data(), 0.0f), 2);
  EXPECT_EQ(codes, (std::vector<int>{1, 0}));
  EXPECT_NEAR(f[0], kT30000, 1e-5);
  EXPECT_EQ(f[1], 0.0f);

  // Three photos: the middle rank gets EV 0, brighter positive, darker negative.
  codes = {10000, 40000, 20000};
  f.assign(3, 0.0f);
  ASSERT_EQ(guess_ev(1, 3, codes.data(), f.data(), 0.0f), 3);
  EXPECT_EQ(codes, (std::vector<int>{1, 2, 0}));
  EXPECT_GT(f[0], 0.0f);
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_LT(f[2], 0.0f);
}

TEST(GuessEv, TiesZeroCodesAndBrightTails) {
  struct Case {
    std::vector<int> codes;
    std::vector<int> rank;
  };
  // Equal codes: the lower index ranks first and the EV difference is 0. Codes beyond 65,535
  // are clamped, so two nearly white photos get the same EV.
  const Case same[] = {{{25000, 25000}, {0, 1}}, {{65736, 65900}, {1, 0}}};
  for (const auto& c : same) {
    auto codes = c.codes;
    std::vector<float> f(2);
    ASSERT_EQ(guess_ev(0, 2, codes.data(), f.data(), 0.0f), 2);
    EXPECT_EQ(codes, c.rank);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 1.0f);
  }
  // A code of 0 (or below) counts as 1: the factors stay positive and finite.
  for (int low : {0, -5}) {
    std::vector<int> codes = {low, 20000};
    std::vector<float> f(2);
    ASSERT_EQ(guess_ev(0, 2, codes.data(), f.data(), 0.0f), 2);
    // The darker photo holds rank n / 2 = 1 and gets factor 1.
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_TRUE(std::isfinite(f[1]) && f[1] > 1.0f) << f[1];
  }
}

TEST(GuessEv, RankingIsAlwaysAPermutation) {
  // No code qualifies in any pass: the chosen index starts at 0 and the repair fills in.
  std::vector<int> codes = {-5000000, -5000000, -5000000};
  std::vector<float> f(3);
  ASSERT_EQ(guess_ev(0, 3, codes.data(), f.data(), 1.0f), 3);
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(guess_ev(0, 0, codes.data(), f.data(), 1.0f), 0);
  {
    testing::AllocFailureScope fail(1);
    codes = {1, 2};
    EXPECT_EQ(guess_ev(0, 2, codes.data(), f.data(), 0.0f), -4);
    EXPECT_EQ(codes, (std::vector<int>{1, 2}));
  }
}

TEST(MedianeImages, CodesByKindOfPhoto) {
  // Four grey 10 × 10 photos: ordinary (128), dark (median 3, 95 % bin 40),
  // nearly white (median 254, 17 % bin 200), and all black.
  const int w = 10, h = 10, n = 4;
  std::vector<std::uint8_t> stack(n * w * h, 0);
  for (int i = 0; i < w * h; ++i) {
    stack[i] = 128;
    stack[w * h + i] = i < 60 ? 3 : 40;
    stack[2 * w * h + i] = i < 20 ? 200 : 254;
  }
  std::vector<int> codes(n, -1);
  EXPECT_EQ(mediane_images(n, w, h, w, 1, 8, stack.data(), codes.data()), 50);
  EXPECT_EQ(codes, (std::vector<int>{128 * 256, 40, 65536 + 200, 0}));

  // 16 bits and four samples a pixel (the fourth ignored).
  std::vector<std::uint16_t> s16(4 * w * h);
  for (int i = 0; i < w * h; ++i) {
    s16[4 * i] = s16[4 * i + 1] = s16[4 * i + 2] = 100 * 256 + 17;
    s16[4 * i + 3] = 0;
  }
  EXPECT_EQ(mediane_images(1, w, h, 4 * w, 4, 16, s16.data(), codes.data()), 50);
  EXPECT_EQ(codes[0], 100 * 256);
}

TEST(MedianeImages, ResultAndBadArguments) {
  std::vector<std::uint8_t> px(500 * 600, 77);
  int code = 0;
  EXPECT_EQ(mediane_images(1, 500, 600, 500, 1, 8, px.data(), &code), 150000);
  EXPECT_EQ(mediane_images(1, -1, 600, 500, 1, 8, px.data(), &code), -1);
  EXPECT_EQ(mediane_images(1, 500, 600, 500, 0, 8, px.data(), &code), -1);
  EXPECT_EQ(mediane_images(1, 500, 600, 500, 1, 12, px.data(), &code), -1);
}

// Every way the engine estimates a bracket's exposures from its pictures, over a crop of the
// still-life bracket and its 16-bit twin (each value × 257): the estimate does not depend on
// the depth the photos come in. The measures work on the 8-bit scale, so the twins get the
// very same codes and factors; the 8-bit estimate is a sound one (brightest photo first, the
// middle one at 1, about 3 EV between neighbours).
TEST(ExposureEstimation, EightAndSixteenBitTwinsEstimateAlikeOnEveryRoad) {
  testing::TwinBracket twins;
  ASSERT_TRUE(testing::still_life_twins(400, 300, 160, 120, &twins));
  const int n = 3, w = twins.width, h = twins.height;
  using Estimate = std::vector<float> (*)(int bits, const std::uint8_t* stack, int w, int h);
  const struct {
    const char* road;
    Estimate estimate;
  } roads[] = {
      {"average_images then guess_ev",
       [](int bits, const std::uint8_t* stack, int w, int h) {
         std::vector<int> codes(3);
         std::vector<float> f(3, 0.0f);
         EXPECT_EQ(average_images(3, w, h, 3 * w, 3, bits, stack, codes.data()), h);
         for (int c : codes) EXPECT_LE(c, 65280);
         EXPECT_EQ(guess_ev(0, 3, codes.data(), f.data(), 0.0f), 3);
         return f;
       }},
      {"mediane_images then guess_ev",
       [](int bits, const std::uint8_t* stack, int w, int h) {
         std::vector<int> codes(3);
         std::vector<float> f(3, 0.0f);
         EXPECT_GE(mediane_images(3, w, h, 3 * w, 3, bits, stack, codes.data()), 0);
         EXPECT_EQ(guess_ev(0, 3, codes.data(), f.data(), 0.0f), 3);
         return f;
       }},
      {"the merge, asked to estimate",
       [](int bits, const std::uint8_t* stack, int w, int h) {
         std::vector<float> f(3, 0.0f), curve(std::size_t{1} << bits);
         std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
         float stats[3];
         EXPECT_EQ(vt_hdr_merge(nullptr, 0, 3, w, h, 3, 0.0f, bits, 0, curve.data(), f.data(), stack, stats, out.data()), h);
         return f;
       }},
      {"ghost detection, asked to estimate",
       [](int bits, const std::uint8_t* stack, int w, int h) {
         std::vector<float> f(3, 0.0f);
         std::vector<std::uint8_t> mask((std::size_t(w) * h + 7) / 8);
         const float settings[20] = {70.0f};
         EXPECT_GT(vt_ghost_detect(settings, 3, w, h, 3, bits, 0.0f, 0, f.data(), stack, mask.data()), 0);
         return f;
       }},
  };
  const std::vector<std::uint8_t> stack8 = twins.stack(8), stack16 = twins.stack(16);
  for (const auto& r : roads) {
    SCOPED_TRACE(r.road);
    const std::vector<float> f8 = r.estimate(8, stack8.data(), w, h);
    const std::vector<float> f16 = r.estimate(16, stack16.data(), w, h);
    EXPECT_EQ(f8, f16);
    ASSERT_EQ(f8.size(), std::size_t(n));
    EXPECT_EQ(f8[1], 1.0f);
    EXPECT_GT(f8[0], 2.0f);
    EXPECT_LT(f8[2], 0.5f);
  }
}

}  // namespace
}  // namespace vt
