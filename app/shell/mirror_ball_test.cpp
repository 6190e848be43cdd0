// The mirror-ball unwrap as a pure function: the geometry of the zenith, nadir and centre,
// the spline's weights, the RgbeImage encoding, the bounds of every read for every size,
// the progress cadence, deep samples, and pixels that do not depend on the thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/shell/mirror_ball.h"

namespace vt::app {
namespace {

// A W × H bitmap of spp samples whose sample is a distinct value per pixel and sample.
std::vector<std::uint8_t> patterned(int W, int H, int spp) {
  std::vector<std::uint8_t> v(static_cast<std::size_t>(W) * H * spp);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 251);
  return v;
}

// An RgbeImage of W × H pixels (rows of R, G, B, E runs) with varied mantissas, exponent 128.
std::vector<std::uint8_t> rgbeImage(int W, int H) {
  std::vector<std::uint8_t> v(4 * static_cast<std::size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int k = 0; k < 4; ++k)
        v[static_cast<std::size_t>(y) * 4 * W + static_cast<std::size_t>(k) * W + x] =
            k == 3 ? 128 : static_cast<std::uint8_t>(128 + (x * 13 + y * 7 + k * 29) % 120);
  return v;
}

TEST(MirrorBallGeometry, TheTopAndBottomRowsSampleTheZenithAndTheNadir) {
  const int W = 1000, H = 800;
  for (int j : {0, 1, 500, 999, 1500, 1999}) {
    const RemapSample top = remapSampleAt(0, j, W, H);
    EXPECT_NEAR(top.sx, W / 2.0, 1e-6) << j;
    EXPECT_NEAR(top.sy / H, (1 - std::sin(std::acos(-1.0) / 4)) / 2, 1e-9) << j;  // 0.146 H
    EXPECT_NEAR(top.sy / H, 0.146, 5e-4);
    const RemapSample bottom = remapSampleAt(H - 1, j, W, H);
    EXPECT_NEAR(bottom.sx, W / 2.0, 1e-6) << j;
    EXPECT_NEAR(bottom.sy / H, 0.854, 5e-4) << j;
  }
  // Nearest mode: every pixel of the top row is the very same source pixel (and the bottom's).
  std::vector<std::uint8_t> src = patterned(W, H, 3), dst(2 * src.size());
  ASSERT_TRUE(ldrRemapPixels(src, W, H, 3, 8, kRemapNearest, dst));
  const RemapSample z = remapSampleAt(0, 0, W, H);
  const int zx = z.fx > 0.5 ? z.c + 1 : z.c, zy = z.fy > 0.5 ? z.l + 1 : z.l;
  const RemapSample n = remapSampleAt(H - 1, 0, W, H);
  const int nx = n.fx > 0.5 ? n.c + 1 : n.c, ny = n.fy > 0.5 ? n.l + 1 : n.l;
  for (int j = 0; j < 2 * W; ++j) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(dst[static_cast<std::size_t>(j) * 3 + k], src[(static_cast<std::size_t>(zy) * W + zx) * 3 + k]) << j;
      ASSERT_EQ(dst[(static_cast<std::size_t>(H - 1) * 2 * W + j) * 3 + k],
                src[(static_cast<std::size_t>(ny) * W + nx) * 3 + k])
          << j;
    }
  }
  // The middle of the result looks back at the camera: the centre of the ball.
  const RemapSample centre = remapSampleAt(400, 1000, 1000, 801);
  EXPECT_NEAR(centre.sx, 500, 1.0);
  EXPECT_NEAR(centre.sy, 400.5, 1.0);
}

TEST(MirrorBallGeometry, BicubicWeightsFollowTheSpline) {
  double w[4];
  bicubicWeights(0.5, w);
  const double expected[4] = {-0.075, 0.575, 0.575, -0.075};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(w[k], expected[k], 1e-12) << k;
  for (double t : {0.0, -0.3}) {
    bicubicWeights(t, w);
    EXPECT_EQ(std::vector<double>(w, w + 4), (std::vector<double>{0, 1, 0, 0})) << t;
  }
  for (double t : {1.0, 1.7}) {
    bicubicWeights(t, w);
    EXPECT_EQ(std::vector<double>(w, w + 4), (std::vector<double>{0, 0, 1, 0})) << t;
  }
  // Inside the interval the weights sum to one.
  bicubicWeights(0.3, w);
  EXPECT_NEAR(w[0] + w[1] + w[2] + w[3], 1.0, 1e-12);
}

