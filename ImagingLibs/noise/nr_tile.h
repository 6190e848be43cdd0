// The tile core of the LDR noise reduction: a loaded tile is denoised through a
// four-level pyramid (similarity filter and sharpening per level, edge-aware predictor
// between levels) and written back into the destination image.
#pragma once

#include <cstdint>

#include "noise/nr_params.h"
#include "noise/nr_pixel.h"

namespace vt {

// Fills the tile pass's job for a width × height image with rowSamples samples per row and
// the tile geometry g; the work area of workBytes bytes is split evenly among nThreads
// workers (workBytes = mem4denoise for the same arguments).
void init_denoise_tile_job(DenoiseTileJob* job, const DenoiseTileInfo& g, int width, int height,
                           int rowSamples, int bitsPerSample, int nThreads, unsigned char* work,
                           std::int64_t workBytes, const void* src, void* dst,
                           const NrTuning& tuning);

// WorkBody of the tile pass: runs denoise2_tile on the share of its DenoiseTileJob copy,
// then ends its thread when it runs on a thread of its own.
void* denoise2_tile_threaded(void* job);

// Processes tiles [firstTile, endTile) of the job with worker `thread`'s slice of the work
// area, writing each tile's own rectangle into the destination.
void denoise2_tile(int thread, int firstTile, int endTile, const DenoiseTileJob& job);

// Processes one loaded tile of width × height pixels in place in the image pyramid; rect
// is the level-0 processing rectangle. The planes hold 3 × width × height floats, the
// pyramids 3 × denoise_pyramid_pixels(width, height).
void denoise_tile(int width, int height, const DenoiseRect& rect, int channels, float* detail,
                  float* work, float* scratch, float* image, const NrTuning& tuning);

// The pass of one level (noise filter, then sharpening) over rect.
void noiseReduce_set(int level, int width, int height, const DenoiseRect& rect, int channels,
                     float* detail, float* work, float* scratch, float* image,
                     const NrTuning& tuning);

// The similarity-weighted noise filter of a level over rect: reads image and the level's
// luma/colour differences in scratch, writes work and the filter records in detail.
void noiseReduce_orig(int level, int width, int height, const DenoiseRect& rect, int channels,
                      const float* image, const float* scratch, float* detail, float* work,
                      const NrTuning& tuning);

// Predicts the width × height level `fine` from the next coarser level, guided by `fine`
// itself, into out (columns 1..width−2, rows 1..height−2 only).
void similarityReconstruct(int width, int height, const float* coarse, const float* fine,
                           float* out);

// out = b − a over the predicted interior of a width × height level.
void differencePass(int width, int height, const float* a, const float* b, float* out);
// out = a − b over the predicted interior of a width × height level.
void unDifferencePass(int width, int height, const float* a, const float* b, float* out);

// Decimation: coarse (x, y) = fine (2x, 2y) for every coarse pixel.
void similarityLift(int fineWidth, int coarseWidth, int coarseHeight, const float* fine,
                    float* coarse);

}  // namespace vt
