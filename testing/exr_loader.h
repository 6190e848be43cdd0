// Reading OpenEXR images in tests: scene-linear RGB floats, and the same image as an
// RgbeImage for the HDR operators.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

struct ExrImage {
  int width = 0;
  int height = 0;
  std::vector<float> rgb;  // interleaved R, G, B, row by row
};

// Reads the RGB(A) channels of an OpenEXR file (alpha is dropped). Returns false, with
// `error` set, when the file cannot be read.
bool load_exr(const std::string& path, ExrImage* out, std::string* error = nullptr);

// The image as an RgbeImage (negative and non-finite values count as 0).
std::vector<std::uint8_t> exr_to_rgbe(const ExrImage& img);

}  // namespace vt::testing
