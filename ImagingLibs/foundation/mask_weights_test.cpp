#include "foundation/mask_weights.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/threads.h"

namespace vt {
namespace {

void set_bit(std::vector<std::uint8_t>& mask, std::int64_t bit) { mask[bit >> 3] |= 0x80 >> (bit & 7); }

TEST(DeghostWeights, MaskPlanesLowestPlaneWins) {
  const int w = 5, h = 3, n = w * h;
  std::vector<std::uint8_t> mask((2 * n + 7) / 8, 0);
  set_bit(mask, 4);          // plane 0, pixel 4
  set_bit(mask, n + 4);      // plane 1, pixel 4 as well: plane 0 wins
  set_bit(mask, n + 7);      // plane 1, pixel 7 only
  std::vector<std::uint16_t> wts(3 * n, 9);
  EXPECT_EQ(adj1_32(w, h, 16, 2, mask.data(), wts.data()), h);
  EXPECT_EQ(wts[4], 65535);
  EXPECT_EQ(wts[n + 4], 9);  // later planes keep what they hold
  EXPECT_EQ(wts[7], 0);
  EXPECT_EQ(wts[n + 7], 65535);
  EXPECT_EQ(wts[0], 0);
  EXPECT_EQ(wts[n + 0], 0);  // no plane marks pixel 0: every plane 0

  std::vector<std::uint16_t> two(3 * n, 0);
  adj1_32(w, h, 16, 2, mask.data(), two.data());
  EXPECT_EQ(final_poids32(w, h, 16, 3, two.data()), n);
  EXPECT_EQ(two[2 * n + 4], 0);
  EXPECT_EQ(two[2 * n + 7], 0);
  EXPECT_EQ(two[2 * n + 0], 65535);

  // 8 bits, 2 planes: plane 1 = 255 − plane 0.
  std::vector<std::uint8_t> b = {0, 100, 255, 7, 0, 0, 0, 0};
  EXPECT_EQ(final_poids32(4, 1, 8, 2, b.data()), 4);
  EXPECT_EQ(b[4], 255);
  EXPECT_EQ(b[5], 155);
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(b[7], 248);
  EXPECT_EQ(final_poids32(4, 1, 12, 2, b.data()), 0);
}

TEST(DeghostWeights, BoxFilterHonoursOffsetAndBorder) {
  const int w = 9, h = 7, r = 1;
  // Two planes; the second (at offset w × h) holds a single 90 in the middle.
  std::vector<std::uint8_t> buf(2 * w * h, 0), scratch(w * h, 0);
  buf[w * h + 3 * w + 4] = 90;
  buf[w * h + 0] = 50;  // a border pixel keeps its value
  EXPECT_EQ(smooth_nosubsample(r, w, h, 8, w * h, scratch.data(), buf.data()), w * h);
  for (int i = 0; i < w * h; ++i) ASSERT_EQ(buf[i], 0);  // the first plane is untouched
  const std::uint8_t* p = &buf[w * h];
  EXPECT_EQ(p[0], 50);
  for (int y = 2; y <= 4; ++y)
    for (int x = 3; x <= 5; ++x) EXPECT_EQ(p[y * w + x], 10) << x << "," << y;  // 90/3 = 30, 30/3 = 10
  EXPECT_EQ(p[1 * w + 4], 0);

  // A radius whose window exceeds a side changes nothing.
  std::vector<std::uint8_t> copy = buf;
  EXPECT_EQ(smooth_nosubsample(4, w, h, 8, 0, scratch.data(), buf.data()), 0);
  EXPECT_EQ(buf, copy);
}

TEST(DeghostWeights, BoxFilterInPlaceRunsOverReplacedValues) {
  // With the plane as its own scratch each window sees the values already replaced.
  std::vector<std::uint8_t> row = {30, 30, 30, 0, 0, 0, 0, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30, 30,
                                   30, 30, 30, 30, 30, 30, 30, 30, 30};
  // 9 × 3: a one-radius filter; rows 0 and 2 are row-filtered only, row 1 both ways.
  std::vector<std::uint8_t> separate = row, scratch(row.size());
  smooth_nosubsample(1, 9, 3, 8, 0, scratch.data(), separate.data());
  std::vector<std::uint8_t> inplace = row;
  smooth_nosubsample(1, 9, 3, 8, 0, inplace.data(), inplace.data());
  // Row 0 in place: x=1 → (30+30+30)/3 = 30, x=2 → (30+30+0)/3 = 20, x=3 → (20+0+0)/3 = 6,
  // x=4 → (6+0+0)/3 = 2, x=5 → 0, x=6 → (0+0+30)/3 = 10, x=7 → (10+30+30)/3 = 23.
  const std::uint8_t want0[9] = {30, 30, 20, 6, 2, 0, 10, 23, 30};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(inplace[x], want0[x]) << x;
  EXPECT_NE(inplace, separate);
}

// The box filter written out directly: each inner value the truncated mean of its window,
// rows into scratch, then columns back into the plane.
template <class T>
std::vector<T> direct_box(int r, int w, int h, std::vector<T> plane) {
  std::vector<T> scratch(plane.size(), 0);
  const float f = 1.0f / static_cast<float>(2 * r + 1);
  for (int y = 0; y < h; ++y)
    for (int x = r; x < w - r; ++x) {
      std::int64_t sum = 0;
      for (int k = x - r; k <= x + r; ++k) sum += plane[static_cast<std::size_t>(y) * w + k];
      scratch[static_cast<std::size_t>(y) * w + x] = static_cast<T>(static_cast<float>(sum) * f);
    }
  for (int y = r; y < h - r; ++y)
    for (int x = r; x < w - r; ++x) {
      std::int64_t sum = 0;
      for (int k = y - r; k <= y + r; ++k) sum += scratch[static_cast<std::size_t>(k) * w + x];
      plane[static_cast<std::size_t>(y) * w + x] = static_cast<T>(static_cast<float>(sum) * f);
    }
  return plane;
}

template <class T>
void expect_direct_box(int bits, int r, int w, int h, int threads) {
  std::vector<T> plane(static_cast<std::size_t>(w) * h);
  std::uint32_t seed = 12345u + static_cast<std::uint32_t>(r * 7 + w);
  for (auto& v : plane) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<T>(seed >> (bits == 8 ? 24 : 16));
  }
  const std::vector<T> want = direct_box(r, w, h, plane);
  std::vector<T> scratch(plane.size(), 0);
  hooks::set_hardware_threads(threads);
  EXPECT_EQ(smooth_nosubsample(r, w, h, bits, 0, scratch.data(), plane.data()), w * h);
  hooks::set_hardware_threads(0);
  EXPECT_EQ(plane, want) << bits << "-bit, r " << r << ", " << w << " x " << h << ", " << threads << " threads";
}

TEST(DeghostWeights, BoxFilterOnSeparateBuffersIsTheDirectSumsOnEveryProcessorCount) {
  const struct {
    int r, w, h;
  } cases[] = {{1, 3, 3}, {2, 37, 5}, {10, 61, 45}, {30, 97, 70}, {3, 200, 23}};
  for (const auto& c : cases)
    for (int threads : {1, 3, 8}) {
      expect_direct_box<std::uint8_t>(8, c.r, c.w, c.h, threads);
      expect_direct_box<std::uint16_t>(16, c.r, c.w, c.h, threads);
    }
}

TEST(DeghostWeights, BadArguments) {
  std::uint16_t w[4] = {};
  EXPECT_EQ(adj1_32(-1, 2, 16, 1, nullptr, w), -1);
  EXPECT_EQ(smooth_nosubsample(1, 2, 2, 16, 0, nullptr, w), -1);
  EXPECT_EQ(final_poids32(2, -2, 16, 2, w), -1);
}

}  // namespace
}  // namespace vt
