/*
 * Solves small linear systems and uses them to find, apply and compare affine and perspective
 * point mappings. Transforms are flat arrays: the first six terms give the numerators of x and y,
 * and two further ones, stored multiplied by kPerspectiveScale, give the common denominator. An
 * exact affine solution through three point pairs is the starting point of the four-pair fit,
 * which lmmin refines by calling the residual function here. The inverse is found with that same
 * fit, from the mapped corners of a square. Corners are ordered top left, top right, bottom left,
 * bottom right throughout.
 */
#include "reglib/transform.h"

#include <cmath>
#include <utility>

#include "foundation/records.h"
#include "reglib/lmmin.h"

namespace vt {

// Gaussian elimination with row pivoting, then back substitution. A (row-major, n × n) and b are
// overwritten, so a caller that needs them again must keep copies. Returns 1, or -1 with x
// unwritten when a pivot is exactly zero.
int gauss_elim(int n, double* A, double* b, double* x) {
  for (int i = 0; i < n - 1; ++i) {
    int r = i;
    double best = std::fabs(A[i * n + i]);
    for (int j = i + 1; j < n; ++j) {
      const double v = std::fabs(A[j * n + i]);
      if (v > best) {
        best = v;
        r = j;
      }
    }
    if (r != i) {
      for (int k = i; k < n; ++k) std::swap(A[i * n + k], A[r * n + k]);
      std::swap(b[i], b[r]);
    }
    // The pivot is the largest magnitude left in its column, so zero here means the whole rest of
    // the column is zero and the system is singular.
    if (A[i * n + i] == 0.0) return -1;
    for (int j = i + 1; j < n; ++j) {
      // m is taken before the inner loop, whose first step changes A[j * n + i].
      const double m = -A[j * n + i] / A[i * n + i];
      for (int k = i; k < n; ++k) A[j * n + k] += m * A[i * n + k];
      b[j] += m * b[i];
    }
  }
  // The elimination loop stops one row early, so the last pivot is checked separately before it is
  // divided by.
  if (A[(n - 1) * n + (n - 1)] == 0.0) return -1;
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int k = i + 1; k < n; ++k) sum -= A[i * n + k] * x[k];
    x[i] = sum / A[i * n + i];
  }
  return 1;
}

namespace {

// Solves the affine system through three correspondences into t[0..5] (as floats).
int solve_affine3(float* t, const float* const p[3], const float* const q[3]) {
  // Each pair fills two rows, one for x and one for y. Only the nonzero coefficients are written,
  // so the zero initialisation matters.
  double A[36] = {};
  double b[6];
  for (int k = 0; k < 3; ++k) {
    double* rx = A + (2 * k) * 6;
    double* ry = A + (2 * k + 1) * 6;
    // Unknowns in the order a, b, d, e, c, f.
    rx[0] = p[k][0];
    rx[1] = p[k][1];
    rx[4] = 1.0;
    b[2 * k] = q[k][0];
    ry[2] = p[k][0];
    ry[3] = p[k][1];
    ry[5] = 1.0;
    b[2 * k + 1] = q[k][1];
  }
  double s[6];
  const int r = gauss_elim(6, A, b, s);
  if (r != 1) return r;
  // Back from the solving order a, b, d, e, c, f to the stored order a to f: the offset c is s[4]
  // but t[2].
  t[0] = static_cast<float>(s[0]);
  t[1] = static_cast<float>(s[1]);
  t[2] = static_cast<float>(s[4]);
  t[3] = static_cast<float>(s[2]);
  t[4] = static_cast<float>(s[3]);
  t[5] = static_cast<float>(s[5]);
  return 1;
}

}  // namespace

// Returns -1 and leaves t alone if the system is singular, as when two source points coincide.
int calc_transform3(float* t, const float p1[2], const float q1[2], const float p2[2],
                    const float q2[2], const float p3[2], const float q3[2]) {
  const float* const p[3] = {p1, p2, p3};
  const float* const q[3] = {q1, q2, q3};
  return solve_affine3(t, p, q);
}

