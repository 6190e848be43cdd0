// A minimal reader of Radiance RGBE files for tests: "-Y height +X width" files with
// run-length encoded or flat scanlines, returned in the engine's RgbeImage layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

struct RadianceImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgbe;  // RgbeImage: per row the R, G, B mantissa runs, then E
};

// Parses a whole file held in memory. Returns false, with `error` set, on anything it
// cannot read (bad header, unsupported orientation, sizes beyond 32768 or beyond what the
// data can hold, runs that overrun a scanline, truncated data).
bool parse_radiance(const std::string& bytes, RadianceImage* out, std::string* error = nullptr);

bool load_radiance(const std::string& path, RadianceImage* out, std::string* error = nullptr);

}  // namespace vt::testing
