#include "tonemap/zevadizu_mapping.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "foundation/threads.h"

namespace vt {

namespace {

// Linearising table of an 8/16-bit source: entry i = (i / M)^2.2 × M, entry 0 = 0.
std::unique_ptr<float[]> linear_table(int bits) {
  const int m = (1 << bits) - 1;
  auto table = try_alloc<float>(static_cast<std::size_t>(m) + 1);
  if (!table) return table;
  table[0] = 0.0f;
  for (int i = 1; i <= m; ++i)
    table[i] = static_cast<float>(std::pow(static_cast<double>(i) / m, 2.2) * m);
  return table;
}

// Reads R, G, B of pixel x of row y (linearised samples, or RGBE mantissas).
struct SourceReader {
  const std::uint8_t* src;
  const float* lin;  // null for RGBE
  std::int64_t width, stride;
  int bits, spp, ri, gi, bi;

  SourceReader(const std::uint8_t* s, const float* table, const DimParam& dp)
      : src(s), lin(table), width(dp[kDimWidth]), stride(dp[kDimStrideIn]), bits(dp[kDimBitsIn]),
        spp(dp[kDimSpp] < 1 ? 1 : dp[kDimSpp]) {
    gi = (spp - 1) / 2;
    ri = dp[kDimSwapRB] ? spp - 1 : 0;
    bi = dp[kDimSwapRB] ? 0 : spp - 1;
  }
  // Returns the exponent byte for RGBE sources (else 0).
  int read(std::int64_t x, std::int64_t y, float* rgb) const {
    if (bits == 32) {
      const std::uint8_t* row = src + 4 * width * y;
      rgb[0] = row[x];
      rgb[1] = row[width + x];
      rgb[2] = row[2 * width + x];
      return row[3 * width + x];
    }
    const std::int64_t at = y * stride + x * spp;
    if (bits == 8) {
      rgb[0] = lin[src[at + ri]];
      rgb[1] = lin[src[at + gi]];
      rgb[2] = lin[src[at + bi]];
    } else {
      const auto* s16 = reinterpret_cast<const std::uint16_t*>(src);
      rgb[0] = lin[s16[at + ri]];
      rgb[1] = lin[s16[at + gi]];
      rgb[2] = lin[s16[at + bi]];
    }
    return 0;
  }
};

inline float luminance_of(const float* rgb) {
  return 0.2126f * rgb[0] + 0.7152f * rgb[1] + 0.0722f * rgb[2];
}

// Rows y0 .. y1 − 1 of the final pass over whole-image pointers; plane is the planar stride.
int final_rows(ProgressCallback cb, const MethodSettings& s, const std::uint8_t* source,
               const float* lum, std::uint8_t* output, float base, const DimParam& dp, int y0,
               int y1, std::int64_t plane) {
  const int bitsIn = dp[kDimBitsIn], bitsOut = dp[kDimBitsOut];
  std::unique_ptr<float[]> lin;
  if (bitsIn == 8 || bitsIn == 16) {
    lin = linear_table(bitsIn);
    if (!lin) return kErrNoMemory;
  }
  const SourceReader rd(source, lin.get(), dp);

  // Gamma from Midtone and the dynamic-range estimate.
  const float sum = s[8] + s[18];
  const float G = static_cast<float>(0.8 + 0.045 * (sum - 5));
  const double e = (G > 0.2 && G < 1.41) ? 1.0 / (2.2 * G) : 1.0 / 2.2;
  const double sat = (10.0f + s[13]) / 20.0;
  // Colour temperature (held within a sane range; X and Z start at 1).
  const int kelvin = zz_kelvin(s[12]);
  float kx = 1.0f, kz = 1.0f;
  if (kelvin > 0) {
    float xyz[3] = {1.0f, 1.0f, 1.0f};
    kelvin2XYZ(kelvin, xyz);
    kx = xyz[0] / 0.950456f;
    kz = xyz[2] / 1.088754f;
  }
  const float mOut = static_cast<float>((1 << bitsOut) - 1);
  const std::int64_t width = dp[kDimWidth], strideOut = dp[kDimStrideOut];
  const std::int64_t planeG = dp[kDimLayoutOut] == kLayoutThreePlanes ? plane : 0;
  const std::int64_t planeB = dp[kDimLayoutOut] == kLayoutThreePlanes ? 2 * plane : 0;
  // Planar output: red, green and blue planes at the pixel's position; else sample indexes.
  const bool planar = dp[kDimLayoutOut] == kLayoutThreePlanes;
  const int oi[3] = {planar ? 0 : rd.ri, planar ? 0 : rd.gi, planar ? 0 : rd.bi};
  const std::int64_t po[3] = {0, planeG, planeB};

  const int rows = y1 - y0;
  const int P = static_cast<int>(rows / 10.0 + 0.5);
  float value = base;
  // The colour powers of a pixel depend on its three samples alone, and neighbouring pixels
  // often share them: the last powers computed for each slot of a small table, keyed on the
  // samples' bits, are taken again instead of three more pow calls (the same values).
  constexpr int kCacheSlots = 1 << 10;  // indexed by the top 10 bits of a 32-bit hash
  struct ColourPowers {
    std::uint32_t key[3];
    bool filled;
    double power[3];
  };
  ColourPowers cache[kCacheSlots];
  for (ColourPowers& c : cache) c.filled = false;
  for (int y = y0; y < y1; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      float rgb[3];
      rd.read(x, y, rgb);
      const float Y = luminance_of(rgb);
      float outv[3] = {0.0f, 0.0f, 0.0f};
      if (Y > 0.0f) {
        const std::uint32_t k0 = std::bit_cast<std::uint32_t>(rgb[0]), k1 = std::bit_cast<std::uint32_t>(rgb[1]),
                            k2 = std::bit_cast<std::uint32_t>(rgb[2]);
        ColourPowers& slot = cache[((k0 * 0x9E3779B1u) ^ (k1 * 0x85EBCA77u) ^ (k2 * 0xC2B2AE3Du)) >> 22];
        if (!slot.filled || slot.key[0] != k0 || slot.key[1] != k1 || slot.key[2] != k2) {
          slot.filled = true;
          slot.key[0] = k0;
          slot.key[1] = k1;
          slot.key[2] = k2;
          if (kelvin > 0) {
            const float X = (0.4124f * rgb[0] + 0.3576f * rgb[1] + 0.1805f * rgb[2]) * kx;
            const float Z = (0.0193f * rgb[0] + 0.1192f * rgb[1] + 0.9505f * rgb[2]) * kz;
            float r = 3.2406f * X - 1.5372f * Y - 0.4986f * Z;
            float g = -0.9689f * X + 1.8758f * Y + 0.0415f * Z;
            float b = 0.0557f * X - 0.204f * Y + 1.057f * Z;
            rgb[0] = r > 0.0f ? r : 0.0f;
            rgb[1] = g > 0.0f ? g : 0.0f;
            rgb[2] = b > 0.0f ? b : 0.0f;
          }
          for (int c = 0; c < 3; ++c) {
            const float ratio = rgb[c] / Y;
            slot.power[c] = std::pow(static_cast<double>(ratio), sat);
          }
        }
        const float Lg = static_cast<float>(std::pow(static_cast<double>(lum[y * width + x]), e));
        for (int c = 0; c < 3; ++c) {
          const float v = static_cast<float>(slot.power[c] * Lg) * mOut;
          // NaN and negative values give 0, so the conversion below is always defined.
          outv[c] = v > mOut ? mOut : (v > 0.0f ? std::trunc(v) : 0.0f);
        }
      }
      const std::int64_t pos = y * strideOut + x * rd.spp;
      for (int c = 0; c < 3; ++c) {
        const std::int64_t at = pos + oi[c] + po[c];
        if (bitsOut == 8)
          output[at] = static_cast<std::uint8_t>(outv[c]);
        else
          reinterpret_cast<std::uint16_t*>(output)[at] = static_cast<std::uint16_t>(outv[c]);
      }
    }
    if (cb != nullptr && P >= 1 && (y - y0) % P == P - 1) {
      value += (1.0f - base) / 10.0f;
      progress(cb, value);
    }
  }
  return rows;
}

bool depths_ok(const DimParam& dp) {
  const int bi = dp[kDimBitsIn], bo = dp[kDimBitsOut];
  return (bi == 8 || bi == 16 || bi == 32) && (bo == 8 || bo == 16);
}

}  // namespace

