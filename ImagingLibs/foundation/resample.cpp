/*
 * Resizes, crops and turns pixel buffers whose layout the caller gives as a format code, sides and
 * strides; no state is kept between calls. The bilinear shrink works out a Tap for each row and
 * column it computes, then blends four neighbours, either sample for sample or as linear R, G, B
 * that is encoded again into byte planes. The decimating, preview, crop and rotation routines copy
 * samples unmixed, at most cutting 16 bits to the high byte. One halving rule serves both
 * levelForTargetDim and extract_basepreview, so a level size written by the first is accepted by
 * the second while both sides are at least 5.
 */
#include "foundation/resample.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "foundation/alloc.h"
#include "foundation/records.h"

namespace vt {

namespace {

using i64 = std::int64_t;

inline int mini(int a, int b) { return a < b ? a : b; }

// Low eight bits of the integer part of v; values no integer can hold give 0.
inline std::uint8_t low8(float v) {
  // The test is negated so that NaN, which fails both comparisons, also returns 0 and does not
  // reach the integer cast, where its result would be undefined.
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return 0;
  // Truncates toward zero and keeps eight bits without clamping: 255.9 gives 255, 256.0 gives 0.
  return static_cast<std::uint8_t>(static_cast<i64>(v) & 0xff);
}

// RgbeImage encoding of an interpolated pixel: the largest channel compared with 1e-32 in
// double precision, the factor computed in double and applied in single precision.
void encode_interpolated(float r, float g, float b, std::uint8_t px[4]) {
  float m = r;
  if (g > m) m = g;
  if (b > m) m = b;
  // A NaN in r stays in m, since no comparison with it succeeds, and is caught here together with
  // infinity. A NaN in g or b is passed over by the comparisons above and becomes a 0 byte in
  // low8. Four zero bytes mean black to the RGBE reader in vt_downsample, which tests the fourth
  // one.
  if (!(static_cast<double>(m) > 1e-32) || !std::isfinite(m)) {
    px[0] = px[1] = px[2] = px[3] = 0;
    return;
  }
  int e = 0;
  const double f = std::frexp(static_cast<double>(m), &e);
  // frexp splits m into f × 2^e with f in [0.5, 1), so the factor is 256 / 2^e and the largest
  // channel lands in 128..255. For 1.0, 0.5, 0.25: f = 0.5, e = 1, factor = 128, giving the bytes
  // 128, 64, 32 and 129.
  const float factor = static_cast<float>(f * 256.0 / static_cast<double>(m));
  px[0] = low8(r * factor);
  px[1] = low8(g * factor);
  px[2] = low8(b * factor);
  px[3] = static_cast<std::uint8_t>((e + 128) & 0xff);
}

// Where one destination pixel takes its four source neighbours and their weights.
struct Tap {
  int x0, x1;
  float wl, wr;  // (x0 + 1) − X and X − x0
};

// Maps index i to the source coordinate i × ratio with no half-pixel shift, so index 0 falls
// exactly on source 0. Going from 23 samples to 9 the ratio is 2.556; i = 3 gives X = 7.667, x0 =
// 7, x1 = 8, wl = 0.333 and wr = 0.667.
inline Tap tap_at(int i, float ratio, int srcSide) {
  const float X = static_cast<float>(i) * ratio;
  Tap t;
  t.x0 = static_cast<int>(X);
  if (t.x0 > srcSide - 1) t.x0 = srcSide - 1;
  // On the last source sample x1 equals x0, so the blend reads that sample twice and not one past
  // the end.
  t.x1 = mini(t.x0 + 1, srcSide - 1);
  t.wl = static_cast<float>(t.x0 + 1) - X;
  t.wr = X - static_cast<float>(t.x0);
  return t;
}

// The value of the four neighbours a (top-left), b (top-right), c (bottom-left),
// d (bottom-right), each weight a product of two differences, summed in this order.
inline float blend(const Tap& tx, const Tap& ty, float a, float b, float c, float d) {
  const float wtl = tx.wl * ty.wl;
  const float wtr = tx.wr * ty.wl;
  const float wbl = tx.wl * ty.wr;
  const float wbr = tx.wr * ty.wr;
  // Each step rounds to single precision, so regrouping the sum can change its last bits. After
  // the truncation in store_sample that may move an output by one: equal neighbours of 255 whose
  // weights add up to just under 1 are stored as 254.
  float v = wtl * a;
  v = v + wtr * b;
  v = v + wbl * c;
  v = v + wbr * d;
  return v;
}

// Float destinations keep the blended value as it is. Integer ones are not clamped: the weights
// are not negative and add up to about 1, so the blend stays at the level of its neighbours.
template <class D>
inline D store_sample(float v) {
  if constexpr (std::is_floating_point_v<D>) {
    return v;
  } else {
    return static_cast<D>(static_cast<int>(v));  // truncated, never rounded
  }
}

// Interleaved samples to interleaved samples, sample for sample; load() turns a source
// sample into the value that enters the interpolation.
template <class S, class D, class Load>
void bilinear_interleaved(int sw, int sh, i64 ss, int dw, int dh, i64 ds, int spp, const S* src,
                          D* dst, Load load) {
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  for (int j = 0; j < dh - 1; ++j) {
    const Tap ty = tap_at(j, ry, sh);
    // A Tap serves both axes; here x0 and x1 are row numbers. Strides count samples of S or D, not
    // bytes, because the pointers are typed, and the products are taken in 64 bits.
    const S* r0 = src + ty.x0 * ss;
    const S* r1 = src + ty.x1 * ss;
    D* out = dst + j * ds;
    for (int i = 0; i < dw - 1; ++i) {
      const Tap tx = tap_at(i, rx, sw);
      // Offsets of the first sample of the left and right pixel; the same two are used in both
      // source rows.
      const i64 a = static_cast<i64>(tx.x0) * spp, b = static_cast<i64>(tx.x1) * spp;
      for (int c = 0; c < spp; ++c) {
        const float v = blend(tx, ty, load(r0[a + c]), load(r0[b + c]), load(r1[a + c]),
                              load(r1[b + c]));
        out[static_cast<i64>(i) * spp + c] = store_sample<D>(v);
      }
    }
    // The last column is not interpolated. It copies pixel dw − 2, so it has to come after the
    // loop that writes that pixel.
    std::memcpy(out + static_cast<i64>(dw - 1) * spp, out + static_cast<i64>(dw - 2) * spp,
                sizeof(D) * static_cast<std::size_t>(spp));
  }
  // memmove: a stride shorter than the row would make the two rows overlap.
  std::memmove(dst + (dh - 1) * ds, dst + (dh - 2) * ds,
               sizeof(D) * static_cast<std::size_t>(dw) * static_cast<std::size_t>(spp));
}

// Into an RgbeImage of width dw; pixel(x, row, rgb) gives a source pixel's linear R, G, B.
template <class Pixel>
void bilinear_to_rgbe(int sw, int sh, int dw, int dh, std::uint8_t* dst, Pixel pixel) {
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  // A row is four planes of dw bytes, so byte c of pixel i lies at c × dw + i and not beside its
  // companions.
  const i64 dRow = 4 * static_cast<i64>(dw);
  for (int j = 0; j < dh - 1; ++j) {
    const Tap ty = tap_at(j, ry, sh);
    std::uint8_t* out = dst + j * dRow;
    for (int i = 0; i < dw - 1; ++i) {
      const Tap tx = tap_at(i, rx, sw);
      float tl[3], tr[3], bl[3], br[3];
      pixel(tx.x0, ty.x0, tl);
      pixel(tx.x1, ty.x0, tr);
      pixel(tx.x0, ty.x1, bl);
      pixel(tx.x1, ty.x1, br);
      float v[3];
      // The blend runs on linear values and the exponent is chosen afresh for the result. Mantissa
      // bytes could not be averaged directly, as neighbours may carry different exponents.
      for (int c = 0; c < 3; ++c) v[c] = blend(tx, ty, tl[c], tr[c], bl[c], br[c]);
      std::uint8_t px[4];
      encode_interpolated(v[0], v[1], v[2], px);
      for (int c = 0; c < 4; ++c) out[c * dw + i] = px[c];
    }
    for (int c = 0; c < 4; ++c) out[c * dw + dw - 1] = out[c * dw + dw - 2];
  }
  // Rows are packed and exactly dRow apart, so these two cannot overlap and memcpy is enough.
  std::memcpy(dst + (dh - 1) * dRow, dst + (dh - 2) * dRow, static_cast<std::size_t>(dRow));
}

// Halving levels: both sides halve (rounding up) only while both are at least 4.
inline void halve(int& w, int& h) {
  // 1000 × 750 becomes 500 × 375, then 250 × 188. Rounding up keeps each side equal to the number
  // of pixels met when stepping by 2^k from 0, which extract_basepreview relies on. Once either
  // side is below 4, neither changes any more.
  if (w >= 4 && h >= 4) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
}

// trunc(log2(0.5 × (width + height))), the sum taken in single precision.
inline int halving_depth(int width, int height) {
  const float sum = static_cast<float>(static_cast<i64>(width) + height);
  const double half = 0.5 * static_cast<double>(sum);
  // Catches empty or tiny images, whose logarithm would be negative or undefined. For 6000 × 4000
  // half is 5000, its log2 is 12.29, and the depth is 12.
  if (!(half >= 1.0)) return 0;
  return static_cast<int>(std::log(half) / std::log(2.0));
}

// The first pixel of a byte is its highest bit: pixel 10 is in byte 1 under the mask 0x20.
inline bool bit_at(const std::uint8_t* m, i64 p) { return (m[p >> 3] >> (7 - (p & 7))) & 1; }
inline void set_bit(std::uint8_t* m, i64 p) {
  m[p >> 3] = static_cast<std::uint8_t>(m[p >> 3] | (0x80 >> (p & 7)));
}

}  // namespace

// An unknown format is answered with 0 before sizes or pointers are looked at. All the failure
// returns, the −4 included, come before the first write, so a failed call leaves the destination
// as it was.
int vt_downsample(int sw, int sh, int ss, int dw, int dh, int ds, int spp, int format,
                  const void* src, void* dst) {
  if (format != kFormat8 && format != kFormat16 && format != kFormatRgbe &&
      format != kFormatFloatRgb && format != kFormatFloat)
    return 0;
  // The interpolation reads the neighbour right of and below each sample point and copies
  // the row and column before the last: destinations must be 2 × 2 at least and no larger
  // than the source.
  if (dw < 2 || dh < 2 || dw > sw || dh > sh || !src || !dst) return -1;
  // RGBE pixels are four planes whatever spp says, so spp is checked only for the interleaved
  // formats.
  if (format != kFormatRgbe && spp < 1) return -1;
  switch (format) {
      case kFormat8:
        bilinear_interleaved(sw, sh, ss, dw, dh, ds, spp, static_cast<const std::uint8_t*>(src),
                             static_cast<std::uint8_t*>(dst),
                             [](std::uint8_t s) { return static_cast<float>(s); });
        break;
      case kFormat16:
        // The destination is read here before anything is written, so a caller wanting 16-bit
        // output must make sure its first byte does not happen to hold 168.
        if (static_cast<const std::uint8_t*>(dst)[0] == 168) {
          // Marked destination: 8-bit output from the neighbours' high bytes.
          bilinear_interleaved(sw, sh, ss, dw, dh, ds, spp,
                               static_cast<const std::uint16_t*>(src),
                               static_cast<std::uint8_t*>(dst),
                               [](std::uint16_t s) { return static_cast<float>(s >> 8); });
        } else {
          bilinear_interleaved(sw, sh, ss, dw, dh, ds, spp,
                               static_cast<const std::uint16_t*>(src),
                               static_cast<std::uint16_t*>(dst),
                               [](std::uint16_t s) { return static_cast<float>(s); });
        }
        break;
      case kFormatFloat:
        bilinear_interleaved(sw, sh, ss, dw, dh, ds, spp, static_cast<const float*>(src),
                             static_cast<float*>(dst), [](float s) { return s; });
        break;
      case kFormatRgbe: {
        // Holds one factor per exponent byte, so the pixel reader below needs a single
        // multiplication per channel. The table owns the memory until the case ends; t only
        // borrows it.
        auto table = try_alloc<float>(256);
        if (!table) return -4;
        exp_lut(table.get(), -8);
        const float* t = table.get();
        const auto* s = static_cast<const std::uint8_t*>(src);
        const i64 sRow = 4 * static_cast<i64>(sw);
        bilinear_to_rgbe(sw, sh, dw, dh, static_cast<std::uint8_t*>(dst),
                         [&](int x, int y, float rgb[3]) {
                           const std::uint8_t* row = s + y * sRow;
                           // The exponent is the fourth plane, 3 × sw bytes into the row, and is
                           // shared by the three channels. When it is 0 the mantissas are ignored:
                           // 200, 0, 0 with E = 0 reads as black.
                           const std::uint8_t E = row[3 * sw + x];
                           for (int c = 0; c < 3; ++c)
                             rgb[c] = E == 0 ? 0.0f : static_cast<float>(row[c * sw + x]) * t[E];
                         });
        break;
      }
      case kFormatFloatRgb: {
        // Sample positions for R, G and B: spp 1 gives 0, 0, 0 (grey), spp 2 gives 0, 0, 1, and
        // spp 3 or more gives 0, 1, 2.
        const int s0 = 0;
        const int s1 = (spp - 1) / 2 > 0 ? s0 + 1 : s0;
        const int s2 = spp > 1 ? s1 + 1 : s1;
        const auto* s = static_cast<const float*>(src);
        bilinear_to_rgbe(sw, sh, dw, dh, static_cast<std::uint8_t*>(dst),
                         [&](int x, int y, float rgb[3]) {
                           const float* p = s + y * static_cast<i64>(ss) +
                                            static_cast<i64>(x) * spp;
                           rgb[0] = p[s0];
                           rgb[1] = p[s1];
                           rgb[2] = p[s2];
                         });
        break;
      }
  }
  // This is the number of interpolated rows; row dh − 1 has been written as well, as a copy.
  return dh - 1;
}

int downsample_decimate(int sw, int sh, int dw, int dh, int sspp, int dspp, int format,
                        int /*outputDepth*/, int ss, int ds, const void* src, void* dst) {
  if (format != kFormatMask1 && format != kFormat8 && format != kFormat16) return -1;
  // Tested before the sides and pointers, so a call for no rows gives 0 even with a null buffer.
  if (dh < 1) return 0;
  if (sw < 1 || sh < 1 || !src || !dst) return -1;
  if (format != kFormatMask1 && (sspp < 1 || dspp < 1)) return -1;
  const float rx = static_cast<float>(sw) / static_cast<float>(dw);
  const float ry = static_cast<float>(sh) / static_cast<float>(dh);
  auto* out = static_cast<std::uint8_t*>(dst);
  if (format == kFormatMask1) {
    const auto* m = static_cast<const std::uint8_t*>(src);
    for (int j = 0; j < dh; ++j) {
      // Truncation takes the source row at or before j × ry. Shrinking 8 rows to 4 takes 0, 2, 4,
      // 6; enlarging 2 to 5 has the ratio 0.4 and takes 0, 0, 0, 1, 1. The bound keeps a
      // rounded-up product inside the source.
      const int y = mini(static_cast<int>(static_cast<float>(j) * ry), sh - 1);
      for (int i = 0; i < dw; ++i) {
        const int x = mini(static_cast<int>(static_cast<float>(i) * rx), sw - 1);
        // Bits run on from row to row, so a row may begin in the middle of a byte, and the strides
        // and sample counts play no part.
        if (bit_at(m, static_cast<i64>(y) * sw + x))
          set_bit(out, static_cast<i64>(j) * dw + i);
      }
    }
    return dh;
  }
  // With 8 pixels of 3 samples and a stride of 0 this gives 24. A shorter stride would make rows
  // overlap.
  const i64 sStride = ss < static_cast<i64>(sw) * sspp ? static_cast<i64>(sw) * sspp : ss;
  const i64 dStride = ds < static_cast<i64>(dw) * dspp ? static_cast<i64>(dw) * dspp : ds;
  // First, middle and last sample: 0, 0, 0 for one sample, 0, 1, 2 for three, 0, 1, 3 for four. A
  // grey source thus fills all three destination positions, while sample 2 of a four-sample
  // destination is left untouched.
  const int sp[3] = {0, (sspp - 1) / 2, sspp - 1};
  const int dp[3] = {0, (dspp - 1) / 2, dspp - 1};
  for (int j = 0; j < dh; ++j) {
    const int y = mini(static_cast<int>(static_cast<float>(j) * ry), sh - 1);
    std::uint8_t* o = out + j * dStride;
    for (int i = 0; i < dw; ++i) {
      const int x = mini(static_cast<int>(static_cast<float>(i) * rx), sw - 1);
      const i64 at = y * sStride + static_cast<i64>(x) * sspp;
      for (int c = 0; c < 3; ++c) {
        std::uint8_t v;
        if (format == kFormat8)
          v = static_cast<const std::uint8_t*>(src)[at + sp[c]];
        else
          v = static_cast<std::uint8_t>(static_cast<const std::uint16_t*>(src)[at + sp[c]] >> 8);
        o[static_cast<i64>(i) * dspp + dp[c]] = v;
      }
    }
  }
  return dh;
}

int levelForTargetDim(int target, int width, int height, int* outWidth, int* outHeight) {
  int chosenW = width, chosenH = height, result = 0;
  const int larger = width > height ? width : height;
  // An image already within the target, or one with an empty side, keeps its own size at level 0.
  if (larger > target && width > 0 && height > 0) {
    const int depth = halving_depth(width, height);
    // The side that is larger at full size is followed through all levels; on a tie it is the
    // width.
    const bool followWidth = width >= height;
    // Sides of every level 0..depth.
    int w = width, h = height;
    // Starts at full size, so that beforeSide is meaningful when level 1 is already small enough.
    int prevSide = followWidth ? w : h;
    int found = -1, foundSide = 0, beforeSide = 0;
    for (int k = 1; k <= depth; ++k) {
      halve(w, h);
      const int side = followWidth ? w : h;
      if (side <= target) {
        found = k;
        foundSide = side;
        beforeSide = prevSide;
        break;
      }
      prevSide = side;
    }
    // Takes the level before the first one that fits, if it lies at least as far above the target
    // as the fitting one lies below; otherwise the level before that. With target 1024, 6000 gives
    // 1500 and 750: 476 ≥ 274, so level 2. 4400 gives 1100 and 550: 76 < 474, so level 1, which is
    // 2200 wide.
    if (found < 0)
      result = depth > 0 ? depth : 0;
    else if (static_cast<i64>(beforeSide) - target >= static_cast<i64>(target) - foundSide)
      result = found - 1;
    else
      result = found - 2 > 0 ? found - 2 : 0;
    // Halves again from full size, so the sides written always belong to the level returned.
    // Either output pointer may be null.
    for (int k = 0; k < result; ++k) halve(chosenW, chosenH);
  }
  if (outWidth) *outWidth = chosenW;
  if (outHeight) *outHeight = chosenH;
  return result;
}

int extract_basepreview(int format, int sw, int sh, int spp, int ss, int dw, int dh, int to8,
                        const void* src, const void* /*unused*/, void* dst) {
  if (sw < 5 || sh < 5 || dw < 5 || dh < 5 || !src || !dst) return -1;
  int step = 1;
  if (dw != sw || dh != sh) {
    const int depth = halving_depth(sw, sh);
    int w = sw, h = sh, level = -1;
    for (int k = 1; k <= depth; ++k) {
      halve(w, h);
      // Only the width ends the search; both sides are compared after it. For 1000 × 750 a request
      // for 250 × 188 stops at level 2, while 251 × 188 stops there too and fails on the width.
      if (w <= dw) {
        level = k;
        break;
      }
    }
    // The limit of 30 keeps 1 << level within an int.
    if (level < 0 || w != dw || h != dh || level > 30) return -5;
    step = 1 << level;
  }
  if ((format == kFormat8 || format == kFormat16) && spp < 1) return -1;
  const int p[3] = {0, (spp - 1) / 2, spp - 1};
  int rows = 0;
  switch (format) {
    case kFormat8:
    case kFormat16: {
      const bool wide = format == kFormat16;
      const bool narrowOut = wide && to8 == 1;
      const i64 dRow = static_cast<i64>(dw) * spp;
      // Stepping from 0 visits sh / step rows, rounded up, which equals dh because halve rounds
      // up. 750 rows with step 4 give 188, the last one read from row 748.
      for (int y = 0; y < sh; y += step, ++rows) {
        i64 o = rows * dRow;
        for (int x = 0; x < sw; x += step, o += spp) {
          // ss is used as given; unlike in downsample_decimate, a stride of 0 does not stand for
          // packed rows.
          const i64 at = static_cast<i64>(y) * ss + static_cast<i64>(x) * spp;
          // Only the first, middle and last samples are copied. With spp 4, sample 2 of each
          // destination pixel keeps its old value; with spp 1 the same sample is written three
          // times.
          for (int c = 0; c < 3; ++c) {
            if (!wide)
              static_cast<std::uint8_t*>(dst)[o + p[c]] =
                  static_cast<const std::uint8_t*>(src)[at + p[c]];
            else if (narrowOut)
              static_cast<std::uint8_t*>(dst)[o + p[c]] = static_cast<std::uint8_t>(
                  static_cast<const std::uint16_t*>(src)[at + p[c]] >> 8);
            else
              static_cast<std::uint16_t*>(dst)[o + p[c]] =
                  static_cast<const std::uint16_t*>(src)[at + p[c]];
          }
        }
      }
      break;
    }
    case kFormatRgbe: {
      const auto* s = static_cast<const std::uint8_t*>(src);
      auto* d = static_cast<std::uint8_t*>(dst);
      for (int y = 0; y < sh; y += step, ++rows) {
        const std::uint8_t* sr = s + 4 * static_cast<i64>(sw) * y;
        std::uint8_t* dr = d + 4 * static_cast<i64>(dw) * rows;
        int col = 0;
        // Planes are sw bytes apart in the source but dw apart in the destination, so a row cannot
        // be treated as one run.
        for (int x = 0; x < sw; x += step, ++col)
          for (int c = 0; c < 4; ++c) dr[c * dw + col] = sr[c * sw + x];
      }
      break;
    }
    case kFormatMask1: {
      const auto* s = static_cast<const std::uint8_t*>(src);
      auto* d = static_cast<std::uint8_t*>(dst);
      for (int y = 0; y < sh; y += step, ++rows) {
        int col = 0;
        for (int x = 0; x < sw; x += step, ++col)
          if (bit_at(s, static_cast<i64>(y) * sw + x)) set_bit(d, static_cast<i64>(rows) * dw + col);
      }
      break;
    }
    default:
      // Reached only after the size checks, so an unsupported format with a size that is no
      // halving level gives −5 and not 0.
      return 0;
  }
  return rows;
}

int extract_crop(int count, int sw, int sh, int spp, int ss, int format, int cw, int ch, int left,
                 int top, const void* src, void* dst) {
  if (sw < 5 || sh < 5 || cw < 5 || ch < 5 || !src || !dst) return -1;
  if (left < 0 || top < 0 || left >= sw || top >= sh) return -2;
  // The whole rectangle must lie inside the image.
  if (static_cast<i64>(left) + cw > sw || static_cast<i64>(top) + ch > sh) return -2;
  const bool integer = format == kFormat8 || format == kFormat16;
  if (integer && spp < 1) return -1;
  const int p[3] = {0, (spp - 1) / 2, spp - 1};
  // Typed views of the same two buffers; the format decides which of them is read or written.
  const auto* s8 = static_cast<const std::uint8_t*>(src);
  const auto* s16 = static_cast<const std::uint16_t*>(src);
  auto* d8 = static_cast<std::uint8_t*>(dst);
  auto* d16 = static_cast<std::uint16_t*>(dst);
  const i64 dRow = static_cast<i64>(cw) * spp;

  // A count of 0 or below is treated as a single image too.
  if (count < 2) {
    switch (format) {
      case kFormat8:
      case kFormat16:
        for (int r = 0; r < ch; ++r)
          for (int c = 0; c < cw; ++c) {
            const i64 at = static_cast<i64>(top + r) * ss + static_cast<i64>(left + c) * spp;
            const i64 o = r * dRow + static_cast<i64>(c) * spp;
            for (int k = 0; k < 3; ++k) {
              if (format == kFormat8)
                d8[o + p[k]] = s8[at + p[k]];
              else
                d16[o + p[k]] = s16[at + p[k]];
            }
          }
        return ch;
      case kFormatRgbe:
        for (int r = 0; r < ch; ++r) {
          const std::uint8_t* sr = s8 + 4 * static_cast<i64>(sw) * (top + r);
          std::uint8_t* dr = d8 + 4 * static_cast<i64>(cw) * r;
          // Each plane is cut out separately: the crop's planes are cw bytes long, the source's
          // sw.
          for (int c = 0; c < 4; ++c)
            std::memcpy(dr + c * cw, sr + static_cast<i64>(c) * sw + left,
                        static_cast<std::size_t>(cw));
        }
        return ch;
      case kFormatMask1:
        for (int r = 0; r < ch; ++r)
          for (int c = 0; c < cw; ++c)
            if (bit_at(s8, static_cast<i64>(top + r) * sw + left + c))
              set_bit(d8, static_cast<i64>(r) * cw + c);
        return ch;
      default:
        return 0;
    }
  }

  if (!integer) return 0;
  // A stack: each image's crop, always 8-bit, right after the previous one.
  const i64 image = static_cast<i64>(ss) * sh;
  const i64 crop = dRow * ch;
  for (int n = 0; n < count; ++n) {
    for (int r = 0; r < ch; ++r)
      for (int c = 0; c < cw; ++c) {
        const i64 at = n * image + static_cast<i64>(top + r) * ss + static_cast<i64>(left + c) * spp;
        const i64 o = n * crop + r * dRow + static_cast<i64>(c) * spp;
        for (int k = 0; k < 3; ++k)
          d8[o + p[k]] = format == kFormat8 ? s8[at + p[k]]
                                            : static_cast<std::uint8_t>(s16[at + p[k]] >> 8);
      }
  }
  return top + ch;
}

int vt_rotate(int angle, int sw, int sh, int spp, int bits, const void* src, void* dst) {
  if (sw <= 0) return 0;
  if (angle != 90 && angle != 270 && angle != -90) return -1;
  if (bits != 8 && bits != 16 && bits != 32) return -1;
  if (bits != 32 && spp < 1) return -1;
  if (!src || !dst) return -1;
  const int W = sw, H = sh;
  // Works backwards from destination pixel (x, y), with x below H and y below W, so the loops fill
  // each destination pixel exactly once. For a 5 × 3 source, (0, 0) comes from column 0, row 2 at
  // 90 and from column 4, row 0 at 270. The last branch, for −90, swaps the coordinates and so
  // undoes itself.
  auto source_of = [&](int x, int y, int& col, int& row) {
    if (angle == 90) {
      col = y;
      row = H - 1 - x;
    } else if (angle == 270) {
      col = W - 1 - y;
      row = x;
    } else {
      col = y;
      row = x;
    }
  };
  const int p[3] = {0, (spp - 1) / 2, spp - 1};
  for (int y = 0; y < W; ++y)
    for (int x = 0; x < H; ++x) {
      int col, row;
      source_of(x, y, col, row);
      if (bits == 32) {
        // Rows are W pixels wide in the source and H in the destination, and the plane spacing
        // changes with them.
        const auto* s = static_cast<const std::uint8_t*>(src) + 4 * static_cast<i64>(W) * row;
        auto* d = static_cast<std::uint8_t*>(dst) + 4 * static_cast<i64>(H) * y;
        for (int c = 0; c < 4; ++c) d[c * H + x] = s[c * W + col];
      } else {
        const i64 at = (static_cast<i64>(row) * W + col) * spp;
        const i64 o = (static_cast<i64>(y) * H + x) * spp;
        for (int c = 0; c < 3; ++c) {
          if (bits == 8)
            static_cast<std::uint8_t*>(dst)[o + p[c]] = static_cast<const std::uint8_t*>(src)[at + p[c]];
          else
            static_cast<std::uint16_t*>(dst)[o + p[c]] =
                static_cast<const std::uint16_t*>(src)[at + p[c]];
        }
      }
    }
  return sw;
}

}  // namespace vt
