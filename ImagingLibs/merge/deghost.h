// The deghosting merge: ghosted areas of a finished result (a merged RgbeImage or an
// 8/16-bit picture) are replaced seamlessly by the content of chosen source photos.
#pragma once

#include <cstdint>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Blends n − 1 base photos, each under the mask plane of the pixels it must supply, into
// the result image (image n − 1 of `stack`) through a Laplacian pyramid. Depths: bpsIn 32
// (8-bit base photos, RgbeImage result, RgbeImage out with new `stats`), or bpsIn 8/16 with
// bpsOut 8/16 (not 16 → 8). `out` must hold spp × pyrSize 16-bit samples (and 4 × width ×
// height bytes for RgbeImage output); pyrSize is pyram_len(width, height).
// Returns height on success; −5 for an unsupported depth pair (with a message) or an image
// too small for one pyramid level; −2 when bpsIn 32 comes without bpsOut and pyrBits 32;
// −1 (also for bad factors); −4; −16 for working pyramids that are
// not 16-bit. A result RgbeImage without a luminance range is copied to `out` unchanged.
int vt_deghost(ProgressCallback progress, const float* settings, int n, int width, int height,
               int outRowStride, int floatFlag, OptimParam optim, int outSwapRB, int spp, int bpsIn,
               int bpsOut, int wBits, int pyrBits, std::int64_t pyrSize, int wrap, const float* factors,
               const void* stack, const int* baseIndices, const std::uint8_t* masks, float* stats, void* out);

// Number of band-pass levels of a deghosting merge of this size and output depth.
int deghost_levels(int width, int height, int bpsOut, const float* settings);

}  // namespace vt