TEST(MirrorBallEncoding, RgbeBytesFromLinearColours) {
  struct Case {
    float r, g, b;
    std::uint8_t out[4];
  };
  const Case cases[] = {
      {0, 0, 0, {0, 0, 0, 0}},
      {1e-33f, 1e-33f, 0, {0, 0, 0, 0}},      // at most 1e-32: black
      {1.0f, 0.5f, 0.25f, {128, 64, 32, 121}},  // 1 = 0.5 × 2^1: s = 128
      {0.75f, -0.1f, 0.375f, {192, 0, 96, 120}},  // a negative channel stores 0
      {3.0f, 1.0f, 0.0f, {192, 64, 0, 122}},
  };
  for (const Case& c : cases) {
    std::uint8_t out[4];
    encodeRgbe(c.r, c.g, c.b, out);
    EXPECT_EQ(std::vector<int>(out, out + 4), std::vector<int>(c.out, c.out + 4)) << c.r << " " << c.g;
  }
}

TEST(MirrorBallBounds, EveryReadStaysInsideTheImageForEverySize) {
  // For images of 4 pixels and more, the spline's four columns and rows lie inside.
  for (auto [W, H] : std::initializer_list<std::pair<int, int>>{{4, 4}, {5, 7}, {64, 33}}) {
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < 2 * W; ++j) {
        const RemapSample s = remapSampleAt(i, j, W, H);
        ASSERT_GE(s.c - 1, 0);
        ASSERT_LE(s.c + 2, W - 1);
        ASSERT_GE(s.l - 1, 0);
        ASSERT_LE(s.l + 2, H - 1);
      }
  }
  // Smaller images unwrap too, from buffers of exactly their size (the sanitizer build sees
  // any read past them); nearest values are pixels of the source.
  for (auto [W, H] : std::initializer_list<std::pair<int, int>>{{2, 2}, {3, 1}, {1, 3}, {1, 1}, {3, 3}}) {
    for (int mode : {kRemapNearest, kRemapBilinear, kRemapBicubic}) {
      for (int bits : {8, 16}) {
        const int spp = 3;
        std::vector<std::uint8_t> src = patterned(W, H, spp * (bits / 8));
        src.resize(static_cast<std::size_t>(W) * H * spp * (bits / 8));
        std::vector<std::uint8_t> dst(2 * src.size(), 0xEE);
        ASSERT_TRUE(ldrRemapPixels(src, W, H, spp, bits, mode, dst)) << W << "x" << H;
        if (mode == kRemapNearest && bits == 8) {
          for (std::size_t p = 0; p < dst.size(); p += 3) {
            bool found = false;
            for (std::size_t q = 0; q < src.size() && !found; q += 3) found = std::memcmp(&dst[p], &src[q], 3) == 0;
            ASSERT_TRUE(found) << W << "x" << H << " pixel " << p / 3;
          }
        }
      }
      std::vector<std::uint8_t> rgbe = rgbeImage(W, H), out(2 * rgbe.size());
      ASSERT_TRUE(hdrRemapPixels(rgbe, W, H, mode, out)) << W << "x" << H;
    }
  }
}

TEST(MirrorBallPixels, DeepSamplesKeepTheirRangeAndOvershootBelowZeroStoresZero) {
  // A 16-bit source above 255 everywhere stays above 255 in both interpolations.
  const int W = 16, H = 12;
  std::vector<std::uint16_t> words(static_cast<std::size_t>(W) * H * 3);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint16_t>(20000 + (i * 97) % 30000);
  std::vector<std::uint8_t> src(words.size() * 2), dst(src.size() * 2);
  std::memcpy(src.data(), words.data(), src.size());
  for (int mode : {kRemapBilinear, kRemapBicubic}) {
    ASSERT_TRUE(ldrRemapPixels(src, W, H, 3, 16, mode, dst));
    std::vector<std::uint16_t> out(dst.size() / 2);
    std::memcpy(out.data(), dst.data(), dst.size());
    for (std::uint16_t v : out) ASSERT_GT(v, 255) << mode;
  }
  // A dark image with one bright column: the spline dips below zero beside it, where the
  // encoding stores 0 rather than a wrapped high byte.
  std::vector<std::uint8_t> rgbe(4 * static_cast<std::size_t>(W) * H, 0);
  for (int y = 0; y < H; ++y) {
    std::uint8_t* row = rgbe.data() + static_cast<std::size_t>(y) * 4 * W;
    for (int x = 0; x < W; ++x) {
      const bool bright = x == W / 2;
      row[x] = bright ? 255 : 128;          // red
      row[W + x] = bright ? 0 : 128;        // green
      row[2 * W + x] = bright ? 0 : 128;    // blue
      row[3 * W + x] = bright ? 140 : 100;  // the bright red column is 2^40 times brighter
    }
  }
  std::vector<std::uint8_t> out(2 * rgbe.size());
  ASSERT_TRUE(hdrRemapPixels(rgbe, W, H, kRemapBicubic, out));
  int zeros = 0;
  for (int y = 0; y < H; ++y) {
    const std::uint8_t* row = out.data() + static_cast<std::size_t>(y) * 8 * W;
    for (int j = 0; j < 2 * W; ++j) {
      const std::uint8_t r = row[j], g = row[2 * W + j], e = row[6 * W + j];
      if (e != 0 && r == 0 && g > 0) ++zeros;
      // The largest channel always carries the exponent's full mantissa.
      if (e != 0) {
        ASSERT_GE(std::max({r, g, row[4 * W + j]}), 128) << y << " " << j;
      }
    }
  }
  EXPECT_GT(zeros, 0);
}

