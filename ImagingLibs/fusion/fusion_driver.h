// The pyramid exposure fusion: Fusion/Natural, and the first pass of Fusion/Real-Estate.
#pragma once

#include <cstdint>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Spacing of the sampled grey levels of the Real-Estate local-contrast pass; set to 85 by the
// Real-Estate path of vt_fusion5. Kept per thread so that fusions on several threads (a
// preview and a batch run) do not disturb each other.
extern thread_local std::int32_t InterpolationInterval;

// Fuses the n photos of `source` (each dim width × height pixels of spp samples of bitsIn
// bits, photo after photo) into `out` (dim bits out, output row stride, red-blue swap flag).
// `out` must hold at least 2 × pyram_len2(width, height) × spp bytes (it is the scratch of the
// photo pyramids) plus `extraBytes`, which the run may use too. Settings slot 9 = 1.0 exactly
// selects Fusion/Real-Estate, whose settings are rewritten in place. With optim.useTempFiles
// and the paths sourceFile, tempPath1 and tempPath2 (files the caller created and removes),
// brackets of more than two photos or of 16-bit photos keep the photos and the weights in
// those files; the source stack's memory is then reused as scratch. weightDepth and pyrDepth
// are 16. Returns width × height × spp on success, 0 when the smaller side is under 4 pixels
// (nothing written); −1 for refused arguments, −2 for 32-bit input or a short write of a
// temporary file, −3 for a temporary file that cannot be positioned or read, −4 for memory.
int vt_fusion5(ProgressCallback progress, MethodSettings* settings, int n, int weightDepth, int pyrDepth, int wrap,
               float unused, OptimParam optim, DimParam dim, std::int64_t unused2, void* saveBuf, void* source,
               const int* baseIndices, const std::uint8_t* ghostMask, std::uint64_t extraBytes, void* out);

// Whether a vt_fusion5 run with these settings and OptimParam may rewrite its source stack:
// the Real-Estate path puts its two working pictures at the start of the stack (put back
// afterwards only when a saveBuf is given), and the temporary-file mode reuses the stack as
// scratch. Any other run only reads it, so a caller may hand over photos it keeps.
bool fusion5_may_rewrite_source(const MethodSettings& settings, const OptimParam& optim);

// The kinds of run mem4fusion sizes.
enum FusionMemKind : int { kFusionMemNatural = 1, kFusionMemRealEstate = 2 };

// Estimated bytes of a run of a FusionMemKind written to *bytesOut; returns 1, or −1 without
// writing for another kind. Reads width, height and spp.
int mem4fusion(int kind, int n, int weightDepth, int pyrDepth, std::uint64_t* bytesOut, DimParam dim);

}  // namespace vt
