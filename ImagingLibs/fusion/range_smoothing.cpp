#include "fusion/range_smoothing.h"

#include <algorithm>
#include <atomic>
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

namespace {

constexpr int kStripLanes = 4;

// Output columns per strip: at least 512 and twice the radius, so that the column histograms
// kept beyond the strip's two sides cost no more than those inside it.
std::int64_t strip_columns(int r) { return std::max<std::int64_t>(512, 2 * static_cast<std::int64_t>(r)); }

// Four floats or ints side by side, one per lane; arithmetic on them is element by element in
// IEEE single precision, exactly as on each float alone.
typedef float Lanes4f __attribute__((vector_size(16)));
typedef std::int32_t Lanes4i __attribute__((vector_size(16)));

// The weighted mean of the levels c − b … c + b − 1 present in a window (histogram H, levels
// lo … hi), each lane in its own order. The four lanes' sums sit side by side in registers and
// advance together, one level of each lane per step; a lane whose levels have run out reads
// zero counts and zero weights from then on, which adds exactly nothing to its sums. Every sum
// is thus the single-lane sum, term by term in the same order. `Ks` is the kernel by signed
// level distance: Ks[d] = K[|d|] for |d| ≤ min(b, 255).
void sweep_levels(int lanes, int b, const float* Ks, const int* c, const int* lo, const int* hi,
                  const std::int32_t* const* H, std::uint8_t* const* out) {
  static constexpr std::int32_t kNoCounts[256] = {};
  static constexpr float kNoWeights[256] = {};
  // Lane l reads count hp[l][k − from[l]] and weight kp[l][k − from[l]] at step k: its own
  // levels until they end, then the zero tables from that step on.
  const std::int32_t* hp[kStripLanes];
  const float* kp[kStripLanes];
  int from[kStripLanes], len[kStripLanes];
  float firstLevel[kStripLanes];
  for (int l = 0; l < kStripLanes; ++l) {
    int first = 0;
    len[l] = 0;
    if (l < lanes) {
      first = std::max(std::max(c[l] - b, 0), lo[l]);
      const int vEnd = std::min(std::min(c[l] + b, 256), hi[l] + 1);
      len[l] = std::max(0, vEnd - first);
    }
    hp[l] = len[l] > 0 ? H[l] + first : kNoCounts;
    kp[l] = len[l] > 0 ? Ks + (first - c[l]) : kNoWeights;
    from[l] = 0;
    firstLevel[l] = static_cast<float>(first + 1);
  }
  // The lanes' level counts in ascending order (a sorting network of five exchanges).
  int ends[kStripLanes] = {len[0], len[1], len[2], len[3]};
  auto order = [&](int i, int j) {
    if (ends[j] < ends[i]) std::swap(ends[i], ends[j]);
  };
  order(0, 1);
  order(2, 3);
  order(0, 2);
  order(1, 3);
  order(1, 2);
  Lanes4f S = {0.0f, 0.0f, 0.0f, 0.0f}, N = S;
  const Lanes4f one = {1.0f, 1.0f, 1.0f, 1.0f};
  // v + 1 of each lane's level, counted in floats: exact below 2^24.
  Lanes4f level = {firstLevel[0], firstLevel[1], firstLevel[2], firstLevel[3]};
  int k = 0;
  for (int e : ends) {
    const int d0 = from[0], d1 = from[1], d2 = from[2], d3 = from[3];
    for (; k < e; ++k) {
      const Lanes4i h = {hp[0][k - d0], hp[1][k - d1], hp[2][k - d2], hp[3][k - d3]};
      const Lanes4f kw = {kp[0][k - d0], kp[1][k - d1], kp[2][k - d2], kp[3][k - d3]};
      const Lanes4f weight = __builtin_convertvector(h, Lanes4f) * kw;
      S += level * weight;
      N += weight;
      level += one;
    }
    for (int l = 0; l < kStripLanes; ++l)
      if (len[l] == e && hp[l] != kNoCounts) {
        hp[l] = kNoCounts;
        kp[l] = kNoWeights;
        from[l] = e;
      }
  }
  for (int l = 0; l < lanes; ++l) {
    // N is 0 only for a kernel whose entry 0 is 0 (or a cut-off of 0): the level is kept.
    int o = c[l];
    const float q = S[l] / N[l];
    if (N[l] > 0.0f && q == q) o = q >= 255.0f ? 255 : (q > 0.0f ? static_cast<int>(q) : 0);
    *out[l] = static_cast<std::uint8_t>(o);
  }
}

// The kernel by signed level distance, Ks[d] = K[|d|] for −255 ≤ d ≤ 255 (distances beyond
// the cut-off b are never read and left at 0). `store` holds 511 floats; returns the centre.
const float* signed_kernel(const float* K, int b, float* store) {
  float* centre = store + 255;
  const int reach = std::min(b, 255);
  for (int d = -255; d <= 255; ++d) centre[d] = std::abs(d) <= reach ? K[std::abs(d)] : 0.0f;
  return centre;
}

// Window histograms of up to four columns, slid down the rows: lane l counts the columns
// cx0[l] … cx1[l] of each row in its window and keeps the lowest and highest level present.
struct LaneWindows {
  int lanes = 0;
  int cx0[kStripLanes], cx1[kStripLanes], lo[kStripLanes], hi[kStripLanes];
  std::int32_t H[kStripLanes][256];

