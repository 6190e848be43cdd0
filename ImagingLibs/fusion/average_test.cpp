/*
 * Checks moyenne, which averages a stack of photos stored one after another, against values worked
 * out by hand or recomputed from the source. One test uses uniform stacks to pin down truncation
 * and the change of depth, one a padded layout to pin down which samples are written, and one bad
 * arguments to pin down the result code. A successful call returns the number of rows.
 * Destinations that must show unwritten samples are filled with a marker value beforehand.
 */
#include "fusion/average.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vt {
namespace {

// A stack of n photos of w × h pixels of spp samples, every sample of photo k = values[k].
template <class T>
std::vector<T> uniform_stack(const std::vector<int>& values, int w, int h, int spp) {
  std::vector<T> s;
  for (int v : values) s.insert(s.end(), static_cast<std::size_t>(w) * h * spp, static_cast<T>(v));
  return s;
}

// The expected value is on the output scale. From 8 to 16 bits the sum is scaled before the
// division, so the fraction survives: 61 × 256 / 3 gives 5205, while scaling the truncated mean 20
// would give 5120.
struct AverageCase {
  std::vector<int> photos;
  int bitsIn, bitsOut;
  int expected;
};

TEST(Average, WorkedExamples) {
  const AverageCase cases[] = {
      {{10, 20, 31}, 8, 8, 20},       // 61/3 truncated
      {{10, 20, 31}, 8, 16, 5205},    // (61 × 256)/3 truncated
      {{255}, 8, 16, 65280},          // an 8-bit 255 becomes 65280
      {{255, 255, 255, 255}, 8, 8, 255},
      {{65535, 65535}, 16, 16, 65535},
      {{65535, 65534, 1}, 16, 16, 43690},
  };
  // With three samples a pixel and no row padding every destination element is a colour sample, so
  // the loops below can check them all.
  const int w = 5, h = 3, spp = 3;
  for (const auto& c : cases) {
    const auto n = static_cast<std::uint32_t>(c.photos.size());
    if (c.bitsIn == 8) {
      auto src = uniform_stack<std::uint8_t>(c.photos, w, h, spp);
      if (c.bitsOut == 8) {
        // No case expects 7, so a sample that was never written fails the comparison.
        std::vector<std::uint8_t> dst(w * h * spp, 7);
        EXPECT_EQ(moyenne(n, w, h, w * spp, spp, 8, 8, src.data(), dst.data()), h);
        for (auto v : dst) EXPECT_EQ(v, c.expected);
      } else {
        std::vector<std::uint16_t> dst(w * h * spp, 7);
        EXPECT_EQ(moyenne(n, w, h, w * spp, spp, 8, 16, src.data(), dst.data()), h);
        for (auto v : dst) EXPECT_EQ(v, c.expected);
      }
    } else {
      auto src = uniform_stack<std::uint16_t>(c.photos, w, h, spp);
      std::vector<std::uint16_t> dst(w * h * spp, 7);
      EXPECT_EQ(moyenne(n, w, h, w * spp, spp, 16, 16, src.data(), dst.data()), h);
      for (auto v : dst) EXPECT_EQ(v, c.expected);
    }
  }
}

TEST(Average, WritesOnlyTheColourSamplesOfEachRow) {
  // Four samples per pixel: red 0, green (4 − 1)/2 = 1, blue 3; sample 2 and the row padding
  // stay as they were. Photos differ per pixel so a wrong offset shows.
  const int w = 3, h = 2, spp = 4, stride = 14;
  std::vector<std::uint8_t> src(2 * w * h * spp);
  // 7 and 251 share no factor, so the 48 source samples all differ.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 7 % 251);
  // The stride of 14 belongs to the destination; source rows are packed at 12 samples.
  std::vector<std::uint8_t> dst(h * stride, 99);
  ASSERT_EQ(moyenne(2, w, h, stride, spp, 8, 8, src.data(), dst.data()), h);
  const std::size_t photo = w * h * spp;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int s = 0; s < spp; ++s) {
        const std::size_t i = (y * w + x) * spp + s;
        // For x 0, y 1, sample 0, i is 12: the photos hold 84 and 252 % 251 = 1, so 42 is expected
        // at dst[14].
        const int expected = s == 2 ? 99 : (src[i] + src[photo + i]) / 2;
        EXPECT_EQ(dst[y * stride + x * spp + s], expected) << x << "," << y << "," << s;
      }
    for (int p = w * spp; p < stride; ++p) EXPECT_EQ(dst[y * stride + p], 99);
  }
  // One sample per pixel: sample 0 is red, green and blue at once.
  std::vector<std::uint8_t> grey = {0, 100, 200, 50};  // two photos of 2 × 1
  std::vector<std::uint8_t> out(2, 0);
  ASSERT_EQ(moyenne(2, 2, 1, 2, 1, 8, 8, grey.data(), out.data()), 1);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{100, 75}));
}

TEST(Average, RefusedArgumentsLeaveTheDestinationAlone) {
  std::vector<std::uint16_t> src(2 * 4 * 4 * 3, 1000);
  struct Bad {
    const char* what;
    std::uint32_t n;
    int w, h, stride, spp, bitsIn, bitsOut;
    bool nullSource;
    int expected;
  };
  // Each row spoils one thing in a valid call. Height 0 is not an error but a picture of no rows,
  // hence 0. The huge width times 4 samples is 2^32, which a 32-bit product would wrap to 0 and so
  // let past a stride check.
  const Bad cases[] = {
      {"n 0", 0, 4, 4, 12, 3, 16, 16, false, -1},
      {"16-bit in, 8-bit out", 2, 4, 4, 12, 3, 16, 8, false, -1},
      {"8-bit in, 32-bit out", 2, 4, 4, 12, 3, 8, 32, false, -1},
      {"12-bit in", 2, 4, 4, 12, 3, 12, 16, false, -1},
      {"stride too short", 2, 4, 4, 11, 3, 16, 16, false, -1},
      {"spp 0", 2, 4, 4, 12, 0, 16, 16, false, -1},
      {"width 0", 2, 0, 4, 12, 3, 16, 16, false, -1},
      {"no source", 2, 4, 4, 12, 3, 16, 16, true, -1},
      {"height 0", 2, 4, 0, 12, 3, 16, 16, false, 0},
      {"huge width", 2, 0x40000000, 4, 12, 4, 16, 16, false, -1},
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> dst(4 * 12, 7);
    EXPECT_EQ(moyenne(c.n, c.w, c.h, c.stride, c.spp, c.bitsIn, c.bitsOut, c.nullSource ? nullptr : src.data(),
                      dst.data()),
              c.expected)
        << c.what;
    // The source holds 1000 throughout, so even one averaged sample would replace a 7.
    for (auto v : dst) ASSERT_EQ(v, 7) << c.what;
  }
}

}  // namespace
}  // namespace vt
