// Stage 2 of the Ruridez Uvozozor in Light mode: the Poisson equation solved by V-cycles of
// red-black relaxation over a pyramid of coarser grids, in memory or with the right-hand side
// and the per-level scratch in temporary files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Solves for the width × height grid of `dim` with n coarsenings. coarsestWidth/Height and
// pyramidSize follow the caller's chain (threshold 9) and are used when both sides are
// multiples of 2^n. Returns the height, or −2 (n < 1 or a grid too small to coarsen), −4, −1,
// −2 (temporary files) or a sweep's code. `stage1` (temporary-file mode) is closed on success only.
int calc_tm2old(int coarsestWidth, int coarsestHeight, std::uint64_t pyramidSize, std::int64_t rhsOffset, int n,
                const MethodSettings* settings, DimParam dim, OptimParam optim, std::FILE* stage1,
                ProgressCallback progress, float* work);

// The level scale of a w × h level of a W × H grid: floor((W−1)(H−1) / ((w−1)(h−1))).
float ruridez_level_scale(int W, int H, int w, int h);

}  // namespace vt
