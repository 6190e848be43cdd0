// Tone adjustments of 8/16-bit RGB images (a levels curve with a saturation factor, an
// exposure lift in CIELAB), the four pseudo-exposures of a single photo, and the tone curve
// of freshly converted camera-raw images.
//
// Images have 3 samples per pixel (separate swap flags for input and output). Rows are shared
// out over the threads with the work splitter; the results do not depend on the thread count.
#pragma once

#include <cstdint>

#include "foundation/records.h"
#include "foundation/work_splitter.h"

namespace vt {

// Levels: input gamma, black and white input points in percent of the input range, output
// gamma, then the saturation in percent (100 = unchanged) applied through HSL. Output of
// bitsOut bits (8-bit output from 16-bit input takes the high byte). src and dst may be the
// same image. Returns height; −4 (nothing written); −2 for a depth other than 8 or 16; −1;
// 0 when there are no pixels.
int adjustImageLevels(int threads, int width, int height, int swapIn, int swapOut, int inStride,
                      float inputGamma, float blackPercent, float whitePercent, float outputGamma,
                      float saturationPercent, int outStride, int bitsIn, int bitsOut,
                      const void* src, void* dst);

// Exposure: samples lifted by (i / range)^(1 / gamma), CIELAB lightness multiplied by
// 2^exposureOffset (at most 100), back to RGB with light above the output maximum spread
// onto the other channels. Results as adjustImageLevels.
int adjustImageExposure(int threads, int width, int height, int swapIn, int swapOut, int inStride,
                        float exposureOffset, float gamma, int outStride, int bitsIn, int bitsOut,
                        const void* src, void* dst);

// The splitter blocks and row bodies of the two adjustments.
struct LevelsBlock {
  WorkBlockHeader header;
  int tableSize;
  float saturationPercent;
  const int* table;
  int width, bitsIn, bitsOut, swapIn, swapOut, inStride, outStride;
  const void* src;
  void* dst;
};
void adjustImageLevels_tile(const LevelsBlock& b, int firstRow, int endRow);
void* adjustImageLevels_tile_threaded(void* block);

struct ExposureBlock {
  WorkBlockHeader header;
  int width, bitsIn, bitsOut;
  float lightnessFactor;
  int spp, inStride, outStride, swapIn, swapOut;
  const float* table;
  const void* src;
  void* dst;
};
void adjustImageExposure_tile(const ExposureBlock& b, int firstRow, int endRow);
void* adjustImageExposure_tile_threaded(void* block);

// Four pseudo-exposures of increasing brightness from one image, one after another in dst
// (each height rows of 3 × width samples at dims' output depth, red first). Reads dims'
// width, height, bits in and out, input row stride and red-blue swap flag. Reports 1/9 to
// 6/9 through `cb` (may be null). Returns 4; −2 for depths other than 8/16 or bits in
// below bits out (nothing written); −4 as soon as an adjustment returns it; −5.
int createFakeExposures(int threads, ProgressCallback cb, const void* src, void* dst,
                        DimParam dims);

// The tone curve of converted camera-raw pixels (3 × width × height samples, packed),
// in place. Returns 65536; −2 for a depth other than 8 or 16; −4 when the table cannot be
// allocated (pixels unchanged).
int enhanceRawConvertedImage(int width, int height, int bitsPerSample, void* pixels, float scale);

}  // namespace vt
