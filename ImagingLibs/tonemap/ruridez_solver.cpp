#include "tonemap/ruridez_solver.h"

#include "tonemap/ruridez_relax.h"

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/file_handle.h"
#include "foundation/threads.h"
#include "tonemap/ruridez_common.h"

namespace vt {

namespace {

// Element band b of T for vectors of n elements: bands are multiples of four long.
void vector_band(std::int64_t n, int T, int b, std::int64_t* first, std::int64_t* end) {
  std::int64_t c = n / T;
  if (c % 4) c += 4 - c % 4;
  *first = std::min<std::int64_t>(static_cast<std::int64_t>(b) * c, n);
  *end = b == T - 1 ? n : std::min<std::int64_t>(static_cast<std::int64_t>(b + 1) * c, n);
  if (*end < *first) *end = *first;
}

void axpy_range(std::int64_t first, std::int64_t end, const float* a, const float* b, float* out, float s) {
  for (std::int64_t i = first; i < end; ++i) out[i] = s * b[i] + a[i];
}

float dot_range(std::int64_t first, std::int64_t end, const float* a, const float* b) {
  float sum = 0.0f;
  for (std::int64_t i = first; i < end; ++i) sum += a[i] * b[i];
  return sum;
}

// One cell of a row of the grid Laplacian: neighbours summed up, left, right, down, then v
// subtracted once per neighbour.
inline float laplacian_cell(int W, bool wrap, const float* up, bool usePole, float pole, const float* cur,
                            const float* down, int x) {
  float s = 0.0f;
  int n = 0;
  if (up) {
    s = up[x];
    ++n;
  } else if (usePole) {
    s = pole;
    ++n;
  }
  if (x > 0 || wrap) {
    const float l = x > 0 ? cur[x - 1] : cur[W - 1];
    s = n ? s + l : l;
    ++n;
  }
  if (x < W - 1 || wrap) {
    const float r = x < W - 1 ? cur[x + 1] : cur[0];
    s = n ? s + r : r;
    ++n;
  }
  if (down) {
    s = n ? s + down[x] : down[x];
    ++n;
  }
  const float v = cur[x];
  for (int i = 0; i < n; ++i) s -= v;
  return s;
}

// Cells x0 .. x1 − 1 of one row of the grid Laplacian. The inner cells of a row with rows above
// and below take the same four additions and four subtractions in the same order, in a loop the
// compiler can vectorise.
void laplacian_segment(int W, bool wrap, const float* up, bool usePole, float pole, const float* cur,
                       const float* down, float* out, int x0, int x1) {
  if (!up || !down || W < 3) {
    for (int x = x0; x < x1; ++x) out[x] = laplacian_cell(W, wrap, up, usePole, pole, cur, down, x);
    return;
  }
  if (x0 == 0) out[0] = laplacian_cell(W, wrap, up, usePole, pole, cur, down, 0);
  const int e = std::min(x1, W - 1);
  for (int x = std::max(x0, 1); x < e; ++x) {
    const float v = cur[x];
    out[x] = ((((((up[x] + cur[x - 1]) + cur[x + 1]) + down[x]) - v) - v) - v) - v;
  }
  if (x1 == W) out[W - 1] = laplacian_cell(W, wrap, up, usePole, pole, cur, down, W - 1);
}

// One whole row of the grid Laplacian.
void laplacian_row(int W, bool wrap, const float* up, bool usePole, float pole, const float* cur,
                   const float* down, float* out) {
  laplacian_segment(W, wrap, up, usePole, pole, cur, down, out, 0, W);
}

// Elements first .. end − 1 of out = L p, row by row.
void laplacian_span(int W, int H, bool wrap, const float* p, float* out, std::int64_t first, std::int64_t end) {
  const std::int64_t w = W;
  for (std::int64_t y = first / w; y * w < end; ++y) {
    const float* cur = p + y * w;
    const int x0 = static_cast<int>(std::max<std::int64_t>(first - y * w, 0));
    const int x1 = static_cast<int>(std::min<std::int64_t>(end - y * w, w));
    laplacian_segment(W, wrap, y > 0 ? cur - w : nullptr, y == 0 && wrap, p[W / 2], cur,
                      y < H - 1 ? cur + w : nullptr, out + y * w, x0, x1);
  }
}

}  // namespace

void tm20a(int nThreads, std::int64_t n, const float* a, const float* b, float* out, float s) {
  if (n <= 0) return;
  if (nThreads < 2) {
    axpy_range(0, n, a, b, out, s);
    return;
  }
  const int T = clamp_threads(nThreads);
  int err = 0;
  const int started = run_bands(
      T,
      [&](int band) {
        std::int64_t f, e;
        vector_band(n, T, band, &f, &e);
        axpy_range(f, e, a, b, out, s);
      },
      UnstartedBand::Stop, &err);
  if (started < T) {
    std::printf("*************   tm20a  error tm20a_threaded: %d  ***************\n", err);
    axpy_range(0, n, a, b, out, s);
  }
}

void tm20d(int nThreads, std::int64_t n, const float* a, const float* b, float* result) {
  if (nThreads < 2 || n <= 0) {
    *result = dot_range(0, std::max<std::int64_t>(n, 0), a, b);
    return;
  }
  const int T = clamp_threads(nThreads);
  auto partial = try_alloc<float>(T);
  if (!partial) {
    *result = dot_range(0, n, a, b);
    return;
  }
  float* ps = partial.get();
  const int started = run_bands(T, [&](int band) {
    std::int64_t f, e;
    vector_band(n, T, band, &f, &e);
    ps[band] = dot_range(f, e, a, b);
  }, UnstartedBand::Stop);
  if (started < T) {
    *result = dot_range(0, n, a, b);
    return;
  }
  float sum = 0.0f;
  for (int i = 0; i < T; ++i) sum += ps[i];
  *result = sum;
}

void tm20mi_orig(int width, int rows, int wrap, std::int64_t start, const float* x, float* out) {
  for (int r = 1; r < rows - 1; ++r) {
    const std::int64_t row = start + static_cast<std::int64_t>(r) * width;
    laplacian_row(width, wrap != 0, x + row - width, false, 0.0f, x + row, x + row + width, out + row);
  }
}

void tm20mi(int nThreads, int width, int height, int wrap, const float* x, float* out) {
  if (height < 3) return;
  if (nThreads < 2) {
    tm20mi_orig(width, height, wrap, 0, x, out);
    return;
  }
  const int T = clamp_threads(nThreads);
  const int q = height / T;
  auto band_rows = [&](int i, int* a, int* b) {
    *a = i * q;
    *b = i == T - 1 ? height - 2 : (i + 1) * q - 1;
    if (i == T - 1 && q == 0) *a = 1;
    *a = std::max(*a, 1);
    *b = std::min(*b, height - 2);
  };
  const int started = run_bands(T, [&](int i) {
    int a, b;
    band_rows(i, &a, &b);
    if (a <= b) tm20mi_orig(width, b - a + 3, wrap, static_cast<std::int64_t>(a - 1) * width, x, out);
  }, UnstartedBand::Stop);
  if (started < T) tm20mi_orig(width, height, wrap, 0, x, out);
}

std::int64_t tm20m(int nThreads, int width, int height, int wrap, const float* x, float* out) {
  if (width < 1 || height < 1) return -1;
  const bool w = wrap != 0;
  const std::int64_t W = width;
  laplacian_row(width, w, nullptr, w, x[width / 2], x, height > 1 ? x + W : nullptr, out);
  tm20mi(nThreads, width, height, wrap, x, out);
  if (height > 1) {
    const std::int64_t last = (height - 1) * W;
    laplacian_row(width, w, x + last - W, false, 0.0f, x + last, nullptr, out + last);
  }
  return W * height - 1;
}

std::int64_t tm20m_streaming(int width, int height, int wrap, float* x) {
  if (width < 1 || height < 1) return -1;
  auto win = try_alloc<float>(3 * static_cast<std::size_t>(width));
  if (!win) return -4;
  const std::size_t W = static_cast<std::size_t>(width);
  float* prev = win.get();
  float* cur = win.get() + W;
  float* next = win.get() + 2 * W;
  std::memcpy(cur, x, sizeof(float) * W);
  if (height > 1) std::memcpy(next, x + W, sizeof(float) * W);
  const float pole = cur[width / 2];
  for (int y = 0; y < height; ++y) {
    laplacian_row(width, wrap != 0, y > 0 ? prev : nullptr, y == 0 && wrap, pole, cur,
                  y < height - 1 ? next : nullptr, x + y * W);
    float* t = prev;
    prev = cur;
    cur = next;
    next = t;
    if (y + 2 < height) std::memcpy(next, x + (y + 2) * W, sizeof(float) * W);
  }
  return static_cast<std::int64_t>(W) * height - 1;
}

namespace {

// Progress of the finest level: base 0.45, step 0.35 / q with q = trunc(0.3 × budget).
struct SolverProgress {
  ProgressCallback cb;
  int q = 0;
  SolverProgress(ProgressCallback c, int budget) : cb(c) {
    if (!cb) return;
    q = static_cast<int>(0.3 * static_cast<double>(static_cast<float>(budget)));
    progressInit = 0.45f;
    progressIncrement = q > 0 ? 0.35f / static_cast<float>(q) : 0.0f;
    progress(cb, progressInit);
  }
  void iteration(int k) const {
    if (cb && k <= q) progress(cb, progressInit + static_cast<float>(k) * progressIncrement);
  }
};

// Float vector transfers with the temporary files: each of v floats moves as 4 items of v bytes.
struct Strips {
  int transfer_error = 0;
  static int seek(std::FILE* f, std::uint64_t at) {
    return fseeko(f, static_cast<off_t>(4 * at), SEEK_SET) == 0 ? 0 : -20;
  }
  static int read(std::FILE* f, std::uint64_t at, float* dst, std::uint64_t v) {
    if (v == 0) return 0;
    const int r = read_strip(f, at, v, dst);
    return r < 0 ? r : 0;
  }
  static int write(std::FILE* f, std::uint64_t at, const float* src, std::uint64_t v) {
    if (v == 0) return 0;
    const int r = write_strip(f, at, v, src);
    if (r < 0) return r;
    if (std::fflush(f) != 0) {
      std::printf("could not write to temporary file in tm20 - - returned %d instead of 4 \n", 0);
      return -22;
    }
    return 0;
  }
};

// One-thread forms of the solver's steps with their passes fused; every value and every sum
// is formed as by the separate steps, in the same order.

// The inner cells of a row go in blocks of this many: the block's Laplacian values and products
// are formed together (vectorised) while the previous block's additions to the running sum,
// one after the other, are still under way.
constexpr int kDotBlock = 32;
// The one-thread passes below are kept out of line: inlined into the solve, the running sum
// shared registers with the whole loop nest and went through the stack every few additions,
// which lengthens the chain of dependent additions that bounds the solve.

// Inner cells x .. x + n − 1 (n at most kDotBlock, a whole block unless at the end of a row) of a
// row with rows above and below: out = L and sum += out × cur in index order. The cells' values
// and products are formed together (vectorised), then added to the running sum one after the
// other; the last cells of a row go the same way, so that they do not leave the running sum
// waiting on one-by-one work.
inline float laplacian_block_dot(const float* __restrict up, const float* __restrict cur, const float* __restrict down,
                                 float* __restrict out, int x, float sum, int n = kDotBlock) {
  float t[kDotBlock];
  for (int k = 0; k < n; ++k) {
    const int c = x + k;
    const float v = cur[c];
    const float l = ((((((up[c] + cur[c - 1]) + cur[c + 1]) + down[c]) - v) - v) - v) - v;
    out[c] = l;
    t[k] = l * v;
  }
  for (int k = 0; k < n; ++k) sum += t[k];
  return sum;
}

// out = L over cells x0 .. x1 − 1 of one row (as laplacian_segment), and sum += out[x] × cur[x]
// for those cells in index order. Returns the new sum.
float laplacian_segment_dot(int W, bool wrap, const float* up, bool usePole, float pole, const float* cur,
                            const float* down, float* out, int x0, int x1, float sum) {
  if (!up || !down || W < 3) {
    laplacian_segment(W, wrap, up, usePole, pole, cur, down, out, x0, x1);
    for (int x = x0; x < x1; ++x) sum += out[x] * cur[x];
    return sum;
  }
  int x = x0;
  if (x == 0) {
    out[0] = laplacian_cell(W, wrap, up, usePole, pole, cur, down, 0);
    sum += out[0] * cur[0];
    x = 1;
  }
  const int e = std::min(x1, W - 1);
  for (; x + kDotBlock <= e; x += kDotBlock) {
    sum = laplacian_block_dot(up, cur, down, out, x, sum);
  }
  if (x < e) sum = laplacian_block_dot(up, cur, down, out, x, sum, e - x);
  if (x1 == W) {
    out[W - 1] = laplacian_cell(W, wrap, up, usePole, pole, cur, down, W - 1);
    sum += out[W - 1] * cur[W - 1];
  }
  return sum;
}

// Elements first .. end − 1 of prod = L p and their dot product with p in index order.
float laplacian_span_dot(int W, int H, bool wrap, const float* p, float* prod, std::int64_t first,
                         std::int64_t end) {
  const std::int64_t w = W;
  float sum = 0.0f;
  for (std::int64_t y = first / w; y * w < end; ++y) {
    const float* cur = p + y * w;
    const int x0 = static_cast<int>(std::max<std::int64_t>(first - y * w, 0));
    const int x1 = static_cast<int>(std::min<std::int64_t>(end - y * w, w));
    sum = laplacian_segment_dot(W, wrap, y > 0 ? cur - w : nullptr, y == 0 && wrap, p[W / 2], cur,
                                y < H - 1 ? cur + w : nullptr, prod + y * w, x0, x1, sum);
  }
  return sum;
}

// prod = L p (rows as tm20m) and the dot product of prod and p.
[[gnu::noinline]] float laplacian_dot(int W, int H, bool wrap, const float* p, float* prod) {
  const std::int64_t w = W;
  float sum = 0.0f;
  for (int y = 0; y < H; ++y) {
    const float* cur = p + y * w;
    sum = laplacian_segment_dot(W, wrap, y > 0 ? cur - w : nullptr, y == 0 && wrap, p[W / 2], cur,
                                y < H - 1 ? cur + w : nullptr, prod + y * w, 0, W, sum);
  }
  return sum;
}

// The start of a one-thread solve in one pass, row by row: prod = L x, r = rhs − prod, the
// search direction p = r (kept in rhs) and the dot product of r with itself in index order.
[[gnu::noinline]] float start_and_norm(int W, int H, bool wrap, const float* x, float* rhs, float* prod, float* r) {
  const std::int64_t w = W;
  float sum = 0.0f;
  for (int y = 0; y < H; ++y) {
    const float* cur = x + y * w;
    laplacian_segment(W, wrap, y > 0 ? cur - w : nullptr, y == 0 && wrap, x[W / 2], cur,
                      y < H - 1 ? cur + w : nullptr, prod + y * w, 0, W);
    const std::int64_t e = (y + 1) * w;
    std::int64_t i = y * w;
    for (; i + kDotBlock <= e; i += kDotBlock) {
      float t[kDotBlock];
      for (int k = 0; k < kDotBlock; ++k) {
        const float v = -1.0f * prod[i + k] + rhs[i + k];
        r[i + k] = v;
        rhs[i + k] = v;
        t[k] = v * v;
      }
      for (int k = 0; k < kDotBlock; ++k) sum += t[k];
    }
    for (; i < e; ++i) {
      const float v = -1.0f * prod[i] + rhs[i];
      r[i] = v;
      rhs[i] = v;
      sum += v * v;
    }
  }
  return sum;
}

// x += alpha p and r −= alpha prod, with the dot product of the new r with itself, in one pass.
// Blocks as in laplacian_segment_dot: the block's values and squares together, then its
// additions to the running sum in index order, so the vector work runs under the sum.
[[gnu::noinline]] float step_and_norm(std::int64_t m, float alpha, const float* __restrict p,
                                      const float* __restrict prod, float* __restrict r, float* __restrict x) {
  const float na = -alpha;
  float sum = 0.0f;
  std::int64_t i = 0;
  for (; i + kDotBlock <= m; i += kDotBlock) {
    float t[kDotBlock];
    for (int k = 0; k < kDotBlock; ++k) {
      x[i + k] = alpha * p[i + k] + x[i + k];
      const float v = na * prod[i + k] + r[i + k];
      r[i + k] = v;
      t[k] = v * v;
    }
    for (int k = 0; k < kDotBlock; ++k) sum += t[k];
  }
  for (; i < m; ++i) {
    x[i] = alpha * p[i] + x[i];
    const float v = na * prod[i] + r[i];
    r[i] = v;
    sum += v * v;
  }
  return sum;
}

// The new search direction p = beta p + r over cells x0 .. x1 − 1 of one row.
inline void direction_cells(float beta, const float* __restrict r, float* __restrict p, int x0, int x1) {
  for (int x = x0; x < x1; ++x) p[x] = beta * p[x] + r[x];
}

// One inner row of direction_laplacian_dot: the cells of the row below (`down`, whose residual
// row is `rd`) take their new direction just before the cells of this row that read them, block
// by block, and out = L over the row with sum += out[x] × cur[x] in index order.
float laplacian_row_dot_ahead(int W, bool wrap, const float* up, const float* cur, float* down, const float* rd,
                              float beta, float* out, float sum) {
  direction_cells(beta, rd, down, 0, 1);
  out[0] = laplacian_cell(W, wrap, up, false, 0.0f, cur, down, 0);
  sum += out[0] * cur[0];
  int x = 1;
  const int e = W - 1;
  for (; x + kDotBlock <= e; x += kDotBlock) {
    direction_cells(beta, rd, down, x, x + kDotBlock);
    sum = laplacian_block_dot(up, cur, down, out, x, sum);
  }
  if (x < e) {
    direction_cells(beta, rd, down, x, e);
    sum = laplacian_block_dot(up, cur, down, out, x, sum, e - x);
  }
  direction_cells(beta, rd, down, W - 1, W);
  out[W - 1] = laplacian_cell(W, wrap, up, false, 0.0f, cur, down, W - 1);
  sum += out[W - 1] * cur[W - 1];
  return sum;
}

// p = beta p + r, then prod = L p and the dot product of prod and p in index order, in one pass
// over the rows: each row of p takes its new values while the row above it is formed, so the
// update runs under the running sum instead of in a pass of its own. Values and sums as by
// the separate steps.
[[gnu::noinline]] float direction_laplacian_dot(int W, int H, bool wrap, float beta, const float* r, float* p, float* prod) {
  const std::int64_t w = W;
  direction_cells(beta, r, p, 0, W);  // row 0, with the pole cell
  float sum = 0.0f;
  for (int y = 0; y < H; ++y) {
    float* cur = p + y * w;
    float* down = y < H - 1 ? cur + w : nullptr;
    const float* up = y > 0 ? cur - w : nullptr;
    const float* rd = r + (y + 1) * w;
    if (up && down && W >= 3) {
      sum = laplacian_row_dot_ahead(W, wrap, up, cur, down, rd, beta, prod + y * w, sum);
      continue;
    }
    if (down) direction_cells(beta, rd, down, 0, W);
    sum = laplacian_segment_dot(W, wrap, up, y == 0 && wrap, p[W / 2], cur, down, prod + y * w, 0, W, sum);
  }
  return sum;
}

// The vectors of one in-memory solve.
struct CgVectors {
  int W, H;
  bool wrap;
  std::int64_t m;
  float *x, *r, *p, *prod;
};

// The new search direction of one band together with the Laplacian of the band and the band's
// dot product of the two, in one pass. Band [f, e) updates its own part of p in place, each
// row just before the row above it reads it; the cells it reads outside the band (at most one
// row's length on either side) it forms itself in `lo` and `hi` from the old values that the
// neighbouring bands saved (`before`: the last W elements of the band before, `after`: the
// first W of the band after), since those bands overwrite them meanwhile. Rows that cross a band edge are put together in
// `row` buffers. Values and the sum's order are those of the separate steps.
float band_direction_laplacian_dot(int W, int H, bool wrap, float beta, const float* r, float* p, float* prod,
                                   std::int64_t f, std::int64_t e, const float* before, const float* after,
                                   float* lo, float* hi, float* rows) {
  const std::int64_t w = W;
  if (before)
    for (int k = 0; k < W; ++k) lo[k] = beta * before[k] + r[f - w + k];
  if (after)
    for (int k = 0; k < W; ++k) hi[k] = beta * after[k] + r[e + k];
  // p′ over the band's part of row y, in place.
  auto update_row = [&](std::int64_t y) {
    if (y < 0 || y >= H) return;
    const std::int64_t a = std::max(f, y * w), z = std::min(e, (y + 1) * w);
    for (std::int64_t i = a; i < z; ++i) p[i] = beta * p[i] + r[i];
  };
  // A whole row of p′ as the band sees it: in place when the row lies inside the band, else
  // put together (in one of three rotating buffers) from the band and the formed neighbours.
  int next = 0;
  auto view = [&](std::int64_t y) -> const float* {
    if (y < 0 || y >= H) return nullptr;
    if (y * w >= f && (y + 1) * w <= e) return p + y * w;
    float* out = rows + static_cast<std::size_t>(next) * W;
    next = (next + 1) % 3;
    for (int x = 0; x < W; ++x) {
      const std::int64_t i = y * w + x;
      out[x] = i >= f && i < e ? p[i] : (i < f ? (i >= f - w ? lo[i - (f - w)] : 0.0f) : (i < e + w ? hi[i - e] : 0.0f));
    }
    return out;
  };
  const std::int64_t y0 = f / w, y1 = (e - 1) / w;
  update_row(y0);
  update_row(y0 + 1);
  const float* up = view(y0 - 1);
  const float* cur = view(y0);
  float sum = 0.0f;
  for (std::int64_t y = y0; y <= y1; ++y) {
    update_row(y + 2);
    const float* down = view(y + 1);
    const int x0 = static_cast<int>(std::max<std::int64_t>(f - y * w, 0));
    const int x1 = static_cast<int>(std::min<std::int64_t>(e - y * w, w));
    float* out = prod + y * w;
    laplacian_segment(W, wrap, up, y == 0 && wrap, cur[W / 2], cur, down, out, x0, x1);
    for (int x = x0; x < x1; ++x) sum += out[x] * cur[x];
    up = cur;
    cur = down;
  }
  return sum;
}

// Conjugate-gradient iterations whose dot products add the partial sums of T element bands in
// band order, from x and rhs; p is kept in rhs, as by the separate steps. Each band's part of a
// step is one pass by whichever thread takes the band: the start (Laplacian of x, residual, p,
// norm), the new search direction with its Laplacian and dot product (the first iteration takes
// the Laplacian of p = r), the updates of x and r with the norm of r. The last two are the
// iteration: two passes and two waits. When a band is shorter than a row the direction is
// formed in a step of its own, before the Laplacian.
int cg_band_sums(const CgVectors& v, const float* rhs, int T, int budget, float tolerance, ProgressCallback cb) {
  WorkTeam team(T - 1);
  float partial[kMaxThreads];
  std::atomic<int> next{0};
  float alpha = 0.0f, beta = 0.0f;
  enum { kStart, kLaplacian, kUpdate, kDirection, kDirectionLaplacian } step = kStart;
  bool fused = true;
  for (int b = 0; b < T; ++b) {
    std::int64_t f, e;
    vector_band(v.m, T, b, &f, &e);
    if (e - f < v.W) fused = false;
  }
  const std::size_t W = static_cast<std::size_t>(v.W);
  // Per band: its first and last W old direction values, then its own lo, hi and row buffers.
  std::vector<float> edges(fused ? static_cast<std::size_t>(T) * 7 * W : 0);
  auto band_area = [&](int b) { return edges.data() + static_cast<std::size_t>(b) * 7 * W; };
  const WorkTeam::Task bands = [&](int) {
    for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < T;) {
      std::int64_t f, e;
      vector_band(v.m, T, b, &f, &e);
      float sum = 0.0f;
      if (step == kStart) {
        laplacian_span(v.W, v.H, v.wrap, v.x, v.prod, f, e);
        axpy_range(f, e, rhs, v.prod, v.r, -1.0f);
        std::memcpy(v.p + f, v.r + f, sizeof(float) * static_cast<std::size_t>(e - f));
        sum = dot_range(f, e, v.r, v.r);
      } else if (step == kLaplacian) {
        sum = laplacian_span_dot(v.W, v.H, v.wrap, v.p, v.prod, f, e);
      } else if (step == kUpdate) {
        const float na = -alpha;
        for (std::int64_t i = f; i < e; ++i) {
          v.x[i] = alpha * v.p[i] + v.x[i];
          const float ri = na * v.prod[i] + v.r[i];
          v.r[i] = ri;
          sum += ri * ri;
        }
        if (fused) {  // the old direction at the band's edges, for the neighbouring bands
          float* area = band_area(b);
          std::memcpy(area, v.p + f, sizeof(float) * W);
          std::memcpy(area + W, v.p + e - v.W, sizeof(float) * W);
        }
      } else if (step == kDirectionLaplacian) {
        float* area = band_area(b);
        sum = band_direction_laplacian_dot(v.W, v.H, v.wrap, beta, v.r, v.p, v.prod, f, e,
                                           b > 0 ? band_area(b - 1) + W : nullptr,
                                           b + 1 < T ? band_area(b + 1) : nullptr, area + 2 * W, area + 3 * W,
                                           area + 4 * W);
      } else {
        axpy_range(f, e, v.r, v.p, v.p, beta);
      }
      partial[b] = sum;
    }
  };
  auto run = [&](decltype(step) s) {
    step = s;
    next.store(0, std::memory_order_relaxed);
    team.run(bands);
    float sum = 0.0f;
    for (int b = 0; b < T; ++b) sum += partial[b];
    return sum;
  };
  float rho = run(kStart);
  const float threshold = tolerance * rho;
  SolverProgress prog(cb, budget);
  int count = 0;
  bool owed = false;  // a new direction not yet formed
  while (count < budget) {
    if (owed && !fused) run(kDirection);
    const float pi = run(owed && fused ? kDirectionLaplacian : kLaplacian);
    owed = false;
    if (pi == 0.0f) break;
    alpha = rho / pi;
    const float rho1 = run(kUpdate);
    if (rho1 < threshold) break;
    beta = rho1 / rho;
    owed = true;
    rho = rho1;
    ++count;
    prog.iteration(count);
  }
  if (owed) run(kDirection);
  return count;
}

// The in-memory solve of one level. `scratch`, when given, holds the residual and the product
// (2 × W × H floats) in place of the two buffers the solve otherwise allocates.
int tm20_memory(int W, int H, int budget, int wrap, int threads, float tolerance, ProgressCallback cb,
                float* rhs, float* x, float* scratch = nullptr) {
  const std::int64_t m = static_cast<std::int64_t>(W) * H;
  std::unique_ptr<float[]> rOwn, prodOwn;
  if (!scratch) {
    rOwn = try_alloc<float>(static_cast<std::size_t>(m));
    prodOwn = try_alloc<float>(static_cast<std::size_t>(m));
    if (!rOwn || !prodOwn) return -4;
    advise_huge_pages(rOwn.get(), sizeof(float) * static_cast<std::size_t>(m));
    advise_huge_pages(prodOwn.get(), sizeof(float) * static_cast<std::size_t>(m));
  }
  float* r = scratch ? scratch : rOwn.get();
  float* prod = scratch ? scratch + m : prodOwn.get();
  float* p = rhs;
  if (threads >= 2) {
    // Band sums: one band per thread, whichever thread computes it.
    const CgVectors v{W, H, wrap != 0, m, x, r, p, prod};
    return cg_band_sums(v, rhs, clamp_threads(threads), budget, tolerance, cb);
  }
  // One sum in index order for each dot product, on the calling thread: its chain of dependent
  // additions bounds the iteration, and the fused passes keep the rest of the work under it.
  float rho = start_and_norm(W, H, wrap != 0, x, rhs, prod, r);
  const float threshold = tolerance * rho;
  SolverProgress prog(cb, budget);
  int count = 0;
  // Two passes per iteration, each under one running sum: the new search direction with its
  // Laplacian (the first iteration takes p = r as it stands), then the steps of x and r. A
  // direction still owed when the budget runs out is formed after the loop, so p is left as by
  // the separate steps.
  float beta = 0.0f;
  bool owed = false;
  while (count < budget) {
    const float pi = count == 0 ? laplacian_dot(W, H, wrap != 0, p, prod)
                                : direction_laplacian_dot(W, H, wrap != 0, beta, r, p, prod);
    owed = false;
    if (pi == 0.0f) break;
    const float alpha = rho / pi;
    const float rho1 = step_and_norm(m, alpha, p, prod, r, x);
    if (rho1 < threshold) break;
    beta = rho1 / rho;
    owed = true;
    rho = rho1;
    ++count;
    prog.iteration(count);
  }
  if (owed) axpy_range(0, m, r, p, p, beta);
  return count;
}

int tm20_streamed(int W, int H, int budget, int wrap, int threads, int streamMode, float tolerance,
                  ProgressCallback cb, const char* path1, const char* path2, const char* path3,
                  const char* path4, const char* path5, std::uint64_t levelOffset, float* sol) {
  UniqueFile fx = open_nofollow(path2, "w+b");
  if (!fx) {
    std::printf("can not open temporary file in tm20 %s\n", path2 ? path2 : "(null)");
    return -20;
  }
  UniqueFile fr = open_nofollow(path4, "w+b");
  if (!fr) {
    std::printf("can not open temporary file R in tm20 %s\n", path4 ? path4 : "(null)");
    return -20;
  }
  UniqueFile fp = open_nofollow(path3, "w+b");
  if (!fp) {
    std::printf("can not open temporary file P in tm20 %s\n", path3 ? path3 : "(null)");
    return -20;
  }
  UniqueFile ft = open_nofollow(path5, "w+b");
  if (!ft) {
    std::printf("can not open temporary file T in tm20 %s\n", path5 ? path5 : "(null)");
    return -20;
  }
  UniqueFile fin = open_nofollow(path1, "rb");
  if (!fin) {
    std::printf("can not open temporary file In in tm20 %s\n", path1 ? path1 : "(null)");
    return -20;
  }
  const std::uint64_t m = static_cast<std::uint64_t>(W) * H;
  const int strips = streamMode == 1 ? 2 : 1;
  const std::uint64_t len = m / strips;
  const std::uint64_t lastLen = m - len * (strips - 1);
  float* A = sol;
  float* B = sol + lastLen;
  auto strip = [&](int j, std::uint64_t* st, std::uint64_t* n) {
    *st = len * j;
    *n = j == strips - 1 ? lastLen : len;
  };
  int rc;
#define VT_TRY(expr) \
  if ((rc = (expr)) < 0) return rc
  VT_TRY(Strips::write(fx.get(), 0, sol, m));
  if (tm20m_streaming(W, H, wrap, sol) == -4) return -4;
  VT_TRY(Strips::write(ft.get(), 0, sol, m));
  for (int j = 0; j < strips; ++j) {
    std::uint64_t st, n;
    strip(j, &st, &n);
    VT_TRY(Strips::read(fin.get(), levelOffset + st, A, n));
    VT_TRY(Strips::read(ft.get(), st, B, n));
    tm20a(1, static_cast<std::int64_t>(n), A, B, A, -1.0f);
    VT_TRY(Strips::write(fr.get(), st, A, n));
  }
  VT_TRY(Strips::read(fr.get(), 0, sol, m));
  VT_TRY(Strips::write(fp.get(), 0, sol, m));
  float rho;
  tm20d(threads, static_cast<std::int64_t>(m), sol, sol, &rho);
  const float threshold = tolerance * rho;
  int count = 0;
  SolverProgress prog(cb, budget);
  while (count < budget) {
    VT_TRY(Strips::read(fp.get(), 0, sol, m));
    if (tm20m_streaming(W, H, wrap, sol) == -4) return -4;
    VT_TRY(Strips::write(ft.get(), 0, sol, m));
    float pi = 0.0f;
    for (int j = 0; j < strips; ++j) {
      std::uint64_t st, n;
      strip(j, &st, &n);
      VT_TRY(Strips::read(ft.get(), st, A, n));
      VT_TRY(Strips::read(fp.get(), st, B, n));
      float d;
      tm20d(1, static_cast<std::int64_t>(n), A, B, &d);
      pi += d;
    }
    if (pi == 0.0f) break;
    const float alpha = rho / pi;
    for (int j = 0; j < strips; ++j) {
      std::uint64_t st, n;
      strip(j, &st, &n);
      VT_TRY(Strips::read(fx.get(), st, A, n));
      VT_TRY(Strips::read(fp.get(), st, B, n));
      tm20a(1, static_cast<std::int64_t>(n), A, B, A, alpha);
      VT_TRY(Strips::write(fx.get(), st, A, n));
      VT_TRY(Strips::read(fr.get(), st, A, n));
      VT_TRY(Strips::read(ft.get(), st, B, n));
      tm20a(1, static_cast<std::int64_t>(n), A, B, A, -alpha);
      VT_TRY(Strips::write(fr.get(), st, A, n));
    }
    VT_TRY(Strips::read(fr.get(), 0, sol, m));
    float rho1;
    tm20d(1, static_cast<std::int64_t>(m), sol, sol, &rho1);
    if (rho1 < threshold) break;
    const float beta = rho1 / rho;
    for (int j = 0; j < strips; ++j) {
      std::uint64_t st, n;
      strip(j, &st, &n);
      VT_TRY(Strips::read(fr.get(), st, A, n));
      VT_TRY(Strips::read(fp.get(), st, B, n));
      tm20a(1, static_cast<std::int64_t>(n), A, B, B, beta);
      VT_TRY(Strips::write(fp.get(), st, B, n));
    }
    rho = rho1;
    ++count;
    prog.iteration(count);
  }
  VT_TRY(Strips::read(fx.get(), 0, sol, m));
#undef VT_TRY
  return count;
}

}  // namespace

