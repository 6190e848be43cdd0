#include "tonemap/zevadizu_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/colour.h"
#include "testing/hdr_fixtures.h"
#include "testing/support.h"
#include "testing/tonemap_dims.h"

namespace {

using vt::testing::rgb_dims;
vt::OptimParam one_thread() { return vt::testing::run_threads(1); }

vt::MethodSettings mapping(float white, float black) {
  vt::MethodSettings s{};
  s[3] = white;
  s[4] = black;
  s[18] = 5.0f;
  return s;
}

std::vector<float> stretch(const std::vector<float>& lum, int w, int h, float white, float black, int* rc) {
  const auto s = mapping(white, black);
  std::vector<float> out(lum.size(), -1.0f);
  *rc = vt::zz_map_scaling(&s, lum.data(), out.data(), rgb_dims(w, h), one_thread());
  return out;
}

TEST(ZzMapScaling, ConstantLuminance) {
  int rc = 0;
  auto out = stretch(std::vector<float>(12, 3.0f), 4, 3, 0.0f, 0.0f, &rc);
  EXPECT_EQ(rc, 3);
  for (float v : out) EXPECT_FLOAT_EQ(v, 0.5f);  // span 2 × L
  out = stretch(std::vector<float>(12, 3.0f), 4, 3, 0.0f, 0.25f, &rc);
  for (float v : out) EXPECT_EQ(v, 0.0f);  // black point just above L
}

TEST(ZzMapScaling, RampClipsTheDarkestAndKeepsValuesAboveOne) {
  std::vector<float> lum(1000);
  for (int i = 0; i < 1000; ++i) lum[i] = 1.0f + i;
  int rc = 0;
  const auto out = stretch(lum, 100, 10, 0.6f, 0.25f, &rc);
  EXPECT_EQ(rc, 10);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[1], 0.0f);  // the darkest 0.25 % (2.5 pixels) go to 0
  EXPECT_GT(out[999], 1.0f);  // no upper clamp
  EXPECT_LT(out[999], 1.01f);
}

TEST(ZzMapScaling, ZeroSpanNeverDividesByZero) {
  // Mostly black frames (a star field) and an all-zero luminance: the white bin falls on the
  // black bin, so the span would be 0; every value must stay finite.
  std::vector<float> stars(10000, 0.0f);
  for (int i = 0; i < 10000; i += 997) stars[i] = 50.0f;
  struct Case { std::vector<float> lum; float white, black; };
  for (const Case& c : {Case{stars, 2.0f, 0.0f}, Case{stars, 5.0f, 0.25f},
                        Case{std::vector<float>(10000, 0.0f), 0.6f, 0.25f},
                        Case{std::vector<float>(10000, 0.0f), 0.6f, 0.0f}}) {
    int rc = 0;
    const auto out = stretch(c.lum, 100, 100, c.white, c.black, &rc);
    EXPECT_EQ(rc, 100);
    for (float v : out) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
  }
}

// The black and white points come from per-band histograms added together: every band count
// and every size (one row, one column, odd heights) gives the one-band stretch.
TEST(ZzMapScaling, BandHistogramsGiveTheOneBandStretch) {
  struct Size { int w, h; };
  for (const Size sz : {Size{3, 1}, Size{1, 200}, Size{5, 129}, Size{64, 48}, Size{37, 301}}) {
    const std::size_t n = static_cast<std::size_t>(sz.w) * sz.h;
    std::vector<float> lum(n);
    vt::testing::Lcg rng(11);
    // Dark and bright tails of a few pixels each, so that both clips fall inside the tails.
    for (std::size_t i = 0; i < n; ++i) lum[i] = (i % 53 == 0 ? 0.01f : i % 61 == 0 ? 90.0f : 1.0f) + rng.unit();
    for (const float black : {0.25f, 3.0f}) {
      const auto s = mapping(0.6f, black);
      std::vector<float> first;
      for (int threads : {1, 3, 8}) {
        std::vector<float> out(n, -1.0f);
        ASSERT_EQ(vt::zz_map_scaling(&s, lum.data(), out.data(), rgb_dims(sz.w, sz.h), vt::testing::run_threads(threads)),
                  sz.h);
        if (threads == 1) {
          first = out;
        } else {
          EXPECT_EQ(out, first) << sz.w << " x " << sz.h << ", " << threads << " threads, black " << black;
        }
      }
      // With 3 % black clip at least that share of the pixels is 0 (when there is more than one).
      if (black == 3.0f && n > 1) {
        std::size_t zeros = 0;
        for (float v : first) zeros += v == 0.0f;
        EXPECT_GE(static_cast<double>(zeros), 0.03 * static_cast<double>(n)) << sz.w << " x " << sz.h;
      }
    }
  }
}

