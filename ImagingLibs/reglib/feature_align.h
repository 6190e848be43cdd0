// Alignment of an exposure stack by feature matching with an affine or perspective model.
#pragma once

#include <vector>

#include "foundation/records.h"

namespace vt {

// Tiles of the matching: at most 1024 × 1024 pixels, a partial tile only for a remainder
// over 256 pixels; origins tile by tile, row by row (w and h must be at least 1).
struct TileGrid {
  int tw, th, nxBase, nyBase, nx, ny;
  std::vector<int> x0, y0;
};
TileGrid align_tile_grid(int w, int h);

// Ranks the n images by their luma sums (samples 0, 1, 2; the high bytes of 16-bit samples),
// brightest first, and writes each image's mean luma. Returns n.
int classementImages(int n, int w, int h, int spp, int bps, const void* images,
                     float* meanLuma, int* order);

// Aligns the stack in place: feature points matched tile by tile between consecutive images
// in brightness order, a transform fitted per pair (affine, or perspective when perspective is
// non-zero), the images warped on nThreads workers and cropped to their common area (or kept
// at full size when alignCropDims[0] is 1, where what a photo does not cover shows it
// reflected across its edge: white would be merged as clipped). A pair's transform is used
// only when it explains its point pairs clearly better than no move; otherwise the image stays
// where it is, and a stack that nothing moves comes back unchanged at full size. Returns the displacement range
// (≥ 0); -1 (also for no tile); -4; -1000 when the callback asks to stop (during matching the
// stack is unchanged, during warping it is undefined). On -1 and -4 the stack and
// alignCropDims are unchanged. MAX_MATCHES_OPTIMIZED and the sample generator are this
// thread's: alignments on different threads do not disturb each other.
int rt_align(int nThreads, int maxDx, int maxDy, int perspective, int n, int w, int h, int spp,
             int bps, int* alignCropDims, void* images, ProgressCallback callback);

}  // namespace vt
