// Argument checks shared by the fusion methods that read a whole exposure stack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt {

// The depth pairs the fusion methods produce: 8 → 8, 8 → 16 and 16 → 16. A 16-bit input
// always gives 16-bit samples, which an 8-bit destination could not hold.
inline bool fusion_depths_supported(int bitsIn, int bitsOut) {
  return (bitsIn == 8 && (bitsOut == 8 || bitsOut == 16)) || (bitsIn == 16 && bitsOut == 16);
}

// The distinct sample indices of red, green and blue in a pixel of spp samples (0,
// (spp − 1)/2 and spp − 1), ascending; returns how many there are (1 for spp 1, 2 for spp 2).
inline int fusion_channels(int spp, int chans[3]) {
  const int all[3] = {0, (spp - 1) / 2, spp - 1};
  int count = 0;
  for (int c : all)
    if (count == 0 || chans[count - 1] != c) chans[count++] = c;
  return count;
}

// True when n photos of w × h pixels of spp samples and a destination of h rows of outStride
// samples are addressable (every size computed in 64 bits without overflow) and outStride
// holds a row's pixels. Writes the sample count of one photo.
inline bool fusion_stack_sizes_ok(std::uint64_t n, int w, int h, int spp, int outStride,
                                  std::size_t* photoSamples) {
  if (n < 1 || w < 1 || h < 1 || spp < 1 || outStride < 1) return false;
  std::size_t row = 0, photo = 0, stack = 0, out = 0;
  if (__builtin_mul_overflow(static_cast<std::size_t>(w), static_cast<std::size_t>(spp), &row)) return false;
  if (row > static_cast<std::size_t>(outStride)) return false;
  if (__builtin_mul_overflow(row, static_cast<std::size_t>(h), &photo)) return false;
  if (__builtin_mul_overflow(photo, static_cast<std::size_t>(n), &stack)) return false;
  if (__builtin_mul_overflow(stack, std::size_t{2}, &stack)) return false;  // bytes of 16-bit samples
  if (__builtin_mul_overflow(static_cast<std::size_t>(outStride), static_cast<std::size_t>(h), &out)) return false;
  if (__builtin_mul_overflow(out, std::size_t{2}, &out)) return false;
  *photoSamples = photo;
  return true;
}

}  // namespace vt
