#include "fusion/range_smoothing.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/threads.h"

namespace vt {

int smoothing_tile_size(std::int64_t p, int r) {
  if (p > 4227136) return 1024;
  if (p > 1048576) return 512;
  if (p > 262144) return 256;
  if (p > 65536) return std::max(128, 2 * r);
  if (p > 16384) return std::max(64, 2 * r);
  return 64;
}

SmoothingGrid smoothing_grid(int w, int h, int r, int nThreads) {
  const int T = smoothing_tile_size(static_cast<std::int64_t>(w) * h, r);
  SmoothingGrid g{std::min(w, T), std::min(h, T), 0, 0};
  g.nx = w / g.tw;
  g.ny = h / g.th;
  if (nThreads >= 2) {
    if (g.nx > 1 && w - g.nx * g.tw > 0.25 * g.tw) {
      ++g.nx;
      g.tw = w / g.nx;
    }
    if (g.ny > 1 && h - g.ny * g.th > 0.25 * g.th) {
      ++g.ny;
      g.th = h / g.ny;
    }
  }
  return g;
}

int vt_smooth_tile(int r, int b, const SmoothTileRegion& region, const SmoothTilePlacement& pl, int bufW, int bufRows,
                   const float* K, const std::uint8_t* source, std::uint8_t* destination, std::uint8_t* tileSource,
                   std::uint8_t* tileResult) {
  const bool partial = bufRows < pl.planeH || bufW < pl.planeW;
  if (partial)
    for (int y = 0; y < bufRows; ++y)
      std::memcpy(tileSource + static_cast<std::int64_t>(y) * bufW,
                  source + static_cast<std::int64_t>(pl.bufY + y) * pl.planeW + pl.bufX, static_cast<std::size_t>(bufW));
  // Columns are smoothed in groups of up to four, each with its own window histogram and its
  // own sums in its own order, so every pixel gets exactly the single-column result; the four
  // independent sums let the processor overlap their additions.
  constexpr int kLanes = 4;
  std::int32_t H[kLanes][256];
  for (int m0 = region.x0; m0 < region.x1; m0 += kLanes) {
    const int lanes = std::min(kLanes, region.x1 - m0);
    int cx0[kLanes], cx1[kLanes], lo[kLanes], hi[kLanes];
    for (int l = 0; l < lanes; ++l) {
      cx0[l] = std::max(0, m0 + l - r);
      cx1[l] = std::min(bufW - 1, m0 + l + r);
    }
    // lo … hi bounds the levels present in a lane's window: levels outside hold no pixel and
    // would only add exact zeros to the sums, so the sweep skips them.
    auto count_in = [&](int y) {
      const std::uint8_t* row = tileSource + static_cast<std::int64_t>(y) * bufW;
      for (int l = 0; l < lanes; ++l) {
        std::int32_t* h = H[l];
        int a = lo[l], z = hi[l];
        for (int x = cx0[l]; x <= cx1[l]; ++x) {
          const int v = row[x];
          ++h[v];
          a = std::min(a, v);
          z = std::max(z, v);
        }
        lo[l] = a;
        hi[l] = z;
      }
    };
    auto count_out = [&](int y) {
      const std::uint8_t* row = tileSource + static_cast<std::int64_t>(y) * bufW;
      for (int l = 0; l < lanes; ++l) {
        std::int32_t* h = H[l];
        for (int x = cx0[l]; x <= cx1[l]; ++x) --h[row[x]];
        while (lo[l] < hi[l] && h[lo[l]] == 0) ++lo[l];
        while (hi[l] > lo[l] && h[hi[l]] == 0) --hi[l];
      }
    };
    for (int y = region.y0; y < region.y1; ++y) {
      if (y == region.y0) {
        for (int l = 0; l < lanes; ++l) {
          std::fill(H[l], H[l] + 256, 0);
          lo[l] = 255;
          hi[l] = 0;
        }
        for (int yy = std::max(0, y - r); yy <= std::min(bufRows - 1, y + r); ++yy) count_in(yy);
      } else {
        if (y + r <= bufRows - 1) count_in(y + r);
        if (y - r - 1 >= 0) count_out(y - r - 1);
      }
      const std::uint8_t* srcRow = tileSource + static_cast<std::int64_t>(y) * bufW + m0;
      int c[kLanes] = {}, first[kLanes] = {}, len[kLanes] = {};
      int longest = 0;
      for (int l = 0; l < lanes; ++l) {
        c[l] = srcRow[l];
        first[l] = std::max(std::max(c[l] - b, 0), lo[l]);
        const int vEnd = std::min(std::min(c[l] + b, 256), hi[l] + 1);
        len[l] = std::max(0, vEnd - first[l]);
        longest = std::max(longest, len[l]);
      }
      float S[kLanes] = {}, N[kLanes] = {};
      if (lanes == kLanes) {
        for (int k = 0; k < longest; ++k)
          for (int l = 0; l < kLanes; ++l) {
            if (k >= len[l]) continue;
            const int v = first[l] + k;
            const float weight = static_cast<float>(H[l][v]) * K[v > c[l] ? v - c[l] : c[l] - v];
            S[l] += static_cast<float>(v + 1) * weight;
            N[l] += weight;
          }
      } else {
        for (int l = 0; l < lanes; ++l)
          for (int v = first[l]; v < first[l] + len[l]; ++v) {
            const float weight = static_cast<float>(H[l][v]) * K[v > c[l] ? v - c[l] : c[l] - v];
            S[l] += static_cast<float>(v + 1) * weight;
            N[l] += weight;
          }
      }
      std::uint8_t* resRow = tileResult + static_cast<std::int64_t>(y) * bufW + m0;
      for (int l = 0; l < lanes; ++l) {
        // N is 0 only for a kernel whose entry 0 is 0 (or a cut-off of 0): the level is kept.
        int out = c[l];
        const float q = S[l] / N[l];
        if (N[l] > 0.0f && q == q) out = q >= 255.0f ? 255 : (q > 0.0f ? static_cast<int>(q) : 0);
        resRow[l] = static_cast<std::uint8_t>(out);
      }
    }
  }
  if (partial) {
    const int iw = region.x1 - region.x0;
    for (int y = region.y0; y < region.y1; ++y)
      std::memcpy(destination + static_cast<std::int64_t>(pl.intY + y - region.y0) * pl.planeW + pl.intX,
                  tileResult + static_cast<std::int64_t>(y) * bufW + region.x0, static_cast<std::size_t>(iw));
  }
  return region.y1 - region.y0;
}

void vt_smooth_tile_threaded(SmoothTileJob* j) {
  j->result = vt_smooth_tile(j->radius, j->cutoff, *j->region, *j->placement, j->bufW, j->bufRows, j->kernel, j->source,
                             j->destination, j->tileSource, j->tileResult);
}

namespace {

int smoothing(int nThreads, int r, int b, int w, int h, const float* K, const std::uint8_t* src, std::uint8_t* dst) {
  const int T = clamp_threads(nThreads);
  r = std::clamp(r, 0, std::max(w, h));  // a larger radius gives the same whole-plane windows
  const SmoothingGrid g = smoothing_grid(w, h, r, T);
  if (T < 2 || (g.nx == 1 && g.ny == 1)) {
    const SmoothTileRegion whole{0, w, 0, h};
    const SmoothTilePlacement at{w, h, 0, 0, 0, 0};
    return vt_smooth_tile(r, b, whole, at, w, h, K, src, dst, const_cast<std::uint8_t*>(src), dst);
  }
  auto regions = try_alloc_zeroed<SmoothTileRegion>(static_cast<std::size_t>(T));
  auto places = try_alloc_zeroed<SmoothTilePlacement>(static_cast<std::size_t>(T));
  if (!regions || !places) return -4;
  auto side = [r](int full, int n, int t) {
    return n == 1 ? full : std::max(full - (n - 1) * t + r, t + 2 * r);
  };
  const int bw = std::min(w, side(w, g.nx, g.tw)), bh = std::min(h, side(h, g.ny, g.th));
  const std::size_t bufBytes = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
  std::vector<std::unique_ptr<std::uint8_t[]>> tileSrc(static_cast<std::size_t>(T)), tileRes(static_cast<std::size_t>(T));
  for (int j = 0; j < T; ++j) {
    tileSrc[j] = try_alloc_zeroed<std::uint8_t>(bufBytes);
    tileRes[j] = try_alloc_zeroed<std::uint8_t>(bufBytes);
    if (!tileSrc[j] || !tileRes[j]) return -4;
  }
  std::vector<SmoothTileJob> jobs(static_cast<std::size_t>(T));
  const int tiles = g.nx * g.ny;
  int result = 0;
  for (int first = 0; first < tiles; first += T) {
    const int count = std::min(T, tiles - first);
    for (int j = 0; j < count; ++j) {
      const int k = first + j;
      const int ti = k % g.nx, tj = k / g.nx;
      const int ix0 = ti * g.tw, ix1 = ti == g.nx - 1 ? w : (ti + 1) * g.tw;
      const int iy0 = tj * g.th, iy1 = tj == g.ny - 1 ? h : (tj + 1) * g.th;
      const int bx0 = std::max(0, ix0 - r), bx1 = std::min(w, ix1 + r);
      const int by0 = std::max(0, iy0 - r), by1 = std::min(h, iy1 + r);
      regions[j] = SmoothTileRegion{ix0 - bx0, ix1 - bx0, iy0 - by0, iy1 - by0};
      places[j] = SmoothTilePlacement{w, h, bx0, by0, ix0, iy0};
      jobs[j] = SmoothTileJob{r,           b,      &regions[j], &places[j],      bx1 - bx0,       by1 - by0,
                              K,           src,    dst,         tileSrc[j].get(), tileRes[j].get(), 0};
    }
    run_bands(count, [&](int j) { vt_smooth_tile_threaded(&jobs[static_cast<std::size_t>(j)]); });
    result = jobs[static_cast<std::size_t>(count - 1)].result;
  }
  return result;
}

}  // namespace

int vt_smoothing(int nThreads, int radius, int cutoff, int w, int h, const float* kernel, const std::uint8_t* source,
                 std::uint8_t* destination) {
  if (w < 1 || h < 1 || cutoff < 0 || !kernel || !source || !destination) return -1;
  try {
    return smoothing(nThreads, radius, cutoff, w, h, kernel, source, destination);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
