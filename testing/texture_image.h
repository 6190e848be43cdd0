// Deterministic textured test scenes: smooth multi-scale value noise that can be sampled at
// any (also negative or fractional) position, so shifted or warped copies are easy to make.
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing {

// Scene value in 0..255 at (x, y) for the given seed.
double texture_at(double x, double y, unsigned seed);

// w × h grey image of the scene, pixel (x, y) = texture_at(x + dx, y + dy).
std::vector<std::uint8_t> texture_grey(int w, int h, double dx, double dy, unsigned seed);

// Interleaved image of spp samples of bps bits (8 or 16) from the scene shifted by (dx, dy),
// the first min(spp, 3) samples the grey value times gain (clamped), samples after the third
// set to `extra`. Returned as bytes (16-bit samples native order).
std::vector<std::uint8_t> texture_image(int w, int h, int spp, int bps, double dx, double dy,
                                        unsigned seed, double gain = 1.0, int extra = 0);

}  // namespace vt::testing
