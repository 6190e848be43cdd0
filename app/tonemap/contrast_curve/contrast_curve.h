// The contrast curve of the finishing touch: a monotone cubic Hermite curve through five
// control points made from four contrast values, sampled into a 65,536-entry 16-bit table.
// Plain C++ with no state: any thread may call it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vt {

// The cubic Hermite curve through the knots `points` (x0, y0, x1, y1, ...; a trailing odd
// value is ignored) with one slope per knot, evaluated at x. The segment is the last one
// whose start lies at or before x (the first segment before the first knot, the last one
// beyond the last knot: no clamping). When `slopes` does not hold one value per knot, writes
// "inconsistent input in hermiteInterpolate" to standard output and returns 0. Callers pass
// at least two knots.
float hermiteInterpolate(float x, std::span<const float> points, std::span<const float> slopes);

// The five knots of the contrast curve of the four values (shadows, darks, lights,
// highlights) as x0, y0, ..., x4, y4, and their monotone slopes m0..m4.
struct ContrastCurveKnots {
  float points[10];
  float slopes[5];
};
ContrastCurveKnots contrastCurveKnots(const float params[4]);

// One table entry of a curve value: 0 below 0, 65535 above 1, else v × 65535 with the
// fraction dropped.
std::uint16_t contrastCurveEntry(float v);

// The contrast table of the four values (shadows, darks, lights, highlights): 65,536 entries,
// entry i the curve at i / 65535 scaled to 0..65535 (clamped, fraction dropped). All four 0
// give the identity.
std::vector<std::uint16_t> getContrastCurveLUT(const float params[4]);

}  // namespace vt
