// Filling the ghost regions of a stack for the fusions that take no mask: which pixels, from
// which photo, at which exposure, and nothing without masks in force.
#include "fusion/ghost_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vt {
namespace {

constexpr int kW = 16, kH = 12;

// Photo i of a grey-ish ramp at gain[i] (in code values), with a dark square at `squareX` in
// the photos listed in `withSquare`.
template <class T>
std::vector<T> stackOf(const std::vector<double>& gain, int squareX, const std::vector<int>& withSquare, double full) {
  std::vector<T> s(gain.size() * kW * kH * 3);
  for (std::size_t i = 0; i < gain.size(); ++i)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) {
          bool square = false;
          for (int j : withSquare) square = square || (j == static_cast<int>(i) && x >= squareX && x < squareX + 4 && y >= 4 && y < 8);
          const double v = (square ? 0.05 : 0.1 + 0.02 * x + 0.01 * c) * gain[i] * full;
          s[((i * kH + y) * kW + x) * 3 + c] = static_cast<T>(std::lround(std::min(v, full)));
        }
  return s;
}

// One bit plane per photo; `marks[k]` lists the pixels of plane k.
std::vector<std::uint8_t> planes(int n, const std::vector<std::vector<int>>& marks) {
  std::vector<std::uint8_t> m(static_cast<std::size_t>(n) * kW * kH / 8 + 1, 0);
  for (std::size_t k = 0; k < marks.size(); ++k)
    for (int p : marks[k]) {
      const std::size_t b = k * kW * kH + static_cast<std::size_t>(p);
      m[b / 8] |= static_cast<std::uint8_t>(0x80 >> (b % 8));
    }
  return m;
}

std::vector<int> squareAt(int x0) {
  std::vector<int> p;
  for (int y = 4; y < 8; ++y)
    for (int x = x0; x < x0 + 4; ++x) p.push_back(y * kW + x);
  return p;
}

template <class T>
void checkFill(int bits) {
  const double full = bits == 16 ? 65535.0 : 255.0;
  const std::vector<double> gain = {0.5, 1.0, 2.0};
  // Photo 2 alone shows the square at x = 8: a ghost; its region goes to photo 0.
  std::vector<T> s = stackOf<T>(gain, 8, {2}, full);
  const std::vector<T> before = s;
  const std::vector<int> base = {0, -1, -1};
  const std::vector<std::uint8_t> mask = planes(3, {squareAt(8)});
  EXPECT_EQ(fill_ghost_regions(3, kW, kH, 3, bits, base.data(), mask.data(), reinterpret_cast<std::uint8_t*>(s.data())),
            16);
  const std::vector<T> clean = stackOf<T>(gain, 8, {}, full);  // the scene without the square
  const std::vector<int> region = squareAt(8);
  for (int i = 0; i < 3; ++i)
    for (int p = 0; p < kW * kH; ++p)
      for (int c = 0; c < 3; ++c) {
        const std::size_t at = (static_cast<std::size_t>(i) * kW * kH + p) * 3 + c;
        if (i == 0 || std::find(region.begin(), region.end(), p) == region.end()) {
          ASSERT_EQ(s[at], before[at]) << i << " " << p;  // the chosen photo and the rest untouched
        } else {
          // Photo 0's pixel at photo i's exposure: the clean scene within rounding (photo 0's
          // rounding grows with the ratio); an unscaled copy would be off by half or more.
          ASSERT_NEAR(static_cast<double>(s[at]), static_cast<double>(clean[at]), 3.0 + full * 0.005) << i << " " << p;
        }
      }
}

TEST(GhostFill, RegionsTakeTheChosenPhotoAtEachPhotosExposure) {
  checkFill<std::uint8_t>(8);
  checkFill<std::uint16_t>(16);
}

TEST(GhostFill, NothingChangesWithoutMasksInForce) {
  std::vector<std::uint8_t> s = stackOf<std::uint8_t>({0.5, 1.0}, 8, {1}, 255.0);
  const std::vector<std::uint8_t> before = s;
  const std::vector<std::uint8_t> mask = planes(2, {squareAt(8)});
  const std::vector<int> off = {-1, 0};  // entry 0 negative: masks off for the whole run
  const std::vector<int> on = {0, -1};
  EXPECT_EQ(fill_ghost_regions(2, kW, kH, 3, 8, off.data(), mask.data(), s.data()), 0);
  EXPECT_EQ(fill_ghost_regions(2, kW, kH, 3, 8, on.data(), nullptr, s.data()), 0);
  EXPECT_EQ(fill_ghost_regions(2, kW, kH, 3, 8, nullptr, mask.data(), s.data()), 0);
  EXPECT_EQ(s, before);
  EXPECT_EQ(fill_ghost_regions(2, kW, kH, 3, 12, on.data(), mask.data(), s.data()), -1);
  EXPECT_EQ(fill_ghost_regions(0, kW, kH, 3, 8, on.data(), mask.data(), s.data()), -1);
  EXPECT_EQ(s, before);
}

TEST(GhostFill, TheFirstPhotoWhoseRegionMarksAPixelOwnsIt) {
  // Photo 1's plane (plane 0) and photo 0's plane (plane 1) both mark the square: photo 0,
  // first in index order, owns it, as in the pyramid fusion's weights.
  std::vector<std::uint8_t> s = stackOf<std::uint8_t>({1.0, 1.0}, 4, {1}, 255.0);
  const std::vector<int> base = {1, 0};
  const std::vector<std::uint8_t> mask = planes(2, {squareAt(4), squareAt(4)});
  ASSERT_EQ(fill_ghost_regions(2, kW, kH, 3, 8, base.data(), mask.data(), s.data()), 16);
  const std::vector<std::uint8_t> clean = stackOf<std::uint8_t>({1.0, 1.0}, 4, {}, 255.0);
  EXPECT_EQ(s, clean);
}

}  // namespace
}  // namespace vt