TEST(MirrorBallProgress, TheBarMovesAboutTwentyTimesAndOnEveryRowOfASmallImage) {
  for (int H : {15, 40, 7}) {
    const int W = 6;
    std::vector<float> seen;
    std::vector<std::uint8_t> src = rgbeImage(W, H), dst(2 * src.size());
    ASSERT_TRUE(hdrRemapPixels(src, W, H, kRemapNearest, dst, [&](float p) { seen.push_back(p); }));
    const int step = std::max(1, H / 20);
    std::vector<float> expected;
    for (int i = 0; i < H; i += step) expected.push_back(static_cast<float>(i) * (100.0f / static_cast<float>(H)));
    EXPECT_EQ(seen, expected) << H;
  }
  std::vector<float> seen;
  std::vector<std::uint8_t> src = patterned(6, 15, 3), dst(2 * src.size());
  ASSERT_TRUE(ldrRemapPixels(src, 6, 15, 3, 8, kRemapBicubic, dst, [&](float p) { seen.push_back(p); }));
  EXPECT_EQ(seen.size(), 15u);  // every row of a 15-row source
}

TEST(MirrorBallPixels, AnUnknownInterpolationLeavesTheOutputUnwritten) {
  std::vector<std::uint8_t> rgbe = rgbeImage(8, 6), out(2 * rgbe.size(), 0);
  ASSERT_TRUE(hdrRemapPixels(rgbe, 8, 6, 3, out));
  EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0));
  std::vector<std::uint8_t> src = patterned(8, 6, 3), dst(2 * src.size(), 7);
  ASSERT_TRUE(ldrRemapPixels(src, 8, 6, 3, 8, -1, dst));
  EXPECT_EQ(dst, std::vector<std::uint8_t>(dst.size(), 7));
  // Buffers too short for the sizes are refused before anything is written.
  EXPECT_FALSE(hdrRemapPixels(std::span(rgbe).first(rgbe.size() - 1), 8, 6, kRemapNearest, out));
  EXPECT_FALSE(ldrRemapPixels(src, 8, 6, 3, 8, kRemapNearest, std::span(dst).first(dst.size() - 1)));
}

TEST(MirrorBallPixels, PixelsDoNotDependOnTheThreadCount) {
  const int W = 37, H = 29;
  for (int mode : {kRemapNearest, kRemapBilinear, kRemapBicubic}) {
    std::vector<std::uint8_t> rgbe = rgbeImage(W, H), one(2 * rgbe.size()), many(2 * rgbe.size());
    ASSERT_TRUE(hdrRemapPixels(rgbe, W, H, mode, one, {}, 1));
    ASSERT_TRUE(hdrRemapPixels(rgbe, W, H, mode, many, {}, 7));
    EXPECT_EQ(one, many) << mode;
    std::vector<std::uint8_t> src = patterned(W, H, 4), a(2 * src.size()), b(2 * src.size());
    ASSERT_TRUE(ldrRemapPixels(src, W, H, 4, 8, mode, a, {}, 1));
    ASSERT_TRUE(ldrRemapPixels(src, W, H, 4, 8, mode, b, {}, 5));
    EXPECT_EQ(a, b) << mode;
  }
}

}  // namespace
}  // namespace vt::app
