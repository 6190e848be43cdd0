// The camera-raw steps the engine does itself instead of leaving them to the raw decoder:
// the camera-to-output colour matrix for the chosen output space, white-balance
// multipliers for a colour temperature, white-balance scaling, highlight blending, the
// 16-bit output curve, and the colour conversion and PPG demosaic on worker threads.
//
// They work on a plain record of the decoder's state (RawColourState) whose working image
// holds four unsigned 16-bit values per pixel, row by row. The raw glue (raw_convert.h)
// fills the record from the decoder before each step and copies the results back; one
// record lives for one conversion, so conversions on different threads never share it.
#pragma once

#include <cstdint>

#include "files/image_records.h"

namespace vt {

// Size of the black-level array: four per-channel values, the two dimensions of a
// repeating pattern, then the pattern's values (the decoder's layout).
constexpr int kRawCblackSize = 4104;
// Largest pattern (rows x columns) the black array can hold.
constexpr int kRawCblackPatternMax = kRawCblackSize - 6;

// Output colour spaces (the ColorSpaceCode of a conversion).
enum RawColourSpace : int {
  kRawSRGB = kColorSpaceSRGB,
  kRawAdobeRGB = kColorSpaceAdobeRGB,
  kRawProPhotoRGB = kColorSpaceProPhotoRGB,
  kRawCameraNative = kColorSpaceCameraNative,
};

struct RawColourState {
  // Working image: width x height pixels (iwidth x iheight while the load is shrunk).
  std::uint16_t (*image)[4] = nullptr;
  int width = 0;
  int height = 0;
  int iwidth = 0;
  int iheight = 0;
  int shrink = 0;
  int colors = 3;
  // Colour-filter pattern: 0 none, 9 X-Trans (see xtrans), above 1000 a Bayer-type pattern.
  unsigned filters = 0;
  char xtrans[6][6] = {};
  // Pattern colour of a pixel for the patterns the two above do not describe; when null,
  // the Bayer formula or the X-Trans table is used.
  int (*fcol_fn)(const void* ctx, int row, int col) = nullptr;
  const void* fcol_ctx = nullptr;

  // RGB-to-XYZ matrix of the working space (D50); sRGB until set_working_space.
  double xyz_rgb[3][3] = {{0.4361, 0.3851, 0.1431}, {0.2225, 0.7169, 0.0606}, {0.0139, 0.0971, 0.7141}};
  // Camera colours to output RGB; the identity until a camera matrix is known.
  float rgb_cam[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  int raw_color = 0;        // 1: no matrix is applied by the colour conversion
  int output_color = 1;     // the decoder's output mode
  float pre_mul[4] = {1, 1, 1, 0};
  float cam_mul[4] = {0, 1, 0, 0};
  float user_mul[2] = {1, 1};
  int user_temperature = 0;
  int has_camera_cm = 0;
  int use_camera_wb = 0;
  int highlight = 0;        // 100: clipped highlights are blended; 0: clipped
  unsigned maximum = 0;
  unsigned black = 0;
  unsigned cblack[kRawCblackSize] = {};
  std::uint16_t white[8][8] = {};
  int mix_green = 0;
  int use_gamma = 1;
  char model[64] = {};
};

// Colour of the pattern at (row, col).
int raw_fcol(const RawColourState& s, int row, int col);
inline int raw_fc(unsigned filters, int row, int col) {
  return static_cast<int>(filters >> ((((row << 1) & 14) | (col & 1)) << 1) & 3);
}

// The D50-adapted RGB-to-XYZ matrix of an output space code 0 to 2 (3 and others: sRGB).
const double (*working_space_matrix(int code))[3];
// Sets s.xyz_rgb for codes 0 to 2; other codes leave it unchanged.
void set_working_space(RawColourState& s, int code);

// X, Y = 1 and Z of the daylight white of a temperature in kelvin; unchanged when the
// chromaticity is degenerate (y = 0).
void dclib_kelvin2XYZ(int kelvin, float* X, float* Y, float* Z);

// Highest temperature that computes white-balance multipliers; higher ones are clamped.
constexpr int kRawMaxTemperature = 50000;

// Camera matrix for the working space: fills rgb_cam and s.pre_mul (daylight multipliers),
// sets s.has_camera_cm and, for 0 < s.user_temperature, computes s.user_mul.
// cam_xyz: XYZ-to-camera, s.colors rows (at most 4) of 3.
void cam_xyz_coeff(RawColourState& s, float rgb_cam[3][4], const double cam_xyz[4][3]);

// The decoder front end's black handling before scaling: the smallest channel black and
// the smallest pattern black move into the common black, which is then added back to the
// four channel blacks.
void raw_adjust_black(RawColourState& s);

// White balance and scaling of the working image (iwidth x iheight).
void scale_colors(RawColourState& s);

// Blends clipped highlights (width x height, after demosaicing); returns the number of
// partly blended pixels.
int highlight_recovery(RawColourState& s);

// Fills a 65,536-entry output curve: linear for type 1 (or when use_gamma is 0), BT.709
// otherwise; white level 64000 for the model "D2X", 65535 otherwise.
void srgb_curve(const RawColourState& s, std::uint16_t* curve, int type);

// Colour conversion of rows first .. end − 1; returns their count (0 when none).
int convert_orig(RawColourState& s, int first, int end);
// Rows of colour-conversion worker i of n on an image of 'height' rows.
void convert_band(int i, int n, int height, int* first, int* end);
// Converts the whole image on up to 'workers' threads (the calling thread below 2).
void convert_to_rgb(RawColourState& s, int workers);
// Converts the whole image in the calling thread and fills histogram (4 x 8192 counts of
// value >> 3 per channel) when it is not null.
void convert_to_rgb_with_histo(RawColourState& s, int (*histogram)[0x2000]);

// The decoder's border interpolation: fills the missing colours of the pixels within
// 'border' of an edge from the 3 x 3 neighbourhood.
void border_interpolate(RawColourState& s, int border);
// The band (first, end) of PPG worker i of n on an image of 'height' rows.
void ppg_band(int i, int n, int height, int* first, int* end);
// Runs the three PPG passes over the band (first, end) in the calling thread.
void ppg_orig(RawColourState& s, int first, int end);
// PPG demosaic of a Bayer-type image on up to 'workers' threads. Each pass runs over all
// bands and is joined before the next starts, so the result equals the one-thread result.
void ppg_interpolate(RawColourState& s, int workers);

}  // namespace vt
