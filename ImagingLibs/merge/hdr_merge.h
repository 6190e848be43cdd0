// Weighted merge of a stack of bracketed 8/16-bit exposures into one RgbeImage of scene
// radiance, and the dynamic-range estimate of a merged image's log-luminance histogram.
#pragma once

#include <cstdint>

#include "foundation/records.h"

namespace vt {

// Merges n aligned photos (back to back, each height × width × spp samples, rows packed;
// bps 8 or 16) into `output`
// (4 × width × height bytes). Each photo is linearised through `curve` (2^bps floats, filled
// here: (i / 2^bps)^gamma, gamma 2.2 or, with customGamma 1, curve[0] on entry), divided by
// its exposure factor and averaged with a weight that favours mid-tones and drops saturated
// values. evStep <= −0.5 uses `factors` as given (each must be positive and finite when
// n > 1); above −0.5 with n > 1 the factors are first estimated into `factors` (a positive
// evStep is the EV step between exposures, 0 estimates from brightness ratios). Pixels black
// everywhere become grey at the smallest positive merged luminance, pixels saturated in every
// photo grey at the largest; if no pixel has a positive luminance, black ones stay black and
// saturated ones take the curve's largest value divided by the smallest factor.
// stats receives the smallest positive, the largest and the mean merged luminance Y =
// 0.2 R + 0.7 G + 0.1 B in the statistics scale (256 × value). mode 2 stops after the first
// pass, leaving the saturated (all 255) and black marks. Runs on the caller's thread.
// Returns height; 0 with stats (2.56e11, 0, 0) when height is 0; −1 (also for a negative
// height, bps not 8/16 and unusable factors); −4.
int vt_hdr_merge(ProgressCallback progress, int mode, int n, int width, int height, int spp,
                 float evStep, int bps, int customGamma, float* curve, float* factors,
                 const void* source, float* stats, std::uint8_t* output);

// From a 65,536-bin histogram of ln luminance spanning [ln estimate[0], ln estimate[1]]
// (statistics scale) over width × height pixels, writes the median luminance to estimate[2]
// and the ratio of the 99.95 % to the 0.2 % luminance to estimate[3].
// Returns the median bin, or −1 (nothing written; also for a range that is empty, inverted
// or not positive).
int stats_from_histo32(int width, int height, const int* histogram, float* estimate);

namespace merge_detail {
// Saturation threshold of each photo from its factor: 64000 for the smallest factor down to
// 60160 for the largest, by log2 position; all 64000 when the factors are equal or n = 1.
void saturation_thresholds(int n, const float* factors, const int* order, int* thresholds);
// Weight of luminance code j (0..65535) for a photo of saturation threshold h.
float merge_weight(int j, int h);
}  // namespace merge_detail

}  // namespace vt
