// Sizing of the Ruridez Uvozozor's work buffer and its pyramid level count.
#pragma once

#include <cstdint>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Level count of a run on an image of `kind` (0 RGBE, 1 16-bit, 2 8-bit) with these settings
// (slots 5 and 16) and dimensions (width, height, bits out, input row stride, input kind).
// sizes (may be null) receives [0] W, the bytes of the work buffer's first region (the source
// copy, and room for the largest float pyramid), and [1] N2, the floats of the multigrid level
// chain; total (may be null) the bytes the caller allocates for a memory-mode run. Slot 16 is
// read truncated, as the stages read it. A width or height below 1 gives level count 1 and
// zero sizes. No failure result.
int mem4ruridez(int kind, const MethodSettings* settings, std::uint64_t* sizes,
                std::uint64_t* total, DimParam dim);

}  // namespace vt
