/*
 * Checks the affine and perspective fits, the simplex search, the choice of a seed transform and
 * the random generator against inputs whose right answer is known beforehand. The fitting tests
 * push a known transform through exact_pairs, fit the rounded pairs and compare the result with
 * that transform, either by its coefficients or by where it sends the image corners. The
 * perspective fit depends on two pieces of global state, the match limit and the generator, so the
 * fixture resets both before each test and results do not depend on test order. Several
 * perspective fits run with descriptor 2 captured, and two tests also check the captured text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "reglib/align_random.h"
#include "reglib/fit_affine.h"
#include "reglib/fit_perspective.h"
#include "reglib/transform.h"
#include "testing/capture.h"

namespace vt {
namespace {

// Parallel arrays: index i in all five vectors belongs to one pair, because the fits take separate
// pointers and one count. n() looks at rx alone, so a push must go to all five.
struct PairList {
  std::vector<int> rx, ry, cx, cy;
  std::vector<float> d;
  int n() const { return static_cast<int>(rx.size()); }
};

// Pairs on a grid of source points mapped exactly (rounded) through t (8 terms).
PairList exact_pairs(int count, const float* t, int w, int h) {
  PairList p;
  for (int i = 0; i < count; ++i) {
    // The modulus keeps the sources at least 20 pixels inside the image, so w and h must be above
    // 40. For w = 400, i = 4 gives 388 % 360 = 28 and x = 48.
    const int x = 20 + (i * 97) % (w - 40);
    const int y = 20 + (i * 53 + (i / 7) * 31) % (h - 40);
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    // Terms 6 and 7 are held multiplied by 100000: 1.2 at x = 800 adds only 0.0096 to the
    // denominator. Zeros there make it exactly 1, and whole-number shifts then pass through the
    // rounding unchanged.
    const double den = (t[6] / 1e5) * fx + (t[7] / 1e5) * fy + 1.0;
    p.rx.push_back(x);
    p.ry.push_back(y);
    p.cx.push_back(static_cast<int>(std::lround((t[0] * fx + t[1] * fy + t[2]) / den)));
    p.cy.push_back(static_cast<int>(std::lround((t[3] * fx + t[4] * fy + t[5]) / den)));
    // Distances run from 0 to 0.12 and repeat every 13 pairs, whatever the geometry. Pairs 3, 17
    // and 29, which two tests displace later, keep small distances of 0.03 and 0.04, so only their
    // position gives them away.
    p.d.push_back(0.01f * static_cast<float>(i % 13));
  }
  return p;
}

class FitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MAX_MATCHES_OPTIMIZED = 60;
    align_srand(0);
  }
};

TEST_F(FitTest, GeneratorIsFixed) {
  align_srand(0);
  const int a = align_rand(), b = align_rand();
  align_srand(0);
  EXPECT_EQ(align_rand(), a);
  EXPECT_EQ(align_rand(), b);
  // First value: the top 31 bits of the increment 1442695040888963407.
  EXPECT_EQ(a, static_cast<int>(1442695040888963407ull >> 33));
  for (int i = 0; i < 1000; ++i) {
    // Seven candidates allow ranks 0 to 6. The flag alternates so that both ways of drawing are
    // held to that range.
    const int r = align_draw_rank(7, i % 2 == 0);
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 6);
  }
}

TEST_F(FitTest, AffineWorkedExamples) {
  const int w = 400, h = 300;
  float out[6];
  // Three pairs: counts stay 2, identity, result 2.
  const float shift[8] = {1, 0, 10, 0, 1, -5, 0, 0};
  PairList three = exact_pairs(3, shift, w, h);
  EXPECT_EQ(find_at7(w, h, 3, three.rx.data(), three.ry.data(), three.cx.data(), three.cy.data(),
                     three.d.data(), out),
            2);
  const float id[6] = {1, 0, 0, 0, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], id[i]);
  // 50 exact pairs of a (10, −5) translation.
  PairList fifty = exact_pairs(50, shift, w, h);
  // All 50 pairs agree exactly, and the expected result is 49, one less than the list length, just
  // as three pairs give 2.
  EXPECT_EQ(find_at7(w, h, 50, fifty.rx.data(), fifty.ry.data(), fifty.cx.data(), fifty.cy.data(),
                     fifty.d.data(), out),
            49);
  const float want[6] = {1, 0, 10, 0, 1, -5};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want[i], 1e-4) << i;
  // A shift of more than a fifth of the width: identity.
  const float far[8] = {1, 0, 81, 0, 1, 0, 0, 0};
  // For a width of 400 the limit is 80 pixels, so 81 lies just beyond it even though the pairs
  // agree with each other perfectly.
  PairList farPairs = exact_pairs(50, far, w, h);
  find_at7(w, h, 50, farPairs.rx.data(), farPairs.ry.data(), farPairs.cx.data(),
           farPairs.cy.data(), farPairs.d.data(), out);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], id[i]);
  // Fewer than two pairs: identity, 0.
  EXPECT_EQ(find_at7(w, h, 1, fifty.rx.data(), fifty.ry.data(), fifty.cx.data(), fifty.cy.data(),
                     fifty.d.data(), out),
            0);
}

TEST_F(FitTest, SimplexStopsOnEqualCosts) {
  // Seven equal vertices: relative spread 0, the first vertex comes back.
  std::vector<float> v;
  // Six parameters need seven vertices, stored end to end as 42 floats.
  for (int i = 0; i < 7; ++i) v.insert(v.end(), {1, 0, 3, 0, 1, 0});
  const int sx[2] = {0, 10}, sy[2] = {0, 5}, dx[2] = {1, 11}, dy[2] = {1, 6};
  float r[6];
  EXPECT_EQ(find_affine(6, 2, sx, sy, dx, dy, v.data(), r), 1);
  // A shift of (3, 0) misses both targets by 2 in x and 1 in y, so the search ended for lack of
  // spread and not because the fit was good.
  EXPECT_EQ(r[2], 3.0f);
  // From a spread simplex it walks towards the exact translation (1, 1).
  std::vector<float> s = {1, 0, 0, 0, 1, 0,   1, 0, 2, 0, 1, 0,  1, 0, 0, 0, 1, 2,
                          1, 0, 1, 0, 1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                          0, 0, 0, 0, 0, 0};
  find_affine(6, 2, sx, sy, dx, dy, s.data(), r);
  // Sum of absolute errors in x and y over both points. The identity vertex would score 4, since
  // each point is then off by 1 on both axes.
  float cost = 0;
  for (int i = 0; i < 2; ++i)
    cost += std::fabs(dx[i] - (r[0] * sx[i] + r[1] * sy[i] + r[2])) +
            std::fabs(dy[i] - (r[3] * sx[i] + r[4] * sy[i] + r[5]));
  EXPECT_LT(cost, 3.0f);
}

TEST_F(FitTest, SeedChoice) {
  AlignImageRecord rec[4] = {};
  const float good[8] = {1, 0, 10, 0, 1, -5, 0, 0};
  const float bad[8] = {1, 0, 30, 0, 1, 0, 0, 0};
  std::memcpy(rec[1].transform, bad, sizeof bad);
  std::memcpy(rec[2].transform, good, sizeof good);
  rec[3].fitError = -1;  // no fit: never chosen
  std::memcpy(rec[3].transform, good, sizeof good);
  // Record 2 sends (100, 100) exactly to (110, 95), while record 1 sends it to (130, 100), which
  // is 20 and 5 pixels off.
  const int rx[1] = {100}, ry[1] = {100}, cx[1] = {110}, cy[1] = {95};
  EXPECT_EQ(mostSuitableTransform(4, rec, 3, 1, rx, ry, cx, cy), 2);
  EXPECT_EQ(mostSuitableTransform(2, rec, 1, 1, rx, ry, cx, cy), -1);  // only itself
  // A record still holding its pairs has no final fit.
  int dummy = 0;
  // A non-null refX is enough to rule out record 2, so the choice falls back to the poorer record
  // 1.
  rec[2].refX = &dummy;
  EXPECT_EQ(mostSuitableTransform(4, rec, 3, 1, rx, ry, cx, cy), 1);
  rec[2].refX = nullptr;
}

TEST_F(FitTest, PerspectiveEarlyExits) {
  AlignImageRecord rec[2] = {};
  // The odd starting values of out and reject reveal whether the call really wrote them.
  float out[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  int reject = 7;
  const float id[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(find_at9(400, 300, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 100, out, rec, 1, 2,
                     0, nullptr, &reject),
            -1.0f);
  EXPECT_EQ(reject, 0);
  EXPECT_EQ(std::memcmp(out, id, sizeof id), 0);
  const float t[8] = {1, 0, 4, 0, 1, 3, 0, 0};
  // Seven pairs are turned away even though the seed passed with them maps them exactly;
  // PerspectiveWithSeed shows that eight are enough.
  PairList seven = exact_pairs(7, t, 400, 300);
  reject = 7;
  EXPECT_EQ(find_at9(400, 300, 7, seven.rx.data(), seven.ry.data(), seven.cx.data(),
                     seven.cy.data(), seven.d.data(), 100, out, rec, 1, 2, 0, t, &reject),
            -1.0f);
  EXPECT_EQ(reject, 0);
}

TEST_F(FitTest, PerspectiveFromExactPairs) {
  const int w = 800, h = 600;
  const float t[8] = {1.02f, 0.01f, 12.0f, -0.015f, 0.99f, -8.0f, 1.2f, -0.8f};
  PairList p = exact_pairs(60, t, w, h);
  // A few false matches among them.
  for (int i : {3, 17, 29}) p.cx[i] += 40;
  AlignImageRecord rec[2] = {};
  float out[8];
  int reject = 1;
  vt::testing::CaptureFd err(2);
  const float e = find_at9(w, h, p.n(), p.rx.data(), p.ry.data(), p.cx.data(), p.cy.data(),
                           p.d.data(), 100, out, rec, 1, 2, 0, nullptr, &reject);
  const std::string log = err.finish();
  ASSERT_GE(e, 0.0f);
  // Rounding moves a target by at most 0.5 on each axis, so by at most 0.5 squared per point. One
  // displaced pair kept among 60 would alone add about 1600 / 60 = 27.
  EXPECT_LT(e, 1.0f);  // rounding of the targets only
  EXPECT_EQ(reject, 0);
  float a[8], b[8];
  transformRectPerspectF(t, 0, 0, w, h, a);
  transformRectPerspectF(out, 0, 0, w, h, b);
  // Corner positions are compared because the coefficients differ widely in scale, and one
  // tolerance in pixels covers their joint effect.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], b[i], 1.0) << i;
  // Below 200 at the first evaluation: one "Diff=" line and no removal.
  EXPECT_EQ(log.rfind("Diff=", 0), 0u);
  EXPECT_EQ(log.find("Diff=", 1), std::string::npos);
}

TEST_F(FitTest, ShiftPlausibilityUsesTheWidth) {
  // A tall image (w 400, h 1000) shifted vertically: 25 % of the width (100 px, 10 % of the
  // height) fails the sample check, which divides |f| by the width; 15 % passes.
  AlignImageRecord rec[2] = {};
  float out[8];
  for (float shift : {100.0f, 60.0f}) {
    // Reseeding gives both shifts the same random sequence; otherwise the second fit would depend
    // on how many draws the first one made.
    align_srand(0);
    const float t[8] = {1, 0, 0, 0, 1, shift, 0, 0};
    PairList p = exact_pairs(40, t, 400, 1000);
    int reject = 0;
    vt::testing::CaptureFd quiet(2);
    const float e = find_at9(400, 1000, p.n(), p.rx.data(), p.ry.data(), p.cx.data(),
                             p.cy.data(), p.d.data(), 100, out, rec, 1, 2, 0, nullptr, &reject);
    quiet.finish();
    if (shift == 100.0f) {
      EXPECT_EQ(e, -1.0f);
      EXPECT_EQ(reject, 1);
    } else {
      EXPECT_GE(e, 0.0f);
      EXPECT_NEAR(out[5], shift, 0.5);
    }
  }
}

TEST_F(FitTest, MergeToolPerspectiveFit) {
  const int w = 800, h = 600;
  const float t[8] = {1.02f, 0.01f, 12.0f, -0.015f, 0.99f, -8.0f, 1.2f, -0.8f};
  PairList p = exact_pairs(60, t, w, h);
  for (int i : {3, 17, 29}) p.cx[i] += 40;
  float out[8];
  const float norm = find_at9_tool(w, h, p.n(), p.rx.data(), p.ry.data(), p.cx.data(),
                                   p.cy.data(), p.d.data(), out);
  ASSERT_GE(norm, 0.0f);
  EXPECT_LT(norm, 0.01f);  // thousandths of a pixel: rounding of the targets only
  float a[8], b[8];
  transformRectPerspectF(t, 0, 0, w, h, a);
  transformRectPerspectF(out, 0, 0, w, h, b);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], b[i], 1.0) << i;
  // Fewer than five agreeing pairs: identity and −1.
  PairList few = exact_pairs(4, t, w, h);
  EXPECT_EQ(find_at9_tool(w, h, few.n(), few.rx.data(), few.ry.data(), few.cx.data(),
                          few.cy.data(), few.d.data(), out),
            -1.0f);
  // out still held the earlier successful fit, with values near 1.02 and 12 in these places, so 1
  // and 0 prove that the failing call overwrote it.
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2], 0.0f);
}

TEST_F(FitTest, PerspectiveWithSeed) {
  const int w = 800, h = 600;
  const float t[8] = {1.0f, 0.0f, 6.0f, 0.0f, 1.0f, -4.0f, 0.5f, 0.3f};
  PairList p = exact_pairs(8, t, w, h);  // exactly 8: nothing filtered, the fit proceeds
  AlignImageRecord rec[3] = {};
  float out[8];
  int reject = 0;
  vt::testing::CaptureFd err(2);
  // The seed is the true transform, so closeness to the seed and agreement with the pairs pull
  // towards the same answer.
  const float e = find_at9(w, h, 8, p.rx.data(), p.ry.data(), p.cx.data(), p.cy.data(),
                           p.d.data(), 100, out, rec, 1, 3, 0, t, &reject);
  err.finish();
  ASSERT_GE(e, 0.0f);
  float a[8], b[8];
  transformRectPerspectF(t, 0, 0, w, h, a);
  transformRectPerspectF(out, 0, 0, w, h, b);
  // The tolerance is 2 pixels here because eight pairs give only 16 equations for 8 unknowns,
  // which averages out rounding errors less than 60 pairs do.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], b[i], 2.0) << i;
}

TEST_F(FitTest, RefineWithASinglePair) {
  // No anchor and no point: identity, reject set, error +infinity.
  const int rx[1] = {10}, ry[1] = {10}, cx[1] = {12}, cy[1] = {11};
  const float d[1] = {0.1f};
  AlignImageRecord rec[2] = {};
  float out[8];
  int reject = 0;
  vt::testing::CaptureFd err(2);
  // With refine set to 1, a single pair gets past the count check that stops seven pairs in
  // PerspectiveEarlyExits.
  const float e = find_at9(400, 300, 1, rx, ry, cx, cy, d, 100, out, rec, 1, 2, 1, nullptr, &reject);
  EXPECT_EQ(err.finish(), "Diff=0.000000\n");
  // Infinity also satisfies a test for e ≥ 0, so a caller has to look at reject to recognise this
  // result.
  EXPECT_TRUE(std::isinf(e));
  EXPECT_EQ(reject, 1);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2], 0.0f);
}

}  // namespace
}  // namespace vt
