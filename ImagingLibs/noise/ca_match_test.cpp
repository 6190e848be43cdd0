/*
 * Checks steps of the channel matching one at a time on synthetic planes whose results can be
 * worked out by hand, then the whole chain through ch_match. The inputs are constants, ramps,
 * single spikes and seeded random values, so that expected numbers follow from the formulas rather
 * than from stored results. Points owns the arrays that constructMask fills and hands them to
 * ch_match as a list. Further cases cover refused sizes and levels and failing allocations.
 */
#include "noise/ca_match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "testing/hdr_fixtures.h"
#include "testing/support.h"

namespace vt {
namespace {

using Plane = std::vector<float>;

Plane plane_of(int w, int h, float v) { return Plane(static_cast<std::size_t>(w) * h, v); }

// Point arrays of a selection, sized as constructMask needs them.
struct Points {
  explicit Points(std::size_t n) : values(n), cols(n), rows(n), xo(n), yo(n) {}
  std::vector<float> values;
  std::vector<std::uint8_t> cols, rows;
  std::vector<std::int16_t> xo, yo;
  int select(int w, int h, const float* g) {
    return constructMask(w, h, g, nullptr, values.data(), cols.data(), rows.data(), xo.data(),
                         yo.data());
  }
  // The list only borrows the arrays, so this object has to outlive it; the count is 0 until
  // ch_match fills it in.
  CaPointList list() { return {0, values.data(), cols.data(), rows.data(), xo.data(), yo.data()}; }
};

std::size_t capacity(int w, int h) {
  // Same minimum as the cap in constructMask, which writes no more entries than that.
  return std::min<std::size_t>(static_cast<std::size_t>(w) * h, kCaPointCapacity);
}

TEST(FilterImage, ThreeBoxPassesKeepTheMeanPlusAnOffset) {
  // A constant plane c comes out as c + 364·v with v = 1e-6 × c / 729.
  // A spike far away sets v = 1e-6 × 729e6 / 729 = 1; the zero area becomes 364 v.
  const int w = 40, h = 30;
  Plane in = plane_of(w, h, 0.0f), out(in.size());
  in[0] = 729e6f;
  ASSERT_EQ(FilterImage(in.data(), out.data(), nullptr, w, h, 4), 1);
  // Each box reaches one pixel further, so the spike at (0, 0) spreads three pixels and the area
  // from 10 on shows the offset alone.
  for (int y = 10; y < h; ++y)
    for (int x = 10; x < w; ++x) ASSERT_EQ(out[static_cast<std::size_t>(y) * w + x], 364.0f);
  std::fill(in.begin(), in.end(), 729.0f);
  ASSERT_EQ(FilterImage(in.data(), out.data(), nullptr, w, h, 4), 1);
  for (float v : out) ASSERT_NEAR(v, 729.0f, 3e-4f);

  // An impulse spreads as [1 3 6 7 6 3 1] / 27 in both directions (a 7 × 7 kernel).
  Plane imp = plane_of(21, 21, 0.0f), res(imp.size());
  // Since 729 = 27 · 27, the output shows the products of the kernel weights: 7 · 7 = 49 in the
  // centre, 7 · 1 three pixels aside, 1 · 1 three aside in both directions, 0 at four.
  imp[10 * 21 + 10] = 729.0f;
  ASSERT_EQ(FilterImage(imp.data(), res.data(), nullptr, 21, 21, 4), 1);
  EXPECT_NEAR(res[10 * 21 + 10], 49.0f, 1e-3f);
  EXPECT_NEAR(res[10 * 21 + 13], 7.0f, 1e-3f);
  EXPECT_NEAR(res[13 * 21 + 13], 1.0f, 1e-3f);
  EXPECT_NEAR(res[10 * 21 + 14], 0.0f, 1e-3f);

  // Level 3 is refused before anything is touched; a given scratch gives the same result.
  Plane keep = out;
  EXPECT_EQ(FilterImage(in.data(), out.data(), nullptr, w, h, 3), -2);
  EXPECT_EQ(out, keep);
  Plane scratch(static_cast<std::size_t>(w) + in.size()), out2(in.size());
  ASSERT_EQ(FilterImage(in.data(), out2.data(), scratch.data(), w, h, 4), 1);
  EXPECT_EQ(out2, out);
  // Without a scratch FilterImage allocates the row buffer and then the image plane; a failure of
  // either gives −4.
  testing::AllocFailureScope fail(2);
  EXPECT_EQ(FilterImage(in.data(), out2.data(), nullptr, w, h, 4), -4);
}

TEST(FilterImage, InPlaceGivesTheSameBytes) {
  const int w = 57, h = 43;
  testing::Lcg rng(9);
  Plane in(static_cast<std::size_t>(w) * h), out(in.size());
  for (float& v : in) v = 300.0f * rng.unit();
  Plane inPlace = in;
  ASSERT_EQ(FilterImage(in.data(), out.data(), nullptr, w, h, 4), 1);
  // ch_match filters its scratch plane in place, so the result must not depend on whether in and
  // out are the same.
  ASSERT_EQ(FilterImage(inPlace.data(), inPlace.data(), nullptr, w, h, 4), 1);
  EXPECT_EQ(std::memcmp(inPlace.data(), out.data(), out.size() * sizeof(float)), 0);
}

TEST(AbsGradient, SobelMagnitudeAboveTheDarkThreshold) {
  const int w = 12, h = 9;
  const float d = 0.75f;
  Plane in(static_cast<std::size_t>(w) * h), out(in.size(), -1.0f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in[static_cast<std::size_t>(y) * w + x] = 10.0f + d * x;
  // The comparison in AbsGradient is strict, so exactly 6.0 already counts as dark.
  in[4 * w + 6] = 6.0f;  // a dark pixel silences its eight neighbours, not itself
  AbsGradient(in.data(), out.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float v = out[static_cast<std::size_t>(y) * w + x];
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) {
        EXPECT_EQ(v, 0.0f);
      } else if (std::abs(x - 6) <= 1 && std::abs(y - 4) <= 1 && !(x == 6 && y == 4)) {
        EXPECT_EQ(v, 0.0f) << x << "," << y;
      } else if (std::abs(x - 6) > 2 || std::abs(y - 4) > 2) {
        // On a ramp of d per column the right side exceeds the left by 2d with weights 1 + 2 + 1,
        // which gives gx = 8d = 6 and gy = 0.
        EXPECT_FLOAT_EQ(v, 8.0f * d) << x << "," << y;
      }
    }
  EXPECT_GT(out[4 * w + 6], 0.0f);

  // Two rows leave no interior; starting from −1 shows that the zeros are really written.
  Plane two(static_cast<std::size_t>(w) * 2, 50.0f), o2(two.size(), -1.0f);
  AbsGradient(two.data(), o2.data(), w, 2);
  for (float v : o2) EXPECT_EQ(v, 0.0f);
}

TEST(WindowImage, FadesTheTwoOuterRings) {
  const int w = 20, h = 16;
  Plane p = plane_of(w, h, 1.0f);
  WindowImage(p.data(), w, h, 2);
  // Distance 1 from both edges gives 0.5 · 0.5; distance 1 from one edge alone gives 0.5.
  EXPECT_EQ(p[1 * w + 1], 0.25f);
  EXPECT_EQ(p[5 * w + 1], 0.5f);
  EXPECT_EQ(p[1 * w + 5], 0.5f);
  EXPECT_EQ(p[7 * w + 9], 1.0f);
  for (int x = 0; x < w; ++x) EXPECT_EQ(p[static_cast<std::size_t>(x)], 0.0f);
  for (int y = 0; y < h; ++y) EXPECT_EQ(p[static_cast<std::size_t>(y) * w + w - 1], 0.0f);
}

TEST(LogHistogram, BinsAndThresholdFromTheTop) {
  int hist[kCaHistBins];
  InitHist(hist);
  UpdateHist(hist, 1073741824.0f);  // a cell's largest value, normalised to 2^30
  EXPECT_EQ(hist[1331], 1);
  UpdateHist(hist, 0.0f);
  EXPECT_EQ(hist[0], 1);

  InitHist(hist);
  hist[2047] = 5;
  int above = -1;
  // The 5 values in the top bin exceed t = 4 at once, so k = 2047 and nothing lies above.
  EXPECT_FLOAT_EQ(ThrFromHist(hist, 4, &above), std::exp(2048.0f / 64.0f) - 1.0f);
  EXPECT_EQ(above, 0);
  InitHist(hist);
  hist[1331] = 3;
  hist[1200] = 10;
  hist[0] = 1000;
  EXPECT_FLOAT_EQ(ThrFromHist(hist, 5, &above), std::exp(1201.0f / 64.0f) - 1.0f);
  EXPECT_EQ(above, 3);
  // Bins 1..2047 hold no more than t: k = 0 and A counts them all; bin 0 is never added.
  EXPECT_FLOAT_EQ(ThrFromHist(hist, 13, &above), std::exp(1.0f / 64.0f) - 1.0f);
  EXPECT_EQ(above, 13);
}

TEST(ConstructMask, SparseCellsOfALargeImageAreScannedOnALattice) {
  // 4000 × 3000: cells of 444 × 333, t = 1234, sparse step 11 (147852 / 121 <= 1234 < 147852 / 100).
  const int w = 4000, h = 3000;
  const Plane g = plane_of(w, h, 0.0f);
  Points pts(capacity(w, h));
  // All squared gradients fall into bin 0, so above = 0 is under 1234 / 3 = 411 and each cell
  // takes the lattice branch. The total of 359 · 271 · 5 = 486445 stays below the capacity, so the
  // scan is not cut short.
  const int n = pts.select(w, h, g.data());
  // Candidate columns per cell row: 55..440 (36) in the first cell, 1..441 (41) in the next
  // seven, 1..386 (36) in the last; rows 41..327 (27), 7 × 31, 1..287 (27). Every candidate
  // qualifies (F = 0) and brings its four neighbours.
  EXPECT_EQ(n, (36 + 7 * 41 + 36) * (27 + 7 * 31 + 27) * 5);
  int lo[3] = {1 << 20, 1 << 20, 1 << 20}, hi[3] = {-1, -1, -1};
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(pts.values[static_cast<std::size_t>(i)], 0.0f);
    const int cls = pts.cols[static_cast<std::size_t>(i)] == 0 ? 0 : pts.cols[static_cast<std::size_t>(i)] == 8 ? 2 : 1;
    lo[cls] = std::min<int>(lo[cls], pts.xo[static_cast<std::size_t>(i)]);
    hi[cls] = std::max<int>(hi[cls], pts.xo[static_cast<std::size_t>(i)]);
  }
  // First column of cells from cw / 8 = 55, others from 1, the last before 7 × cw / 8 = 388;
  // neighbours reach one further.
  EXPECT_EQ(lo[0], 54);
  EXPECT_EQ(hi[0], 441);
  EXPECT_EQ(lo[1], 0);
  EXPECT_EQ(hi[1], 442);
  EXPECT_EQ(lo[2], 0);
  EXPECT_EQ(hi[2], 387);
}

TEST(ConstructMask, EveryPixelAtMostOnceAndWithinTheCapacity) {
  for (auto [w, h] : {std::pair{300, 200}, {120, 700}}) {
    testing::Lcg rng(static_cast<std::uint32_t>(w));
    Plane g(static_cast<std::size_t>(w) * h);
    for (float& v : g) v = rng.unit() * 50.0f;
    const std::size_t cap = capacity(w, h);
    Points pts(cap);
    const int n = pts.select(w, h, g.data());
    ASSERT_GT(n, 0);
    ASSERT_LE(static_cast<std::size_t>(n), cap);
    const int cw = (w - 1) / 9, ch = (h - 1) / 9;
    // The set catches a pixel listed twice, which the mask in constructMask prevents where
    // neighbouring candidates overlap.
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const int x = pts.cols[k] * cw + pts.xo[k];
      const int y = pts.rows[k] * ch + pts.yo[k];
      ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h);
      ASSERT_TRUE(seen.insert({x, y}).second) << "listed twice: " << x << "," << y;
      ASSERT_EQ(pts.values[k], g[static_cast<std::size_t>(y) * w + x]);
    }
  }
}

