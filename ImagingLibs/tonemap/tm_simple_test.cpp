#include "tonemap/tm_simple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/hdr_stats.h"
#include "foundation/rgbe.h"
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

}  // namespace
}  // namespace vt
