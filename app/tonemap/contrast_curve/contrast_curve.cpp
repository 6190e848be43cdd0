/*
 * Builds a 16-bit contrast table in three steps: contrastCurveKnots turns four contrast values
 * into five knots with limited slopes, hermiteInterpolate evaluates the curve between them, and
 * contrastCurveEntry clamps and scales each value. getContrastCurveLUT runs the knots once and the
 * other two for each of the 65,536 inputs.
 */
#include "app/tonemap/contrast_curve/contrast_curve.h"

#include <cmath>
#include <cstdio>

namespace vt {

float hermiteInterpolate(float x, std::span<const float> points, std::span<const float> slopes) {
  const std::size_t n = points.size() / 2;
  if (slopes.size() != n || n < 2) {
    std::printf("inconsistent input in hermiteInterpolate\n");
    std::fflush(stdout);
    return 0.0f;
  }
  // The search runs down from the last segment. With knots at 0, 0.25, 0.5, 0.75 and 1, x = 0.3
  // stops at k = 1.
  std::size_t k = n - 2;
  while (k > 0 && x < points[2 * k]) --k;
  const float x0 = points[2 * k], y0 = points[2 * k + 1];
  const float x1 = points[2 * k + 2], y1 = points[2 * k + 3];
  const float h = x1 - x0;
  const float t = (x - x0) / h;
  const float t2 = t * t;
  const float t3 = t2 * t;
  return (2 * t3 - 3 * t2 + 1) * y0 + (t3 - 2 * t2 + t) * h * slopes[k] + (-2 * t3 + 3 * t2) * y1 +
         (t3 - t2) * h * slopes[k + 1];
}

namespace {

float lerp(float a, float b, float t) { return a + (b - a) * t; }
// A product with a constant formed in double precision and stored in single precision.
float times(double c, float v) { return static_cast<float>(c * static_cast<double>(v)); }

}  // namespace

std::uint16_t contrastCurveEntry(float v) {
  // The negated test also catches NaN, for which the cast to an integer would be undefined.
  if (!(v >= 0)) return 0;
  if (v > 1) return 65535;
  return static_cast<std::uint16_t>(v * 65535.0f);
}

ContrastCurveKnots contrastCurveKnots(const float params[4]) {
  const float s = params[0], d = params[1], l = params[2], hi = params[3];
  float x1 = times(0.16, s) + times(0.2, d);
  // A weight above 1 overshoots the target: s = 1, d = 0.5 gives x1 = 0.26, target 0.03 and weight
  // 6, so y1 = 0.26 − 0.23 × 6 = −1.12.
  float y1 = lerp(x1, times(0.02, s + d), std::fmax(1.0f, 4 * (s + d)));
  // Without this, x1 would be 0 like the first knot, and delta[0] would divide by zero.
  if (s == 0 && d == 0) x1 = y1 = 0.25f;
  float x3 = 1 - (times(0.16, hi) + times(0.2, l));
  float y3 = lerp(x3, 1 - times(0.02, l + hi), std::fmax(1.0f, 3 * (l + hi)));
  if (hi == 0 && l == 0) x3 = y3 = 0.75f;
  const float x2 = times(0.125, d) + 0.5f - times(0.125, l);
  const float X[5] = {0, x1, x2, x3, 1};
  const float Y[5] = {0, y1, 0.5f, y3, 1};

  // Fritsch–Carlson slopes: every ratio is taken before any slope is rescaled, and a later
  // segment overwrites the slope it shares with the earlier one.
  float delta[4], m[5], alpha[4], beta[4], sq[4];
  for (int k = 0; k < 4; ++k) delta[k] = (Y[k + 1] - Y[k]) / (X[k + 1] - X[k]);
  m[0] = delta[0];
  m[4] = delta[3];
  for (int k = 1; k < 4; ++k) m[k] = (delta[k - 1] + delta[k]) / 2;
  for (int k = 0; k < 4; ++k)
    if (delta[k] == 0) m[k] = m[k + 1] = 0;
  for (int k = 0; k < 4; ++k) {
    alpha[k] = m[k] / delta[k];
    beta[k] = m[k + 1] / delta[k];
    sq[k] = alpha[k] * alpha[k] + beta[k] * beta[k];
  }
  for (int k = 0; k < 4; ++k) {
    // The ratio pair is pulled back to length 3: alpha 4 and beta 3 give sq 25 and tau 0.6, so 2.4
    // and 1.8. On a flat segment sq is NaN, the test fails and the zero slopes stay.
    if (sq[k] > 9) {
      const float tau = 3 / std::sqrt(sq[k]);
      m[k] = tau * alpha[k] * delta[k];
      m[k + 1] = tau * beta[k] * delta[k];
    }
  }

  ContrastCurveKnots knots{};
  for (int k = 0; k < 5; ++k) {
    knots.points[2 * k] = X[k];
    knots.points[2 * k + 1] = Y[k];
    knots.slopes[k] = m[k];
  }
  return knots;
}

std::vector<std::uint16_t> getContrastCurveLUT(const float params[4]) {
  const ContrastCurveKnots knots = contrastCurveKnots(params);
  const std::span<const float> points(knots.points), m(knots.slopes);
  std::vector<std::uint16_t> table(65536);
  for (int i = 0; i < 65536; ++i) {
    table[static_cast<std::size_t>(i)] = contrastCurveEntry(hermiteInterpolate(static_cast<float>(i) / 65535.0f, points, m));
  }
  return table;
}

}  // namespace vt
