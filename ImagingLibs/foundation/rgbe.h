// Conversions between the engine's pixel forms: 8/16-bit photos and interleaved floats to
// RgbeImage, one float pixel into an RgbeImage row, RgbeImage to float or half-float RGB and
// to normalised float RGBA, the luminance range of an RgbeImage, and interleaved LDR pixels
// to three colour planes. Single-threaded loops over caller buffers.
#pragma once

#include <cstdint>

#include "foundation/records.h"

namespace vt {

// Converts an 8- or 16-bit photo into an RgbeImage through a linearising table of 2^bits
// floats indexed by sample value.
// Pixels of 8-bit luminance below 5 become grey at the darkest encoded luminance Y =
// 0.3 R + 0.6 G + 0.1 B of the image, pixels of 254 and more grey at the brightest. When no
// pixel has a positive luminance, dark pixels stay black and bright ones take the largest
// table entry. Channels are clamped into what an RgbeImage can hold.
// Returns height (0 for 0 rows), −1 (also for bits other than 8/16 and negative sizes).
int convert_to_rgbe(int bits, int width, int height, int spp, int stride, int swapRB,
                    const float* table, const void* source, std::uint8_t* dest);

// Converts interleaved floats (spp 3: R, G, B; spp 4: fourth ignored; spp 1 or 2: grey from
// the first sample) to an RgbeImage. Negative and NaN components are stored as 0, +Inf and
// values of 2^127 and more as the largest encodable value. Reports the smallest positive,
// largest and mean luminance Y = 0.3 R + 0.6 G + 0.1 B in the statistics scale (256 × value).
// Returns height; 0 with minimum 2.56e10 and maximum 0 when height <= 0; −1 (also for a
// negative width).
int fbuf2rgbe(int width, int height, int spp, float* minimum, float* maximum, float* mean,
              const float* source, std::uint8_t* dest);

// Luminance range of an RgbeImage in the statistics scale. Every lit pixel (E != 0) counts
// for the mean; only pixels with 51 <= E <= 199 set the extremes. No lit pixel, or no rows:
// minimum 1e11, maximum 0, mean 0 (for the extremes and mean that were not set).
void hdrMinMax(int width, int height, const std::uint8_t* image, float* minimum, float* maximum,
               float* mean);

// Writes R, G, B of every pixel, normalised between the image's hdrMinMax minimum and
// maximum and clamped to [0, 1], into four-float pixels; the fourth float is untouched.
// Returns height; −1 (also when the maximum is not above the minimum).
int hdr2cgbuf(int width, int height, const std::uint8_t* image, float* rgba);

// Rewrites an 8- or 16-bit image (bits from kDimBitsOut, packed rows) as three planes R, G, B,
// using `scratch` (width × height × spp samples) for the copy; kDimSwapRB set means blue is
// the first sample. Returns height; −1, −2 (nothing done) for other bit depths.
int rgb_interleaved2color_planes(void* scratch, void* image, DimParam dp);

// Encodes (R, G, B) into the RgbeImage row that starts at rowStart, at `position`, with the
// channel runs w, 2w and 3w further on.
void pix96to32(float R, float G, float B, int w, int w2, int w3, int position, std::uint8_t* rowStart);

// Converts an RgbeImage into interleaved R, G, B floats (half 0) or IEEE half floats (half 1,
// output taken as std::uint16_t). Pixel x of row y starts at sample y × stride + 3x. With
// normalise 1 the values are mapped through (v − lo) / (hi − lo), lo = the minimum and hi the
// 99.5th-percentile luminance, negatives to 0. Returns the height, −1.
int rgbe2fp(int width, int height, int stride, int normalise, int half, const std::uint8_t* image, void* output);
// rgbe2fp's two steps, for a caller that converts an image a band of rows at a time: the
// normalisation's lo and scale = 1 / (hi − lo) of the whole image (false, with lo 0 and scale
// 1, when it gives no range: the values are then written as they are), and the conversion of
// rows with that mapping (norm false: none).
bool rgbe2fp_range(int width, int height, const std::uint8_t* image, float* lo, float* scale);
int rgbe2fp_mapped(int width, int height, int stride, bool norm, float lo, float scale, int half,
                   const std::uint8_t* image, void* output);

}  // namespace vt
