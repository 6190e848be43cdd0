#include "reglib/align_guard.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "foundation/photo_luma.h"

namespace vt {

namespace {

constexpr int kClipLuma = 250;   // luma from here on is clipped
constexpr int kBlackLuma = 2;    // luma up to here is black
constexpr int kBlockRows = 32;   // compared rows per block of the sums
constexpr long long kComparedPixels = 1LL << 21;  // about as many pixels are compared
constexpr int kFixedOne = 16;    // M moved is kept in sixteenths of a luma step

template <class S>
void plane_rows(const S* px, int w, int spp, int first, int end, std::uint8_t* plane) {
  const int g = (spp - 1) / 2, b = spp - 1;
  for (int y = first; y < end; ++y) {
    const S* p = px + static_cast<std::size_t>(y) * w * spp;
    std::uint8_t* out = plane + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x, p += spp) {
      const int l = photo_luma(p, g, b);
      out[x] = l >= kClipLuma || l <= kBlackLuma ? kUnusablePixel : static_cast<std::uint8_t>(l);
    }
  }
}

// Where R's pixel (x, y) lies in M.
struct Mapping {
  double a, b, c, d, e, f, g, h;
  bool shift;  // a whole-pixel shift by (sx, sy)
  int sx, sy;
};

Mapping mapping_of(const float* t) {
  Mapping m{t[0], t[1], t[2], t[3], t[4], t[5], t[6] / 100000.0, t[7] / 100000.0, false, 0, 0};
  if (m.a == 1.0 && m.b == 0.0 && m.d == 0.0 && m.e == 1.0 && m.g == 0.0 && m.h == 0.0 && std::abs(m.c) < 1e9 &&
      std::abs(m.f) < 1e9 && m.c == std::floor(m.c) && m.f == std::floor(m.f)) {
    m.shift = true;
    m.sx = static_cast<int>(m.c);
    m.sy = static_cast<int>(m.f);
  }
  return m;
}

// Row y of M moved, in sixteenths, −1 where it is not usable: outside M, or bilinear from an
// unusable pixel of M.
void moved_row(const std::uint8_t* mov, int w, int h, const Mapping& m, int y, int* out) {
  if (m.shift) {
    const int sy = y + m.sy;
    for (int x = 0; x < w; ++x) {
      const int sx = x + m.sx;
      int v = -1;
      if (sy >= 0 && sy < h && sx >= 0 && sx < w) {
        const std::uint8_t p = mov[static_cast<std::size_t>(sy) * w + sx];
        if (p != kUnusablePixel) v = p * kFixedOne;
      }
      out[x] = v;
    }
    return;
  }
  const double lastX = w - 1, lastY = h - 1;
  for (int x = 0; x < w; ++x) {
    const double den = m.g * x + m.h * y + 1.0;
    const double X = (m.a * x + m.b * y + m.c) / den;
    const double Y = (m.d * x + m.e * y + m.f) / den;
    out[x] = -1;
    if (!(X >= 0.0 && X <= lastX && Y >= 0.0 && Y <= lastY)) continue;  // also not-a-number
    const int L = static_cast<int>(X), T = static_cast<int>(Y);
    const double fx = X - L, fy = Y - T;
    const std::uint8_t* p = mov + static_cast<std::size_t>(T) * w + L;
    // A neighbour of weight 0 is not read (it may lie beyond the last row or column).
    const int p00 = p[0];
    const int p10 = fx > 0.0 ? p[1] : 0;
    const int p01 = fy > 0.0 ? p[w] : 0;
    const int p11 = fx > 0.0 && fy > 0.0 ? p[w + 1] : 0;
    if (p00 == kUnusablePixel || p10 == kUnusablePixel || p01 == kUnusablePixel || p11 == kUnusablePixel) continue;
    const double v = (1 - fx) * (1 - fy) * p00 + fx * (1 - fy) * p10 + (1 - fx) * fy * p01 + fx * fy * p11;
    out[x] = static_cast<int>(std::lround(v * kFixedOne));
  }
}

// Integer sums of the gradient products of R (r), M (m) and M moved (w), per component.
struct Sums {
  long long count = 0;
  long long rr[2] = {}, mm[2] = {}, ww[2] = {}, rm[2] = {}, rw[2] = {};
  void add(const Sums& o) {
    count += o.count;
    for (int c = 0; c < 2; ++c) {
      rr[c] += o.rr[c];
      mm[c] += o.mm[c];
      ww[c] += o.ww[c];
      rm[c] += o.rm[c];
      rw[c] += o.rw[c];
    }
  }
};

// Sobel gradient at column x of three rows a, b, c.
template <class T>
inline void sobel(const T* a, const T* b, const T* c, int x, int g[2]) {
  g[0] = (a[x + 1] + 2 * b[x + 1] + c[x + 1]) - (a[x - 1] + 2 * b[x - 1] + c[x - 1]);
  g[1] = (c[x - 1] + 2 * c[x] + c[x + 1]) - (a[x - 1] + 2 * a[x] + a[x + 1]);
}

// The rows of one band around the row being compared (rows y − 1, y, y + 1 in slots y mod 3):
// M moved, and whether R, M and M moved are all usable at x − 1, x and x + 1.
struct RowCache {
  std::unique_ptr<int[]> moved;
  std::unique_ptr<std::uint8_t[]> ok, here;
  int row[3] = {-1, -1, -1};
  bool allocate(int w) {
    const std::size_t cells = 3 * static_cast<std::size_t>(w);
    moved = try_alloc<int>(cells);
    ok = try_alloc<std::uint8_t>(cells);
    here = try_alloc<std::uint8_t>(static_cast<std::size_t>(w));
    return moved && ok && here;
  }
  // Slot of row y, filled when it holds another row.
  int slot(const std::uint8_t* ref, const std::uint8_t* mov, int w, int h, const Mapping& m, int y) {
    const int s = y % 3;
    if (row[s] == y) return s;
    int* mv = moved.get() + static_cast<std::size_t>(s) * w;
    moved_row(mov, w, h, m, y, mv);
    const std::uint8_t* r = ref + static_cast<std::size_t>(y) * w;
    const std::uint8_t* n = mov + static_cast<std::size_t>(y) * w;
    std::uint8_t* hr = here.get();
    for (int x = 0; x < w; ++x) hr[x] = r[x] != kUnusablePixel && n[x] != kUnusablePixel && mv[x] >= 0;
    std::uint8_t* o = ok.get() + static_cast<std::size_t>(s) * w;
    o[0] = o[w - 1] = 0;
    for (int x = 1; x < w - 1; ++x) o[x] = hr[x - 1] & hr[x] & hr[x + 1];
    row[s] = y;
    return s;
  }
};

// Adds the compared rows 1 + i·step for i = first … end − 1 (inside 1 … h − 2) to the sums in
// out.
void block_sums(const std::uint8_t* ref, const std::uint8_t* mov, int w, int h, const Mapping& m, int first,
                int end, int step, RowCache& cache, Sums* out) {
  for (int i = first; i < end; ++i) {
    const int y = 1 + i * step;
    const int s0 = cache.slot(ref, mov, w, h, m, y - 1);
    const int s1 = cache.slot(ref, mov, w, h, m, y);
    const int s2 = cache.slot(ref, mov, w, h, m, y + 1);
    const std::uint8_t* o0 = cache.ok.get() + static_cast<std::size_t>(s0) * w;
    const std::uint8_t* o1 = cache.ok.get() + static_cast<std::size_t>(s1) * w;
    const std::uint8_t* o2 = cache.ok.get() + static_cast<std::size_t>(s2) * w;
    const int* w0 = cache.moved.get() + static_cast<std::size_t>(s0) * w;
    const int* w1 = cache.moved.get() + static_cast<std::size_t>(s1) * w;
    const int* w2 = cache.moved.get() + static_cast<std::size_t>(s2) * w;
    const std::uint8_t* r1 = ref + static_cast<std::size_t>(y) * w;
    const std::uint8_t* m1 = mov + static_cast<std::size_t>(y) * w;
    for (int x = 1; x < w - 1; ++x) {
      if (!(o0[x] & o1[x] & o2[x])) continue;
      int gr[2], gm[2], gw[2];
      sobel(r1 - w, r1, r1 + w, x, gr);
      sobel(m1 - w, m1, m1 + w, x, gm);
      sobel(w0, w1, w2, x, gw);
      for (int k = 0; k < 2; ++k) {
        out->rr[k] += static_cast<long long>(gr[k]) * gr[k];
        out->mm[k] += static_cast<long long>(gm[k]) * gm[k];
        out->ww[k] += static_cast<long long>(gw[k]) * gw[k];
        out->rm[k] += static_cast<long long>(gr[k]) * gm[k];
        out->rw[k] += static_cast<long long>(gr[k]) * gw[k];
      }
      ++out->count;
    }
  }
}

double correlation(long long cross, long long a, long long b) {
  if (a <= 0 || b <= 0) return 0.0;
  return static_cast<double>(cross) / std::sqrt(static_cast<double>(a) * static_cast<double>(b));
}

// Correlations of R with M moved and with M, over both components or component k alone.
void correlations(const Sums& s, double* moved, double* stayed) {
  *moved = correlation(s.rw[0] + s.rw[1], s.rr[0] + s.rr[1], s.ww[0] + s.ww[1]);
  *stayed = correlation(s.rm[0] + s.rm[1], s.rr[0] + s.rr[1], s.mm[0] + s.mm[1]);
}

// Whether a correlation `moved` is clearly better than `stayed`: higher, and leaving at most
// `share` of the mismatch (1 − correlation) of staying.
bool clearly_better(double moved, double stayed, double share) {
  return moved > stayed && 1.0 - moved <= share * (1.0 - stayed);
}

}  // namespace

