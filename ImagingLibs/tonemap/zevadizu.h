// The Zevadizu Zuruvavuz (tone-mapping method 3): a local Laplacian filter on the log
// luminance, then a histogram stretch and a colour pass to an 8/16-bit picture.
//
// The analysis keeps its result, the core, in the caller's memory of pyram_len2(width, height)
// floats: afterwards its first width × height floats hold the new linear luminance. A run with
// the reuse flag and a core skips the analysis and only maps that luminance again, so changes
// of the mapping settings (slots 3, 4, 8, 12, 13, with slot 18 as the analysis wrote it)
// re-render at once. The core is valid only for the same source, size and analysis settings
// (slots 0, 1, 2, 10 on entry, 15).
//
// The output buffer holds max(bits out / 8 × width × height × spp, 4 × width × height) bytes
// of image (the analysis keeps the acquired log luminance at its start until the final pass)
// followed by an optional work area of workLength bytes, used when it holds at least
// 4 × width × height bytes.
#pragma once

#include <cstdint>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Tone-maps `source` (RgbeImage for bits in 32, else interleaved 8/16-bit) into `output` as
// dp describes it. Settings slots 5, 7, 10, 11 and 18 are written by an analysis run.
// Returns the height on success; −1 (also for an empty image or an unsupported depth); −4;
// −101 / −102 from the luminance stretch.
int vt_tm_zevadizu(ProgressCallback cb, MethodSettings* settings, int reuse, float* core,
                   const std::uint8_t* source, std::uint64_t workLength, DimParam dp,
                   OptimParam op, std::uint8_t* output);

// Stores in *size the bytes of a work area that holds every large buffer of a run:
// (width × height + 2 × pyram_len2(width, height)) × 4, and returns 1. Returns −1 for a null
// pointer and −4 (storing 0) when the size cannot be represented.
int mem4zevadizu(int threads, std::uint64_t* size, DimParam dp);

}  // namespace vt
