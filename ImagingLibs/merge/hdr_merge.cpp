/*
 * Merges a bracketed stack in two passes and reads luminance percentiles from a histogram. The
 * entry point checks sizes and pointers, then the merge settles the factors, builds the curve,
 * thresholds and weight tables, and runs the first pass, which writes each pixel and gathers
 * luminance statistics. Pixels without a usable value are left as marks in the output itself,
 * because their fill values are known only once the whole image has been read. The second pass
 * replaces those marks, so it must run after the statistics are complete.
 */
#include "merge/hdr_merge.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <new>

#include "foundation/alloc.h"
#include "foundation/photo_luma.h"
#include "merge/exposure_estimation.h"

namespace vt {

namespace {

using std::size_t;

// Number of luminance codes, and so the length of each photo's row in the weight table.
constexpr int kCodes = 65536;
constexpr float kSaturatedMark = 999999999.0f;

// The comparison rejects NaN as well as zero and negatives, so 1 / f and log2(f) can be taken
// afterwards.
bool usable_factor(float f) { return f > 0.0f && std::isfinite(f); }

// Encodes a merged pixel: four zeros for black, four 255 bytes (the saturated mark) for
// values at the mark, otherwise the clamped RGBE encoding.
void encode_merged(float r, float g, float b, std::uint8_t* row, int width, int x) {
  float m = r;
  if (g > m) m = g;
  if (b > m) m = b;
  std::uint8_t px[4];
  if (m >= kSaturatedMark)
    px[0] = px[1] = px[2] = px[3] = 255;
  else
    rgbe_encode_clamped(r, g, b, px);  // also four zeros when m <= 1e-32
  // The four bytes of a pixel are not adjacent: each image row holds width R bytes, then G, B and
  // exponent bytes. With width 4, pixel 1 goes to offsets 1, 5, 9 and 13.
  row[x] = px[0];
  row[width + x] = px[1];
  row[2 * static_cast<size_t>(width) + x] = px[2];
  row[3 * static_cast<size_t>(width) + x] = px[3];
}

// Statistics carried from the first pass to the fills. yMin keeps its 1e9 start when no pixel is
// lit, so anyPositive must be checked before yMin is used as a fill. The count includes black
// pixels but leaves out those saturated in every photo.
struct FirstPass {
  float yMin = 1e9f;
  float yMax = 0.0f;
  double sum = 0.0;
  long long count = 0;
  bool anyPositive = false;
  bool anySaturated = false;
};

// Averages each pixel over the stack as sum(w × curve / factor) / sum(w). For example, linear
// values 0.3 at factor 1 and 0.6 at factor 2 both stand for 0.3; with weights 1 and 0.5 the sums
// are 0.45 and 1.5, giving 0.3 again.
template <class Sample>
void first_pass(ProgressCallback cb, int n, int width, int height, int spp, const float* curve,
                const int* order, const float* inv, const int* thresholds, const float* weights,
                const Sample* src, std::uint8_t* output, FirstPass* st) {
  // Brings 16-bit samples down to 8 bits for the luminance code only; the curve is still indexed
  // with the full sample.
  constexpr int kShift = sizeof(Sample) == 2 ? 8 : 0;
  const ColourSamples at3 = colour_samples(spp);
  const int gi = at3.g, bi = at3.b;
  const size_t photoSamples =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(spp);
  const int interval = height / 16;
  for (int r = 0; r < height; ++r) {
    // Progress is reported 16 times on tall images; the answer is ignored.
    if (interval > 0 && r % interval == 50)
      progress(cb, static_cast<float>(r) / static_cast<float>(height));
    const size_t rowStart = static_cast<size_t>(r) * static_cast<size_t>(width) * spp;
    std::uint8_t* row = output + 4 * static_cast<size_t>(width) * static_cast<size_t>(r);
    for (int x = 0; x < width; ++x) {
      const size_t at = rowStart + static_cast<size_t>(x) * spp;
      float sr = 0.0f, sg = 0.0f, sb = 0.0f, sw = 0.0f;
      int saturated = 0;
      for (int k = 0; k < n; ++k) {
        // p is the photo's position in the stack, which also indexes inv, thresholds and weights;
        // order only sets the sequence of summing.
        const int p = order[k];
        const Sample* px = src + static_cast<size_t>(p) * photoSamples + at;
        const int rs = px[0], gs = px[gi], bs = px[bi];
        const int c = luma_code(rs >> kShift, gs >> kShift, bs >> kShift);
        const float w = weights[static_cast<size_t>(p) * kCodes + c];
        const float wi = w * inv[p];
        sr += wi * curve[rs];
        sg += wi * curve[gs];
        sb += wi * curve[bs];
        sw += w;
        if (c > thresholds[p]) ++saturated;
      }
      float R = 0.0f, G = 0.0f, B = 0.0f;
      // Tested before the weight sum, because codes above the threshold weigh zero and such a
      // pixel would otherwise pass for black.
      if (saturated == n) {
        R = G = B = kSaturatedMark;
        st->anySaturated = true;
      } else if (sw > 0.0f) {
        R = sr / sw;
        G = sg / sw;
        B = sb / sw;
        const float Y = static_cast<float>(0.2 * R + 0.7 * G + 0.1 * B);
        if (Y < kSaturatedMark) {
          if (Y > st->yMax) st->yMax = Y;
          st->sum += Y;
          ++st->count;
        }
        if (Y > 0.0f && Y < st->yMin) {
          st->yMin = Y;
          st->anyPositive = true;
        }
      } else {
        // R, G and B stay zero here, so a pixel that is black in some photos and saturated in the
        // rest also gets the black mark.
        ++st->count;  // black or saturated in every photo: luminance 0 for the mean
      }
      encode_merged(R, G, B, row, width, x);
    }
  }
}

// Recognises marks by the exponent byte alone, so an ordinary pixel must not be encoded with 255
// there. Black is left as it is when fillBlack is false, since yMin then holds no measured value.
void second_pass(int width, int height, std::uint8_t* output, bool fillBlack, float yMin,
                 float yMax) {
  for (int r = 0; r < height; ++r) {
    std::uint8_t* row = output + 4 * static_cast<size_t>(width) * static_cast<size_t>(r);
    const std::uint8_t* e = row + 3 * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
      if (e[x] == 255)
        encode_merged(yMax, yMax, yMax, row, width, x);
      else if (e[x] == 0 && fillBlack)
        encode_merged(yMin, yMin, yMin, row, width, x);
    }
  }
}

int merge(ProgressCallback cb, int mode, int n, int width, int height, int spp, float evStep,
          int bps, int customGamma, float* curve, float* factors, const void* source,
          float* stats, std::uint8_t* output) {
  // A step of exactly -0.5 still uses the given factors, and a single photo is never estimated.
  const bool estimate = evStep > -0.5f && n > 1;
  if (n > 1 && !estimate)
    for (int i = 0; i < n; ++i)
      if (!usable_factor(factors[i])) return kErrArgument;

  const size_t count = static_cast<size_t>(n);
  auto order = try_alloc<int>(count);
  auto codes = try_alloc<int>(count);
  auto thresholds = try_alloc<int>(count);
  auto inv = try_alloc<float>(count);
  if (!order || !codes || !thresholds || !inv) return kErrNoMemory;

  // Linearising curve.
  const double gamma = customGamma == 1 ? static_cast<double>(curve[0]) : 2.2;
  const int L = 1 << bps;
  for (int i = 1; i < L; ++i)
    curve[i] = static_cast<float>(std::pow(static_cast<double>(i) / L, gamma));
  // Entry 0 copies entry 1, so a zero channel in an otherwise lit pixel contributes the smallest
  // step instead of nothing.
  curve[0] = curve[1];

  if (estimate) {
    mediane_images(n, width, height, spp * width, spp, bps, source, codes.get());
    if (guess_ev(0, n, codes.get(), factors, evStep) < 0) return kErrNoMemory;
    // An absurd step or brightness ratio can overflow the estimate.
    for (int i = 0; i < n; ++i)
      if (!usable_factor(factors[i])) return kErrArgument;
  }

  // Per-photo constants.
  if (n == 1) {
    order[0] = 0;
    inv[0] = 1.0f;
  } else {
    // Sorting has to follow the estimate, which may have rewritten the factors. order[0] is then
    // the photo with the smallest factor.
    if (fClassementCroissant(n, factors, order.get()) != n) return kErrNoMemory;
    for (int i = 0; i < n; ++i) inv[i] = 1.0f / factors[i];
  }
  merge_detail::saturation_thresholds(n, factors, order.get(), thresholds.get());

  if (height == 0) {
    // This is 256 × 1e9, the same value an image with no lit pixel reports from the untouched
    // yMin.
    stats[0] = 2.56e11f;
    stats[1] = 0.0f;
    stats[2] = 0.0f;
    return 0;
  }

  FirstPass st;
  {
    // Tabulating the weights replaces a calculation per pixel and photo with a lookup. The table
    // takes 256 KiB per photo, and the enclosing block releases it before the second pass.
    auto weights = try_alloc<float>(count * kCodes);
    if (!weights) return kErrNoMemory;
    for (int i = 0; i < n; ++i) {
      float* w = weights.get() + static_cast<size_t>(i) * kCodes;
      for (int j = 0; j < kCodes; ++j) w[j] = merge_detail::merge_weight(j, thresholds[i]);
    }
    if (bps == 8)
      first_pass(cb, n, width, height, spp, curve, order.get(), inv.get(), thresholds.get(),
                 weights.get(), static_cast<const std::uint8_t*>(source), output, &st);
    else
      first_pass(cb, n, width, height, spp, curve, order.get(), inv.get(), thresholds.get(),
                 weights.get(), static_cast<const std::uint16_t*>(source), output, &st);
  }

  // Without any positive luminance, black pixels stay black and saturated ones take the
  // largest value the curve gives, in the units of the smallest factor's photo.
  float fillMax = st.yMax;
  if (!st.anyPositive) {
    // The whole curve is searched because a negative custom gamma makes it fall, putting its
    // largest value at the start.
    float top = 0.0f;
    for (int i = 0; i < L; ++i)
      if (curve[i] > top) top = curve[i];
    fillMax = top * inv[order[0]];
  }
  stats[0] = 256.0f * st.yMin;
  stats[1] = 256.0f * st.yMax;
  stats[2] = st.count > 0 ? static_cast<float>(256.0 * (st.sum / static_cast<double>(st.count)))
                          : 0.0f;
  // With only black and saturated pixels, the reported range collapses to the value that the
  // saturated ones are filled with.
  if (!st.anyPositive && st.anySaturated) stats[0] = stats[1] = 256.0f * fillMax;
  if (mode == 2) return height;

  second_pass(width, height, output, st.anyPositive, st.yMin, fillMax);
  return height;
}

}  // namespace