  void clear() {
    for (int l = 0; l < lanes; ++l) {
      std::fill(H[l], H[l] + 256, 0);
      lo[l] = 255;
      hi[l] = 0;
    }
  }
  void count_in(const std::uint8_t* row) {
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
  }
  // lo … hi bounds the levels present: levels outside hold no pixel and would only add exact
  // zeros to the sums, so the sweep skips them.
  void count_out(const std::uint8_t* row) {
    for (int l = 0; l < lanes; ++l) {
      std::int32_t* h = H[l];
      for (int x = cx0[l]; x <= cx1[l]; ++x) --h[row[x]];
      while (lo[l] < hi[l] && h[lo[l]] == 0) ++lo[l];
      while (hi[l] > lo[l] && h[hi[l]] == 0) --hi[l];
    }
  }
};

// Copies a tile's interior rows from a result buffer apart from the plane back into the
// destination plane; returns the interior's row count.
int copy_interior_back(const SmoothTileRegion& region, const SmoothTilePlacement& pl, int bufW,
                       const std::uint8_t* tileResult, std::uint8_t* destination) {
  if (tileResult != destination) {
    const int iw = region.x1 - region.x0;
    for (int y = region.y0; y < region.y1; ++y)
      std::memcpy(destination + static_cast<std::int64_t>(pl.intY + y - region.y0) * pl.planeW + pl.intX,
                  tileResult + static_cast<std::int64_t>(y) * bufW + region.x0, static_cast<std::size_t>(iw));
  }
  return region.y1 - region.y0;
}

}  // namespace

