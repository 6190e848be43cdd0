#include "merge/ghost_detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "testing/output_hash.h"
#include "testing/support.h"

namespace vt {
namespace {

TEST(GhostDetect, ThresholdTables) {
  struct Case {
    int c, low, high;
  } cases[] = {{0, 10240, 61440},  {40, 10240, 61440}, {41, 10170, 61440}, {150, 2560, 61440},
               {151, 2560, 61440}, {200, 2560, 61440}, {249, 2560, 66457}, {250, 2560, 56320},
               {300, 2560, 56320}};
  for (const auto& c : cases) {
    int low = 0, high = 0;
    ghost_thresholds(c.c << 8 | 0x7f, &low, &high);
    EXPECT_EQ(low, c.low) << c.c;
    EXPECT_EQ(high, c.high) << c.c;
  }
  const int levels[][2] = {{75, 15}, {70, 15}, {60, 9}, {50, 3}, {45, 0}, {30, 0}, {0, 0}};
  for (const auto& l : levels) EXPECT_EQ(ghost_mask_threshold(l[0]), l[1]) << l[0];
}

TEST(GhostDetect, ExpansionOfUniformPlane) {
  std::vector<std::uint8_t> in(5 * 4, 100), out(10 * 8, 0);
  EXPECT_EQ(deghost22b(10, 8, 5, 4, 0, in.data(), out.data()), 8);
  for (auto v : out) EXPECT_EQ(v, 100);
  EXPECT_EQ(deghost22b(11, 8, 5, 4, 0, in.data(), out.data()), -1);  // more than twice the input
}

// A bracket of a smooth scene (a horizontal ramp) with an optional bright square that
// sits somewhere else in one photo.
struct Bracket {
  int w, h, n;
  std::vector<float> factors;
  std::vector<std::uint8_t> pixels;
};

Bracket render(int w, int h, const std::vector<float>& factors, int movedPhoto, int sqX, int sqY, int side) {
  Bracket b{w, h, static_cast<int>(factors.size()), factors, {}};
  b.pixels.resize(static_cast<std::size_t>(w) * h * 3 * factors.size());
  for (std::size_t k = 0; k < factors.size(); ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float rad = 0.02f + 0.3f * x / w;
        const bool inSquare = static_cast<int>(k) == movedPhoto && x >= sqX && x < sqX + side && y >= sqY && y < sqY + side;
        const float colour[3] = {inSquare ? 0.05f : 1.0f, inSquare ? 0.25f : 1.0f, inSquare ? 0.02f : 1.0f};
        for (int c = 0; c < 3; ++c) {
          const float v = 255.0f * std::pow(rad * colour[c] * factors[k], 1.0f / 2.2f);
          b.pixels[((k * h + y) * w + x) * 3 + c] = static_cast<std::uint8_t>(v > 255.0f ? 255.0f : v);
        }
      }
  return b;
}

int count_bits(const std::vector<std::uint8_t>& mask, int w, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const int i = y * w + x;
      n += (mask[i >> 3] >> (7 - (i & 7))) & 1;
    }
  return n;
}

TEST(GhostDetect, MovingObjectIsMarkedAndLittleElse) {
  const int w = 160, h = 120;
  const Bracket b = render(w, h, {0.5f, 1.0f, 2.0f}, 1, 60, 40, 30);
  std::vector<float> factors = b.factors;
  std::vector<std::uint8_t> mask((w * h + 7) / 8, 0);
  const float level[20] = {60.0f};
  EXPECT_EQ(vt_ghost_detect(level, 3, w, h, 3, 8, -1.0f, 0, factors.data(), b.pixels.data(), mask.data()), w * h);
  EXPECT_EQ(factors, b.factors);  // evStep −1 leaves the factors alone
  const int inside = count_bits(mask, w, 64, 44, 86, 66);
  EXPECT_EQ(inside, 22 * 22);
  const int total = count_bits(mask, w, 0, 0, w, h);
  EXPECT_LT(total, 3 * 30 * 30);  // the object, widened by the pyramid, and nothing far away
  EXPECT_EQ(count_bits(mask, w, 0, 0, 40, h), 0);
  EXPECT_EQ(count_bits(mask, w, 120, 0, w, h), 0);

  // The same photos without the object give an empty mask; estimated factors also work.
  const Bracket still = render(w, h, {0.5f, 1.0f, 2.0f}, -1, 0, 0, 0);
  std::vector<std::uint8_t> none((w * h + 7) / 8, 0);
  std::vector<float> est = {9.0f, 9.0f, 9.0f};
  EXPECT_EQ(vt_ghost_detect(level, 3, w, h, 3, 8, 0.0f, 0, est.data(), still.pixels.data(), none.data()), w * h);
  EXPECT_NE(est[0], 9.0f);  // evStep 0 replaces the factors with the estimate
  EXPECT_EQ(count_bits(none, w, 0, 0, w, h), 0);
}

TEST(GhostDetect, SixteenBitPhotosUseTheirHighBytes) {
  const int w = 64, h = 48;
  const Bracket b = render(w, h, {0.5f, 1.0f, 2.0f}, 2, 20, 10, 16);
  std::vector<std::uint16_t> wide(b.pixels.size());
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint16_t>(b.pixels[i] << 8 | (i * 37 & 0xff));
  std::vector<float> f8 = b.factors, f16 = b.factors;
  std::vector<std::uint8_t> m8((w * h + 7) / 8, 0), m16(m8.size(), 0);
  const float level[20] = {50.0f};
  vt_ghost_detect(level, 3, w, h, 3, 8, -1.0f, 0, f8.data(), b.pixels.data(), m8.data());
  vt_ghost_detect(level, 3, w, h, 3, 16, -1.0f, 0, f16.data(), wide.data(), m16.data());
  EXPECT_EQ(m8, m16);
  EXPECT_GT(count_bits(m8, w, 0, 0, w, h), 0);
}

TEST(GhostDetect, SinglePhotoOddSizesAndBadInput) {
  // 5 × 2 = 10 pixels: two bytes, the six padding bits stay as they were; set bits are kept.
  std::vector<std::uint8_t> photo(5 * 2 * 3, 100);
  std::vector<std::uint8_t> mask = {0x00, 0x01, 0xEE};
  float factor = 1.0f;
  const float level[20] = {45.0f};
  EXPECT_EQ(vt_ghost_detect(level, 1, 5, 2, 3, 8, -1.0f, 0, &factor, photo.data(), mask.data()), 16);
  EXPECT_EQ(mask[0], 0x00);
  EXPECT_EQ(mask[1], 0x01);
  EXPECT_EQ(mask[2], 0xEE);

  EXPECT_EQ(vt_ghost_detect(level, 1, 5, 2, 3, 12, -1.0f, 0, &factor, photo.data(), mask.data()), -2);
  EXPECT_EQ(vt_ghost_detect(level, 0, 5, 2, 3, 8, -1.0f, 0, &factor, photo.data(), mask.data()), -1);
  float bad[2] = {1.0f, 0.0f};
  std::vector<std::uint8_t> two(2 * 5 * 2 * 3, 100);
  EXPECT_EQ(vt_ghost_detect(level, 2, 5, 2, 3, 8, -1.0f, 0, bad, two.data(), mask.data()), -1);
  EXPECT_EQ(mask[0], 0x00);
}

TEST(GhostDetect, AllocationFailuresLeaveTheMaskUntouched) {
  const int w = 40, h = 30;
  std::vector<std::uint8_t> photos(3 * w * h * 3);
  for (std::size_t i = 0; i < photos.size(); ++i) photos[i] = static_cast<std::uint8_t>(i * 7);
  const float level[20] = {45.0f};
  // Every allocation in turn: the working arrays, the ranking's scratch, the pyramid.
  for (int nth = 1; nth <= 12; ++nth) {
    float factors[3] = {0.5f, 1.0f, 2.0f};
    std::vector<std::uint8_t> mask((w * h + 7) / 8, 0);
    int r;
    {
      testing::AllocFailureScope fail(nth);
      r = vt_ghost_detect(level, 3, w, h, 3, 8, -1.0f, 0, factors, photos.data(), mask.data());
    }
    EXPECT_TRUE(r == -4 || r == w * h) << nth << ": " << r;
    if (r == -4) {
      for (auto b : mask) ASSERT_EQ(b, 0) << nth;
    }
  }
}

TEST(GhostDetect, IdenticalBrightPhotosGiveNoGhost) {
  // Equal factors (ratio 1) and luminance bytes of 61 or more: every disagreement is 0.
  const int w = 32, h = 24;
  std::vector<std::uint8_t> photos(2 * w * h * 3);
  for (std::size_t i = 0; i < photos.size(); ++i) photos[i] = static_cast<std::uint8_t>(90 + (i / 3 % w) * 3);
  float factors[2] = {1.0f, 1.0f};
  std::vector<std::uint8_t> mask((w * h + 7) / 8, 0);
  const float level[20] = {45.0f};
  vt_ghost_detect(level, 2, w, h, 3, 8, -1.0f, 0, factors, photos.data(), mask.data());
  EXPECT_EQ(count_bits(mask, w, 0, 0, w, h), 0);
}

// A four-photo 8-bit bracket with an alpha sample, blue first, a moved object and grain,
// wide enough for a four-level pyramid; the mask starts with bits already set.
struct PinCase {
  int w, h, n, spp;
  std::vector<std::uint8_t> photos;
};

PinCase pin_bracket() {
  PinCase c{1003, 41, 4, 4, {}};
  c.photos.resize(static_cast<std::size_t>(c.w) * c.h * c.spp * c.n);
  const float factors[4] = {0.25f, 0.5f, 1.0f, 2.0f};
  std::uint32_t seed = 7;
  for (int k = 0; k < c.n; ++k)
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        float rad = 0.02f + 0.6f * x / c.w + 0.015f * std::sin(y * 0.4f + x * 0.05f);
        if (k == 2 && x > 300 && x < 340 && y > 8 && y < 30) rad *= 4.0f;
        if (k == 0 && x > 700 && x < 760 && y > 5 && y < 35) rad *= 0.2f;
        for (int s = 0; s < c.spp; ++s) {
          seed = seed * 1664525u + 1013904223u;
          const float grain = static_cast<float>(seed >> 24) / 64.0f;
          const float v = 255.0f * std::pow(std::min(1.0f, rad * factors[k] * (1.0f + 0.15f * s)), 1.0f / 2.2f) + grain;
          c.photos[((static_cast<std::size_t>(k) * c.h + y) * c.w + x) * c.spp + s] =
              static_cast<std::uint8_t>(v > 255.0f ? 255.0f : v);
        }
      }
  return c;
}

