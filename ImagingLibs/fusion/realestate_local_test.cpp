#include "fusion/realestate_local.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/pyramid.h"
#include "fusion/fusion_driver.h"
#include "fusion/fusion_pyramid.h"
#include "testing/interior_bracket.h"
#include "testing/support.h"

namespace vt {
namespace {

constexpr int kW = 96, kH = 64, kN = 3;

DimParam dims(int w, int h, int bitsIn, int bitsOut) {
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  d[kDimSpp] = 3;
  d[kDimBitsIn] = bitsIn;
  d[kDimBitsOut] = bitsOut;
  d[kDimStrideOut] = w * 3;
  return d;
}

MethodSettings real_estate(float highlights) {
  MethodSettings s{};
  s[8] = 2.0f;   // Sharpness
  s[9] = 1.0f;   // Real-Estate
  s[1] = highlights;
  s[14] = 3000.0f;  // dynamic-range estimate
  return s;
}

struct Outcome {
  int result = 0;
  std::vector<std::uint16_t> picture;  // packed 16-bit output
  std::vector<std::uint16_t> stack;    // the source stack afterwards
};

Outcome run(MethodSettings st, int threads, bool save, std::vector<std::uint16_t> stack, const std::uint8_t* mask = nullptr,
        int n = kN, int w = kW, int h = kH) {
  Outcome r;
  OptimParam op{};
  op.nThreads = threads;
  std::vector<int> base(n, -1);
  std::vector<std::uint8_t> out(2 * pyram_len2(w, h) * 3 * 2);
  std::vector<std::uint8_t> saveBuf(save ? static_cast<std::size_t>(2) * w * h * 3 : 0);
  r.result = vt_fusion5(nullptr, &st, n, 16, 16, 0, 0, op, dims(w, h, 16, 16), 0, save ? saveBuf.data() : nullptr,
                        stack.data(), base.data(), mask, 0, out.data());
  r.picture.resize(static_cast<std::size_t>(w) * h * 3);
  std::memcpy(r.picture.data(), out.data(), r.picture.size() * 2);
  r.stack = std::move(stack);
  return r;
}

double window_mean(const std::vector<std::uint16_t>& pic, int w, int h) {
  double sum = 0;
  int cnt = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (testing::interior_window(x, y, w, h)) {
        for (int c = 0; c < 3; ++c) sum += pic[(static_cast<std::size_t>(y) * w + x) * 3 + c];
        cnt += 3;
      }
  return sum / cnt;
}

TEST(RealEstate, InteriorBracketPullsTheWindowDownSameForAnyThreadCount) {
  const auto stack = testing::interior_bracket16(kN, kW, kH);
  const Outcome one = run(real_estate(-5.0f), 1, true, stack);
  ASSERT_EQ(one.result, kH);
  // The window of the brightest photo is clipped; the result keeps it well below white.
  const std::vector<std::uint16_t> brightest(stack.end() - kW * kH * 3, stack.end());
  EXPECT_GT(window_mean(brightest, kW, kH), 63000.0);
  EXPECT_LT(window_mean(one.picture, kW, kH), 40000.0);
  // More negative Highlights hold the window further back.
  const Outcome zero = run(real_estate(0.0f), 1, true, stack);
  const Outcome minus10 = run(real_estate(-10.0f), 1, true, stack);
  EXPECT_LT(window_mean(minus10.picture, kW, kH), window_mean(zero.picture, kW, kH));
  // The room is not black.
  double room = 0;
  for (int x = 0; x < kW / 4; ++x) room += one.picture[(static_cast<std::size_t>(kH * 7 / 8) * kW + x) * 3 + 1];
  EXPECT_GT(room / (kW / 4), 2000.0);
  // The save buffer puts the source stack back byte for byte.
  EXPECT_EQ(one.stack, stack);
  // Any thread count, and precalculation jobs whose threads cannot start, give the same bytes.
  for (int t : {2, 3, 8, 40}) EXPECT_EQ(run(real_estate(-5.0f), t, true, stack).picture, one.picture) << t;
  {
    testing::ThreadFailureScope fail(1, -1);
    EXPECT_EQ(run(real_estate(-5.0f), 4, true, stack).picture, one.picture);
  }
  // Without a save buffer the first two photos' bytes hold the two 8-bit pictures.
  const Outcome nosave = run(real_estate(-5.0f), 1, false, stack);
  EXPECT_EQ(nosave.picture, one.picture);
  EXPECT_NE(nosave.stack, stack);
}

TEST(RealEstate, SettingsAtAndBeyondTheirEndsGiveAPicture) {
  const auto stack = testing::interior_bracket16(kN, 48, 40);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::uint8_t> mask((48 * 40 + 7) / 8, 0xF0);
  for (float hl : {-inf, -1e30f, -1000.0f, -15.0f, -10.0f, -2.0f, -1.0f, 0.0f, 1.0f, 10.0f, 14.0f, 1000.0f, inf, nan})
    for (float s17 : {0.0f, 1.0f})
      for (float d : {0.0f, 20000.0f, 1e30f})
        for (float depth : {-1e30f, 0.0f, 1e30f}) {
          MethodSettings st = real_estate(hl);
          st[17] = s17;
          st[14] = d;
          st[0] = depth;
          st[2] = hl;  // Shadows as extreme as Highlights
          const Outcome r = run(st, 2, true, stack, nullptr, kN, 48, 40);
          EXPECT_EQ(r.result, 40) << hl << " " << s17 << " " << d << " " << depth;
        }
  // Ghost-mask weights, and slot 16 = 1 without a mask (the table weights then).
  MethodSettings st = real_estate(-5.0f);
  st[16] = 1.0f;
  EXPECT_EQ(run(st, 1, true, stack, mask.data(), kN, 48, 40).result, 40);
  EXPECT_EQ(run(st, 1, true, stack, nullptr, kN, 48, 40).picture,
            run(real_estate(-5.0f), 1, true, stack, nullptr, kN, 48, 40).picture);
  // A black bracket: the stretch percentile is bin 0.
  const std::vector<std::uint16_t> black(stack.size(), 0);
  EXPECT_GE(run(real_estate(-5.0f), 1, true, black, nullptr, kN, 48, 40).result, 0);
}

TEST(RealEstate, WeightTablesStayWithinZeroAndOne) {
  float A[256], B[256];
  realestate_weight_tables(0.0f, 0.0f, A, B);
  // Highlights 0: σ 1/3 for the fused table at x ≥ 0 and for the photo table everywhere.
  EXPECT_FLOAT_EQ(B[128], 1.0f);
  EXPECT_NEAR(B[255], std::exp(-3.0 * (127.0 / 128) * (127.0 / 128)), 1e-6);
  EXPECT_NEAR(A[0], std::exp(-3.0), 1e-6);
  EXPECT_NEAR(B[0], std::exp(-2.0), 1e-6);  // σ 0.5 for x < 0
  // σ reaching 0 or below (Highlights −1 and −2 for B; 13.4 and beyond for A; −14.3 and
  // beyond with slot 17): entries stay within 0..1, the centre keeps full weight.
  for (float s17 : {0.0f, 1.0f})
    for (float h : {-1e30f, -20.0f, -14.3f, -2.0f, -1.0f, 13.4f, 20.0f, 1e30f}) {
      realestate_weight_tables(h, s17, A, B);
      for (int v = 0; v < 256; ++v) {
        EXPECT_TRUE(A[v] >= 0.0f && A[v] <= 1.0f) << h << " " << v;
        EXPECT_TRUE(B[v] >= 0.0f && B[v] <= 1.0f) << h << " " << v;
      }
      EXPECT_EQ(B[128], 1.0f) << h;
    }
}

TEST(RealEstate, HighlightsAdjustmentSkipsZeroDivisors) {
  const int w = 20, h = 10, N = w * h;
  // Fused picture dark (98 % level 10 ≤ 20), photo bright: darkening would divide by ≤ 0.
  std::vector<std::uint8_t> pics(2 * N * 3);
  std::fill(pics.begin(), pics.begin() + N * 3, 10);
  std::fill(pics.begin() + N * 3, pics.end(), 200);
  auto before = pics;
  RealEstateStats s = realestate_adjust(w, h, 0, -10.0f, pics.data());
  EXPECT_EQ(s.p98, 9);
  EXPECT_EQ(pics, before);
  // Fused picture black (98 % level 0): brightening would scale by infinity.
  std::fill(pics.begin(), pics.begin() + N * 3, 0);
  before = pics;
  s = realestate_adjust(w, h, 0, 10.0f, pics.data());
  EXPECT_EQ(s.p98, 0);
  EXPECT_EQ(pics, before);
  // The documented darkening: P98 of the fused picture (Y 99) below P95 of the photo (Y 199).
  std::fill(pics.begin(), pics.begin() + N * 3, 100);
  std::fill(pics.begin() + N * 3, pics.end(), 200);
  s = realestate_adjust(w, h, 0, -10.0f, pics.data());
  EXPECT_EQ(s.p95, 199);
  // e = 2; d = (199/255)^2 × 199/79 × 120 ≈ 184.1, so 200 becomes 15.
  EXPECT_EQ(pics[N * 3], 15);
  EXPECT_EQ(pics[0], 100);
}

TEST(RealEstate, InterpolationBetweenSampledLevels) {
  // One pixel row of three pixels with photo luminance 40, 0 and 254; four slots of constant
  // values 1000, 2000, 3000, 4000.
  InterpolationInterval = 85;
  const std::int32_t t[4] = {0, 85, 170, 255};
  const int wl = 3, hl = 1;
  std::vector<std::uint8_t> pics(2 * wl * 3);
  const int lum[3] = {41, 0, 255};  // luminance 40, 0 and 254
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) pics[wl * 3 + i * 3 + c] = static_cast<std::uint8_t>(lum[i]);
  const std::int64_t slot = 16;
  std::vector<std::int16_t> blends(4 * slot);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < slot; ++i) blends[k * slot + i] = static_cast<std::int16_t>(1000 * (k + 1));
  const std::int64_t o[4] = {0, slot, 2 * slot, 3 * slot};
  std::vector<std::int16_t> res(9);
  MethodSettings st{};
  st[18] = 1.0f;
  EXPECT_EQ(fusion_process_sampled_level_orig(wl, hl, 0, 1, 0, &st, dims(wl, hl, 8, 8), 0, pics.data(), t, o,
                                              blends.data(), res.data()),
            1);
  EXPECT_EQ(res[0], static_cast<std::int16_t>(1000 * 45 / 85.0 + 2000 * 40 / 85.0));  // 1470
  EXPECT_EQ(res[3], 1000);
  EXPECT_NEAR(res[6], 3000 / 85.0 + 4000 * 84 / 85.0, 1.0);
}

