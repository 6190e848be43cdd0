/*
 * Blends a stack of photos into one image as a weighted mean for each pixel. vt_combi_intensive
 * checks the arguments and picks the sample types; intensive then turns the photos into 8-bit
 * luminance planes, smooths them, and looks up each smoothed level in a table of weights centred
 * on mid-grey. The two colour conversions serve the optional saturation step on the blended pixel.
 * The destination may hold luminance until the last photo is smoothed, so blending starts only
 * after that, and the destination must not overlap the source.
 */
#include "fusion/intensive.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/method_settings.h"
#include "foundation/threads.h"
#include "fusion/range_smoothing.h"
#include "fusion/stack_checks.h"

namespace vt {

int rgb_to_hsl(const float rgb[3], float hsl[3]) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
  const float L = (mx + mn) * 0.5f;
  float H = 0.0f, S = 0.0f;
  // Grey has no hue: with equal components H and S stay 0 and the divisions by d are skipped.
  if (mx != mn) {
    const float d = mx - mn;
    // The divisor is the widest spread possible at this lightness, which keeps S within 0 … 1 for
    // components in that range.
    S = L < 0.5f ? d / (mx + mn) : static_cast<float>(static_cast<double>(d) / (2.0 - mx - mn));
    if (r == mx)
      H = (g - b) / d;
    else if (g == mx)
      H = (b - r) / d + 2.0f;
    else
      H = (r - g) / d + 4.0f;
    // H counts sixths of the colour circle up to here. With red largest and blue above green it is
    // negative: (1, 0, 0.5) gives −0.5, then −0.083, wrapped to 0.917.
    H /= 6.0f;
    if (H < 0.0f) H += 1.0f;
    if (H > 1.0f) H -= 1.0f;
  }
  hsl[0] = H;
  hsl[1] = S;
  hsl[2] = L;
  return 1;
}

int hsl_to_rgb(const float hsl[3], float rgb[3]) {
  const float H = hsl[0], S = hsl[1], L = hsl[2];
  if (S == 0.0f) {
    rgb[0] = rgb[1] = rgb[2] = L;
    return 1;
  }
  // For S above 0, q and p are the largest and smallest component, with p + q = 2L. Hue 0.083, S 1
  // and L 0.5 give q = 1 and p = 0; the three hues become 0.417, 0.083 and 0.75, and the
  // components 1, 0.5 and 0.
  const float q = static_cast<float>(L > 0.5f ? static_cast<double>(L) + S - static_cast<double>(S) * L
                                              : static_cast<double>(L) * (1.0 + S));
  const float p = 2.0f * L - q;
  const float hues[3] = {H + 1.0f / 3.0f, H, H - 1.0f / 3.0f};
  for (int c = 0; c < 3; ++c) {
    float t = hues[c];
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (6.0f * t < 1.0f)
      rgb[c] = p + (q - p) * 6.0f * t;
    else if (2.0f * t < 1.0f)
      rgb[c] = q;
    else if (3.0f * t < 2.0f)
      rgb[c] = p + (q - p) * (4.0f - 6.0f * t);
    else
      rgb[c] = p;
  }
  return 1;
}