int calc_transform4(float* t, const float p1[2], const float q1[2], const float p2[2],
                    const float q2[2], const float p3[2], const float q3[2],
                    const float p4[2], const float q4[2]) {
  const float* const p[4] = {p1, p2, p3, p4};
  const float* const q[4] = {q1, q2, q3, q4};
  float affine[6];
  // Only the first three pairs are read here; the fourth counts in the refinement alone.
  if (solve_affine3(affine, p, q) != 1) return -1;
  for (int i = 0; i < 6; ++i) t[i] = affine[i];

  // The refinement works on the correspondences truncated to whole pixels.
  int sx[4], sy[4], dx[4], dy[4];
  for (int k = 0; k < 4; ++k) {
    // The casts cut toward zero: 12.9 becomes 12 and -0.5 becomes 0.
    sx[k] = static_cast<int>(p[k][0]);
    sy[k] = static_cast<int>(p[k][1]);
    dx[k] = static_cast<int>(q[k][0]);
    dy[k] = static_cast<int>(q[k][1]);
  }
  TransformFitData data{sx, sy, dx, dy, nullptr, 0, 0, 0.0f};
  double par[8];
  for (int i = 0; i < 6; ++i) par[i] = affine[i];
  // With both perspective terms zero the denominator is 1, so the fit starts exactly at the affine
  // solution.
  par[6] = par[7] = 0.0;
  lm_control_struct control = lm_control_double;
  control.maxcall = 150;
  control.printflags = 0;
  lm_status_struct status{};
  lmmin(8, par, 8, &data, evaluate_single_transform8, &control, &status, lm_printout_std);
  for (int i = 0; i < 8; ++i) t[i] = static_cast<float>(par[i]);
  // fnorm is the length of the vector of all eight residuals: 3.5 pixels in each gives about 9.9
  // and passes, 3.6 gives about 10.2 and fails. t holds the fitted values either way, so callers
  // must check the result.
  return status.fnorm > 10.0 ? -1 : 1;
}

// Residuals are target minus mapped position, x and y alternating, so m is twice the number of
// pairs.
void evaluate_single_transform8(const double* par, int m, const void* data, double* fvec,
                                int* /*userbreak*/) {
  const auto* d = static_cast<const TransformFitData*>(data);
  for (int k = 0; k < m / 2; ++k) {
    const double x = d->srcX[k];
    const double y = d->srcY[k];
    const double den = (par[6] / kPerspectiveScale) * x + (par[7] / kPerspectiveScale) * y + 1.0;
    fvec[2 * k] = d->dstX[k] - (par[0] * x + par[1] * y + par[2]) / den;
    fvec[2 * k + 1] = d->dstY[k] - (par[3] * x + par[4] * y + par[5]) / den;
  }
}

// Maps a square's corners forward, then fits the transform that takes them back. A pure move by
// (10, 5) sends (0, 0) to (10, 5), and the fit yields offsets -10 and -5. The input is fully used
// before out is written, so both may be the same array.
int inverse_transform_perspect(const float* in, float* out) {
  float c[8];
  transformRectPerspectF(in, 0.0f, 0.0f, 1000.0f, 1000.0f, c);
  const float tl[2] = {0.0f, 0.0f}, tr[2] = {1000.0f, 0.0f};
  const float bl[2] = {0.0f, 1000.0f}, br[2] = {1000.0f, 1000.0f};
  return calc_transform4(out, c + 0, tl, c + 2, tr, c + 4, bl, c + 6, br);
}

void transformRectPerspectF(const float* t, float left, float top, float right, float bottom,
                            float* out) {
  const float xs[4] = {left, right, left, right};
  const float ys[4] = {top, top, bottom, bottom};
  for (int k = 0; k < 4; ++k) {
    const float x = xs[k], y = ys[k];
    const float nx = t[0] * x + t[1] * y + t[2];
    const float ny = t[3] * x + t[4] * y + t[5];
    const double den = (t[6] / kPerspectiveScale) * x + (t[7] / kPerspectiveScale) * y + 1.0;
    out[2 * k] = static_cast<float>(nx / den);
    out[2 * k + 1] = static_cast<float>(ny / den);
  }
}

void transformRectPerspectD(const double* t, float left, float top, float right, float bottom,
                            float* out) {
  const double xs[4] = {left, right, left, right};
  const double ys[4] = {top, top, bottom, bottom};
  for (int k = 0; k < 4; ++k) {
    const double x = xs[k], y = ys[k];
    const double den = (t[6] / kPerspectiveScale) * x + (t[7] / kPerspectiveScale) * y + 1.0;
    out[2 * k] = static_cast<float>((t[0] * x + t[1] * y + t[2]) / den);
    out[2 * k + 1] = static_cast<float>((t[3] * x + t[4] * y + t[5]) / den);
  }
}

