/*
 * Converts single pixels between RGB and other colour spaces, and builds a packed 8-bit HSL image
 * out of the same per-pixel code. The pixel functions keep no state; each copies its input triple
 * into locals before it stores a result. The functions with a maximum wrap the normalised HSL pair
 * with a scaling step. For images, get_hsl checks its arguments, cuts the rows into bands and
 * hands each band to get_hsl_orig, which calls rgb2hsl_norm for every pixel. Bands write disjoint
 * output rows, so they need no lock.
 */
#include "foundation/colour.h"

#include <cmath>
#include <cstddef>

#include "foundation/threads.h"

namespace vt {

// t is not clamped, so values outside [0, 1] extrapolate. At t = 1 rounding can leave the result
// slightly off b when the two ends differ greatly in size.
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The luma weights add up to 1 and each chroma row adds up to 0, so a grey keeps its value as Y
// and has chroma of about 0.
int rgb2ybr(const float* rgb, float* ybr) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  ybr[0] = static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b);
  ybr[1] = static_cast<float>(-0.1687 * r - 0.3313 * g + 0.5 * b);
  ybr[2] = static_cast<float>(0.5 * r - 0.4187 * g - 0.0813 * b);
  return 1;
}

// Undoes rgb2ybr only approximately, because both sets of factors are rounded: pure red comes back
// with blue near 0.00006, and with green, at about −0.00001, clamped to 0.
int ybr2rgb(const float* ybr, float* rgb) {
  const double y = ybr[0], cb = ybr[1], cr = ybr[2];
  const double r = y + 1.402 * cr;
  const double g = y - 0.34414 * cb - 0.71414 * cr;
  const double b = y + 1.772 * cb;
  rgb[0] = r < 0 ? 0.0f : static_cast<float>(r);
  rgb[1] = g < 0 ? 0.0f : static_cast<float>(g);
  rgb[2] = b < 0 ? 0.0f : static_cast<float>(b);
  return 1;
}

void kelvin2XYZ(int kelvin, float* xyz) {
  if (kelvin <= 0) return;
  const double T = static_cast<float>(kelvin);
  const double c = 1e9 / (T * T * T), e = 1e6 / (T * T), k = 1e3 / T;
  // The fit for x comes in two pieces; exactly 7000 K still takes the lower one. y then follows
  // from x, and x, y are scaled so that Y becomes 1.
  const double x = T > 7000 ? -2.0064 * c + 1.9018 * e + 0.24748 * k + 0.23704
                            : -4.607 * c + 2.9678 * e + 0.09911 * k + 0.244063;
  const double y = -3 * x * x + 2.87 * x - 0.275;
  // Guards the two divisions by y below.
  if (y == 0) return;
  xyz[0] = static_cast<float>(x / y);
  xyz[1] = 1.0f;
  xyz[2] = static_cast<float>((1 - x - y) / y);
}

int rgb2hsl_norm(const float* rgb, float* hsl) {
  const float r = rgb[0], g = rgb[1], b = rgb[2];
  float mx = r, mn = r;
  if (g > mx) mx = g;
  if (b > mx) mx = b;
  if (g < mn) mn = g;
  if (b < mn) mn = b;
  const float l = (mx + mn) * 0.5f;
  float h = 0.0f, s = 0.0f;
  // Greys skip this block and keep H = S = 0, which also avoids dividing by a zero d.
  if (mx != mn) {
    const float d = mx - mn;
    // The small term makes S fall just short of 1 at L = 0.5 and above: pure red gives 1 /
    // 1.00001, which get_hsl_orig truncates to 254 rather than 255.
    s = l < 0.5f ? d / (mx + mn) : d / (2.0f - mx - mn + 0.00001f);
    // Red wins ties for the maximum. Magenta (1, 0, 1) gives (0 − 1) / 1 = −1, then −1/6, and the
    // wrap below turns that into 5/6.
    if (r == mx)
      h = (g - b) / d;
    else if (g == mx)
      h = (b - r) / d + 2.0f;
    else
      h = (r - g) / d + 4.0f;
    h = h / 6.0f;
    if (h < 0.0f) h += 1.0f;
    if (h > 1.0f) h -= 1.0f;
  }
  hsl[0] = h;
  hsl[1] = s;
  hsl[2] = l;
  return 1;
}

