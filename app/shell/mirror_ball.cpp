/*
 * Unwraps a mirror-ball picture of W by H pixels into a panorama of 2W by H. For each output
 * pixel, remapSampleAt turns its longitude and latitude into a point on the ball, makeTaps picks
 * the source pixels and weights around that point, and the two remap functions blend them. One
 * handles interleaved 8- or 16-bit samples, the other rows of separate red, green, blue and
 * exponent planes. Rows are worked in parallel blocks; threads share the source read-only and each
 * writes just its own output rows.
 */
#include "app/shell/mirror_ball.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "foundation/threads.h"

namespace vt::app {
namespace {

// The index clamped to 0 .. n − 1: every read stays inside the image, whatever its size.
inline int inside(int v, int n) { return v < 0 ? 0 : (v >= n ? n - 1 : v); }

// The base index: trunc(s) clamped to 1 .. n − 3, or to the image when that range is empty.
inline int baseIndex(double s, int n) {
  // With n = 10 the base lies in 1 .. 7, so the four bicubic taps, base − 1 to base + 2, stay
  // within 0 .. 9. A position of 9.4 gets base 7 and a fraction of 2.4, which is why the weight
  // functions must accept fractions outside 0 .. 1.
  const int t = static_cast<int>(s);
  if (n - 3 >= 1) return std::clamp(t, 1, n - 3);
  return inside(t, n);
}

// The weights of the two pixels of a bilinear step.
inline void linearWeights(double t, double w[2]) {
  // Beyond either end the nearer tap takes the full weight, so a clamped base never leads to
  // extrapolation.
  if (t <= 0) {
    w[0] = 1;
    w[1] = 0;
  } else if (t >= 1) {
    w[0] = 0;
    w[1] = 1;
  } else {
    w[0] = 1 - t;
    w[1] = t;
  }
}

// Calls body(first, end) for the rows between two progress points, telling progress before
// each block; the rows of a block are shared among the threads.
void forEachRowBlock(int H, int threads, const RemapProgress& progress,
                     const std::function<void(int first, int end)>& body) {
  // H = 100 gives 20 blocks of 5 rows; below 20 rows the step is held at 1, or the loop would not
  // advance. Progress is told before a block, so 100 is never reported here.
  const int step = std::max(1, H / 20);
  const float perRow = 100.0f / static_cast<float>(H);
  for (int first = 0; first < H; first += step) {
    if (progress) progress(static_cast<float>(first) * perRow);
    const int end = std::min(H, first + step);
    run_row_bands(end - first, threads, [&](int a, int b) { body(first + a, first + b); });
  }
}

// The source taps of one output pixel: up to four columns and rows with their weights.
struct Taps {
  int n = 0;  // 1, 2 or 4
  int col[4] = {};
  int row[4] = {};
  double wc[4] = {};
  double wr[4] = {};
};

// Returns false and leaves the taps alone for an unknown interpolation. The remap functions check
// the range beforehand and so ignore the result.
bool makeTaps(const RemapSample& s, int W, int H, int interpolation, Taps* t) {
  switch (interpolation) {
    case kRemapNearest:
      t->n = 1;
      t->col[0] = inside(s.fx > 0.5 ? s.c + 1 : s.c, W);
      t->row[0] = inside(s.fy > 0.5 ? s.l + 1 : s.l, H);
      t->wc[0] = t->wr[0] = 1;
      return true;
    case kRemapBilinear:
      t->n = 2;
      linearWeights(s.fx, t->wc);
      linearWeights(s.fy, t->wr);
      for (int k = 0; k < 2; ++k) {
        t->col[k] = inside(s.c + k, W);
        t->row[k] = inside(s.l + k, H);
      }
      return true;
    case kRemapBicubic:
      t->n = 4;
      bicubicWeights(s.fx, t->wc);
      bicubicWeights(s.fy, t->wr);
      for (int k = 0; k < 4; ++k) {
        t->col[k] = inside(s.c - 1 + k, W);
        t->row[k] = inside(s.l - 1 + k, H);
      }
      return true;
    default:
      return false;
  }
}

// The source must hold W × H pixels and the destination twice that: 100 × 50 at 3 bytes needs
// 15000 and 30000. Larger buffers pass. The pixel limit comes before the multiplications so that
// they cannot overflow for the pixel sizes used here.
bool sizesFit(int W, int H, std::size_t srcBytes, std::size_t dstBytes, std::int64_t bytesPerPixel) {
  if (W < 1 || H < 1 || bytesPerPixel < 1) return false;
  const std::int64_t pixels = std::int64_t{W} * H;
  if (pixels > (std::int64_t{1} << 40)) return false;
  return static_cast<std::uint64_t>(pixels * bytesPerPixel) <= srcBytes &&
         static_cast<std::uint64_t>(2 * pixels * bytesPerPixel) <= dstBytes;
}

}  // namespace

// Takes the row's sine and cosine ready-made, so a caller computes them once per row instead of
// once per pixel.
RemapSample remapSampleAt(int i, int j, int W, int H, double sinTheta, double cosTheta) {
  RemapSample s;
  const double pi = std::numbers::pi;
  const double phi = (j - W / 2.0) * 2 * pi / (2.0 * W - 1);
  const double alpha = std::atan2(cosTheta, -sinTheta * std::cos(phi));
  // The radius is the sine of half the angle between the direction and the viewing axis: 0 at the
  // ball's centre, 1 at its rim. On the top row θ = 0, so r is about 0.707 and each column reads
  // the same point, W / 2 across and about 0.146 H down.
  const double r = std::sin(std::acos(std::sin(phi) * sinTheta) / 2);
  s.sx = (1 + r * std::cos(alpha)) * W / 2.0;
  s.sy = (1 - r * std::sin(alpha)) * H / 2.0;
  s.c = baseIndex(s.sx, W);
  s.l = baseIndex(s.sy, H);
  s.fx = s.sx - s.c;
  s.fy = s.sy - s.l;
  (void)i;
  return s;
}

RemapSample remapSampleAt(int i, int j, int W, int H) {
  // A single row has no height to spread over: it stands at θ = 0.
  const double theta = H > 1 ? i * std::numbers::pi / (H - 1) : 0.0;
  return remapSampleAt(i, j, W, H, std::sin(theta), std::cos(theta));
}

// The weights add up to 1, so flat areas keep their value. At t = 0.5 they are −0.075, 0.575,
// 0.575 and −0.075; the negative outer ones can push a result below 0 or above the range, which
// callers must handle.
void bicubicWeights(double t, double w[4]) {
  if (t <= 0) {
    w[0] = 0, w[1] = 1, w[2] = 0, w[3] = 0;
    return;
  }
  if (t >= 1) {
    w[0] = 0, w[1] = 0, w[2] = 1, w[3] = 0;
    return;
  }
  w[0] = ((-t / 3 + 0.8) * t - 7.0 / 15) * t;
  w[1] = ((t - 1.8) * t - 0.2) * t + 1;
  w[2] = ((1.2 - t) * t + 0.8) * t;
  w[3] = ((t / 3 - 0.2) * t - 2.0 / 15) * t;
}

void encodeRgbe(float r, float g, float b, std::uint8_t out[4]) {
  const float m = std::max(r, std::max(g, b));
  // The negated test also sends a NaN maximum to black. Values that pass get an exponent byte of
  // at least 14, so 0 is left to mean black.
  if (!(m > 1e-32f)) {
    std::memset(out, 0, 4);
    return;
  }
  int e = 0;
  const float f = std::frexp(m, &e);
  const float s = f * 256.0f / m;
  const float c[3] = {r, g, b};
  for (int k = 0; k < 3; ++k) {
    const float v = c[k] * s;
    out[k] = v <= 0 ? 0 : static_cast<std::uint8_t>(std::min(v, 255.0f));
  }
  // The offset pairs with the 2^(e − 128) table in hdrRemapPixels and must change with it. For
  // 1.0, frexp gives 0.5 and 1, so the byte is 128 and the exponent 121, which reads back as 128 ×
  // 2^−7 = 1.
  out[3] = static_cast<std::uint8_t>(std::clamp(e + 120, 0, 255));
}

// False means the sample count or buffer sizes do not fit. An unsupported bit depth or
// interpolation returns true with dst untouched.
bool ldrRemapPixels(std::span<const std::uint8_t> src, int W, int H, int spp, int bits, int interpolation,
                    std::span<std::uint8_t> dst, const RemapProgress& progress, int threads) {
  if (spp < 1 || spp > 4) return false;
  const int bytesPerSample = bits == 16 ? 2 : 1;
  if (!sizesFit(W, H, src.size(), dst.size(), std::int64_t{spp} * bytesPerSample)) return false;
  if ((bits != 8 && bits != 16) || interpolation < kRemapNearest || interpolation > kRemapBicubic) return true;
  const double top = bits == 16 ? 65535.0 : 255.0;
  const int W2 = 2 * W;
  auto sample = [&](int x, int y, int k) -> double {
    const std::size_t at = (static_cast<std::size_t>(y) * W + x) * spp + k;
    if (bits == 8) return src[at];
    std::uint16_t v;
    // Copied bytewise because a byte buffer need not be aligned for 16-bit reads.
    std::memcpy(&v, src.data() + 2 * at, 2);
    return v;
  };
  forEachRowBlock(H, threads, progress, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const double theta = H > 1 ? i * std::numbers::pi / (H - 1) : 0.0;
      const double st = std::sin(theta), ct = std::cos(theta);
      for (int j = 0; j < W2; ++j) {
        Taps t;
        makeTaps(remapSampleAt(i, j, W, H, st, ct), W, H, interpolation, &t);
        const std::size_t out = (static_cast<std::size_t>(i) * W2 + j) * spp;
        for (int k = 0; k < spp; ++k) {
          double v = 0;
          if (t.n == 1) {
            v = sample(t.col[0], t.row[0], k);
          } else {
            for (int a = 0; a < t.n; ++a) {
              double across = 0;
              for (int b = 0; b < t.n; ++b) across += t.wc[b] * sample(t.col[b], t.row[a], k);
              v += t.wr[a] * across;
            }
            // Clamped before the cast, since converting an out-of-range double to an integer is
            // undefined. The cast drops the fraction: 127.9 becomes 127.
            v = std::clamp(v, 0.0, top);
          }
          if (bits == 8) {
            dst[out + k] = static_cast<std::uint8_t>(v);
          } else {
            const auto w = static_cast<std::uint16_t>(v);
            std::memcpy(dst.data() + 2 * (out + k), &w, 2);
          }
        }
      }
    }
  });
  return true;
}

