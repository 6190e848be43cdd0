#include "noise/denoise2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "testing/image_compare.h"
#include "testing/noisy_scene.h"
#include "testing/support.h"

namespace vt {
namespace {

std::vector<float> record_with(float slot0) {
  std::vector<float> p(21);
  nr_def(p.data());
  p[0] = slot0;
  return p;
}

TEST(Denoise2, UnsupportedLayoutsLeaveEverythingUntouched) {
  const int w = 64, h = 48;
  std::vector<std::uint16_t> src(4 * w * h, 1000), dst(4 * w * h, 7);
  struct Case {
    int spp, bits, width, height, rowSamples, tile, expected;
  };
  const Case cases[] = {
      {4, 8, w, h, 4 * w, 512, -2},   {1, 8, w, h, 4 * w, 512, -2},
      {3, 12, w, h, 3 * w, 512, -2},  {3, 32, w, h, 3 * w, 512, -2},
      {3, 8, 0, h, 3 * w, 512, -1},   {3, 8, w, -1, 3 * w, 512, -1},
      {3, 16, w, h, 3 * w - 1, 512, -1},  // rows shorter than the pixels
      {3, 8, w, h, 3 * w, 0, -1},     // no tile size
      {3, 8, w, h, 3 * w, 16, -1},    // tiles smaller than their overlap would read outside
  };
  for (const Case& c : cases) {
    std::vector<float> p = record_with(1.0f);
    p[12] = 0.7f;
    const std::vector<float> before = p;
    EXPECT_EQ(denoise2(c.width, c.height, c.spp, c.rowSamples, c.bits, c.tile, 2, p.data(),
                       nullptr, src.data(), dst.data()),
              c.expected)
        << c.spp << "/" << c.bits << "/" << c.tile;
    EXPECT_EQ(p, before);
    for (std::uint16_t v : dst) ASSERT_EQ(v, 7);
  }
  std::vector<float> p = record_with(1.0f);
  EXPECT_EQ(denoise2(w, h, 3, 3 * w, 8, 512, 1, p.data(), nullptr, src.data(), nullptr), -1);
}

TEST(Denoise2, UniformImagesComeBackWithinOne) {
  // Grey images come back within ±1 of every sample. Coloured images may lose one more
  // code value: both passes truncate (about −0.5 each), and the final mix carries a
  // one-channel truncation of the tile pass over to the others through the chroma
  // extrapolation (chromaMix 1.204).
  const int w = 90, h = 70;
  struct Case {
    int bits;
    int r, g, b;
    int tolerance;
  };
  const Case cases[] = {{8, 128, 128, 128, 1},       {8, 200, 200, 200, 1},
                        {8, 255, 255, 255, 1},       {8, 120, 80, 200, 2},
                        {16, 30000, 30000, 30000, 1}, {16, 51000, 20000, 33333, 2},
                        {16, 65535, 65535, 65535, 1}};
  for (const Case& c : cases) {
    std::vector<std::uint16_t> src16(3 * w * h), dst16(3 * w * h);
    std::vector<std::uint8_t> src8(3 * w * h), dst8(3 * w * h);
    for (int i = 0; i < w * h; ++i) {
      const int v[3] = {c.r, c.g, c.b};
      for (int ch = 0; ch < 3; ++ch) {
        src16[3 * i + ch] = static_cast<std::uint16_t>(v[ch]);
        src8[3 * i + ch] = static_cast<std::uint8_t>(v[ch]);
      }
    }
    std::vector<float> p = record_with(kNrDefaultLevel);
    const bool wide = c.bits == 16;
    ASSERT_EQ(denoise2(w, h, 3, 3 * w, c.bits, 64, 3, p.data(), nullptr,
                       wide ? static_cast<const void*>(src16.data()) : src8.data(),
                       wide ? static_cast<void*>(dst16.data()) : dst8.data()),
              1);
    // A flat image cannot be profiled: the defaults stand in.
    EXPECT_EQ(p[0], kNrDefaultLevel);
    const testing::CompareOptions within{.tolerance = static_cast<double>(c.tolerance)};
    EXPECT_TRUE(wide ? testing::images_within(testing::image_ref(dst16, w, h, 3), testing::image_ref(src16, w, h, 3),
                                              within)
                     : testing::images_within(testing::image_ref(dst8, w, h, 3), testing::image_ref(src8, w, h, 3),
                                              within))
        << c.bits << " bits " << c.r << "," << c.g << "," << c.b;
  }
}

TEST(Denoise2, ProfileFailureResetsTheRecordToScaledDefaults) {
  // 20 × 40 pixels: no 32 × 32 block, the profile fails; the image is still denoised.
  const int w = 20, h = 40;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image8(scene, w, h, 3 * w, 5.0, 9);
  struct Case {
    float strength, level;
  };
  for (const Case c : {Case{1.5f, 69.72015f}, Case{kNrDefaultLevel, kNrDefaultLevel},
                       Case{0.5f, 23.24005f}, Case{3.0f, kNrDefaultLevel}}) {
    std::vector<float> p = record_with(c.strength);
    p[12] = 0.9f;  // the caller's values are replaced by the defaults
    p[20] = 5.0f;
    std::vector<std::uint8_t> dst(src.size());
    ASSERT_EQ(denoise2(w, h, 3, 3 * w, 8, 1024, 2, p.data(), nullptr, src.data(), dst.data()), 1);
    std::vector<float> expected = record_with(c.level);
    EXPECT_FLOAT_EQ(p[0], c.level) << c.strength;
    p[0] = expected[0];
    EXPECT_EQ(p, expected) << c.strength;
    EXPECT_NE(dst, src);
  }
}

TEST(Denoise2, TinyImagesAreDenoisedWithTheDefaults) {
  // Down to one pixel: a single tile whose coarser levels have empty rectangles.
  for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{33, 1}, std::pair{1, 40}}) {
    std::vector<std::uint8_t> src(3 * w * h, 140), dst(3 * w * h, 0);
    std::vector<float> p = record_with(1.0f);
    ASSERT_EQ(denoise2(w, h, 3, 3 * w, 8, 512, 4, p.data(), nullptr, src.data(), dst.data()), 1);
    EXPECT_FLOAT_EQ(p[0], kNrDefaultLevel);
    for (std::uint8_t v : dst) EXPECT_NEAR(v, 140, 1) << w << "x" << h;
  }
}

