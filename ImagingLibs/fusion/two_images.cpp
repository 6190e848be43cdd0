/*
 * Blends two photos of a packed stack into one picture, pixel by pixel. vt_combi_2images checks
 * the arguments and picks the sample types, combine ranks the two photos by brightness, and
 * blend_two builds a blurred weight mask from the darker one and mixes both with it. Where the
 * darker photo is bright its own pixels dominate, elsewhere the brighter photo does. The mask
 * lives inside the destination until the final loop overwrites it, so source and destination must
 * not overlap.
 */
#include "fusion/two_images.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"
#include "fusion/mask_blur.h"
#include "fusion/stack_checks.h"

namespace vt {

namespace {

constexpr int kBlurBefore = 10;     // horizontal window x − 10 .. x + 9, vertical y − 10 .. y + 10
constexpr int kBlurAfterRow = 9;
constexpr int kBlurAfterCol = 10;
constexpr int kSampledSide = 50;    // at most 50 columns and 50 rows are measured
constexpr std::uint64_t kBrightnessDivisor = 2500;

// outStride counts samples, not bytes, and may exceed w × spp; blend_two leaves the padding at
// each row's end unwritten.
struct Layout {
  int w, h, spp, outStride;
  int chans[3];  // samples 0, 1, 2, or sample 0 three times for one-sample pixels
};

// Upper 8 bits of a sample: 16-bit samples are measured by their high byte.
template <class In>
inline std::uint32_t level8(In v) {
  if constexpr (sizeof(In) == 2) return static_cast<std::uint32_t>(v) >> 8;
  return v;
}

// Sums a sparse grid of pixels. The result serves only to compare two photos of the same layout:
// the divisor does not follow the number of pixels measured, and the integer division makes nearly
// equal photos tie.
template <class In>
std::uint64_t brightness(const Layout& L, const In* photo) {
  // The + 1 keeps the grid within its limit: width 99 gives step 2 and 50 columns, width 100 gives
  // step 3 and 34.
  const int sx = L.w > kSampledSide ? L.w / kSampledSide + 1 : 1;
  const int sy = L.h > kSampledSide ? L.h / kSampledSide + 1 : 1;
  std::uint64_t total = 0;
  for (int y = 0; y < L.h; y += sy) {
    const In* row = photo + static_cast<std::size_t>(y) * L.w * L.spp;
    for (int x = 0; x < L.w; x += sx) {
      const In* px = row + static_cast<std::size_t>(x) * L.spp;
      total += level8(px[L.chans[0]]) + level8(px[L.chans[1]]) + level8(px[L.chans[2]]);
    }
  }
  return total / (static_cast<std::uint64_t>(L.spp) * kBrightnessDivisor);
}

// Returns the height, or −4 when the blur plane cannot be allocated; by then the destination
// already holds mask bytes.
template <class In, class Out>
int blend_two(const Layout& L, const In* darker, const In* brighter, Out* dst) {
  const std::size_t rowBytes = static_cast<std::size_t>(L.outStride) * sizeof(Out);
  const BytePlane mask{reinterpret_cast<std::uint8_t*>(dst), static_cast<std::ptrdiff_t>(L.spp * sizeof(Out)),
                       static_cast<std::ptrdiff_t>(rowBytes)};
  const std::size_t rowSamples = static_cast<std::size_t>(L.w) * L.spp;

  // Brightness mask of the darker photo, kept in the first byte of each destination pixel.
  for (int y = 0; y < L.h; ++y) {
    const In* row = darker + static_cast<std::size_t>(y) * rowSamples;
    for (int x = 0; x < L.w; ++x) {
      const In* px = row + static_cast<std::size_t>(x) * L.spp;
      const int s = static_cast<int>(level8(px[L.chans[0]]) + level8(px[L.chans[1]]) + level8(px[L.chans[2]]));
      // A sum of 204 gives 128, black gives 50, and sums from 536 up reach 255, so before blurring
      // even a black pixel of the darker photo keeps a weight of 50/256.
      const int m = static_cast<int>(static_cast<float>(s - 204) * 0.38333333f) + 128;
      mask.at(x, y) = static_cast<std::uint8_t>(std::clamp(m, 0, 255));
    }
  }

  auto plane = try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(L.w) * static_cast<std::size_t>(L.h));
  if (!plane) return -4;
  const BytePlane tmp{plane.get(), 1, L.w};
  blur_rows_skip_first(mask, tmp, L.w, L.h, kBlurBefore, kBlurAfterRow);
  blur_cols_skip_first(tmp, mask, L.w, L.h, kBlurBefore, kBlurAfterCol);
  plane.reset();

