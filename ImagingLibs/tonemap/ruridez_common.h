// Pieces shared by the stages of the Ruridez Uvozozor: the level geometry of its pyramids,
// the reading of switch slots and the per-thread run state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/method_settings.h"

namespace vt {

// Halving threshold of the pyramid of stage 1 and of the solver's right-hand sides: a level is
// halved only while both of its sides exceed it.
inline constexpr int kRuridezLevelThreshold = 5;
// Threshold of the multigrid chain (Light mode).
inline constexpr int kRuridezMultigridThreshold = 9;

// One level chain: level 0 is (width, height); level k + 1 is (ceil(w/2), ceil(h/2)) while
// both sides of level k exceed `threshold`, else level k's size again. Writes `count` sizes
// (either array may be null) and returns the sum of their pixel counts (64 bits).
std::uint64_t ruridez_level_chain(int width, int height, int count, int threshold, int* widths,
                                  int* heights);

// A settings slot read as a switch or count: truncated toward zero; NaN gives `nanValue`,
// values beyond the int range saturate.
int ruridez_slot_int(float value, int nanValue = 0);
// Slot 16 selects Slider mode (the new stage 1, the gradient-domain solver) when its
// truncation is not 0 or it is not a number.
bool ruridez_slider_mode(const MethodSettings& settings);

// Pixels a band of a light per-pixel pass (reduction, gradients, products, logs) should have at
// least: a smaller level runs on fewer threads, since starting a thread costs more than its
// share of the work. The split never changes a result.
inline constexpr std::uint64_t kRuridezBandPixels = 16384;
// Row bands for a pass over `pixels` pixels in `rows` rows on up to `threads` threads: the
// thread helper's row band count, limited to one band per `perBand` pixels (at least 1).
int ruridez_bands(int threads, int rows, std::uint64_t pixels, std::uint64_t perBand = kRuridezBandPixels);

// Rows 0 .. rows − 1 in chunks of `chunk` rows: produce(first, end) runs for every chunk on up
// to `threads` threads, in any order; consume(first, end) runs for the chunks one after another
// in row order, each as soon as it has been produced, on one thread (which produces chunks
// itself while the next one is not ready). For a running sum in row order over values formed
// in parallel: the sum is the one-thread sum, and it overlaps the forming of the values.
void ruridez_rows_in_order(int rows, int chunk, int threads, const std::function<void(int first, int end)>& produce,
                           const std::function<void(int first, int end)>& consume);

// The run state that the operator's documented globals hold: the step counter of the
// percentile adjustment and the progress base and step of stage 2. One instance per thread,
// so runs on different threads never share them.
inline thread_local int GlobalCntAdjust = 0;
inline thread_local float progressInit = 0.0f;
inline thread_local float progressIncrement = 0.0f;

}  // namespace vt
