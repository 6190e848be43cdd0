// Lateral chromatic-aberration correction: red and blue are re-registered onto green
// along radial displacement fields measured in the image itself.
#pragma once

#include <cstddef>

#include "noise/ca_match.h"

namespace vt {

// Bytes of the work area that ca_correct accepts for an image of width × height pixels:
// the green plane, the channel plane, the gradient plane with the scratch of the filter and
// of the point selection, and the measurement's scratch plane (about 21 bytes per pixel).
// Returns 0 when a size is not positive or the total cannot be represented.
std::size_t mem4ca(int width, int height);

// Corrects one RGB image from source into destination (same layout, not overlapping):
// bits 8 or 16: three interleaved samples per pixel, rows rowBytes bytes apart; bits 32: an
// RgbeImage (rowBytes not used). work: NULL, or at least mem4ca(width, height) bytes.
// Only the R and B samples of the image's pixels and the copied G (and, for 32 bits, E)
// samples are written; nothing beyond rowBytes × height (4 × width × height for 32 bits)
// is touched. showMatches is a diagnostic switch, pass 0.
// Returns 1 when corrected; −4; −5 for an image narrower or lower than kCaMinSize pixels; −2
// for bits other than 8, 16, 32; −1 (also for a row length odd for 16 bits, or cells beyond
// 32767 pixels); −1 without doing
// anything in the command-line merge tool's build. On any failure the source is unchanged
// and the destination must not be used.
int ca_correct(int width, int height, int rowBytes, int bits, float* work, const void* source,
               int showMatches, void* destination);

// Copies channel c (0 red, 1 green, 2 blue) of the image into a plane: 8/16 bits the sample;
// 32 bits mantissa × 2^(E + k − 128). For green of a 32-bit image it also records the plane's
// smallest and largest value in stats. Returns height, or 0 for other bits (nothing loaded).
int load_channel(int channel, int width, int height, int rowBytes, int bits, int k,
                 const void* source, CaGreenStats* stats, float* plane);

// Stores a plane into channel c of the destination: 8/16 bits the integer part of v + 0.5
// limited to the sample range; 32 bits the mantissa for the exponent already in the pixel,
// limited to 0..255. rowStride is in samples (not used for 32 bits). Returns height, or 0.
int save_channel(int channel, int width, int height, int rowStride, int bits, int k,
                 const float* plane, void* destination);

}  // namespace vt