TEST(ZzMapScaling, Codes) {
  int rc = 0;
  stretch({1.0f, -0.5f}, 2, 1, 0.6f, 0.25f, &rc);
  EXPECT_EQ(rc, -101);
  stretch({}, 0, 0, 0.6f, 0.25f, &rc);
  EXPECT_EQ(rc, -102);
  vt::testing::AllocFailureScope fail(1);
  stretch({1.0f, 2.0f}, 2, 1, 0.6f, 0.25f, &rc);
  EXPECT_EQ(rc, -4);
}

TEST(ZzAcquistion, LogLuminanceOfEachDepth) {
  float decode[256];
  vt::exp_lut(decode, -8);
  // RGBE: ln(Y × 2^(E − 136)) with Y from the mantissas; black pixels stay untouched.
  const auto rgbe = vt::testing::make_rgbe(2, 1, [](int x, int, float* rgb) {
    rgb[0] = rgb[1] = rgb[2] = x == 0 ? 0.75f : 0.0f;
  });
  std::vector<float> level(2, 42.0f);
  EXPECT_EQ(vt::zz_acquistion(decode, rgbe.data(), level.data(), rgb_dims(2, 1)), 1);
  EXPECT_NEAR(level[0], std::log(0.75f), 1e-5);
  EXPECT_EQ(level[1], 42.0f);
  // 8-bit: a grey sample of 255 is linearised to 255.
  const std::vector<std::uint8_t> grey = {255, 255, 255, 0, 0, 0};
  EXPECT_EQ(vt::zz_acquistion(decode, grey.data(), level.data(), rgb_dims(2, 1, 8)), 1);
  EXPECT_NEAR(level[0], std::log(255.0f), 1e-5);
  // 16-bit mid grey: (32768 / 65535)^2.2 × 65535.
  const std::vector<std::uint16_t> g16 = {32768, 32768, 32768};
  EXPECT_EQ(vt::zz_acquistion(decode, reinterpret_cast<const std::uint8_t*>(g16.data()), level.data(), rgb_dims(1, 1, 16)), 1);
  EXPECT_NEAR(level[0], std::log(std::pow(32768.0 / 65535, 2.2) * 65535), 1e-4);
  EXPECT_EQ(vt::zz_acquistion(decode, grey.data(), level.data(), rgb_dims(2, 1, 12)), 0);
  EXPECT_EQ(vt::zz_acquistion(decode, nullptr, level.data(), rgb_dims(2, 1)), -1);
}

// One pixel through the final pass: RGBE mantissas r, g, b (E 136), stretched luminance L.
std::vector<int> final_pixel(const vt::MethodSettings& s, std::uint8_t r, std::uint8_t g, std::uint8_t b, float L,
                             int bitsOut = 8) {
  const std::vector<std::uint8_t> src = {r, g, b, 136};
  std::vector<std::uint8_t> out(6, 0xEE);
  EXPECT_EQ(vt::zz_final(nullptr, &s, src.data(), &L, out.data(), 0.0f, rgb_dims(1, 1, 32, bitsOut), one_thread()), 1);
  if (bitsOut == 8) return {out[0], out[1], out[2]};
  const auto* o16 = reinterpret_cast<const std::uint16_t*>(out.data());
  return {o16[0], o16[1], o16[2]};
}