TEST(ConstructMask, NarrowImagesStayInside) {
  // Below 73 pixels the first candidate's left or upper neighbour would lie outside.
  for (auto [w, h] : {std::pair{9, 9}, {10, 10}, {20, 20}, {72, 50}, {50, 72}, {12, 400}}) {
    Plane g = plane_of(w, h, 0.0f);
    Points pts(capacity(w, h));
    // At 72 × 50 the cells are 7 × 5 and the quota is 3600 / 5 / 81 = 8, so the zero plane is
    // sampled with step 2. The first candidate sits at (0, 0), and its left and upper neighbours
    // are dropped.
    const int n = pts.select(w, h, g.data());
    ASSERT_GE(n, 0);
    // (9 − 1) / 9 = 0 leaves cells without width or height, so nothing is selected.
    if (w < 10 || h < 10) {
      EXPECT_EQ(n, 0);
    }
    const int cw = (w - 1) / 9, ch = (h - 1) / 9;
    for (int i = 0; i < n; ++i) {
      const std::size_t k = static_cast<std::size_t>(i);
      const int x = pts.cols[k] * cw + pts.xo[k], y = pts.rows[k] * ch + pts.yo[k];
      ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << w << "x" << h;
    }
  }
}

TEST(RadialGrid, CentredOnNodeFiveFive) {
  const int w = 640, h = 480;
  for (float K : {-3.0f, 2.5f}) {
    CaDisplacementGrid g;
    ca_radial_grid(w, h, K, 1.25f, &g);
    EXPECT_EQ(g.v[2 * 55], 0.0f);
    EXPECT_EQ(g.v[2 * 55 + 1], 0.0f);
    // rho is 1 at node (0, 0), so the length there equals the size of the strength whatever the
    // exponent.
    EXPECT_NEAR(std::hypot(g.v[0], g.v[1]), std::fabs(K), 1e-5f);
    // A positive strength moves node (0, 0) towards the centre node.
    EXPECT_EQ(g.v[0] > 0.0f, K > 0.0f);
    EXPECT_EQ(g.v[1] > 0.0f, K > 0.0f);
  }
}

