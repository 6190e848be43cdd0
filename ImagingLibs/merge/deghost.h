// The deghosting merge: ghosted areas of a finished result (a merged RgbeImage or an
// 8/16-bit picture) are replaced seamlessly by the content of chosen source photos.
#pragma once

#include <cstdint>

#include "foundation/records.h"
#include "tonemap/method_settings.h"

namespace vt {

// Blends n − 1 base photos, each under the mask plane of the pixels it must supply, into
// the result image (image n − 1 of `stack`) through a Laplacian pyramid. Depths: bpsIn 32
// (8-bit base photos, RgbeImage result, RgbeImage out with new `stats`), or bpsIn 8/16 with
// bpsOut 8/16 (not 16 → 8). `out` must hold spp × pyrSize 16-bit samples (and 4 × width ×
// height bytes for RgbeImage output); pyrSize is pyram_len(width, height).
// Returns height on success; −5 for an unsupported depth pair (with a message) or an image
// too small for one pyramid level; −2 when bpsIn 32 comes without bpsOut and pyrBits 32;
// −1 for bad sizes, buffers or factors; −4 out of memory; −16 for working pyramids that are
// not 16-bit. A result RgbeImage without a luminance range is copied to `out` unchanged.
int vt_deghost(ProgressCallback progress, const float* settings, int n, int width, int height,
               int outRowStride, int floatFlag, OptimParam optim, int outSwapRB, int spp, int bpsIn,
               int bpsOut, int wBits, int pyrBits, std::int64_t pyrSize, int wrap, const float* factors,
               const void* stack, const int* baseIndices, const std::uint8_t* masks, float* stats, void* out);

// Number of band-pass levels of a deghosting merge of this size and output depth.
int deghost_levels(int width, int height, int bpsOut, const float* settings);

// Encodes (R, G, B) into the RgbeImage row that starts at rowStart, at `position`, with the
// channel runs w, 2w and 3w further on.
void pix96to32(float R, float G, float B, int w, int w2, int w3, int position, std::uint8_t* rowStart);

}  // namespace vt
