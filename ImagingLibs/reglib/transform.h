// Planar transforms of the feature alignment: the affine (six terms) and perspective
// (eight terms) model, the small dense solver, exact fits through three and four point
// correspondences, inversion, mapping of rectangle corners and geometric comparison.
#pragma once

namespace vt {

// a…f (affine) or a…h (perspective) in this order; X = (a·x + b·y + c) / den,
// Y = (d·x + e·y + f) / den, den = (g / 100000)·x + (h / 100000)·y + 1 (den = 1 for affine).
// g and h are stored 100000 times their value.
using AlignTransform = float[8];

// The stored perspective terms g and h are this many times the true coefficients.
inline constexpr double kPerspectiveScale = 100000.0;

// Data handed to lmmin with the transform fits: one entry per point correspondence,
// (srcX, srcY) must map onto (dstX, dstY). The perspective fit reads the fields after these.
struct TransformFitData {
  int* srcX;
  int* srcY;
  int* dstX;
  int* dstY;
  // Read by the perspective fit only:
  const float* seed;     // transform the fit must stay close to, or null
  int width;             // image width
  int height;            // image height
  float angleTolerance;  // allowed departure of a corner angle from 90 degrees
};

// Solves A·x = b (n unknowns, A row-major n × n) by elimination with partial pivoting,
// destroying A and b. Returns 1, or -1 when a pivot is exactly zero.
int gauss_elim(int n, double* A, double* b, double* x);

// Affine transform through three correspondences pk → qk. Returns gauss_elim's result;
// t (6 floats) is written only on 1.
int calc_transform3(float* t, const float p1[2], const float q1[2], const float p2[2],
                    const float q2[2], const float p3[2], const float q3[2]);

// Perspective transform through four correspondences: affine through the first three,
// then refined by least squares on the four (coordinates truncated to int).
// Returns 1, or -1 for singular first three points or a residual norm above 10 pixels.
int calc_transform4(float* t, const float p1[2], const float q1[2], const float p2[2],
                    const float q2[2], const float p3[2], const float q3[2],
                    const float p4[2], const float q4[2]);

// Residuals of the perspective model over the m / 2 correspondences of a TransformFitData.
void evaluate_single_transform8(const double* par, int m, const void* data, double* fvec,
                                int* userbreak);

// Inverse of a perspective transform, fitted through the corners of (0,0)-(1000,1000).
// Returns calc_transform4's result.
int inverse_transform_perspect(const float* in, float* out);

// Images of the corners (left, top), (right, top), (left, bottom), (right, bottom):
// out receives X, Y of each corner in that order (eight floats).
void transformRectPerspectF(const float* t, float left, float top, float right, float bottom,
                            float* out);
void transformRectPerspectD(const double* t, float left, float top, float right, float bottom,
                            float* out);

// Angle at vertex A between the directions to B and to C, in degrees (0..180).
float angleBetweenVectors(float ax, float ay, float bx, float by, float cx, float cy);

// Compares perspective transforms A (floats, or null for the identity) and B (doubles) on the
// rectangle (0,0)-(width,height): diff[0..3] squared corner displacements (TL, TR, BL, BR),
// diff[4..7] edge-angle differences (top, bottom, left, right). Each non-null corner-angle
// output receives B's corner-angle estimate (top-left, top-right, bottom-right, bottom-left).
void getPerspectTransformDiff(int width, int height, const float* A, const double* B,
                              float* diff, float* angleTL, float* angleTR, float* angleBR,
                              float* angleBL);

// The identity with 6 or 8 terms.
void make_identity(float* t, int terms);
// Widens an affine transform to the perspective form (g = h = 0).
void convert_trans_6to8(const float* src, float* dst);

}  // namespace vt
