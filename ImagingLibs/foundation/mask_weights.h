// Weight planes of the deghosting merge, also used by the Real-Estate fusion: one-bit
// mask planes to weights, the box filter that softens them, and the complement plane.
#pragma once

#include <cstdint>

namespace vt {

// Fills weight planes 0 .. m − 1 (bits 8 or 16, width × height samples each) from the first
// m planes of a one-bit mask: at every pixel the first plane whose bit is set gets
// 2^bits − 1, the planes before it 0, the later ones keep their values. Returns height, −1.
int adj1_32(int width, int height, int bits, int m, const std::uint8_t* masks, void* weights);

// Box filter of side 2r + 1 over the 8/16-bit plane that starts `offset` samples into
// `weights`: a row pass over every row into `scratch`, then a column pass back into the
// plane; only pixels at least r from every edge change. Each pass reads its source as it
// stands, so a caller may pass the plane itself as scratch and get the running in-place
// result. Returns width × height (0 for other bits, or when 2r + 1 exceeds a side), −1.
int smooth_nosubsample(int r, int width, int height, int bits, std::int64_t offset, void* scratch,
                       void* weights);

// Makes plane n − 1 the complement 2^bits − 1 minus the sum (at most 2^bits − 1) of planes
// 0 .. n − 2. Returns width × height (0 for other bits), −1.
int final_poids32(int width, int height, int bits, int n, void* weights);

}  // namespace vt
