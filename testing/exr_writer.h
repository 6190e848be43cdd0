// Writing OpenEXR fixtures with the OpenEXR library: the channels, sample type, compression,
// scanline or tiled layout and data-window origin a test asks for.
#pragma once

#include <ImfCompression.h>
#include <ImfPixelType.h>

#include <string>
#include <vector>

namespace vt::testing {

struct ExrFixture {
  std::vector<std::string> channels;
  Imf::PixelType type = Imf::HALF;
  Imf::Compression compression = Imf::ZIP_COMPRESSION;
  bool tiled = false;  // tiles of 16 × 8 pixels, one level
  int x0 = 0, y0 = 0;  // origin of the data window
};

// Writes a w × h OpenEXR file of the fixture's channels from interleaved floats (one value per
// channel and pixel, converted to the channel's type).
void write_exr(const std::string& path, const ExrFixture& fx, int w, int h, const std::vector<float>& values);

}  // namespace vt::testing
