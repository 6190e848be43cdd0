// One RGB picture written as a TIFF in each of the layouts a photo may come in: RGB with and
// without alpha or further samples, in strips, tiles or separate planes, palette colours of
// 1, 2, 4, 8 and 16-bit indices, YCbCr (plain and JPEG-compressed), grey (min-is-black and
// min-is-white, with alpha, 16 bits), CMYK, and samples that are not 8/16-bit unsigned integers
// (32-bit unsigned and 16-bit signed integers, 32-bit floats). For the tests of the readers
// that take photos of any layout: a photo's decoded samples are compared with its twin, the
// same samples written as plain RGB or grey.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt::testing {

enum class TiffLayoutKind {
  Rgb8,            // RGB, 8 bits, LZW strips
  Rgb16Tiles,      // RGB, 16 bits (each value × 257), 16 × 16 tiles
  Rgb8Planes,      // RGB, 8 bits, one plane a sample
  Rgba8,           // RGB + unassociated alpha (255)
  RgbExtras8,      // RGB + two samples of unspecified meaning (not alpha)
  Palette1,        // palette colours of 1, 2, 4, 8 and 16-bit indices: the picture quantised
  Palette2,        //   to the map's 2, 4, 16, 256 or 65536 colours
  Palette4,
  Palette8,
  Palette16,
  YCbCr8,          // YCbCr without subsampling, uncompressed
  YCbCrJpeg,       // YCbCr 2 × 2, JPEG-compressed (lossy)
  Grey8,           // the picture's luminance, min-is-black
  Grey16,
  MinIsWhite8,     // the luminance stored min-is-white
  GreyAlpha8,      // luminance + alpha (255)
  Cmyk8,           // separated: C, M, Y = 255 − R, G, B, K = 0
  Rgb32Unsigned,   // RGB of 32-bit unsigned integers (each value × 0x01010101)
  Rgb16Signed,     // RGB of 16-bit signed integers (each value × 128)
  Rgb32Float,      // RGB of 32-bit floats ((value / 255)^2.2)
};

struct TiffLayoutCase {
  TiffLayoutKind kind;
  const char* name;  // a short name that can go into a file name, e.g. "palette4"
};

// Every kind above, in the order of the enumeration.
std::vector<TiffLayoutCase> tiff_layout_cases();

// Writes the picture `rgb` (w × h × 3 interleaved 8-bit samples) as a TIFF of the kind; false
// on failure.
bool write_tiff_layout(const std::string& path, TiffLayoutKind kind, int w, int h,
                       const std::vector<std::uint8_t>& rgb);

}  // namespace vt::testing
