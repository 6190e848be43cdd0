#include "noise/denoise1.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "foundation/hdr_stats.h"
#include "foundation/records.h"
#include "foundation/threads.h"

namespace vt {

namespace {

// Decoding of RgbeImage pixels: mantissa × 2^(E − 136), exponent 0 is black.
struct RgbeDecoder {
  float T[256];
  RgbeDecoder() {
    exp_lut(T, -8);
    T[0] = 0.0f;
  }
  // Pixel x of the row starting at row (width w): R, G, B.
  void get(const std::uint8_t* row, std::size_t w, std::size_t x, float* rgb) const {
    const float t = T[row[3 * w + x]];
    rgb[0] = static_cast<float>(row[x]) * t;
    rgb[1] = static_cast<float>(row[w + x]) * t;
    rgb[2] = static_cast<float>(row[2 * w + x]) * t;
  }
};

// Calls f(index, rgb) for every pixel of rows y0 .. y1 − 1 of a W-wide RgbeImage, decoded.
template <class F>
void each_pixel(const std::uint8_t* image, std::size_t W, std::size_t y0, std::size_t y1, const F& f) {
  const RgbeDecoder dec;
  for (std::size_t y = y0; y < y1; ++y) {
    const std::uint8_t* src = image + 4 * W * y;
    for (std::size_t x = 0; x < W; ++x) {
      float rgb[3];
      dec.get(src, W, x, rgb);
      f(y * W + x, rgb);
    }
  }
}

// Calls f(index, rgb, o) for every pixel and encodes o (components below 0 stored as 0) into
// out. Each pixel is read before its bytes are written, so image may be out.
// Rows are independent: the rows are shared out over the processors.
template <class F>
void map_pixels(const std::uint8_t* image, std::uint8_t* out, std::size_t W, std::size_t H,
                const F& f) {
  const RgbeDecoder dec;
  run_row_bands(static_cast<int>(H), hardware_threads(), [&](int y0, int y1) {
  for (std::size_t y = static_cast<std::size_t>(y0); y < static_cast<std::size_t>(y1); ++y) {
    const std::uint8_t* src = image + 4 * W * y;
    std::uint8_t* dst = out + 4 * W * y;
    for (std::size_t x = 0; x < W; ++x) {
      float rgb[3], o[3];
      dec.get(src, W, x, rgb);
      f(y * W + x, rgb, o);
      std::uint8_t px[4];
      rgbe_encode_clamped(o[0], o[1], o[2], px);
      for (std::size_t c = 0; c < 4; ++c) dst[c * W + x] = px[c];
    }
  }
  });
}

// Calls f(y0, y1) for bands of rows 0 .. H − 1 on the processors.
template <class F>
void row_bands(std::size_t H, const F& f) {
  run_row_bands(static_cast<int>(H), hardware_threads(),
                [&](int y0, int y1) { f(static_cast<std::size_t>(y0), static_cast<std::size_t>(y1)); });
}

inline float luma_of(const float* rgb) {
  float ybr[3];
  rgb2ybr(rgb, ybr);
  return ybr[0];
}

// Index reflected about the edge samples, repeatedly, so any step fits any length.
inline std::ptrdiff_t mirror(std::ptrdiff_t i, std::ptrdiff_t n) {
  if (n <= 1) return 0;
  const std::ptrdiff_t period = 2 * (n - 1);
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

inline float soft(float d, float t) {
  if (d < -t) return d + t;
  if (d > t) return d - t;
  return 0.0f;
}

// Five-level undecimated wavelet of plane P (w × h), denoised in place. X and Y are planes of
// w × h floats. thr(k, a) is the threshold of level k at a pixel whose level-k smoothing is
// a. Within each pass every row is computed from the other plane alone, so the rows of a pass
// are shared out over the processors; the arithmetic of each value is unchanged.
template <class Thr>
void wavelet_denoise(float* P, float* X, float* Y, std::ptrdiff_t w, std::ptrdiff_t h, const Thr& thr) {
  row_bands(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
    std::memcpy(X + y0 * w, P + y0 * w, (y1 - y0) * static_cast<std::size_t>(w) * sizeof(float));
  });
  for (int k = 1; k <= 5; ++k) {
    const std::ptrdiff_t d = std::ptrdiff_t{1} << (k - 1);
    // Rows of s(k−1) into Y.
    row_bands(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
    for (std::ptrdiff_t y = static_cast<std::ptrdiff_t>(y0); y < static_cast<std::ptrdiff_t>(y1); ++y) {
      const float* s = X + y * w;
      float* o = Y + y * w;
      for (std::ptrdiff_t x = 0; x < w; ++x) {
        float a, c;
        if (x >= d && x + d < w) {
          a = s[x - d];
          c = s[x + d];
        } else {
          a = s[mirror(x - d, w)];
          c = s[mirror(x + d, w)];
        }
        o[x] = 0.25f * a + 0.5f * s[x] + 0.25f * c;
      }
    }
    });
    // Columns of Y give s(k); its detail against s(k−1) (still in X) is thresholded into P,
    // then s(k) replaces s(k−1) in X row by row.
    row_bands(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
    for (std::ptrdiff_t y = static_cast<std::ptrdiff_t>(y0); y < static_cast<std::ptrdiff_t>(y1); ++y) {
      const float* up = Y + mirror(y - d, h) * w;
      const float* mid = Y + y * w;
      const float* dn = Y + mirror(y + d, h) * w;
      float* prev = X + y * w;
      float* acc = P + y * w;
      for (std::ptrdiff_t x = 0; x < w; ++x) {
        const float r = 0.25f * up[x] + 0.5f * mid[x] + 0.25f * dn[x];
        const float detail = soft(prev[x] - r, thr(k, r));
        acc[x] = k == 1 ? detail : acc[x] + detail;
        prev[x] = r;
      }
    }
    });
  }
  row_bands(static_cast<std::size_t>(h), [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * w; i < y1 * w; ++i) P[i] += X[i];
  });
}

