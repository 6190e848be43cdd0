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

// The terms the colour pass derives from each pixel's source samples alone (not from the
// plane), formed ahead by threads that are idle meanwhile (stage 2's finest solve keeps one
// thread busy and leaves the others idle at preview sizes). Each row band of the colour pass is
// gone through as the pass will go through it, and the terms of the pixels its memory of terms
// misses are kept in order; the pass then takes them instead of forming them: the same values
// bit for bit. For kinds 0, 1 and 2 in memory mode.
class RuridezColourTerms {
 public:
  // Prepares the terms of dim's width × height source for the bands of optim.nThreads; nothing
  // is formed yet. Holds nothing (formBands does nothing, terms() is null) for another kind or
  // a block missing. The settings, tables and source must stay unchanged until the colour pass.
  RuridezColourTerms(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
                     const float* linTable, DimParam dim, OptimParam optim, const void* src);
  ~RuridezColourTerms();
  RuridezColourTerms(const RuridezColourTerms&) = delete;
  RuridezColourTerms& operator=(const RuridezColourTerms&) = delete;
  // Forms bands, one after another, until every band is taken or close() was called; several
  // threads may call it at once.
  void formBands();
  // No band begins after this; the bands under way still finish.
  void close();
  // For the colour pass, once every formBands call has returned: this, or null when nothing
  // is held.
  const RuridezColourTerms* terms() const { return state_ ? this : nullptr; }

  struct State;
  const State* state() const { return state_; }

 private:
  State* state_ = nullptr;
};

// calc_tm3 with the plane taken from `result` (w × h floats, left as they are): memory mode
// normalises `result` into `plane`, then colours from `plane`; temporary-file mode as calc_tm3.
// `terms`, when given (finished, of the same source, kind, settings and statistics), spares
// the colour pass forming them.
int calc_tm3_from(int kind, const MethodSettings* settings, const float* stats, const float* scaleTable,
                  const float* linTable, ProgressCallback progress, DimParam dim, OptimParam optim,
                  void* src, const float* result, float* plane, void* dst,
                  const RuridezColourTerms* terms = nullptr);

// The kelvin the colour pass uses for a ColorTemperature setting: trunc(6500 − 260 × value),
// limited to the 2000 .. 25000 K over which the daylight polynomial stays finite and positive.
int ruridez_kelvin(float colorTemperature);

}  // namespace vt