// Angle at a between the directions to b and c, in degrees from 0 to 180, by the law of cosines.
// Sides 1 and 1 with a squared opposite side of 2 give cosine 0, so 90. Both b and c must differ
// from a, as their distances are divisors.
float angleBetweenVectors(float ax, float ay, float bx, float by, float cx, float cy) {
  const float ab = std::sqrt((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
  const float ac = std::sqrt((cx - ax) * (cx - ax) + (cy - ay) * (cy - ay));
  const float bc = std::sqrt((cx - bx) * (cx - bx) + (cy - by) * (cy - by));
  const float cosine = (ab * ab + ac * ac - bc * bc) / (2.0f * ab * ac);
  const float angle = std::acos(cosine);
  return static_cast<float>(angle * 180.0 / 3.141592653589793);
}

namespace {

// Edge angles top, bottom, left, right of the quadrilateral of corner images c
// (TL, TR, BL, BR as X, Y pairs) inside the rectangle of the given size.
void edge_angles(const float* c, float width, float height, float* a) {
  const float tlx = c[0], tly = c[1], trx = c[2], try_ = c[3];
  const float blx = c[4], bly = c[5], brx = c[6], bry = c[7];
  // Each edge is measured against an axis-parallel line into the rectangle, so an upright one
  // gives 90. A top edge from (0, 0) to (100, 100) gives 45.
  a[0] = angleBetweenVectors(tlx, tly, trx, try_, tlx, height);
  a[1] = angleBetweenVectors(blx, bly, brx, bry, blx, 0.0f);
  a[2] = angleBetweenVectors(blx, bly, tlx, tly, width, bly);
  a[3] = angleBetweenVectors(brx, bry, trx, try_, 0.0f, bry);
}

}  // namespace

// diff receives eight values: four squared corner distances, then the absolute angle differences
// of the top, bottom, left and right edges. A null A stands for the identity. The corner angles
// describe B alone, and null pointers for them are skipped.
void getPerspectTransformDiff(int width, int height, const float* A, const double* B,
                              float* diff, float* angleTL, float* angleTR, float* angleBR,
                              float* angleBL) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  float ca[8];
  if (A != nullptr) {
    transformRectPerspectF(A, 0.0f, 0.0f, w, h, ca);
  } else {
    const float corners[8] = {0.0f, 0.0f, w, 0.0f, 0.0f, h, w, h};
    for (int i = 0; i < 8; ++i) ca[i] = corners[i];
  }
  float cb[8];
  transformRectPerspectD(B, 0.0f, 0.0f, w, h, cb);
  for (int k = 0; k < 4; ++k) {
    const float dx = ca[2 * k] - cb[2 * k];
    const float dy = ca[2 * k + 1] - cb[2 * k + 1];
    diff[k] = dx * dx + dy * dy;
  }
  float angA[4] = {90.0f, 90.0f, 90.0f, 90.0f};
  if (A != nullptr) edge_angles(ca, w, h, angA);
  float angB[4];
  edge_angles(cb, w, h, angB);
  for (int k = 0; k < 4; ++k) diff[4 + k] = std::fabs(angA[k] - angB[k]);
  // Edge angles combine into the interior angles of B's quadrilateral: top 100 and left 80 give
  // 110 at the top left. The four formulas add up to 360.
  const float top = angB[0], bottom = angB[1], left = angB[2], right = angB[3];
  if (angleTL) *angleTL = top - left + 90.0f;
  if (angleTR) *angleTR = 180.0f - right - top + 90.0f;
  if (angleBR) *angleBR = (180.0f - bottom) - (180.0f - right) + 90.0f;
  if (angleBL) *angleBL = left - (180.0f - bottom) + 90.0f;
}

// terms is the array length, 6 or 8 in the layouts used here; it must be at least 5 because t[4]
// is set.
void make_identity(float* t, int terms) {
  for (int i = 0; i < terms; ++i) t[i] = 0.0f;
  t[0] = 1.0f;
  t[4] = 1.0f;
}

// Zero perspective terms keep the denominator at 1, so the eight-term form maps every point as the
// six-term one does.
void convert_trans_6to8(const float* src, float* dst) {
  for (int i = 0; i < 6; ++i) dst[i] = src[i];
  dst[6] = 0.0f;
  dst[7] = 0.0f;
}

}  // namespace vt
