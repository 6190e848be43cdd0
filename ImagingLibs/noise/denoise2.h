// Noise reduction of 8/16-bit interleaved RGB photographs: measure the noise, denoise the
// image in overlapping tiles on worker threads, then mix luma and chroma with the source.
#pragma once

#include <cstdint>

#include "foundation/work_splitter.h"
#include "noise/nr_params.h"

namespace vt {

// Denoises src into dst (both interleaved RGB, rowSamples samples per row, height rows;
// 8 or 16 bits per sample in native byte order). params is a NoiseReductionParams record
// (slot 0: relative strength 0.5..1.5, anything else means 1); it leaves the call rewritten
// (slot 0 then holds the measured noise level). work is null or a buffer of at least
// mem4denoise(width, height, tileSize, nThreads) bytes.
// Returns 1 on success; -2 when spp is not 3 or bitsPerSample is neither 8 nor 16 (dst and
// params untouched); -1 for sizes, strides, tile sizes or pointers that cannot describe an
// image (dst and params untouched); -4. The result does not depend on
// how the tiles are shared among the threads (it does depend on the tile grid).
int denoise2(int width, int height, int spp, int rowSamples, int bitsPerSample, int tileSize,
             int nThreads, float* params, unsigned char* work, const void* src, void* dst);

// The parameter block of the final mix; DivideWork copies it per share.
struct DenoiseMixJob {
  WorkBlockHeader header;
  std::int32_t margin;  // 8
  float chromaMix;
  std::int32_t paddedWidth;
  std::int32_t paddedHeight;
  std::int32_t rowSamples;
  std::int32_t bitsPerSample;
  std::int32_t greenIndex;  // 1
  std::int32_t blueIndex;   // 2
  const std::uint8_t* src;
  std::uint8_t* dst;
  float highlightNRlowThreshold;
  float highlightNRbelowThreshold;
  float highlightNRhighThreshold;
  float highlightNRaboveThreshold;
  float highlightNRslope;
  float highlightNRintercept;
  float lumaMix;
  std::int32_t samplesPerPixel;  // 3
  const std::uint16_t* src16;
  std::uint16_t* dst16;
};
static_assert(offsetof(DenoiseMixJob, header) == 0, "the splitter header leads the block");

// Fills the final mix's job from the tile geometry g and this call's tuning values.
void init_denoise_mix_job(DenoiseMixJob* job, const DenoiseTileInfo& g, int rowSamples,
                          int bitsPerSample, const void* src, void* dst, const NrTuning& tuning);

// WorkBody of the final mix over padded rows [first, end) of its share.
void* denoise2_chroma_tile_threaded(void* job);

// Mixes the padded rows [firstRow, endRow) (image row = padded row − margin): the
// denoised pixel in dst with the source pixel, luma and chroma separately.
void denoise2_chroma_tile(int firstRow, int endRow, const DenoiseMixJob& job);

}  // namespace vt
