/*
 * Packs pixels into rows of four byte runs, R, G, B and a shared exponent E, each width bytes
 * long, and unpacks them again; row y starts at 4 × width × y. Readers multiply a mantissa by a
 * 256-entry table indexed by E: exp_lut with 0 yields the statistics scale, with −8 the true
 * values, so limits and pixels must come from tables of the same shift. Normalising conversions
 * measure the whole image before writing: hdr2cgbuf through hdrMinMax, rgbe2fp through
 * rgbe2fp_range. No state survives a call, and the image buffers belong to the caller.
 */
#include "foundation/rgbe.h"

#include <Imath/half.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "foundation/hdr_stats.h"

namespace vt {

namespace {

using std::size_t;

// The largest value an RgbeImage channel can hold: mantissa 255 at exponent byte 255.
constexpr float kLargestEncodable = 255.0f * 0x1p119f;

// Negative and NaN components become 0, +Inf and too large values the largest encodable value.
float storable(float v) {
  // The negated test also catches NaN, for which every ordered comparison is false; v <= 0 would
  // let it through.
  if (!(v > 0.0f)) return 0.0f;
  return v < kLargestEncodable ? v : kLargestEncodable;
}

// A statistic in the statistics scale (256 × value), kept finite for the largest values.
float stat_scale(double v) {
  // Multiplying in double keeps the product finite, so a float near the top of its range reaches
  // the FLT_MAX limit instead of turning into infinity.
  const double s = v * 256.0;
  return s < static_cast<double>(FLT_MAX) ? static_cast<float>(s) : FLT_MAX;
}

// Scatters one pixel over the four runs of its row: with width 4, x = 1 goes to bytes 1, 5, 9 and
// 13.
void put_pixel(std::uint8_t* row, int width, int x, const std::uint8_t px[4]) {
  row[x] = px[0];
  row[width + x] = px[1];
  row[2 * static_cast<size_t>(width) + x] = px[2];
  row[3 * static_cast<size_t>(width) + x] = px[3];
}

void put_grey(std::uint8_t* row, int width, int x, float v) {
  std::uint8_t px[4];
  rgbe_encode_clamped(v, v, v, px);
  put_pixel(row, width, x, px);
}

// Encodes mid-tones and leaves marks in the exponent byte, 0 for dark and 255 for saturated,
// because the greys that replace them are known only after the last row. yMin, yMax and
// anyPositive accumulate over mid-tones alone, so the caller must set their start values.
template <class Sample>
void convert_first_pass(int width, int height, int spp, int stride, int swapRB, const float* table,
                        const Sample* src, std::uint8_t* dest, float* yMin, float* yMax,
                        bool* anyPositive) {
  // Classification works on 8 bits, so 16-bit samples contribute their high byte; the table is
  // still indexed with the full sample.
  constexpr int kShift = sizeof(Sample) == 2 ? 8 : 0;
  // For spp 3 the samples are 0, 1, 2, or 2, 1, 0 when swapped; for spp 1 all three indexes are 0
  // and the one sample serves every channel.
  const int ri = swapRB ? spp - 1 : 0;
  const int gi = (spp - 1) / 2;
  const int bi = swapRB ? 0 : spp - 1;
  for (int y = 0; y < height; ++y) {
    const Sample* s = src + static_cast<size_t>(y) * static_cast<size_t>(stride);
    std::uint8_t* row = dest + 4 * static_cast<size_t>(width) * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x, s += spp) {
      const int r = s[ri], g = s[gi], b = s[bi];
      // The weights add up to 256, so the shift gives a luminance from 0 to 255: (100, 100, 100)
      // gives 25600 >> 8 = 100.
      const int c = (183 * (g >> kShift) + 54 * (r >> kShift) + 19 * (b >> kShift)) >> 8;
      std::uint8_t px[4];
      if (c <= 4) {
        px[0] = px[1] = px[2] = px[3] = 0;
      } else if (c >= 254) {
        px[0] = px[1] = px[2] = px[3] = 255;  // saturated mark, replaced by the second pass
      } else {
        const float R = storable(table[r]), G = storable(table[g]), B = storable(table[b]);
        const float Y = 0.3f * R + 0.6f * G + 0.1f * B;
        if (Y > *yMax) *yMax = Y;
        // A mid-tone sample can still map to zero through the table; leaving it out keeps the grey
        // for dark pixels above zero.
        if (Y > 0.0f) {
          *anyPositive = true;
          if (Y < *yMin) *yMin = Y;
        }
        rgbe_encode_clamped(R, G, B, px);
      }
      put_pixel(row, width, x, px);
    }
  }
}

}  // namespace

