// Stage 3 of the Ruridez Uvozozor: normalisation of the compressed luminance plane between a
// black and a white percentile, and the colour reconstruction of every pixel from the source.
#pragma once

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Normalises the width × height plane in place (values above 5 first become 5). Returns the
// height, −4 (no histogram), −5 (black level not below the white level) or −2 (a band's
// thread could not be started). Rows are split over nThreads threads (the result does not
// depend on it).
int tm30(const MethodSettings* settings, const float* stats, float* plane, DimParam dim, int nThreads = 1);

// Colour reconstruction of dim's rows (a band or the whole image). kind: 0 RgbeImage, 1 16-bit,
// 2 8-bit, 10 interleaved floats. With optim.useTempFiles the source rows come from
// optim.uncompFileIn and the plane lies inside dst (16-bit output of row stride 3 × width
// only; anything else is refused with −1). Returns the rows written or a negative code.
int tm31(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
         const float* linTable, ProgressCallback progress, DimParam dim, OptimParam optim,
         const void* src, const float* plane, void* dst);

// Stage 3 on optim.nThreads row bands. Returns the last band's rows, the planar conversion's
// result, or a negative code (−2 when a worker cannot be started).
int calc_tm3(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
             const float* linTable, ProgressCallback progress, DimParam dim, OptimParam optim,
             void* src, float* plane, void* dst);

// calc_tm3 with the plane taken from `result` (w × h floats, left as they are): memory mode
// normalises `result` into `plane`, then colours from `plane`; temporary-file mode as calc_tm3.
int calc_tm3_from(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
                  const float* linTable, ProgressCallback progress, DimParam dim, OptimParam optim,
                  void* src, const float* result, float* plane, void* dst);

// The kelvin the colour pass uses for a ColorTemperature setting: trunc(6500 − 260 × value),
// limited to the 2000 .. 25000 K over which the daylight polynomial stays finite and positive.
int ruridez_kelvin(float colorTemperature);

}  // namespace vt