TEST(Denoise2, ProfileSuccessRewritesOnlyTheMeasuredSlots) {
  const int w = 128, h = 96;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image8(scene, w, h, 3 * w, 4.0, 11);
  std::vector<float> p = record_with(1.0f);
  for (int i = 1; i < 21; ++i)
    if (i != 7 && i != 17 && i != 18) p[i] += 0.125f;
  const std::vector<float> before = p;
  std::vector<std::uint8_t> dst(src.size());
  ASSERT_EQ(denoise2(w, h, 3, 3 * w, 8, 512, 2, p.data(), nullptr, src.data(), dst.data()), 1);
  for (int i = 1; i < 21; ++i) {
    if (i == 7 || i == 17 || i == 18) continue;
    EXPECT_EQ(p[i], before[i]) << i;
  }
  EXPECT_GT(p[0], 15.0f);
  EXPECT_EQ(p[17], 100.0f);
  EXPECT_NEAR(p[18], std::min(155.0, 2.0 * p[0] + 45), 1e-3);
}

// Column where the mean green profile of rows [0, rows) crosses half way between the two
// sides of the step edge at column w/2 (linear interpolation).
template <class Get>
double edge_crossing(int w, int rows, Get get) {
  std::vector<double> col(w, 0.0);
  for (int y = 0; y < rows; ++y)
    for (int x = w / 2 - 8; x < w / 2 + 8; ++x) col[x] += get(x, y) / rows;
  const double lo = col[w / 2 - 8], hi = col[w / 2 + 7], mid = (lo + hi) / 2;
  for (int x = w / 2 - 8; x < w / 2 + 7; ++x)
    if (col[x] < mid && col[x + 1] >= mid) return x + (mid - col[x]) / (col[x + 1] - col[x]);
  return -1;
}

TEST(Denoise2, BringsANoisyImageCloserToTheCleanOneWithoutMovingEdges) {
  const int w = 256, h = 256, rs = 3 * w;
  const auto scene = testing::clean_scene(w, h);
  for (double sigma : {4.0, 8.0}) {
    const auto src = testing::noisy_image8(scene, w, h, rs, sigma, 21);
    std::vector<std::uint8_t> dst(src.size());
    std::vector<float> p = record_with(kNrDefaultLevel);
    ASSERT_EQ(denoise2(w, h, 3, rs, 8, 128, 4, p.data(), nullptr, src.data(), dst.data()), 1);
    const double before = testing::psnr8(scene, src.data(), w, h, rs);
    const double after = testing::psnr8(scene, dst.data(), w, h, rs);
    EXPECT_GT(after - before, 3.0) << "sigma " << sigma << ": " << before << " → " << after;
    // The step edge (rows above the coloured square) stays where it was.
    const double clean = edge_crossing(w, 150, [&](int x, int y) { return scene[3 * (y * w + x) + 1]; });
    const double denoised = edge_crossing(w, 150, [&](int x, int y) { return double(dst[y * rs + 3 * x + 1]); });
    EXPECT_NEAR(denoised, clean, 0.5) << "sigma " << sigma;
  }
}