TEST(ZzFinal, GammaSaturationAndGrey) {
  auto s = mapping(0.6f, 0.25f);
  // Defaults: G = 0.8, e = 1 / 1.76; a grey pixel stays grey.
  const int expect = static_cast<int>(static_cast<float>(std::pow(0.5, 1 / 1.76)) * 255.0f);
  auto px = final_pixel(s, 100, 100, 100, 0.5f);
  EXPECT_NEAR(px[0], expect, 1);
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
  // Midtone + slot 18 at 5 + 0.61 / 0.045 or more: e falls back to 1 / 2.2, as for G ≤ 0.2.
  for (float mid : {14.0f, -20.0f, std::nanf("")}) {
    s[8] = mid;
    const int fallback = static_cast<int>(static_cast<float>(std::pow(0.5, 1 / 2.2)) * 255.0f);
    EXPECT_NEAR(final_pixel(s, 100, 100, 100, 0.5f)[0], fallback, 1) << mid;
  }
  s[8] = 0;
  // Saturation −10: every lit pixel becomes grey.
  s[13] = -10;
  px = final_pixel(s, 200, 30, 5, 0.7f);
  EXPECT_EQ(px[0], px[1]);
  EXPECT_EQ(px[1], px[2]);
  s[13] = 0;
  // A black pixel and a stretched value of 0 give 0.
  EXPECT_EQ(final_pixel(s, 0, 0, 0, 0.9f), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(final_pixel(s, 200, 30, 5, 0.0f), (std::vector<int>{0, 0, 0}));
  // Values above the range clamp; 16-bit output uses 65535.
  EXPECT_EQ(final_pixel(s, 100, 100, 100, 4.0f), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(final_pixel(s, 100, 100, 100, 4.0f, 16), (std::vector<int>{65535, 65535, 65535}));
  // A stretched value that is not a number gives 0, not an undefined conversion.
  EXPECT_EQ(final_pixel(s, 100, 100, 100, std::nanf("")), (std::vector<int>{0, 0, 0}));
}

TEST(ZzFinal, ColourTemperatureFromUncheckedSettings) {
  EXPECT_EQ(vt::zz_kelvin(0.0f), 0);
  EXPECT_EQ(vt::zz_kelvin(1.0f), 6240);
  EXPECT_EQ(vt::zz_kelvin(25.0f), 1667);  // 6500 − 6500 = 0 K would divide by zero
  EXPECT_EQ(vt::zz_kelvin(1e30f), 1667);
  EXPECT_EQ(vt::zz_kelvin(-1e30f), 25000);
  EXPECT_EQ(vt::zz_kelvin(std::numeric_limits<float>::infinity()), 1667);
  EXPECT_EQ(vt::zz_kelvin(std::nanf("")), 0);
  auto s = mapping(0.6f, 0.25f);
  for (float t : {-1e30f, -100.0f, -4.0f, 4.0f, 25.0f, 26.0f, 1e30f, std::nanf("")}) {
    s[12] = t;
    const auto px = final_pixel(s, 180, 120, 60, 0.6f);
    for (int v : px) EXPECT_TRUE(v >= 0 && v <= 255) << t;
  }
  // A warmer setting (negative slot: higher kelvin) adds blue relative to red.
  s[12] = -8;
  const auto cool = final_pixel(s, 120, 120, 120, 0.6f);
  s[12] = 8;
  const auto warm = final_pixel(s, 120, 120, 120, 0.6f);
  EXPECT_GT(cool[2] - cool[0], warm[2] - warm[0]);
}

std::vector<int> g_steps;
void count_step(int*, float) { g_steps.push_back(1); }

TEST(ZzFinal, BandsGiveTheSameOutputAndBandZeroReports) {
  const int w = 17, h = 30;
  vt::testing::Lcg rng(5);
  const auto src = vt::testing::make_rgbe(w, h, [&](int, int, float* rgb) {
    rgb[0] = rng.unit() * 4;
    rgb[1] = rng.unit() * 4;
    rgb[2] = rng.unit() * 4;
  });
  std::vector<float> lum(static_cast<std::size_t>(w) * h);
  for (auto& v : lum) v = rng.unit() * 1.2f;
  auto s = mapping(0.6f, 0.25f);
  s[12] = 3;
  s[13] = 4;
  for (int layout : {0, 3}) {
    auto d = rgb_dims(w, h, 32, 16);
    d[vt::kDimLayoutOut] = layout;
    if (layout == 3) d[vt::kDimSpp] = 1, d[vt::kDimStrideOut] = w;
    std::vector<std::vector<std::uint8_t>> outs;
    for (int n : {1, 3, 8}) {
      vt::OptimParam o = one_thread();
      o.nThreads = n;
      std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 6, 0);
      g_steps.clear();
      EXPECT_EQ(vt::zz_final(count_step, &s, src.data(), lum.data(), out.data(), 0.0f, d, o), h);
      // One thread: ten reports; eight bands of 3 rows: band 0 is too short to report.
      if (n == 1) {
        EXPECT_EQ(g_steps.size(), 10u);
      } else if (n == 8) {
        EXPECT_EQ(g_steps.size(), 0u);
      }
      outs.push_back(out);
    }
    EXPECT_EQ(outs[1], outs[0]) << layout;
    EXPECT_EQ(outs[2], outs[0]) << layout;
  }
  vt::testing::AllocFailureScope fail(1, -1);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
  const auto src8 = std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, 9);
  vt::OptimParam o = one_thread();
  o.nThreads = 4;
  EXPECT_EQ(vt::zz_final(nullptr, &s, src8.data(), lum.data(), out.data(), 0.0f, rgb_dims(w, h, 8), o), -4);
}

}  // namespace
