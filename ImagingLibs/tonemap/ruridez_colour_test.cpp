// The colour pass's saturation boost of the blend's global rendering: values outside [0, 1]
// are clamped before the HSL round trip, values inside it keep their bytes.
#include "tonemap/ruridez_colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/colour.h"
#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "testing/tonemap_dims.h"

namespace vt {
namespace {

// Float source (kind 10): no curve (Strength 100, no shadow clip), no white balance, no tonal
// zones, gamma control 50 (Lout = b^2.2). The global rendering of a pixel is then its samples
// times wp (the exponent gp is 1 for float sources).
MethodSettings boost_settings(float saturation, float highlights, float shadows) {
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  s[1] = 100.0f;
  s[2] = saturation;
  s[3] = 0.0f;  // WhiteClip 0: wp = 0.99999 / e^stats[6] when slot 9 is set
  s[9] = highlights;
  s[10] = shadows;
  s[11] = 0.0f;
  s[12] = 0.0f;
  s[13] = 0.0f;
  s[14] = 0.0f;
  return s;
}

const float kStats[10] = {1.0f, 10.0f, 0.1f, 0.0f, -1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

// One row of float pixels through tm31 with a constant plane value; 8-bit output.
std::vector<std::uint8_t> colour_row(const MethodSettings& s, const std::vector<float>& rgb, float planeValue) {
  const int w = static_cast<int>(rgb.size() / 3);
  const std::vector<float> plane(static_cast<std::size_t>(w), planeValue);
  std::vector<std::uint8_t> out(rgb.size(), 0xAB);
  EXPECT_EQ(tm31(10, &s, kStats, nullptr, nullptr, nullptr, testing::rgb_dims(w, 1, 32, 8), testing::run_threads(1),
                 rgb.data(), plane.data(), out.data()),
            1);
  return out;
}

// The documented step on its own, without a clamp: g = samples × wp through rgb2hsl_norm,
// saturation × f (at most 1), hsl2rgb_norm, stored as 8 bits. For values inside [0, 1] this
// is what the pass must give, byte for byte.
std::uint8_t unclamped_step(const float* rgb, float wp, float f, int channel) {
  float g[3], hsl[3];
  for (int i = 0; i < 3; ++i) g[i] = rgb[i] * wp;
  rgb2hsl_norm(g, hsl);
  hsl[1] = std::min(1.0f, hsl[1] * f);
  hsl2rgb_norm(hsl, g);
  const float v = g[channel] * 255.0f;
  return !(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : static_cast<std::uint8_t>(v));
}

float hue_degrees(float r, float g, float b) {
  const float rgb[3] = {r, g, b};
  float hsl[3];
  rgb2hsl_norm(rgb, hsl);
  return hsl[0] * 360.0f;
}

// Difference of two hues in degrees, across 0/360.
float hue_distance(float a, float b) {
  const float d = std::fabs(a - b);
  return std::min(d, 360.0f - d);
}

TEST(ColourPassBoost, SinglePixelsOfTheGlobalRendering) {
  // HighlightsSmoothing 100 with a zero plane: Lout = 0 < gl, weight 1, so each output pixel is
  // the boosted global rendering alone. ColorSaturation 70 raises the saturation (k = 4, f =
  // 1.4), 20 lowers it (k = −6, f = 0.4).
  const float wp = 0.99999f;  // (100 − 0.001) / 100 / e^0
  struct Case {
    const char* name;
    float saturation;
    float rgb[3];
    bool inRange;
    std::uint8_t expected[3];  // for the pixels beyond the range
  } cases[] = {
      // Unclamped, this red had lightness 0.8 and came back (255, 152, 152), a pale pink.
      {"clipped red, raised", 70.0f, {1.5f, 0.1f, 0.1f}, false, {255, 25, 25}},
      // Lightness above 1 turned the unclamped saturation negative and G and B below 0:
      // (255, 0, 0), its orange tint lost.
      {"bright red, raised", 70.0f, {3.0f, 0.15f, 0.12f}, false, {255, 38, 30}},
      // The orange of the clamped values; unclamped (254, 191, 165), a pale salmon.
      {"clipped orange, raised", 70.0f, {1.6f, 0.5f, 0.05f}, false, {255, 127, 12}},
      // Lowered saturation of a clipped red: a duller red of the clamped lightness; unclamped
      // (255, 152, 152), the pink of the raised one.
      {"clipped red, lowered", 20.0f, {1.5f, 0.1f, 0.1f}, false, {186, 94, 94}},
      {"saturated red in range", 70.0f, {0.9f, 0.2f, 0.1f}, true, {}},
      {"pale colour in range", 70.0f, {0.6f, 0.55f, 0.5f}, true, {}},
      {"top of the range", 70.0f, {1.0f, 0.3f, 0.0f}, true, {}},
      {"saturated red in range, lowered", 20.0f, {0.9f, 0.2f, 0.1f}, true, {}},
      {"dark blue in range, lowered", 20.0f, {0.02f, 0.05f, 0.3f}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float f = c.saturation == 70.0f ? 1.4f : 0.4f;
    const std::vector<std::uint8_t> out =
        colour_row(boost_settings(c.saturation, 100.0f, 0.0f), {c.rgb[0], c.rgb[1], c.rgb[2]}, 0.0f);
    if (c.inRange) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], unclamped_step(c.rgb, wp, f, i)) << "channel " << i;
      continue;
    }
    EXPECT_EQ(out[0], c.expected[0]);
    EXPECT_EQ(out[1], c.expected[1]);
    EXPECT_EQ(out[2], c.expected[2]);
    // The hue of the clamped samples is kept within 2 degrees.
    const float h0 = hue_degrees(std::min(1.0f, c.rgb[0] * wp), std::min(1.0f, c.rgb[1] * wp),
                                 std::min(1.0f, c.rgb[2] * wp));
    EXPECT_LT(hue_distance(hue_degrees(out[0] / 255.0f, out[1] / 255.0f, out[2] / 255.0f), h0), 2.0f);
    if (c.saturation == 70.0f) {
      EXPECT_EQ(out[0], 255);
      if (c.rgb[1] < 0.2f) {
        EXPECT_LT(out[1], 0.2f * 255.0f);
      }
      EXPECT_LT(out[2], 0.2f * 255.0f);
    }
  }
}

TEST(ColourPassBoost, ShadowBlendAloneKeepsAClippedRedRed) {
  // ShadowsSmoothing alone leaves the global rendering unscaled (wp = 1): with a plane value of
  // 1 (Lout = 1 > gl) the pixel is half its own rendering, half the boosted global one. The
  // red (1.5, 0.1, 0.1) came out (255, 91, 91) before the clamp; each rendering now keeps G
  // and B low. An in-range pixel gets the unclamped step's value in the blend.
  const MethodSettings s = boost_settings(70.0f, 0.0f, 100.0f);
  const std::vector<std::uint8_t> out = colour_row(s, {1.5f, 0.1f, 0.1f, 0.9f, 0.2f, 0.1f}, 1.0f);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 27);
  EXPECT_EQ(out[2], 27);
  // In range: (0.9, 0.2, 0.1) boosted by 1.4 reaches saturation 1 at lightness 0.5, about
  // (1, 0.125, 0); the local rendering (c / Y)^1.54 adds its half.
  const float px[3] = {0.9f, 0.2f, 0.1f};
  const float Y = px[0] * 0.2126f + px[1] * 0.7152f + px[2] * 0.0722f;
  for (int i = 0; i < 3; ++i) {
    float g[3] = {px[0], px[1], px[2]}, hsl[3];
    rgb2hsl_norm(g, hsl);
    hsl[1] = std::min(1.0f, hsl[1] * 1.4f);
    hsl2rgb_norm(hsl, g);
    const float local = static_cast<float>(std::pow(static_cast<double>(px[i] / Y), static_cast<double>(0.7f * 2.2f)));
    const float v = (0.5f * g[i] + (1.0f - 0.5f) * local) * 255.0f;
    const int expected = !(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v));
    EXPECT_EQ(out[3 + i], expected) << "channel " << i;
  }
}