TEST(Denoise2, SixteenBitImagesDenoiseLikeTheirEightBitForm) {
  const int w = 200, h = 160, rs = 3 * w + 3;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image16(scene, w, h, rs, 6.0, 13);
  std::vector<std::uint16_t> dst(src.size(), 0);
  std::vector<float> p = record_with(kNrDefaultLevel);
  ASSERT_EQ(denoise2(w, h, 3, rs, 16, 128, 2, p.data(), nullptr, src.data(), dst.data()), 1);
  std::vector<std::uint8_t> high(src.size()), low(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) high[i] = static_cast<std::uint8_t>(src[i] >> 8);
  for (std::size_t i = 0; i < src.size(); ++i) low[i] = static_cast<std::uint8_t>(dst[i] >> 8);
  const double before = testing::psnr8(scene, high.data(), w, h, rs);
  const double after = testing::psnr8(scene, low.data(), w, h, rs);
  EXPECT_GT(after - before, 2.5) << before << " → " << after;
  for (int y = 0; y < h; ++y) EXPECT_EQ(dst[y * rs + 3 * w], 0);  // padding untouched
}

TEST(Denoise2, SameResultOnOneAndFourWorkersAndWithoutThreads) {
  // 240 × 200 with tile 64 has the same 4 × 3 grid for every thread count.
  const int w = 240, h = 200, rs = 3 * w;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image8(scene, w, h, rs, 6.0, 17);
  auto run = [&](int threads) {
    std::vector<std::uint8_t> dst(src.size());
    std::vector<float> p = record_with(1.0f);
    EXPECT_EQ(denoise2(w, h, 3, rs, 8, 64, threads, p.data(), nullptr, src.data(), dst.data()), 1);
    return dst;
  };
  const auto one = run(1);
  EXPECT_EQ(run(4), one);
  testing::ThreadFailureScope noThreads(1, -1);
  EXPECT_EQ(run(4), one);
}