int vt_smooth_tile(int r, int b, const SmoothTileRegion& region, const SmoothTilePlacement& pl, int bufW, int bufRows,
                   const float* K, const std::uint8_t* source, std::uint8_t* destination, std::uint8_t* tileSource,
                   std::uint8_t* tileResult) {
  // A tile buffer apart from the plane is filled from it and its interior copied back, even
  // when the buffer spans the whole plane (a radius as large as the plane).
  if (tileSource != source)
    for (int y = 0; y < bufRows; ++y)
      std::memcpy(tileSource + static_cast<std::int64_t>(y) * bufW,
                  source + static_cast<std::int64_t>(pl.bufY + y) * pl.planeW + pl.bufX, static_cast<std::size_t>(bufW));
  // Columns are smoothed in groups of up to four, each with its own window histogram and its
  // own sums in its own order, so every pixel gets exactly the single-column result; the four
  // independent sums let the processor overlap their additions.
  float kernelStore[511];
  const float* Ks = signed_kernel(K, b, kernelStore);
  LaneWindows win;
  for (int m0 = region.x0; m0 < region.x1; m0 += kStripLanes) {
    win.lanes = std::min(kStripLanes, region.x1 - m0);
    for (int l = 0; l < win.lanes; ++l) {
      win.cx0[l] = std::max(0, m0 + l - r);
      win.cx1[l] = std::min(bufW - 1, m0 + l + r);
    }
    for (int y = region.y0; y < region.y1; ++y) {
      if (y == region.y0) {
        win.clear();
        for (int yy = std::max(0, y - r); yy <= std::min(bufRows - 1, y + r); ++yy)
          win.count_in(tileSource + static_cast<std::int64_t>(yy) * bufW);
      } else {
        if (y + r <= bufRows - 1) win.count_in(tileSource + static_cast<std::int64_t>(y + r) * bufW);
        if (y - r - 1 >= 0) win.count_out(tileSource + static_cast<std::int64_t>(y - r - 1) * bufW);
      }
      const std::uint8_t* srcRow = tileSource + static_cast<std::int64_t>(y) * bufW + m0;
      std::uint8_t* resRow = tileResult + static_cast<std::int64_t>(y) * bufW + m0;
      int c[kStripLanes];
      std::uint8_t* out[kStripLanes];
      const std::int32_t* hist[kStripLanes];
      for (int l = 0; l < win.lanes; ++l) {
        c[l] = srcRow[l];
        out[l] = resRow + l;
        hist[l] = win.H[l];
      }
      sweep_levels(win.lanes, b, Ks, c, win.lo, win.hi, hist, out);
    }
  }
  return copy_interior_back(region, pl, bufW, tileResult, destination);
}

void vt_smooth_tile_threaded(SmoothTileJob* j) {
  j->result = vt_smooth_tile(j->radius, j->cutoff, *j->region, *j->placement, j->bufW, j->bufRows, j->kernel, j->source,
                             j->destination, j->tileSource, j->tileResult);
}

