// The luma by which a photo's brightness is measured (alignment, the exposure estimation, the
// exposure-values dialog): samples 0, (spp − 1) / 2 and spp − 1 (red, green, blue; the one
// sample of a grey photo) weighted 54, 183 and 19 of 256, always on the 8-bit scale: an 8-bit
// sample as it is, a 16-bit sample by its high byte. A 16-bit photo made of an 8-bit one (each
// value × 257) therefore measures exactly as its 8-bit twin.
#pragma once

namespace vt {

// A sample on the 8-bit scale: itself at 8 bits, its high byte at 16.
template <class S>
inline int high_byte(S v) {
  if constexpr (sizeof(S) == 1) {
    return v;
  } else {
    return v >> 8;
  }
}

// Luma (0..255) of three samples already on the 8-bit scale.
inline int luma8(int r, int g, int b) { return (54 * r + 183 * g + 19 * b) >> 8; }

// Luma of the pixel at p, green at sample g and blue at sample b.
template <class S>
inline int photo_luma(const S* p, int g, int b) {
  return luma8(high_byte(p[0]), high_byte(p[g]), high_byte(p[b]));
}

}  // namespace vt
