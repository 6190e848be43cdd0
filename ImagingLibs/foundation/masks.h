// The edge map of the magnetic region selection: an edge-preserving smoothing of an 8-bit
// preview into a grey image, and the one-bit mask of its strong local gradients.
#pragma once

#include <cstdint>

namespace vt {

// Grey (0.2 R + 0.65 G + 0.15 B) of 8-bit samples (rows max(rowStride, width × spp) bytes
// apart), smoothed by
// the mean of the levels within 30 of each pixel's own in its 41 × 41 neighbourhood.
// Writes width × height bytes. Returns height; −5 when a side is 40 or less and −4 (grey
// untouched in both cases); −1.
int smooth_image(int width, int height, int spp, int rowStride, const std::uint8_t* src,
                 std::uint8_t* grey);

// Sets the mask bit (pixel y × width + x at 0x80 >> (k mod 8) of byte k / 8) of every pixel
// whose causal gradient |c − left| + |c − up-left| + |c − up| + |c − up-right| exceeds
// 4 × threshold, and the image frame. The mask holds (width × height) / 8 + 1 zeroed bytes.
// Returns height (0 when height ≤ 0); −1.
int thresholded_gradient_mask(int threshold, int width, int height, const std::uint8_t* grey,
                              std::uint8_t* mask);

}  // namespace vt
