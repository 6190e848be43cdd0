/*
 * Warps a one-channel float image by a smooth displacement field given as a 10 x 10 grid of nodes.
 * BicubMatcher copies the image's border into a ring and smooths it, PadDeltas extends the grid
 * past its edges, and BicubMatchInner then computes each output pixel by sampling the input at the
 * pixel's own position plus its displacement. Positions that fall outside the image take their
 * value from the smoothed ring. Bands of rows run in parallel and share the input, ring and grid
 * read-only, so out must not overlap in.
 */
#include "noise/displacement.h"

#include <cmath>
#include <cstdint>
#include <new>

#include "foundation/alloc.h"
#include "foundation/threads.h"

namespace vt {

// Extends the nodes 0..9 to -1..11 in both directions by continuing the slope at each edge: values
// 1.0 and 1.5 at nodes 8 and 9 give 2.0 at node 10 and 2.5 at node 11. Two extra nodes are needed
// on the high side because the tenth block interpolates towards node 10, and its cubics reach one
// node further.
void PadDeltas(const CaDisplacementGrid* grid, CaPaddedGrid* padded) {
  CaPaddedGrid& P = *padded;
  for (float& v : P.v) v = 0.0f;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      for (int k = 0; k < 2; ++k) pad_node(P, c, r, k) = grid->v[2 * (10 * r + c) + k];
  for (int k = 0; k < 2; ++k) {
    // Columns -1 and 10 are filled first, for the real rows only; the row step below then derives
    // the corner nodes from them.
    for (int r = 0; r <= 9; ++r) {
      pad_node(P, -1, r, k) = 2.0f * pad_node(P, 0, r, k) - pad_node(P, 1, r, k);
      pad_node(P, 10, r, k) = 2.0f * pad_node(P, 9, r, k) - pad_node(P, 8, r, k);
    }
    for (int c = -1; c <= 10; ++c) {
      pad_node(P, c, -1, k) = 2.0f * pad_node(P, c, 0, k) - pad_node(P, c, 1, k);
      pad_node(P, c, 10, k) = 2.0f * pad_node(P, c, 9, k) - pad_node(P, c, 8, k);
      pad_node(P, c, 11, k) = 2.0f * pad_node(P, c, 10, k) - pad_node(P, c, 9, k);
    }
    // Column 11 comes last because it needs column 10 complete, padded rows included.
    for (int r = -1; r <= 11; ++r)
      pad_node(P, 11, r, k) = 2.0f * pad_node(P, 10, r, k) - pad_node(P, 9, r, k);
  }
}

namespace {

// dx along node column c, rows r − 1..r + 2, at fraction ty.
inline float dx_column(const CaPaddedGrid& P, int c, int r, float ty) {
  return hermite4(ty, pad_node(P, c, r - 1, 0), pad_node(P, c, r, 0), pad_node(P, c, r + 1, 0),
                  pad_node(P, c, r + 2, 0));
}
// dy along node row r, columns c − 1..c + 2, at fraction tx.
inline float dy_row(const CaPaddedGrid& P, int c, int r, float tx) {
  return hermite4(tx, pad_node(P, c - 1, r, 1), pad_node(P, c, r, 1), pad_node(P, c + 1, r, 1),
                  pad_node(P, c + 2, r, 1));
}


}  // namespace

// dx is cubic along y and linear along x, dy the other way round. c and r must lie in 0..9 to stay
// within the padded nodes. BicubMatchInner evaluates the same formula with its terms cached, so a
// change here has to be made there too.
void ca_field_at(const CaPaddedGrid& P, int c, int r, float tx, float ty, float* dx, float* dy) {
  *dx = (1.0f - tx) * dx_column(P, c, r, ty) + tx * dx_column(P, c + 1, r, ty);
  *dy = (1.0f - ty) * dy_row(P, c, r, tx) + ty * dy_row(P, c, r + 1, tx);
}

// The ring holds 2 * (w + h) values clockwise from the top-left corner: top, right, bottom, left.
void BicubMatchInner(const float* ring, const float* in, float* out, const CaPaddedGrid* padded,
                     int w, int h) {
  const CaPaddedGrid& P = *padded;
  // Rounding down keeps the tenth block's start, 9 * cw, inside the image: w = 105 gives cw = 11
  // and a last block of 6 columns from 99. The ten blocks cover the full width only if that
  // remainder, at most 9, does not exceed cw, which holds from w = 82; the same goes for the
  // height.
  const int cw = (w - 1) / 9;
  const int ch = (h - 1) / 9;
  const float rcw = 1.0f / static_cast<float>(cw);
  const float rch = 1.0f / static_cast<float>(ch);
  const std::int64_t W = w;
  const std::int64_t H = h;
  // Every output pixel depends on the input and the grid only: bands of rows are shared out
  // over the processors, each walking the blocks that cross it.
  run_row_bands(h, hardware_threads(), [&](int ya, int yb) {
  for (int r = 0; r < 10; ++r) {
    const int y0 = r * ch;
    const int bh = ch < h - y0 ? ch : h - y0;
    // Clips the block to the band: with ch = 11, block 2 starts at row 22, so a band of rows
    // 25..49 handles its rows 3..10.
    const int jFirst = ya - y0 > 0 ? ya - y0 : 0;
    const int jEnd = yb - y0 < bh ? yb - y0 : bh;
    if (jFirst >= jEnd) continue;
    for (int c = 0; c < 10; ++c) {
      const int x0 = c * cw;
      const int bw = cw < w - x0 ? cw : w - x0;
      // The block is walked in runs of columns: dy depends on the column only through its
      // two row cubics, dx on the row only through its two column cubics.
      constexpr int kRun = 256;
      // Fixed-size stack buffers private to each band; the two row cubics are computed once per
      // run and reused for every row of the block in this band.
      float rowR[kRun], rowR1[kRun];
      for (int i0 = 0; i0 < bw; i0 += kRun) {
        // The last run may be shorter: 300 columns are walked as 0..255 and 256..299.
        const int i1 = bw - i0 < kRun ? bw : i0 + kRun;
        for (int i = i0; i < i1; ++i) {
          const float tx = static_cast<float>(i) * rcw;
          rowR[i - i0] = dy_row(P, c, r, tx);
          rowR1[i - i0] = dy_row(P, c, r + 1, tx);
        }
        for (int j = jFirst; j < jEnd; ++j) {
          const float ty = static_cast<float>(j) * rch;
          const float a = dx_column(P, c, r, ty);
          const float b = dx_column(P, c + 1, r, ty);
          const std::int64_t y = y0 + j;
          float* o = out + y * W;
          for (int i = i0; i < i1; ++i) {
            const float tx = static_cast<float>(i) * rcw;
            const float dx = (1.0f - tx) * a + tx * b;
            const float dy = (1.0f - ty) * rowR[i - i0] + ty * rowR1[i - i0];
            const std::int64_t x = x0 + i;
            const float xs = static_cast<float>(x) + dx;
            const float ys = static_cast<float>(y) + dy;
            const std::int64_t ix = ca_trunc_coord(xs);
            const std::int64_t iy = ca_trunc_coord(ys);
            float v;
            // Leaves room for one sample before and two after in each direction: at W = 100, ix
            // may go up to 97, whose furthest neighbour is column 99.
            if (ix >= 1 && ix <= W - 3 && iy >= 1 && iy <= H - 3) {
              v = pixelBicubInterp(in + iy * W + ix, W, xs - static_cast<float>(ix),
                                   ys - static_cast<float>(iy));
            } else {
              // Clamped so that a position beyond a corner still lands on a valid ring entry.
              const std::int64_t qx = ix < 0 ? 0 : (ix > W - 1 ? W - 1 : ix);
              const std::int64_t qy = iy < 0 ? 0 : iy;
              // The order of the tests settles the corners: bottom wins over right, and right over
              // top. With W = 100 and H = 80, a point past the bottom-right corner reads
              // ring[180], the first bottom entry. Once the left case is reached, iy is known to
              // be within the image, so it needs no clamping. Points inside but too close to an
              // edge for the cubic take the plain input sample.
              if (iy > H - 1)
                v = ring[W + H + (W - 1 - qx)];
              else if (ix > W - 1)
                v = ring[W + qy];
              else if (iy < 0)
                v = ring[qx];
              else if (ix < 0)
                v = ring[2 * W + H + (H - 1 - iy)];
              else
                v = in[iy * W + ix];
            }
            o[x] = v;
          }
        }
      }
    }
  }
  });
}

int BicubMatcher(const float* in, float* out, const CaDisplacementGrid* grid, int w, int h) {
  if (!in || !out || !grid) return -1;
  // Keeps out sizes for which the block layout would break down.
  if (w < kCaMinSize || h < kCaMinSize) return -5;
  try {
    const std::size_t W = static_cast<std::size_t>(w);
    const std::size_t H = static_cast<std::size_t>(h);
    const std::size_t n = 2 * (W + H);
    auto border = try_alloc<float>(n);
    if (!border) return -4;
    auto smooth = try_alloc<float>(n);
    if (!smooth) return -4;

    // Border ring, clockwise from the top-left corner.
    for (std::size_t x = 0; x < W; ++x) border[x] = in[x];
    for (std::size_t y = 0; y < H; ++y) border[W + y] = in[y * W + (W - 1)];
    // The bottom and left edges are stored backwards so that neighbours in the ring are neighbours
    // on the perimeter, which the running mean relies on. Each corner pixel appears twice.
    for (std::size_t x = 0; x < W; ++x) border[W + H + (W - 1 - x)] = in[(H - 1) * W + x];
    for (std::size_t y = 0; y < H; ++y) border[2 * W + H + (H - 1 - y)] = in[y * W];

    // Running mean over L = 2m ring values, the window following the perimeter.
    const int b = static_cast<int>(std::floor(std::log(static_cast<double>(n)) / std::log(2.0)));
    // The window grows with the perimeter in powers of two: n = 400 gives b = 8, m = 8 and a mean
    // over 16 values. Below b = 6 it stays at 4.
    std::size_t m = 2;
    if (b >= 6) m = std::size_t{1} << (b - 5);
    const std::size_t L = 2 * m;
    auto at = [&](std::int64_t k) {
      const std::int64_t nn = static_cast<std::int64_t>(n);
      // The remainder of a negative number is negative in C++, hence the second step: with n =
      // 400, k = -3 becomes 397.
      return border[static_cast<std::size_t>(((k % nn) + nn) % nn)];
    };
    double sum = 0.0;
    // The window for entry k runs from k - m to k + m - 1, so entry 0 already wraps round to the
    // end of the ring.
    for (std::int64_t k = -static_cast<std::int64_t>(m); k < static_cast<std::int64_t>(m); ++k)
      sum += at(k);
    smooth[0] = static_cast<float>(sum / static_cast<double>(L));
    for (std::size_t k = 1; k < n; ++k) {
      const std::int64_t kk = static_cast<std::int64_t>(k);
      const std::int64_t mm = static_cast<std::int64_t>(m);
      // Slides the window by one: with m = 8, going to k = 1 adds entry 8 and drops entry -8. The
      // sum is kept in double to limit the rounding error that builds up along the ring.
      sum += at(kk - 1 + mm);
      sum -= at(kk - 1 - mm);
      smooth[k] = static_cast<float>(sum / static_cast<double>(L));
    }

    CaPaddedGrid padded;
    PadDeltas(grid, &padded);
    // Passes the smoothed ring, not the raw border. Both ring allocations have succeeded by now,
    // so their failure leaves out unwritten.
    BicubMatchInner(smooth.get(), in, out, &padded, w, h);
    return 1;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