TEST(RealEstate, NoSampledLevelWritesTheFusedPicture) {
  // A reference photo of uniform luminance 40 and Highlights 0: no grey level has samples.
  const int w = 32, h = 24, N = w * h;
  InterpolationInterval = 85;
  std::vector<std::uint8_t> pics(2 * N * 3);
  for (int i = 0; i < N * 3; ++i) pics[i] = static_cast<std::uint8_t>(60 + i % 100);
  std::fill(pics.begin() + N * 3, pics.end(), 40);
  const auto fused = std::vector<std::uint8_t>(pics.begin(), pics.begin() + N * 3);
  MethodSettings st = real_estate(0.0f);
  st[18] = 1.0f;
  st[10] = 5.625f;
  std::vector<std::uint8_t> out(2 * pyram_len2(w, h) * 3, 0xAB);
  OptimParam op{};
  EXPECT_EQ(vt_fusion_local(2, nullptr, &st, pics.data(), nullptr, nullptr, dims(w, h, 8, 8), op, nullptr, 0,
                            nullptr, out.data()),
            0);
  EXPECT_TRUE(std::equal(fused.begin(), fused.end(), out.begin()));
  // Refused: an output depth that would write nothing.
  EXPECT_EQ(vt_fusion_local(2, nullptr, &st, pics.data(), nullptr, nullptr, dims(w, h, 8, 12), op, nullptr, 0,
                            nullptr, out.data()),
            -1);
  // Allocation failures are reported.
  for (int k = 1; k <= 3; ++k) {
    testing::AllocFailureScope fail(k);
    EXPECT_EQ(vt_fusion_local(2, nullptr, &st, pics.data(), nullptr, nullptr, dims(w, h, 8, 8), op, nullptr, 0,
                              nullptr, out.data()),
              -4)
        << k;
  }
}

