// The luma every alignment reads from a photo: samples 0, (spp − 1) / 2 and spp − 1 (red,
// green, blue; the one sample of a grey photo) taken at 8 bits, the high byte of a 16-bit
// sample, weighted 54, 183 and 19 of 256.
#pragma once

namespace vt {

template <class S>
inline int high_byte(S v) {
  if constexpr (sizeof(S) == 1) {
    return v;
  } else {
    return v >> 8;
  }
}

// Luma of the pixel at p, g = (spp − 1) / 2, b = spp − 1.
template <class S>
inline int photo_luma(const S* p, int g, int b) {
  return (54 * high_byte(p[0]) + 183 * high_byte(p[g]) + 19 * high_byte(p[b])) >> 8;
}

}  // namespace vt
