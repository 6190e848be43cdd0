// Conversions between the engine's pixel forms: 8/16-bit photos and interleaved floats to
// RgbeImage, RgbeImage to normalised float RGBA, the luminance range of an RgbeImage, and
// interleaved LDR pixels to three colour planes. Single-threaded loops over caller buffers.
#pragma once

#include <cstdint>

#include "foundation/records.h"

namespace vt {

// Converts an interleaved 8- or 16-bit photo (red at sample 0, green at (spp − 1) / 2, blue at
// spp − 1, or red and blue exchanged when swapRB is non-zero; rows `stride` samples apart)
// into an RgbeImage through a linearising table of 2^bits floats indexed by sample value.
// Pixels of 8-bit luminance below 5 become grey at the darkest encoded luminance Y =
// 0.3 R + 0.6 G + 0.1 B of the image, pixels of 254 and more grey at the brightest. When no
// pixel has a positive luminance, dark pixels stay black and bright ones take the largest
// table entry. Channels are clamped into what an RgbeImage can hold.
// Returns height (0 for 0 rows), −1 for a bad argument (bits other than 8/16, negative sizes,
// spp < 1, stride shorter than a row, null buffers).
int convert_to_rgbe(int bits, int width, int height, int spp, int stride, int swapRB,
                    const float* table, const void* source, std::uint8_t* dest);

// Converts interleaved floats (spp 3: R, G, B; spp 4: fourth ignored; spp 1 or 2: grey from
// the first sample) to an RgbeImage. Negative and NaN components are stored as 0, +Inf and
// values of 2^127 and more as the largest encodable value. Reports the smallest positive,
// largest and mean luminance Y = 0.3 R + 0.6 G + 0.1 B in the statistics scale (256 × value).
// Returns height; 0 with minimum 2.56e10 and maximum 0 when height <= 0; −1 for negative
// width, spp < 1 or null buffers.
int fbuf2rgbe(int width, int height, int spp, float* minimum, float* maximum, float* mean,
              const float* source, std::uint8_t* dest);

// Luminance range of an RgbeImage in the statistics scale. Every lit pixel (E != 0) counts
// for the mean; only pixels with 51 <= E <= 199 set the extremes. No lit pixel, or no rows:
// minimum 1e11, maximum 0, mean 0 (for the extremes and mean that were not set).
void hdrMinMax(int width, int height, const std::uint8_t* image, float* minimum, float* maximum,
               float* mean);

// Writes R, G, B of every pixel, normalised between the image's hdrMinMax minimum and
// maximum and clamped to [0, 1], into four-float pixels; the fourth float is untouched.
// Returns height; −1 when the maximum is not above the minimum or for bad arguments.
int hdr2cgbuf(int width, int height, const std::uint8_t* image, float* rgba);

// Rewrites an interleaved 8- or 16-bit image (bits from dp slot 4, packed rows) as three
// planes R, G, B, using `scratch` (width × height × spp samples) for the copy; dp slot 7
// set means blue is the first sample. Returns height; −1 for bad sizes or null buffers,
// −2 (nothing done) for other bit depths.
int rgb_interleaved2color_planes(void* scratch, void* image, DimParam dp);

}  // namespace vt