std::vector<float> g_progress;
void record(int*, float f) { g_progress.push_back(f); }

TEST(RealEstate, PassProgress) {
  // 1000 × 667: K = 9, a photo holding all four grey levels so every sampled level is valid.
  const int w = 1000, h = 667, N = w * h;
  std::vector<std::uint8_t> base(2 * N * 3);
  for (int i = 0; i < N; ++i)
    for (int c = 0; c < 3; ++c) {
      base[i * 3 + c] = static_cast<std::uint8_t>((i % w) / 4);
      base[N * 3 + i * 3 + c] = static_cast<std::uint8_t>(((i / w) * 4 / h) * 85);
    }
  InterpolationInterval = 85;
  MethodSettings st = real_estate(0.0f);
  st[18] = 1.0f;
  st[10] = 5.625f;
  std::vector<std::uint8_t> out(2 * pyram_len2(w, h) * 3);
  std::vector<std::uint8_t> first;
  for (int threads : {1, 3}) {
    auto pics = base;
    OptimParam op{};
    op.nThreads = threads;
    g_progress.clear();
    EXPECT_EQ(vt_fusion_local(2, record, &st, pics.data(), nullptr, nullptr, dims(w, h, 8, 8), op, nullptr, 0, nullptr,
                              out.data()),
              h);
    std::vector<float> want = threads == 1 ? std::vector<float>{0.475f, 0.55f, 0.625f, 0.7f}
                                           : std::vector<float>{0.55f, 0.7f};
    const std::size_t np = want.size();
    for (int l = 0; l < 8; ++l) want.push_back(static_cast<float>((0.4f + 0.3f) + l * (0.98 - (0.4f + 0.3f)) / 9));
    want.push_back(0.98f);
    ASSERT_EQ(g_progress.size(), want.size()) << threads;
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_FLOAT_EQ(g_progress[i], want[i]) << threads << " " << i;
    EXPECT_NEAR(g_progress[np + 1], 0.731f, 0.001f);
    const std::vector<std::uint8_t> pic(out.begin(), out.begin() + N * 3);
    if (first.empty()) first = pic;
    else EXPECT_EQ(pic, first);
  }
}

