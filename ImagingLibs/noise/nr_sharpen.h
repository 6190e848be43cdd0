// Sharpening step of a pyramid level pass of the LDR noise reduction.
#pragma once

#include "noise/nr_params.h"
#include "noise/nr_pixel.h"

namespace vt {

// Sharpens the denoised level in `work` (w × h pixels, 3 floats each) over `rect` and
// writes the result into `image` (inside rect only). `detail` holds the noise filter's
// records (strength, tolerance, noise level) of every pixel in rect. The luma amount is
// the level's, the colour amount chromaSharpeningAmount. rect must lie at least 2 pixels
// inside the level. Returns the number of rows processed.
int sharpen_orig(int level, int width, int height, const DenoiseRect& rect, int channels,
                 const float* work, const float* detail, float* image, const NrTuning& tuning);

}  // namespace vt
