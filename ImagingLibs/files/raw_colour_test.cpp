#include "files/raw_colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

// RGGB with the second green as colour 3, the decoder's form before pre-interpolation.
constexpr unsigned kRggb4 = 0xB4B4B4B4u;
// RGGB with both greens as colour 1, after pre-interpolation.
constexpr unsigned kRggb3 = kRggb4 & ~((kRggb4 & 0x55555555u) << 1);
static_assert(kRggb3 == 0x94949494u);

struct Image {
  std::vector<std::uint16_t> data;
  RawColourState s;
  Image(int w, int h) : data(static_cast<std::size_t>(w) * h * 4, 0) {
    s.image = reinterpret_cast<std::uint16_t(*)[4]>(data.data());
    s.width = s.iwidth = w;
    s.height = s.iheight = h;
  }
  std::uint16_t* px(int row, int col) { return data.data() + (static_cast<std::size_t>(row) * s.width + col) * 4; }
};

void invert3(const double m[3][3], double out[3][3]) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// A plausible camera: XYZ to camera rows (a real camera's matrix).
constexpr double kCamXyz[4][3] = {{0.6257, -0.0303, -0.1}, {-0.788, 1.5621, 0.2396}, {-0.1714, 0.1904, 0.7046}, {0, 0, 0}};

TEST(RawKelvin, TablesSwitchBetween7000And7001) {
  // x from the two daylight polynomials, T powers in single precision.
  auto expect_xyz = [](int kelvin, bool low) {
    const float t = static_cast<float>(kelvin), t2 = t * t, t3 = t2 * t;
    const float x = low ? static_cast<float>(-4.607e9 / t3 + 2.9678e6 / t2 + 0.09911e3 / t + 0.244063)
                        : static_cast<float>(-2.0064e9 / t3 + 1.9018e6 / t2 + 0.24748e3 / t + 0.23704);
    const float y = static_cast<float>(-3.0 * x * x + 2.87 * x - 0.275);
    return std::pair<float, float>(static_cast<float>(static_cast<double>(x) / y),
                                   static_cast<float>((1.0 - x - y) / y));
  };
  for (int kelvin : {7000, 7001}) {
    float X = 0, Y = 0, Z = 0;
    dclib_kelvin2XYZ(kelvin, &X, &Y, &Z);
    auto [ex, ez] = expect_xyz(kelvin, kelvin == 7000);
    auto [ox, oz] = expect_xyz(kelvin, kelvin != 7000);
    EXPECT_EQ(X, ex) << kelvin;
    EXPECT_EQ(Z, ez) << kelvin;
    EXPECT_EQ(Y, 1.0f);
    EXPECT_TRUE(X != ox || Z != oz) << "the other polynomial gives the same bits at " << kelvin;
  }
  // D65 is the daylight white near 6504 K: x = 0.3127, y = 0.3291.
  float X = 0, Y = 0, Z = 0;
  dclib_kelvin2XYZ(6504, &X, &Y, &Z);
  EXPECT_NEAR(X, 0.3127 / 0.3291, 2e-3);
  EXPECT_NEAR(Z, (1 - 0.3127 - 0.3291) / 0.3291, 2e-3);
}

