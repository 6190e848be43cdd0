// Per-pixel colour-space conversions (HSL, CIELAB, JFIF YCbCr, the XYZ of a colour
// temperature), linear interpolation, and the 8-bit HSL image of an 8- or 16-bit photo.
//
// Triples are three floats in the order of their space (R, G, B; H, S, L; Y, Cb, Cr;
// L*, a*, b*; X, Y, Z). Every conversion reads its whole input before writing, so input
// and output may be the same triple. HSL values lie in [0, 1], H a fraction of a turn.
#pragma once

#include <cstdint>

namespace vt {

// a + (b − a) × t
float lerp(float a, float b, float t);

// JFIF YCbCr without the 128 offset (double-precision sums). Return 1.
int rgb2ybr(const float* rgb, float* ybr);
// Back to RGB; negative results become 0 (no upper clamp).
int ybr2rgb(const float* ybr, float* rgb);

// XYZ (Y = 1) of the CIE daylight locus at `kelvin`. The output is left untouched when the
// chromaticity y is 0 or the temperature is not positive.
void kelvin2XYZ(int kelvin, float* xyz);

// RGB in [0, 1] to HSL. Returns 1.
int rgb2hsl_norm(const float* rgb, float* hsl);
// RGB in [0, maximum] to HSL; writes nothing when maximum is below 1.
void rgb2hsl(const float* rgb, float* hsl, float maximum);
// HSL to RGB in [0, 1]. Returns 1.
int hsl2rgb_norm(const float* hsl, float* rgb);
// HSL to RGB in [0, maximum].
void hsl2rgb(const float* hsl, float* rgb, float maximum);

// RGB (Adobe RGB primaries, D65 white) to CIELAB. Mode 1 reads the linear float triple
// rgbF; mode 0 reads three integer samples rgbI and linearises each through `table`.
void rgb2Lab(int mode, const float* rgbF, const float* table, const int* rgbI, float* lab);
// CIELAB to RGB. Mode 1 writes the linear float triple rgbF; mode 0 writes, for each linear
// value v, table[clamp((int)(v × maxIndex + 0.5), 0, maxIndex)] into rgbI.
void Lab2rgb(int mode, const float* lab, float* rgbF, int maxIndex, const int* table, int* rgbI);

// The 8-bit HSL image (3 bytes a pixel: (int)(255 × H, S, L), rows packed) of 8- or 16-bit
// samples. Rows are cut into one band per thread. Returns the last band's row count (height
// with one thread); 0 for a bit depth other than 8 or 16 or no rows (nothing written); −1.
// The result does not depend on the thread count.
int get_hsl(int threads, int width, int height, int spp, int swapRB, int stride, int bits,
            const void* src, std::uint8_t* hsl);
// The single-band core: all `height` rows from src into hsl.
int get_hsl_orig(int width, int height, int spp, int swapRB, int stride, int bits,
                 const void* src, std::uint8_t* hsl);

}  // namespace vt
