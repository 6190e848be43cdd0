// Relative exposure of the photos of a bracket, worked out from the pictures themselves.
#pragma once

namespace vt {

// Measures each photo's brightness as one luminance code (larger = brighter): the median bin
// of its 8-bit luminance histogram × 256; for a dark photo (median bin <= 4) its 95 % bin;
// for a nearly white photo (code above 64,512) 65,536 + its 17 % bin. Photo p starts at
// sample p × height × rowStride; its rows are packed (width × spp samples); bps 8 or 16.
// Returns the integer part of width × height × 0.5, −1 (also for negative sizes and bps
// other than 8/16).
int mediane_images(int n, int width, int height, int rowStride, int spp, int bps,
                   const void* source, int* codes);

// Ranks the photos by their codes (rank 0 = brightest) and turns the ranking into exposure
// factors: with evStep > 0, factors[photo at rank k] = 2^((n / 2 − k) × evStep); otherwise
// estimated from the ratios of neighbouring codes through a fixed response table, the photo
// at rank n / 2 getting factor 1 (mode 0: factors by photo as 2^EV; mode non-zero: the EV
// values themselves, in rank order). On return codes[] holds the rank order.
// Returns n, 0 when n < 1, −4 (nothing written).
int guess_ev(int mode, int n, int* codes, float* factors, float evStep);

}  // namespace vt
