#include "tonemap/tm_simple.h"

#include <cmath>
#include <cstdint>

#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "foundation/rgbe.h"
#include "foundation/threads.h"

namespace vt {

namespace {

// The curve of one call, derived from the statistics and the settings before any pixel.
struct Curve {
  float max;
  float V0;
  float F;
  float A;
  float a;
  float p;
  float W[3][3];
  bool whiteBalance;
  bool saturate;
  float satFactor;
  float black;
  float scale;
};

Curve make_curve(const MethodSettings& s, const float* stats, int bitsOut) {
  Curve c{};
  c.max = bitsOut == 16 ? 65535.0f : 255.0f;

  const float d = stats[4] - stats[3];
  const float k = d > 4.0f ? d * -0.5f - 1.5f + 2.0f : -1.5f;
  c.V0 = static_cast<float>(std::exp(static_cast<double>(k)) / std::exp(static_cast<double>(stats[3])));

  if (s[2] > 0.0f && s[1] > 0.0f) {
    const float cc = s[1] * 0.1f + 1.0f;
    c.F = (s[2] + 10.0f * cc) / (20.0f * cc);
  } else {
    c.F = (s[2] + 10.0f) / 20.0f;
  }

  const double K = std::log(static_cast<double>(c.V0));
  const float lo = static_cast<float>(stats[0] + K);
  const float hi = static_cast<float>(stats[1] + K);

  float p;
  if (stats[0] >= stats[1]) {
    p = 0.3f;
  } else {
    const float upper = static_cast<float>(stats[4] + K);
    const float middle = static_cast<float>(K + stats[3]);
    const float r = (upper - middle) / (hi - lo);
    p = static_cast<float>(std::pow(static_cast<double>(r), 1.4)) * 0.6f + 0.3f;
  }
  const float m = s[1];
  if (m < 0.0f)
    p = (m + 10.0f) / 10.0f * (p - 0.01f) + 0.01f;
  else if (m > 0.0f)
    p = (10.0f - m) / -10.0f * (0.9f - p) + 0.9f;
  c.p = p;

  const float B = s[0];
  float b;
  if (B > 0.0f)
    b = B * (B * -0.01f + 0.4f);
  else if (B > -6.0f)
    b = 0.5f * B;
  else
    b = B * ((-6.0f - B) * 0.1f + 0.5f);
  c.a = static_cast<float>(std::exp(static_cast<double>(-b)));

  // White balance: sRGB to XYZ, scale X and Z by the daylight white of the temperature,
  // back to sRGB. The temperature is held within 2000..25000 K, where the daylight locus
  // stays meaningful (settings from −92.5 to 22.5 are unchanged by this).
  float xyz[3] = {0.950456f, 1.0f, 1.088754f};
  int kelvin = static_cast<int>(6500.0f - 200.0f * (std::isnan(s[12]) ? 0.0f : s[12]));
  kelvin = kelvin < 2000 ? 2000 : (kelvin > 25000 ? 25000 : kelvin);
  kelvin2XYZ(kelvin, xyz);
  const float P[3] = {xyz[0] / 0.950456f, 1.0f, xyz[2] / 1.088754f};
  static const float S[3][3] = {{0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f},
                                {0.0193f, 0.1192f, 0.9505f}};
  static const float T[3][3] = {{3.2406f, -1.5372f, -0.4986f}, {-0.9689f, 1.8758f, 0.0415f},
                                {0.0557f, -0.2040f, 1.0570f}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float sum = 0.0f;
      for (int k2 = 0; k2 < 3; ++k2) sum += T[i][k2] * P[k2] * S[k2][j];
      c.W[i][j] = sum;
    }
  c.whiteBalance = static_cast<int>(s[12]) != 0;
  c.saturate = static_cast<int>(s[13]) != 0;
  c.satFactor = s[13] * 0.1f + 1.0f;

  c.A = static_cast<float>(std::exp(static_cast<double>(stats[3])) * c.V0) * (1.0f - c.F);

  const double Lmax = std::exp(static_cast<double>(hi));
  const double Lmin = std::exp(static_cast<double>(lo));
  const float Tmax = static_cast<float>(
      c.max * Lmax / (std::pow((Lmax * c.F + c.A) * c.a, static_cast<double>(c.p)) + (1e-20 + Lmax)));
  const float Tmin = static_cast<float>(
      c.max * Lmin / (std::pow((Lmin * c.F + c.A) * c.a, static_cast<double>(c.p)) + (1e-20 + Lmin)));
  const float D = Tmax - Tmin;
  const float black = Tmin + s[4] * 0.02f * D;
  const float white = Tmax + s[3] * -0.03f * D;
  if (white - black > c.max * 1e-6f) {
    c.black = black;
    c.scale = c.max / (white - black);
  } else {
    // A flat image, or clips that meet: there is no range to stretch, so the curve's own
    // output is kept instead of dividing by zero.
    c.black = 0.0f;
    c.scale = 1.0f;
  }
  return c;
}

inline float clamp_out(float v, float max) {
  if (!(v > 0.0f)) return 0.0f;
  return v > max ? max : v;
}

// One lit pixel up to the output normalisation: white balance, luminance term and curve.
// `out` may lie outside [0, max]: the white and black clips are there to clip.
inline void curve_outputs(const Curve& c, const float* rgb, float V, float* out) {
  float col[3] = {rgb[0], rgb[1], rgb[2]};
  if (c.whiteBalance)
    for (int i = 0; i < 3; ++i) col[i] = c.W[i][0] * rgb[0] + c.W[i][1] * rgb[1] + c.W[i][2] * rgb[2];
  const float Y = (((rgb[0] * 0.2126f + rgb[1] * 0.7152f) + rgb[2] * 0.0722f) * V * c.F + c.A) * c.a;
  // Components beyond sRGB can bring the luminance term to 0 or below, where the power has
  // no value (the pixel would turn black): the term's power falls to 0 as the term does, and
  // that limit is taken there.
  const double P = Y > 0.0f ? std::pow(static_cast<double>(Y), static_cast<double>(c.p)) : 0.0;
  for (int i = 0; i < 3; ++i) {
    const float v = col[i] * V;
    const double den = v + 1e-20 + P;
    if (den > 0.0) {
      const float t = static_cast<float>(c.max * static_cast<double>(v) / den);
      out[i] = (t - c.black) * c.scale;
    } else {
      // A component so far below zero that it lies beyond the curve's pole, where the curve
      // has fallen to minus infinity: it is as dark as a component can be (not, through the
      // sign change of the division, as bright).
      out[i] = 0.0f;
    }
  }
}

// The saturation step and the clamp of one pixel's outputs. HSL describes values inside
// [0, max] only, so outputs beyond it are clamped before the conversion: a clipped red
// (1.5 max, 0.1 max, 0.1 max) stays red instead of coming back pink, and a negative
// component cannot turn the hue round. Outputs already inside the range are untouched.
inline void finish_outputs(const Curve& c, float* out) {
  if (c.saturate) {
    float clamped[3];
    bool moved[3];
    for (int i = 0; i < 3; ++i) {
      clamped[i] = clamp_out(out[i], c.max);
      moved[i] = !(clamped[i] == out[i]);
      out[i] = clamped[i];
    }
    float hsl[3];
    rgb2hsl(out, hsl, c.max);
    const float sat = hsl[1] * c.satFactor;
    hsl[1] = sat < 1.0f ? sat : 1.0f;
    hsl2rgb(hsl, out, c.max);
    // Raising the saturation keeps hue and lightness and can only push the largest component
    // up and the smallest down, so a component that the clamp took to an end of the range
    // belongs there; the single-precision round trip would leave a clipped top a rounding
    // step below max.
    if (c.satFactor > 1.0f)
      for (int i = 0; i < 3; ++i)
        if (moved[i]) out[i] = clamped[i];
  }
  for (int i = 0; i < 3; ++i) out[i] = clamp_out(out[i], c.max);
}

}  // namespace

float tm_simple_exponent(const MethodSettings* settings, const float* stats) {
  return make_curve(*settings, stats, 8).p;
}

void tm_simple_curve_outputs(const MethodSettings* settings, const float* stats, int bitsOut, const float* rgb,
                             float* out) {
  const Curve c = make_curve(*settings, stats, bitsOut == 16 ? 16 : 8);
  curve_outputs(c, rgb, c.V0, out);
}

int tm_simple_orig(const MethodSettings* settings, const float* stats, const float* scaleTable,
                   const void* src, void* dst, DimParam dim) {
  const int w = dim[kDimWidth], h = dim[kDimHeight], spp = dim[kDimSpp];
  const int bitsOut = dim[kDimBitsOut];
  if (bitsOut != 8 && bitsOut != 16) return 0;
  if (h == 0) return 0;
  if (w < 0 || h < 0 || spp < 1 || !settings || !stats || !src || !dst) return kErrArgument;
  const bool floatIn = dim[kDimInputKind] == kKindFloat;
  if (!floatIn && !scaleTable) return kErrArgument;

  const Curve c = make_curve(*settings, stats, bitsOut);
  const bool planar = dim[kDimLayoutOut] == kLayoutThreePlanes;
  const bool swap = dim[kDimSwapRB] != 0;
  const std::int64_t stride = dim[kDimStrideOut];
  const std::int64_t plane = static_cast<std::int64_t>(w) * h;
  const int iR = (swap && !planar) ? spp - 1 : 0;
  const int iG = planar ? 0 : (spp - 1) / 2;
  const int iB = (swap && !planar) ? 0 : (planar ? 0 : spp - 1);
  const std::int64_t offG = planar ? plane : iG;
  const std::int64_t offB = planar ? 2 * plane : iB;
  const std::int64_t step = planar ? 1 : spp;
  auto* out8 = static_cast<std::uint8_t*>(dst);
  auto* out16 = static_cast<std::uint16_t*>(dst);

  std::int64_t index = 0;
  for (int y = 0; y < h; ++y) {
    const auto* row8 = static_cast<const std::uint8_t*>(src) + static_cast<std::int64_t>(4) * w * y;
    const auto* rowF = static_cast<const float*>(src) + static_cast<std::int64_t>(spp) * w * y;
    for (int x = 0; x < w; ++x, index += step) {
      float rgb[3];
      float V;
      bool lit = true;
      if (floatIn) {
        const float* px = rowF + static_cast<std::int64_t>(spp) * x;
        rgb[0] = px[0];
        rgb[1] = px[(spp - 1) / 2];
        rgb[2] = px[spp - 1];
        V = c.V0;
      } else {
        const std::uint8_t E = row8[3 * w + x];
        lit = E != 0;
        rgb[0] = row8[x];
        rgb[1] = row8[w + x];
        rgb[2] = row8[2 * w + x];
        V = c.V0 * scaleTable[E];
      }
      float out[3] = {0.0f, 0.0f, 0.0f};
      if (lit) {
        curve_outputs(c, rgb, V, out);
        finish_outputs(c, out);
      }
      const std::int64_t at[3] = {index + (planar ? 0 : iR), index + offG, index + offB};
      for (int i = 0; i < 3; ++i) {
        const float v = out[i];
        if (bitsOut == 16)
          out16[at[i]] = static_cast<std::uint16_t>(v);
        else
          out8[at[i]] = static_cast<std::uint8_t>(v);
      }
    }
    index += stride - static_cast<std::int64_t>(spp) * w;
  }
  return h;
}

int tm_simple(const MethodSettings* settings, const float* stats, const float* scaleTable,
              const void* src, void* dst, DimParam dim, OptimParam optim) {
  const int bitsOut = dim[kDimBitsOut];
  if (bitsOut != 8 && bitsOut != 16) return 0;
  const int w = dim[kDimWidth], h = dim[kDimHeight], spp = dim[kDimSpp];
  if (h == 0) return 0;
  if (w < 0 || h < 0 || spp < 1) return kErrArgument;
  if (optim.nThreads < 2) return tm_simple_orig(settings, stats, scaleTable, src, dst, dim);

  const int T = clamp_band_threads(optim.nThreads, h);
  const bool planar = dim[kDimLayoutOut] == kLayoutThreePlanes;
  DimParam band = dim;
  band[kDimLayoutOut] = 0;
  const std::int64_t q = h / T;
  const bool floatIn = dim[kDimInputKind] == kKindFloat;
  const std::int64_t srcRow = floatIn ? static_cast<std::int64_t>(spp) * w * 4 : static_cast<std::int64_t>(4) * w;
  const std::int64_t dstRow = static_cast<std::int64_t>(dim[kDimStrideOut]) * (bitsOut / 8);
  int results[kMaxThreads] = {};
  run_bands(T, [&](int i) {
    DimParam d = band;
    const std::int64_t first = i * q;
    d[kDimHeight] = static_cast<int>(i == T - 1 ? h - (T - 1) * q : q);
    results[i] = tm_simple_orig(settings, stats, scaleTable,
                                static_cast<const std::uint8_t*>(src) + first * srcRow,
                                static_cast<std::uint8_t*>(dst) + first * dstRow, d);
  });
  const int result = results[T - 1];
  if (!planar || result < 0) return result;

  // Planar output from bands: the interleaved result is rewritten as planes through a
  // scratch copy (the caller's source is left as it was).
  auto scratch = try_alloc<std::uint8_t>(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                                         static_cast<std::size_t>(spp) * (bitsOut / 8));
  if (!scratch) return kErrNoMemory;
  return rgb_interleaved2color_planes(scratch.get(), dst, dim);
}

}  // namespace vt
