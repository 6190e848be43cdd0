// Small operations on float RGB pixels (8-bit scale) shared by the noise filter, the
// sharpening step and the predictor of the LDR noise reduction.
#pragma once

#include <cmath>
#include <cstddef>

namespace vt {

// Y = 0.299 R + 0.587 G + 0.114 B with unscaled colour differences Cb = B − Y, Cr = R − Y.
inline void RGBtoYCbCr(float r, float g, float b, float* y, float* cb, float* cr) {
  const float yy = 0.299f * r + 0.587f * g + 0.114f * b;
  *y = yy;
  *cb = b - yy;
  *cr = r - yy;
}

// The inverse of RGBtoYCbCr; 1.7035775 is 1/0.587 as a float.
inline void YCbCrToRGB(float y, float cb, float cr, float* r, float* g, float* b) {
  const float rr = cr + y;
  const float bb = cb + y;
  *r = rr;
  *b = bb;
  *g = (y - 0.299f * rr - 0.114f * bb) * 1.7035775f;
}

// Sum of the absolute differences of R, G and B of pixels i and j of a plane (float
// offsets of the pixels), formed in double precision and rounded to float.
inline float getDistance(std::ptrdiff_t i, std::ptrdiff_t j, const float* plane) {
  const double d = std::fabs(static_cast<double>(plane[i]) - plane[j]) +
                   std::fabs(static_cast<double>(plane[i + 1]) - plane[j + 1]) +
                   std::fabs(static_cast<double>(plane[i + 2]) - plane[j + 2]);
  return static_cast<float>(d);
}

// The 5 × 5 window without its centre: offsets and weights of the 24 neighbours.
struct NrWindowTap {
  int dx;
  int dy;
  float w;
};
inline constexpr NrWindowTap kNrWindow[24] = {
    {-2, -2, 0.1f}, {-1, -2, 0.3f}, {0, -2, 0.5f}, {1, -2, 0.3f}, {2, -2, 0.1f},
    {-2, -1, 0.3f}, {-1, -1, 0.7f}, {0, -1, 1.0f}, {1, -1, 0.7f}, {2, -1, 0.3f},
    {-2, 0, 0.5f},  {-1, 0, 1.0f},                 {1, 0, 1.0f},  {2, 0, 0.5f},
    {-2, 1, 0.3f},  {-1, 1, 0.7f},  {0, 1, 1.0f},  {1, 1, 0.7f},  {2, 1, 0.3f},
    {-2, 2, 0.1f},  {-1, 2, 0.3f},  {0, 2, 0.5f},  {1, 2, 0.3f},  {2, 2, 0.1f},
};

// The processing rectangle of a level pass: first column, end column (exclusive), first
// row, end row (exclusive), in the level's coordinates.
struct DenoiseRect {
  int x0;
  int x1;
  int y0;
  int y1;
};
static_assert(sizeof(DenoiseRect) == 16, "DenoiseRect is four ints");

}  // namespace vt
