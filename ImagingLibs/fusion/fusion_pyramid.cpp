#include "fusion/fusion_pyramid.h"

#include <algorithm>
#include <cmath>

#include "foundation/threads.h"

namespace vt {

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
  const float lg = static_cast<float>(std::log(static_cast<double>(s)) / std::log(2.0));
  return static_cast<int>(lg) - 1;
}

namespace {

inline std::uint16_t reduce_full(int U, int D, int L, int R, int UL, int UR, int DL, int DR, int Ce) {
  return static_cast<std::uint16_t>(((U + D + L + R) >> 3) + ((UL + UR + DL + DR) >> 4) + (Ce >> 2));
}

// Output rows firstRow .. endRow − 1 of the reduction.
void reduce_rows(int inW, int inH, int outW, int spp, int wrap, const std::uint16_t* in, std::uint16_t* out,
                 int firstRow, int endRow) {
  const std::int64_t row = static_cast<std::int64_t>(inW) * spp;
  auto px = [&](int x, int y, int s) -> int { return in[y * row + static_cast<std::int64_t>(x) * spp + s]; };
  for (int Y = firstRow; Y < endRow; ++Y) {
    const int y = 2 * Y;
    const bool up = y - 1 >= 0, down = y + 1 < inH;
    std::uint16_t* orow = out + static_cast<std::int64_t>(Y) * outW * spp;
    for (int X = 0; X < outW; ++X) {
      const int x = 2 * X;
      int xl = x - 1, xr = x + 1;
      bool left = xl >= 0, right = xr < inW;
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
          const double v = 0.333 * Ce + 0.1667 * edges + diags / 12.0;
          o[s] = static_cast<std::uint16_t>(v);
        } else if (missing == 2 && rowMissing && colMissing) {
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

int fusion21a(int inW, int inH, int outW, int outH, int spp, int depth, int wrap, std::uint64_t inOff,
              std::uint64_t outOff, std::uint16_t* buf) {
  return fusion21a_threads(1, inW, inH, outW, outH, spp, depth, wrap, inOff, outOff, buf);
}

int fusion21a_threads(int nThreads, int inW, int inH, int outW, int outH, int spp, int /*depth*/, int wrap,
                      std::uint64_t inOff, std::uint64_t outOff, std::uint16_t* buf) {
  if (inW < 1 || inH < 1 || outW < 1 || outH < 1 || spp < 1 || !buf) return -1;
  const std::uint16_t* in = buf + inOff;
  std::uint16_t* out = buf + outOff;
  // Small levels are not worth a thread: a band of fewer than 16 rows stays on the caller.
  const int threads = row_band_count(nThreads, outH);
  run_row_bands(outH, threads, [&](int y0, int y1) { reduce_rows(inW, inH, outW, spp, wrap, in, out, y0, y1); });
  return outH;
}

}  // namespace vt
