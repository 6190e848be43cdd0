/*
 * Tests the displacement field from the bottom up: the cubic, the padding of the node grid, the
 * field inside a block, then the resampling of whole planes. The interior test rebuilds each
 * expected pixel from PadDeltas, ca_field_at and pixelBicubInterp, so an error in these helpers
 * shows only in the cases with hand-computed numbers. Output buffers are often filled beforehand
 * with a value that gives away unwritten pixels.
 */
#include "noise/displacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "noise/ca_match.h"
#include "testing/hdr_fixtures.h"
#include "testing/support.h"

namespace vt {
namespace {

std::vector<float> random_plane(int w, int h, std::uint32_t seed) {
  testing::Lcg rng(seed);
  std::vector<float> p(static_cast<std::size_t>(w) * h);
  for (float& v : p) v = 1000.0f * rng.unit();
  return p;
}

// Equal nodes extrapolate to themselves (2a − a), so the padded grid is uniform too and each pixel
// of the image moves by the same (dx, dy).
CaDisplacementGrid uniform_grid(float dx, float dy) {
  CaDisplacementGrid g;
  for (int n = 0; n < 100; ++n) {
    g.v[2 * n] = dx;
    g.v[2 * n + 1] = dy;
  }
  return g;
}

TEST(Hermite4, CatmullRomValues) {
  // p1 + t(p2 − p0)/2 + t²(p0 − 2.5p1 + 2p2 − 0.5p3) + t³(−0.5p0 + 1.5p1 − 1.5p2 + 0.5p3)
  EXPECT_EQ(hermite4(0.5f, 1.0f, 3.0f, 2.0f, 7.0f), 2.3125f);
  // Here c1 = 0.5, c3 = 4.5 and c2 = −6, all exact in binary, so equality can be asked for: 4.5 −
  // 6 + 0.5 + 3 = 2.
  EXPECT_EQ(hermite4(1.0f, 1.0f, 3.0f, 2.0f, 7.0f), 2.0f);
  EXPECT_EQ(hermite4(0.0f, 123.25f, -7.5f, 9.0f, 1e6f), -7.5f);
  for (float t : {0.0f, 0.1f, 0.5f, 0.9f}) EXPECT_EQ(hermite4(t, 4.25f, 4.25f, 4.25f, 4.25f), 4.25f);
}

TEST(PadDeltas, ExtrapolatesRowsThenColumnsThenTheLastColumn) {
  CaDisplacementGrid g;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      // The square c² extends linearly to −1 at node −1, 98 at node 10 and 115 at node 11 (2·98 −
      // 81), not to 1, 100 and 121. Padded dx values are products of these, such as 98 · 115 =
      // 11270.
      g.v[2 * (10 * r + c)] = static_cast<float>(c * c * r * r);
      g.v[2 * (10 * r + c) + 1] = static_cast<float>(3 * c - 2 * r);
    }
  CaPaddedGrid P;
  PadDeltas(&g, &P);
  // Spells out the index instead of calling pad_node, so the memory layout is checked as well.
  auto dx = [&](int c, int r) { return P.v[((c + 1) * 21 + (r + 1)) * 2]; };
  auto dy = [&](int c, int r) { return P.v[((c + 1) * 21 + (r + 1)) * 2 + 1]; };
  EXPECT_EQ(dx(3, 4), 144.0f);       // inner nodes copied
  EXPECT_EQ(dx(-1, 2), -4.0f);       // 2·0 − 1·4
  EXPECT_EQ(dx(10, 1), 98.0f);       // 2·81 − 64
  EXPECT_EQ(dx(-1, -1), 1.0f);       // from the extrapolated column −1
  EXPECT_EQ(dx(10, 11), 11270.0f);   // 2·(98·98) − 98·81
  EXPECT_EQ(dx(11, 11), 13225.0f);   // 2·11270 − 9315
  EXPECT_EQ(dx(11, -1), -115.0f);
  EXPECT_EQ(dy(11, -1), 35.0f);      // a linear field extends exactly
  EXPECT_EQ(dy(-1, 11), -25.0f);
  EXPECT_EQ(dy(11, 11), 11.0f);
}

TEST(FieldAt, NodesAndFractions) {
  const auto plane = random_plane(10, 20, 7);
  CaDisplacementGrid g;
  for (int i = 0; i < 200; ++i) g.v[i] = plane[static_cast<std::size_t>(i)] / 100.0f;
  CaPaddedGrid P;
  PadDeltas(&g, &P);
  float dx, dy;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c) {
      ca_field_at(P, c, r, 0.0f, 0.0f, &dx, &dy);
      EXPECT_EQ(dx, g.v[2 * (10 * r + c)]);
      EXPECT_EQ(dy, g.v[2 * (10 * r + c) + 1]);
    }
  // Block 9 heads for the extrapolated node 10.
  ca_field_at(P, 9, 9, 1.0f, 1.0f, &dx, &dy);
  EXPECT_EQ(dx, pad_node(P, 10, 10, 0));
  EXPECT_EQ(dy, pad_node(P, 10, 10, 1));
}