namespace merge_detail {

// Reads the extremes through order, which must already be sorted by factor. For factors 0.25, 1
// and 4 the logs are -2, 0 and 2, so factor 1 has t = 0.5 and gets 64000 - 1920 = 62080. A single
// photo returns before factors is read, so that pointer may then be null.
void saturation_thresholds(int n, const float* factors, const int* order, int* thresholds) {
  if (n == 1) {
    thresholds[0] = 64000;
    return;
  }
  const float lo = std::log2(factors[order[0]]);
  const float hi = std::log2(factors[order[n - 1]]);
  for (int i = 0; i < n; ++i) {
    // Equal factors would make the division 0 / 0, so they take the common threshold instead.
    if (hi > lo) {
      const double t = (static_cast<double>(std::log2(factors[i])) - lo) / (static_cast<double>(hi) - lo);
      thresholds[i] = static_cast<int>(64000.0 - 3840.0 * t);
    } else {
      thresholds[i] = 64000;
    }
  }
}

// A squared parabola that peaks at code 32768 and is zero at black. The upper half uses a steeper
// k so that it falls almost to zero at h instead of at 65536, which avoids a visible jump where a
// photo drops out.
float merge_weight(int j, int h) {
  if (j <= 0 || j > h) return 0.0f;
  const float d = static_cast<float>(j) / 65536.0f - 0.5f;
  float k = 4.0f;
  if (j >= 32769) {
    const float q = 0.5f - static_cast<float>(h) / 65535.0f;
    k = 1.0f / (q * q);
  }
  const float v = 1.0f - k * d * d;
  return v * v;
}

}  // namespace merge_detail