int convert_to_rgbe(int bits, int width, int height, int spp, int stride, int swapRB,
                    const float* table, const void* source, std::uint8_t* dest) {
  if ((bits != 8 && bits != 16) || width < 0 || height < 0 || spp < 1) return kErrArgument;
  // Widened before multiplying, since width × spp can exceed an int. The stride counts samples,
  // not bytes.
  if (static_cast<long long>(stride) < static_cast<long long>(width) * spp) return kErrArgument;
  if (height == 0) return 0;
  if (!table || !source || !dest) return kErrArgument;

  // yMin starts far above ordinary table values so that the first positive luminance replaces it.
  float yMin = 1e11f, yMax = 0.0f;
  bool anyPositive = false;
  if (bits == 8)
    convert_first_pass(width, height, spp, stride, swapRB, table,
                       static_cast<const std::uint8_t*>(source), dest, &yMin, &yMax, &anyPositive);
  else
    convert_first_pass(width, height, spp, stride, swapRB, table,
                       static_cast<const std::uint16_t*>(source), dest, &yMin, &yMax, &anyPositive);

  // Without any positive luminance the start values would paint dark pixels at 1e11 and
  // bright ones black: dark pixels stay black and bright ones take the largest table entry.
  bool fillDark = true;
  if (!anyPositive) {
    fillDark = false;
    yMax = 0.0f;
    // Reads all 256 or 65536 entries, so a shorter table would be overrun. NaN entries fail the
    // comparison and are passed over; an infinite one is limited afterwards by storable.
    const size_t entries = size_t{1} << bits;
    for (size_t i = 0; i < entries; ++i)
      if (table[i] > yMax) yMax = table[i];
    yMax = storable(yMax);
  }

  // Second pass: only the exponent byte is tested, so a mid-tone that was encoded with exponent 0
  // or 255 is replaced by grey as well.
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dest + 4 * static_cast<size_t>(width) * static_cast<size_t>(y);
    const std::uint8_t* e = row + 3 * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
      if (e[x] == 255)
        put_grey(row, width, x, yMax);
      else if (e[x] == 0 && fillDark)
        put_grey(row, width, x, yMin);
    }
  }
  return height;
}

int fbuf2rgbe(int width, int height, int spp, float* minimum, float* maximum, float* mean,
              const float* source, std::uint8_t* dest) {
  // Tested before the other arguments, so an empty image succeeds even with null pointers; the
  // mean is not written. The minimum equals the start value 1e8 × 256.
  if (height <= 0) {
    if (minimum) *minimum = 2.56e10f;
    if (maximum) *maximum = 0.0f;
    return 0;
  }
  if (width < 0 || spp < 1 || !minimum || !maximum || !mean) return kErrArgument;
  if (width > 0 && (!source || !dest)) return kErrArgument;

  const bool grey = spp < 3;
  float yMin = 1e8f, yMax = 0.0f;
  double sum = 0.0;
  for (int y = 0; y < height; ++y) {
    // Input rows are packed: there is no stride, each row holds exactly width × spp floats.
    const float* s = source + static_cast<size_t>(y) * static_cast<size_t>(width) * spp;
    std::uint8_t* row = dest + 4 * static_cast<size_t>(width) * static_cast<size_t>(y);
    for (int x = 0; x < width; ++x, s += spp) {
      const float R = storable(s[0]);
      const float G = grey ? R : storable(s[1]);
      const float B = grey ? R : storable(s[2]);
      // (1, 0.5, 0.25) gives 0.3 + 0.3 + 0.025 = 0.625, reported as 160 in the statistics scale.
      const float Y = static_cast<float>(0.3 * R + 0.6 * G + 0.1 * B);
      sum += Y;
      // Black pixels count for the mean but not the minimum; an entirely black image therefore
      // reports the start value, 2.56e10.
      if (Y > 0.0f && Y < yMin) yMin = Y;
      if (Y > yMax) yMax = Y;
      std::uint8_t px[4];
      rgbe_encode_clamped(R, G, B, px);
      put_pixel(row, width, x, px);
    }
  }
  *minimum = stat_scale(yMin);
  *maximum = stat_scale(yMax);
  // With width 0 the division would be 0 / 0, so the mean keeps the caller's value.
  if (width > 0) *mean = stat_scale(sum / (static_cast<double>(width) * static_cast<double>(height)));
  return height;
}

