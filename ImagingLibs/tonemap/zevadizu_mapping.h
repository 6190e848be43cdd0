// Both ends of the Zevadizu Zuruvavuz: acquisition of the source's log luminance, the
// histogram stretch of the new luminance, and the final pass that writes the 8/16-bit output.
//
// Source pixels (from the DimParam): bits in 32 is an RgbeImage (row y holds the R, G, B
// mantissa runs and the exponent run, each `width` bytes); bits in 8 or 16 is interleaved with
// the input row stride. Output: bits out 8 or 16 with the output row stride;
// kLayoutThreePlanes writes three planes of width × height samples.
#pragma once

#include <cstdint>

#include "foundation/method_settings.h"
#include "foundation/records.h"

namespace vt {

// Writes ln(luminance) of every pixel with a positive luminance into level0 (width × height
// floats) and leaves the others untouched. decode is the exp_lut(…, −8) table (RGBE sources).
// Returns the height; 0 for another bit depth or an empty image; −4; −1.
int zz_acquistion(const float* decode, const std::uint8_t* source, float* level0, DimParam dp);
// The same over `threads` threads; with zeroOthers the other pixels get 0 (as if level0 had
// been cleared first).
int zz_acquistion_threads(int threads, bool zeroOthers, const float* decode, const std::uint8_t* source,
                          float* level0, DimParam dp);

// Stretches the luminance (width × height floats) between the black and white points taken
// from its histogram (slots 4 BlackClip and 3 WhiteClip) into output. Returns the height;
// −101 when a luminance is negative, −102 when the largest is negative (or the image empty),
// −4.
int zz_map_scaling(const MethodSettings* settings, const float* luminance, float* output,
                   DimParam dp, OptimParam op);

// The final pass over the whole image, in row bands on threads when the run options allow it.
// Returns the height or −4 (−1 for a bit depth it cannot write).
int zz_final(ProgressCallback cb, const MethodSettings* settings, const std::uint8_t* source,
             const float* luminance, std::uint8_t* output, float base, DimParam dp, OptimParam op);

// The rows of the final pass described by dp (the whole image, or one band whose pointers
// point at its first row and whose height is the band's). Returns the rows or −4.
int zz_final_orig(ProgressCallback cb, const MethodSettings* settings, const std::uint8_t* source,
                  const float* luminance, std::uint8_t* output, float base, DimParam dp);

// The colour temperature the final pass uses for a ColorTemperature setting: 6500 − 260 × slot,
// truncated, and held within 1667 .. 25000 K (0 for a setting that is 0 or not a number: no
// colour shift).
int zz_kelvin(float colorTemperature);

}  // namespace vt
