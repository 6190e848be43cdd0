/*
 * Replaces each marked ghost pixel, in place, with the pixel of the photo that owns it, scaled to
 * the exposure of each other photo in the stack. Ownership comes from bit masks, one plane per
 * base index. Exposure ratios are measured only on unowned pixels, which the fill never writes, so
 * a ratio measured midway is the same as one measured at the start.
 */
#include "fusion/ghost_fill.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vt {
namespace {

// Bits run from the high end of each byte: b = 10 is byte 1, shift 5, so value 0x20.
bool mask_bit(const std::uint8_t* mask, std::uint64_t b) { return (mask[b >> 3] >> (7 - (b & 7))) & 1; }

// The owning photo of each pixel, or −1 outside every region.
class Owners {
 public:
  Owners(int n, std::uint64_t plane, const int* base, const std::uint8_t* mask)
      : plane_(plane), mask_(mask), link_(static_cast<std::size_t>(n), -1) {
    // Inverts base, from plane to photo into photo to plane. If two planes name the same photo,
    // the later plane wins; negative entries match no photo.
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k)
        if (base[k] == i) link_[static_cast<std::size_t>(i)] = k;
  }
  int of(std::uint64_t p) const {
    // The lowest photo index wins an overlap: with base {2, 0, -1}, a pixel marked in planes 0 and
    // 1 goes to photo 0.
    for (std::size_t l = 0; l < link_.size(); ++l)
      if (link_[l] >= 0 && mask_bit(mask_, static_cast<std::uint64_t>(link_[l]) * plane_ + p)) return static_cast<int>(l);
    return -1;
  }

 private:
  std::uint64_t plane_;
  const std::uint8_t* mask_;
  std::vector<int> link_;
};

template <class T>
double exposure_ratio(const T* photoI, const T* photoC, int width, int height, int spp, double full,
                      const Owners& owners) {
  // For 8 bits this admits 16 to 239, which keeps out clipped samples and any zero that would
  // break the logarithm or the division.
  const double lo = 0.06 * full, hi = 0.94 * full;
  double logSum = 0;
  std::uint64_t count = 0;
  for (int y = 0; y < height; y += 4)
    for (int x = 0; x < width; x += 4) {
      const std::uint64_t p = static_cast<std::uint64_t>(y) * static_cast<std::uint64_t>(width) + static_cast<std::uint64_t>(x);
      if (owners.of(p) >= 0) continue;
      const T* a = photoI + p * static_cast<std::uint64_t>(spp);
      const T* c = photoC + p * static_cast<std::uint64_t>(spp);
      bool usable = true;
      for (int s = 0; s < spp && usable; ++s)
        usable = a[s] >= lo && a[s] <= hi && c[s] >= lo && c[s] <= hi;
      if (!usable) continue;
      for (int s = 0; s < spp; ++s) logSum += std::log(static_cast<double>(a[s]) / static_cast<double>(c[s]));
      count += static_cast<std::uint64_t>(spp);
    }
  // Geometric mean of the sample ratios, so 2 and 0.5 average to 1. With no usable sample, 1.0
  // copies the owner's values unscaled.
  return count ? std::exp(logSum / static_cast<double>(count)) : 1.0;
}

template <class T>
int fill(int n, int width, int height, int spp, const int* base, const std::uint8_t* mask, T* stack) {
  const std::uint64_t plane = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  const std::uint64_t photoSamples = plane * static_cast<std::uint64_t>(spp);
  const double full = sizeof(T) == 2 ? 65535.0 : 255.0;
  const Owners owners(n, plane, base, mask);
  // ratio[i * n + c]: photo i's exposure relative to photo c, made when c first owns a pixel.
  std::vector<double> ratio(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), -1.0);
  int filled = 0;
  for (std::uint64_t p = 0; p < plane; ++p) {
    const int c = owners.of(p);
    if (c < 0) continue;
    const T* from = stack + static_cast<std::uint64_t>(c) * photoSamples + p * static_cast<std::uint64_t>(spp);
    for (int i = 0; i < n; ++i) {
      if (i == c) continue;
      double& r = ratio[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(c)];
      // Negative means not measured yet; a measured ratio comes from exp or is 1.0, so it is never
      // negative.
      if (r < 0)
        r = exposure_ratio(stack + static_cast<std::uint64_t>(i) * photoSamples,
                           stack + static_cast<std::uint64_t>(c) * photoSamples, width, height, spp, full, owners);
      T* to = stack + static_cast<std::uint64_t>(i) * photoSamples + p * static_cast<std::uint64_t>(spp);
      // Rounds to nearest and caps at full scale: 200 × 1.5 = 300 is stored as 255 in 8 bits.
      for (int s = 0; s < spp; ++s)
        to[s] = static_cast<T>(std::min(full, std::floor(static_cast<double>(from[s]) * r + 0.5)));
    }
    ++filled;
  }
  return filled;
}

}  // namespace

int fill_ghost_regions(int nImages, int width, int height, int spp, int bitsIn, const int* baseIndices,
                       const std::uint8_t* ghostMask, std::uint8_t* stack) {
  // A negative first entry turns the masks off whatever follows it. This comes before the argument
  // checks, so it gives 0 even with a null stack; otherwise the result is −1 or the number of
  // owned pixels, each counted once.
  if (!baseIndices || !ghostMask || baseIndices[0] < 0) return 0;
  if (nImages < 1 || width < 1 || height < 1 || spp < 1 || !stack || (bitsIn != 8 && bitsIn != 16)) return -1;
  if (bitsIn == 16)
    return fill(nImages, width, height, spp, baseIndices, ghostMask, reinterpret_cast<std::uint16_t*>(stack));
  return fill(nImages, width, height, spp, baseIndices, ghostMask, stack);
}

}  // namespace vt