void hdrMinMax(int width, int height, const std::uint8_t* image, float* minimum, float* maximum,
               float* mean) {
  float t[256];
  // Shift 0 makes t[E] = 2^(E − 128), which already contains the factor 256: mantissa 128 at E =
  // 129 gives 128 × 2 = 256 for a true value of 1.
  exp_lut(t, 0);
  float lMin = 1e11f, lMax = 0.0f;
  double sum = 0.0;
  long long count = 0;
  if (width > 0 && height > 0 && image) {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = image + 4 * static_cast<size_t>(width) * static_cast<size_t>(y);
      const std::uint8_t* rr = row;
      const std::uint8_t* gg = row + width;
      const std::uint8_t* bb = row + 2 * static_cast<size_t>(width);
      const std::uint8_t* ee = row + 3 * static_cast<size_t>(width);
      for (int x = 0; x < width; ++x) {
        const int E = ee[x];
        if (E == 0) continue;
        // The weighted mantissa is truncated to an integer before scaling, so a faint pixel can
        // yield 0: (0, 0, 13) gives 247 >> 8 = 0.
        const float L = static_cast<float>((183 * gg[x] + 54 * rr[x] + 19 * bb[x]) >> 8) * t[E];
        sum += L;
        ++count;
        if (E >= 51 && E <= 199) {
          if (L > lMax) lMax = L;
          // The lower bound keeps such truncated zeros and minute values from becoming the
          // minimum.
          if (L > 1e-7f && L < lMin) lMin = L;
        }
      }
    }
  }
  if (minimum) *minimum = lMin;
  if (maximum) *maximum = lMax;
  if (mean) *mean = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
}

int hdr2cgbuf(int width, int height, const std::uint8_t* image, float* rgba) {
  if (width < 0 || height < 0) return kErrArgument;
  if (height > 0 && width > 0 && (!image || !rgba)) return kErrArgument;
  float t[256];
  exp_lut(t, 0);
  float lo = 0.0f, hi = 0.0f, avg = 0.0f;
  hdrMinMax(width, height, image, &lo, &hi, &avg);
  const float range = hi - lo;
  // Refuses a uniform image, where the range is 0, and one that set no extremes, where 0 − 1e11 is
  // negative. An image without rows ends here too.
  if (!(range > 0.0f)) return kErrArgument;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = image + 4 * static_cast<size_t>(width) * static_cast<size_t>(y);
    float* out = rgba + 4 * static_cast<size_t>(width) * static_cast<size_t>(y);
    const std::uint8_t* ee = row + 3 * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x, out += 4) {
      const int E = ee[x];
      for (int c = 0; c < 3; ++c) {
        float v = 0.0f;
        if (E != 0) {
          // Pixel and limits share the statistics scale. With lo 128 and hi 256, mantissa 128 at E
          // = 129 gives (256 − 128) / 128 = 1, and at E = 128 gives 0.
          v = (static_cast<float>(row[c * static_cast<size_t>(width) + x]) * t[E] - lo) / range;
          // Clamping is needed because the limits are luminances from middle exponents only: a
          // single channel or an extreme pixel can lie outside them.
          if (v < 0.0f) v = 0.0f;
          if (v > 1.0f) v = 1.0f;
        }
        out[c] = v;
      }
    }
  }
  return height;
}

namespace {

// The copy must not overlap the image: writing the second and third planes overwrites interleaved
// samples that are still to be read. Pixels (1, 2, 3), (4, 5, 6) become 1, 4, 2, 5, 3, 6.
template <class Sample>
void to_planes(const Sample* copy, Sample* image, int width, int height, int spp, bool swap) {
  const size_t plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  const int ri = swap ? spp - 1 : 0;
  const int gi = (spp - 1) / 2;
  const int bi = swap ? 0 : spp - 1;
  for (size_t i = 0; i < plane; ++i) {
    const Sample* p = copy + i * static_cast<size_t>(spp);
    image[i] = p[ri];
    image[plane + i] = p[gi];
    image[2 * plane + i] = p[bi];
  }
}

}  // namespace

int rgb_interleaved2color_planes(void* scratch, void* image, DimParam dp) {
  const int width = dp[kDimWidth], height = dp[kDimHeight], spp = dp[kDimSpp];
  const int bits = dp[kDimBitsOut];
  if (width < 0 || height < 0 || spp < 1) return kErrArgument;
  if (bits != 8 && bits != 16) return kErrUnsupported;
  // Three planes must fit where the interleaved image was.
  if (spp < 3) return kErrArgument;
  if (width == 0 || height == 0) return height;
  if (!scratch || !image) return kErrArgument;
  const size_t samples =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(spp);
  const bool swap = dp[kDimSwapRB] != 0;
  if (bits == 8) {
    // The scratch copy comes first since the planes are written over the source. With spp 4 they
    // fill three quarters of the image and the rest keeps its old samples.
    std::memcpy(scratch, image, samples);
    to_planes(static_cast<const std::uint8_t*>(scratch), static_cast<std::uint8_t*>(image), width,
              height, spp, swap);
  } else {
    std::memcpy(scratch, image, samples * 2);
    to_planes(static_cast<const std::uint16_t*>(scratch), static_cast<std::uint16_t*>(image),
              width, height, spp, swap);
  }
  return height;
}

