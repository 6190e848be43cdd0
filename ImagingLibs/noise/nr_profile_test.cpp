#include "noise/nr_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "noise/nr_params.h"
#include "testing/noisy_scene.h"
#include "testing/support.h"

namespace vt {
namespace {

// An image of bx × by blocks of 32 × 32 pixels, the same value in all three channels:
// value(block column, block row, x in block, y in block).
struct BlockImage {
  int w, h, rs;
  std::vector<std::uint8_t> px;
};
BlockImage block_image(int bx, int by, const std::function<int(int, int, int, int)>& value) {
  BlockImage im{32 * bx, 32 * by, 32 * bx * 3 + 6, {}};  // a few padding samples per row
  im.px.assign(static_cast<std::size_t>(im.rs) * im.h, 0);
  for (int y = 0; y < im.h; ++y)
    for (int x = 0; x < im.w; ++x)
      for (int ch = 0; ch < 3; ++ch)
        im.px[static_cast<std::size_t>(y) * im.rs + 3 * x + ch] =
            static_cast<std::uint8_t>(value(x / 32, y / 32, x % 32, y % 32));
  return im;
}

// Checkerboard of amplitude d over a base b: every adjacent pair differs by d, and the
// 16 grid points (even offsets) hold b, so the block brightness is b.
int checker(int b, int d, int x, int y) { return b + d * ((x + y) & 1); }

int profile(const BlockImage& im, float* p) {
  return auto_profile(im.w, im.h, im.rs, p, nullptr, im.px.data());
}

TEST(NoiseProfile, KnownDeviationGivesTheDocumentedLevel) {
  // Left half dark (51), right half brighter (153); amplitude 1. The four dark blocks give
  // the four smallest normalised deviations: 1 / (1 − 0.8 × 51 / 255) = 1 / 0.84.
  const BlockImage im = block_image(4, 2, [](int c, int, int x, int y) {
    return checker(c < 2 ? 51 : 153, 1, x, y);
  });
  const double level = 35.0 / 0.84 - 15.0;  // 26.6667
  struct Case {
    float strength;
    double scale;
  };
  for (const Case c : {Case{kNrDefaultLevel, 1.0}, Case{1.0f, 1.0}, Case{0.5f, 0.5},
                       Case{1.5f, 2.0}, Case{2.0f, 1.0}, Case{0.4f, 1.0}}) {
    NoiseReductionParams p;
    nr_def(p);
    p[0] = c.strength;
    p[3] = 9.0f;  // untouched slots stay
    const double noise = level * c.scale;
    EXPECT_EQ(profile(im, p), static_cast<int>(noise)) << c.strength;
    EXPECT_NEAR(p[0], noise, 1e-3);
    EXPECT_NEAR(p[7], std::max(-0.5, -(noise + 25) / 350), 1e-6);
    EXPECT_NEAR(p[18], std::min(155.0, 2 * noise + 45), 1e-3);
    EXPECT_EQ(p[17], 100.0f);
    EXPECT_EQ(p[3], 9.0f);
  }
}

TEST(NoiseProfile, FloorOfFifteenAndItsDerivedSlots) {
  // Only column 8 of each block is one step brighter: a mean difference of 1/6, far below
  // the floor. A level of 15 gives slot 7 = −0.114286 and slot 18 = 75.
  const BlockImage im = block_image(2, 2, [](int c, int, int x, int) {
    return (c == 0 ? 40 : 200) + (x == 8 ? 1 : 0);
  });
  NoiseReductionParams p;
  nr_def(p);
  EXPECT_EQ(profile(im, p), 15);
  EXPECT_FLOAT_EQ(p[0], 15.0f);
  EXPECT_NEAR(p[7], -0.114286, 1e-6);
  EXPECT_FLOAT_EQ(p[18], 75.0f);
  // The floor applies before the strength: 7.5 at strength 0.5.
  nr_def(p);
  p[0] = 0.5f;
  EXPECT_EQ(profile(im, p), 7);
  EXPECT_FLOAT_EQ(p[0], 7.5f);
}

TEST(NoiseProfile, HighLevelsSaturateTheDerivedSlots) {
  // Amplitude 30 on dark blocks: level far above 150 → slot 7 = −0.5, slot 18 = 155.
  const BlockImage im = block_image(2, 1, [](int c, int, int x, int y) {
    return checker(c == 0 ? 60 : 120, 30, x, y);
  });
  NoiseReductionParams p;
  nr_def(p);
  EXPECT_GT(profile(im, p), 150);
  EXPECT_FLOAT_EQ(p[7], -0.5f);
  EXPECT_FLOAT_EQ(p[18], 155.0f);
}

TEST(NoiseProfile, OneBlockInTheSmallerGroupAveragesTheTwoDeviations) {
  // One dark block and two bright ones: K = 1, the mean of one dark and one bright value.
  const BlockImage im = block_image(3, 1, [](int c, int, int x, int y) {
    return checker(c == 0 ? 51 : 102, 2, x, y);
  });
  NoiseReductionParams p;
  nr_def(p);
  const double dark = 2 / (1 - 0.8 * 51 / 255.0), bright = 2 / (1 - 0.8 * 102 / 255.0);
  const double noise = 35 * (dark + bright) / 2 - 15;
  EXPECT_EQ(profile(im, p), static_cast<int>(noise));
  EXPECT_NEAR(p[0], noise, 1e-3);
}

TEST(NoiseProfile, FailuresLeaveTheRecordUntouched) {
  struct Case {
    const char* what;
    BlockImage im;
    int expected;
  };
  const Case cases[] = {
      {"below 32 pixels", {31, 100, 93, std::vector<std::uint8_t>(93 * 100, 77)}, -2},
      {"flat", block_image(3, 3, [](int, int, int, int) { return 128; }), -2},
      {"clipped black", block_image(2, 2, [](int, int, int x, int y) { return (x + y) & 1 ? 3 : 0; }), -2},
      {"clipped white", block_image(2, 2, [](int, int, int x, int y) { return (x + y) & 1 ? 253 : 255; }), -2},
      {"one brightness", block_image(3, 2, [](int, int, int x, int y) { return checker(100, 2, x, y); }), -3},
  };
  for (const Case& c : cases) {
    NoiseReductionParams p;
    for (int i = 0; i < 21; ++i) p[i] = static_cast<float>(i) + 0.5f;
    EXPECT_EQ(auto_profile(c.im.w, c.im.h, c.im.rs, p, nullptr, c.im.px.data()), c.expected)
        << c.what;
    for (int i = 0; i < 21; ++i) EXPECT_EQ(p[i], static_cast<float>(i) + 0.5f) << c.what;
  }
}

TEST(NoiseProfile, TableAllocationFailureIsReported) {
  const BlockImage im = block_image(2, 1, [](int c, int, int x, int y) {
    return checker(c == 0 ? 51 : 153, 1, x, y);
  });
  for (int n = 1; n <= 4; ++n) {
    NoiseReductionParams p;
    nr_def(p);
    testing::AllocFailureScope fail(n);
    EXPECT_EQ(profile(im, p), -4) << n;
    EXPECT_EQ(p[0], kNrDefaultLevel);
  }
}

// A block whose comparison lines (columns and rows 7, 8, 15, 16, 23, 24) hold 254, a value
// the full deviation excludes but the first pass does not: all 576 comparisons excluded.
int excluded_lines(int base, int x, int y) {
  auto line = [](int v) { return v == 7 || v == 8 || v == 15 || v == 16 || v == 23 || v == 24; };
  return line(x) || line(y) ? 254 : checker(base, 2, x, y);
}

TEST(NoiseProfile, BlockWithoutValidComparisonsHasNoDeviation) {
  const BlockImage im = block_image(1, 1, [](int, int, int x, int y) { return excluded_lines(100, x, y); });
  EXPECT_EQ(recalcDeviations(im.w, im.h, im.rs, 32, 0, im.px.data()), -1.0f);

  // Beside a normal dark block it is left out: the level is that of the dark block alone.
  const BlockImage mixed = block_image(2, 1, [](int c, int, int x, int y) {
    return c == 0 ? checker(51, 1, x, y) : excluded_lines(100, x, y);
  });
  NoiseReductionParams p;
  nr_def(p);
  EXPECT_EQ(profile(mixed, p), 26);
  EXPECT_NEAR(p[0], 35.0 / 0.84 - 15.0, 1e-3);

  // When no selected block has a deviation the profile cannot measure: -2, untouched.
  const BlockImage none = block_image(2, 1, [](int c, int, int x, int y) {
    return excluded_lines(c == 0 ? 20 : 100, x, y);
  });
  nr_def(p);
  EXPECT_EQ(profile(none, p), -2);
  EXPECT_EQ(p[0], kNrDefaultLevel);
  EXPECT_EQ(p[7], -0.204229f);
}

TEST(NoiseProfile, BlockDeviationIsTheMeanAbsoluteDifference) {
  const BlockImage im = block_image(1, 1, [](int, int, int x, int y) { return checker(90, 3, x, y); });
  EXPECT_NEAR(recalcDeviations(im.w, im.h, im.rs, 32, 0, im.px.data()) / 5766.0, 3.0, 1e-4);
}

TEST(NoiseProfile, RisesWithAddedGaussianNoise) {
  const int w = 256, h = 256;
  const std::vector<float> scene = testing::clean_scene(w, h);
  int previous = 0;
  for (double sigma : {2.0, 4.0, 8.0}) {
    const auto img = testing::noisy_image8(scene, w, h, 3 * w, sigma, 7);
    NoiseReductionParams p;
    nr_def(p);
    const int level = auto_profile(w, h, 3 * w, p, nullptr, img.data());
    EXPECT_GT(level, previous) << sigma;
    previous = level;
  }
}

TEST(NrSortKeys, AscendingByValueThenIndex) {
  NrIntKey a{3, 1}, b{3, 0}, c{-1, 9};
  EXPECT_EQ(int_cmp(&a, &b), 1);
  EXPECT_EQ(int_cmp(&b, &a), -1);
  EXPECT_EQ(int_cmp(&c, &a), -1);
  EXPECT_EQ(int_cmp(&a, &a), 0);
  NrFloatKey f{0.5f, 4}, g{0.25f, 7};
  EXPECT_EQ(float_cmp(&f, &g), 1);
  EXPECT_EQ(float_cmp(&g, &f), -1);
  EXPECT_EQ(float_cmp(&g, &g), 0);
}

}  // namespace
}  // namespace vt