namespace {

// The same filter as vt_smooth_tile, pixel for pixel, with the window histograms built along
// rows instead of down columns. The region is cut into strips of output columns; for each row
// every column of a strip (and r columns each side) keeps the histogram of its vertical window,
// updated by one pixel in and one out. Four lanes, each a quarter of the strip, start from a
// window counted down its first column and slide right one column at a time by adding the
// entering column's histogram and removing the leaving one's. Every window histogram and its
// lowest and highest levels are exactly those of the column sweep, so the sums are the same.
// `work` holds smooth_tile_work_elements(r, bufW) ints.
void smooth_tile_strips(int r, int b, const SmoothTileRegion& region, int bufW, int bufRows, const float* K,
                        const std::uint8_t* src, std::uint8_t* res, std::int32_t* work) {
  const std::int64_t S = strip_columns(r);
  float kernelStore[511];
  const float* Ks = signed_kernel(K, b, kernelStore);
  std::int32_t R[kStripLanes][256];  // running window of each lane
  for (std::int64_t s0 = region.x0; s0 < region.x1; s0 += S) {
    const int sx0 = static_cast<int>(s0), sx1 = static_cast<int>(std::min<std::int64_t>(region.x1, s0 + S));
    const int q = (sx1 - sx0 + kStripLanes - 1) / kStripLanes;
    const int lanes = std::min(kStripLanes, (sx1 - sx0 + q - 1) / q);
    int ax[kStripLanes], aEnd[kStripLanes];
    LaneWindows anchor;  // the window of each lane's first column
    anchor.lanes = lanes;
    for (int l = 0; l < lanes; ++l) {
      ax[l] = sx0 + l * q;
      aEnd[l] = std::min(sx1, ax[l] + q);
      anchor.cx0[l] = std::max(0, ax[l] - r);
      anchor.cx1[l] = static_cast<int>(std::min<std::int64_t>(bufW - 1, static_cast<std::int64_t>(ax[l]) + r));
    }
    const int cA = std::max(0, sx0 - r);
    const int cB = static_cast<int>(std::min<std::int64_t>(bufW - 1, static_cast<std::int64_t>(sx1) - 1 + r));
    const int nc = cB - cA + 1;
    std::int32_t* colH = work;
    std::int32_t* colLo = work + static_cast<std::int64_t>(nc) * 256;
    std::int32_t* colHi = colLo + nc;
    auto column_in = [&](int y) {
      const std::uint8_t* row = src + static_cast<std::int64_t>(y) * bufW + cA;
      for (int c = 0; c < nc; ++c) {
        const int v = row[c];
        ++colH[static_cast<std::int64_t>(c) * 256 + v];
        colLo[c] = std::min(colLo[c], v);
        colHi[c] = std::max(colHi[c], v);
      }
    };
    auto column_out = [&](int y) {
      const std::uint8_t* row = src + static_cast<std::int64_t>(y) * bufW + cA;
      for (int c = 0; c < nc; ++c) {
        std::int32_t* h = colH + static_cast<std::int64_t>(c) * 256;
        --h[row[c]];
        int lo = colLo[c], hi = colHi[c];
        while (lo < hi && h[lo] == 0) ++lo;
        while (hi > lo && h[hi] == 0) --hi;
        colLo[c] = lo;
        colHi[c] = hi;
      }
    };
    for (int y = region.y0; y < region.y1; ++y) {
      if (y == region.y0) {
        std::fill(colH, colH + static_cast<std::int64_t>(nc) * 256, 0);
        std::fill(colLo, colLo + nc, 255);
        std::fill(colHi, colHi + nc, 0);
        anchor.clear();
        for (int yy = std::max(0, y - r); yy <= std::min(bufRows - 1, y + r); ++yy) {
          column_in(yy);
          anchor.count_in(src + static_cast<std::int64_t>(yy) * bufW);
        }
      } else {
        if (y + r <= bufRows - 1) {
          column_in(y + r);
          anchor.count_in(src + static_cast<std::int64_t>(y + r) * bufW);
        }
        if (y - r - 1 >= 0) {
          column_out(y - r - 1);
          anchor.count_out(src + static_cast<std::int64_t>(y - r - 1) * bufW);
        }
      }
      int lo[kStripLanes], hi[kStripLanes];
      for (int l = 0; l < lanes; ++l) {
        std::copy(anchor.H[l], anchor.H[l] + 256, R[l]);
        lo[l] = anchor.lo[l];
        hi[l] = anchor.hi[l];
      }
      const std::uint8_t* srcRow = src + static_cast<std::int64_t>(y) * bufW;
      std::uint8_t* resRow = res + static_cast<std::int64_t>(y) * bufW;
      for (int j = 0; j < q; ++j) {
        int c[kStripLanes];
        std::uint8_t* out[kStripLanes];
        const std::int32_t* hist[kStripLanes];
        int active = 0;
        for (int l = 0; l < lanes; ++l) {
          const int x = ax[l] + j;
          if (x >= aEnd[l]) break;  // only the last lane can be shorter
          if (j > 0) {
            std::int32_t* h = R[l];
            const std::int64_t in = static_cast<std::int64_t>(x) + r;
            if (in <= bufW - 1) {
              const int k = static_cast<int>(in) - cA;
              const std::int32_t* ch = colH + static_cast<std::int64_t>(k) * 256;
              for (int v = colLo[k]; v <= colHi[k]; ++v) h[v] += ch[v];
              lo[l] = std::min(lo[l], colLo[k]);
              hi[l] = std::max(hi[l], colHi[k]);
            }
            const int outCol = x - 1 - r;
            if (outCol >= 0) {
              const int k = outCol - cA;
              const std::int32_t* ch = colH + static_cast<std::int64_t>(k) * 256;
              for (int v = colLo[k]; v <= colHi[k]; ++v) h[v] -= ch[v];
              while (lo[l] < hi[l] && h[lo[l]] == 0) ++lo[l];
              while (hi[l] > lo[l] && h[hi[l]] == 0) --hi[l];
            }
          }
          c[l] = srcRow[x];
          out[l] = resRow + x;
          hist[l] = R[l];
          ++active;
        }
        sweep_levels(active, b, Ks, c, lo, hi, hist, out);
      }
    }
  }
}

}  // namespace

