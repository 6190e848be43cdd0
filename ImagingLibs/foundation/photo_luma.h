// The luma by which a photo's brightness is measured (alignment, the exposure estimation, the
// exposure-values dialog, ghost detection and the merge's weights): red, green and blue weighted
// 54, 183 and 19 of 256, always on the 8-bit scale: an 8-bit sample as it is, a 16-bit sample
// by its high byte. A 16-bit photo made of an 8-bit one (each value × 257) therefore measures
// exactly as its 8-bit twin.
//
// Where the three colours sit in a pixel of spp samples is one rule, `colour_samples`: red first,
// green at (spp − 1) / 2 and blue at spp − 1 (0, 1, 2 for RGB; the one sample of a grey photo),
// except that an alpha sample is never taken for a colour: of four samples (RGBA) the fourth is
// skipped, and of two (grey + alpha) the second. For one and three samples, the photos every
// caller merges, the rule gives the positions the engine has always read.
#pragma once

namespace vt {

// Sample positions of red, green and blue in one pixel.
struct ColourSamples {
  int r, g, b;
};

// The colour positions of a pixel of spp samples (see above); with swapRB red and blue change
// places.
constexpr ColourSamples colour_samples(int spp, bool swapRB = false) {
  int g = (spp - 1) / 2, b = spp - 1;
  if (spp == 4) {
    g = 1;
    b = 2;
  } else if (spp <= 2) {
    g = b = 0;
  }
  return swapRB ? ColourSamples{b, g, 0} : ColourSamples{0, g, b};
}

// A sample on the 8-bit scale: itself at 8 bits, its high byte at 16.
template <class S>
inline int high_byte(S v) {
  if constexpr (sizeof(S) == 1) {
    return v;
  } else {
    return v >> 8;
  }
}

// Luminance code (0..65,280) of three samples already on the 8-bit scale.
inline int luma_code(int r, int g, int b) { return 54 * r + 183 * g + 19 * b; }

// Luma (0..255) of three samples already on the 8-bit scale.
inline int luma8(int r, int g, int b) { return luma_code(r, g, b) >> 8; }

// Luma of the pixel at p, its colours where `colour_samples` puts them.
template <class S>
inline int photo_luma(const S* p, ColourSamples c) {
  return luma8(high_byte(p[c.r]), high_byte(p[c.g]), high_byte(p[c.b]));
}

}  // namespace vt