TEST(Denoise2, CallerWorkAreaGivesTheSameResult) {
  const int w = 160, h = 120, rs = 3 * w;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image8(scene, w, h, rs, 6.0, 19);
  std::vector<float> p1 = record_with(1.0f), p2 = record_with(1.0f);
  std::vector<std::uint8_t> a(src.size()), b(src.size());
  ASSERT_EQ(denoise2(w, h, 3, rs, 8, 64, 3, p1.data(), nullptr, src.data(), a.data()), 1);
  const std::int64_t S = mem4denoise(w, h, 64, 3);
  std::vector<float> area(S / sizeof(float) + 1, 123.0f);  // float-aligned, stale contents
  ASSERT_EQ(denoise2(w, h, 3, rs, 8, 64, 3, p2.data(), reinterpret_cast<unsigned char*>(area.data()),
                     src.data(), b.data()),
            1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(p1, p2);
}

TEST(Denoise2, OverlappingJobsKeepTheirOwnTuning) {
  // Two calls with different images and strengths at the same time give what each gives
  // alone: the tuning values travel with each call.
  const int w = 160, h = 128, rs = 3 * w;
  const auto scene = testing::clean_scene(w, h);
  const auto srcA = testing::noisy_image8(scene, w, h, rs, 3.0, 23);
  const auto srcB = testing::noisy_image8(scene, w, h, rs, 10.0, 29);
  auto run = [&](const std::vector<std::uint8_t>& src, float strength) {
    std::vector<std::uint8_t> dst(src.size());
    std::vector<float> p = record_with(strength);
    EXPECT_EQ(denoise2(w, h, 3, rs, 8, 64, 2, p.data(), nullptr, src.data(), dst.data()), 1);
    return dst;
  };
  const auto aloneA = run(srcA, 0.5f), aloneB = run(srcB, 1.5f);
  ASSERT_NE(aloneA, aloneB);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::uint8_t> a, b;
    std::thread ta([&] { a = run(srcA, 0.5f); });
    std::thread tb([&] { b = run(srcB, 1.5f); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, aloneA);
    EXPECT_EQ(b, aloneB);
  }
}

TEST(Denoise2, AllocationFailures) {
  const int w = 96, h = 64, rs = 3 * w;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image8(scene, w, h, rs, 6.0, 31);
  // Allocation 1: the 8-bit copy for the profile. -4, record and destination untouched.
  {
    std::vector<float> p = record_with(1.0f);
    std::vector<std::uint8_t> dst(src.size(), 9);
    testing::AllocFailureScope fail(1);
    EXPECT_EQ(denoise2(w, h, 3, rs, 8, 64, 2, p.data(), nullptr, src.data(), dst.data()), -4);
    EXPECT_EQ(p, record_with(1.0f));
    for (std::uint8_t v : dst) ASSERT_EQ(v, 9);
  }
  // Allocations 2 to 5: the profile's tables. The profile fails, the defaults stand in.
  {
    std::vector<float> p = record_with(1.5f);
    std::vector<std::uint8_t> dst(src.size(), 9);
    testing::AllocFailureScope fail(2);
    EXPECT_EQ(denoise2(w, h, 3, rs, 8, 64, 2, p.data(), nullptr, src.data(), dst.data()), 1);
    EXPECT_FLOAT_EQ(p[0], 69.72015f);
    p[0] = kNrDefaultLevel;
    EXPECT_EQ(p, record_with(kNrDefaultLevel));
  }
  // Allocation 6: the work area. -4 after the profile rewrote the record; dst untouched.
  {
    std::vector<float> p = record_with(1.0f);
    std::vector<std::uint8_t> dst(src.size(), 9);
    testing::AllocFailureScope fail(6);
    EXPECT_EQ(denoise2(w, h, 3, rs, 8, 64, 2, p.data(), nullptr, src.data(), dst.data()), -4);
    EXPECT_NE(p[0], 1.0f);
    for (std::uint8_t v : dst) ASSERT_EQ(v, 9);
  }
}

// The final mix of one pixel with the default tuning (noise level 46.4801).
template <class T>
std::array<int, 3> mix_one(std::array<int, 3> s, std::array<int, 3> d, int bits) {
  std::vector<float> p = record_with(kNrDefaultLevel);
  NrTuning t;
  calcParams(p.data(), &t);
  T src[3], dst[3];
  for (int i = 0; i < 3; ++i) {
    src[i] = static_cast<T>(s[i]);
    dst[i] = static_cast<T>(d[i]);
  }
  DenoiseTileInfo g;
  EXPECT_EQ(getDenoiseTileInfo(1, 1, 512, 1, 8, 32, &g), 1);  // padded 17 × 17
  DenoiseMixJob j;
  init_denoise_mix_job(&j, g, 3, bits, src, dst, t);
  denoise2_chroma_tile(8, 9, j);
  return {dst[0], dst[1], dst[2]};
}

TEST(Denoise2Mix, WorkedExamples) {
  using A = std::array<int, 3>;
  // Source (120, 100, 80), denoised (110, 100, 90): Ys = 103.7, Yd = 101.85 lies in the
  // roll-off (k = 0.98659, luma weight 0.690613), Y = 102.4224; R = 108.908, G = 100.950,
  // B = 92.992, truncated.
  EXPECT_EQ(mix_one<std::uint8_t>({120, 100, 80}, {110, 100, 90}, 8), (A{108, 100, 92}));
  // The same scene at 16 bits: the roll-off acts at the same relative brightness.
  EXPECT_EQ(mix_one<std::uint16_t>({30720, 25600, 20480}, {28160, 25600, 23040}, 16),
            (A{27880, 25843, 23806}));
  // Below the low threshold: luma 0.7 denoised + 0.3 source; grey stays grey.
  const A dark = mix_one<std::uint8_t>({60, 60, 60}, {50, 50, 50}, 8);  // Y = 53
  EXPECT_EQ(dark[0], 53);
  EXPECT_EQ(dark[2], 53);
  EXPECT_NEAR(dark[1], 53, 1);
  // Above the high threshold the luma is the source's; the chroma is pushed beyond the
  // denoised one (chromaMix 1.204229).
  const A bright = mix_one<std::uint8_t>({250, 240, 240}, {246, 242, 242}, 8);
  // Ys = 242.99, Yd = 243.196: R = 1.204229 × 2.804 − 0.204229 × 7.01 + 242.99 = 244.94.
  EXPECT_EQ(bright[0], 244);
  // Values beyond the range are clamped.
  EXPECT_EQ(mix_one<std::uint8_t>({0, 255, 0}, {0, 255, 0}, 8)[1], 255);
}

}  // namespace
}  // namespace vt
