/*
 * Sizes, reduces and expands pyramid levels of interleaved 16-bit samples, and divides row work
 * among threads. fusion_pyramid_levels gives the offsets for one buffer; fusion21a_threads then
 * fills each level from the finer one, passing row ranges to reduce_rows. fusion_expand_row goes
 * the other way and predicts a fine row from a coarse level, leaving edge columns to
 * fusion_expand. Levels must be reduced finest first because each reads the one before it, while
 * the rows inside a level are independent of each other. The state kept between calls is a scratch
 * vector per thread in the row expansion.
 */
#include "fusion/fusion_pyramid.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "foundation/threads.h"

namespace vt {

// A 7 × 5 image with levels 2 and spp 3 gives 7 × 5, 4 × 3 and 2 × 2 at offsets 0, 105 and 141,
// with a total of 153. Level 0 is included, so the vectors get levels + 1 entries.
PyramidLevels fusion_pyramid_levels(int width, int height, int levels, int spp) {
  PyramidLevels L;
  if (levels < 0) levels = 0;
  int w = width, h = height;
  std::uint64_t off = 0;
  for (int k = 0; k <= levels; ++k) {
    L.w.push_back(w);
    L.h.push_back(h);
    L.off.push_back(off);
    off += static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) * static_cast<std::uint64_t>(spp);
    // Halves with rounding up; a side of 1 stays 1, so surplus levels repeat that size and never
    // become empty.
    w = w % 2 + w / 2;
    h = h % 2 + h / 2;
  }
  L.total = off;
  return L;
}

int fusion_levels(int width, int height) {
  const int side = width < height ? width : height;
  if (side < 1) return -1;
  const float s = static_cast<float>(side);
  // Rounding to single precision before the cut to an integer absorbs a tiny error in the
  // quotient, which could otherwise turn a power of two into 9.99… and lose a level.
  const float lg = static_cast<float>(std::log(static_cast<double>(s)) / std::log(2.0));
  return static_cast<int>(lg) - 1;
}

// For 1000 rows of 3000 units, sqrt(3000000 / 16384) is 13.5, so at most 13 bands. Work below
// 65536 units gives one band, and the lower bound of 1 lets callers divide by the result.
int fusion_band_count(int threads, int rows, std::uint64_t rowWork) {
  if (rows < 1) return 1;
  const double work = static_cast<double>(rows) * static_cast<double>(rowWork);
  const int byWork = static_cast<int>(std::sqrt(work / 16384.0));
  return std::max(1, std::min(row_band_count(threads, rows), byWork));
}

void run_row_tasks(int threads, const std::vector<RowTask>& tasks) {
  std::uint64_t total = 0;
  int rows = 0;
  for (const RowTask& t : tasks) {
    if (t.rows < 1) continue;
    // A rowWork of 0 counts as 1, here and in the band loop alike; otherwise such rows would take
    // no room in the work order and first_row would divide by zero.
    total += static_cast<std::uint64_t>(t.rows) * std::max<std::uint64_t>(t.rowWork, 1);
    rows += t.rows;
  }
  if (rows < 1) return;
  const int bands = fusion_band_count(threads, rows, total / static_cast<std::uint64_t>(rows));
  // Band b takes the rows whose start in the work order lies in [total·b/bands, total·(b+1)/bands).
  auto first_row = [](std::uint64_t start, std::uint64_t per, std::uint64_t at, int n) {
    // Also keeps the unsigned subtraction below from wrapping. Example: 10 rows of work 3, then 4
    // rows of work 5, total 50, two bands cut at 25. The first pass is cut at (25 + 2) / 3 = 9, so
    // band 0 takes its rows 0 to 8; band 1 takes row 9 and the whole second pass, which starts at
    // 30.
    if (at <= start) return 0;
    const std::uint64_t r = (at - start + per - 1) / per;
    return static_cast<int>(std::min<std::uint64_t>(r, static_cast<std::uint64_t>(n)));
  };
  run_bands(bands, [&](int b) {
    // The upper cut of one band and the lower cut of the next come from the same formula, so no
    // row is lost or done twice.
    const std::uint64_t lo = total * static_cast<std::uint64_t>(b) / static_cast<std::uint64_t>(bands);
    const std::uint64_t hi = total * static_cast<std::uint64_t>(b + 1) / static_cast<std::uint64_t>(bands);
    std::uint64_t start = 0;
    for (const RowTask& t : tasks) {
      if (t.rows < 1) continue;
      const std::uint64_t per = std::max<std::uint64_t>(t.rowWork, 1);
      const int y0 = first_row(start, per, lo, t.rows);
      const int y1 = first_row(start, per, hi, t.rows);
      if (y1 > y0) t.body(y0, y1);
      start += static_cast<std::uint64_t>(t.rows) * per;
    }
  });
}

