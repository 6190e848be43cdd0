// Stage 2 of the Ruridez Uvozozor in Slider mode: per-level Poisson solves by conjugate
// gradients on the grid Laplacian, coarsest level first, in memory or with the vectors of the
// two finest levels streamed through temporary files; and the vector operations they use.
#pragma once

#include <cstdint>
#include <functional>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// out[i] = s × b[i] + a[i] for i < n (out may be a or b), on nThreads element bands.
void tm20a(int nThreads, std::int64_t n, const float* a, const float* b, float* out, float s);
// *result = dot product of a and b; with several threads the band sums are added in order.
void tm20d(int nThreads, std::int64_t n, const float* a, const float* b, float* result);
// out = L x for the width × height grid Laplacian (wrap: left and right edges joined and the
// top row tied to its pole, the element at column width/2). Returns width × height − 1.
std::int64_t tm20m(int nThreads, int width, int height, int wrap, const float* x, float* out);
// Rows 1 .. height − 2 of out = L x, on nThreads row bands.
void tm20mi(int nThreads, int width, int height, int wrap, const float* x, float* out);
// Rows 1 .. rows − 2 of the block of `rows` rows starting at element `start`.
void tm20mi_orig(int width, int rows, int wrap, std::int64_t start, const float* x, float* out);
// x = L x in place with a three-row window. Returns width × height − 1, or −4 (x unchanged).
std::int64_t tm20m_streaming(int width, int height, int wrap, float* x);

// One level: conjugate gradients for L x = b from the starting values in `solution`.
// streamMode 0 in memory; 1 and 2 stream the vectors through tempPath2..5 in 2 or 1 strips,
// reading b from tempPath1 at `levelOffset` floats. Returns the completed iterations, or −4,
// −20 (open or seek), −21 (short read), −22 (short write).
int tm20(int width, int height, int budget, int wrap, int nThreads, int streamMode, float tolerance,
         ProgressCallback progress, const char* tempPath1, const char* tempPath2,
         const char* tempPath3, const char* tempPath4, const char* tempPath5,
         std::uint64_t levelOffset, float* rhs, float* solution);

// Stage 2: solves the n levels of right-hand sides in `data` (stage 1's divergence pyramid),
// leaves exp of the finest solution in its first width × height floats (and in
// optim.tempPath1 when optim.useTempFiles is set). Returns 1, or −4, −1, −2, or tm20's code.
int calc_tm2new2(int n, const MethodSettings* settings, ProgressCallback progress, float* data,
                 DimParam dim, OptimParam optim);

// Work run beside the finest level's solve when that solve keeps its sums on one thread:
// `work` runs on each of the other optim.nThreads − 1 band threads while the solve runs on one
// (whichever; its bytes do not depend on it), and `stop` is called as soon as the solve ends,
// so that the work soon ends. The stage returns when both have ended. Only without a progress
// callback, which is called from the caller's thread.
// `beforeFinest`, when set, is work that must end before the finest level's solve starts (it
// may write level 0 of the right-hand sides, which nothing before that solve reads): in memory
// mode without a progress callback, when the coarser levels keep their sums on one thread, it
// runs on a band thread of its own beside their solves (and may launch bands of its own);
// otherwise before them. A negative return ends the stage with that code.
// `workers`, when above 0, limits the threads that run `work` to that many.
struct BesideFinestSolve {
  std::function<void()> work;
  std::function<void()> stop;
  std::function<int()> beforeFinest;
  int workers = 0;
};

// calc_tm2new2 with work beside the finest solve (memory mode only; null: none).
int calc_tm2new2(int n, const MethodSettings* settings, ProgressCallback progress, float* data, DimParam dim,
                 OptimParam optim, const BesideFinestSolve* beside);

// The iteration budget (slot 17) and the tolerance base (slot 18) of the solver.
int ruridez_solver_budget(const MethodSettings& settings);
float ruridez_solver_tolerance(const MethodSettings& settings);

// The factor of a level's stop tolerance: 1e−4 at the coarsest level (1 with start mode 1),
// elsewhere 20 × ln(a / 1000) with a = (width + height) / 2 when a exceeds 1600 (the quotient
// in floating point), else 1.
double ruridez_tolerance_factor(int width, int height, bool coarsest, int startMode);

// Prolongation of a coarse solution (cw × ch) to the next finer level (fw × fh); the two
// planes must not overlap. Rows are split over nThreads threads (the result does not depend on it).
void ruridez_prolongate(int cw, int ch, int fw, int fh, bool wrap, const float* coarse, float* fine,
                        int nThreads = 1);

}  // namespace vt
