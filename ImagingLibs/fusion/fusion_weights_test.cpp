#include "fusion/fusion_weights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

TEST(FusionWeights, WeightTableAndAccentuation) {
  EXPECT_FLOAT_EQ(fusion_accentuation(0.0f), std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(fusion_accentuation(5.0f), 2.0f * std::sqrt(2.0f));
  EXPECT_FLOAT_EQ(fusion_accentuation(-10.0f), std::sqrt(2.0f) / 2.0f);
  std::vector<float> t(65536);
  fusion_weight_table(fusion_accentuation(0.0f), 0, t.data());
  EXPECT_NEAR(t[0], std::pow(1.000001, -std::sqrt(2.0)), 1e-6);
  EXPECT_NEAR(t[32768], std::pow(0.500001, -std::sqrt(2.0)), 1e-5);
  for (int k = 1; k < 65536; ++k) ASSERT_GE(t[k], t[k - 1]);
  // Accentuation 12.5 (A = 8): the top entry is about 2e38; 13 overflows single precision.
  fusion_weight_table(fusion_accentuation(12.5f), 0, t.data());
  EXPECT_NEAR(t[65535] / 2.0e38f, 1.0f, 0.1f);
  // 13 would overflow single precision (A = 8.57): the exponent is limited to 8.
  EXPECT_EQ(fusion_accentuation(13.0f), 8.0f);
  EXPECT_EQ(fusion_accentuation(1e30f), 8.0f);
  EXPECT_EQ(fusion_accentuation(std::numeric_limits<float>::quiet_NaN()), std::sqrt(2.0f));
  fusion_weight_table(fusion_accentuation(13.0f), 0, t.data());
  EXPECT_TRUE(std::isfinite(t[65535]));
  fusion_weight_table(8.57f, 0, t.data());
  EXPECT_TRUE(std::isinf(t[65535]));
  fusion_weight_table(1.0f, 1, t.data());
  EXPECT_EQ(t[0], 0.0f);
  EXPECT_EQ(t[32768], 0.5f);
}

TEST(FusionWeights, RankFactors) {
  const int order[3] = {2, 0, 1};  // photo 2 brightest
  float r[3];
  fusion_rank_factors(3, 2.0f, order, r);
  EXPECT_EQ(r[2], 1.9999999f);
  EXPECT_EQ(r[0], 1.0f);
  EXPECT_EQ(r[1], 0.49999997f);
  for (float bp : {0.9f, -0.9f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    fusion_rank_factors(3, bp, order, r);
    EXPECT_EQ(r[0] + r[1] + r[2], 0.0f) << bp;
  }
  fusion_rank_factors(3, -20.0f, order, r);
  EXPECT_EQ(r[2], 0.1f);  // raised to 0.1, never 0
  EXPECT_EQ(r[0], 1.0f);
  EXPECT_FLOAT_EQ(r[1], 1024.0f);
  const int one[1] = {0};
  fusion_rank_factors(1, 3.0f, one, r);  // one photo: no rank factors (no 0/0)
  EXPECT_EQ(r[0], 0.0f);
}

TEST(FusionWeights, ExposureCurves) {
  std::vector<float> v(256);
  fusion_exposure_curve(256, 0.0f, 0.0f, v.data());
  EXPECT_EQ(v[128], 1.0f);
  EXPECT_NEAR(v[0], std::exp(-3.125), 1e-6);
  fusion_exposure_curve(256, 2.0f, 0.0f, v.data());
  EXPECT_EQ(v[128], 1.0f);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[255], 0.0f);  // the upper side reaches 0 at about 82 % of full scale
  EXPECT_LT(v[210], 1e-6f);  // 2x/L − 1 = 0.640625 exactly
  EXPECT_EQ(v[211], 0.0f);
  EXPECT_GT(v[209], 0.01f);
}

// A stack of photos of w × h pixels, three samples, given per photo by f(photo, x, y).
template <class F>
std::vector<std::uint8_t> stack8(int n, int w, int h, F f) {
  std::vector<std::uint8_t> s(static_cast<std::size_t>(n) * w * h * 3);
  for (int k = 0; k < n; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) s[((static_cast<std::size_t>(k) * h + y) * w + x) * 3 + c] = f(k, x, y, c);
  return s;
}

TEST(FusionWeights, OrderAndKeys) {
  // Keys: mid bin × 256; a dark photo (median bin <= 4) is keyed by its 95 % bin.
  const int w = 10, h = 10;
  auto s = stack8(4, w, h, [](int k, int x, int, int) {
    if (k == 3) return x == 0 ? 200 : 2;  // dark: median 2, 95 % bin 200
    return k == 1 ? 180 : 100;
  });
  int clipped[4], keys[4], order[4];
  ASSERT_GE(stats_order_photos(4, w, h, 3, 8, s.data(), clipped, keys, order), 0);
  EXPECT_EQ(keys[0], 100 * 256);  // (54 + 183 + 19) × 100 >> 8 = 100
  EXPECT_EQ(keys[1], 256 * ((256 * 180) >> 8));
  EXPECT_EQ(keys[3], 200);
  EXPECT_EQ(order[0], 1);
  EXPECT_EQ(order[1], 0);  // equal keys: the lower index first
  EXPECT_EQ(order[2], 2);
  EXPECT_EQ(order[3], 3);
}

struct Planes {
  std::vector<std::uint16_t> p;
  int darkest = -1;
  int result = 0;
};

Planes weigh(const std::vector<std::uint8_t>& s, int n, int w, int h, const MethodSettings& st, int threads,
             const int* base = nullptr, const std::uint8_t* mask = nullptr) {
  Planes r;
  r.p.assign(static_cast<std::size_t>(n) * w * h, 7);
  std::vector<int> none(static_cast<std::size_t>(n), -1);
  r.result = fusion1(threads, &st, n, w, h, 3, 8, 16, 0, 0, nullptr, nullptr, s.data(), base ? base : none.data(),
                     mask, &r.darkest, r.p.data());
  return r;
}

TEST(FusionWeights, PlanesAddUpAndFavourRanks) {
  const int w = 6, h = 4;
  MethodSettings st{};
  // Three identical photos: equal weights unless BlendingPoint ranks them (keys equal, so the
  // order is 0, 1, 2 and the factors 2, 1, 0.5).
  auto same = stack8(3, w, h, [](int, int x, int y, int) { return 60 + 10 * x + y; });
  auto eq = weigh(same, 3, w, h, st, 1);
  ASSERT_GT(eq.result, 0);
  EXPECT_EQ(eq.darkest, 2);
  for (int p = 0; p < w * h; ++p)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(eq.p[k * w * h + p], 21845);
  st[1] = 2.0f;
  auto ranked = weigh(same, 3, w, h, st, 1);
  for (int p = 0; p < w * h; ++p) {
    EXPECT_EQ(ranked.p[p], 37449);
    EXPECT_EQ(ranked.p[w * h + p], 18725);  // 18724.57: the fraction above .5 rounds up
    EXPECT_EQ(ranked.p[2 * w * h + p], 9362);
  }
  // One photo takes everything: 65535, not 65536; two equal photos 32768 each.
  auto one = weigh(stack8(1, w, h, [](int, int, int, int) { return 77; }), 1, w, h, MethodSettings{}, 1);
  for (auto v : one.p) EXPECT_EQ(v, 65535);
  auto two = weigh(stack8(2, w, h, [](int, int, int, int) { return 77; }), 2, w, h, MethodSettings{}, 1);
  for (auto v : two.p) EXPECT_EQ(v, 32768);
}

TEST(FusionWeights, GhostMasksGiveThePixelToTheirPhoto) {
  const int w = 8, h = 2, n = 3;
  auto s = stack8(n, w, h, [](int k, int x, int, int) { return 40 + 80 * k + x; });
  // Plane 0 names photo 2, plane 1 photo 0. Pixel 3 is marked in both planes: photo 0 (the
  // earlier photo) takes it. Pixel 5 only in plane 0: photo 2 takes it.
  const int base[3] = {2, 0, -1};
  std::vector<std::uint8_t> mask(((n * w * h) + 7) / 8, 0);
  auto set = [&](int plane, int p) {
    const int b = plane * w * h + p;
    mask[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
  };
  set(0, 3);
  set(1, 3);
  set(0, 5);
  auto r = weigh(s, n, w, h, MethodSettings{}, 1, base, mask.data());
  EXPECT_EQ(r.p[0 * w * h + 3], 65535);
  EXPECT_EQ(r.p[2 * w * h + 3], 0);
  EXPECT_EQ(r.p[2 * w * h + 5], 65535);
  EXPECT_EQ(r.p[0 * w * h + 5], 0);
  // Entry 0 negative: masks off although later entries name photos.
  const int off[3] = {-1, 0, 2};
  auto plain = weigh(s, n, w, h, MethodSettings{}, 1);
  auto masked = weigh(s, n, w, h, MethodSettings{}, 1, off, mask.data());
  EXPECT_EQ(masked.p, plain.p);
}

TEST(FusionWeights, ThreadCountAndFailuresDoNotChangeTheWeights) {
  const int w = 37, h = 29, n = 3;
  auto s = stack8(n, w, h, [](int k, int x, int y, int c) { return (x * 7 + y * 3 + c * 11 + k * 90) % 256; });
  MethodSettings st{};
  st[0] = 4.0f;
  st[1] = 3.0f;
  st[2] = 1.5f;
  const auto one = weigh(s, n, w, h, st, 1);
  for (int threads : {2, 5, 32, 64}) EXPECT_EQ(weigh(s, n, w, h, st, threads).p, one.p) << threads;
  EXPECT_EQ(weigh(stack8(n, w, 3, [](int k, int, int, int) { return 50 + 60 * k; }), n, w, 3, st, 8).result, 3);
  {
    testing::ThreadFailureScope fail(2, 2);
    EXPECT_EQ(weigh(s, n, w, h, st, 6).p, one.p);
  }
  // Reading the photos from a file row by row gives the same planes.
  testing::TempDir dir;
  std::FILE* f = std::fopen(dir.file("src").c_str(), "wb+");
  ASSERT_TRUE(f);
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
  std::vector<std::uint8_t> rows(static_cast<std::size_t>(n) * w * 3);
  std::vector<std::uint16_t> planes(static_cast<std::size_t>(n) * w * h);
  std::vector<int> none(n, -1);
  int darkest = -1;
  ASSERT_GT(fusion1(0, &st, n, w, h, 3, 8, 16, 0, 1, f, rows.data(), s.data(), none.data(), nullptr, &darkest,
                    planes.data()),
            0);
  EXPECT_EQ(planes, one.p);
  std::fclose(f);
}

TEST(FusionWeights, HugeAccentuationGivesTheBestPhotoThePixel) {
  const int w = 4, h = 2;
  auto s = stack8(3, w, h, [](int k, int, int, int) { return k == 1 ? 128 : (k == 0 ? 20 : 240); });
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (float acc : {13.0f, 50.0f, 1e30f, nan}) {
    MethodSettings st{};
    st[0] = acc;
    st[1] = acc;
    auto r = weigh(s, 3, w, h, st, 1);
    ASSERT_GT(r.result, 0) << acc;
    for (int p = 0; p < w * h; ++p) {
      const int sum = r.p[p] + r.p[w * h + p] + r.p[2 * w * h + p];
      EXPECT_GE(sum, 65534) << acc;
      EXPECT_LE(sum, 65537) << acc;
      if (!std::isnan(acc) && acc < 100) {
        EXPECT_EQ(r.p[w * h + p], 65535) << acc;  // the mid-grey photo is the best exposed
      }
    }
  }
}

TEST(FusionWeights, AllocationFailure) {
  auto s = stack8(2, 4, 4, [](int k, int, int, int) { return 50 + 100 * k; });
  std::vector<std::uint16_t> planes(32, 7);
  std::vector<int> none(2, -1);
  int darkest = -9;
  MethodSettings st{};
  testing::AllocFailureScope fail(3);
  EXPECT_EQ(fusion1(1, &st, 2, 4, 4, 3, 8, 16, 0, 0, nullptr, nullptr, s.data(), none.data(), nullptr, &darkest,
                    planes.data()),
            -4);
  EXPECT_EQ(darkest, -9);
  EXPECT_EQ(planes, std::vector<std::uint16_t>(32, 7));
}

}  // namespace
}  // namespace vt
