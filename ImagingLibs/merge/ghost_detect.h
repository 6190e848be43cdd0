// Automatic ghost detection: the pixels of a bracket where the photos disagree more than
// their exposure difference explains, as a one-bit mask.
#pragma once

#include <cstdint>

namespace vt {

// Finds ghosts in n photos (width × height pixels of spp interleaved 8/16-bit samples each,
// stored one after another) and sets their bits in `mask` (one plane, most significant bit
// first; bits are only set). settings[0] is the detection level (lower finds more). With
// evStep > −0.5 the factors are re-estimated from the photos (0 = estimate, else that EV
// step); otherwise the caller's factors are used and must be positive and finite.
// Returns width × height rounded up to a multiple of 8; −1 (also for unusable factors); −2 for
// bits other than 8 or 16; −4 (mask untouched).
int vt_ghost_detect(const float* settings, int n, int width, int height, int spp, int bits, float evStep,
                    int swapRB, float* factors, const void* photos, std::uint8_t* mask);

// 8-bit expansion of one plane (iw × ih) by two in each direction into ow × oh (at most
// twice the input), edges repeated. Returns oh, −1.
int deghost22b(int ow, int oh, int iw, int ih, int wrap, const std::uint8_t* src, std::uint8_t* dst);

// Detection thresholds of a photo from its luminance code (low, high; 16-bit luminance).
void ghost_thresholds(int code, int* low, int* high);

// Mask threshold of a detection level: 15 from level 70, else trunc(0.6 × level − 27), at least 0.
int ghost_mask_threshold(int level);

}  // namespace vt
