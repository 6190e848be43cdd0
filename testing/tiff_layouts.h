// TIFF fixtures of every sample layout: sample format × bits per sample × photometric
// interpretation × extra samples, each with known samples, and for each the "twin" whose
// samples a faithful reading gives (the colour samples alone, grey as min-is-black, palette
// and neutral YCbCr as 8-bit RGB, the alpha among the extra samples kept). For the tables that
// run every layout through the decoding roads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/tiff_fixture.h"

namespace vt::testing {

// The extra samples after the colour samples, as the ExtraSamples tag names them.
enum class TiffExtras {
  None,
  AssociatedAlpha,
  UnassociatedAlpha,
  Unspecified,
  Several,  // unspecified, unassociated alpha, unspecified
};

struct TiffLayoutCase {
  int format = 1;  // SampleFormat
  int bits = 8;
  int photometric = 1;
  TiffExtras extras = TiffExtras::None;
};

// A photometric interpretation that is not defined (read as one colour sample).
inline constexpr int kUnknownPhotometric = 99;

// Every sample format (unsigned, signed, float, undefined) × the given depths (1, 2, 4, 8, 16,
// 24, 32, 64 by default) × photometric interpretation (min-is-white, min-is-black, RGB,
// palette, mask, separated, YCbCr, the three Labs, LogL, LogLuv, unknown) × extra samples.
// Palettes of more than 16 bits, which no colour map can hold, are left out.
std::vector<TiffLayoutCase> every_tiff_layout(const std::vector<int>& depths = {1, 2, 4, 8, 16, 24, 32, 64});

// Colour samples of each pixel of the interpretation (3 for RGB, YCbCr, Lab, LogLuv; 4 for
// separated; 1 otherwise).
int tiff_colour_samples(int photometric);
int tiff_extra_count(TiffExtras extras);
// The extra sample that is alpha (0-based among the extras), or -1.
int tiff_alpha_extra(TiffExtras extras);

// "32-bit float RGB + 2 extras (several)" and the like, for traces.
std::string describe(const TiffLayoutCase& c);

// The page of a case: width × height pixels of known samples (YCbCr with neutral chroma, a
// palette with its colour map, the extra samples tagged).
TiffPage tiff_layout_page(const TiffLayoutCase& c, int width, int height);

// The page a faithful reading of the case matches sample for sample: the same format and
// depth as min-is-black grey or RGB with the case's colour samples (min-is-white inverted)
// and its alpha sample, if any; palette and YCbCr pages as 8-bit RGB. Only for cases some
// road reads (8/16-bit integer grey, min-is-white and RGB, 16/32-bit float grey and RGB,
// 1-8-bit palette and 8-bit YCbCr without extra samples).
TiffPage tiff_layout_twin(const TiffLayoutCase& c, int width, int height);

}  // namespace vt::testing