namespace {

template <class In, class Out>
int intensive(int nThreads, int radius, int n, int w, int h, int outStride, float strength, float saturation, int spp,
              std::size_t photoSamples, const In* src, Out* dst) {
  // Steepness of the weights: strength 0 gives 10, strength 50 gives 50. Below −12.5 it turns
  // negative and the weights grow away from mid-grey instead.
  const float k = static_cast<float>(0.8 * strength + 10.0);
  const float f = static_cast<float>(0.1 * saturation + 1.0);
  const bool satOn = slot_as_int(saturation) != 0;
  // One weight for each level distance 0 … 150; 150 is also the cut-off handed to the smoothing,
  // which reads up to K[150].
  auto K = try_alloc<float>(151);
  if (!K) return -4;
  const std::size_t planeBytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  // Not zero-filled: the smoothing writes every pixel of every plane.
  auto planes = try_alloc<std::uint8_t>(planeBytes * static_cast<std::size_t>(n));
  if (!planes) return -4;
  float T[256];
  for (int v = 0; v < 256; ++v) {
    const float u = static_cast<float>(v) / 255.0f - 0.5f;
    T[v] = std::exp(-(u * u * k));
  }
  K[0] = 1.0f;
  for (int d = 1; d <= 150; ++d) {
    const float u = static_cast<float>(d) / 150.0f;
    // Falls from 1 at distance 0 through 0.47 at 75 to 0.05 at 150, so neighbours of a very
    // different level count little and edges survive.
    K[d] = std::exp(-3.0f * (u * u));
  }
  // With one sample per pixel all three indices are 0, and the three-channel code below reads and
  // writes that sample three times.
  const int c0 = 0, c1 = (spp - 1) / 2, c2 = spp - 1;
  const int shift = sizeof(In) == 2 ? 16 : 8;
  std::uint8_t* scratch = reinterpret_cast<std::uint8_t*>(dst);
  // The per-pixel steps are split by rows over the threads: each pixel depends on itself alone.
  const int rowThreads = row_band_count(nThreads, h);
  auto luminance = [&](const In* photo, std::uint8_t* out, int y0, int y1) {
    for (std::size_t p = static_cast<std::size_t>(y0) * w; p < static_cast<std::size_t>(y1) * w; ++p) {
      const In* px = photo + p * spp;
      // The factors add up to 256, so full scale maps to 255 at either depth: 65535 × 256 >> 16 =
      // 255. The sum stays below 2^24 and fits 32 bits.
      const std::uint32_t Y = (54u * px[c0] + 183u * px[c1] + 19u * px[c2]) >> shift;
      out[p] = static_cast<std::uint8_t>(std::min<std::uint32_t>(Y, 255));
    }
  };
  // With several threads and room for every photo's luminance, all luminances are computed in
  // one band launch and all planes smoothed together (their tiles share the workers); each
  // plane gets the same bytes as when smoothed alone. Otherwise one photo after the other
  // through the output's scratch.
  std::unique_ptr<std::uint8_t[]> lumAll;
  // A failed allocation is no error here: lumAll stays empty and the one-by-one path runs.
  if (nThreads >= 2 && n >= 2) lumAll = try_alloc<std::uint8_t>(planeBytes * static_cast<std::size_t>(n));
  if (lumAll) {
    run_row_bands(h, rowThreads, [&](int y0, int y1) {
      for (int i = 0; i < n; ++i)
        luminance(src + static_cast<std::size_t>(i) * photoSamples, lumAll.get() + i * planeBytes, y0, y1);
    });
    std::vector<const std::uint8_t*> from(static_cast<std::size_t>(n));
    std::vector<std::uint8_t*> to(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      from[static_cast<std::size_t>(i)] = lumAll.get() + i * planeBytes;
      to[static_cast<std::size_t>(i)] = planes.get() + i * planeBytes;
    }
    const int r = vt_smoothing_planes(nThreads, radius, 150, w, h, K.get(), n, from.data(), to.data());
    if (r < 0) return r;
    lumAll.reset();
  } else {
    // The scratch is reused, so photo i must be smoothed before the next luminance overwrites it.
    for (int i = 0; i < n; ++i) {
      const In* photo = src + static_cast<std::size_t>(i) * photoSamples;
      run_row_bands(h, rowThreads, [&](int y0, int y1) { luminance(photo, scratch, y0, y1); });
      const int r = vt_smoothing(nThreads, radius, 150, w, h, K.get(), scratch, planes.get() + i * planeBytes);
      if (r < 0) return r;
    }
  }
  K.reset();
  const float M = sizeof(Out) == 2 ? 65535.0f : 255.0f;
  const float invM = sizeof(Out) == 2 ? 1.0f / 65535.0f : 1.0f / 255.0f;
  // From 8 to 16 bits, 255 enters the sums as 65280 rather than 65535.
  const float scale = (sizeof(In) == 1 && sizeof(Out) == 2) ? 256.0f : 1.0f;
  const int top = static_cast<int>(M);
  run_row_bands(h, rowThreads, [&](int y0, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < w; ++x) {
      const std::size_t p = static_cast<std::size_t>(y) * w + x;
      float W = 0.0f, s[3] = {0.0f, 0.0f, 0.0f};
      for (int i = 0; i < n; ++i) {
        // The weight comes from the smoothed plane, the colour from the unsmoothed photo, so
        // detail is kept.
        const float t = T[planes[i * planeBytes + p]];
        const In* px = src + static_cast<std::size_t>(i) * photoSamples + p * spp;
        s[0] += t * (static_cast<float>(px[c0]) * scale);
        s[1] += t * (static_cast<float>(px[c1]) * scale);
        s[2] += t * (static_cast<float>(px[c2]) * scale);
        W += t;
      }
      float rgb[3] = {0.0f, 0.0f, 0.0f};
      // W is 0 when every weight underflows, as with a huge strength; the pixel then stays black
      // instead of dividing by 0.
      if (W > 0.0f)
        for (int c = 0; c < 3; ++c) rgb[c] = s[c] / W;
      if (satOn) {
        // HSL describes [0, 1] only. A weighted mean of samples lies inside the range, but its
        // single-precision sums can pass the top by a rounding step: clamped first.
        for (float& c : rgb) c = std::min(c * invM, 1.0f);
        float hsl[3];
        rgb_to_hsl(rgb, hsl);
        hsl[1] = std::min(1.0f, f * hsl[1]);
        hsl_to_rgb(hsl, rgb);
        for (float& c : rgb) c *= M;
      }
      Out* o = dst + static_cast<std::size_t>(y) * outStride + static_cast<std::size_t>(x) * spp;
      const int idx[3] = {c0, c1, c2};
      for (int c = 0; c < 3; ++c) {
        const float v = rgb[c];
        // The negated test sends NaN to 0 along with negative values, and values from M up are
        // caught before the cast, since converting a float beyond int's range is undefined.
        // Fractions are cut off: 117.9 becomes 117.
        o[idx[c]] = static_cast<Out>(!(v > 0.0f) ? 0 : (v >= M ? top : static_cast<int>(v)));
      }
    }
  });
  return h;
}

}  // namespace