void rgb2hsl(const float* rgb, float* hsl, float maximum) {
  // Written as a negated comparison so that a maximum that is not a number is rejected too.
  if (!(maximum >= 1.0f)) return;
  const float n[3] = {rgb[0] / maximum, rgb[1] / maximum, rgb[2] / maximum};
  rgb2hsl_norm(n, hsl);
}

namespace {
// Follows one channel around the hue circle: it rises from p to q over the first sixth of a turn,
// stays at q until one half, falls back by two thirds, then stays at p. A single wrap is enough,
// since callers shift a hue in [0, 1] by at most a third.
float hue_component(float p, float q, float t) {
  if (t < 0.0f) t += 1.0f;
  if (t > 1.0f) t -= 1.0f;
  if (6.0f * t < 1.0f) return p + (q - p) * 6.0f * t;
  if (2.0f * t < 1.0f) return q;
  if (3.0f * t < 2.0f) return p + (q - p) * (4.0f - 6.0f * t);
  return p;
}
}  // namespace

int hsl2rgb_norm(const float* hsl, float* rgb) {
  const float h = hsl[0], s = hsl[1], l = hsl[2];
  // Returning L directly lets greys come back exactly, without rounding through p and q.
  if (s == 0.0f) {
    rgb[0] = rgb[1] = rgb[2] = l;
    return 1;
  }
  // q is the largest channel and p the smallest. Both forms agree at L = 0.5; for pure green (1/3,
  // 1, 0.5) q = 1 and p = 0.
  const float q = l > 0.5f ? l + s - s * l : l * (1.0f + s);
  const float p = 2.0f * l - q;
  const float r = hue_component(p, q, h + 1.0f / 3.0f);
  const float g = hue_component(p, q, h);
  const float b = hue_component(p, q, h - 1.0f / 3.0f);
  rgb[0] = r;
  rgb[1] = g;
  rgb[2] = b;
  return 1;
}

void hsl2rgb(const float* hsl, float* rgb, float maximum) {
  hsl2rgb_norm(hsl, rgb);
  rgb[0] *= maximum;
  rgb[1] *= maximum;
  rgb[2] *= maximum;
}

namespace {
constexpr double kXn = 0.95047, kZn = 1.08883;
// The cube root gives way to a straight line near 0, and the two pieces meet at about 0.2069.
// lab_finv picks its piece by the cubed value, so it switches at the same point.
double lab_f(double t) { return t > 0.008856 ? std::pow(t, 0.33333) : (903.3 * t + 16) / 116; }
double lab_finv(double f) {
  const double f3 = f * f * f;
  return f3 > 0.008856 ? f3 : (116 * f - 16) / 903.3;
}
}  // namespace

void rgb2Lab(int mode, const float* rgbF, const float* table, const int* rgbI, float* lab) {
  double r, g, b;
  // Any mode other than 1 takes the table path, where samples index the table unchecked and must
  // lie within it. The pointers of the path not taken are never read.
  if (mode == 1) {
    r = rgbF[0];
    g = rgbF[1];
    b = rgbF[2];
  } else {
    r = table[rgbI[0]];
    g = table[rgbI[1]];
    b = table[rgbI[2]];
  }
  const double X = 0.5767309 * r + 0.185554 * g + 0.1881852 * b;
  const double Y = 0.2973769 * r + 0.6273491 * g + 0.0752741 * b;
  const double Z = 0.0270343 * r + 0.0706872 * g + 0.9911085 * b;
  const double fx = lab_f(X / kXn), fy = lab_f(Y), fz = lab_f(Z / kZn);
  lab[0] = static_cast<float>(116 * fy - 16);
  lab[1] = static_cast<float>(500 * (fx - fy));
  lab[2] = static_cast<float>(200 * (fy - fz));
}

