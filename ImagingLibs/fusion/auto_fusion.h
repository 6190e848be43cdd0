// Fusion/Auto: the average of the exposures, blended soft-light fashion with a heavily
// blurred inverse of its own luminance, which opens up the shadows and holds back the
// highlights.
#pragma once

#include <cstdint>

namespace vt {

// n photos of h rows of w × spp samples (unsigned bitsIn-bit, no gap between rows) into the
// destination of h rows of outStride samples of bitsOut bits; the colour samples of each
// pixel are written. `work` holds at least 2 × w × h bytes of scratch (the
// mask and blur planes); when it is null the first 2 × w × h bytes of the source stack (the
// first photo) are used instead and overwritten. The blur radius is 4n + 2 pixels. swapRB
// nonzero stores the blended first and last channels in each other's place. With spp 1 the
// result is the plain average. Returns h (0 when h < 1); −1 (also for w < 2 or h < 2: the
// blur windows never count column 0 or row 0; and for depths other than 8 → 8, 8 → 16 and
// 16 → 16).
// Allocates nothing.
int hsauto(int n, int w, int h, int outStride, int swapRB, int bitsIn, int bitsOut, int spp, std::uint8_t* work,
           void* source, void* destination);

}  // namespace vt
