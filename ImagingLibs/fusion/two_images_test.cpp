#include "fusion/two_images.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

template <class T>
struct Stack {
  int w, h, spp;
  std::vector<T> s;
  Stack(int n, int w_, int h_, int spp_) : w(w_), h(h_), spp(spp_), s(static_cast<std::size_t>(n) * w_ * h_ * spp_) {}
  T& at(int k, int x, int y, int c) { return s[((static_cast<std::size_t>(k) * h + y) * w + x) * spp + c]; }
  void fill(int k, T v) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < spp; ++c) at(k, x, y, c) = v;
  }
};

TEST(TwoImages, UniformWorkedExamplesPerDepth) {
  // Darker photo at 0: mask 50 everywhere after the blur, t = 50/256; brighter at 200.
  const int w = 60, h = 40;
  Stack<std::uint8_t> s8(2, w, h, 3);
  s8.fill(0, 0);
  s8.fill(1, 200);
  std::vector<std::uint8_t> d8(w * h * 3);
  ASSERT_EQ(vt_combi_2images(2, 0, 1, w, h, w * 3, 8, 8, 3, s8.s.data(), d8.data()), h);
  for (auto v : d8) ASSERT_EQ(v, 160);  // 200 × 206/256 = 160.9
  std::vector<std::uint16_t> d16(w * h * 3);
  ASSERT_EQ(vt_combi_2images(2, 1, 0, w, h, w * 3, 8, 16, 3, s8.s.data(), d16.data()), h);
  for (auto v : d16) ASSERT_EQ(v, 41039);  // 160.9375 × 255
  Stack<std::uint16_t> s16(2, w, h, 3);
  s16.fill(0, 0);
  s16.fill(1, 200 << 8);  // measured by the high byte: the same mask
  ASSERT_EQ(vt_combi_2images(2, 0, 1, w, h, w * 3, 16, 16, 3, s16.s.data(), d16.data()), h);
  for (auto v : d16) ASSERT_EQ(v, 41200);  // 51200 × 206/256
  // A mean level of 68 (total 204) gives mask 128, t = 1/2.
  s8.fill(0, 68);
  ASSERT_EQ(vt_combi_2images(2, 0, 1, w, h, w * 3, 8, 8, 3, s8.s.data(), d8.data()), h);
  for (auto v : d8) ASSERT_EQ(v, 134);
}

TEST(TwoImages, PhotoWithItselfIsThePhoto) {
  const int w = 37, h = 29;
  Stack<std::uint8_t> s8(3, w, h, 3);
  Stack<std::uint16_t> s16(3, w, h, 3);
  for (std::size_t i = 0; i < s8.s.size(); ++i) {
    s8.s[i] = static_cast<std::uint8_t>(i * 131 % 256);
    s16.s[i] = static_cast<std::uint16_t>(i * 40503 % 65536);
  }
  const std::size_t photo = static_cast<std::size_t>(w) * h * 3;
  std::vector<std::uint8_t> d8(photo);
  ASSERT_EQ(vt_combi_2images(3, 2, 2, w, h, w * 3, 8, 8, 3, s8.s.data(), d8.data()), h);
  EXPECT_TRUE(std::equal(d8.begin(), d8.end(), s8.s.begin() + 2 * photo));
  std::vector<std::uint16_t> d16(photo);
  ASSERT_EQ(vt_combi_2images(3, 1, 1, w, h, w * 3, 8, 16, 3, s8.s.data(), d16.data()), h);
  for (std::size_t i = 0; i < photo; ++i) ASSERT_EQ(d16[i], s8.s[photo + i] * 255);
  ASSERT_EQ(vt_combi_2images(3, 0, 0, w, h, w * 3, 16, 16, 3, s16.s.data(), d16.data()), h);
  EXPECT_TRUE(std::equal(d16.begin(), d16.end(), s16.s.begin()));
}

TEST(TwoImages, OrderOfTheTwoIndicesDoesNotMatter) {
  const int w = 64, h = 48;
  Stack<std::uint8_t> s(3, w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        s.at(0, x, y, c) = static_cast<std::uint8_t>((x * 4 + y) % 256);
        s.at(1, x, y, c) = static_cast<std::uint8_t>(std::min(255, 60 + x * 3 + c));  // brighter
        s.at(2, x, y, c) = 9;
      }
  std::vector<std::uint8_t> ab(w * h * 3), ba(w * h * 3);
  ASSERT_EQ(vt_combi_2images(3, 0, 1, w, h, w * 3, 8, 8, 3, s.s.data(), ab.data()), h);
  ASSERT_EQ(vt_combi_2images(3, 1, 0, w, h, w * 3, 8, 8, 3, s.s.data(), ba.data()), h);
  EXPECT_EQ(ab, ba);
}