TEST(RawCamMatrix, DaylightMultipliersAndOutputSpace) {
  // For every output space: white-balanced camera response to each primary of that
  // space converts to that primary; rows of rgb_cam sum to 1 (grey stays grey).
  for (int code : {kRawSRGB, kRawAdobeRGB, kRawProPhotoRGB}) {
    RawColourState s;
    set_working_space(s, code);
    cam_xyz_coeff(s, s.rgb_cam, kCamXyz);
    EXPECT_EQ(s.has_camera_cm, 1);
    const double(*m)[3] = working_space_matrix(code);
    for (int j = 0; j < 3; ++j) {
      double cam[3];
      for (int i = 0; i < 3; ++i) {
        cam[i] = 0;
        for (int k = 0; k < 3; ++k) cam[i] += kCamXyz[i][k] * m[k][j];
        cam[i] *= s.pre_mul[i];
      }
      for (int o = 0; o < 3; ++o) {
        double v = 0;
        for (int i = 0; i < 3; ++i) v += s.rgb_cam[o][i] * cam[i];
        EXPECT_NEAR(v, o == j ? 1.0 : 0.0, 1e-5) << "space " << code << " primary " << j << " out " << o;
      }
    }
    for (int o = 0; o < 3; ++o) EXPECT_NEAR(s.rgb_cam[o][0] + s.rgb_cam[o][1] + s.rgb_cam[o][2], 1.0, 1e-5);
  }
  // A camera that is the working space scaled per channel: multipliers undo the scale.
  RawColourState s;
  double inv[3][3], cam[4][3] = {};
  invert3(s.xyz_rgb, inv);
  const double gain[3] = {2.0, 1.0, 0.5};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) cam[i][k] = gain[i] * inv[i][k];
  cam_xyz_coeff(s, s.rgb_cam, cam);
  EXPECT_NEAR(s.pre_mul[0], 0.5, 1e-6);
  EXPECT_NEAR(s.pre_mul[1], 1.0, 1e-6);
  EXPECT_NEAR(s.pre_mul[2], 2.0, 1e-6);
  for (int o = 0; o < 3; ++o)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(s.rgb_cam[o][i], o == i ? 1.0 : 0.0, 1e-6);
}

TEST(RawCamMatrix, TemperatureMultipliers) {
  auto muls = [](int kelvin) {
    RawColourState s;
    s.user_temperature = kelvin;
    cam_xyz_coeff(s, s.rgb_cam, kCamXyz);
    return std::pair<float, float>(s.user_mul[0], s.user_mul[1]);
  };
  // 5000 K: G/R and G/B of the camera's response to the 5000 K daylight white.
  float xyz[3] = {0, 0, 0};
  dclib_kelvin2XYZ(5000, &xyz[0], &xyz[1], &xyz[2]);
  float resp[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) resp[i] += kCamXyz[i][k] * xyz[k];
  auto [r5000, b5000] = muls(5000);
  EXPECT_EQ(r5000, resp[1] / resp[0]);
  EXPECT_EQ(b5000, resp[1] / resp[2]);
  // Warm light needs less red gain and more blue gain than cold light.
  auto [r3000, b3000] = muls(3000);
  auto [r9000, b9000] = muls(9000);
  EXPECT_LT(r3000, r9000);
  EXPECT_GT(b3000, b9000);
  // Above the supported range the temperature is clamped, never "no balance" (1, 1).
  auto [r50k, b50k] = muls(50000);
  auto [r60k, b60k] = muls(60000);
  EXPECT_EQ(r60k, r50k);
  EXPECT_EQ(b60k, b50k);
  EXPECT_NE(r60k, 1.0f);
  // No temperature: multipliers stay 1, 1.
  auto [r0, b0] = muls(0);
  EXPECT_EQ(r0, 1.0f);
  EXPECT_EQ(b0, 1.0f);
}

TEST(RawBlack, CommonPartsMoveIntoBlack) {
  RawColourState s;
  s.black = 5;
  const unsigned cb[4] = {10, 12, 11, 13};
  std::memcpy(s.cblack, cb, sizeof cb);
  s.cblack[4] = s.cblack[5] = 2;
  const unsigned pat[4] = {4, 6, 5, 7};
  std::memcpy(s.cblack + 6, pat, sizeof pat);
  raw_adjust_black(s);
  EXPECT_EQ(s.black, 19u);
  const unsigned want[4] = {19, 21, 20, 22};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(s.cblack[c], want[c]);
  const unsigned want_pat[4] = {0, 2, 1, 3};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(s.cblack[6 + c], want_pat[c]);
  // A pattern larger than the array can hold is ignored, not read past the end.
  RawColourState h;
  h.cblack[4] = h.cblack[5] = 100000;
  raw_adjust_black(h);
  EXPECT_EQ(h.cblack[4], 0u);
}

// A 2 x 2 RGGB image whose every sample is 'v' in its own channel.
Image flat_bayer(std::uint16_t v) {
  Image im(2, 2);
  im.s.filters = kRggb4;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) im.px(r, c)[raw_fc(kRggb4, r, c)] = v;
  return im;
}