int zz_kelvin(float colorTemperature) {
  if (!(colorTemperature != 0.0f) || std::isnan(colorTemperature)) return 0;
  double t = 6500.0 - 260.0 * static_cast<double>(colorTemperature);
  if (t < 1667.0) t = 1667.0;
  if (t > 25000.0) t = 25000.0;
  return static_cast<int>(t);
}

int zz_acquistion_threads(int threads, bool zeroOthers, const float* decode, const std::uint8_t* source,
                          float* level0, DimParam dp) {
  if (source == nullptr || level0 == nullptr) return kErrArgument;
  const int bits = dp[kDimBitsIn];
  const int width = dp[kDimWidth], height = dp[kDimHeight];
  if ((bits != 8 && bits != 16 && bits != 32) || width < 1 || height < 1) return 0;
  std::unique_ptr<float[]> lin;
  if (bits != 32) {
    lin = linear_table(bits);
    if (!lin) return kErrNoMemory;
  }
  const SourceReader rd(source, lin.get(), dp);
  // Each pixel depends on itself alone: rows split over the threads.
  run_row_bands(height, row_band_count(threads, height), [&](int y0, int y1) {
    for (std::int64_t y = y0; y < y1; ++y)
      for (std::int64_t x = 0; x < width; ++x) {
        float rgb[3];
        const int E = rd.read(x, y, rgb);
        const float Y = luminance_of(rgb);
        if (!(Y > 0.0f)) {
          if (zeroOthers) level0[y * width + x] = 0.0f;
          continue;
        }
        level0[y * width + x] = bits == 32 ? std::log(Y * decode[E]) : std::log(Y);
      }
  });
  return height;
}