namespace {

// Weights are 2/16 for the sides, 1/16 for the diagonals and 4/16 for the centre. Each group is
// truncated by itself, so nine samples of 7 give 3 + 1 + 1 = 5; merging the shifts would change
// the output.
inline std::uint16_t reduce_full(int U, int D, int L, int R, int UL, int UR, int DL, int DR, int Ce) {
  return static_cast<std::uint16_t>(((U + D + L + R) >> 3) + ((UL + UR + DL + DR) >> 4) + (Ce >> 2));
}

// Output rows firstRow .. endRow − 1 of the reduction.
void reduce_rows(int inW, int inH, int outW, int spp, int wrap, const std::uint16_t* in, std::uint16_t* out,
                 int firstRow, int endRow) {
  const std::int64_t row = static_cast<std::int64_t>(inW) * spp;
  auto px = [&](int x, int y, int s) -> int { return in[y * row + static_cast<std::int64_t>(x) * spp + s]; };
  // Output columns 1 .. inner − 1 of a row with both neighbour rows have all eight neighbours
  // inside the level: the full kernel, with one or three samples a pixel as a loop of known
  // length. Same sums.
  const int inner = (spp == 1 || spp == 3) ? std::min(outW, inW / 2) : 0;
  for (int Y = firstRow; Y < endRow; ++Y) {
    const int y = 2 * Y;
    const bool up = y - 1 >= 0, down = y + 1 < inH;
    std::uint16_t* orow = out + static_cast<std::int64_t>(Y) * outW * spp;
    // The test inner > 1 is also needed for the skip in the column loop: with inner 1 it would set
    // X back to 0 and never end.
    const bool fullRow = up && down && inner > 1;
    if (fullRow) {
      auto full_pixels = [&](auto samples) {
        constexpr int S = decltype(samples)::value;
        for (int I = 1; I < inner; ++I) {
          const std::uint16_t* c = in + y * row + 2 * static_cast<std::int64_t>(I) * S;
          const std::uint16_t* u = c - row;
          const std::uint16_t* d = c + row;
          std::uint16_t* o = orow + static_cast<std::int64_t>(I) * S;
          for (int s = 0; s < S; ++s)
            o[s] = reduce_full(u[s], d[s], c[s - S], c[s + S], u[s - S], u[s + S], d[s - S], d[s + S], c[s]);
        }
      };
      if (spp == 3) full_pixels(std::integral_constant<int, 3>{});
      else full_pixels(std::integral_constant<int, 1>{});
    }
    for (int X = 0; X < outW; ++X) {
      if (fullRow && X == 1) {
        X = inner - 1;  // columns 1 .. inner − 1 are done
        continue;
      }
      const int x = 2 * X;
      int xl = x - 1, xr = x + 1;
      bool left = xl >= 0, right = xr < inW;
      // With wrap no column side is ever missing, so the branches below that handle a missing
      // column run without wrap.
      if (wrap) {
        if (!left) xl = inW - 1;
        if (!right) xr = 0;
        left = right = true;
      }
      const int missing = !up + !down + !left + !right;
      std::uint16_t* o = orow + static_cast<std::int64_t>(X) * spp;
      if (missing == 0) {
        const std::uint16_t* c = in + y * row + static_cast<std::int64_t>(x) * spp;
        const std::uint16_t* u = c - row;
        const std::uint16_t* d = c + row;
        // Usually −spp and +spp; at a wrapped edge the offset spans the row, for example +6 · spp
        // from column 0 of a level 7 wide.
        const std::int64_t dl = static_cast<std::int64_t>(xl - x) * spp, dr = static_cast<std::int64_t>(xr - x) * spp;
        for (int s = 0; s < spp; ++s)
          o[s] = reduce_full(u[s], d[s], c[dl + s], c[dr + s], u[dl + s], u[dr + s], d[dl + s], d[dr + s], c[s]);
        continue;
      }
      for (int s = 0; s < spp; ++s) {
        const int Ce = px(x, y, s);
        const bool rowMissing = !up || !down, colMissing = !left || !right;
        if (missing == 1) {
          // The binomial kernel without the missing side, renormalised to 12.
          int edges = 0, diags = 0;
          if (rowMissing) {
            const int yy = up ? y - 1 : y + 1;
            edges = px(xl, y, s) + px(xr, y, s) + px(x, yy, s);
            diags = px(xl, yy, s) + px(xr, yy, s);
          } else {
            const int xx = left ? xl : xr;
            edges = px(x, y - 1, s) + px(x, y + 1, s) + px(xx, y, s);
            diags = px(xx, y - 1, s) + px(xx, y + 1, s);
          }
          // The weights add up to slightly less than 1, so the result cannot exceed the largest
          // input and fits 16 bits.
          const double v = 0.333 * Ce + 0.1667 * edges + diags / 12.0;
          o[s] = static_cast<std::uint16_t>(v);
        } else if (missing == 2 && rowMissing && colMissing) {
          // The one diagonal neighbour is left out: H 100, V 200 and centre 400 give 75 + 200 =
          // 275.
          const int H = px(left ? xl : xr, y, s);
          const int V = px(x, up ? y - 1 : y + 1, s);
          o[s] = static_cast<std::uint16_t>(((H + V) >> 2) + (Ce >> 1));
        } else {
          // A level one pixel wide or high (never reduced by the fusion): the binomial weights
          // 4 / 2 / 1 over the neighbours that exist.
          int sum = 4 * Ce, wsum = 4;
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
              if (!dx && !dy) continue;
              const int yy = y + dy;
              if (yy < 0 || yy >= inH) continue;
              int xx = x + dx;
              if (xx < 0 || xx >= inW) {
                if (!wrap) continue;
                xx = xx < 0 ? inW - 1 : 0;
              }
              const int wgt = (dx && dy) ? 1 : 2;
              sum += wgt * px(xx, yy, s);
              wsum += wgt;
            }
          o[s] = static_cast<std::uint16_t>(sum / wsum);
        }
      }
    }
  }
}

}  // namespace