TEST(ToneMap, RangesOfTheThreeForms) {
  Plane p8 = {0.0f, 36.0f, 255.0f, -4.0f};
  ca_tone_map(p8.data(), p8.size(), 8, nullptr);
  EXPECT_EQ(p8, (Plane{0.0f, 6.0f, std::pow(255.0f, 0.5f), 0.0f}));
  Plane p16 = {1296.0f, 65535.0f};
  ca_tone_map(p16.data(), p16.size(), 16, nullptr);
  EXPECT_FLOAT_EQ(p16[0], 6.0f);
  const CaGreenStats st{2.0f, 10.0f, 65536.0f / 8.0f};
  // With a scale of 8192, 10 gives t = 65536 and is cut to the top, 2 gives 0, 6 gives 32768, and
  // 1 gives −8192 and is cut to 0.
  Plane p32 = {10.0f, 2.0f, 6.0f, 1.0f};
  ca_tone_map(p32.data(), p32.size(), 32, &st);
  EXPECT_FLOAT_EQ(p32[0], 15.999939f);
  EXPECT_EQ(p32[1], 0.0f);
  EXPECT_FLOAT_EQ(p32[2], 15.999939f * std::pow(32768.0f / 65535.0f, 0.11363637f));
  EXPECT_EQ(p32[3], 0.0f);
}

