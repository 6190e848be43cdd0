/*
 * Blurs byte planes with a separable Gaussian and applies hue, sharpening and curve changes to
 * pixels in place. post_adj splits the rows into bands, each band runs post_adj_orig on a window
 * with extra context rows, and post_adj_orig blurs the lightness of that window through
 * vt_downtower. The HSL image is complete before the first pixel is written and is only read
 * afterwards, because neighbouring bands share its rows while each changes its own rows of the
 * pixels.
 */
#include "foundation/finishing.h"

#include <cmath>
#include <memory>

#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "foundation/threads.h"

namespace vt {

namespace {
using idx = std::ptrdiff_t;
}  // namespace

// The horizontal pass fills the whole temporary plane before the vertical pass writes the first
// output byte; this is what lets in and out be the same plane.
int vt_downtower(int halfWidth, int width, int height, int step, int bitsPerSample, int /*unused*/,
                 const std::uint8_t* in, std::uint8_t* out) {
  if (bitsPerSample != 8) return -2;
  if (!in || !out || halfWidth < 0 || step < 1) return -1;
  if (width < 1 || height < 1) return height > 0 ? height : 0;
  const int r = halfWidth;
  auto weights = try_alloc<double>(static_cast<std::size_t>(2) * r + 1);
  auto temp = try_alloc<std::uint8_t>(static_cast<std::size_t>(width) * height);
  auto acc = try_alloc<double>(static_cast<std::size_t>(width));
  if (!weights || !temp || !acc) return -4;
  double* w = weights.get();
  // A half-width of 0 would divide by zero below; the single weight 1 makes both passes a copy.
  if (r == 0) {
    w[0] = 1.0;
  } else {
    for (int i = 0; i <= 2 * r; ++i) {
      const double t = static_cast<double>(i - r) / r;
      // For r = 2 the five weights are about 0.135, 0.607, 1, 0.607 and 0.135.
      w[i] = std::exp(-2.0 * t * t);
    }
  }
  double full = 0.0;  // the sum of all weights, for outputs whose window lies inside
  for (int i = 0; i <= 2 * r; ++i) full += w[i];
  // Truncated; the tiny bias keeps the rounding noise of the sum from turning a flat area of
  // value v into v − 1.
  auto quantise = [](double sum, double wsum) {
    const int v = static_cast<int>(sum / wsum + 1e-9);
    return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  };

  // Horizontal pass into the temporary plane. Every output sums its weighted inputs in
  // ascending order and divides by the sum of the weights used.
  std::uint8_t* t = temp.get();
  const idx rowBytes = static_cast<idx>(width) * step;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* src = in + y * rowBytes;
    std::uint8_t* dst = t + static_cast<idx>(y) * width;
    for (int x = 0; x < width; ++x) {
      const int lo = x - r < 0 ? 0 : x - r;
      const int hi = x + r > width - 1 ? width - 1 : x + r;
      double sum = 0.0;
      const double* wx = w + (r - x);
      for (int k = lo; k <= hi; ++k) sum += wx[k] * src[static_cast<idx>(k) * step];
      double wsum = full;
      // The window is clipped at an edge, so only the weights in use are summed. At x = 0 with r =
      // 2 and a wide enough row, columns 0 to 2 count and the divisor is about 1.742 instead of
      // 2.484.
      if (lo != x - r || hi != x + r) {
        wsum = 0.0;
        for (int k = lo; k <= hi; ++k) wsum += wx[k];
      }
      dst[x] = quantise(sum, wsum);
    }
  }
  // Vertical pass, a row of accumulators at a time (the same sums, in the same order).
  double* a = acc.get();
  for (int y = 0; y < height; ++y) {
    const int lo = y - r < 0 ? 0 : y - r;
    const int hi = y + r > height - 1 ? height - 1 : y + r;
    for (int x = 0; x < width; ++x) a[x] = 0.0;
    double wsum = 0.0;
    for (int k = lo; k <= hi; ++k) {
      const double wk = w[k - y + r];
      const std::uint8_t* row = t + static_cast<idx>(k) * width;
      for (int x = 0; x < width; ++x) a[x] += wk * row[x];
      wsum += wk;
    }
    if (lo == y - r && hi == y + r) wsum = full;
    std::uint8_t* dst = out + y * rowBytes;
    // Only every step-th byte is written; the bytes between keep their values.
    for (int x = 0; x < width; ++x) dst[static_cast<idx>(x) * step] = quantise(a[x], wsum);
  }
  return height;
}