std::uint64_t smooth_tile_work_elements(int radius, int bufW) {
  const std::int64_t r = std::max(0, radius);
  const std::int64_t nc = std::min<std::int64_t>(std::max(1, bufW), strip_columns(radius) + 2 * r);
  return static_cast<std::uint64_t>(nc) * 258;
}

int vt_smooth_tile_rows(int r, int b, const SmoothTileRegion& region, const SmoothTilePlacement& pl, int bufW,
                        int bufRows, const float* K, const std::uint8_t* source, std::uint8_t* destination,
                        std::uint8_t* tileSource, std::uint8_t* tileResult, std::int32_t* work) {
  if (work == nullptr)
    return vt_smooth_tile(r, b, region, pl, bufW, bufRows, K, source, destination, tileSource, tileResult);
  // A tile buffer apart from the plane is filled from it and its interior copied back, even
  // when the buffer spans the whole plane (a radius as large as the plane).
  if (tileSource != source)
    for (int y = 0; y < bufRows; ++y)
      std::memcpy(tileSource + static_cast<std::int64_t>(y) * bufW,
                  source + static_cast<std::int64_t>(pl.bufY + y) * pl.planeW + pl.bufX, static_cast<std::size_t>(bufW));
  smooth_tile_strips(r, b, region, bufW, bufRows, K, tileSource, tileResult, work);
  return copy_interior_back(region, pl, bufW, tileResult, destination);
}