void Lab2rgb(int mode, const float* lab, float* rgbF, int maxIndex, const int* table, int* rgbI) {
  const double L = lab[0];
  const double fy = (L + 16) / 116;
  const double fx = lab[1] / 500.0 + fy;
  const double fz = fy - lab[2] / 200.0;
  const double X = kXn * lab_finv(fx);
  // The limit is about 8 in L*; below it Y is linear in L*, so L* = 1 gives 1 / 903.3.
  const double Y = L > 903.3 * 0.008856 ? fy * fy * fy : L / 903.3;
  const double Z = kZn * lab_finv(fz);
  const double rgb[3] = {2.041369 * X - 0.5649464 * Y - 0.3446944 * Z,
                         -0.969266 * X + 1.8760108 * Y + 0.041556 * Z,
                         0.0134474 * X - 0.1183897 * Y + 1.0154096 * Z};
  for (int c = 0; c < 3; ++c) {
    if (mode == 1) {
      rgbF[c] = static_cast<float>(rgb[c]);
    } else {
      // Clamping happens on the double, before the cast, because converting an out-of-range double
      // to int is undefined. With maxIndex 255, 0.5 becomes 128 and 1.2 becomes 255; the table
      // needs maxIndex + 1 entries.
      const double t = rgb[c] * maxIndex + 0.5;
      int idx;
      if (!(t >= 0)) idx = 0;  // below 0 (or not a number)
      else if (t >= static_cast<double>(maxIndex)) idx = maxIndex;
      else idx = static_cast<int>(t);
      if (idx < 0) idx = 0;
      rgbI[c] = table[idx];
    }
  }
}

int get_hsl_orig(int width, int height, int spp, int swapRB, int stride, int bits,
                 const void* src, std::uint8_t* hsl) {
  if (bits != 8 && bits != 16) return 0;
  if (spp < 1 || !src || !hsl) return -1;
  if (width < 1 || height < 1) return 0;
  // Green is the middle sample, rounded down: four samples use 0, 1 and 3, and a single sample
  // serves all three channels, giving grey.
  const int ri = swapRB ? spp - 1 : 0, gi = (spp - 1) / 2, bi = swapRB ? 0 : spp - 1;
  const float scale = bits == 8 ? 255.0f : 65535.0f;
  for (int y = 0; y < height; ++y) {
    std::uint8_t* out = hsl + 3 * static_cast<std::ptrdiff_t>(width) * y;
    for (int x = 0; x < width; ++x) {
      // stride counts samples, not bytes, and is applied after the cast to the sample type.
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(stride) * y + static_cast<std::ptrdiff_t>(x) * spp;
      float rgb[3];
      if (bits == 8) {
        const auto* s = static_cast<const std::uint8_t*>(src) + at;
        rgb[0] = s[ri] / scale;
        rgb[1] = s[gi] / scale;
        rgb[2] = s[bi] / scale;
      } else {
        const auto* s = static_cast<const std::uint16_t*>(src) + at;
        rgb[0] = s[ri] / scale;
        rgb[1] = s[gi] / scale;
        rgb[2] = s[bi] / scale;
      }
      float v[3];
      rgb2hsl_norm(rgb, v);
      for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<std::uint8_t>(static_cast<int>(255.0f * v[c]));
    }
  }
  return height;
}

namespace {
// One band of get_hsl: rows [first, end) of the image.
int get_hsl_threaded(int band, int bands, int width, int height, int spp, int swapRB, int stride,
                     int bits, const void* src, std::uint8_t* hsl) {
  // The last band also takes the remainder: 37 rows in 5 bands give four of 7 rows and a last one
  // of 9.
  const int c = height / bands;
  const int first = band * c;
  const int end = band == bands - 1 ? height : first + c;
  // src is untyped here, so the offset is in bytes: 16-bit rows of 55 samples put row 7 at byte
  // 770.
  const auto* s = static_cast<const std::uint8_t*>(src) +
                  static_cast<std::ptrdiff_t>(bits / 8) * stride * first;
  return get_hsl_orig(width, end - first, spp, swapRB, stride, bits, s,
                      hsl + 3 * static_cast<std::ptrdiff_t>(width) * first);
}
}  // namespace

int get_hsl(int threads, int width, int height, int spp, int swapRB, int stride, int bits,
            const void* src, std::uint8_t* hsl) {
  // Depth is tested before the pointers, so an unsupported depth returns 0 even with a null src.
  if (bits != 8 && bits != 16) return 0;
  if (spp < 1 || !src || !hsl) return -1;
  if (width < 1 || height < 1) return 0;
  const int T = clamp_band_threads(threads, height);
  if (T < 2) return get_hsl_orig(width, height, spp, swapRB, stride, bits, src, hsl);
  // Each band stores only into its own slot, and the slots are read after run_bands returns. T
  // must not exceed kMaxThreads.
  int results[kMaxThreads] = {};
  run_bands(T, [&](int band) {
    results[band] = get_hsl_threaded(band, T, width, height, spp, swapRB, stride, bits, src, hsl);
  });
  return results[T - 1];
}

}  // namespace vt