// The sampled levels' statistics find each pixel's luminance window once when the windows are
// apart; they must equal the statistics counted window by window (the way taken when that
// byte map cannot be allocated, or when windows overlap), at every thread count, with
// luminances on and beside every window's edges.
TEST(RealEstate, SampledLevelStatisticsAreTheSameWhicheverWayCounted) {
  const int w = 77, h = 53, spp = 3;
  const int L = fusion_levels(w, h);
  const std::uint64_t P = pyram_len2(w, h);
  std::vector<std::uint8_t> pictures(2 * P * spp);
  std::vector<std::uint16_t> weights(2 * P);
  std::uint32_t seed = 4711;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Grey pixels sweep every luminance; the others are random.
  for (std::size_t i = 0; i < pictures.size() / spp; ++i)
    for (int c = 0; c < spp; ++c)
      pictures[i * spp + c] = static_cast<std::uint8_t>(i % 3 == 0 ? i / 3 % 256 : next() % 256);
  for (auto& v : weights) v = static_cast<std::uint16_t>(next() % 32768);
  auto stats = [&](int interval, int threads, bool counted) {
    const std::int32_t saved = InterpolationInterval;
    InterpolationInterval = interval;
    SampledLevels sl{};
    int m;
    if (counted) {
      testing::AllocFailureScope fail(1);
      m = fusion_stats(L, w, h, spp, nullptr, weights.data(), pictures.data(), 0, &sl, threads);
    } else {
      m = fusion_stats(L, w, h, spp, nullptr, weights.data(), pictures.data(), 0, &sl, threads);
    }
    InterpolationInterval = saved;
    std::vector<std::int64_t> all{m};
    for (int k = 0; k < 4; ++k) all.insert(all.end(), {sl.t[k], sl.a[k], sl.b[k], sl.o[k]});
    return all;
  };
  for (int interval : {85, 20, 19, 7}) {
    const auto reference = stats(interval, 1, true);
    EXPECT_GT(reference[0], 0) << interval;
    for (int threads : {1, 3, 8}) {
      EXPECT_EQ(stats(interval, threads, false), reference) << interval << " / " << threads;
      EXPECT_EQ(stats(interval, threads, true), reference) << interval << " / " << threads;
    }
  }
}

