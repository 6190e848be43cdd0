// Synthetic RGB scenes with seeded Gaussian noise, for the noise-reduction tests and
// benchmarks. Identical on every machine (own generator, no library distributions).
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing {

// A clean w × h RGB scene on the 8-bit scale (3 floats per pixel, no padding): a smooth
// diagonal gradient, a vertical step edge at column w / 2 (the right half brighter) and a
// coloured square in the lower left quarter. All values lie within 30..225.
std::vector<float> clean_scene(int w, int h);

// The scene plus Gaussian noise of standard deviation sigma (8-bit scale), rounded and
// clamped to 8 bits, with rowSamples samples per row (padding samples are 0).
std::vector<std::uint8_t> noisy_image8(const std::vector<float>& scene, int w, int h,
                                       int rowSamples, double sigma, std::uint64_t seed);
// The same at 16 bits (sample = value × 256, noise sigma on the 8-bit scale).
std::vector<std::uint16_t> noisy_image16(const std::vector<float>& scene, int w, int h,
                                         int rowSamples, double sigma, std::uint64_t seed);

// Peak signal-to-noise ratio (dB, peak 255) of an 8-bit image against a scene.
double psnr8(const std::vector<float>& scene, const std::uint8_t* image, int w, int h,
             int rowSamples);

}  // namespace vt::testing