void guard_plane(const void* stack, std::int64_t offset, int bps, int w, int h, int spp, std::uint8_t* plane,
                 int threads) {
  run_row_bands(h, row_band_count(threads, h), [&](int first, int end) {
    if (bps == 16)
      plane_rows(static_cast<const std::uint16_t*>(stack) + offset, w, spp, first, end, plane);
    else
      plane_rows(static_cast<const std::uint8_t*>(stack) + offset, w, spp, first, end, plane);
  });
}

bool guard_scores(const std::uint8_t* ref, const std::uint8_t* mov, int w, int h, const float* t, int threads,
                  GuardScores* out) {
  *out = GuardScores{};
  if (w < 3 || h < 3) return true;
  const Mapping m = mapping_of(t);
  // Every row is compared up to kComparedPixels pixels; a larger photo has every step-th row
  // compared, which judges a move as well and keeps the guard a small part of an alignment.
  const long long interior = static_cast<long long>(w - 2) * (h - 2);
  const int step = static_cast<int>(std::max<long long>(1, (interior + kComparedPixels - 1) / kComparedPixels));
  const int rows = (h - 3) / step + 1;  // rows 1, 1 + step, … up to h − 2
  const int blocks = (rows + kBlockRows - 1) / kBlockRows;
  const int bands = std::min(clamp_threads(threads), blocks);
  auto sums = try_alloc_zeroed<Sums>(static_cast<std::size_t>(blocks));
  if (!sums) return false;
  std::vector<RowCache> caches(static_cast<std::size_t>(bands));
  for (RowCache& c : caches)
    if (!c.allocate(w)) return false;
  run_bands(bands, [&](int band) {
    for (int b = band; b < blocks; b += bands)
      block_sums(ref, mov, w, h, m, b * kBlockRows, std::min(rows, (b + 1) * kBlockRows), step,
                 caches[static_cast<std::size_t>(band)], sums.get() + b);
  });
  // The blocks' sums are added in their order: the scores do not depend on the thread count.
  Sums total;
  for (int b = 0; b < blocks; ++b) total.add(sums[static_cast<std::size_t>(b)]);
  out->pixels = total.count;
  correlations(total, &out->moved, &out->stayed);
  for (int k = 0; k < 2; ++k) {
    out->movedAlong[k] = correlation(total.rw[k], total.rr[k], total.ww[k]);
    out->stayedAlong[k] = correlation(total.rm[k], total.rr[k], total.mm[k]);
  }
  return true;
}

