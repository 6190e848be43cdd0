#include "reglib/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testing/capture.h"
#include "testing/homography.h"
#include "testing/png_loader.h"
#include "testing/support.h"
#include "testing/texture_image.h"
#include "testing/variant_scope.h"

namespace vt {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Room for the detector's output with a given limit.
struct Points {
  explicit Points(int limit)
      : x(limit + 1), y(limit + 1), scale(limit + 1), desc(static_cast<std::size_t>(limit + 1) * 64) {}
  std::vector<int> x, y, scale;
  std::vector<float> desc;
  int count = 0;
};

int detect(const Bytes& grey, int w, int h, int limit, Points* p) {
  p->count = vtdetect(1, w, h, limit, 0, 0, grey.data(), nullptr, p->x.data(), p->y.data(),
                      p->scale.data(), p->desc.data());
  return p->count;
}

struct Pairs {
  explicit Pairs(int budget) : rx(budget), ry(budget), cx(budget), cy(budget), d(budget) {}
  std::vector<int> rx, ry, cx, cy;
  std::vector<float> d;
};

int pair_up(int budget, int maxDx, int maxDy, const Points& a, const Points& b, Pairs* out) {
  return find_paires(budget, maxDx, maxDy, a.count, a.x.data(), a.y.data(), a.scale.data(),
                     a.desc.data(), b.count, b.x.data(), b.y.data(), b.scale.data(),
                     b.desc.data(), out->rx.data(), out->ry.data(), out->cx.data(),
                     out->cy.data(), out->d.data());
}

Bytes luma_of(const vt::testing::PngImage& im) {
  Bytes g(static_cast<std::size_t>(im.width) * im.height);
  for (std::size_t i = 0; i < g.size(); ++i) {
    const std::uint8_t* p = &im.pixels[3 * i];
    g[i] = static_cast<std::uint8_t>((54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8);
  }
  return g;
}

TEST(Features, PositionRounding) {
  EXPECT_EQ(detail::hundredths_to_pixel(3750), 38);
  EXPECT_EQ(detail::hundredths_to_pixel(3749), 37);
  EXPECT_EQ(detail::hundredths_to_pixel(3700), 37);
  EXPECT_EQ(detail::hundredths_to_pixel(3651), 37);
}

TEST(Features, FlatOrSmallTilesHaveNoPoints) {
  Points p(1309);
  const Bytes flat(200 * 150, 90);
  EXPECT_EQ(detect(flat, 200, 150, 1309, &p), 0);
  // 42 pixels or fewer in one direction leave no room for the search.
  EXPECT_EQ(detect(vt::testing::texture_grey(42, 200, 0, 0, 3), 42, 200, 1309, &p), 0);
  EXPECT_EQ(detect(vt::testing::texture_grey(200, 42, 0, 0, 3), 200, 42, 1309, &p), 0);
  EXPECT_GT(detect(vt::testing::texture_grey(200, 43, 0, 0, 3), 200, 43, 1309, &p), 0);
}

TEST(Features, LimitPlusOnePointsWhenPlentiful) {
  const Bytes tex = vt::testing::texture_grey(256, 256, 0, 0, 11);
  for (int limit : {0, 10, 25}) {
    Points p(limit);
    EXPECT_EQ(detect(tex, 256, 256, limit, &p), limit + 1);
  }
}

TEST(Features, BlobPositionAndLaplacianSign) {
  // A dark and a bright disc on grey: each gives a point at its centre (besides points on its
  // rim); the dark blob has a positive Laplacian (positive scale code), the bright one a
  // negative one.
  const int w = 160, h = 100;
  Bytes img(w * h, 128);
  auto disc = [&](int cx, int cy, int value) {
    for (int y = cy - 5; y <= cy + 5; ++y)
      for (int x = cx - 5; x <= cx + 5; ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= 16) img[y * w + x] = value;
  };
  disc(50, 50, 20);
  disc(110, 50, 240);
  Points p(1309);
  ASSERT_GT(detect(img, w, h, 1309, &p), 2);
  auto find = [&](int x, int y) {
    for (int i = 0; i < p.count; ++i)
      if (p.x[i] == x && p.y[i] == y) return i;
    return -1;
  };
  const int dark = find(50, 50), bright = find(110, 50);
  ASSERT_GE(dark, 0);
  ASSERT_GE(bright, 0);
  EXPECT_GT(p.scale[dark], 0);
  EXPECT_LT(p.scale[bright], 0);
  for (int i = 0; i < p.count; ++i) {
    EXPECT_LE(std::abs(p.scale[i]), 70);
    double norm = 0;
    for (int k = 0; k < 64; ++k) norm += p.desc[i * 64 + k] * p.desc[i * 64 + k];
    EXPECT_NEAR(norm, 1.0, 1e-5);
  }
  // Mirror symmetry: the two discs' points mirror each other, with opposite signs.
  for (int i = 0; i < p.count; ++i) {
    if (p.x[i] > 80) continue;
    const int j = find(p.x[i] + 60, p.y[i]);
    ASSERT_GE(j, 0) << p.x[i] << "," << p.y[i];
    EXPECT_EQ(p.scale[j], -p.scale[i]);
  }
}

TEST(Features, DescriptorOfARamp) {
  // Grey value = column: every cell has dx = −16 and dy = 0, so each subregion holds
  // (−64, 64, 0, 0) and the unit vector has entries ∓1/√32.
  const int w = 64, h = 64;
  std::vector<std::uint32_t> I(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      I[y * w + x] = static_cast<std::uint32_t>((y + 1) * (x * (x + 1) / 2));
  int x = 32, y = 32, scale = -17;
  float d[64];
  EXPECT_EQ(vtdescriptor(1, w, &x, &y, &scale, I.data(), d), 1);
  EXPECT_EQ(scale, 17);  // no curvature: Dxx + Dyy = 0 is not negative
  const float v = 1.0f / std::sqrt(32.0f);
  for (int s = 0; s < 16; ++s) {
    EXPECT_NEAR(d[4 * s + 0], -v, 1e-6);
    EXPECT_NEAR(d[4 * s + 1], v, 1e-6);
    EXPECT_EQ(d[4 * s + 2], 0.0f);
    EXPECT_EQ(d[4 * s + 3], 0.0f);
  }
  EXPECT_EQ(vtsubcalc(I.data(), w, 0, 0, 2, 1), 1 + 2);  // columns 1..2 of row 1
}

TEST(Features, MergeToolKeepsTolerancesFixed) {
  // With a limit far away the adaptive tolerances widen (behind schedule), so the application
  // accepts more points than the merge tool's fixed ones; the tool's points are a subset.
  const Bytes tex = vt::testing::texture_grey(300, 300, 0, 0, 5);
  Points app(20000), tool(20000);
  detect(tex, 300, 300, 20000, &app);
  {
    testing::ScopedVariant merge_tool(Deliverable::Tessaline);
    detect(tex, 300, 300, 20000, &tool);
  }
  EXPECT_GT(app.count, tool.count);
  EXPECT_GT(tool.count, 0);
  int found = 0;
  for (int i = 0; i < tool.count; ++i)
    for (int j = 0; j < app.count; ++j)
      if (app.x[j] == tool.x[i] && app.y[j] == tool.y[i]) {
        ++found;
        break;
      }
  EXPECT_EQ(found, tool.count);
}

TEST(Features, DetectorOutOfMemory) {
  const Bytes tex = vt::testing::texture_grey(100, 100, 0, 0, 1);
  Points p(10);
  for (int k = 1; k <= 2; ++k) {
    vt::testing::AllocFailureScope fail(k);
    EXPECT_EQ(detect(tex, 100, 100, 10, &p), -4);
  }
}

// Hand-made point sets: descriptor i is the unit vector along axis i, or a mix.
struct Set {
  std::vector<int> x, y, s;
  std::vector<float> d;
  void add(int px, int py, int code, std::vector<std::pair<int, float>> comps) {
    x.push_back(px);
    y.push_back(py);
    s.push_back(code);
    std::vector<float> v(64, 0.0f);
    for (auto [axis, value] : comps) v[axis] = value;
    d.insert(d.end(), v.begin(), v.end());
  }
  int n() const { return static_cast<int>(x.size()); }
};

int pair_sets(int budget, int maxD, const Set& a, const Set& b, Pairs* out) {
  return find_paires(budget, maxD, maxD, a.n(), a.x.data(), a.y.data(), a.s.data(), a.d.data(),
                     b.n(), b.x.data(), b.y.data(), b.s.data(), b.d.data(), out->rx.data(),
                     out->ry.data(), out->cx.data(), out->cy.data(), out->d.data());
}

TEST(Pairing, RulesOfTheScan) {
  Pairs out(10);
  {
    // A single candidate in the window pairs without the ratio test, even when far in
    // descriptor space; one outside the window never pairs.
    Set a, b;
    a.add(100, 100, 0, {{0, 1.0f}});
    b.add(105, 98, 0, {{1, 1.0f}});   // distance 2
    b.add(150, 100, 0, {{0, 1.0f}});  // |dx| = 50 > 10
    ASSERT_EQ(pair_sets(10, 10, a, b, &out), 1);
    EXPECT_EQ(out.cx[0], 105);
    EXPECT_EQ(out.cy[0], 98);
    EXPECT_FLOAT_EQ(out.d[0], 2.0f);
  }
  {
    // Ratio test: best / second must not exceed 0.4.
    Set a, b;
    a.add(100, 100, 0, {{0, 1.0f}});
    b.add(101, 100, 0, {{0, 0.8f}, {1, 0.6f}});  // J = 0.04 + 0.36 = 0.4
    b.add(102, 100, 0, {{1, 1.0f}});             // J = 2: ratio 0.2, kept
    EXPECT_EQ(pair_sets(10, 10, a, b, &out), 1);
    EXPECT_EQ(out.cx[0], 101);
    Set c;
    c.add(102, 100, 0, {{0, 0.6f}, {1, 0.8f}});  // J = 0.8
    c.add(101, 100, 0, {{0, 0.8f}, {1, 0.6f}});  // J = 0.4: ratio 0.5, rejected
    EXPECT_EQ(pair_sets(10, 10, a, c, &out), 0);
    // The same two in the other order: a later J between best and second does not become
    // the second, so no ratio test applies and the pair is kept.
    Set d;
    d.add(101, 100, 0, {{0, 0.8f}, {1, 0.6f}});
    d.add(102, 100, 0, {{0, 0.6f}, {1, 0.8f}});
    ASSERT_EQ(pair_sets(10, 10, a, d, &out), 1);
    EXPECT_EQ(out.cx[0], 101);
  }
  {
    // Two reference points preferring the same point keep one pair, the closer one; sorted by
    // ascending distance; budget truncates.
    Set a, b;
    a.add(100, 100, 0, {{0, 0.6f}, {2, 0.8f}});  // J to b0 = 0.16 + 0.64 = 0.8
    a.add(101, 101, 0, {{0, 1.0f}});             // J to b0 = 0
    a.add(300, 300, 0, {{5, 1.0f}});             // J to b1 = 0.02
    b.add(102, 100, 0, {{0, 1.0f}});
    b.add(301, 301, 0, {{5, 0.99f}, {6, 0.141067f}});
    ASSERT_EQ(pair_sets(10, 10, a, b, &out), 2);
    EXPECT_EQ(out.rx[0], 101);
    EXPECT_EQ(out.cx[0], 102);
    EXPECT_EQ(out.rx[1], 300);
    EXPECT_LE(out.d[0], out.d[1]);
    EXPECT_EQ(pair_sets(1, 10, a, b, &out), 1);
    EXPECT_EQ(out.rx[0], 101);
    EXPECT_EQ(pair_sets(0, 10, a, b, &out), 0);
    // Equal distances: the earlier reference point keeps the pair.
    Set e;
    e.add(100, 100, 0, {{0, 1.0f}});
    e.add(101, 101, 0, {{0, 1.0f}});
    ASSERT_EQ(pair_sets(10, 10, e, b, &out), 1);
    EXPECT_EQ(out.rx[0], 100);
  }
  {
    // The scan of the second set stops at the first point whose scale code exceeds s + 50 and
    // at the first point below the window; it skips smaller codes and points above it.
    Set a, b;
    a.add(100, 100, 0, {{0, 1.0f}});
    b.add(100, 80, 0, {{0, 1.0f}});   // above the window: skipped
    b.add(100, 99, -60, {{0, 1.0f}});  // code < −50: skipped
    b.add(100, 100, 60, {{1, 1.0f}});  // code > 50: ends the scan
    b.add(101, 100, 0, {{0, 1.0f}});   // never examined
    EXPECT_EQ(pair_sets(10, 10, a, b, &out), 0);
    Set c;
    c.add(100, 100, 0, {{1, 1.0f}});
    c.add(100, 111, 0, {{0, 1.0f}});  // below the window: ends the scan
    c.add(100, 100, 0, {{0, 1.0f}});
    ASSERT_EQ(pair_sets(10, 10, a, c, &out), 1);
    EXPECT_EQ(out.cy[0], 100);
    EXPECT_FLOAT_EQ(out.d[0], 2.0f);  // only the first point was a candidate
  }
  {
    Set a, b;
    EXPECT_EQ(pair_sets(10, 10, a, b, &out), 0);
    a.add(100, 100, 0, {{0, 1.0f}});
    b.add(100, 100, 0, {{0, 1.0f}});
    vt::testing::AllocFailureScope fail(1);
    EXPECT_EQ(pair_sets(10, 10, a, b, &out), -4);
  }
}

// Bilinear sample of a grey image, edge clamped.
double bilinear(const Bytes& g, int w, int h, double x, double y) {
  x = x < 0 ? 0 : (x > w - 1 ? w - 1 : x);
  y = y < 0 ? 0 : (y > h - 1 ? h - 1 : y);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
  const double fx = x - x0, fy = y - y0;
  return (g[y0 * w + x0] * (1 - fx) + g[y0 * w + x1] * fx) * (1 - fy) +
         (g[y1 * w + x0] * (1 - fx) + g[y1 * w + x1] * fx) * fy;
}

// Maps (x, y) through a 3 × 3 homography (row-major).
void apply(const double* H, double x, double y, double* u, double* v) {
  const double den = H[6] * x + H[7] * y + H[8];
  *u = (H[0] * x + H[1] * y + H[2]) / den;
  *v = (H[3] * x + H[4] * y + H[5]) / den;
}

TEST(Pairing, RealTextureUnderAMildKnownWarp) {
  vt::testing::PngImage im;
  ASSERT_TRUE(vt::testing::load_png(vt::testing::data_path("align/graf1.png"), &im));
  const Bytes src = luma_of(im);
  const int w = im.width, h = im.height;
  // Warped copy: out(X, Y) = src(G(X, Y)), G a 2° rotation, 1 % scale, slight perspective and
  // a shift of (9, −6).
  const double c = std::cos(2.0 * M_PI / 180) * 1.01, s = std::sin(2.0 * M_PI / 180) * 1.01;
  const double G[9] = {c, -s, 9.0, s, c, -6.0, 1e-5, -5e-6, 1.0};
  Bytes warped(src.size());
  for (int Y = 0; Y < h; ++Y)
    for (int X = 0; X < w; ++X) {
      double u, v;
      apply(G, X, Y, &u, &v);
      warped[Y * w + X] = static_cast<std::uint8_t>(std::lround(bilinear(src, w, h, u, v)));
    }
  Points a(1309), b(1309);
  ASSERT_EQ(detect(src, w, h, 1309, &a), 1310);
  ASSERT_GT(detect(warped, w, h, 1309, &b), 1000);
  Pairs out(100);
  const int n = pair_up(100, 40, 40, a, b, &out);
  ASSERT_GE(n, 50);
  int agree = 0;
  for (int i = 0; i < n; ++i) {
    double u, v;
    apply(G, out.cx[i], out.cy[i], &u, &v);
    if (std::hypot(u - out.rx[i], v - out.ry[i]) <= 2.0) ++agree;
  }
  EXPECT_GE(agree, n * 9 / 10) << agree << " of " << n;
}

TEST(Pairing, RealViewpointChange) {
  // graf1 → graf3 with its measured homography: a viewpoint change of about 20 degrees of
  // in-plane rotation and strong foreshortening, beyond what these upright descriptors
  // match reliably. The pairs stay inside the images and the correct ones are recorded.
  vt::testing::PngImage i1, i3;
  ASSERT_TRUE(vt::testing::load_png(vt::testing::data_path("align/graf1.png"), &i1));
  ASSERT_TRUE(vt::testing::load_png(vt::testing::data_path("align/graf3.png"), &i3));
  double H[9];
  ASSERT_TRUE(vt::testing::read_homography(vt::testing::data_path("align/H1to3p.xml"), H));
  EXPECT_NEAR(H[2], 225.67123, 1e-5);
  const int w = i1.width, h = i1.height;
  Points a(1309), b(1309);
  detect(luma_of(i1), w, h, 1309, &a);
  detect(luma_of(i3), w, h, 1309, &b);
  Pairs out(200);
  const int n = pair_up(200, 300, 300, a, b, &out);
  ASSERT_GT(n, 10);
  int agree = 0;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(out.rx[i] >= 0 && out.rx[i] < w && out.cy[i] >= 0 && out.cy[i] < h);
    double u, v;
    apply(H, out.rx[i], out.ry[i], &u, &v);
    if (std::hypot(u - out.cx[i], v - out.cy[i]) <= 4.0) ++agree;
  }
  RecordProperty("pairs", n);
  RecordProperty("agreeing", agree);
  std::printf("graf1/graf3: %d pairs, %d within 4 px of the homography\n", n, agree);
  EXPECT_GE(agree, 3);
}

}  // namespace
}  // namespace vt