// Checks nothing itself. The pointer out is the start of the whole output level, not of firstRow.
void fusion_reduce_rows(int inW, int inH, int outW, int spp, int wrap, const std::uint16_t* in, std::uint16_t* out,
                        int firstRow, int endRow) {
  reduce_rows(inW, inH, outW, spp, wrap, in, out, firstRow, endRow);
}

void fusion_expand_row(const std::uint16_t* coarse, int cw, int ch, int spp, int wrap, int fineW, int y, int* E) {
  const int cy = y / 2;
  // Rows beyond the top or bottom are replaced by the pixel's own coarse row, as in fusion_expand.
  const int ur = cy == 0 ? cy : cy - 1;
  const int dr = cy >= ch - 1 ? cy : cy + 1;
  const std::int64_t row = static_cast<std::int64_t>(cw) * spp;
  const std::uint16_t* C = coarse + cy * row;
  const std::uint16_t* U = coarse + ur * row;
  const std::uint16_t* D = coarse + dr * row;
  const bool yo = y & 1;
  // Columns whose coarse neighbours lie inside the level (1 ≤ x / 2 ≤ cw − 2); the others go
  // through fusion_expand, which handles the edges and the wrap.
  const int inner0 = std::min(fineW, 2), inner1 = std::max(inner0, std::min(fineW, 2 * (cw - 1)));
  for (int x = 0; x < inner0; ++x)
    for (int s = 0; s < spp; ++s) E[static_cast<std::int64_t>(x) * spp + s] = fusion_expand(coarse, cw, ch, spp, wrap, x, y, s);
  if (inner1 > inner0) {
    // The even and the odd fine columns of coarse columns 1 … last, computed over the coarse
    // samples in order (each with the same expression as fusion_expand, so the compiler can
    // vectorise the loops), then interleaved into the row. Three samples a pixel (the usual
    // case) as loops of known stride.
    const int lastCx = (inner1 - 1) / 2;  // the last coarse column with a fine column inside
    const std::int64_t i0 = spp, i1 = static_cast<std::int64_t>(lastCx + 1) * spp;
    const std::int64_t m = i1 - i0;
    // Each thread keeps its own scratch, so rows can be expanded in parallel without a lock. It
    // grows to the widest row seen, with the even columns first and the odd ones from m on.
    thread_local std::vector<int> evenOdd;
    if (evenOdd.size() < static_cast<std::size_t>(2 * m)) evenOdd.resize(static_cast<std::size_t>(2 * m));
    int* ev = evenOdd.data();
    int* od = ev + m;
    auto expand = [&](auto samples) {
      constexpr int S = decltype(samples)::value;
      const std::int64_t k = S > 0 ? S : spp;
      if (!yo) {
        // Terms are added in the same order as in fusion_expand, because another order could round
        // across an integer and change the truncated value.
        for (std::int64_t i = i0; i < i1; ++i)
          ev[i - i0] = static_cast<int>(0.5626 * C[i] + 0.09375 * (C[i + k] + C[i - k] + U[i] + D[i]) +
                                        0.0156 * (U[i + k] + U[i - k] + D[i - k] + D[i + k]));
        for (std::int64_t i = i0; i < i1; ++i)
          od[i - i0] = static_cast<int>(0.375 * (C[i + k] + C[i]) + 0.0625 * (U[i + k] + U[i] + D[i] + D[i + k]));
      } else {
        for (std::int64_t i = i0; i < i1; ++i)
          ev[i - i0] = static_cast<int>(0.375 * (D[i] + C[i]) + 0.0625 * (C[i + k] + C[i - k] + D[i - k] + D[i + k]));
        for (std::int64_t i = i0; i < i1; ++i) od[i - i0] = (C[i + k] + C[i] + D[i] + D[i + k]) >> 2;
      }
      for (int x = inner0; x < inner1; ++x) {
        // The scratch starts at coarse column 1, hence the −1: fine column 5 reads pixel 1 of od,
        // which is coarse column 2.
        const int* from = ((x & 1) ? od : ev) + static_cast<std::int64_t>(x / 2 - 1) * k;
        int* e = E + static_cast<std::int64_t>(x) * k;
        for (int s = 0; s < k; ++s) e[s] = from[s];
      }
    };
    if (spp == 3) expand(std::integral_constant<int, 3>{});
    else expand(std::integral_constant<int, 0>{});
  }
  for (int x = inner1; x < fineW; ++x)
    for (int s = 0; s < spp; ++s) E[static_cast<std::int64_t>(x) * spp + s] = fusion_expand(coarse, cw, ch, spp, wrap, x, y, s);
}