  const int nOut = L.spp > 1 ? 3 : 1;
  for (int y = 0; y < L.h; ++y) {
    const std::size_t r = static_cast<std::size_t>(y) * rowSamples;
    Out* out = dst + static_cast<std::size_t>(y) * L.outStride;
    for (int x = 0; x < L.w; ++x) {
      const std::size_t p = static_cast<std::size_t>(x) * L.spp;
      // Read before the channel loop, because writing sample 0 overwrites this pixel's mask byte.
      // The largest weight is 255/256, so the brighter photo never drops out entirely.
      const float t = static_cast<float>(mask.at(x, y)) * (1.0f / 256.0f);
      for (int c = 0; c < nOut; ++c) {
        const float d = static_cast<float>(darker[r + p + c]);
        const float g = static_cast<float>(brighter[r + p + c]);
        float value = d * t + g * (1.0f - t);
        int limit = 65535;
        if constexpr (sizeof(In) == 1) {
          if constexpr (sizeof(Out) == 1) {
            limit = 255;
          } else {
            value = value * 255.0f;  // 8-bit photos into 16 bits: 255 becomes 65025
          }
        }
        // The fraction is cut off, not rounded: 100 and 101 at weight 0.5 give 100. Samples after
        // the third are not written.
        out[p + c] = static_cast<Out>(std::clamp(static_cast<int>(value), 0, limit));
      }
    }
  }
  return L.h;
}

template <class In, class Out>
int combine(const Layout& L, int a, int b, std::size_t photoSamples, const void* source, void* destination) {
  const In* stack = static_cast<const In*>(source);
  const In* pa = stack + static_cast<std::size_t>(a) * photoSamples;
  const In* pb = stack + static_cast<std::size_t>(b) * photoSamples;
  // The darker photo has the lower brightness; on a tie it is photo a.
  const bool bDarker = brightness(L, pb) < brightness(L, pa);
  return blend_two<In, Out>(L, bDarker ? pb : pa, bDarker ? pa : pb, static_cast<Out*>(destination));
}

}  // namespace

// Returns the height on success, 0 for a height below 1 whatever the other arguments are, and −1
// for refused ones. Two samples per pixel are refused because the blend reads either one sample or
// three. a and b may be equal.
int vt_combi_2images(int n, int a, int b, int w, int h, int outStride, int bitsIn, int bitsOut, int spp,
                     const void* source, void* destination) {
  if (h < 1) return 0;
  std::size_t photoSamples = 0;
  if (n < 1 || a < 0 || a >= n || b < 0 || b >= n || w < 2 || h < 2 || spp < 1 || spp == 2 ||
      !fusion_depths_supported(bitsIn, bitsOut) || !source || !destination ||
      !fusion_stack_sizes_ok(static_cast<std::uint64_t>(n), w, h, spp, outStride, &photoSamples))
    return -1;
  Layout L{w, h, spp, outStride, {0, 0, 0}};
  if (spp > 1) {
    L.chans[1] = 1;
    L.chans[2] = 2;
  }
  if (bitsIn == 8 && bitsOut == 8) return combine<std::uint8_t, std::uint8_t>(L, a, b, photoSamples, source, destination);
  if (bitsIn == 8) return combine<std::uint8_t, std::uint16_t>(L, a, b, photoSamples, source, destination);
  return combine<std::uint16_t, std::uint16_t>(L, a, b, photoSamples, source, destination);
}

}  // namespace vt