namespace {

// Smooths n planes (src[i] into dst[i]) of the same size. The tiles of every plane are handed
// out together, one at a time, to whichever worker is free: tiles differ in cost (the levels
// a window spans), so pooling the planes keeps every worker busy. Each tile writes its own
// interior, so neither the order nor the worker changes any byte. The result is that of the
// last tile of the last plane.
int smoothing(int nThreads, int r, int b, int w, int h, const float* K, int n, const std::uint8_t* const* src,
              std::uint8_t* const* dst) {
  const int T = clamp_threads(nThreads);
  r = std::clamp(r, 0, std::max(w, h));  // a larger radius gives the same whole-plane windows
  SmoothingGrid g = smoothing_grid(w, h, r, T);
  if (T < 2 || (g.nx == 1 && g.ny == 1)) {
    const SmoothTileRegion whole{0, w, 0, h};
    const SmoothTilePlacement at{w, h, 0, 0, 0, 0};
    // Without room for the column histograms the column sweep gives the same bytes.
    auto work = try_alloc<std::int32_t>(smooth_tile_work_elements(r, w));
    int rows = 0;
    for (int i = 0; i < n; ++i) {
      rows = vt_smooth_tile_rows(r, b, whole, at, w, h, K, src[i], dst[i], const_cast<std::uint8_t*>(src[i]), dst[i],
                                 work.get());
      if (rows < 0) return rows;
    }
    return rows;
  }
  // Tiles differ in cost (the levels their windows span): with fewer than three tiles for each
  // worker, the tile rows are cut into bands so that the workers finish together. A band keeps
  // at least 32 rows and four times the radius, so the 2 × radius rows each band counts beyond
  // its own stay a small share. Each pixel's value depends on its window alone, so the cut
  // changes no byte.
  {
    const int have = g.nx * g.ny * n, want = 3 * T;
    const int cut = std::min((want + have - 1) / have, std::max(1, g.th / std::max(32, 4 * r)));
    if (cut > 1) {
      g.ny *= cut;
      g.th = h / g.ny;
    }
  }
  auto regions = try_alloc_zeroed<SmoothTileRegion>(static_cast<std::size_t>(T));
  auto places = try_alloc_zeroed<SmoothTilePlacement>(static_cast<std::size_t>(T));
  if (!regions || !places) return -4;
  auto side = [r](int full, int n, int t) {
    return n == 1 ? full : std::max(full - (n - 1) * t + r, t + 2 * r);
  };
  const int bw = std::min(w, side(w, g.nx, g.tw)), bh = std::min(h, side(h, g.ny, g.th));
  const std::size_t bufBytes = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
  const int planeTiles = g.nx * g.ny;
  const int tiles = planeTiles * n;
  const int workers = std::min(T, tiles);
  std::vector<std::unique_ptr<std::uint8_t[]>> tileSrc(static_cast<std::size_t>(T)), tileRes(static_cast<std::size_t>(T));
  for (int j = 0; j < T; ++j) {
    tileSrc[j] = try_alloc<std::uint8_t>(bufBytes);
    tileRes[j] = try_alloc<std::uint8_t>(bufBytes);
    if (!tileSrc[j] || !tileRes[j]) return -4;
  }
  // Column histograms per worker; a worker without them uses the column sweep (same bytes).
  std::vector<std::unique_ptr<std::int32_t[]>> work(static_cast<std::size_t>(T));
  for (int j = 0; j < T; ++j) work[j] = try_alloc<std::int32_t>(smooth_tile_work_elements(r, bw));
  std::atomic<int> next{0};
  std::atomic<int> lastRows{0};
  run_bands(workers, [&](int j) {
    for (int job = next.fetch_add(1); job < tiles; job = next.fetch_add(1)) {
      const int plane = job / planeTiles, k = job % planeTiles;
      const int ti = k % g.nx, tj = k / g.nx;
      const int ix0 = ti * g.tw, ix1 = ti == g.nx - 1 ? w : (ti + 1) * g.tw;
      const int iy0 = tj * g.th, iy1 = tj == g.ny - 1 ? h : (tj + 1) * g.th;
      const int bx0 = std::max(0, ix0 - r), bx1 = std::min(w, ix1 + r);
      const int by0 = std::max(0, iy0 - r), by1 = std::min(h, iy1 + r);
      regions[j] = SmoothTileRegion{ix0 - bx0, ix1 - bx0, iy0 - by0, iy1 - by0};
      places[j] = SmoothTilePlacement{w, h, bx0, by0, ix0, iy0};
      const int rows = vt_smooth_tile_rows(r, b, regions[j], places[j], bx1 - bx0, by1 - by0, K, src[plane],
                                           dst[plane], tileSrc[j].get(), tileRes[j].get(), work[j].get());
      if (job == tiles - 1) lastRows.store(rows);
    }
  });
  return lastRows.load();
}

}  // namespace

int vt_smoothing(int nThreads, int radius, int cutoff, int w, int h, const float* kernel, const std::uint8_t* source,
                 std::uint8_t* destination) {
  if (w < 1 || h < 1 || cutoff < 0 || !kernel || !source || !destination) return -1;
  try {
    return smoothing(nThreads, radius, cutoff, w, h, kernel, 1, &source, &destination);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int vt_smoothing_planes(int nThreads, int radius, int cutoff, int w, int h, const float* kernel, int n,
                        const std::uint8_t* const* sources, std::uint8_t* const* destinations) {
  if (w < 1 || h < 1 || cutoff < 0 || !kernel || n < 1 || !sources || !destinations) return -1;
  for (int i = 0; i < n; ++i)
    if (!sources[i] || !destinations[i]) return -1;
  try {
    return smoothing(nThreads, radius, cutoff, w, h, kernel, n, sources, destinations);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