int vt_combi_intensive(int nThreads, int radius, int n, int w, int h, int outStride, float strength,
                       float saturation, int spp, int bitsIn, int bitsOut, const void* source, void* destination) {
  // Tested first, so an image without rows returns 0 whatever the other arguments are.
  if (h < 1) return 0;
  std::size_t photoSamples = 0;
  // A count below 1 goes in as 0, because a negative n would turn into a huge unsigned number.
  if (!fusion_depths_supported(bitsIn, bitsOut) || !source || !destination ||
      !fusion_stack_sizes_ok(static_cast<std::uint64_t>(n < 1 ? 0 : n), w, h, spp, outStride, &photoSamples))
    return -1;
  // Settings that are not numbers count as 0.
  if (!(strength == strength)) strength = 0.0f;
  if (!(saturation == saturation)) saturation = 0.0f;
  // try_alloc reports a failure as null, but the pointer vectors in intensive throw; both end as
  // −4.
  try {
    if (bitsIn == 8 && bitsOut == 8)
      return intensive(nThreads, radius, n, w, h, outStride, strength, saturation, spp, photoSamples,
                       static_cast<const std::uint8_t*>(source), static_cast<std::uint8_t*>(destination));
    if (bitsIn == 8)
      return intensive(nThreads, radius, n, w, h, outStride, strength, saturation, spp, photoSamples,
                       static_cast<const std::uint8_t*>(source), static_cast<std::uint16_t*>(destination));
    return intensive(nThreads, radius, n, w, h, outStride, strength, saturation, spp, photoSamples,
                     static_cast<const std::uint16_t*>(source), static_cast<std::uint16_t*>(destination));
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
