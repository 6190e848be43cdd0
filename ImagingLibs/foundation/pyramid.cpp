/*
 * Shrinks an interleaved image level to half size, and expands a coarse level to the finer size,
 * either to store it or to subtract it. Each direction has one template worker, `reduce` and
 * `expand_walk`; the exported steps pick the sample type or per-sample operation and the threads
 * or rows. A written row depends on the other level and, for a difference, on its own old values,
 * so rows can be computed in any order. A difference overwrites its fine level, so the coarser
 * level has to be reduced from it first.
 */
#include "foundation/pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "foundation/threads.h"

namespace vt {

namespace {

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The three colour positions of a pixel of spp samples, without repeats.
int colour_positions(int spp, int pos[3]) {
  // For 1, 2, 3 and 4 samples this yields {0}, {0, 1}, {0, 1, 2} and {0, 1, 3}, so at four samples
  // nothing is computed for sample 2.
  const int a = 0, b = (spp - 1) / 2, c = spp - 1;
  int n = 0;
  pos[n++] = a;
  if (b != a) pos[n++] = b;
  if (c != b && c != a) pos[n++] = c;
  return n;
}

// 8-bit binomial sum: centre 4, edges 2, corners 1, rounded to nearest (halves down).
struct ReduceU8 {
  using T = std::uint8_t;
  static T value(int centre, int edges, int corners) {
    // The weights add up to 16, so a flat area keeps its value, and 255 gives (4080 + 7) / 16 =
    // 255, which still fits a byte. A remainder of 8 becomes 15 and is dropped, which is the half
    // rounded down.
    return static_cast<T>((4 * centre + 2 * edges + corners + 7) / 16);
  }
};

// 16-bit: each partial quotient floored on its own, capped at 32767.
struct ReduceS16 {
  using T = std::int16_t;
  static T value(int centre, int edges, int corners) {
    // The separate floors are part of the result: a flat area of 3 gives (12 >> 3) + (12 >> 4) +
    // (3 >> 2) = 1, where one division of the whole sum would give 3. Merging the shifts would
    // change the bytes of a level.
    const int v = (edges >> 3) + (corners >> 4) + (centre >> 2);
    return static_cast<T>(v > 32767 ? 32767 : v);
  }
};

// endRow ≥ 0: only destination rows firstRow .. endRow − 1, on the calling thread.
template <class K>
int reduce(int nThreads, int sw, int sh, int dw, int dh, int spp, std::int64_t srcOff, std::int64_t dstOff,
           typename K::T* buf, int firstRow = 0, int endRow = -1) {
  // Refused before the offsets are applied, so a rejected call reads and writes nothing.
  if (sw < 1 || sh < 1 || dw < 1 || dh < 1 || spp < 1 || !buf) return -1;
  using T = typename K::T;
  // Offsets count samples, not pixels or bytes. The two levels must not overlap, because source
  // rows are still being read while destination rows are written.
  const T* src = buf + srcOff;
  T* dst = buf + dstOff;
  // Strides are 64-bit so that row × stride is also multiplied in 64 bits on large levels.
  const std::int64_t sRow = static_cast<std::int64_t>(sw) * spp;
  const std::int64_t dRow = static_cast<std::int64_t>(dw) * spp;
  int pos[3];
  const int np = colour_positions(spp, pos);
  // Columns 1 .. inner − 1 have both source neighbours inside the row; with one or three
  // samples a pixel (every sample a colour position) they are summed without clamping, the
  // sample loop of a known length. Same sums, same bytes.
  const bool fast = spp == 1 || spp == 3;
  // For i < sw / 2 the right neighbour 2i + 1 is at most sw − 1. With sw = 5 inner is 2: column 1
  // reads source columns 1..3 unclamped, while column 2, centred on 4, needs its right neighbour
  // clamped back to 4.
  const int inner = fast ? std::min(dw, sw / 2) : 0;
  const auto rows = [&](int j0, int j1) {
  for (int j = j0; j < j1; ++j) {
    // Neighbour rows, clamped into the source (edge rows repeat).
    const int yc = clampi(2 * j, 0, sh - 1);
    const int yu = clampi(2 * j - 1, 0, sh - 1);
    const int yd = clampi(2 * j + 1, 0, sh - 1);
    const T* ru = src + yu * sRow;
    const T* rc = src + yc * sRow;
    const T* rd = src + yd * sRow;
    T* out = dst + j * dRow;
    auto edge_pixel = [&](int i) {
      const std::int64_t xc = static_cast<std::int64_t>(clampi(2 * i, 0, sw - 1)) * spp;
      const std::int64_t xl = static_cast<std::int64_t>(clampi(2 * i - 1, 0, sw - 1)) * spp;
      const std::int64_t xr = static_cast<std::int64_t>(clampi(2 * i + 1, 0, sw - 1)) * spp;
      for (int p = 0; p < np; ++p) {
        const int s = pos[p];
        const int centre = rc[xc + s];
        const int edges = rc[xl + s] + rc[xr + s] + ru[xc + s] + rd[xc + s];
        const int corners = ru[xl + s] + ru[xr + s] + rd[xl + s] + rd[xr + s];
        out[static_cast<std::int64_t>(i) * spp + s] = K::value(centre, edges, corners);
      }
    };
    auto inner_pixels = [&](auto samples) {
      constexpr int S = decltype(samples)::value;
      for (int i = 1; i < inner; ++i) {
        const std::int64_t xc = 2 * static_cast<std::int64_t>(i) * S;
        for (int s = 0; s < S; ++s) {
          const int centre = rc[xc + s];
          const int edges = rc[xc - S + s] + rc[xc + S + s] + ru[xc + s] + rd[xc + s];
          const int corners = ru[xc - S + s] + ru[xc + S + s] + rd[xc - S + s] + rd[xc + S + s];
          out[static_cast<std::int64_t>(i) * S + s] = K::value(centre, edges, corners);
        }
      }
    };
    // The left neighbour of column 0 would be −1, so it takes the clamped path and the inner loop
    // starts at 1.
    if (dw > 0) edge_pixel(0);
    if (spp == 3) inner_pixels(std::integral_constant<int, 3>{});
    else if (spp == 1) inner_pixels(std::integral_constant<int, 1>{});
    // Starts at 1 when there are no inner columns, since column 0 is already done; otherwise it
    // resumes where the inner loop stopped.
    for (int i = std::max(1, inner); i < dw; ++i) edge_pixel(i);
  }
  };
  // Destination rows depend on the source level only: split over the threads.
  if (endRow >= 0) rows(std::max(firstRow, 0), std::min(endRow, dh));
  else run_row_bands(dh, row_band_count(nThreads, dh), rows);
  // Derived from the source height, not from the rows written: 5 source rows return 2 although the
  // destination has 3, and a single row returns 1.
  const int r = sh / 2;
  return r < 1 ? 1 : r;
}

// Walks every fine sample with its expansion from the coarse level and hands both to op.
// endRow ≥ 0: only fine rows firstRow .. endRow − 1, on the calling thread.
template <class C, class F, class Op>
int expand_walk(int nThreads, int fw, int fh, int cw, int ch, int channels, const C* coarse, F* fine, Op op,
                int firstRow = 0, int endRow = -1) {
  // Tested before the empty height, so an unsupported channel count gives −1 even when fh is 0.
  if (channels != 1 && channels != 3) return -1;
  // Comes before the pointer and side checks, so an empty fine level succeeds whatever the other
  // arguments are.
  if (fh == 0) return 0;
  if (fw < 1 || fh < 1 || cw < 1 || ch < 1 || !coarse || !fine) return -1;
  const std::int64_t cRow = static_cast<std::int64_t>(cw) * channels;
  const std::int64_t fRow = static_cast<std::int64_t>(fw) * channels;
  const auto rows = [&](int y0, int y1) {
  for (int y = y0; y < y1; ++y) {
    // Fine row 2k lies on coarse row k and row 2k + 1 midway between k and k + 1. Below the last
    // coarse row the second row is the same one, so averaging the two changes nothing.
    const int cy = clampi(y / 2, 0, ch - 1);
    const int cy1 = cy + 1 < ch ? cy + 1 : cy;
    const C* r0 = coarse + cy * cRow;
    const C* r1 = coarse + cy1 * cRow;
    F* out = fine + y * fRow;
    const bool oddY = (y & 1) != 0;
    // Coarse columns 0 .. inner − 1 have their right neighbour inside the level and both of
    // their fine columns inside the row: the same sums without clamping, two fine pixels per
    // coarse one, the sample loop of a known length.
    const int inner = std::min(cw - 1, fw / 2);
    // With fw = 5 and cw = 3 inner is 2: fine columns 0..3 are done here, and column 4, which sits
    // on the last coarse column, is left to the clamped loop.
    auto inner_pixels = [&](auto samples) {
      constexpr int S = decltype(samples)::value;
      for (int cx = 0; cx < inner; ++cx) {
        const C* a0 = r0 + cx * S;
        const C* a1 = r1 + cx * S;
        F* o = out + 2 * static_cast<std::int64_t>(cx) * S;
        for (int c = 0; c < S; ++c) {
          const int a = a0[c], b = a0[S + c];
          if (!oddY) {
            op(o[c], a);
            // The shift floors negative sums as well: −3 and 0 give −2, where a division by 2
            // would give −1.
            op(o[S + c], (a + b) >> 1);
          } else {
            const int d = a1[c], e = a1[S + c];
            op(o[c], (a + d) >> 1);
            // The four samples are summed before a single shift. For 0, 1, 0, 3 that gives 1;
            // averaging the two floored pair averages, 0 and 1, would give 0.
            op(o[S + c], (a + b + d + e) >> 2);
          }
        }
      }
    };
    int x0 = 0;
    if (inner > 0) {
      if (channels == 3) inner_pixels(std::integral_constant<int, 3>{});
      else inner_pixels(std::integral_constant<int, 1>{});
      // Two fine columns were written per inner coarse column. With one coarse column x0 stays 0
      // and the whole row takes the clamped path.
      x0 = 2 * inner;
    }
    for (int x = x0; x < fw; ++x) {
      const int cx = clampi(x / 2, 0, cw - 1);
      const int cx1 = cx + 1 < cw ? cx + 1 : cx;
      const bool oddX = (x & 1) != 0;
      for (int c = 0; c < channels; ++c) {
        const int a = r0[cx * channels + c];
        int v;
        if (!oddX && !oddY) {
          v = a;
        } else if (oddX && !oddY) {
          v = (a + r0[cx1 * channels + c]) >> 1;
        } else if (!oddX) {
          v = (a + r1[cx * channels + c]) >> 1;
        } else {
          v = (a + r0[cx1 * channels + c] + r1[cx * channels + c] + r1[cx1 * channels + c]) >> 2;
        }
        // op receives the fine sample by reference with its old value still in place, which the
        // difference steps subtract from.
        op(out[static_cast<std::int64_t>(x) * channels + c], v);
      }
    }
  }
  };
  // Every fine row is written from the coarse level alone: split over the threads.
  if (endRow >= 0) rows(std::max(firstRow, 0), std::min(endRow, fh));
  else run_row_bands(fh, row_band_count(nThreads, fh), rows);
  // The full fine height is returned for a partial row range too, so it doesn't tell how many rows
  // were written.
  return fh;
}

}  // namespace

// Runs the threaded step with a count of 1, so both entry points share one set of arithmetic.
int vt_uchar_downsample(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp,
                        int wrap, std::int64_t srcOffset, std::int64_t dstOffset,
                        std::uint8_t* buf) {
  return vt_uchar_downsample_threads(1, srcWidth, srcHeight, dstWidth, dstHeight, spp, wrap, srcOffset, dstOffset,
                                     buf);
}

int vt_short_downsample(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp,
                        int wrap, std::int64_t srcOffset, std::int64_t dstOffset,
                        std::int16_t* buf) {
  return vt_short_downsample_threads(1, srcWidth, srcHeight, dstWidth, dstHeight, spp, wrap, srcOffset, dstOffset,
                                     buf);
}

int vt_short_upsample(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight,
                      int channels, int wrap, const std::int16_t* coarse,
                      std::int16_t* fine) {
  return vt_short_upsample_threads(1, fineWidth, fineHeight, coarseWidth, coarseHeight, channels, wrap, coarse, fine);
}

int vt_short_diff(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int channels,
                  int wrap, const std::int16_t* coarse, std::int16_t* fine) {
  return vt_short_diff_threads(1, fineWidth, fineHeight, coarseWidth, coarseHeight, channels, wrap, coarse, fine);
}

// Masking keeps the difference modulo 256, which loses nothing as long as the expansion is later
// added back modulo 256.
int vt_uchar_diff(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int channels,
                  int /*wrap*/, const std::uint8_t* coarse, std::uint8_t* fine) {
  return expand_walk(1, fineWidth, fineHeight, coarseWidth, coarseHeight, channels, coarse, fine,
                     [](std::uint8_t& f, int v) { f = static_cast<std::uint8_t>((f - v) & 0xff); });
}

int vt_uchar_downsample_threads(int nThreads, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp,
                                int /*wrap*/, std::int64_t srcOffset, std::int64_t dstOffset, std::uint8_t* buf) {
  return reduce<ReduceU8>(nThreads, srcWidth, srcHeight, dstWidth, dstHeight, spp, srcOffset, dstOffset, buf);
}

int vt_short_downsample_threads(int nThreads, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp,
                                int /*wrap*/, std::int64_t srcOffset, std::int64_t dstOffset, std::int16_t* buf) {
  return reduce<ReduceS16>(nThreads, srcWidth, srcHeight, dstWidth, dstHeight, spp, srcOffset, dstOffset, buf);
}

int vt_short_upsample_threads(int nThreads, int fineWidth, int fineHeight, int coarseWidth, int coarseHeight,
                              int channels, int /*wrap*/, const std::int16_t* coarse, std::int16_t* fine) {
  return expand_walk(nThreads, fineWidth, fineHeight, coarseWidth, coarseHeight, channels, coarse, fine,
                     [](std::int16_t& f, int v) { f = static_cast<std::int16_t>(v); });
}

// Two levels holding 0..32767 differ by at most 32767 either way, so their difference fits a
// signed 16-bit sample.
int vt_short_diff_threads(int nThreads, int fineWidth, int fineHeight, int coarseWidth, int coarseHeight,
                          int channels, int /*wrap*/, const std::int16_t* coarse, std::int16_t* fine) {
  return expand_walk(nThreads, fineWidth, fineHeight, coarseWidth, coarseHeight, channels, coarse, fine,
                     [](std::int16_t& f, int v) { f = static_cast<std::int16_t>(f - v); });
}

// `reduce` takes a negative endRow to mean the whole level on several threads; raising it to 0
// turns such a request into an empty range instead.
int vt_uchar_downsample_rows(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp, std::int64_t srcOffset,
                             std::int64_t dstOffset, std::uint8_t* buf, int firstRow, int endRow) {
  return reduce<ReduceU8>(1, srcWidth, srcHeight, dstWidth, dstHeight, spp, srcOffset, dstOffset, buf, firstRow,
                          std::max(endRow, 0));
}

int vt_short_downsample_rows(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int spp, std::int64_t srcOffset,
                             std::int64_t dstOffset, std::int16_t* buf, int firstRow, int endRow) {
  return reduce<ReduceS16>(1, srcWidth, srcHeight, dstWidth, dstHeight, spp, srcOffset, dstOffset, buf, firstRow,
                           std::max(endRow, 0));
}

int vt_short_upsample_rows(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int channels,
                           const std::int16_t* coarse, std::int16_t* fine, int firstRow, int endRow) {
  return expand_walk(1, fineWidth, fineHeight, coarseWidth, coarseHeight, channels, coarse, fine,
                     [](std::int16_t& f, int v) { f = static_cast<std::int16_t>(v); }, firstRow, std::max(endRow, 0));
}

// Works in place, so a fine row must be covered by exactly one call: a second pass would subtract
// the expansion again.
int vt_short_diff_rows(int fineWidth, int fineHeight, int coarseWidth, int coarseHeight, int channels,
                       const std::int16_t* coarse, std::int16_t* fine, int firstRow, int endRow) {
  return expand_walk(1, fineWidth, fineHeight, coarseWidth, coarseHeight, channels, coarse, fine,
                     [](std::int16_t& f, int v) { f = static_cast<std::int16_t>(f - v); }, firstRow,
                     std::max(endRow, 0));
}

// Adds up the level sizes with the same rounding-up halving as the levels themselves. For 4 × 4
// the smaller side gives two levels, 16 + 4 = 20 pixels.
std::int64_t pyram_len(int width, int height) {
  if (width < 1 || height < 1) return 0;
  const float side = static_cast<float>(width < height ? width : height);
  // Rounding the quotient to single precision absorbs a last-digit error of the logarithms, which
  // could otherwise leave an exact power of two one level short after truncation.
  const float q = static_cast<float>(std::log(static_cast<double>(side)) / std::log(2.0));
  const int levels = static_cast<int>(q);
  std::int64_t w = width, h = height;
  // A smaller side of 3 has a logarithm of about 1.58, hence one level, so 3 × 100 counts as 300.
  if (levels < 2) return w * h;
  std::int64_t total = 0;
  for (int k = 0; k < levels; ++k) {
    total += w * h;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  return total;
}

std::uint64_t pyram_len2(int width, int height) {
  if (width < 1 || height < 1) return 0;
  // The product is formed in 64 bits so that very large images do not overflow.
  const float area = static_cast<float>(static_cast<std::int64_t>(width) * height);
  // For 4 × 4 this is 24.5, truncated to 24, and for 1 × 1 it is 2. On large areas a float's
  // 24-bit precision makes the budget approximate.
  const float budget = static_cast<float>(static_cast<double>(area) * 1.5 + 0.5);
  return static_cast<std::uint64_t>(budget);
}

}  // namespace vt
