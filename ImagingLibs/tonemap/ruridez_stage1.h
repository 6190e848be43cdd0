// Stage 1 of the Ruridez Uvozozor: the log-luminance pyramid, the gradient attenuation of each
// level, the attenuation products and the divergence pyramid that stage 2 solves, and the
// luminance levels of the run's statistics. Also the percentile adjustment of the statistics
// and the prolongation used by the coarse start.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Moves fraction f (×0.99 while its bin of the B-bin histogram is above trunc(0.9 B), ×1.01
// while below trunc(0.25 B)); every pass adds 1 to GlobalCntAdjust and no step is made once
// it is above 39. Returns the adjusted fraction.
float adjust_percentile(std::uint64_t total, int bins, const int* histogram, float f);

// Power law of the attenuation over rows × width floats from values[offset]: m > 1e−5 becomes
// ((m + addend) / denominator)^exponent, anything else 0. Returns rows (0 when rows <= 0).
int tm1b(int width, int rows, std::uint64_t offset, float* values, float denominator,
         float exponent, float addend);

// One worker's share of the power law of a level.
struct AttenuationBandParam {
  int width;
  int height;
  std::int64_t offset;
  float* plane;
  float denominator;
  float exponent;
  float addend;
  int index;
  int count;
  int rowsDone;
};
// Runs the band of `param` (rows index × (height / count) on, the last band to the end).
void tm1b_threaded(AttenuationBandParam* param);

// Fills fineHeight rows of fineWidth floats from a coarse plane (coarseWidth × coarseHeight)
// by the smoothing 2× enlargement; wrap joins the left and right edges. Returns fineHeight.
int tm1_init(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int wrap,
             const float* coarse, float* fine);

// Stage 1. Slot 16 (truncated, NaN counts as non-zero) chooses the new mode (Slider) or the
// old mode (Light). kind: 0 RgbeImage, 1 16-bit, 2 8-bit source at the start of `src`, −1 a
// source in another form (refused with −2). Temporary-file mode (optim.useTempFiles) takes the
// source from optim.sourceFile through optim.uncompFileIn and saves the pyramid in
// optim.tempPath2; in memory mode the pyramid is saved at the start of `src`. `out` receives
// the divergence pyramid (new mode). Returns 0 or more, or a negative code.
int calc_tm1(int kind, const MethodSettings* settings, int levels, float* stats,
             const float* scaleTable, const float* linTable, DimParam dims, OptimParam optim,
             ProgressCallback progress, void* src, float* out);

// What the new stage 1 may leave of its finest level for later: the luminance levels of the
// statistics (slots 3 to 6, from level 0's logs), the level's attenuation, the product of its
// attenuation map with the level-1 product (held here) and its divergence. Nothing coarser
// depends on them, so they can be formed while the coarser levels are solved.
struct RuridezStage1Finest {
  bool pending = false;  // left for ruridez_stage1_finish
  bool wrap = false, shorter = false;
  float b = 0.0f, e = 0.0f;
  double a = 0.0;
  int L = 0;
  int ws[2] = {0, 0}, hs[2] = {0, 0};
  float* out = nullptr;           // the divergence pyramid; level 0 at its start
  const float* saved = nullptr;   // the saved log-luminance pyramid; level 0 at its start
  float* stats = nullptr;         // the run's statistics (slots 3 to 6 are written)
  float slot3 = 0.0f;             // settings slot 3
  int cntAdjust = 0;              // GlobalCntAdjust after the luminance levels, on the thread that formed them
  std::unique_ptr<float[]> product;  // the level-1 attenuation product
  std::uint64_t productLen = 0;
};

// calc_tm1 that, given `finest`, leaves the finest level's work there when it runs in Slider
// mode in memory without a progress callback and the pyramid has a second level (then
// finest->pending is true); otherwise as calc_tm1. The pyramid saved in `src` and level 0 of
// `out` must stay as they are until ruridez_stage1_finish.
int calc_tm1(int kind, const MethodSettings* settings, int levels, float* stats,
             const float* scaleTable, const float* linTable, DimParam dims, OptimParam optim,
             ProgressCallback progress, void* src, float* out, RuridezStage1Finest* finest);
// Forms what `finest` holds on up to nThreads threads (the bytes do not depend on the count):
// level 0 of `out` and the statistics are then as a whole calc_tm1 leaves them, and
// finest.cntAdjust holds the step counter a whole run leaves in GlobalCntAdjust. Returns 0 or
// a negative code (−4: memory). Nothing when nothing is pending.
int ruridez_stage1_finish(RuridezStage1Finest& finest, int nThreads);
int calc_tm1new(int kind, const MethodSettings* settings, int levels, float* stats,
                const float* scaleTable, const float* linTable, DimParam dims, OptimParam optim,
                ProgressCallback progress, void* src, float* out);

// Stage 1, old mode (Light): five-level pyramid, attenuation product of all its maps and the
// divergence field of level 0 (each value in −100 … 100) in the first width × height floats of
// `out`. Returns the width, or a negative code as calc_tm1new.
int calc_tm1old(int kind, const MethodSettings* settings, float* stats, const float* scaleTable,
                const float* linTable, ProgressCallback progress, DimParam dims, OptimParam optim, void* src,
                float* out);

// The float budget S of the new stage 1 (levels + 4 planes of the level chain).
std::uint64_t ruridez_stage1_budget(int width, int height, int levels);

// Reduction of one level of the log-luminance pyramid (W × H at `fine`) into the next
// (ceil(W/2) × ceil(H/2) at `coarse`); W and H at least 2. Rows are split over nThreads
// threads (the result does not depend on it). Exposed for checks.
void ruridez_reduce(int W, int H, bool wrap, const float* fine, float* coarse, int nThreads = 1);

}  // namespace vt