bool hdrRemapPixels(std::span<const std::uint8_t> src, int W, int H, int interpolation, std::span<std::uint8_t> dst,
                    const RemapProgress& progress, int threads) {
  if (!sizesFit(W, H, src.size(), dst.size(), 4)) return false;
  if (interpolation < kRemapNearest || interpolation > kRemapBicubic) return true;
  float table[256];
  for (int e = 0; e < 256; ++e) table[e] = std::ldexp(1.0f, e - 128);
  const int W2 = 2 * W;
  forEachRowBlock(H, threads, progress, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const double theta = H > 1 ? i * std::numbers::pi / (H - 1) : 0.0;
      const double st = std::sin(theta), ct = std::cos(theta);
      // An output row is 8 × W bytes, four planes of 2W each: with W = 100, red starts at 0, green
      // at 200, blue at 400 and the exponent at 600.
      std::uint8_t* outRow = dst.data() + static_cast<std::size_t>(i) * 8 * W;
      for (int j = 0; j < W2; ++j) {
        Taps t;
        makeTaps(remapSampleAt(i, j, W, H, st, ct), W, H, interpolation, &t);
        std::uint8_t px[4];
        if (t.n == 1) {
          const std::uint8_t* row = src.data() + static_cast<std::size_t>(t.row[0]) * 4 * W;
          // Nearest copies the four bytes as they are, avoiding the loss of decoding and encoding
          // again.
          for (int k = 0; k < 4; ++k) px[k] = row[static_cast<std::size_t>(k) * W + t.col[0]];
        } else {
          // Neighbouring pixels may have different exponents, so their bytes cannot be averaged
          // directly; they are blended as floats and encoded once at the end.
          float rgb[3] = {0, 0, 0};
          for (int a = 0; a < t.n; ++a) {
            const std::uint8_t* row = src.data() + static_cast<std::size_t>(t.row[a]) * 4 * W;
            float across[3] = {0, 0, 0};
            for (int b = 0; b < t.n; ++b) {
              const int x = t.col[b];
              const std::uint8_t e = row[3 * static_cast<std::size_t>(W) + x];
              if (e == 0) continue;  // black: (0, 0, 0)
              const float f = table[e];
              const float wc = static_cast<float>(t.wc[b]);
              for (int k = 0; k < 3; ++k) across[k] += wc * (row[static_cast<std::size_t>(k) * W + x] * f);
            }
            const float wr = static_cast<float>(t.wr[a]);
            for (int k = 0; k < 3; ++k) rgb[k] += wr * across[k];
          }
          encodeRgbe(rgb[0], rgb[1], rgb[2], px);
        }
        for (int k = 0; k < 4; ++k) outRow[static_cast<std::size_t>(k) * W2 + j] = px[k];
      }
    }
  });
  return true;
}

}  // namespace vt::app
