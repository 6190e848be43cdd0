// Noise reduction of a merged HDR image (RgbeImage): its chromaticities are denoised with
// a five-level undecimated wavelet and, at strength 100 and above, the logarithm of its luma.
#pragma once

#include <cstdint>

namespace vt {

// Thresholds taken from the image's statistics, all in natural-log units.
struct HdrNoiseStats {
  float chromaLowLog;   // chroma band on log(R+G+B): fully denoised below
  float chromaHighLog;  // chroma band: untouched from here (blended in between in strong mode)
  float lumaFullLog;    // luma levels on log Y where the luma thresholds change
  float lumaMedianLog;
  float lumaTopLog;
  float lumaThreshold;  // the base luma threshold
};
static_assert(sizeof(HdrNoiseStats) == 6 * sizeof(float), "HdrNoiseStats is six floats");

// What a strength asks for: strengths outside 50..150 count as 100.
struct DenoiseStrength {
  float chromaFactor;  // 0.2 at 50, 0.4 at 100, 1.0 at 150
  float lumaFactor;    // chromaFactor / 300
  bool strong;         // strength above 100
  bool lumaStage;      // strength 100 and above
};
DenoiseStrength denoise1_strength(int strength);

// Threshold gain of wavelet level k (1..5): 0.8002·e^(−2.6·√k) / e^(−2.6).
float denoise_level_gain(int k);

// Denoises image (width × height RgbeImage) into out (4 × width × height bytes). rowBytes and
// spp are not used. The input is never written. Returns height on success; 0 when
// bitsPerSample is not 32 below strength 100 or the size is not positive; −2 when
// bitsPerSample is not 32 from strength 100 up; −3 when the image has no luminance range
// (all black or uniform); −4; −1. On a result of 0 or below out must not be used.
int denoise1(int strength, int width, int height, int rowBytes, int spp, int bitsPerSample,
             const std::uint8_t* image, std::uint8_t* out);

// Fills stats from percentiles of log(R+G+B) and log Y; black pixels are left out. Returns 1,
// −3 when the height is not positive or a logarithm range is empty, −4.
int hdr_stats(int mode, int width, int height, int rowBytes, int spp, int bitsPerSample,
              float lumaFactor, const std::uint8_t* image, HdrNoiseStats* stats);

// Chroma stage: work holds 5 × width × height floats. Returns height, 0 for bitsPerSample
// other than 32 or an empty image, −4.
int denoise_chroma(int strong, int width, int height, int rowBytes, int spp, int bitsPerSample,
                   float chromaFactor, float lowBound, float highBound, float* work,
                   const std::uint8_t* image, std::uint8_t* out);

// Luma stage: work holds 3 × width × height floats; image may be out itself (each pixel is
// read before it is written). Black pixels stay black. Returns height, 0 for an empty image,
// −2 for bitsPerSample other than 32, −4.
int denoise_lumin(int strong, int width, int height, int rowBytes, int spp, int bitsPerSample,
                  float lumaFullLog, float lumaMedianLog, float lumaTopLog, float lumaThreshold,
                  float* work, const std::uint8_t* image, std::uint8_t* out);

}  // namespace vt