// The context rows matter only through the HSL image and its blur; samples are read and written
// just in firstRow..endRow − 1. Every allocation and the blur come before the pixel loop, so an
// error return leaves the pixels untouched.
int post_adj_orig(int width, int rows, int firstRow, int endRow, int spp, int swap, int rowStride,
                  int bits, const std::uint16_t* curve, const float* hueTable,
                  const SharpenParams* sharpen, const std::uint8_t* hsl, void* pixels) {
  if (bits != 8 && bits != 16) return -2;
  if (!pixels || spp < 1) return -1;
  if (firstRow < 0) firstRow = 0;
  if (endRow > rows) endRow = rows;
  if (width < 1 || rows < 1 || firstRow >= endRow) return endRow;

  // 1. The hue table resampled to the 256 hue steps of the HSL image.
  float hue[256];
  for (int k = 0; k < 256; ++k) {
    // Maps a hue byte to a degree: 128 gives 180.2 + 0.5, cut to entry 180. The cap keeps the
    // index inside the 360 entries.
    int at = static_cast<int>(static_cast<double>(static_cast<float>(k) * 1.4078432f) + 0.5);
    if (at > 359) at = 359;
    hue[k] = hueTable ? hueTable[at] : 0.0f;
  }
  const bool sixteen = bits == 16;
  const int top = sixteen ? 65535 : 255;
  // Filled only for an 8-bit image with a curve, the one case that reads it. An identity curve
  // stays one: k = 200 reads entry 51200, and 51200 >> 8 is 200.
  std::uint16_t curve8[256];
  if (curve && !sixteen)
    for (int k = 0; k < 256; ++k) curve8[k] = static_cast<std::uint16_t>(curve[256 * k] >> 8);

  const std::size_t plane = static_cast<std::size_t>(width) * static_cast<std::size_t>(rows);
  std::unique_ptr<std::uint8_t[]> ownHsl;
  if (!hsl) {
    ownHsl = try_alloc<std::uint8_t>(3 * plane);
    if (!ownHsl) return -4;
    get_hsl_orig(width, rows, spp, swap, rowStride, bits, pixels, ownHsl.get());
    hsl = ownHsl.get();
  }

  // 2. Sharpening: the window's lightness plane and its blur.
  const bool sharpening = sharpen && sharpen->amount > 0.0f;
  std::unique_ptr<std::uint8_t[]> blurred;
  if (sharpening) {
    // The lightness plane, blurred in place.
    blurred = try_alloc<std::uint8_t>(plane);
    if (!blurred) return -4;
    for (std::size_t i = 0; i < plane; ++i) blurred[i] = hsl[3 * i + 2];
    // The half-width is twice the radius, truncated: radius 1.5 gives 3. The range test keeps NaN,
    // negative and huge values away from the integer conversion and turns them into 0.
    const double hw = 2.0 * static_cast<double>(sharpen->radius);
    const int half = hw > 0 && hw < 1e6 ? static_cast<int>(hw) : 0;
    const int r = vt_downtower(half, width, rows, 1, 8, 0, blurred.get(), blurred.get());
    if (r < 0) return r;
  }
  const float amount = sharpening ? sharpen->amount : 0.0f;
  const float thr = sharpening ? sharpen->threshold : 0.0f;
  // The threshold is truncated, so 2.9 acts as 2. A huge one becomes 1 << 30, which no difference
  // of bytes exceeds; NaN and hugely negative ones become −1, which even a difference of 0
  // exceeds.
  const int threshold = thr > -1e9f && thr < 1e9f ? static_cast<int>(thr) : (thr > 0 ? 1 << 30 : -1);

  // 3. Every pixel of the rows to write.
  const int ri = swap ? spp - 1 : 0, gi = (spp - 1) / 2, bi = swap ? 0 : spp - 1;
  for (int y = firstRow; y < endRow; ++y) {
    for (int x = 0; x < width; ++x) {
      // p counts pixels in the packed HSL and blur planes, while at counts samples in the image,
      // whose rows may be padded to rowStride samples.
      const idx p = static_cast<idx>(y) * width + x;
      const std::uint8_t* h = hsl + 3 * p;
      const idx at = static_cast<idx>(rowStride) * y + static_cast<idx>(x) * spp;
      int v[3];
      if (sixteen) {
        const auto* s = static_cast<const std::uint16_t*>(pixels) + at;
        v[0] = s[ri];
        v[1] = s[gi];
        v[2] = s[bi];
      } else {
        const auto* s = static_cast<const std::uint8_t*>(pixels) + at;
        v[0] = s[ri];
        v[1] = s[gi];
        v[2] = s[bi];
      }
      float hslv[3] = {h[0] / 255.0f, h[1] / 255.0f, h[2] / 255.0f};
      // Pixels that neither step touches keep their original samples; a trip through the 8-bit HSL
      // values would lose precision.
      bool changed = false;
      const float e = hue[h[0]];
      if (e != 0.0f) {
        double s = static_cast<double>(hslv[1]) * (1.0 + static_cast<double>(e));
        hslv[1] = static_cast<float>(s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s));
        changed = true;
      }
      if (sharpening) {
        const int b = blurred[static_cast<std::size_t>(p)];
        const int diff = h[2] - b;
        if ((diff < 0 ? -diff : diff) > threshold) {
          // Moves the lightness away from its blur: with b = 100, a lightness of 110 and amount 2
          // the result is 120. An amount of 1 gives the lightness back, and one below 1 softens.
          const float nv = static_cast<float>(b) + static_cast<float>(diff) * amount;
          hslv[2] = nv < 0.0f ? 0.0f : (nv > 255.0f ? 1.0f : nv / 255.0f);
          changed = true;
        }
      }
      if (changed) {
        float rgb[3];
        hsl2rgb_norm(hslv, rgb);
        for (int c = 0; c < 3; ++c) {
          const float f = rgb[c] * static_cast<float>(top);
          // The negated comparison also sends NaN to 0. The result stays within 0..top, which the
          // curve lookup below relies on for its index.
          v[c] = !(f > 0.0f) ? 0 : (f >= static_cast<float>(top) ? top : static_cast<int>(f));
        }
      }
      if (curve)
        for (int c = 0; c < 3; ++c) v[c] = sixteen ? curve[v[c]] : curve8[v[c]];
      if (sixteen) {
        auto* d = static_cast<std::uint16_t*>(pixels) + at;
        d[ri] = static_cast<std::uint16_t>(v[0]);
        d[gi] = static_cast<std::uint16_t>(v[1]);
        d[bi] = static_cast<std::uint16_t>(v[2]);
      } else {
        auto* d = static_cast<std::uint8_t*>(pixels) + at;
        d[ri] = static_cast<std::uint8_t>(v[0]);
        d[gi] = static_cast<std::uint8_t>(v[1]);
        d[bi] = static_cast<std::uint8_t>(v[2]);
      }
    }
  }
  return endRow;
}

