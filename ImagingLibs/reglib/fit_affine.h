// Affine fit of one image pair's point pairs, its simplex polish, and the choice of a seed
// transform for the perspective refit.
#pragma once

#include "reglib/align_record.h"

namespace vt {

// Fits the affine AlignTransform (6 terms) mapping (refX, refY) onto (curX, curY) from random
// three-point samples around the best pairs, polished by find_affine. out is always written
// (identity when no trustworthy fit exists). Returns the number of anchors tried (≥ 0), or -4
// (out not written). Draws from this thread's alignment generator.
int find_at7(int w, int h, int pairCount, const int* refX, const int* refY, const int* curX,
             const int* curY, const float* pairDistance, float* out);

// Downhill simplex over the 6 affine terms minimising the sum of absolute residuals over the
// points, from the 7 × 6 initial vertices. Writes the best vertex into result; returns 1, or
// -4.
int find_affine(int terms, int count, const int* srcX, const int* srcY, const int* dstX,
                const int* dstY, const float* vertices, float* result);

// Rank of the record with a final fit whose transform best explains rank k's pairs (mean of
// the five smallest squared residuals), or -1 when none qualifies.
int mostSuitableTransform(int n, const AlignImageRecord* records, int k, int pairCount,
                          const int* refX, const int* refY, const int* curX, const int* curY);

}  // namespace vt