// Takes components in the statistics scale, so 256 decodes to 1. The offsets w, w2 and w3 are used
// as given and must match the row's width.
void pix96to32(float R, float G, float B, int w, int w2, int w3, int position, std::uint8_t* rowStart) {
  std::uint8_t* p = rowStart + position;
  double m = R;
  if (G > m) m = G;
  if (B > m) m = B;
  // NaN needs its own test, as the comparisons that find m can skip it. Such pixels and those at
  // the upper limit become white with exponent 255.
  if (std::isnan(R) || std::isnan(G) || std::isnan(B) || m >= 999999999.0) {
    p[0] = p[w] = p[w2] = p[w3] = 255;
    return;
  }
  // Also catches pixels without a positive component, and keeps m from being 0 in the division
  // below.
  if (m <= 1e-32) {
    p[0] = p[w] = p[w2] = p[w3] = 0;
    return;
  }
  int e = 0;
  // frexp gives m / 256 = q × 2^e with q in [0.5, 1), so factor equals 2^−e and the largest
  // component lands in [128, 256). For (256, 128, 64): q = 0.5, e = 1, factor 0.5, bytes 128, 64,
  // 32 and exponent 129.
  const double q = std::frexp(m / 256.0, &e);
  const double factor = q * 256.0 / m;
  auto byte = [](double v) -> std::uint8_t { return static_cast<std::uint8_t>(v <= 0.0 ? 0 : (v >= 255.0 ? 255 : v)); };
  p[0] = byte(R * factor);
  p[w] = byte(G * factor);
  p[w2] = byte(B * factor);
  // Given the limits on m above, E lies between 14 and 150, so an ordinary pixel never shares the
  // exponent of the black or white ones.
  const int E = e + 128;
  p[w3] = static_cast<std::uint8_t>(E < 0 ? 0 : (E > 255 ? 255 : E));
}

bool rgbe2fp_range(int width, int height, const std::uint8_t* image, float* lo, float* scale) {
  *lo = 0.0f, *scale = 1.0f;
  if (width <= 0 || height <= 0 || !image) return false;
  float t[256];
  exp_lut(t, -8);
  HdrStats stats{};
  logMinMaxPercentiles(width, height, t, image, stats);
  // The statistics are natural logarithms, hence exp to return to the true values that
  // rgbe2fp_mapped subtracts lo from.
  const float l = std::exp(stats[0]), hi = std::exp(stats[4]);
  // The negated comparison rejects NaN as well as a zero range; lo and scale then keep the neutral
  // 0 and 1 set at the start.
  if (!(hi - l > 0.0f) || !std::isfinite(hi - l)) return false;
  *lo = l;
  *scale = 1.0f / (hi - l);
  return true;
}

int rgbe2fp_mapped(int width, int height, int stride, bool norm, float lo, float scale, int half,
                   const std::uint8_t* image, void* output) {
  if (width < 0 || height < 0 || !image || !output || stride < 3 * width) return -1;
  float t[256];
  exp_lut(t, -8);
  // Both pointers view the same buffer and only the one chosen by half is written; stride counts
  // samples of that type.
  float* out32 = static_cast<float*>(output);
  std::uint16_t* out16 = static_cast<std::uint16_t*>(output);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* r = image + 4 * static_cast<std::size_t>(width) * y;
    const std::uint8_t* g = r + width;
    const std::uint8_t* bl = g + width;
    const std::uint8_t* e = bl + width;
    const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < width; ++x) {
      float v[3] = {0.0f, 0.0f, 0.0f};
      if (e[x] != 0) {
        const float k = t[e[x]];
        v[0] = r[x] * k, v[1] = g[x] * k, v[2] = bl[x] * k;
        // There is no upper limit: values above hi come out greater than 1.
        if (norm)
          for (float& c : v) c = std::max((c - lo) * scale, 0.0f);
      }
      const std::size_t o = base + 3 * static_cast<std::size_t>(x);
      for (int c = 0; c < 3; ++c) {
        if (half == 1)
          out16[o + c] = Imath::half(v[c]).bits();
        else
          out32[o + c] = v[c];
      }
    }
  }
  return height;
}

int rgbe2fp(int width, int height, int stride, int normalise, int half, const std::uint8_t* image, void* output) {
  if (width < 0 || height < 0 || !image || !output || stride < 3 * width) return -1;
  float lo = 0.0f, scale = 1.0f;
  // The range is measured only when normalise is exactly 1; if that fails, norm is false and the
  // values are written unmapped.
  const bool norm = normalise == 1 && rgbe2fp_range(width, height, image, &lo, &scale);
  return rgbe2fp_mapped(width, height, stride, norm, lo, scale, half, image, output);
}

}  // namespace vt