TEST(RawScale, HighlightModeChoosesDivisor) {
  // Multipliers 2, 1, 1.5, 1; saturation 1000 over black 0.
  for (int mode : {0, 100}) {
    Image im = flat_bayer(500);
    im.s.maximum = 1000;
    im.s.highlight = mode;
    const float pm[4] = {2, 1, 1.5f, 1};
    std::memcpy(im.s.pre_mul, pm, sizeof pm);
    scale_colors(im.s);
    const float d = mode ? 2.0f : 1.0f;
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(im.s.pre_mul[c], pm[c] / d);
    // red: 500 × (2 / d) × 65535 / 1000, truncated and clamped.
    const float red = 500.0f * static_cast<float>(2.0f / d * 65535.0 / 1000);
    EXPECT_EQ(im.px(0, 0)[0], red >= 65535 ? 65535 : static_cast<int>(red)) << mode;
    EXPECT_EQ(im.px(0, 1)[1], static_cast<int>(500.0f * static_cast<float>(1.0f / d * 65535.0 / 1000)));
    EXPECT_EQ(im.px(0, 0)[1], 0) << "zero samples stay zero";
  }
}

TEST(RawScale, WhiteBalanceSources) {
  // Temperature with a camera matrix replaces red and blue; green becomes 1.
  {
    Image im = flat_bayer(100);
    im.s.maximum = 65535;
    im.s.has_camera_cm = 1;
    im.s.user_temperature = 4000;
    im.s.user_mul[0] = 3.0f;
    im.s.user_mul[1] = 0.5f;
    im.s.pre_mul[1] = 7.0f;
    scale_colors(im.s);
    EXPECT_FLOAT_EQ(im.s.pre_mul[0], 6.0f);  // divided by the smallest, 0.5
    EXPECT_FLOAT_EQ(im.s.pre_mul[1], 2.0f);
    EXPECT_FLOAT_EQ(im.s.pre_mul[2], 1.0f);
    EXPECT_FLOAT_EQ(im.s.pre_mul[3], 2.0f);  // zero fourth: the second one for 3 colours
  }
  // Camera balance from the as-shot multipliers.
  {
    Image im = flat_bayer(100);
    im.s.maximum = 65535;
    im.s.use_camera_wb = 1;
    const float cm[4] = {2, 1, 4, 1};
    std::memcpy(im.s.cam_mul, cm, sizeof cm);
    scale_colors(im.s);
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(im.s.pre_mul[c], cm[c]);
  }
  // Unknown as-shot multipliers: grey world over the image (black subtracted).
  {
    Image im(8, 8);
    im.s.filters = kRggb4;
    im.s.maximum = 4000;
    im.s.use_camera_wb = 1;
    im.s.cam_mul[0] = -1;
    for (int c = 0; c < 4; ++c) im.s.cblack[c] = 10;
    const int level[4] = {410, 210, 110, 210};
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c) im.px(r, c)[raw_fc(kRggb4, r, c)] = static_cast<std::uint16_t>(level[raw_fc(kRggb4, r, c)]);
    scale_colors(im.s);
    EXPECT_FLOAT_EQ(im.s.pre_mul[0], 0.0025f / 0.0025f);
    EXPECT_FLOAT_EQ(im.s.pre_mul[1], 2.0f);
    EXPECT_FLOAT_EQ(im.s.pre_mul[2], 4.0f);
  }
}

TEST(RawScale, BlackPatternFoldedAndSubtracted) {
  Image im = flat_bayer(300);
  im.s.maximum = 65535;
  im.s.highlight = 0;
  im.s.cblack[4] = im.s.cblack[5] = 2;
  const unsigned pat[4] = {10, 20, 30, 40};
  std::memcpy(im.s.cblack + 6, pat, sizeof pat);
  scale_colors(im.s);
  EXPECT_EQ(im.s.cblack[4], 0u);
  EXPECT_EQ(im.px(0, 0)[0], 290);
  EXPECT_EQ(im.px(0, 1)[1], 280);
  EXPECT_EQ(im.px(1, 0)[3], 270);
  EXPECT_EQ(im.px(1, 1)[2], 260);
}