TEST(BicubMatcher, ZeroFieldReproducesThePlaneExactly) {
  // At 82 the cells are 81 / 9 = 9 pixels and block 9 is a single column; at 131 they are 14
  // pixels and block 9 covers columns 126..130.
  for (auto [w, h] : {std::pair{82, 82}, {100, 100}, {131, 97}, {90, 200}}) {
    const auto in = random_plane(w, h, static_cast<std::uint32_t>(w * h));
    // A pixel left unwritten stays NaN and fails the bytewise comparison.
    std::vector<float> out(in.size(), std::nanf(""));
    const auto g = uniform_grid(0.0f, 0.0f);
    ASSERT_EQ(BicubMatcher(in.data(), out.data(), &g, w, h), 1);
    EXPECT_EQ(std::memcmp(in.data(), out.data(), in.size() * sizeof(float)), 0) << w << "x" << h;
  }
}

TEST(BicubMatcher, EveryInteriorPixelIsTheBicubicSampleAtItsDisplacedPosition) {
  // Cells wider than the column runs of the resampling (2400 wide: cells of 266 pixels).
  const int w = 2400, h = 90;
  const auto in = random_plane(w, h, 11);
  std::vector<float> out(in.size());
  CaDisplacementGrid g;
  ca_radial_grid(w, h, 3.5f, 0.8f, &g);
  g.v[2 * 37 + 1] += 2.0f;
  ASSERT_EQ(BicubMatcher(in.data(), out.data(), &g, w, h), 1);
  CaPaddedGrid P;
  PadDeltas(&g, &P);
  const int cw = (w - 1) / 9, ch = (h - 1) / 9;
  long checked = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int c = std::min(x / cw, 9), r = std::min(y / ch, 9);
      float dx, dy;
      // The samples are compared without tolerance below, so the form of this arithmetic matters:
      // multiplying by 1 / cw can round differently from dividing by cw.
      ca_field_at(P, c, r, static_cast<float>(x - c * cw) * (1.0f / cw),
                  static_cast<float>(y - r * ch) * (1.0f / ch), &dx, &dy);
      const float xs = x + dx, ys = y + dy;
      const int ix = static_cast<int>(xs), iy = static_cast<int>(ys);
      // The bicubic window reads ix − 1..ix + 2, so ix must lie in 1..w − 3 (1..2397 here), and iy
      // likewise; other pixels are not checked.
      if (ix < 1 || ix > w - 3 || iy < 1 || iy > h - 3) continue;
      ASSERT_EQ(out[static_cast<std::size_t>(y) * w + x],
                pixelBicubInterp(in.data() + static_cast<std::size_t>(iy) * w + ix, w, xs - ix, ys - iy))
          << x << "," << y;
      ++checked;
    }
  // Keeps the test from passing on a field that sends most pixels to the skipped border.
  EXPECT_GT(checked, w * h / 2);
}

TEST(BicubMatcher, ConstantPlaneStaysConstantWhateverTheField) {
  const int w = 120, h = 95;
  std::vector<float> in(static_cast<std::size_t>(w) * h, 37.5f), out(in.size(), -1.0f);
  CaDisplacementGrid g;
  ca_radial_grid(w, h, 6.5f, 1.3f, &g);
  for (int n = 0; n < 100; n += 7) g.v[2 * n] += 40.0f;  // some nodes far outside
  ASSERT_EQ(BicubMatcher(in.data(), out.data(), &g, w, h), 1);
  for (float v : out) ASSERT_NEAR(v, 37.5f, 1e-4f);
}