TEST(ChMatch, WithoutGradientTheLowestCandidatesWin) {
  // Samples of 30 are below the dark threshold: every candidate scores 0.
  const int w = 100, h = 90;
  // The square root of 30 is about 5.48, under the limit of 6.0, so the gradient is 0 everywhere.
  const Plane green = plane_of(w, h, 30.0f), red = green;
  Plane scratch(green.size());
  Points pts(kCaPointCapacity);
  CaPointList list = pts.list();
  CaDisplacementGrid grid;
  ASSERT_EQ(ch_match(0, w, h, 8, nullptr, green.data(), red.data(), scratch.data(), nullptr,
                     &list, &grid), 1);
  EXPECT_GT(list.count, 0);
  for (int i = 0; i < list.count; ++i) ASSERT_EQ(list.values[i], 0.0f);
  CaDisplacementGrid expect;
  // Ties go to candidate 0 in both stages: K = −6 − 6 · 0.2 = −7.2 and E = 1 − 0.25 − 0.125 =
  // 0.625.
  ca_radial_grid(w, h, -7.2f, 0.625f, &expect);
  for (int i = 0; i < 200; ++i) EXPECT_NEAR(grid.v[i], expect.v[i], 1e-5f) << i;
  EXPECT_EQ(grid.v[2 * 55], 0.0f);

  // Blue reuses the list; small planes are refused.
  const int count = list.count;
  ASSERT_EQ(ch_match(2, w, h, 8, nullptr, green.data(), red.data(), scratch.data(), nullptr,
                     &list, &grid), 1);
  EXPECT_EQ(list.count, count);
  EXPECT_EQ(ch_match(0, 81, 90, 8, nullptr, green.data(), red.data(), scratch.data(), nullptr,
                     &list, &grid), -5);
}

TEST(ChMatch, MemoryFailuresAreReported) {
  const int w = 90, h = 85;
  testing::Lcg rng(5);
  Plane green(static_cast<std::size_t>(w) * h);
  for (float& v : green) v = 40.0f + 200.0f * rng.unit();
  Points pts(kCaPointCapacity);
  CaDisplacementGrid grid;
  int n = 1;
  // Raises the argument of the failure scope until a call completes; every run before that has to
  // report −4.
  for (;; ++n) {
    CaPointList list = pts.list();
    testing::AllocFailureScope fail(n);
    // Null scratch and gradient make the functions allocate their own buffers, so those
    // allocations are covered too.
    const int rc = ch_match(0, w, h, 8, nullptr, green.data(), green.data(), nullptr, nullptr,
                            &list, &grid);
    if (rc == 1) break;
    ASSERT_EQ(rc, -4) << n;
  }
  EXPECT_GT(n, 5);
}

}  // namespace
}  // namespace vt