int fusion21a(int inW, int inH, int outW, int outH, int spp, int depth, int wrap, std::uint64_t inOff,
              std::uint64_t outOff, std::uint16_t* buf) {
  return fusion21a_threads(1, inW, inH, outW, outH, spp, depth, wrap, inOff, outOff, buf);
}

// Sizes are checked for being positive and no more: outW and outH must be inW and inH halved with
// rounding up, since output pixel (X, Y) reads its centre at (2X, 2Y). The output level must not
// overlap the input, which other bands may still be reading.
int fusion21a_threads(int nThreads, int inW, int inH, int outW, int outH, int spp, int /*depth*/, int wrap,
                      std::uint64_t inOff, std::uint64_t outOff, std::uint16_t* buf) {
  if (inW < 1 || inH < 1 || outW < 1 || outH < 1 || spp < 1 || !buf) return -1;
  const std::uint16_t* in = buf + inOff;
  std::uint16_t* out = buf + outOff;
  // Small levels are not worth a thread: they stay on the caller.
  const int threads = fusion_band_count(nThreads, outH, static_cast<std::uint64_t>(outW) * spp);
  run_row_bands(outH, threads, [&](int y0, int y1) { reduce_rows(inW, inH, outW, spp, wrap, in, out, y0, y1); });
  return outH;
}

}  // namespace vt
