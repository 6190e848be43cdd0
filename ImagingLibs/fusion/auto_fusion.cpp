#include "fusion/auto_fusion.h"

#include <algorithm>
#include <cstddef>

#include "fusion/average.h"
#include "fusion/mask_blur.h"
#include "fusion/stack_checks.h"

namespace vt {

namespace {

struct Layout {
  int w, h, spp, outStride, swapRB;
  int c0, c1, c2;  // samples 0, (spp − 1)/2, spp − 1
};

// Inverse luminance of the mean values: the first sample weighs 19, the middle 183, the
// last 54. Means is 8 for 8-bit means, 16 for 16-bit ones.
template <int Means, class Out>
void inverse_luminance(const Layout& L, const Out* dst, std::uint8_t* mask) {
  for (int y = 0; y < L.h; ++y) {
    const Out* row = dst + static_cast<std::size_t>(y) * L.outStride;
    std::uint8_t* m = mask + static_cast<std::size_t>(y) * L.w;
    for (int x = 0; x < L.w; ++x) {
      const Out* px = row + static_cast<std::size_t>(x) * L.spp;
      const std::int64_t lum = (19 * static_cast<std::int64_t>(px[L.c0]) + 183 * static_cast<std::int64_t>(px[L.c1]) +
                                54 * static_cast<std::int64_t>(px[L.c2])) >>
                               Means;
      m[x] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(255 - lum, 0, 255));
    }
  }
}

// Soft-light blend of mean a with mask m in fixed point (slightly darker than the exact form).
template <int Means>
inline int soft_light(int a, int m) {
  if constexpr (Means == 8) {
    const int r = ((255 - (((255 - m) * (255 - a)) >> 8)) * a + ((a * m) >> 8) * (255 - a)) >> 8;
    return std::min(r, 255);
  } else {
    const int r = ((255 - (((255 - m) * (65535 - a)) >> 16)) * a + ((a * m) >> 16) * (65535 - a)) >> 8;
    return std::min(r, 65535);
  }
}

template <int Means, class Out>
void blend(const Layout& L, const std::uint8_t* mask, Out* dst) {
  for (int y = 0; y < L.h; ++y) {
    Out* row = dst + static_cast<std::size_t>(y) * L.outStride;
    const std::uint8_t* mrow = mask + static_cast<std::size_t>(y) * L.w;
    for (int x = 0; x < L.w; ++x) {
      Out* px = row + static_cast<std::size_t>(x) * L.spp;
      const int m = mrow[x];
      const int r0 = soft_light<Means>(px[L.c0], m);
      const int r1 = soft_light<Means>(px[L.c1], m);
      const int r2 = soft_light<Means>(px[L.c2], m);
      px[L.c1] = static_cast<Out>(r1);
      px[L.swapRB ? L.c2 : L.c0] = static_cast<Out>(r0);
      px[L.swapRB ? L.c0 : L.c2] = static_cast<Out>(r2);
    }
  }
}

template <int Means, class Out>
void finish(const Layout& L, int radius, std::uint8_t* planes, Out* dst) {
  std::uint8_t* mask = planes;
  std::uint8_t* blurred = planes + static_cast<std::size_t>(L.w) * L.h;
  inverse_luminance<Means>(L, dst, mask);
  if (L.spp == 1) return;  // one-sample pixels keep the plain average
  const BytePlane maskPlane{mask, 1, L.w};
  const BytePlane blurPlane{blurred, 1, L.w};
  blur_rows_skip_first(maskPlane, blurPlane, L.w, L.h, radius, radius - 1);
  blur_cols_skip_first(blurPlane, maskPlane, L.w, L.h, radius, radius);
  blend<Means>(L, mask, dst);
}

}  // namespace

int hsauto(int n, int w, int h, int outStride, int swapRB, int bitsIn, int bitsOut, int spp, std::uint8_t* work,
           void* source, void* destination) {
  if (h < 1) return 0;
  std::size_t photoSamples = 0;
  if (n < 1 || w < 2 || h < 2 || !fusion_depths_supported(bitsIn, bitsOut) || !source || !destination ||
      !fusion_stack_sizes_ok(static_cast<std::uint64_t>(n), w, h, spp, outStride, &photoSamples))
    return -1;
  // 1. The average, exactly as the Average method writes it. It reads the whole stack before
  // the mask is written, so the mask may then take the first photo's storage.
  const int r = moyenne(static_cast<std::uint32_t>(n), w, h, outStride, spp, bitsIn, bitsOut, source, destination);
  if (r < 0) return r;
  Layout L{w, h, spp, outStride, swapRB, 0, (spp - 1) / 2, spp - 1};
  std::uint8_t* planes = work ? work : static_cast<std::uint8_t*>(source);
  // Blur radius 4n + 2; a window wider than the image counts the same pixels as one just
  // past its edges, so the radius is capped there (which keeps the sum in range for any n).
  const int radius = static_cast<int>(std::min<std::int64_t>(4 * static_cast<std::int64_t>(n) + 2,
                                                            static_cast<std::int64_t>(std::max(w, h)) + 1));
  if (bitsIn == 8 && bitsOut == 8)
    finish<8>(L, radius, planes, static_cast<std::uint8_t*>(destination));
  else
    finish<16>(L, radius, planes, static_cast<std::uint16_t*>(destination));
  return h;
}

}  // namespace vt