int zz_acquistion(const float* decode, const std::uint8_t* source, float* level0, DimParam dp) {
  return zz_acquistion_threads(1, false, decode, source, level0, dp);
}

int zz_map_scaling(const MethodSettings* settings, const float* luminance, float* output,
                   DimParam dp, OptimParam op) {
  const int width = dp[kDimWidth] > 0 ? dp[kDimWidth] : 0;
  const int height = dp[kDimHeight] > 0 ? dp[kDimHeight] : 0;
  const std::int64_t N = static_cast<std::int64_t>(width) * height;
  // The passes are split by rows. The bands' extremes are combined in band order with the same
  // comparisons and their integer histograms added, so every result is the one-thread result.
  const int bands = row_band_count(op.useTempFiles == 0 ? op.nThreads : 1, height);
  auto over_rows = [&](const std::function<void(std::int64_t, std::int64_t, int)>& body) {
    run_bands(bands, [&](int b) {
      body(static_cast<std::int64_t>(height) * b / bands * width,
           static_cast<std::int64_t>(height) * (b + 1) / bands * width, b);
    });
  };
  std::vector<float> bandLo(static_cast<std::size_t>(bands), 1.0e9f), bandHi(static_cast<std::size_t>(bands), -1.0e9f);
  over_rows([&](std::int64_t i0, std::int64_t i1, int b) {
    float l = 1.0e9f, u = -1.0e9f;
    for (std::int64_t i = i0; i < i1; ++i) {
      if (luminance[i] < l) l = luminance[i];
      if (luminance[i] > u) u = luminance[i];
    }
    bandLo[static_cast<std::size_t>(b)] = l;
    bandHi[static_cast<std::size_t>(b)] = u;
  });
  float lo = 1.0e9f, hi = -1.0e9f;
  for (int b = 0; b < bands; ++b) {
    if (bandLo[static_cast<std::size_t>(b)] < lo) lo = bandLo[static_cast<std::size_t>(b)];
    if (bandHi[static_cast<std::size_t>(b)] > hi) hi = bandHi[static_cast<std::size_t>(b)];
  }
  if (N > 0 && lo < 0) return -101;
  if (hi < 0) return -102;
  // One histogram per band in one block, each cleared by its own band (no pass over the whole
  // block on this thread), then added into the first in band order, bins split over the bands.
  // The counts are 32-bit whenever no count can exceed 2^32 − 1 (the pixel count): half the
  // fresh memory of 64-bit counts, and the same numbers.
  constexpr std::size_t kBins = 65536;
  const bool narrow = static_cast<std::uint64_t>(N) <= 0xffffffffull;
  std::unique_ptr<std::uint32_t[]> hists32;
  std::unique_ptr<std::int64_t[]> hists64;
  if (narrow) {
    hists32 = try_alloc<std::uint32_t>(kBins * static_cast<std::size_t>(bands));
  } else {
    hists64 = try_alloc<std::int64_t>(kBins * static_cast<std::size_t>(bands));
  }
  if (!hists32 && !hists64) return kErrNoMemory;

  float g, f;
  if (lo < hi && std::isfinite(65535.0f / (hi - lo))) {
    g = 65535.0f / (hi - lo);
    f = lo;
  } else {
    g = static_cast<double>(hi) >= 1.0e-30 ? 32767.5f / hi : 3.27675e8f;
    f = 0.0f;
  }
  const auto count = [&](auto* hist) {
    using Count = std::remove_pointer_t<decltype(hist)>;
    over_rows([&](std::int64_t i0, std::int64_t i1, int band) {
      Count* bh = hist + kBins * static_cast<std::size_t>(band);
      std::fill(bh, bh + kBins, Count{0});
      for (std::int64_t i = i0; i < i1; ++i) {
        const float v = (luminance[i] - f) * g;
        output[i] = v;
        const int b = !(v > 0.0f) ? 0 : v >= 65535.0f ? 65535 : static_cast<int>(v);
        ++bh[b];
      }
    });
    run_bands(bands, [&](int part) {
      const std::size_t k0 = kBins * part / bands, k1 = kBins * (part + 1) / bands;
      for (int b = 1; b < bands; ++b) {
        const Count* bh = hist + kBins * static_cast<std::size_t>(b);
        for (std::size_t k = k0; k < k1; ++k) hist[k] += bh[k];
      }
    });
  };
  if (narrow) {
    count(hists32.get());
  } else {
    count(hists64.get());
  }
  // Bin k's count as a float (the same float from either width).
  const auto binCount = [&](int k) {
    return narrow ? static_cast<float>(hists32[static_cast<std::size_t>(k)])
                  : static_cast<float>(hists64[static_cast<std::size_t>(k)]);
  };
  const MethodSettings& s = *settings;
  const float black = static_cast<float>(s[4] / 100.0 * width * height);
  const float white = static_cast<float>(height * (width * ((100.0f - s[3]) / 100.0)));

  int r = 0;
  if (black > 0) {
    float run = 0.0f;
    r = 65535;
    for (int k = 0; k < 65536; ++k) {
      run += binCount(k);
      if (run >= black) {
        r = k + 1 < 65535 ? k + 1 : 65535;
        break;
      }
    }
  }
  int w = 65535;
  const float Nf = static_cast<float>(N);
  if (!(Nf <= white)) {
    float remaining = Nf;
    for (int j = 65535; j >= 0; --j) {
      remaining -= binCount(j);
      if (remaining <= white) {
        w = j - 1 > 0 ? j - 1 : 0;
        break;
      }
    }
  }
  const float blackPoint = static_cast<float>(r) / g + f;
  float span = (static_cast<float>(w) / g + blackPoint) - blackPoint;
  // When the white bin falls on the black bin (most pixels in bin 0, a flat image), the span
  // is one bin instead of zero, so no value becomes infinite or NaN.
  if (!(span > 0.0f)) span = 1.0f / g;
  const float inv = 1.0f / span;
  const float shift = (f - blackPoint) / span;
  over_rows([&](std::int64_t i0, std::int64_t i1, int) {
    for (std::int64_t i = i0; i < i1; ++i) {
      const float v = output[i] * inv / g + shift;
      output[i] = v > 0.0f ? v : 0.0f;
    }
  });
  return height;
}

