/*
 * Checks the planar transform code on small inputs whose results can be worked out by hand. The
 * linear solver comes first, then the three-point and four-point fits, then corner mapping,
 * inversion, angles and comparison. The corner mapping doubles as a tool: it produces targets for
 * the four-point fit and shows what fitted and inverted transforms do to points. Some output
 * arrays start with a marker value, so that a failed call can be seen to leave them alone.
 */
#include "reglib/transform.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vt {
namespace {

TEST(GaussElim, WorkedExamples) {
  // The first pivot position holds 0, so the solver has to swap the rows before it can divide. The
  // rows read x1 = 2 and x0 = 3, hence the exact results.
  double A[4] = {0, 1, 1, 0};
  double b[2] = {2, 3};
  double x[2];
  ASSERT_EQ(gauss_elim(2, A, b, x), 1);
  EXPECT_EQ(x[0], 3.0);
  EXPECT_EQ(x[1], 2.0);

  // The second row is twice the first. Pivoting on 2 leaves 2 − 0.5 · 4 = 0 in the other row,
  // exact in binary, so the test for a pivot of exactly zero fires.
  double S[4] = {1, 2, 2, 4};
  double c[2] = {1, 2};
  EXPECT_EQ(gauss_elim(2, S, c, x), -1);

  // A zero pivot in the first column.
  double Z[9] = {0, 1, 2, 0, 3, 4, 0, 5, 6};
  double z[3] = {1, 2, 3};
  double y[3];
  EXPECT_EQ(gauss_elim(3, Z, z, y), -1);
}

TEST(GaussElim, SolvesThreeByThree) {
  // 2x + y − z = 8, −3x − y + 2z = −11, −2x + y + 2z = −3: (2, 3, −1).
  double A[9] = {2, 1, -1, -3, -1, 2, -2, 1, 2};
  double b[3] = {8, -11, -3};
  double x[3];
  ASSERT_EQ(gauss_elim(3, A, b, x), 1);
  EXPECT_NEAR(x[0], 2.0, 1e-12);
  EXPECT_NEAR(x[1], 3.0, 1e-12);
  EXPECT_NEAR(x[2], -1.0, 1e-12);
}

TEST(CalcTransform3, AffineThroughThreePoints) {
  // X = 2x + 0.5y + 3, Y = −x + y − 4.
  auto map = [](float x, float y, float* q) {
    q[0] = 2 * x + 0.5f * y + 3;
    q[1] = -x + y - 4;
  };
  float p1[2] = {0, 0}, p2[2] = {10, 0}, p3[2] = {0, 10}, q1[2], q2[2], q3[2];
  map(p1[0], p1[1], q1);
  map(p2[0], p2[1], q2);
  map(p3[0], p3[1], q3);
  float t[6];
  ASSERT_EQ(calc_transform3(t, p1, q1, p2, q2, p3, q3), 1);
  const float want[6] = {2, 0.5f, 3, -1, 1, -4};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(t[i], want[i], 1e-5) << i;
}

TEST(CalcTransform3, CollinearPointsLeaveTransformUntouched) {
  // All three sources lie on y = x, which makes the system singular whatever the targets are. The
  // nines show that t is written only after a successful solve.
  float p1[2] = {0, 0}, p2[2] = {1, 1}, p3[2] = {2, 2};
  float q1[2] = {5, 5}, q2[2] = {6, 7}, q3[2] = {8, 1};
  float t[6] = {9, 9, 9, 9, 9, 9};
  EXPECT_EQ(calc_transform3(t, p1, q1, p2, q2, p3, q3), -1);
  for (float v : t) EXPECT_EQ(v, 9.0f);
}

TEST(CalcTransform4, ExactAffineKeepsPerspectiveTermsZero) {
  // X = x + 2y/10 + 5, Y = y − 3 on integer points.
  float p[4][2] = {{0, 0}, {100, 0}, {0, 100}, {100, 100}};
  float q[4][2];
  // The targets come out as (5, −3), (105, −3), (25, 97) and (125, 97). They are whole numbers, so
  // the fit's truncation to int changes nothing and the affine map stays an exact solution.
  for (int k = 0; k < 4; ++k) {
    q[k][0] = p[k][0] + 0.2f * p[k][1] + 5;
    q[k][1] = p[k][1] - 3;
  }
  float t[8];
  ASSERT_EQ(calc_transform4(t, p[0], q[0], p[1], q[1], p[2], q[2], p[3], q[3]), 1);
  EXPECT_NEAR(t[0], 1.0, 1e-6);
  EXPECT_NEAR(t[1], 0.2, 1e-6);
  EXPECT_NEAR(t[2], 5.0, 1e-5);
  EXPECT_NEAR(t[4], 1.0, 1e-6);
  EXPECT_NEAR(t[5], -3.0, 1e-5);
  EXPECT_NEAR(t[6], 0.0, 1e-6);
  EXPECT_NEAR(t[7], 0.0, 1e-6);
}

TEST(CalcTransform4, FitsAPerspectiveAndTruncatesItsData) {
  // A true perspective map with g = 20 and h = −10 (stored ×100000) on integer corners.
  const float truth[8] = {1.1f, 0.05f, 12.0f, 0.03f, 0.95f, 7.0f, 20.0f, -10.0f};
  float p[4][2] = {{0, 0}, {400, 0}, {0, 300}, {400, 300}};
  float c[8];
  transformRectPerspectF(truth, 0, 0, 400, 300, c);
  float q[4][2];
  // Four corners give eight equations for eight unknowns, so even the truncated targets can be met
  // almost exactly. The second corner, for instance, maps to (452 / 1.08, 19 / 1.08), about
  // (418.5, 17.6), and becomes (418, 17).
  for (int k = 0; k < 4; ++k) {
    q[k][0] = std::trunc(c[2 * k]);
    q[k][1] = std::trunc(c[2 * k + 1]);
  }
  float t[8];
  ASSERT_EQ(calc_transform4(t, p[0], q[0], p[1], q[1], p[2], q[2], p[3], q[3]), 1);
  float m[8];
  transformRectPerspectF(t, 0, 0, 400, 300, m);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(m[2 * k], q[k][0], 1e-3) << k;
    EXPECT_NEAR(m[2 * k + 1], q[k][1], 1e-3) << k;
  }

