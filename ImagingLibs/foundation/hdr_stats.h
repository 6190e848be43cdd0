// Luminance statistics of HDR images, histogram helpers and the mean luminance of the
// exposures of a stack. Reentrant, single-threaded, no state between calls.
#pragma once

#include <cstdint>

#include "foundation/records.h"

namespace vt {

// Condenses an image into HdrStats slots 0..5 (natural logs of luminance Y = 0.2125 R +
// 0.7154 G + 0.0721 B): minimum (1e11 when nothing is lit), maximum (never below 0), mean,
// median, 99.5th and 33.3rd percentiles of up to 40,000 sampled values. On entry stats[0] = 32
// selects interleaved float input with stats[1] (1 or 3) samples per pixel; otherwise `pixels`
// is an RgbeImage whose luminance is multiplied by table[E] (see exp_lut). Pixels whose
// luminance is not positive or not finite are skipped.
// Returns height (0 for zero rows), −1 (for negative sizes), −4 (record untouched).
int logMinMaxMoy(int width, int height, const float* table, const void* pixels, float* stats);
// logMinMaxMoy of an RgbeImage without the mean: slots 0, 1 and 3..5 as logMinMaxMoy gives
// them (slot 3 is 0 where logMinMaxMoy repeats the mean), slot 2 is 0. The logarithm is taken
// only of the extreme luminances and of the sampled pixels.
int logMinMaxPercentiles(int width, int height, const float* table, const std::uint8_t* image, float* stats);

// First bin whose running count exceeds fraction × total (in single precision); 0 when
// nBins <= 0, nBins when no bin does.
int percentile(std::uint64_t total, int nBins, const int* histogram, float fraction);

// Adds n values to a histogram of nBins bins spanning [min, max]; values outside the range
// (and NaN) go to the end bins. Returns 1, or −1 (nothing added) when min >= max, n < 0 or
// nBins < 1.
int log_histo(int n, int nBins, const float* values, int* histogram, float min, float max);

// Adds 8-bit interleaved pixels to a 1,024-bin display histogram: runs of 256 bins for
// luminance (54 R + 183 G + 19 B) >> 8, red, green and blue. Returns width × height (0 for an
// empty image), −1 (for negative sizes, or more than INT_MAX pixels).
int histo4preview(int width, int height, int samplesPerPixel, const std::uint8_t* pixels,
                  int* histogram);

// The value at which a 256-bin histogram is drawn full height: the largest bin value below
// 5 % of pixelCount, at least 1.
int histo_max4display(int pixelCount, const int* histogram);

// Mean luminance of each image of a stack, in 1/256 steps of an 8-bit luminance (0..65,280;
// a 16-bit image is measured on the high bytes of its samples, as the exposure estimation's
// other measures are, so that it gives what its 8-bit twin gives). Images lie one after another,
// height × rowStride samples each, pixels read one after another. Returns height (0 when there
// are no images or the depth is neither 8 nor 16, every result then 0), −1.
int average_images(int nImages, int width, int height, int rowStride, int samplesPerPixel,
                   int bitsPerSample, const void* stack, int* results);

}  // namespace vt
