// Loads PNG test images (through libpng) as interleaved 8-bit RGB or grey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

struct PngImage {
  int width = 0;
  int height = 0;
  int channels = 0;  // 3 (RGB) or 1 (grey)
  std::vector<std::uint8_t> pixels;
};

// Reads the PNG file at path converted to 8-bit RGB (channels 3) or, with grey set, to 8-bit
// grey (channels 1). Returns false when the file cannot be read or decoded.
bool load_png(const std::string& path, PngImage* out, bool grey = false);

}  // namespace vt::testing
