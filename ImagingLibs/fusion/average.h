// Average: the per-channel mean of all photos of an exposure stack.
#pragma once

#include <cstdint>

namespace vt {

// Writes the mean of the n photos of the stack into the destination, for the colour samples
// of each pixel. The stack holds n photos of h rows of w × spp samples
// (no gap between rows), unsigned bitsIn-bit; the destination has h rows of outStride samples
// of bitsOut bits; samples beyond a row's pixels and other channels are not written.
//   8 → 8:   sum / n, at most 255
//   8 → 16:  (sum × 256) / n, at most 65535 (255 becomes 65280)
//   16 → 16: sum / n, at most 65535
// Returns h (0 when h < 1); −1 (also for another pair of depths: 16-bit input requires
// 16-bit output). Allocates nothing.
int moyenne(std::uint32_t n, int w, int h, int outStride, int spp, int bitsIn, int bitsOut, const void* source,
            void* destination);

}  // namespace vt
