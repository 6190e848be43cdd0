// Level processing of the Zevadizu Zuruvavuz: a local Laplacian filter on the natural-log
// luminance. Every detail coefficient is replaced by the coefficient, at that pixel, of the
// acquired log luminance remapped around the pixel's own smoothed value g (values within
// g ± σ kept, values beyond pulled toward the band edge by the factor f), either computed
// directly on a window of the image or interpolated from reference pyramids built for a few
// reference values of g.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/method_settings.h"

namespace vt {

// The fraction p = (i / (L − 1))^5 of detail level i. A single detail level (L = 1) counts as
// the finest level, p = 0, instead of dividing 0 by 0.
float zz_level_fraction(int level, int levels);

// Remapping of a log-luminance value v around g with band half-width sigma and attenuation f.
float zz_remap(float v, float g, float sigma, float f);

// Band half-width σ and attenuation f (clamped to [0, 1]) for band term b and attenuation term a.
void zz_band(const MethodSettings& s, float b, float a, float* sigma, float* f);

// Fills levels 0 .. levels − 1 of the 16-bit reference pyramid `ref` for reference value t
// from the acquired log luminance A (width × height). workspace holds a float pyramid of the
// same layout including level `levels`. Returns the number of levels filled.
int zz_precalculate(int width, int height, int levels, const MethodSettings* settings,
                    int threads, float* workspace, float t, const float* A, std::int16_t* ref);

// Level `level` alone of the reference pyramid that zz_precalculate fills when slot 2 is not 0
// (the levels do not depend on one another then); the same values. workspace as above.
void zz_precalculate_level(int width, int height, int levels, const MethodSettings* settings, int threads,
                           float* workspace, float t, const float* A, std::int16_t* ref, int level);

// Argument record of the reference-pyramid thread body.
struct ZzPrecalcJob {
  int width, height, levels;
  const MethodSettings* settings;
  int threads;
  float* workspace;
  const float* A;
  float t;
  std::int16_t* ref;
  int result;
};
// Thread body: runs zz_precalculate on the record and stores its result.
void* zz_precalculate_threaded(void* job);

// Rewrites the coefficients `coef` (levelWidth × levelHeight) of detail level `level` in place,
// given the Gaussian values `gauss` of that level. refs (K pyramids starting at the element
// offsets refOffsets, level `level` at levelOffset inside each) may be null. window is scratch
// for a whole pyramid of the image. Returns levelHeight (0 when below 1).
int zz_process_level(int width, int height, int levelWidth, int levelHeight, int level,
                     const MethodSettings* settings, int K, const float* refValues,
                     const std::int64_t* refOffsets, const std::int16_t* refs, int workers,
                     float* window, const float* A, std::int64_t levelOffset, const float* gauss,
                     float* coef);

// Window buffers of the other workers, kept by the caller across levels: `count` buffers of
// `stride` floats each, starting at base (count 0: every worker allocates its own).
struct ZzSpareWindows {
  float* base = nullptr;
  int count = 0;
  std::uint64_t stride = 0;
};
// The same, with the other workers' windows taken from `spare` where they fit.
int zz_process_level(int width, int height, int levelWidth, int levelHeight, int level,
                     const MethodSettings* settings, int K, const float* refValues,
                     const std::int64_t* refOffsets, const std::int16_t* refs, int workers,
                     float* window, const float* A, std::int64_t levelOffset, const float* gauss,
                     float* coef, const ZzSpareWindows& spare);


// One detail level for zz_process_levels: its index, size, element offset inside the reference
// pyramids, settings (slots 5 and 7 holding the level's terms), Gaussian values and coefficients.
struct ZzLevelTask {
  int level, levelWidth, levelHeight;
  std::int64_t levelOffset;
  const MethodSettings* settings;
  const float* gauss;
  float* coef;
};
// Several detail levels rewritten in one pass over the workers, the pixels of all of them handed
// out from one list in the order of `tasks` (each coefficient depends only on A, its level's
// Gaussian values, settings and the references, so every value is the one zz_process_level
// gives). window and spare as for zz_process_level.
void zz_process_levels(int width, int height, const ZzLevelTask* tasks, int count, int K, const float* refValues,
                       const std::int64_t* refOffsets, const std::int16_t* refs, int workers, float* window,
                       const float* A, const ZzSpareWindows& spare);

}  // namespace vt
