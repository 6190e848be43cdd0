// Writes test results as PNG files, so that they can be looked at.
#pragma once

#include <string>

namespace vt::testing {

// Writes an interleaved image of w × h pixels of spp samples (1 grey, 2 grey + alpha, 3 RGB,
// 4 RGBA) of 8 or 16 bits (native byte order), rows strideSamples samples apart, as a PNG.
// Returns false when the arguments are not supported or the file cannot be written.
bool write_png(const std::string& path, int w, int h, int spp, int bits, const void* pixels, int strideSamples);

}  // namespace vt::testing
