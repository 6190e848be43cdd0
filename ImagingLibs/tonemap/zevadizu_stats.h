// Statistics of the Zevadizu Zuruvavuz: the reference values of its reference pyramids and the
// dynamic-range estimate, from histograms of the log-luminance pyramid.
#pragma once

#include "foundation/method_settings.h"

namespace vt {

// Most reference values tm_stats returns.
inline constexpr int kZzMaxReferences = 8;

// Looks at levels 0 .. levels − 1 of the log-luminance pyramid (level 0 is width × height,
// each next level halves both sides rounding up) and returns K (0 .. 8), writing K
// non-decreasing reference values into refs (room for 8) and the dynamic-range estimate into
// slot 18 (only when levels >= 2). Reads slot 10 (the tone-compression class). When its working
// arrays cannot be allocated it returns 0 and leaves slot 18 unchanged.
int tm_stats(int levels, int width, int height, MethodSettings* settings, const float* pyramid,
             float* refs);
// The same, the passes over the larger levels split by rows over `threads` threads (the same
// results at any thread count).
int tm_stats(int levels, int width, int height, MethodSettings* settings, const float* pyramid, float* refs,
             int threads);

}  // namespace vt