TEST(BicubMatcher, OutsideTheImageTheSmoothedBorderAnswers) {
  const int w = 100, h = 100;  // perimeter ring of 400: window of 16 values
  std::vector<float> in(static_cast<std::size_t>(w) * h, 0.0f), out(in.size());
  for (int x = 0; x < w; ++x) in[static_cast<std::size_t>(h - 1) * w + x] = static_cast<float>(x);
  // Below the image: the bottom side at the same column, a mean of columns x − 7..x + 8.
  auto g = uniform_grid(0.0f, 1000.0f);
  ASSERT_EQ(BicubMatcher(in.data(), out.data(), &g, w, h), 1);
  // For x in 8..91 the window x − 7..x + 8 stays within columns 1..99 of the bottom side, clear of
  // the corners.
  for (int y : {0, 50, 99})
    for (int x = 8; x < 92; ++x) ASSERT_FLOAT_EQ(out[static_cast<std::size_t>(y) * w + x], x + 0.5f);
  // Below and left: still the bottom side, at column 0 (columns 8..0, then the left side's zeros).
  g = uniform_grid(-1000.0f, 1000.0f);
  ASSERT_EQ(BicubMatcher(in.data(), out.data(), &g, w, h), 1);
  // Index 5050 is pixel (50, 50), displaced to (−950, 1050). Columns 0..8 sum to 36 and the other
  // seven values are zero.
  EXPECT_FLOAT_EQ(out[5050], 36.0f / 16.0f);

  // Right of and above the image: the right side at row 0 (top row 92..99, right rows 0..7).
  std::fill(in.begin(), in.end(), 1.0f);
  // Row 0 keeps its 1 in the last column, so the window sums to 8 · 1 + 1 + 7 · 3 = 30.
  for (int y = 1; y < h; ++y) in[static_cast<std::size_t>(y) * w + (w - 1)] = 3.0f;
  g = uniform_grid(1000.0f, -1000.0f);
  ASSERT_EQ(BicubMatcher(in.data(), out.data(), &g, w, h), 1);
  EXPECT_FLOAT_EQ(out[1234], 30.0f / 16.0f);
}

TEST(BicubMatcher, HalfAPixelLeftOfTheFirstColumnCountsAsInside) {
  const int w = 100, h = 90;
  const auto in = random_plane(w, h, 3);
  std::vector<float> out(in.size());
  const auto g = uniform_grid(-0.5f, 0.0f);
  ASSERT_EQ(BicubMatcher(in.data(), out.data(), &g, w, h), 1);
  // ca_trunc_coord turns −0.5 into 0, a column of the image; the exact source pixel is expected,
  // not a smoothed border value.
  for (int y = 0; y < h; ++y) EXPECT_EQ(out[static_cast<std::size_t>(y) * w], in[static_cast<std::size_t>(y) * w]);
  // An interior pixel is the bicubic sample half-way between its left neighbour and itself.
  EXPECT_NEAR(out[5 * w + 5], pixelBicubInterp(in.data() + 5 * w + 4, w, 0.5f, 0.0f), 1e-3f);
}

TEST(BicubMatcher, RefusesSmallPlanesAndReportsMemory) {
  const auto g = uniform_grid(0.0f, 0.0f);
  for (auto [w, h] : {std::pair{81, 100}, {100, 81}, {10, 10}, {1, 1}, {0, 0}, {-3, 90}}) {
    std::vector<float> in(100 * 100, 1.0f), out(100 * 100, -2.0f);
    EXPECT_EQ(BicubMatcher(in.data(), out.data(), &g, w, h), -5) << w << "x" << h;
    for (float v : out) ASSERT_EQ(v, -2.0f);
  }
  std::vector<float> in(100 * 100, 1.0f), out(100 * 100, -2.0f);
  for (int n = 1; n <= 2; ++n) {
    testing::AllocFailureScope fail(n);
    EXPECT_EQ(BicubMatcher(in.data(), out.data(), &g, 100, 100), -4);
  }
  // Both rounds share this buffer, so a write in either failed call would show here.
  for (float v : out) ASSERT_EQ(v, -2.0f);
}

}  // namespace
}  // namespace vt