// Photo 0 is 200 on the sampled columns (x multiple of step) and 0 elsewhere; photo 1 is 110
// everywhere. Measured on the sampled columns photo 0 is the brighter one, so photo 1 gives a
// uniform mask (total 330 → 176, t = 0.6875) and an unsampled column comes out as
// 110 × 0.6875 = 75. Measured on other columns photo 0 would be the darker one.
TEST(TwoImages, BrightnessIsSampledOnAtMostFiftyColumnsAndRows) {
  struct SizeCase {
    int w, h, sx, sy;
  };
  const SizeCase cases[] = {{51, 40, 2, 1}, {1000, 8, 21, 1}, {8, 51, 1, 2}, {12, 1000, 1, 21}};
  for (const auto& c : cases) {
    Stack<std::uint8_t> s(2, c.w, c.h, 3);
    s.fill(1, 110);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x)
        for (int k = 0; k < 3; ++k) s.at(0, x, y, k) = (x % c.sx == 0 && y % c.sy == 0) ? 200 : 0;
    std::vector<std::uint8_t> d(c.w * c.h * 3);
    ASSERT_EQ(vt_combi_2images(2, 0, 1, c.w, c.h, c.w * 3, 8, 8, 3, s.s.data(), d.data()), c.h);
    const int x = c.sx > 1 ? 1 : c.w / 2, y = c.sy > 1 ? 1 : c.h / 2;
    EXPECT_EQ(d[(y * c.w + x) * 3], 75) << c.w << "x" << c.h;
    EXPECT_EQ(d[(0 * c.w + 0) * 3], 138) << c.w << "x" << c.h;  // 110 × 0.6875 + 200 × 0.3125
  }
  // 50 columns are all measured: photo 0 (mean 100) is then the darker one, and its bright
  // columns take mostly photo 0.
  Stack<std::uint8_t> s(2, 50, 40, 3);
  s.fill(1, 110);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x)
      for (int k = 0; k < 3; ++k) s.at(0, x, y, k) = x % 2 == 0 ? 200 : 0;
  std::vector<std::uint8_t> d(50 * 40 * 3);
  ASSERT_EQ(vt_combi_2images(2, 0, 1, 50, 40, 150, 8, 8, 3, s.s.data(), d.data()), 40);
  EXPECT_GT(d[(20 * 50 + 24) * 3], 150);
}

TEST(TwoImages, OneSamplePixelsAndPaddedRows) {
  // Sample 0 counts three times in the mask total and only sample 0 is written.
  const int w = 30, h = 20, stride = 33;
  Stack<std::uint8_t> s(2, w, h, 1);
  s.fill(0, 200);
  s.fill(1, 68);  // the darker: total 204 → mask 128
  std::vector<std::uint8_t> d(stride * h, 5);
  ASSERT_EQ(vt_combi_2images(2, 0, 1, w, h, stride, 8, 8, 1, s.s.data(), d.data()), h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ASSERT_EQ(d[y * stride + x], 134);
    for (int x = w; x < stride; ++x) ASSERT_EQ(d[y * stride + x], 5);
  }
}

TEST(TwoImages, MaskPlaneAllocationFailure) {
  const int w = 8, h = 6;
  Stack<std::uint8_t> s(2, w, h, 3);
  s.fill(0, 0);
  s.fill(1, 200);
  std::vector<std::uint8_t> d(w * h * 3, 9);
  {
    testing::AllocFailureScope fail(1);
    EXPECT_EQ(vt_combi_2images(2, 0, 1, w, h, w * 3, 8, 8, 3, s.s.data(), d.data()), -4);
  }
  // The destination holds the unblurred mask bytes (total 0 → 50), not a result.
  for (int p = 0; p < w * h; ++p) EXPECT_EQ(d[p * 3], 50);
}

TEST(TwoImages, RefusedArgumentsLeaveTheDestinationAlone) {
  // Stale photo indices (settings of a session with more photos), sides of 1, one-sample
  // and two-sample pixels, 16-bit input into an 8-bit destination.
  Stack<std::uint16_t> s(2, 4, 4, 3);
  s.fill(0, 1000);
  s.fill(1, 2000);
  struct Bad {
    const char* what;
    int n, a, b, w, h, stride, bitsIn, bitsOut, spp, expected;
  };
  const Bad cases[] = {
      {"index a = n", 2, 2, 0, 4, 4, 12, 16, 16, 3, -1},
      {"index b negative", 2, 0, -1, 4, 4, 12, 16, 16, 3, -1},
      {"index far out", 2, 0, 7, 4, 4, 12, 16, 16, 3, -1},
      {"n 0", 0, 0, 0, 4, 4, 12, 16, 16, 3, -1},
      {"width 1", 2, 0, 1, 1, 4, 12, 16, 16, 3, -1},
      {"height 1", 2, 0, 1, 4, 1, 12, 16, 16, 3, -1},
      {"height 0", 2, 0, 1, 4, 0, 12, 16, 16, 3, 0},
      {"two samples per pixel", 2, 0, 1, 4, 4, 12, 16, 16, 2, -1},
      {"16-bit in, 8-bit out", 2, 0, 1, 4, 4, 12, 16, 8, 3, -1},
      {"stride too short", 2, 0, 1, 4, 4, 11, 16, 16, 3, -1},
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> d(4 * 12, 7);
    EXPECT_EQ(vt_combi_2images(c.n, c.a, c.b, c.w, c.h, c.stride, c.bitsIn, c.bitsOut, c.spp, s.s.data(), d.data()),
              c.expected)
        << c.what;
    for (auto v : d) ASSERT_EQ(v, 7) << c.what;
  }
  std::vector<std::uint16_t> d(4 * 12, 7);
  EXPECT_EQ(vt_combi_2images(2, 0, 1, 4, 4, 12, 16, 16, 3, nullptr, d.data()), -1);
  EXPECT_EQ(vt_combi_2images(2, 0, 1, 4, 4, 12, 16, 16, 3, s.s.data(), nullptr), -1);
}

}  // namespace
}  // namespace vt
