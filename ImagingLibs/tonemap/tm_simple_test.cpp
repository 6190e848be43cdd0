#include "tonemap/tm_simple.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/colour.h"
#include "foundation/hdr_stats.h"
#include "foundation/rgbe.h"
#include "resources/factory_preset_settings.h"
#include "testing/image_compare.h"

namespace vt {
namespace {

// A small HDR scene: a horizontal luminance ramp over 12 stops with coloured rows.
struct Scene {
  int w, h;
  std::vector<float> rgb;         // interleaved floats
  std::vector<std::uint8_t> rgbe;  // the same as an RgbeImage
  float stats[10];
  float table[256];
};

Scene make_scene(int w, int h) {
  Scene s{w, h, std::vector<float>(static_cast<std::size_t>(w) * h * 3), {}, {}, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float L = std::ldexp(1.0f, -6) * std::pow(2.0f, 12.0f * x / (w - 1));
      float* p = &s.rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = L * (1.0f + 0.5f * (y % 3 == 0));
      p[1] = L;
      p[2] = L * (1.0f + 0.5f * (y % 3 == 2));
    }
  s.rgbe.resize(rgbe_size(w, h));
  float mn, mx, mean;
  fbuf2rgbe(w, h, 3, &mn, &mx, &mean, s.rgb.data(), s.rgbe.data());
  exp_lut(s.table, -8);
  logMinMaxMoy(w, h, s.table, s.rgbe.data(), s.stats);
  return s;
}

DimParam dims(int w, int h, int bitsOut, int spp = 3) {
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  d[kDimSpp] = spp;
  d[kDimBitsIn] = 32;
  d[kDimBitsOut] = bitsOut;
  d[kDimStrideOut] = w * spp;
  return d;
}

OptimParam threads(int n) {
  OptimParam o;
  init_optim_param(&o);
  o.nThreads = n;
  return o;
}

MethodSettings defaults() {
  MethodSettings s;
  tmparam_default(kMethodVada, kKindRgbe, &s);
  return s;
}

template <class T>
std::vector<T> render(const Scene& sc, const MethodSettings& s, DimParam d, int nThreads, int* result = nullptr) {
  std::vector<T> out(static_cast<std::size_t>(d[kDimWidth]) * d[kDimHeight] * d[kDimSpp], 0);
  const int r = tm_simple(&s, sc.stats, sc.table, sc.rgbe.data(), out.data(), d, threads(nThreads));
  if (result) *result = r;
  return out;
}

TEST(VadaVororizara, CompressionAndFlatImageExponents) {
  const float stats[10] = {-3.0f, 2.0f, 0.0f, -0.5f, 1.5f, -1.0f};
  const float flat[10] = {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 1.0f};
  MethodSettings s = defaults();
  struct Case {
    float compression;
    const float* stats;
    float want;
  } cases[] = {
      {-10.0f, stats, 0.01f},
      {10.0f, stats, 0.9f},
      {0.0f, flat, 0.3f},   // minimum not below maximum: exponent 0.3 before compression
      {-10.0f, flat, 0.01f},
      {5.0f, flat, 0.6f},   // (10 − 5)/(−10) × (0.9 − 0.3) + 0.9
  };
  for (const auto& c : cases) {
    s[1] = c.compression;
    EXPECT_NEAR(tm_simple_exponent(&s, c.stats), c.want, 1e-6f) << c.compression;
  }
}

TEST(VadaVororizara, ThreadCountsAndPlanarOutputGiveTheSamePicture) {
  const Scene sc = make_scene(37, 23);
  const MethodSettings s = defaults();
  for (int bits : {8, 16}) {
    const DimParam d = dims(sc.w, sc.h, bits);
    int r1 = 0, r8 = 0;
    const auto one = render<std::uint16_t>(sc, s, d, 1, &r1);
    const auto eight = render<std::uint16_t>(sc, s, d, 8, &r8);
    EXPECT_EQ(r1, sc.h);
    EXPECT_EQ(r8, sc.h - 7 * (sc.h / 8));  // the last band's rows
    EXPECT_EQ(one, eight);

    DimParam p = d;
    p[kDimLayoutOut] = 3;
    const auto planar1 = render<std::uint16_t>(sc, s, p, 1);
    const auto planar4 = render<std::uint16_t>(sc, s, p, 4);
    EXPECT_EQ(planar1, planar4);
    // Plane c of the planar picture is channel c of the interleaved one.
    const std::size_t n = static_cast<std::size_t>(sc.w) * sc.h;
    auto sample = [&](const std::vector<std::uint16_t>& v, std::size_t i) {
      return bits == 8 ? reinterpret_cast<const std::uint8_t*>(v.data())[i] : v[i];
    };
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t c = 0; c < 3; ++c) ASSERT_EQ(sample(planar1, c * n + i), sample(one, 3 * i + c));
  }
}

TEST(VadaVororizara, MoreThreadsThanRows) {
  const Scene sc = make_scene(16, 5);
  const MethodSettings s = defaults();
  const DimParam d = dims(16, 5, 8);
  int r = 0;
  const auto one = render<std::uint8_t>(sc, s, d, 1);
  EXPECT_EQ(render<std::uint8_t>(sc, s, d, 8, &r), one);
  EXPECT_GT(r, 0);
  EXPECT_EQ(render<std::uint8_t>(sc, s, d, 200), one);
}

TEST(VadaVororizara, BlackPixelsRampAndSwap) {
  Scene sc = make_scene(64, 3);
  // Pixel (0, 1) becomes black through its exponent alone.
  sc.rgbe[static_cast<std::size_t>(4) * 64 * 1 + 3 * 64] = 0;
  MethodSettings s = defaults();
  s[13] = 5.0f;  // saturation on
  const DimParam d = dims(64, 3, 8);
  const auto out = render<std::uint8_t>(sc, s, d, 2);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(out[static_cast<std::size_t>(64 * 3 + c)], 0);
  // The grey row follows the luminance ramp: never darker to the right, from dark to bright.
  auto grey = [&](int x) { return out[static_cast<std::size_t>((64 + x) * 3 + 1)]; };
  for (int x = 2; x < 64; ++x) EXPECT_GE(grey(x), grey(x - 1)) << x;
  EXPECT_LT(grey(1), 20);
  EXPECT_GT(grey(63), 200);

  DimParam swapped = d;
  swapped[kDimSwapRB] = 1;
  const auto sw = render<std::uint8_t>(sc, s, swapped, 1);
  for (std::size_t i = 0; i < out.size(); i += 3) {
    EXPECT_EQ(sw[i], out[i + 2]);
    EXPECT_EQ(sw[i + 1], out[i + 1]);
    EXPECT_EQ(sw[i + 2], out[i]);
  }
}

TEST(VadaVororizara, SwitchesBelowOneDoNothing) {
  const Scene sc = make_scene(40, 6);
  MethodSettings s = defaults();
  s[12] = 0.0f;
  s[13] = 0.0f;
  const DimParam d = dims(40, 6, 8);
  const auto plain = render<std::uint8_t>(sc, s, d, 1);
  s[12] = 0.9f;   // colour temperature truncates to 0
  s[13] = -0.9f;  // saturation truncates to 0
  EXPECT_EQ(render<std::uint8_t>(sc, s, d, 1), plain);
  s[12] = 5.0f;   // a warmer white balance changes the picture
  EXPECT_NE(render<std::uint8_t>(sc, s, d, 1), plain);
}

TEST(VadaVororizara, FloatInputMatchesRgbe) {
  const Scene sc = make_scene(50, 4);
  const MethodSettings s = defaults();
  DimParam d = dims(50, 4, 8);
  const auto fromRgbe = render<std::uint8_t>(sc, s, d, 1);
  d[kDimInputKind] = 10;
  std::vector<std::uint8_t> fromFloat(fromRgbe.size());
  EXPECT_EQ(tm_simple(&s, sc.stats, sc.table, sc.rgb.data(), fromFloat.data(), d, threads(3)), 4 - 2 * (4 / 3));
  EXPECT_TRUE(testing::images_within(testing::image_ref(fromFloat, 50, 4, 3), testing::image_ref(fromRgbe, 50, 4, 3),
                                     {.tolerance = 3}));
}

TEST(VadaVororizara, DegenerateRangesGiveFiniteOutput) {
  // A flat image (minimum equal to maximum) and clips that meet or cross leave no range to
  // stretch; extreme temperatures leave the daylight locus.
  Scene flat = make_scene(8, 8);
  for (std::size_t i = 0; i < flat.rgbe.size(); i += 1) flat.rgbe[i] = (i % 32) >= 24 ? 130 : 100;
  logMinMaxMoy(8, 8, flat.table, flat.rgbe.data(), flat.stats);
  MethodSettings s = defaults();
  struct Case {
    float white, black, temperature, compression, contrast;
  } cases[] = {{0, 0, 0, 0, 0},      {20, 20, 0, 0, 0},    {40, 0, 0, 0, 0},
               {0, 0, 40, 0, 0},     {0, 0, 32, 0, 0},     {0, 0, 32.4f, 0, 0},  // 100 K, 20 K
               {0, 0, -100, 10, 10}, {0, 0, 0, -10, -10}};
  for (const auto& c : cases) {
    s[3] = c.white;
    s[4] = c.black;
    s[12] = c.temperature;
    s[1] = c.compression;
    s[2] = c.contrast;
    for (const Scene* sc : {&flat}) {
      std::vector<std::uint8_t> out(8 * 8 * 3, 7);
      EXPECT_EQ(tm_simple(&s, sc->stats, sc->table, sc->rgbe.data(), out.data(), dims(8, 8, 8), threads(2)), 4);
      // Every pixel of the flat picture is the same.
      for (std::size_t i = 3; i < out.size(); ++i) ASSERT_EQ(out[i], out[i % 3]);
    }
  }
}

TEST(VadaVororizara, RejectedDepthsAndSizes) {
  const Scene sc = make_scene(4, 4);
  const MethodSettings s = defaults();
  std::vector<std::uint8_t> out(4 * 4 * 3, 0xAB);
  EXPECT_EQ(tm_simple(&s, sc.stats, sc.table, sc.rgbe.data(), out.data(), dims(4, 4, 12), threads(2)), 0);
  EXPECT_EQ(tm_simple(&s, sc.stats, sc.table, sc.rgbe.data(), out.data(), dims(4, 0, 8), threads(2)), 0);
  for (auto b : out) ASSERT_EQ(b, 0xAB);
  EXPECT_EQ(tm_simple(&s, sc.stats, sc.table, sc.rgbe.data(), out.data(), dims(-4, 4, 8), threads(1)), -1);
}

// ---- Saturated colours beyond the output range ----

// Renders float pixels (R, G, B), or the RGBE image of them, into 8- or 16-bit samples
// (returned widened to 16 bits).
std::vector<std::uint16_t> render_floats(const MethodSettings& s, const float* stats, const std::vector<float>& rgb,
                                         int w, int h, int bitsOut, int nThreads, int kind = kKindFloat,
                                         const std::vector<std::uint8_t>* rgbe = nullptr) {
  DimParam d = dims(w, h, bitsOut);
  d[kDimInputKind] = kind;
  float table[256];
  exp_lut(table, -8);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(w) * h * 3, 0);
  const void* src = kind == kKindFloat ? static_cast<const void*>(rgb.data()) : static_cast<const void*>(rgbe->data());
  EXPECT_GT(tm_simple(&s, stats, table, src, out.data(), d, threads(nThreads)), 0);
  if (bitsOut == 8) {
    // Widen the bytes written at the start of the buffer, so that callers index samples.
    std::vector<std::uint16_t> wide(out.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(out.data());
    for (std::size_t i = 0; i < out.size(); ++i) wide[i] = bytes[i];
    return wide;
  }
  return out;
}

// The hue of a sample triple in degrees, and the distance of two hues on the circle.
float hue_degrees(const std::uint16_t* px, float max) {
  const float n[3] = {px[0] / max, px[1] / max, px[2] / max};
  float hsl[3];
  rgb2hsl_norm(n, hsl);
  return 360.0f * hsl[0];
}
float hue_distance(float a, float b) {
  const float d = std::fabs(a - b);
  return std::min(d, 360.0f - d);
}

// An input pixel whose three outputs before the saturation step and the clamp are `target`
// (in units of max): each component in turn found by bisection, repeated because the
// luminance term couples them.
std::vector<float> input_for_outputs(const MethodSettings& s, const float* stats, const float target[3]) {
  std::vector<float> rgb = {1.0f, 1.0f, 1.0f};
  for (int round = 0; round < 12; ++round)
    for (int c = 0; c < 3; ++c) {
      double lo = 0.0, hi = 1e4;
      for (int it = 0; it < 200; ++it) {
        rgb[static_cast<std::size_t>(c)] = static_cast<float>(0.5 * (lo + hi));
        float out[3];
        tm_simple_curve_outputs(&s, stats, 16, rgb.data(), out);
        (out[c] < target[c] * 65535.0f ? lo : hi) = 0.5 * (lo + hi);
      }
    }
  return rgb;
}

TEST(VadaVororizara, SaturationStepOnOutputsBeyondTheRange) {
  const float stats[10] = {-2.0f, 2.0f, 0.0f, 0.0f, 1.0f};
  const float max = 65535.0f;
  MethodSettings clipped = defaults();
  clipped[3] = 10.0f;   // a white clip that lets the brightest inputs pass max
  clipped[13] = 5.0f;   // saturation × 1.5
  MethodSettings saturated = defaults();
  saturated[13] = 5.0f;
  const MethodSettings plain = defaults();

  const float red[3] = {1.5f, 0.1f, 0.1f};
  const std::vector<float> redIn = input_for_outputs(clipped, stats, red);
  {
    // The bisection placed the pixel where asked: without the saturation step it is the
    // clamped (max, 0.1 max, 0.1 max).
    float out[3];
    tm_simple_curve_outputs(&clipped, stats, 16, redIn.data(), out);
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(out[c], red[c] * max, 2.0f) << c;
  }

  enum Expect { kRed, kNegativeStaysDark, kInRangeAsBefore };
  struct Case {
    const char* name;
    const MethodSettings* settings;
    std::vector<float> rgb;
    Expect expect;
  } cases[] = {
      // A clipped bright red: HSL of (1.5, 0.1, 0.1) would have lightness 0.8 and come back
      // as a pale pink (max, 0.6 max, 0.6 max).
      {"clipped red", &clipped, redIn, kRed},
      // A component below zero whose output stays above the curve's pole.
      {"negative component", &saturated, {-3.0f, 4.0f, 8.0f}, kNegativeStaysDark},
      // A component so far below zero that it passes the pole of the curve.
      {"negative beyond the pole", &saturated, {-8.0f, 4.0f, 8.0f}, kNegativeStaysDark},
      {"negative beyond the pole, no saturation step", &plain, {-8.0f, 4.0f, 8.0f}, kNegativeStaysDark},
      // Weighted luminance below 0: the power of the luminance term has no value there.
      {"luminance below zero", &saturated, {-20.0f, 1.0f, 10.0f}, kNegativeStaysDark},
      {"luminance below zero, no saturation step", &plain, {-20.0f, 1.0f, 10.0f}, kNegativeStaysDark},
      // Every output inside the range: the saturation step exactly as before.
      {"inside the range", &saturated, {0.9f, 0.5f, 0.25f}, kInRangeAsBefore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const float luminance = c.rgb[0] * 0.2126f + c.rgb[1] * 0.7152f + c.rgb[2] * 0.0722f;
    if (luminance <= 0.0f) {
      // With these statistics the luminance term is (Y V F + A) a with A = V F: below 0 for
      // a weighted luminance Y below −1.
      ASSERT_LT(luminance, -1.0f);
      float out[3];
      tm_simple_curve_outputs(c.settings, stats, 16, c.rgb.data(), out);
      for (float o : out) EXPECT_FALSE(std::isnan(o));
    }
    const auto px = render_floats(*c.settings, stats, c.rgb, 1, 1, 16, 1);
    switch (c.expect) {
      case kRed:
        EXPECT_EQ(px[0], 65535);
        EXPECT_LT(px[1], 0.2f * max);
        EXPECT_LT(px[2], 0.2f * max);
        EXPECT_LE(hue_distance(hue_degrees(px.data(), max), 0.0f), 2.0f);
        break;
      case kNegativeStaysDark:
        // Not black: the bright positive components keep their brightness, and the negative
        // red, darker than black, does not turn into a bright component.
        EXPECT_EQ(px[0], 0);
        EXPECT_GT(px[2], 0.5f * max) << px[1] << " " << px[2];
        break;
      case kInRangeAsBefore: {
        float out[3];
        tm_simple_curve_outputs(c.settings, stats, 16, c.rgb.data(), out);
        for (float o : out) ASSERT_TRUE(o > 0.0f && o < max) << o;
        float hsl[3], back[3];
        rgb2hsl(out, hsl, max);
        hsl[1] = std::min(1.0f, hsl[1] * 1.5f);
        hsl2rgb(hsl, back, max);
        for (int k = 0; k < 3; ++k)
          EXPECT_EQ(px[static_cast<std::size_t>(k)], static_cast<std::uint16_t>(std::clamp(back[k], 0.0f, max))) << k;
        break;
      }
    }
  }
}

// A constant-luminance chart beyond sRGB: every row one luminance (a ramp over 8 stops,
// darkest row first), every column one colour along the edges of the Rec.2020 gamut
// triangle (red, green, blue, back to red), converted to linear sRGB, so that components
// fall below 0 and above 1.
struct WideGamutChart {
  static constexpr int kStepsPerEdge = 256;
  int w = 3 * kStepsPerEdge, h = 24;
  std::vector<float> rgb;
  std::vector<float> rowLuminance;
  std::vector<std::uint8_t> rgbe;
  float stats[10] = {};
};

WideGamutChart make_wide_gamut_chart() {
  WideGamutChart c;
  c.rgb.resize(static_cast<std::size_t>(c.w) * c.h * 3);
  static const double toSrgb[3][3] = {
      {1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};
  static const double lum2020[3] = {0.2627, 0.6780, 0.0593};
  for (int y = 0; y < c.h; ++y) {
    const double L = std::pow(2.0, -4.0 + 8.0 * y / (c.h - 1));
    c.rowLuminance.push_back(static_cast<float>(L));
    for (int x = 0; x < c.w; ++x) {
      const int edge = x / WideGamutChart::kStepsPerEdge;
      const double f = static_cast<double>(x % WideGamutChart::kStepsPerEdge) / WideGamutChart::kStepsPerEdge;
      double mix[3] = {0.0, 0.0, 0.0};
      mix[edge] += 1.0 - f;
      mix[(edge + 1) % 3] += f;
      const double Y = mix[0] * lum2020[0] + mix[1] * lum2020[1] + mix[2] * lum2020[2];
      float* p = &c.rgb[(static_cast<std::size_t>(y) * c.w + x) * 3];
      for (int i = 0; i < 3; ++i)
        p[i] = static_cast<float>(
            (toSrgb[i][0] * mix[0] + toSrgb[i][1] * mix[1] + toSrgb[i][2] * mix[2]) / Y * L);
    }
  }
  c.rgbe.resize(rgbe_size(c.w, c.h));
  float mn, mx, mean;
  fbuf2rgbe(c.w, c.h, 3, &mn, &mx, &mean, c.rgb.data(), c.rgbe.data());
  float table[256];
  exp_lut(table, -8);
  logMinMaxMoy(c.w, c.h, table, c.rgbe.data(), c.stats);
  return c;
}

// The Vada Vororizara's built-in presets, from the factory preset settings: "Photographic"
// stands for the method's defaults (no file), "Deep" and "B&W Photographic" have files.
std::vector<std::pair<std::string, MethodSettings>> vada_presets() {
  std::vector<std::pair<std::string, MethodSettings>> presets;
  presets.emplace_back("Photographic", defaults());
  for (const char* file : {"VadaDeep", "PhotographicBW"}) {
    const resources::PresetSettings* p = resources::preset_settings_for(file);
    EXPECT_NE(p, nullptr) << file;
    if (p) presets.emplace_back(file, resources::composed_settings(*p));
  }
  return presets;
}

TEST(VadaVororizara, WideGamutChartWithoutBlackAreasOrBreaks) {
  const WideGamutChart chart = make_wide_gamut_chart();
  // The chart does reach beyond the output range on both sides.
  EXPECT_LT(*std::min_element(chart.rgb.begin(), chart.rgb.end()), -1.0f);
  EXPECT_GT(*std::max_element(chart.rgb.begin(), chart.rgb.end()), 10.0f);
  double meanLuminance = 0.0;
  for (float L : chart.rowLuminance) meanLuminance += L;
  meanLuminance /= chart.h;

  // Adjacent pixels whose inputs differ by less than 1 % of the larger component magnitude.
  auto close_inputs = [&](std::size_t a, std::size_t b) {
    float diff = 0.0f, size = 0.0f;
    for (int i = 0; i < 3; ++i) {
      diff = std::max(diff, std::fabs(chart.rgb[3 * a + i] - chart.rgb[3 * b + i]));
      size = std::max({size, std::fabs(chart.rgb[3 * a + i]), std::fabs(chart.rgb[3 * b + i])});
    }
    return diff < 0.01f * size;
  };

  for (const auto& [name, settings] : vada_presets()) {
    for (int kind : {kKindRgbe, kKindFloat}) {  // the callers' RGBE image, and float samples
      for (int bits : {8, 16}) {
        SCOPED_TRACE(name + (kind == kKindFloat ? " float" : " RGBE") + " " + std::to_string(bits) + "-bit");
        const float max = bits == 16 ? 65535.0f : 255.0f;
        const auto out = render_floats(settings, chart.stats, chart.rgb, chart.w, chart.h, bits, 1, kind, &chart.rgbe);
        EXPECT_EQ(render_floats(settings, chart.stats, chart.rgb, chart.w, chart.h, bits, 5, kind, &chart.rgbe), out);

        int black = 0, breaks = 0, pairs = 0;
        for (int y = 0; y < chart.h; ++y)
          for (int x = 0; x < chart.w; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * chart.w + x;
            if (chart.rowLuminance[static_cast<std::size_t>(y)] > meanLuminance &&
                std::max({out[3 * p], out[3 * p + 1], out[3 * p + 2]}) == 0)
              ++black;
            // The right and the lower neighbour (wrapping from blue back to red).
            const std::size_t right = static_cast<std::size_t>(y) * chart.w + (x + 1) % chart.w;
            for (std::size_t q : {right, p + chart.w}) {
              if (q >= static_cast<std::size_t>(chart.w) * chart.h || !close_inputs(p, q)) continue;
              ++pairs;
              for (int i = 0; i < 3; ++i)
                if (std::abs(static_cast<int>(out[3 * p + i]) - static_cast<int>(out[3 * q + i])) >= 0.1f * max) {
                  if (breaks++ < 3)
                    ADD_FAILURE() << "break between (" << x << ", " << y << ") and its neighbour " << q % chart.w
                                  << ": " << out[3 * p] << " " << out[3 * p + 1] << " " << out[3 * p + 2] << " / "
                                  << out[3 * q] << " " << out[3 * q + 1] << " " << out[3 * q + 2];
                  break;
                }
            }
          }
        EXPECT_EQ(black, 0);
        EXPECT_EQ(breaks, 0);
        EXPECT_GT(pairs, chart.w * chart.h / 4);  // a good part of the chart is compared
      }
    }
  }
}

}  // namespace
}  // namespace vt
