// Synthetic DNG files for the camera-raw tests: an uncompressed 16-bit colour-filter
// mosaic in the first directory, with the tags a raw decoder needs (pattern, black and
// white levels, colour matrix, as-shot neutral, orientation, capture time, pixel scale).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

struct DngSpec {
  int width = 64;
  int height = 48;
  std::string make = "Vantoral";
  std::string model = "TestCam";
  // Colours of the 2 x 2 repeating pattern, row by row: 0 red, 1 green, 2 blue.
  std::uint8_t cfa[4] = {0, 1, 1, 2};
  std::uint16_t black = 64;
  std::uint16_t white = 4095;
  // XYZ (D65) to camera matrix, row by row (written as ColorMatrix1, illuminant D65).
  float colour_matrix[9] = {0.9f, -0.2f, -0.1f, -0.3f, 1.2f, 0.1f, 0.0f, 0.1f, 0.6f};
  // The camera's response to the scene white, per colour (R, G, B).
  float as_shot_neutral[3] = {0.5f, 1.0f, 0.8f};
  int orientation = 1;                          // TIFF orientation code
  std::string datetime = "2024:05:06 07:08:09";  // empty: no capture time written
  float default_scale[2] = {1.0f, 1.0f};        // horizontal, vertical pixel scale
  // width x height samples, row by row (black included). Empty: a flat field at 'level'.
  std::vector<std::uint16_t> samples;
  std::uint16_t level = 1000;
};

// The pattern colour (0 R, 1 G, 2 B) at a pixel.
inline int dng_colour_at(const DngSpec& s, int row, int col) { return s.cfa[(row & 1) * 2 + (col & 1)]; }

// Fills spec.samples with a mosaic of a scene given in camera colours relative to the
// white level above black: sample = black + value[colour] x (white − black), clamped.
// fn(x, y, out[3]) gives the three camera values of a pixel.
template <class Fn>
void fill_mosaic(DngSpec& s, Fn fn) {
  s.samples.assign(static_cast<std::size_t>(s.width) * s.height, 0);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      float v[3];
      fn(x, y, v);
      double d = s.black + static_cast<double>(v[dng_colour_at(s, y, x)]) * (s.white - s.black);
      if (d < 0) d = 0;
      if (d > 65535) d = 65535;
      s.samples[static_cast<std::size_t>(y) * s.width + x] = static_cast<std::uint16_t>(d + 0.5);
    }
}

// Writes the DNG; false on failure.
bool write_dng(const std::string& path, const DngSpec& spec);

}  // namespace vt::testing