TEST(RawScale, DamagedLevelsStayDefined) {
  // Saturation below black and zero multipliers: no division by zero, samples clamp.
  Image im = flat_bayer(300);
  im.s.maximum = 10;
  im.s.black = 20;
  const float pm[4] = {0, 0, 0, 0};
  std::memcpy(im.s.pre_mul, pm, sizeof pm);
  scale_colors(im.s);
  EXPECT_EQ(im.px(0, 0)[0], 0);
}

TEST(RawHighlights, BlendBoundaries) {
  Image im(5, 1);
  im.s.colors = 3;
  const float pm[4] = {1, 1.25f, 1.5f, 1.25f};  // lo = red (scale 1), hi = blue
  std::memcpy(im.s.pre_mul, pm, sizeof pm);
  const std::uint16_t in[5][3] = {
      {33535, 40000, 50000},  // smallest 33535: unchanged, not counted
      {33534, 65535, 65535},  // below the threshold: unchanged
      {49535, 60000, 65000},  // t = 0.5: halfway to grey at half the blue level
      {65535, 65535, 65535},  // fully clipped: grey at the blue level, not counted
      {65535, 65535, 40000},  // smallest 40000: t = 0.79...
  };
  for (int i = 0; i < 5; ++i) std::memcpy(im.px(0, i), in[i], sizeof in[i]);
  const int blended = highlight_recovery(im.s);
  EXPECT_EQ(blended, 2);
  EXPECT_EQ(std::vector<int>(im.px(0, 0), im.px(0, 0) + 3), (std::vector<int>{33535, 40000, 50000}));
  EXPECT_EQ(std::vector<int>(im.px(0, 1), im.px(0, 1) + 3), (std::vector<int>{33534, 65535, 65535}));
  EXPECT_EQ(std::vector<int>(im.px(0, 2), im.px(0, 2) + 3), (std::vector<int>{57267, 62500, 65000}));
  EXPECT_EQ(std::vector<int>(im.px(0, 3), im.px(0, 3) + 3), (std::vector<int>{65535, 65535, 65535}));
  const float t = (65535.0f - 40000.0f) / 32000.0f, a = (1.0f - t) * 40000.0f;
  EXPECT_EQ(im.px(0, 4)[0], static_cast<int>(65535.0f * t + a));
  EXPECT_EQ(im.px(0, 4)[2], static_cast<int>(40000.0f * t + a));
  // Fully clipped grey takes the level of the largest-multiplier channel.
  Image g(1, 1);
  const float pm2[4] = {1, 0.5f, 0.75f, 0.5f};  // lo = green (scale 2), hi = red
  std::memcpy(g.s.pre_mul, pm2, sizeof pm2);
  const std::uint16_t clipped[3] = {40000, 35000, 50000};
  std::memcpy(g.px(0, 0), clipped, sizeof clipped);
  EXPECT_EQ(highlight_recovery(g.s), 0);
  EXPECT_EQ(std::vector<int>(g.px(0, 0), g.px(0, 0) + 3), (std::vector<int>{40000, 40000, 40000}));
}

TEST(RawCurve, Entries) {
  std::vector<std::uint16_t> curve(0x10000);
  RawColourState s;
  srgb_curve(s, curve.data(), 0);
  EXPECT_EQ(curve[0], 0);
  EXPECT_EQ(curve[65535], 65535);
  EXPECT_EQ(curve[65534], static_cast<int>((1.099 * std::pow(static_cast<double>(65534.0f / 65535.0f), 0.45) - 0.099) * 65536));
  // Linear toe: x = 0.01 → 4.5 x.
  EXPECT_EQ(curve[655], static_cast<int>(4.5 * static_cast<double>(655.0f / 65535.0f) * 65536));
  for (int i = 1; i < 0x10000; ++i) ASSERT_GE(curve[i], curve[i - 1]);
  // D2X: white level 64000.
  std::strcpy(s.model, "D2X");
  srgb_curve(s, curve.data(), 0);
  EXPECT_EQ(curve[64000], 65535);
  EXPECT_EQ(curve[65535], 65535);
  EXPECT_LT(curve[63990], 65535);
  std::strcpy(s.model, "D2Xs");
  srgb_curve(s, curve.data(), 0);
  EXPECT_LT(curve[64000], 65535);
  // Linear: type 1, or a file whose loader clears use_gamma.
  RawColourState lin;
  srgb_curve(lin, curve.data(), 1);
  EXPECT_EQ(curve[0], 0);
  EXPECT_EQ(curve[32768], 32768);
  EXPECT_EQ(curve[65535], 65535);
  lin.use_gamma = 0;
  srgb_curve(lin, curve.data(), 0);
  EXPECT_EQ(curve[32768], 32768);
}

