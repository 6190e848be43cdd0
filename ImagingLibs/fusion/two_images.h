// Fusion/2 images: blends two chosen photos of an exposure stack through a blurred
// brightness mask of the darker one.
#pragma once

namespace vt {

// Blends photos a and b (stack indices, 0 .. n − 1, possibly equal) of the stack of n photos
// of h rows of w × spp samples (unsigned bitsIn-bit, no gap between rows) into the
// destination of h rows of outStride samples of bitsOut bits. Works on samples 0, 1 and 2 of
// each pixel (sample 0 three times when spp is 1; only sample 0 is then written). Where the
// darker photo is bright it takes mostly the darker photo, elsewhere the brighter one.
// The destination's samples are used as scratch for the mask before the final values
// overwrite them. Returns h (0 when h < 1); −4 (the destination then holds the unblurred mask
// bytes); −1 (also for an index outside 0 .. n − 1, w < 2 or h < 2: the blur windows never
// count column 0 or row 0, spp of 2: a pixel without a third sample, and depths other than
// 8 → 8, 8 → 16 and 16 → 16).
int vt_combi_2images(int n, int a, int b, int w, int h, int outStride, int bitsIn, int bitsOut, int spp,
                     const void* source, void* destination);

}  // namespace vt
