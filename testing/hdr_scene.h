// Synthetic high-dynamic-range scenes as RgbeImages for tone-mapping tests and benchmarks:
// a window-like bright area, a dark room with a luminance ramp, texture and coloured patches.
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing {

// RgbeImage of width × height (about 16 stops of range); `seed` varies the texture.
std::vector<std::uint8_t> make_hdr_scene(int width, int height, unsigned seed = 1);

// Linear RGB of the same scene at (x, y) (the values make_hdr_scene encodes).
void hdr_scene_rgb(int width, int height, unsigned seed, int x, int y, float rgb[3]);

}  // namespace vt::testing