TEST(RawConvert, BandsAndOneEqualsN) {
  int f, e;
  const int want[3][2] = {{0, 33}, {33, 66}, {66, 100}};
  for (int i = 0; i < 3; ++i) {
    convert_band(i, 3, 100, &f, &e);
    EXPECT_EQ(f, want[i][0]);
    EXPECT_EQ(e, want[i][1]);
  }
  std::mt19937 rng(7);
  auto make = [&](Image& im) {
    std::mt19937 r(11);
    for (auto& v : im.data) v = static_cast<std::uint16_t>(r() & 0xffff);
    RawColourState ref;
    cam_xyz_coeff(ref, im.s.rgb_cam, kCamXyz);
  };
  Image one(37, 23);
  make(one);
  convert_to_rgb(one.s, 1);
  for (int n : {2, 3, 8, 32, 100}) {
    Image many(37, 23);
    make(many);
    convert_to_rgb(many.s, n);
    EXPECT_EQ(many.data, one.data) << n;
  }
  {
    testing::ThreadFailureScope fail(2, -1);
    Image many(37, 23);
    make(many);
    convert_to_rgb(many.s, 4);
    EXPECT_EQ(many.data, one.data);
  }
  // Camera-native output (no matrix): pixels stay as they were.
  Image raw(4, 4);
  make(raw);
  const auto before = raw.data;
  raw.s.raw_color = 1;
  convert_to_rgb(raw.s, 2);
  EXPECT_EQ(raw.data, before);
}

Image random_bayer(int w, int h, unsigned seed) {
  Image im(w, h);
  im.s.filters = kRggb3;
  std::mt19937 rng(seed);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) im.px(r, c)[raw_fc(kRggb3, r, c)] = static_cast<std::uint16_t>(rng() & 0xffff);
  return im;
}

TEST(RawPpg, BandsAndThreadedEqualsSingle) {
  int f, e;
  ppg_band(0, 2, 100, &f, &e);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(e, 52);
  ppg_band(1, 2, 100, &f, &e);
  EXPECT_EQ(f, 48);
  EXPECT_EQ(e, 99);

  for (auto [w, h] : {std::pair{64, 50}, std::pair{33, 17}, std::pair{9, 40}}) {
    Image one = random_bayer(w, h, 3);
    ppg_interpolate(one.s, 1);
    Image orig = random_bayer(w, h, 3);
    border_interpolate(orig.s, 3);
    ppg_orig(orig.s, 1, h - 1);
    EXPECT_EQ(orig.data, one.data);
    for (int n : {2, 3, 5, 16, 32}) {
      Image many = random_bayer(w, h, 3);
      ppg_interpolate(many.s, n);
      ASSERT_EQ(many.data, one.data) << w << "x" << h << " threads " << n;
    }
    testing::ThreadFailureScope fail(1, 2);
    Image some = random_bayer(w, h, 3);
    ppg_interpolate(some.s, 4);
    EXPECT_EQ(some.data, one.data);
  }
}

TEST(RawPpg, FlatFieldStaysFlat) {
  Image im(16, 16);
  im.s.filters = kRggb3;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) im.px(r, c)[raw_fc(kRggb3, r, c)] = 1234;
  ppg_interpolate(im.s, 3);
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(im.px(r, c)[k], 1234) << r << "," << c << "," << k;
}

TEST(RawPpg, TinyImagesAreSafe) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{5, 5}, std::pair{6, 2}}) {
    Image im = random_bayer(w, h, 1);
    ppg_interpolate(im.s, 4);
  }
}

}  // namespace
}  // namespace vt