TEST(ColourPassBoost, OneThreadEqualsSeveral) {
  // A 16-bit chart of saturated and pale colours from deep shadow to far above white (the
  // linear values of kinds 1 and 2 are on the sample scale, so without the highlight blend's
  // scale the global rendering is far above 1), through the whole stage with its band split.
  const int w = 29, h = 37;
  std::vector<std::uint16_t> src(std::size_t{3} * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t p = std::size_t{3} * (static_cast<std::size_t>(y) * w + x);
      const int level = 200 + (y * 1777 + x * 613) % 65000;
      src[p] = static_cast<std::uint16_t>(level);
      src[p + 1] = static_cast<std::uint16_t>(level * ((x * 7) % 11) / 10);
      src[p + 2] = static_cast<std::uint16_t>(level * ((y * 3 + x) % 5) / 9);
    }
  std::vector<float> lin(65536);
  for (int i = 0; i < 65536; ++i) lin[i] = static_cast<float>(std::pow(i / 65535.0, 2.2) * 65535.0);
  std::vector<float> result(std::size_t{1} * w * h);
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = static_cast<float>((i * 29) % 103) / 40.0f;
  const float stats[10] = {900.0f, 70.0f, 0.5f, 6.5f, 4.0f, 8.5f, 10.5f, 0.0f, 0.0f, 0.0f};
  const struct {
    const char* name;
    float saturation, highlights, shadows;
  } settings[] = {
      {"both blends, raised", 70.0f, 30.0f, 20.0f},
      {"shadow blend alone, raised", 80.0f, 0.0f, 40.0f},
      {"highlight blend, lowered", 20.0f, 50.0f, 0.0f},
  };
  float table[256] = {};
  for (const auto& c : settings) {
    SCOPED_TRACE(c.name);
    MethodSettings s;
    tmparam_default(kMethodRuridez, kKind16, &s);
    s[2] = c.saturation, s[9] = c.highlights, s[10] = c.shadows;
    const DimParam d = testing::rgb_dims(w, h, 16, 16);
    std::vector<std::uint16_t> one(src.size()), many(src.size());
    std::vector<float> plane(result.size());
    std::vector<std::uint16_t> in = src;
    ASSERT_EQ(calc_tm3_from(1, &s, stats, table, lin.data(), nullptr, d, testing::run_threads(1), in.data(),
                            result.data(), plane.data(), one.data()),
              h);
    const auto [lo, hi] = std::minmax_element(one.begin(), one.end());
    EXPECT_LT(*lo, 1000);
    EXPECT_EQ(*hi, 65535);
    for (int threads : {3, 8}) {
      std::fill(many.begin(), many.end(), 0xABCD);
      ASSERT_EQ(calc_tm3_from(1, &s, stats, table, lin.data(), nullptr, d, testing::run_threads(threads), in.data(),
                              result.data(), plane.data(), many.data()),
                h - (threads - 1) * (h / threads));
      EXPECT_EQ(one, many) << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace vt