std::vector<std::uint8_t> preset_mask(int pixels) {
  std::vector<std::uint8_t> mask((pixels + 7) / 8, 0);
  for (std::size_t i = 0; i < mask.size(); i += 97) mask[i] = 0x81;
  return mask;
}

int set_bits(const std::vector<std::uint8_t>& mask) {
  int n = 0;
  for (std::uint8_t b : mask) n += __builtin_popcount(b);
  return n;
}

// The pyramid is the sixth allocation, after the five working arrays; without it the
// candidates get a plane of their own and every candidate is marked.
constexpr int kPyramidAllocation = 6;

// The photos have four samples: red, green and blue are read at 0, 1 and 2 (2, 1 and 0 with
// blue first), the fourth sample (alpha) never.
TEST(GhostDetect, MasksAreTheRecordedBytesOnEveryProcessorCount) {
  const PinCase c = pin_bracket();
  struct Case {
    const char* what;
    float evStep;
    int swapRB, failedAllocation;
    float factors[4];
    std::uint64_t hash;
  } cases[] = {
      {"estimated factors, blue first", 0.0f, 1, 0, {1.0f, 1.0f, 1.0f, 1.0f}, 0x90c4a2505b60112cull},
      {"no room for the pyramid", -1.0f, 0, kPyramidAllocation, {0.25f, 0.5f, 1.0f, 2.0f}, 0xb8d6b6a30bf67e36ull},
  };
  for (const Case& k : cases)
    for (int threads : testing::kPinThreads) {
      const testing::ScopedHardwareThreads processors(threads);
      std::vector<std::uint8_t> mask = preset_mask(c.w * c.h);
      const float level[20] = {40.0f};
      float factors[4];
      std::copy(k.factors, k.factors + 4, factors);
      int r;
      {
        testing::AllocFailureScope fail(k.failedAllocation);
        r = vt_ghost_detect(level, c.n, c.w, c.h, c.spp, 8, k.evStep, k.swapRB, factors, c.photos.data(), mask.data());
      }
      ASSERT_EQ(r, (c.w * c.h + 7) / 8 * 8) << k.what;
      EXPECT_GT(set_bits(mask), set_bits(preset_mask(c.w * c.h)) + 500) << k.what;
      EXPECT_EQ(testing::output_hash(mask), k.hash)
          << k.what << ", " << threads << " threads: 0x" << std::hex << testing::output_hash(mask);
    }
}

}  // namespace
}  // namespace vt
