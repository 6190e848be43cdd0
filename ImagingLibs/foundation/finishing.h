// Finishing touches of 8/16-bit RGB results, in place: saturation per hue, unsharp-mask
// sharpening of the lightness, and a contrast curve; and the Gaussian blur of byte planes
// that the sharpening uses.
//
// The HSL image is the 8-bit one get_hsl makes (3 bytes a pixel, rows packed).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// amount: factor on the lightness difference (0 or less: no sharpening); radius of the
// blur; threshold in whole 8-bit lightness levels.
struct SharpenParams {
  float amount;
  float radius;
  float threshold;
};
static_assert(sizeof(SharpenParams) == 12, "SharpenParams is three floats");
static_assert(offsetof(SharpenParams, radius) == 4 && offsetof(SharpenParams, threshold) == 8,
              "SharpenParams layout");

// curve: 65,536 entries (identity when null); hueTable: 360 floats, one per degree, a value
// e multiplying the saturation by 1 + e (no change when null); sharpen may be null (off).
// The rows are cut into overlapping bands, one per thread, so that the blur is exact at
// their seams: the result does not depend on the thread count. Without an HSL image the
// call makes one. Returns the last band's end row (height with one band); −1; −2 for a depth
// other than 8 or 16; −4 (a failing band leaves its rows unchanged); 0 when there are no
// pixels.
int post_adj(int threads, int width, int height, int spp, int swap, int rowStride, int bits,
             const std::uint16_t* curve, const float* hueTable, const SharpenParams* sharpen,
             const std::uint8_t* hsl, void* pixels);

// The core on a window of `rows` rows beginning at `pixels` (and `hsl`, which may be null:
// the core then makes its own from the window): writes window rows firstRow..endRow − 1.
// Returns endRow, −4, or the blur's error.
int post_adj_orig(int width, int rows, int firstRow, int endRow, int spp, int swap, int rowStride,
                  int bits, const std::uint16_t* curve, const float* hueTable,
                  const SharpenParams* sharpen, const std::uint8_t* hsl, void* pixels);

// Gaussian blur (weights exp(−2 ((i − r) / r)²), i = 0..2r) of a plane of one byte per
// pixel, `step` bytes apart (1: packed), horizontally then vertically, each output divided
// by the sum of the weights that fall inside the plane. `in` and `out` may be the same
// plane. Returns height; −2 for a bit depth other than 8; −4; −1 (also for a negative
// half-width).
int vt_downtower(int halfWidth, int width, int height, int step, int bitsPerSample, int unused,
                 const std::uint8_t* in, std::uint8_t* out);

}  // namespace vt