int vt_hdr_merge(ProgressCallback progress, int mode, int n, int width, int height, int spp,
                 float evStep, int bps, int customGamma, float* curve, float* factors,
                 const void* source, float* stats, std::uint8_t* output) {
  if (n < 1 || width < 1 || height < 0 || spp < 1 || (bps != 8 && bps != 16)) return kErrArgument;
  // Factors may be null for one photo, and source and output may be null when height is 0, as
  // neither case reads them.
  if (!curve || !stats || (n > 1 && !factors) || (height > 0 && (!source || !output)))
    return kErrArgument;
  // The stack (2 bytes a sample at most) and the output (4 bytes a pixel) must be addressable,
  // and a row's sample count must fit the int row stride of the brightness measure.
  using u64 = unsigned long long;
  u64 bytes = 0;
  // One product bounds both buffers: with one sample a pixel the output's 4 bytes are the larger
  // need, and from two samples up 2 × spp is at least 4.
  const u64 perSample = spp < 2 ? 4ULL : 2ULL * static_cast<u64>(spp);
  if (static_cast<u64>(spp) * static_cast<u64>(width) > static_cast<u64>(INT_MAX) ||
      __builtin_mul_overflow(static_cast<u64>(n), static_cast<u64>(width), &bytes) ||
      __builtin_mul_overflow(bytes, static_cast<u64>(height), &bytes) ||
      __builtin_mul_overflow(bytes, perSample, &bytes) || bytes > static_cast<u64>(PTRDIFF_MAX))
    return kErrArgument;
  try {
    return merge(progress, mode, n, width, height, spp, evStep, bps, customGamma, curve, factors,
                 source, stats, output);
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
}

// estimate must hold four floats: the range is read from the first two and the results go to the
// last two.
int stats_from_histo32(int width, int height, const int* histogram, float* estimate) {
  if (width < 0 || height < 0 || !histogram || !estimate) return kErrArgument;
  const float lo = estimate[0], hi = estimate[1];
  // The negated comparisons also turn away NaN bounds.
  if (!(lo > 0.0f) || !(hi > 0.0f) || !(hi > lo) || !std::isfinite(hi)) return kErrArgument;
  const double logLo = std::log(static_cast<double>(lo));
  const double step = (std::log(static_cast<double>(hi)) - logLo) / 65536.0;
  const long long N = static_cast<long long>(width) * height;
  // Each percentile is the first bin whose running count exceeds its limit. For 1,000 pixels the
  // limits are 2, 500 and 999; with 5 in bin 100, 990 in bin 200 and 5 in bin 60000, the running
  // counts 5, 995 and 1000 select those three bins in turn.
  const long long limits[3] = {static_cast<long long>(static_cast<double>(N) * 0.002), N / 2,
                               static_cast<long long>(static_cast<double>(N) * 0.9995)};
  // A limit that is never passed, as with an empty histogram, stays at 65536, which maps to the
  // upper end of the range.
  int bins[3] = {65536, 65536, 65536};
  long long running = 0;
  int found = 0;
  for (int b = 0; b < 65536 && found < 3; ++b) {
    running += histogram[b];
    // One crowded bin may pass several limits at once, so the remaining ones are tested before
    // moving on.
    for (int i = found; i < 3; ++i) {
      if (running > limits[i]) {
        bins[i] = b;
        found = i + 1;
      } else {
        break;
      }
    }
  }
  const double low = std::exp(bins[0] * step + logLo);
  estimate[2] = static_cast<float>(std::exp(bins[1] * step + logLo));
  estimate[3] = low > 0.0 ? static_cast<float>(std::exp(bins[2] * step + logLo) / low) : 0.0f;
  return bins[1];
}

}  // namespace vt
