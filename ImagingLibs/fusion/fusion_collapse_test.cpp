#include "fusion/fusion_collapse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fusion/fusion_pyramid.h"

namespace vt {
namespace {

MethodSettings plain(float sharpness = 0.0f) {
  MethodSettings s{};
  s[8] = sharpness;
  return s;
}

TEST(FusionCollapse, DetailGainPerLevel) {
  struct Case {
    float sharpness;
    int levels, level;
    float gain;
  };
  const Case cases[] = {
      {2, 8, 0, 0.4f},  {2, 8, 7, 0.4f},    {5, 3, 1, 1.0f},    {10, 4, 0, 2.8f}, {10, 4, 1, 2.4f},
      {10, 4, 2, 2.0f}, {10, 4, 3, 1.6666666f}, {10, 1, 0, 2.0f},  // one level: Sharpness / 5
      {0, 6, 0, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(fusion_detail_gain(c.sharpness, c.levels, c.level), c.gain, 2e-6f)
        << c.sharpness << " " << c.levels << " " << c.level;
}

TEST(FusionCollapse, DetailBoostWorkedExamples) {
  // Coarse level uniform 16384 expands to 16384, so the fine result is 16384 + boosted detail.
  const int cases[][2] = {{100, 139}, {-100, -139}, {1000, 1251}, {5000, 5000}, {0, 0}};
  for (const auto& c : cases) {
    std::vector<std::uint16_t> pyr(16 + 4, 16384);
    for (int i = 0; i < 16; ++i) pyr[i] = static_cast<std::uint16_t>(32767 + c[0]);
    ASSERT_EQ(fusion31et32(4, 4, 2, 2, 1, 0.4f, 16, 0, 0, 16, pyr.data()), 4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(pyr[i] - 16384, c[1]) << c[0];
  }
  std::vector<std::uint16_t> pyr(20, 100);
  EXPECT_EQ(fusion31et32(4, 4, 2, 2, 1, 0.4f, 8, 0, 0, 16, pyr.data()), -16);
  EXPECT_EQ(pyr, std::vector<std::uint16_t>(20, 100));
}

TEST(FusionCollapse, FlatPyramidCollapsesToItsTopLevel) {
  const int w = 16, h = 12, spp = 3, levels = 2;
  const auto L = fusion_pyramid_levels(w, h, levels, spp);
  std::vector<std::uint16_t> pyr(L.total, 32767);
  std::fill(pyr.begin() + static_cast<std::ptrdiff_t>(L.off[levels]), pyr.end(), 16384);
  std::vector<std::uint16_t> out(w * h * spp, 1);
  const MethodSettings s = plain(2.0f);
  ASSERT_EQ(fusion3(&s, levels, w, h, spp, 16, 16, w * spp, 0, 0, pyr.data(), out.data()), w * h * spp);
  for (auto v : out) ASSERT_EQ(v, 32768);
  // No detail level: nothing collapsed or written.
  std::vector<std::uint16_t> untouched(w * h * spp, 1);
  EXPECT_EQ(fusion3(&s, 0, w, h, spp, 16, 16, w * spp, 0, 0, pyr.data(), untouched.data()), 0);
  EXPECT_EQ(untouched, std::vector<std::uint16_t>(w * h * spp, 1));
  // bitsOut other than 8 or 16: collapsed, not written, still the sample count.
  EXPECT_EQ(fusion3(&s, levels, w, h, spp, 12, 16, w * spp, 0, 0, pyr.data(), untouched.data()), w * h * spp);
  EXPECT_EQ(untouched, std::vector<std::uint16_t>(w * h * spp, 1));
}

// Finishes one pixel of level 0 (three samples) with the given settings.
template <class Out>
std::vector<int> finish(const MethodSettings& s, int bits, std::vector<std::uint16_t> px, int swap = 0) {
  std::vector<Out> out(3, 0);
  EXPECT_EQ(fusion33(&s, 1, 1, 3, bits, 16, 3, swap, px.data(), out.data()), 1);
  return std::vector<int>(out.begin(), out.end());
}

TEST(FusionCollapse, FinishingWorkedExamples) {
  const MethodSettings none = plain();
  EXPECT_EQ(finish<std::uint16_t>(none, 16, {40000, 16384, 0}), (std::vector<int>{65535, 32768, 0}));
  EXPECT_EQ(finish<std::uint8_t>(none, 8, {32767, 16384, 0}), (std::vector<int>{255, 128, 0}));
  // Swap: red goes to the last sample.
  EXPECT_EQ(finish<std::uint8_t>(none, 8, {32767, 16384, 0}, 1), (std::vector<int>{0, 128, 255}));
  // Saturation 0.5 and MidtonesAdjustment −0.7 truncate to 0: no effect.
  MethodSettings weak = plain();
  weak[3] = 0.5f;
  weak[6] = -0.7f;
  EXPECT_EQ(finish<std::uint16_t>(weak, 16, {20000, 12000, 8000}), finish<std::uint16_t>(none, 16, {20000, 12000, 8000}));
  // Saturation 10 doubles the HSL saturation (up to 1), lightness kept.
  MethodSettings sat = plain();
  sat[3] = 10.0f;
  const auto rgb = finish<std::uint16_t>(sat, 16, {20000, 16000, 12000});
  float h0, s0, l0, h1, s1, l1;
  frgb2hsl(40000 / 65536.f, 32000 / 65536.f, 24000 / 65536.f, &h0, &s0, &l0);
  frgb2hsl(rgb[0] / 65536.f, rgb[1] / 65536.f, rgb[2] / 65536.f, &h1, &s1, &l1);
  EXPECT_NEAR(s1, 2 * s0, 1e-3);
  EXPECT_NEAR(l1, l0, 1e-4);
  EXPECT_NEAR(h1, h0, 1e-3);
  // Midtones +20: power 2^(−1) = square root, brightening.
  MethodSettings mid = plain();
  mid[6] = 20.0f;
  EXPECT_EQ(finish<std::uint16_t>(mid, 16, {8192, 8192, 8192})[0], 32768);  // sqrt(0.25) × 65536
  // WhiteClip 1 maps 99 % of full scale to full scale.
  MethodSettings white = plain();
  white[4] = 1.0f;
  EXPECT_EQ(finish<std::uint16_t>(white, 16, {32440, 16220, 0}), (std::vector<int>{65535, 32767, 0}));
  // BlackClip 10: 10 % of full scale becomes black.
  MethodSettings black = plain();
  black[5] = 10.0f;
  EXPECT_EQ(finish<std::uint16_t>(black, 16, {3276, 3277, 32768}), (std::vector<int>{0, 0, 65535}));
}

TEST(FusionCollapse, SaturationOfOvershootsKeepsTheirHue) {
  // The collapsed pyramid can overshoot the top of the range at sharp edges (level 0 holds
  // 15-bit values, so up to twice the top). A clipped red stays a red under a saturation
  // change, instead of going through HSL at lightness above 1/2 of the range and coming
  // back pink.
  MethodSettings sat = plain();
  sat[3] = 5.0f;
  struct Case {
    int bits;
    std::vector<std::uint16_t> level0;
  } cases[] = {
      {16, {48000, 3300, 3300}},  // (1.46, 0.10, 0.10) of the range
      {8, {60000, 3300, 3300}},   // (1.83, 0.10, 0.10)
      {16, {65535, 20000, 3300}}, // an orange twice the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level0[0]);
    const auto px = c.bits == 16 ? finish<std::uint16_t>(sat, 16, c.level0) : finish<std::uint8_t>(sat, 8, c.level0);
    const float top = c.bits == 16 ? 65535.0f : 255.0f;
    EXPECT_EQ(px[0], static_cast<int>(top));
    EXPECT_LT(px[2], 0.2f * top);
    // The hue of the clamped input is kept within 2 degrees.
    const float scale = c.bits == 16 ? 2.0f / 65536.0f : 1.0f / 128.0f / 256.0f;
    float h0, s0, l0, h1, s1, l1;
    frgb2hsl(std::min(1.0f, c.level0[0] * scale), std::min(1.0f, c.level0[1] * scale),
             std::min(1.0f, c.level0[2] * scale), &h0, &s0, &l0);
    frgb2hsl(px[0] / top, px[1] / top, px[2] / top, &h1, &s1, &l1);
    EXPECT_NEAR(h1 * 360.0f, h0 * 360.0f, 2.0f);
  }
}

TEST(FusionCollapse, CrossedLevelsAndCorruptSettingsStaySane) {
  // WhiteClip + BlackClip of 100 or more would invert the picture or divide by zero: the
  // levels step is left out.
  const MethodSettings none = plain();
  const std::vector<std::uint16_t> px = {20000, 12000, 8000};
  for (auto clips : {std::pair<float, float>{60, 40}, {70, 50}, {100, 0}, {0, 100}}) {
    MethodSettings s = plain();
    s[4] = clips.first;
    s[5] = clips.second;
    EXPECT_EQ(finish<std::uint16_t>(s, 16, px), finish<std::uint16_t>(none, 16, px)) << clips.first;
  }
  // Settings that are not numbers or huge: outputs stay in range, no undefined conversion.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float v : {nan, 1e30f, -1e30f, -50.0f}) {
    MethodSettings s = plain(v);
    s[3] = s[6] = s[4] = s[5] = v;
    for (int c : finish<std::uint16_t>(s, 16, px)) {
      EXPECT_GE(c, 0);
      EXPECT_LE(c, 65535);
    }
  }
}

TEST(FusionCollapse, HslRoundTrip) {
  const float colours[][3] = {{0.8f, 0.2f, 0.1f}, {0.1f, 0.7f, 0.3f}, {0.2f, 0.3f, 0.9f}, {0.5f, 0.5f, 0.5f}};
  for (const auto& c : colours) {
    float h, s, l, r, g, b;
    EXPECT_EQ(frgb2hsl(c[0], c[1], c[2], &h, &s, &l), 1);
    EXPECT_EQ(fhsl2rgb(h, s, l, &r, &g, &b), 1);
    EXPECT_NEAR(r, c[0], 1e-4f);
    EXPECT_NEAR(g, c[1], 1e-4f);
    EXPECT_NEAR(b, c[2], 1e-4f);
  }
}

}  // namespace
}  // namespace vt
