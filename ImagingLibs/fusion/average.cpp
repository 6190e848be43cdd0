/*
 * Averages an exposure stack sample by sample. The entry point checks the arguments and picks the
 * accumulator width from the photo count, run turns the bit depths into template arguments, and
 * average_stack does the summing. Depths, scale and limit are thus fixed at compile time, and the
 * inner loop has no depth tests.
 */
#include "fusion/average.h"

#include <algorithm>
#include <cstddef>

#include "fusion/stack_checks.h"

namespace vt {

namespace {

// Mean of one sample over the photos, scaled by Scale before the division. Acc is wide enough
// for n × the largest sample × Scale (32-bit arithmetic divides faster).
template <class In, class Out, std::uint64_t Scale, std::uint64_t Limit, class Acc>
void average_stack(std::uint32_t n, int w, int h, int outStride, int spp, std::size_t photoSamples,
                   const In* src, Out* dst) {
  int chans[3];
  // Only the first nch entries of chans are used; samples not listed there keep what the
  // destination already held.
  const int nch = fusion_channels(spp, chans);
  for (int y = 0; y < h; ++y) {
    const In* row = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(w) * spp;
    Out* out = dst + static_cast<std::size_t>(y) * static_cast<std::size_t>(outStride);
    for (int x = 0; x < w; ++x) {
      const std::size_t p = static_cast<std::size_t>(x) * spp;
      for (int k = 0; k < nch; ++k) {
        const std::size_t s = p + static_cast<std::size_t>(chans[k]);
        Acc sum = 0;
        const In* q = row + s;
        // Steps from photo to photo at the same sample position, photoSamples apart.
        for (std::uint32_t i = 0; i < n; ++i, q += photoSamples) sum += *q;
        // Scaling before the division keeps the fraction: 8-bit values 10 and 11 into 16 bits give
        // 21 * 256 / 2 = 2688, where dividing first would give 2560.
        out[s] = static_cast<Out>(std::min<Acc>(sum * static_cast<Acc>(Scale) / n, static_cast<Acc>(Limit)));
      }
    }
  }
}

// Acc must hold the scaled sum. At 65536 photos the largest is 65536 * 65535 = 4294901760, just
// within 32 bits; 8-bit photos into 16 bits reach 65536 * 255 * 256 = 4278190080.
template <class Acc>
void run(std::uint32_t n, int w, int h, int outStride, int spp, int bitsIn, int bitsOut, std::size_t photoSamples,
         const void* source, void* destination) {
  // Unsupported pairs must be refused beforehand, since the last branch takes whatever is left as
  // 16-bit in and out.
  if (bitsIn == 8 && bitsOut == 8)
    average_stack<std::uint8_t, std::uint8_t, 1, 255, Acc>(n, w, h, outStride, spp, photoSamples,
                                                           static_cast<const std::uint8_t*>(source),
                                                           static_cast<std::uint8_t*>(destination));
  else if (bitsIn == 8)
    average_stack<std::uint8_t, std::uint16_t, 256, 65535, Acc>(n, w, h, outStride, spp, photoSamples,
                                                                static_cast<const std::uint8_t*>(source),
                                                                static_cast<std::uint16_t*>(destination));
  else
    average_stack<std::uint16_t, std::uint16_t, 1, 65535, Acc>(n, w, h, outStride, spp, photoSamples,
                                                               static_cast<const std::uint16_t*>(source),
                                                               static_cast<std::uint16_t*>(destination));
}

}  // namespace

int moyenne(std::uint32_t n, int w, int h, int outStride, int spp, int bitsIn, int bitsOut, const void* source,
            void* destination) {
  // Comes before the other checks, so an empty picture returns 0 even with null pointers.
  if (h < 1) return 0;
  std::size_t photoSamples = 0;
  if (!fusion_depths_supported(bitsIn, bitsOut) || !source || !destination ||
      !fusion_stack_sizes_ok(n, w, h, spp, outStride, &photoSamples))
    return -1;
  // Up to 65536 photos every sum (times 256 for 8-bit photos into 16 bits) fits 32 bits.
  if (n <= 65536)
    run<std::uint32_t>(n, w, h, outStride, spp, bitsIn, bitsOut, photoSamples, source, destination);
  else
    run<std::uint64_t>(n, w, h, outStride, spp, bitsIn, bitsOut, photoSamples, source, destination);
  return h;
}

}  // namespace vt
