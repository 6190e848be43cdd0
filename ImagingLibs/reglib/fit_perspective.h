// Robust fit of a perspective transform to the point pairs of one image pair.
#pragma once

#include "reglib/align_record.h"

namespace vt {

// Fits the perspective AlignTransform that maps (refX, refY) onto (curX, curY), by random
// samples around the best-matching pairs, least-squares refinement and removal of weak points.
// records/k/n: the driver's records and the rank being fitted; refine 1 for the last-chance
// call; seed: a transform the result must stay close to, or null. Returns the mean squared
// residual per point (≥ 0), -1 when no acceptable transform exists (out = identity), or -4
// (out not written). reject is set when the result is not to be trusted.
// Draws from this thread's alignment generator; reads MAX_MATCHES_OPTIMIZED.
float find_at9(int w, int h, int pairCount, const int* refX, const int* refY, const int* curX,
               const int* curY, const float* pairDistance, float meanLuma, float* out,
               const AlignImageRecord* records, int k, int n, int refine, const float* seed,
               int* reject);

// The merge tool's older perspective fit: a single pass of samples around the anchors, no
// brightness, records, seed or point removal. Returns the residual norm of the final
// refinement (in thousandths of a pixel), or -1 with out = identity when no fit is found, -4.
float find_at9_tool(int w, int h, int pairCount, const int* refX, const int* refY,
                    const int* curX, const int* curY, const float* pairDistance, float* out);

// Residuals of the perspective fit (in thousandths of a pixel), with the seed and corner-angle
// penalties of a TransformFitData.
void evaluate_transform(const double* par, int m, const void* data, double* fvec, int* stop);

}  // namespace vt