bool guard_keeps(const GuardScores& s) {
  return s.pixels >= 256 && clearly_better(s.moved, s.stayed, 0.75) &&
         clearly_better(s.movedAlong[0], s.stayedAlong[0], 0.9) &&
         clearly_better(s.movedAlong[1], s.stayedAlong[1], 0.9);
}

const std::uint8_t* StackGuard::plane_of(int image, int other) {
  for (int s = 0; s < 2; ++s)
    if (image_[s] == image) return plane_[s].get();
  const int s = image_[0] == other ? 1 : 0;  // the slot that does not hold the other photo
  if (!plane_[s]) plane_[s] = try_alloc<std::uint8_t>(static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_));
  if (!plane_[s]) return nullptr;
  guard_plane(stack_, static_cast<std::int64_t>(image) * imageSamples_, bps_, w_, h_, spp_, plane_[s].get(), threads_);
  image_[s] = image;
  return plane_[s].get();
}

int StackGuard::keeps(int ref, int mov, const float* t) {
  static const float identity[8] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
  bool same = true;
  for (int i = 0; i < 8; ++i) same = same && t[i] == identity[i];
  if (same) return 1;
  const std::uint8_t* refPlane = plane_of(ref, mov);
  const std::uint8_t* movPlane = refPlane ? plane_of(mov, ref) : nullptr;
  GuardScores scores;
  if (!movPlane || !guard_scores(refPlane, movPlane, w_, h_, t, threads_, &scores)) return -4;
  return guard_keeps(scores) ? 1 : 0;
}

}  // namespace vt
