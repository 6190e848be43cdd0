/*
 * Runs hsauto on small synthetic stacks and checks the blend values, the reach of the blur, the
 * use of scratch memory, the channel swap and the refusals. Uniform stacks give a uniform mask,
 * which makes the result computable by hand from the fixed-point formula. Other tests compare two
 * runs, or a run with moyenne, so that they need no stored reference picture. The buffers given as
 * work hold two planes of w × h bytes, the mask first and the blurred plane after it.
 */
#include "fusion/auto_fusion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fusion/average.h"

namespace vt {
namespace {

template <class T>
std::vector<T> uniform(int n, int w, int h, int spp, int v) {
  return std::vector<T>(static_cast<std::size_t>(n) * w * h * spp, static_cast<T>(v));
}

// One level fills the whole stack, so the mean equals that level, times 256 for 8-bit photos into
// 16 bits, and expected is the value of each output sample.
struct UniformCase {
  int level, bitsIn, bitsOut, expected;
};

TEST(FusionAuto, UniformStacksPerDepth) {
  // The 128 row, traced: the luminance is 128 and the mask 255 - 128 = 127. The first term is (255
  // - 63) * 128 = 24576 and the second 63 * 127 = 8001; their sum 32577 shifted right by 8 is 127.
  // For white at 8 bits, 255 * 255 = 65025 shifted right by 8 is 254.
  const UniformCase cases[] = {
      {128, 8, 8, 127},       // mean 128, mask 127, blend 127
      {255, 8, 8, 254},       // white: mask 0, the fixed-point blend gives 254
      {0, 8, 8, 0},           // black stays black (mask 255)
      {255, 8, 16, 65025},    // the mean is 65280 before the blend
      {128, 8, 16, 32639},    // mean 32768, mask 127
      {65535, 16, 16, 65279},
      {0, 16, 16, 0},
  };
  const int w = 20, h = 14, spp = 3;
  for (const auto& c : cases) {
    std::vector<std::uint8_t> work(2 * w * h);
    if (c.bitsIn == 8) {
      auto src = uniform<std::uint8_t>(3, w, h, spp, c.level);
      if (c.bitsOut == 8) {
        std::vector<std::uint8_t> d(w * h * spp);
        ASSERT_EQ(hsauto(3, w, h, w * spp, 0, 8, 8, spp, work.data(), src.data(), d.data()), h);
        for (auto v : d) ASSERT_EQ(v, c.expected) << c.level;
      } else {
        std::vector<std::uint16_t> d(w * h * spp);
        ASSERT_EQ(hsauto(3, w, h, w * spp, 0, 8, 16, spp, work.data(), src.data(), d.data()), h);
        for (auto v : d) ASSERT_EQ(v, c.expected) << c.level;
      }
    } else {
      auto src = uniform<std::uint16_t>(2, w, h, spp, c.level);
      std::vector<std::uint16_t> d(w * h * spp);
      ASSERT_EQ(hsauto(2, w, h, w * spp, 0, 16, 16, spp, work.data(), src.data(), d.data()), h);
      for (auto v : d) ASSERT_EQ(v, c.expected) << c.level;
    }
  }
}

// A grey picture (level 128) with one black column c: its mask value 255 reaches the blurred
// mask of the columns whose window x − R .. x + R − 1 holds c, that is c − R + 1 .. c + R.
TEST(FusionAuto, BlurRadiusGrowsWithThePhotoCount) {
  // The width leaves room for the larger radius: with R = 22 the affected columns are 24 to 67,
  // and their windows span columns 2 to 88, clear of both edges.
  const int w = 90, h = 12, spp = 3, c = 45;
  for (int n : {1, 5}) {
    const int R = 4 * n + 2;  // 6 and 22
    auto src = uniform<std::uint8_t>(n, w, h, spp, 128);
    for (int k = 0; k < n; ++k)
      for (int y = 0; y < h; ++y)
        for (int s = 0; s < spp; ++s) src[((static_cast<std::size_t>(k) * h + y) * w + c) * spp + s] = 0;
    std::vector<std::uint8_t> work(2 * w * h), d(w * h * spp);
    ASSERT_EQ(hsauto(n, w, h, w * spp, 0, 8, 8, spp, work.data(), src.data(), d.data()), h);
    for (int x = 0; x < w; ++x) {
      // The black column has mean 0 and blends to 0 whatever the mask, so it tells nothing about
      // the blur.
      if (x == c) continue;
      const bool reached = x >= c - R + 1 && x <= c + R;
      // A mean of 128 blends to 127 with a mask of 127 or 128 and to 128 with 129, so the black
      // column must raise the blurred mask by at least 2 to be seen. The picture does not vary
      // from row to row, so one row is enough.
      EXPECT_EQ(d[(5 * w + x) * spp] != 127, reached) << "n " << n << " x " << x;
    }
  }
}

TEST(FusionAuto, WithoutWorkBufferTheFirstPhotoHoldsThePlanes) {
  const int n = 2, w = 31, h = 23, spp = 3;
  std::vector<std::uint8_t> src(static_cast<std::size_t>(n) * w * h * spp);
  // Bits 24 to 31 of the product give varied but repeatable bytes.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
  // The run without a work buffer overwrites the first photo, so the untouched stack is kept for
  // comparison.
  auto copy = src;
  std::vector<std::uint8_t> work(2 * w * h), withWork(w * h * spp), without(w * h * spp);
  ASSERT_EQ(hsauto(n, w, h, w * spp, 0, 8, 8, spp, work.data(), copy.data(), withWork.data()), h);
  EXPECT_EQ(copy, src);  // the source is only read when a work buffer is given
  // The planes take 2 * 31 * 23 = 1426 bytes, which fit in the 2139 bytes of the first photo.
  ASSERT_EQ(hsauto(n, w, h, w * spp, 0, 8, 8, spp, nullptr, src.data(), without.data()), h);
  EXPECT_EQ(without, withWork);
  EXPECT_TRUE(std::equal(work.begin(), work.end(), src.begin()));  // blurred mask, then the horizontal pass
  EXPECT_TRUE(std::equal(src.begin() + w * h * spp, src.end(), copy.begin() + w * h * spp));  // photo 2 intact
}

TEST(FusionAuto, OneSamplePixelsGiveTheAverage) {
  const int n = 3, w = 17, h = 9;
  std::vector<std::uint16_t> src(n * w * h);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 977 % 65536);
  auto keep = src;
  std::vector<std::uint16_t> avg(w * h), fused(w * h);
  ASSERT_EQ(moyenne(n, w, h, w, 1, 16, 16, src.data(), avg.data()), h);
  std::vector<std::uint8_t> work(2 * w * h);
  // With one sample per pixel the mask is computed but neither blurred nor blended, so the output
  // must equal the average exactly.
  ASSERT_EQ(hsauto(n, w, h, w, 0, 16, 16, 1, work.data(), src.data(), fused.data()), h);
  EXPECT_EQ(fused, avg);
  // Without a work buffer an 8-bit one-sample stack gives only the mask plane, w × h bytes.
  std::vector<std::uint8_t> s8 = {10, 20, 30, 40, 50, 60};  // one photo of 3 × 2
  std::vector<std::uint8_t> d8(6);
  // The source holds just 6 bytes, room for the mask but not for a second plane, so the early
  // return must come before the blur.
  ASSERT_EQ(hsauto(1, 3, 2, 3, 0, 8, 8, 1, nullptr, s8.data(), d8.data()), 2);
  EXPECT_EQ(d8, (std::vector<std::uint8_t>{10, 20, 30, 40, 50, 60}));
}

TEST(FusionAuto, SwapStoresTheOuterChannelsInEachOthersPlace) {
  // Four samples make the blended ones 0, (4 - 1) / 2 = 1 and 3, which leaves sample 2 out.
  const int w = 16, h = 10, spp = 4;
  std::vector<std::uint8_t> src(w * h * spp);
  for (int p = 0; p < w * h; ++p) {
    src[p * spp + 0] = 40;
    src[p * spp + 1] = 120;
    src[p * spp + 2] = 77;  // not a colour sample: never written
    src[p * spp + 3] = 220;
  }
  // Both outputs start at 3, so a write to sample 2 would show.
  std::vector<std::uint8_t> work(2 * w * h), plain(w * h * spp, 3), swapped(w * h * spp, 3);
  ASSERT_EQ(hsauto(1, w, h, w * spp, 0, 8, 8, spp, work.data(), src.data(), plain.data()), h);
  ASSERT_EQ(hsauto(1, w, h, w * spp, 1, 8, 8, spp, work.data(), src.data(), swapped.data()), h);
  for (int p = 0; p < w * h; ++p) {
    EXPECT_EQ(swapped[p * spp + 0], plain[p * spp + 3]);
    EXPECT_EQ(swapped[p * spp + 3], plain[p * spp + 0]);
    EXPECT_EQ(swapped[p * spp + 1], plain[p * spp + 1]);
    EXPECT_EQ(plain[p * spp + 2], 3);
  }
  // If the outer channels blended to the same value, the swap checks above would pass without
  // proving anything.
  EXPECT_NE(plain[0], plain[3]);
}

TEST(FusionAuto, RefusedArgumentsLeaveTheDestinationAlone) {
  auto src = uniform<std::uint16_t>(2, 4, 4, 3, 3000);
  std::vector<std::uint8_t> work(2 * 4 * 4);
  struct Bad {
    const char* what;
    int n, w, h, stride, bitsIn, bitsOut, spp, expected;
  };
  const Bad cases[] = {
      {"n 0", 0, 4, 4, 12, 16, 16, 3, -1},
      {"n negative", -3, 4, 4, 12, 16, 16, 3, -1},
      {"width 1", 2, 1, 4, 12, 16, 16, 3, -1},
      {"height 1", 2, 4, 1, 12, 16, 16, 3, -1},
      {"height 0", 2, 4, 0, 12, 16, 16, 3, 0},
      {"16-bit in, 8-bit out", 2, 4, 4, 12, 16, 8, 3, -1},
      {"8-bit in, 10-bit out", 2, 4, 4, 12, 8, 10, 3, -1},
      {"stride too short", 2, 4, 4, 11, 16, 16, 3, -1},
      {"spp 0", 2, 4, 4, 12, 16, 16, 0, -1},
  };
  for (const auto& c : cases) {
    // The fill value 7 reveals a write made before the arguments were refused.
    std::vector<std::uint16_t> d(4 * 12, 7);
    EXPECT_EQ(hsauto(c.n, c.w, c.h, c.stride, 0, c.bitsIn, c.bitsOut, c.spp, work.data(), src.data(), d.data()),
              c.expected)
        << c.what;
    for (auto v : d) ASSERT_EQ(v, 7) << c.what;
  }
  std::vector<std::uint16_t> d(4 * 12, 7);
  EXPECT_EQ(hsauto(2, 4, 4, 12, 0, 16, 16, 3, work.data(), nullptr, d.data()), -1);
  EXPECT_EQ(hsauto(2, 4, 4, 12, 0, 16, 16, 3, work.data(), src.data(), nullptr), -1);
}

}  // namespace
}  // namespace vt