int zz_final_orig(ProgressCallback cb, const MethodSettings* settings, const std::uint8_t* source,
                  const float* luminance, std::uint8_t* output, float base, DimParam dp) {
  if (!depths_ok(dp) || settings == nullptr || source == nullptr || luminance == nullptr ||
      output == nullptr)
    return kErrArgument;
  const int h = dp[kDimHeight] > 0 ? dp[kDimHeight] : 0;
  return final_rows(cb, *settings, source, luminance, output, base, dp, 0, h,
                    static_cast<std::int64_t>(dp[kDimWidth]) * h);
}

int zz_final(ProgressCallback cb, const MethodSettings* settings, const std::uint8_t* source,
             const float* luminance, std::uint8_t* output, float base, DimParam dp, OptimParam op) {
  if (!depths_ok(dp) || settings == nullptr || source == nullptr || luminance == nullptr ||
      output == nullptr)
    return kErrArgument;
  const int h = dp[kDimHeight] > 0 ? dp[kDimHeight] : 0;
  const std::int64_t plane = static_cast<std::int64_t>(dp[kDimWidth]) * h;
  const int n = op.useTempFiles == 0 ? clamp_band_threads(op.nThreads, h) : 1;
  if (n < 2)
    return final_rows(cb, *settings, source, luminance, output, base, dp, 0, h, plane);
  // Row bands of ⌊h / n⌋ rows, the last taking the rest; only band 0 reports progress. The
  // bands write the planar layout too, through the whole image's plane size.
  const int rows = h / n;
  int results[kMaxThreads] = {};
  run_bands(n, [&](int b) {
    const int y0 = b * rows, y1 = b == n - 1 ? h : y0 + rows;
    results[b] = final_rows(b == 0 ? cb : nullptr, *settings, source, luminance, output, base, dp,
                            y0, y1, plane);
  });
  for (int b = 0; b < n; ++b)
    if (results[b] == kErrNoMemory) return kErrNoMemory;
  return h;
}

}  // namespace vt