bool plane_count_ok(int width, int height, std::size_t planes) {
  const std::size_t N = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  return N <= std::numeric_limits<std::size_t>::max() / (planes * sizeof(float));
}

}  // namespace

DenoiseStrength denoise1_strength(int strength) {
  if (strength < 50 || strength > 150) strength = 100;
  DenoiseStrength s{};
  if (strength == 100) {
    s.chromaFactor = 0.4f;
  } else if (strength > 100) {
    s.chromaFactor = 0.4f + 0.012f * static_cast<float>(strength - 100);
  } else {
    s.chromaFactor = 0.4f + 0.004f * static_cast<float>(strength - 100);
  }
  s.lumaFactor = s.chromaFactor / 300.0f;
  s.strong = strength > 100;
  s.lumaStage = strength >= 100;
  return s;
}

float denoise_level_gain(int k) {
  return static_cast<float>(0.8002 * std::exp(-2.6 * std::sqrt(static_cast<double>(k))) /
                            std::exp(-2.6));
}

int hdr_stats(int mode, int width, int height, int rowBytes, int spp, int bitsPerSample,
              float lumaFactor, const std::uint8_t* image, HdrNoiseStats* stats) {
  (void)mode;
  (void)rowBytes;
  (void)spp;
  (void)bitsPerSample;
  if (height <= 0 || width <= 0 || !image || !stats) return -3;
  try {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t H = static_cast<std::size_t>(height);
    // Black pixels have no logarithm; they are left out of the ranges and the histograms.
    // Each band of rows keeps its own extremes, counts and histograms; extremes, integer
    // counts and integer histograms combine exactly in any order.
    struct Range {
      float minL = 1e9f, maxL = 0.0f, minY = 1e9f, maxY = 0.0f;
      std::int64_t countL = 0, countY = 0;
    };
    const int bands = clamp_band_threads(hardware_threads(), height);
    std::vector<Range> ranges(static_cast<std::size_t>(bands));
    run_bands(bands, [&](int b) {
      Range& r = ranges[static_cast<std::size_t>(b)];
      each_pixel(image, W, H * b / bands, H * (b + 1) / bands, [&](std::size_t, const float* rgb) {
        const float L = rgb[0] + rgb[1] + rgb[2];
        if (L > 0.0f) {
          const float l = std::log(L);
          if (l < r.minL) r.minL = l;
          if (l > r.maxL) r.maxL = l;
          ++r.countL;
        }
        const float Y = luma_of(rgb);
        if (Y > 0.0f) {
          const float l = std::log(Y);
          if (l < r.minY) r.minY = l;
          if (l > r.maxY) r.maxY = l;
          ++r.countY;
        }
      });
    });
    float minL = 1e9f, maxL = 0.0f, minY = 1e9f, maxY = 0.0f;
    std::int64_t countL = 0, countY = 0;
    for (const Range& r : ranges) {
      if (r.minL < minL) minL = r.minL;
      if (r.maxL > maxL) maxL = r.maxL;
      if (r.minY < minY) minY = r.minY;
      if (r.maxY > maxY) maxY = r.maxY;
      countL += r.countL;
      countY += r.countY;
    }
    if (!(minL < maxL) || !(minY < maxY)) return -3;

    constexpr int kBins = 65536;
    auto histL = try_alloc_zeroed<int>(static_cast<std::size_t>(kBins) * bands);
    if (!histL) return -4;
    auto histY = try_alloc_zeroed<int>(static_cast<std::size_t>(kBins) * bands);
    if (!histY) return -4;
    auto bin_of = [](float v, float lo, float hi) {
      const float b = (v - lo) * 65535.0f / (hi - lo);
      if (!(b > 0.0f)) return 0;
      if (b > 65535.0f) return 65535;
      return static_cast<int>(b);
    };
    run_bands(bands, [&](int b) {
      int* hL = histL.get() + static_cast<std::size_t>(kBins) * b;
      int* hY = histY.get() + static_cast<std::size_t>(kBins) * b;
      each_pixel(image, W, H * b / bands, H * (b + 1) / bands, [&](std::size_t, const float* rgb) {
        const float L = rgb[0] + rgb[1] + rgb[2];
        if (L > 0.0f) hL[bin_of(std::log(L), minL, maxL)] += 1;
        const float Y = luma_of(rgb);
        if (Y > 0.0f) hY[bin_of(std::log(Y), minY, maxY)] += 1;
      });
    });
    for (int b = 1; b < bands; ++b)
      for (int i = 0; i < kBins; ++i) {
        histL[i] += histL[static_cast<std::size_t>(kBins) * b + i];
        histY[i] += histY[static_cast<std::size_t>(kBins) * b + i];
      }
    auto value_at = [](int b, float lo, float hi) {
      return static_cast<float>(b) * (hi - lo) / 65536.0f + lo;
    };
    auto level = [&](const int* hist, std::int64_t count, float fraction, float lo, float hi) {
      return value_at(percentile(static_cast<std::uint64_t>(count), kBins, hist, fraction), lo, hi);
    };
    const float L1 = level(histL.get(), countL, 0.01f, minL, maxL);
    const float Lm = level(histL.get(), countL, 0.5f, minL, maxL);
    const float L99 = level(histL.get(), countL, 0.99f, minL, maxL);
    const float Y1 = level(histY.get(), countY, 0.01f, minY, maxY);
    const float Ym = level(histY.get(), countY, 0.5f, minY, maxY);
    const float Y99 = level(histY.get(), countY, 0.99f, minY, maxY);
    stats->chromaLowLog = Lm - 0.25f * (Lm - L1);
    stats->chromaHighLog = Lm + 0.5f * (L99 - Lm);
    stats->lumaFullLog = (Y1 + Ym) / 2.0f;
    stats->lumaMedianLog = Ym;
    stats->lumaTopLog = Y99;
    stats->lumaThreshold = (Y99 - Ym) * (2.0f * lumaFactor * (maxY - minY));
    return 1;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int denoise_chroma(int strong, int width, int height, int rowBytes, int spp, int bitsPerSample,
                   float chromaFactor, float lowBound, float highBound, float* work,
                   const std::uint8_t* image, std::uint8_t* out) {
  (void)rowBytes;
  (void)spp;
  if (bitsPerSample != 32) return 0;
  if (height <= 0 || width <= 0) return 0;
  if (!work || !image || !out) return -1;
  try {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t H = static_cast<std::size_t>(height);
    const std::size_t N = W * H;
    float* X = work;
    float* Y = work + N;
    float* chroma[3] = {work + 2 * N, work + 3 * N, work + 4 * N};
    row_bands(H, [&](std::size_t y0, std::size_t y1) {
      each_pixel(image, W, y0, y1, [&](std::size_t i, const float* rgb) {
        const float L = rgb[0] + rgb[1] + rgb[2];
        for (int c = 0; c < 3; ++c) chroma[c][i] = L > 0.0f ? rgb[c] / L : 0.0f;
      });
    });
    float gains[6];
    for (int k = 1; k <= 5; ++k) gains[k] = chromaFactor * denoise_level_gain(k);
    const auto thr = [&gains](int k, float) { return gains[k]; };
    for (float* plane : chroma)
      wavelet_denoise(plane, X, Y, static_cast<std::ptrdiff_t>(W), static_cast<std::ptrdiff_t>(H), thr);

    map_pixels(image, out, W, H, [&](std::size_t i, const float* rgb, float* o) {
      const float L = rgb[0] + rgb[1] + rgb[2];
      for (int c = 0; c < 3; ++c) o[c] = rgb[c];
      if (!(L > 0.0f)) {
        o[0] = o[1] = o[2] = 0.0f;
      } else if (L < lowBound) {
        for (int c = 0; c < 3; ++c) o[c] = L * chroma[c][i];
      } else if (strong && L < highBound) {
        const double t = (static_cast<double>(highBound) - L) /
                         (static_cast<double>(highBound) - lowBound);
        for (int c = 0; c < 3; ++c)
          o[c] = static_cast<float>(t * L * chroma[c][i] + (1.0 - t) * rgb[c]);
      }
    });
    return height;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int denoise_lumin(int strong, int width, int height, int rowBytes, int spp, int bitsPerSample,
                  float lumaFullLog, float lumaMedianLog, float lumaTopLog, float lumaThreshold,
                  float* work, const std::uint8_t* image, std::uint8_t* out) {
  (void)rowBytes;
  (void)spp;
  if (bitsPerSample != 32) return -2;
  if (height <= 0 || width <= 0) return 0;
  if (!work || !image || !out) return -1;
  try {
    const std::size_t W = static_cast<std::size_t>(width);
    const std::size_t H = static_cast<std::size_t>(height);
    const std::size_t N = W * H;
    float* logY = work;

    // Black pixels enter the wavelet at the darkest log Y of the image, so that they neither
    // brighten nor pull their neighbours, and leave black. Each band of rows finds its own
    // darkest value; the smallest of them is the image's.
    const int bands = clamp_band_threads(hardware_threads(), height);
    std::vector<float> darkestOf(static_cast<std::size_t>(bands), std::numeric_limits<float>::infinity());
    run_bands(bands, [&](int b) {
      float& darkest = darkestOf[static_cast<std::size_t>(b)];
      each_pixel(image, W, H * b / bands, H * (b + 1) / bands, [&](std::size_t i, const float* rgb) {
        const float Y = luma_of(rgb);
        float l = -std::numeric_limits<float>::infinity();
        if (Y > 0.0f) {
          l = std::log(Y);
          if (l < darkest) darkest = l;
        }
        logY[i] = l;
      });
    });
    float darkest = std::numeric_limits<float>::infinity();
    for (float d : darkestOf)
      if (d < darkest) darkest = d;
    if (darkest == std::numeric_limits<float>::infinity()) darkest = 0.0f;
    row_bands(H, [&](std::size_t y0, std::size_t y1) {
      for (std::size_t i = y0 * W; i < y1 * W; ++i)
        if (logY[i] == -std::numeric_limits<float>::infinity()) logY[i] = darkest;
    });

    float base[6];
    for (int k = 1; k <= 5; ++k) base[k] = denoise_level_gain(k) * lumaThreshold;
    const auto thr = [&](int k, float a) -> float {
      const float Wk = base[k];
      if (a < lumaFullLog) return Wk;
      if (!strong) return 0.0f;
      const float wk = 0.1f * Wk;
      if (a < lumaMedianLog) return Wk + (wk - Wk) * (a - lumaFullLog) / (lumaMedianLog - lumaFullLog);
      // Falls to 0 at the top level and stays there above it.
      if (a <= lumaTopLog && lumaMedianLog < lumaTopLog)
        return wk * (a - lumaTopLog) / (lumaMedianLog - lumaTopLog);
      return 0.0f;
    };
    wavelet_denoise(logY, work + N, work + 2 * N, static_cast<std::ptrdiff_t>(W), static_cast<std::ptrdiff_t>(H),
                    thr);

    map_pixels(image, out, W, H, [&](std::size_t i, const float* rgb, float* o) {
      float ybr[3];
      rgb2ybr(rgb, ybr);
      if (!(ybr[0] > 0.0f)) {
        o[0] = o[1] = o[2] = 0.0f;
        return;
      }
      ybr[0] = std::exp(logY[i]);
      ybr2rgb(ybr, o);
    });
    return height;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int denoise1(int strength, int width, int height, int rowBytes, int spp, int bitsPerSample,
             const std::uint8_t* image, std::uint8_t* out) {
  const DenoiseStrength s = denoise1_strength(strength);
  if (bitsPerSample != 32) return s.lumaStage ? -2 : 0;
  if (height <= 0 || width <= 0) return 0;
  if (!image || !out) return -1;
  if (!plane_count_ok(width, height, 5)) return -4;
  try {
    const std::size_t N = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    auto work = try_alloc<float>(5 * N);  // every plane is written before it is read
    if (!work) return -4;
    HdrNoiseStats st;
    int rc = hdr_stats(0, width, height, rowBytes, spp, bitsPerSample, s.lumaFactor, image, &st);
    if (rc < 0) return rc;
    rc = denoise_chroma(s.strong ? 1 : 0, width, height, rowBytes, spp, bitsPerSample,
                        s.chromaFactor, std::exp(st.chromaLowLog), std::exp(st.chromaHighLog),
                        work.get(), image, out);
    if (rc < 0 || !s.lumaStage) return rc;
    // The luma stage reads the chroma result from out and rewrites it pixel by pixel, so the
    // caller's image is never changed.
    return denoise_lumin(s.strong ? 1 : 0, width, height, rowBytes, spp, bitsPerSample,
                         st.lumaFullLog, st.lumaMedianLog, st.lumaTopLog, st.lumaThreshold,
                         work.get(), out, out);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