namespace {

// The arguments common to all bands of one post_adj call. The pointers are borrowed and must
// outlive the bands.
struct PostAdjArgs {
  int width, height, spp, swap, rowStride, bits;
  const std::uint16_t* curve;
  const float* hueTable;
  const SharpenParams* sharpen;
  const std::uint8_t* hsl;
  void* pixels;
};

// One band: its rows widened by the blur's reach on both sides, clipped to the image.
int post_adj_threaded(const PostAdjArgs& a, int band, int bands, int overlap) {
  // The last band takes the remainder: 10 rows in 3 bands give rows 0–2, 3–5 and 6–9. With an
  // overlap of 2 the middle band's window is rows 1–7, and it writes window rows 2 to 4.
  const int c = a.height / bands;
  const int first = band * c;
  const int end = band == bands - 1 ? a.height : first + c;
  const int winStart = first - overlap > 0 ? first - overlap : 0;
  const int winEnd = end + overlap < a.height ? end + overlap : a.height;
  // rowStride counts samples, so the byte offset needs the sample size as well; the HSL rows are
  // packed at 3 bytes a pixel.
  auto* px = static_cast<std::uint8_t*>(a.pixels) +
             static_cast<idx>(a.bits / 8) * a.rowStride * winStart;
  const std::uint8_t* hsl = a.hsl + 3 * static_cast<idx>(a.width) * winStart;
  return post_adj_orig(a.width, winEnd - winStart, first - winStart, end - winStart, a.spp, a.swap,
                       a.rowStride, a.bits, a.curve, a.hueTable, a.sharpen, hsl, px);
}

}  // namespace

int post_adj(int threads, int width, int height, int spp, int swap, int rowStride, int bits,
             const std::uint16_t* curve, const float* hueTable, const SharpenParams* sharpen,
             const std::uint8_t* hsl, void* pixels) {
  if (bits != 8 && bits != 16) return -2;
  if (!pixels || spp < 1) return -1;
  if (width < 1 || height < 1) return 0;
  const int T = clamp_threads(threads);
  // Bands of two rows or fewer are not worth splitting: 20 rows on 8 threads run as a single
  // window.
  if (T < 2 || height / T <= 2)
    return post_adj_orig(width, height, 0, height, spp, swap, rowStride, bits, curve, hueTable,
                         sharpen, hsl, pixels);

  // The bands read the HSL image of their windows: make it once for all of them.
  std::unique_ptr<std::uint8_t[]> ownHsl;
  // A band making its own HSL image would read context rows that a neighbour may already have
  // changed, and the result would depend on timing.
  if (!hsl) {
    ownHsl = try_alloc<std::uint8_t>(static_cast<std::size_t>(3) * width * height);
    if (!ownHsl) return -4;
    get_hsl(T, width, height, spp, swap, rowStride, bits, pixels, ownHsl.get());
    hsl = ownHsl.get();
  }
  // Rows each band reads beyond its own on either side: the blur's half-width plus one.
  const double reach = sharpen ? 2.0 * static_cast<double>(sharpen->radius) : 0.0;
  // Radius 1.5 gives 3 + 1 = 4 rows. The reach is capped at the height, which also keeps the
  // conversion in range; a band clips its window to the image anyway.
  const int overlap = (reach > 0 && reach < height ? static_cast<int>(reach) : (reach >= height ? height : 0)) + 1;
  const PostAdjArgs args{width, height, spp, swap, rowStride, bits, curve, hueTable, sharpen, hsl,
                         pixels};
  // Each band writes only its own slot, so the results need no lock.
  int results[kMaxThreads] = {};
  run_bands(T, [&](int band) { results[band] = post_adj_threaded(args, band, T, overlap); });
  for (int i = 0; i < T; ++i)
    if (results[i] < 0) return results[i];  // a failed band is reported, not hidden
  return results[T - 1];
}

}  // namespace vt