  // Fractional targets (all positive here): the first stage sees them, the refinement sees
  // them truncated, so it lands on the same transform as above.
  float qf[4][2];
  // Truncation drops towards zero, so 418.75 becomes 418 again. A negative target would not come
  // back this way: −3 + 0.75 = −2.25 truncates to −2.
  for (int k = 0; k < 4; ++k) {
    qf[k][0] = q[k][0] + 0.75f;
    qf[k][1] = q[k][1] + 0.75f;
  }
  float tf[8];
  ASSERT_EQ(calc_transform4(tf, p[0], qf[0], p[1], qf[1], p[2], qf[2], p[3], qf[3]), 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(tf[i], t[i], 1e-3 * (1 + std::fabs(t[i]))) << i;
}

TEST(CalcTransform4, RejectsLargeResidualButKeepsTerms) {
  // Four points no plane transform fits: the fourth folds back over the first three.
  float p[4][2] = {{0, 0}, {100, 0}, {0, 100}, {100, 100}};
  float q[4][2] = {{0, 0}, {100, 0}, {0, 100}, {-300, -250}};
  float t[8] = {};
  // The first three pairs give the identity as starting transform, which leaves the fourth point
  // 400 and 350 pixels off. The residual stays above the limit, but t has been written by then, so
  // a caller must go by the return value and not by t.
  const int r = calc_transform4(t, p[0], q[0], p[1], q[1], p[2], q[2], p[3], q[3]);
  EXPECT_EQ(r, -1);
  bool changed = false;
  for (float v : t) changed |= v != 0.0f;
  EXPECT_TRUE(changed);

  float s[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  float c1[2] = {0, 0}, c2[2] = {1, 1}, c3[2] = {2, 2};
  EXPECT_EQ(calc_transform4(s, c1, q[0], c2, q[1], c3, q[2], p[3], q[3]), -1);
  for (float v : s) EXPECT_EQ(v, 7.0f);
}

TEST(Transform, PerspectiveTermsAreScaled) {
  // g = 100000 is a true coefficient of 1: (1, 0) has denominator 2.
  const float t[8] = {1, 0, 0, 0, 1, 0, 100000.0f, 0};
  float c[8];
  transformRectPerspectF(t, 1, 0, 3, 0, c);
  EXPECT_FLOAT_EQ(c[0], 0.5f);  // (1, 0) → (1 / 2, 0)
  EXPECT_FLOAT_EQ(c[2], 0.75f);  // (3, 0) → (3 / 4, 0)
  const double d[8] = {1, 0, 0, 0, 1, 0, 100000.0, 0};
  transformRectPerspectD(d, 1, 0, 3, 0, c);
  EXPECT_FLOAT_EQ(c[0], 0.5f);

  // One correspondence, (1, 0) onto (0, 0), gives m = 2 residuals. The model yields X = 0.5, and
  // target minus model is −0.5, which fixes the sign.
  int sx = 1, sy = 0, dx = 0, dy = 0;
  TransformFitData data{&sx, &sy, &dx, &dy, nullptr, 0, 0, 0.0f};
  double res[2];
  int stop = 0;
  evaluate_single_transform8(d, 2, &data, res, &stop);
  EXPECT_DOUBLE_EQ(res[0], -0.5);
  EXPECT_DOUBLE_EQ(res[1], 0.0);
  EXPECT_EQ(stop, 0);
}

TEST(Transform, IdentityCornersAndWidening) {
  float id[8];
  make_identity(id, 8);
  const float want[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(id[i], want[i]);
  float c[8];
  transformRectPerspectF(id, 10, 20, 110, 220, c);
  const float corners[8] = {10, 20, 110, 20, 10, 220, 110, 220};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], corners[i]) << i;

  const float affine[6] = {1.5f, 2, 3, 4, 5, 6};
  float wide[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  convert_trans_6to8(affine, wide);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(wide[i], affine[i]);
  EXPECT_EQ(wide[6], 0.0f);
  EXPECT_EQ(wide[7], 0.0f);
  float six[6] = {9, 9, 9, 9, 9, 9};
  make_identity(six, 6);
  EXPECT_EQ(six[0], 1.0f);
  EXPECT_EQ(six[4], 1.0f);
  EXPECT_EQ(six[5], 0.0f);
}

TEST(Transform, InverseOfIdentityAndOfAPerspective) {
  float id[8], inv[8];
  make_identity(id, 8);
  ASSERT_EQ(inverse_transform_perspect(id, inv), 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(inv[i], id[i], 1e-6) << i;

  const float t[8] = {1.05f, 0.02f, 30.0f, -0.01f, 0.98f, -12.0f, 3.0f, -2.0f};
  // The fit truncates the corner images to int, for example 1080 / 1.03 ≈ 1048.5 to 1048, which is
  // why only an accuracy of one pixel is asked for below.
  ASSERT_EQ(inverse_transform_perspect(t, inv), 1);
  // The inverse takes the images of the square's corners back to within a pixel.
  float c[8], back[8];
  transformRectPerspectF(t, 0, 0, 1000, 1000, c);
  const float sq[8] = {0, 0, 1000, 0, 0, 1000, 1000, 1000};
  for (int k = 0; k < 4; ++k) {
    float one[8];
    // A rectangle shrunk to a single point maps just that point; its image stands in the first two
    // floats.
    transformRectPerspectF(inv, c[2 * k], c[2 * k + 1], c[2 * k], c[2 * k + 1], one);
    back[2 * k] = one[0];
    back[2 * k + 1] = one[1];
    EXPECT_NEAR(back[2 * k], sq[2 * k], 1.0) << k;
    EXPECT_NEAR(back[2 * k + 1], sq[2 * k + 1], 1.0) << k;
  }
}

TEST(Transform, AngleBetweenVectors) {
  EXPECT_FLOAT_EQ(angleBetweenVectors(0, 0, 1, 0, 0, 1), 90.0f);
  EXPECT_FLOAT_EQ(angleBetweenVectors(0, 0, 1, 0, 1, 1), 45.0f);
  EXPECT_NEAR(angleBetweenVectors(0, 0, 1, 0, -1, 0), 180.0f, 1e-3);
  EXPECT_TRUE(std::isnan(angleBetweenVectors(0, 0, 0, 0, 1, 1)));  // a zero-length side
}

TEST(Transform, PerspectTransformDiff) {
  const double id[8] = {1, 0, 0, 0, 1, 0, 0, 0};
  float diff[8];
  float tl = 0, tr = 0, br = 0, bl = 0;
  getPerspectTransformDiff(640, 480, nullptr, id, diff, &tl, &tr, &br, &bl);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(diff[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(tl, 90.0f);
  EXPECT_FLOAT_EQ(tr, 90.0f);
  EXPECT_FLOAT_EQ(br, 90.0f);
  EXPECT_FLOAT_EQ(bl, 90.0f);

  // B shifted by (3, 4): every corner moves 25 squared pixels, no angle changes.
  const double moved[8] = {1, 0, 3, 0, 1, 4, 0, 0};
  float fid[8];
  make_identity(fid, 8);
  getPerspectTransformDiff(640, 480, fid, moved, diff, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(diff[i], 25.0f, 1e-3) << i;
  for (int i = 4; i < 8; ++i) EXPECT_NEAR(diff[i], 0.0f, 1e-3) << i;

  // A shear x' = x + 0.1 y tilts the left and right edges, not the top and bottom.
  const double shear[8] = {1, 0.1, 0, 0, 1, 0, 0, 0};
  // On a 100 × 100 rectangle the bottom edge moves right by 10 while the top edge stays, which
  // tilts both sides by atan(0.1), about 5.71 degrees.
  getPerspectTransformDiff(100, 100, nullptr, shear, diff, &tl, &tr, &br, &bl);
  const float tilt = static_cast<float>(std::atan(0.1) * 180.0 / 3.141592653589793);
  EXPECT_NEAR(diff[4], 0.0f, 1e-3);  // top edge still horizontal
  EXPECT_NEAR(diff[5], 0.0f, 1e-3);  // bottom
  EXPECT_NEAR(diff[6], tilt, 1e-3);  // left
  EXPECT_NEAR(diff[7], tilt, 1e-3);  // right
  EXPECT_NEAR(diff[0], 0.0f, 1e-6);
  EXPECT_NEAR(diff[2], 100.0f, 1e-3);  // bottom-left moved by 10
  // The parallelogram's corner angles: 90 − tilt at top-left and bottom-right.
  EXPECT_NEAR(tl, 90.0f - tilt, 1e-3);
  // The interior angles of a quadrilateral sum to 360, so 84.29 twice leaves 95.71 for each of the
  // other two.
  EXPECT_NEAR(tr, 90.0f + tilt, 1e-3);
  EXPECT_NEAR(br, 90.0f - tilt, 1e-3);
  EXPECT_NEAR(bl, 90.0f + tilt, 1e-3);
}

}  // namespace
}  // namespace vt