TEST(RealEstate, StretchTable) {
  std::uint8_t t[256];
  realestate_stretch_table(255, 1.2f, t);
  EXPECT_EQ(t[64], 49);
  EXPECT_EQ(t[128], 112);
  EXPECT_EQ(t[254], 254);
  realestate_stretch_table(127, 1.2f, t);
  EXPECT_EQ(t[64], 112);
  for (int i = 127; i < 256; ++i) EXPECT_EQ(t[i], 255) << i;
  // A percentile at bin 0 counts as bin 1: black stays black, everything else is white.
  realestate_stretch_table(0, 1.2f, t);
  EXPECT_EQ(t[0], 0);
  for (int i = 1; i < 256; ++i) EXPECT_EQ(t[i], 255) << i;
}

TEST(RealEstate, GhostMaskWeightsAddUp) {
  const int w = 40, h = 30, N = w * h;
  std::vector<std::uint8_t> mask((N + 7) / 8, 0);
  for (int i = 0; i < N; ++i)
    if (i % w < w / 2) mask[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  std::vector<std::uint8_t> pics(2 * N * 3, 100), scratch(2 * N);
  std::vector<std::uint16_t> p0(N), p1(N);
  MethodSettings st = real_estate(0.0f);
  st[16] = 1.0f;
  float A[256], B[256];
  realestate_weight_tables(0.0f, 0.0f, A, B);
  realestate_weight_maps(w, h, 0, st, RealEstateStats{}, A, B, pics.data(), mask.data(), scratch.data(), p0.data(),
                         p1.data());
  for (int i = 0; i < N; ++i) EXPECT_EQ(p0[i] + p1[i], 255 * 128) << i;
  EXPECT_EQ(p0[0], 255 * 128);   // marked, border left as it was
  EXPECT_EQ(p0[w - 1], 0);       // unmarked
  EXPECT_EQ(p1[w - 1], 255 * 128);
}

TEST(RealEstate, CollapseSumsAreLimitedAtBothEnds) {
  std::int16_t level[3] = {-30000, 30000, 100};
  const std::int16_t expansion[3] = {-10000, 10000, -50};
  realestate_collapse_add(level, expansion, 1, 3);
  EXPECT_EQ(level[0], -32768);
  EXPECT_EQ(level[1], 32767);
  EXPECT_EQ(level[2], 50);
}

}  // namespace
}  // namespace vt