int tm20(int width, int height, int budget, int wrap, int nThreads, int streamMode, float tolerance,
         ProgressCallback cb, const char* tempPath1, const char* tempPath2, const char* tempPath3,
         const char* tempPath4, const char* tempPath5, std::uint64_t levelOffset, float* rhs,
         float* solution) {
  try {
    if (width < 1 || height < 1 || !solution) return -1;
    if (streamMode == 0) {
      if (!rhs) return -1;
      return tm20_memory(width, height, budget, wrap, nThreads, tolerance, cb, rhs, solution);
    }
    return tm20_streamed(width, height, budget, wrap, nThreads, streamMode, tolerance, cb, tempPath1,
                         tempPath2, tempPath3, tempPath4, tempPath5, levelOffset, solution);
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int ruridez_solver_budget(const MethodSettings& s) {
  double v = s[17];
  if (std::isnan(v)) v = 0.0;
  const double b = 50.0 * std::pow(3.0, v / 10.0);
  if (!(b < 1e6)) return 1000000;
  return static_cast<int>(b);
}

float ruridez_solver_tolerance(const MethodSettings& s) {
  const int k = ruridez_slot_int(s[18]);
  switch (k) {
    case -1: return 1e-4f;
    case -2: return 3e-4f;
    case 0: return 1e-5f;
    case 2: return 1e-7f;
    default: return 1e-6f;
  }
}

double ruridez_tolerance_factor(int width, int height, bool coarsest, int startMode) {
  if (coarsest) return startMode == kStartCoarse ? 1.0 : 1e-4;
  const int a = (width + height) / 2;
  return a > 1600 ? 20.0 * std::log(a / 1000.0) : 1.0;
}

void ruridez_prolongate(int M, int H, int P, int Q, bool wrap, const float* c, float* f, int nThreads) {
  auto at = [&](int r, int k) { return c[static_cast<std::size_t>(r) * M + k]; };
  // Each fine row is written from the coarse plane alone: rows split over the threads.
  run_row_bands(Q, row_band_count(nThreads, Q), [&](int r0, int r1) {
  for (int r = r0; r < r1; ++r) {
    const int R = std::min(r / 2, H - 1);
    const bool oddRow = (r & 1) && !(Q % 2 == 0 && r == Q - 1) && R + 1 < H;
    for (int k = 0; k < P; ++k) {
      const int K = std::min(k / 2, M - 1);
      bool oddCol = (k & 1) != 0;
      int K1 = K + 1;
      const bool lastRow = Q % 2 == 0 && r == Q - 1;
      if (K1 >= M) {
        if (wrap && !lastRow)
          K1 = 0;
        else
          oddCol = false;
      }
      float v;
      if (!oddRow && !oddCol)
        v = at(R, K);
      else if (!oddRow)
        v = (at(R, K) + at(R, K1)) * 0.5f;
      else if (!oddCol)
        v = (at(R, K) + at(R + 1, K)) * 0.5f;
      else
        v = (at(R, K) + at(R, K1) + at(R + 1, K) + at(R + 1, K1)) * 0.25f;
      f[static_cast<std::size_t>(r) * P + k] = v;
    }
  }
  });
}

int calc_tm2new2(int n, const MethodSettings* settings, ProgressCallback cb, float* data, DimParam dim,
                 OptimParam optim) {
  return calc_tm2new2(n, settings, cb, data, dim, optim, nullptr);
}

int calc_tm2new2(int n, const MethodSettings* settings, ProgressCallback cb, float* data, DimParam dim,
                 OptimParam optim, const BesideFinestSolve* beside) {
  try {
    if (!settings || !data || n < 1) return -1;
    const int W0 = dim[kDimWidth], H0 = dim[kDimHeight];
    if (W0 < 1 || H0 < 1) return -1;
    const bool temp = optim.useTempFiles != 0;
    const bool streaming = n >= 3 && temp;
    const int wrap = ruridez_slot_int((*settings)[15]) != 0;
    const float base = ruridez_solver_tolerance(*settings);
    auto ws = try_alloc<int>(static_cast<std::size_t>(n) + 2);
    auto hs = try_alloc<int>(static_cast<std::size_t>(n) + 2);
    if (!ws || !hs) return -4;
    // The right-hand sides lie where stage 1 wrote them: its level rule decides the offsets.
    const std::uint64_t E = ruridez_level_chain(W0, H0, n, kRuridezLevelThreshold, ws.get(), hs.get());
    std::vector<std::uint64_t> off(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) off[i] = off[i - 1] + static_cast<std::uint64_t>(ws[i - 1]) * hs[i - 1];
    const std::uint64_t N0 = static_cast<std::uint64_t>(W0) * H0;

    auto write_path1 = [&](const float* v, std::uint64_t count) -> int {
      UniqueFile f = open_nofollow(optim.tempPath1, "wb");
      if (!f) {
        std::printf("can not open temporary file %s\n", optim.tempPath1 ? optim.tempPath1 : "(null)");
        return -1;
      }
      if (std::fwrite(v, static_cast<std::size_t>(count), 4, f.get()) < 4 || std::fflush(f.get()) != 0) {
        std::printf("could not write to temporary file tempPath1");
        return -2;
      }
      return 0;
    };

    // Memory mode: one block for the right-hand side, the solution area and the residual and
    // product of the level solves (4 × N0 floats, as much as the largest level held before
    // when each solve allocated its own two), so the block's pages are faulted in once per
    // run and large enough to be backed by huge pages.
    std::unique_ptr<float[]> rhsBuf, solOwn;
    float* rhsArea;
    float* sol;
    float* levelScratch = nullptr;
    if (!streaming) {
      solOwn = try_alloc<float>(4 * N0);
      if (!solOwn) return -4;
      advise_huge_pages(solOwn.get(), sizeof(float) * 4 * N0);
      sol = solOwn.get();
      rhsArea = sol + N0;
      levelScratch = sol + 2 * N0;
      // Only the coarsest level starts from zero; every finer level is written whole by the
      // prolongation (or keeps the coarser solution) before its solve reads it.
      const std::uint64_t mc = static_cast<std::uint64_t>(ws[n - 1]) * hs[n - 1];
      std::fill(sol + (N0 - mc), sol + N0, 0.0f);
    } else {
      const int rc = write_path1(data, E);
      if (rc < 0) return rc;
      rhsBuf = try_alloc<float>(static_cast<std::uint64_t>(ws[2]) * hs[2]);
      if (!rhsBuf) return -4;
      rhsArea = rhsBuf.get();
      std::fill(data, data + N0, 0.0f);
      sol = data;
    }
    const int budget = ruridez_solver_budget(*settings);
    // The solve of level i and, but for the finest, the prolongation of its solution to the
    // next finer level's start. Returns a negative code on failure.
    auto level = [&](int i) -> int {
      const int M = ws[i], H = hs[i];
      const std::uint64_t m = static_cast<std::uint64_t>(M) * H;
      int threads = optim.nThreads;
      if (!streaming && optim.nThreads > 1) threads = H / optim.nThreads >= 81 ? optim.nThreads : 0;
      const int stream = !streaming ? 0 : (i >= 2 ? 0 : (i == 1 ? 2 : 1));
      if (stream == 0) copy_in_bands(rhsArea, data + off[i], sizeof(float) * m, optim.nThreads);
      const double factor = ruridez_tolerance_factor(M, H, i == n - 1, optim.startMode);
      const float tolerance = static_cast<float>(base * factor);
      auto solve = [&] {
        return levelScratch ? tm20_memory(M, H, budget, wrap, threads, tolerance, i == 0 ? cb : nullptr, rhsArea,
                                          sol + (N0 - m), levelScratch)
                            : tm20(M, H, budget, wrap, threads, stream, tolerance, i == 0 ? cb : nullptr,
                                   optim.tempPath1, optim.tempPath2, optim.tempPath3, optim.tempPath4,
                                   optim.tempPath5, off[i], rhsArea, sol + (N0 - m));
      };
      int rc = 0;
      if (i == 0 && levelScratch && beside && beside->work && !cb && threads < 2 && optim.nThreads > 1) {
        // The solve on one band thread (it allocates nothing and, without a callback, touches
        // no per-thread progress state), the work beside it on the others.
        const int bands = clamp_threads(optim.nThreads);
        run_bands(beside->workers > 0 ? std::min(bands, 1 + beside->workers) : bands, [&](int b) {
          if (b == 0) {
            rc = solve();
            if (beside->stop) beside->stop();
          } else if (beside->work) {
            beside->work();
          }
        });
      } else {
        rc = solve();
      }
      if (rc < 0) return rc;
      if (i > 0) {
        const int P = ws[i - 1], Q = hs[i - 1];
        const std::uint64_t mf = static_cast<std::uint64_t>(P) * Q;
        if (mf != m) {  // a level that was not halved keeps its solution as the start
          // The fine level overlaps the coarse one, and with the panorama wrap its last column
          // reads coarse column 0 of the next row after the fine writes have reached it: work
          // from a copy of the coarse level.
          auto coarse = try_alloc<float>(m);
          if (!coarse) return -4;
          advise_huge_pages(coarse.get(), sizeof(float) * m);
          copy_in_bands(coarse.get(), sol + (N0 - m), sizeof(float) * m, optim.nThreads);
          ruridez_prolongate(M, H, P, Q, wrap != 0, coarse.get(), sol + (N0 - mf), optim.nThreads);
        }
      }
      return 0;
    };
    int finestFirst = n - 1;  // the levels from here down to 0 are solved after the work before the finest
    if (beside && beside->beforeFinest) {
      // The coarser levels keep their sums on one thread (the level rule gives them none): they
      // run on one band thread, the work before the finest level beside them.
      const int coarseThreads = n >= 2 ? (hs[1] / std::max(optim.nThreads, 1) >= 81 ? optim.nThreads : 0) : 0;
      int rcBefore = 0;
      if (levelScratch && !cb && n >= 2 && optim.nThreads > 1 && coarseThreads < 2) {
        int rcCoarse = 0;
        run_bands(2, [&](int b) {
          if (b == 0) {
            for (int i = n - 1; i >= 1 && rcCoarse >= 0; --i) rcCoarse = level(i);
          } else {
            rcBefore = beside->beforeFinest();
          }
        });
        if (rcCoarse < 0) return rcCoarse;
        finestFirst = 0;
      } else {
        rcBefore = beside->beforeFinest();
      }
      if (rcBefore < 0) return rcBefore;
    }
    for (int i = finestFirst; i >= 0; --i) {
      const int rc = level(i);
      if (rc < 0) return rc;
    }
    rhsBuf.reset();
    // exp of the finest solution into the data plane (in place when streaming), by rows.
    const float* fin = sol;
    run_row_bands(H0, row_band_count(optim.nThreads, H0), [&](int y0, int y1) {
      const std::uint64_t e = static_cast<std::uint64_t>(y1) * W0;
      for (std::uint64_t i = static_cast<std::uint64_t>(y0) * W0; i < e; ++i) data[i] = std::exp(fin[i]);
    });
    solOwn.reset();
    if (temp) {
      const int rc = write_path1(data, N0);
      if (rc < 0) return rc;
    }
    return 1;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

}  // namespace vt
