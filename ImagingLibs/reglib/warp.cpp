/*
 * Resamples images into a common output frame and chooses the rectangle that frame covers. The
 * crop choice maps the image corners through the transforms to get displacement bounds, can
 * improve the rectangle by a least-squares search, and may reset the transforms, so it has to run
 * before a warp that uses the same table. The warp goes backwards: each output pixel is mapped to
 * a source position and interpolated there. Worker bands write separate rows of one buffer and
 * need no locks.
 */
#include "reglib/warp.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/threads.h"
#include "reglib/edge_reflect.h"
#include "reglib/lmmin.h"
#include "reglib/transform.h"

namespace vt {

namespace {

inline void apply_perspective(const float* t, float x, float y, float* X, float* Y) {
  const float nx = t[0] * x + t[1] * y + t[2];
  const float ny = t[3] * x + t[4] * y + t[5];
  const double den = (t[6] / kPerspectiveScale) * x + (t[7] / kPerspectiveScale) * y + 1.0;
  *X = static_cast<float>(nx / den);
  *Y = static_cast<float>(ny / den);
}

inline void apply_affine(const float* t, float x, float y, float* X, float* Y) {
  *X = t[0] * x + t[1] * y + t[2];
  *Y = t[3] * x + t[4] * y + t[5];
}

// M_k of rank k: identity for k = 0.
inline void map_rank(int k, const float* table, const int* order, int perspective, float x,
                     float y, float* X, float* Y) {
  if (k == 0) {
    *X = x;
    *Y = y;
  } else if (perspective) {
    multi_transform_point_perspect(k, table, order, X, Y, x, y);
  } else {
    apply_affine(table + kTableStride * order[k], x, y, X, Y);
  }
}

template <class S>
void warp_rows(int w, int h, int W, int first, int end, int spp, int x0, int y0,
               int perspective, const int* order, const float* table, int k, const S* src,
               S* out, bool mirrorUncovered) {
  const S white = static_cast<S>(sizeof(S) == 1 ? 255 : 65535);
  // For the affine model k is the input image's own index here, not a rank, so the table is read
  // without order, unlike in map_rank. The perspective model still takes k as a rank.
  const float* affine = table + kTableStride * k;
  const std::size_t stride = static_cast<std::size_t>(w) * spp;
  for (int Y = first; Y < end; ++Y) {
    S* row = out + static_cast<std::size_t>(Y - first) * W * spp;
    for (int X = 0; X < W; ++X, row += spp) {
      const float rx = static_cast<float>(X - x0), ry = static_cast<float>(Y - y0);
      float sx, sy;
      if (perspective)
        multi_transform_point_perspect(k, table, order, &sx, &sy, rx, ry);
      else
        apply_affine(affine, rx, ry, &sx, &sy);
      // Covered from just above −1 (the first row and column interpolate towards their
      // neighbours) up to the last row and column included.
      if (!(sx > -1.0f && sx <= static_cast<float>(w - 1) && sy > -1.0f &&
            sy <= static_cast<float>(h - 1))) {
        // The coverage test is negated so that a NaN position, for which every comparison is
        // false, also ends up here. It turns white even when mirroring, because NaN cannot become
        // a pixel index.
        if (!mirrorUncovered || std::isnan(sx) || std::isnan(sy)) {
          for (int s = 0; s < spp; ++s) row[s] = white;
          continue;
        }
        sx = reflect_into(sx, w);
        sy = reflect_into(sy, h);
      }
      // The cast truncates towards zero, so a position in (−1, 0) gets index 0 and a negative
      // fraction. This extrapolates: at −0.25, neighbours 100 and 120 give 1.25 · 100 − 0.25 · 120
      // = 95.
      const int L = static_cast<int>(sx), Ly = static_cast<int>(sy);
      const float fx = sx - L, fy = sy - Ly;
      const int L1 = L + 1 < w ? L + 1 : L;      // at the edge the weight of the +1 neighbour
      const int Ly1 = Ly + 1 < h ? Ly + 1 : Ly;  // is 0: clamp it into the image
      const S* p00 = src + Ly * stride + static_cast<std::size_t>(L) * spp;
      const S* p10 = src + Ly * stride + static_cast<std::size_t>(L1) * spp;
      const S* p01 = src + Ly1 * stride + static_cast<std::size_t>(L) * spp;
      const S* p11 = src + Ly1 * stride + static_cast<std::size_t>(L1) * spp;
      for (int s = 0; s < spp; ++s) {
        float v = (1 - fx) * (1 - fy) * p00[s] + fx * (1 - fy) * p10[s] + (1 - fx) * fy * p01[s] +
                  fx * fy * p11[s];
        // Extrapolation can leave the sample range, hence the clamp before the cast. 8-bit values
        // are rounded and 16-bit ones cut off, so 99.6 becomes 100 in the one case and 99 in the
        // other.
        if constexpr (sizeof(S) == 1) {
          v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
          row[s] = static_cast<S>(static_cast<int>(v + 0.5f));
        } else {
          v = v < 0.0f ? 0.0f : (v > 65535.0f ? 65535.0f : v);
          row[s] = static_cast<S>(static_cast<int>(v));
        }
      }
    }
  }
}

}  // namespace

void multi_transform_point_perspect(int k, const float* table, const int* order, float* outX,
                                    float* outY, float x, float y) {
  // Each step feeds its result to the next, so entry order[i] has to map rank i − 1 coordinates to
  // rank i. With k = 2, shifts of 3 and 4 take x = 0 to 7.
  for (int i = 1; i <= k; ++i) apply_perspective(table + kTableStride * order[i], x, y, &x, &y);
  *outX = x;
  *outY = y;
}

// Writes four corner residuals for each rank and one area term, so m has to be 4n + 1. A corner's
// residual is the distance by which it leaves the image, summed over x and y: a top-left corner
// mapped to (−3, −2) costs 5, one inside costs 0.
void evaluate_resize(const double* par, int m, const void* data, double* fvec, int* /*info*/) {
  const auto* d = static_cast<const CropSearchData*>(data);
  for (int i = 0; i < m; ++i) fvec[i] = 0.0;
  const float left = static_cast<float>(-par[0]), top = static_cast<float>(-par[1]);
  const float right = static_cast<float>(par[2] - par[0]);
  const float bottom = static_cast<float>(par[3] - par[1]);
  const float w = static_cast<float>(d->w), h = static_cast<float>(d->h);
  double t = 0.0;
  for (int k = 0; k < d->n; ++k) {
    float X, Y;
    double* r = fvec + 4 * k;
    map_rank(k, d->table, d->order, d->perspective, left, top, &X, &Y);
    r[0] += (X < 0 ? -X : 0) + (Y < 0 ? -Y : 0);
    map_rank(k, d->table, d->order, d->perspective, right, top, &X, &Y);
    r[1] += (X > w ? X - w : 0) + (Y < 0 ? -Y : 0);
    map_rank(k, d->table, d->order, d->perspective, left, bottom, &X, &Y);
    r[2] += (X < 0 ? -X : 0) + (Y > h ? Y - h : 0);
    map_rank(k, d->table, d->order, d->perspective, right, bottom, &X, &Y);
    r[3] += (X > w ? X - w : 0) + (Y > h ? Y - h : 0);
    t += r[0] + r[1] + r[2] + r[3];
  }
  const double area = static_cast<double>(d->w) * d->h;
  const float searched = static_cast<float>(par[2]) * static_cast<float>(par[3]);
  // Once the overshoot reaches 0.01 the term jumps to the whole image area plus the overshoot;
  // otherwise it falls as the rectangle grows. For 4000 × 3000 pixels, a fitting 3900 × 2900
  // rectangle costs 6.9 and a protruding one more than 120.
  fvec[4 * d->n] = t >= 0.01 ? area / 100000.0 + t : (area - searched) / 100000.0;
}

namespace {

int warp_band(int w, int h, int W, int first, int end, int spp, int bps, int x0, int y0,
              int perspective, const int* order, const float* table, int k,
              std::int64_t sourceOffset, const std::uint8_t* stack, std::uint8_t* output,
              bool mirrorUncovered) {
  if (bps == 8) {
    warp_rows(w, h, W, first, end, spp, x0, y0, perspective, order, table, k,
              stack + sourceOffset, output, mirrorUncovered);
  } else if (bps == 16) {
    // sourceOffset counts samples, so the pointer is cast to 16 bits before the offset is added;
    // adding it to the byte pointer would go only half as far.
    warp_rows(w, h, W, first, end, spp, x0, y0, perspective, order, table, k,
              reinterpret_cast<const std::uint16_t*>(stack) + sourceOffset,
              reinterpret_cast<std::uint16_t*>(output), mirrorUncovered);
  } else {
    return 0;
  }
  return end;
}

}  // namespace

int align_with_transf_orig(int w, int h, int W, int first, int end, int spp, int bps, int x0,
                           int y0, int perspective, const int* order, const float* table, int k,
                           std::int64_t sourceOffset, const std::uint8_t* stack,
                           std::uint8_t* output) {
  return warp_band(w, h, W, first, end, spp, bps, x0, y0, perspective, order, table, k,
                   sourceOffset, stack, output, false);
}

void* align_with_transf_threaded(void* arg) {
  auto* j = static_cast<WarpJob*>(arg);
  // The division rounds down and the last band takes the rest: 10 rows in 4 bands give 2, 2, 2 and
  // 4. With more bands than rows, all but the last are empty.
  const int rows = j->H / j->bands;
  const int first = j->band * rows;
  const int end = j->band == j->bands - 1 ? j->H : first + rows;
  const std::size_t rowBytes = static_cast<std::size_t>(j->W) * j->spp * (j->bps / 8);
  j->result = warp_band(j->w, j->h, j->W, first, end, j->spp, j->bps, j->x0, j->y0,
                        j->perspective, j->order, j->table, j->k, j->sourceOffset, j->stack,
                        j->scratch + static_cast<std::size_t>(first) * rowBytes,
                        j->mirrorUncovered != 0);
  return nullptr;
}

void warp_image(int w, int h, int W, int H, int spp, int bps, int x0, int y0, int perspective,
                const int* order, const float* table, int k, std::int64_t sourceOffset,
                const std::uint8_t* stack, std::uint8_t* scratch, int nThreads,
                bool mirrorUncovered) {
  const int bands = nThreads < 2 ? 1 : clamp_threads(nThreads);
  WarpJob jobs[kMaxThreads];
  for (int b = 0; b < bands; ++b)
    jobs[b] = WarpJob{w, h, W, H, spp, bps, x0, y0, perspective, k, sourceOffset, order, table,
                      stack, scratch, b, bands, 0, mirrorUncovered ? 1 : 0};
  // A band whose thread cannot be started runs on this thread; every band is joined here.
  run_bands(bands, [&](int b) { align_with_transf_threaded(&jobs[b]); });
}

AlignCrop choose_align_crop(int w, int h, int n, float* table, const int* order,
                            int perspective, bool searchCrop, bool keepFull) {
  AlignCrop c{0.0f, 0.0f, 0.0f, 0.0f, w, h, false};
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  for (int k = 1; k < n; ++k) {
    float x00, y00, xw0, yw0, x0h, y0h, xwh, ywh;
    map_rank(k, table, order, perspective, 0, 0, &x00, &y00);
    map_rank(k, table, order, perspective, fw, 0, &xw0, &yw0);
    map_rank(k, table, order, perspective, 0, fh, &x0h, &y0h);
    map_rank(k, table, order, perspective, fw, fh, &xwh, &ywh);
    // The bounds start at 0 and collect how far each corner moves, so minX ≤ 0 ≤ maxX holds. fmin
    // and fmax return the other argument when one is NaN, so an undefined corner leaves the bounds
    // alone.
    for (float dx : {x00, x0h, xw0 - fw, xwh - fw}) {
      c.minX = std::fmin(c.minX, dx);
      c.maxX = std::fmax(c.maxX, dx);
    }
    for (float dy : {y00, yw0, y0h - fh, ywh - fh}) {
      c.minY = std::fmin(c.minY, dy);
      c.maxY = std::fmax(c.maxY, dy);
    }
  }
  // A fractional span is rounded up, so width 200 with a span of 10.2 gives 189. The range check
  // must precede the integer cast, and its −1 later fails the 30 % test.
  auto size_of = [](int full, float lo, float hi) -> long long {
    const double span = std::ceil(static_cast<double>(static_cast<float>(hi - lo)));
    if (!(span < 4e9)) return -1;  // not a number or beyond any image
    return full - static_cast<long long>(span);
  };
  long long Wb = size_of(w, c.minX, c.maxX), Hb = size_of(h, c.minY, c.maxY);
  long long W = Wb, H = Hb;
  if (searchCrop && n > 0) {
    double p[4] = {c.minX, c.minY, w + c.minX - c.maxX, h + c.minY - c.maxY};
    CropSearchData data{w, h, n, table, order, perspective};
    lm_control_struct control = lm_control_double;
    control.maxcall = 150;
    control.printflags = 0;
    lm_status_struct status{};
    // The search starts from the box crop. Its status is not read: the result is judged by its
    // area alone, and a NaN area fails the comparison below, which keeps the box.
    lmmin(4, p, 4 * n + 1, &data, evaluate_resize, &control, &status, lm_printout_std);
    const float area = static_cast<float>(p[2]) * static_cast<float>(p[3]);
    if (area > static_cast<float>(Wb) * static_cast<float>(Hb)) {
      const float minX = static_cast<float>(p[0]), minY = static_cast<float>(p[1]);
      const float maxX = static_cast<float>(w + minX - static_cast<float>(p[2]));
      const float maxY = static_cast<float>(h + minY - static_cast<float>(p[3]));
      const long long Ws = size_of(w, minX, maxX), Hs = size_of(h, minY, maxY);
      // The output sizes are rounded down: the searched rectangle replaces the box only when
      // the size it really gives is larger.
      if (Ws >= 1 && Hs >= 1 && Ws <= w && Hs <= h && Ws * Hs > Wb * Hb) {
        c.minX = minX;
        c.minY = minY;
        c.maxX = maxX;
        c.maxY = maxY;
        W = Ws;
        H = Hs;
      }
    }
  }
  if (!(H >= 0.3 * h) || !(W >= 0.3 * w) || W > w || H > h) {
    for (int k = 1; k < n; ++k) make_identity(table + kTableStride * order[k], 8);
    c.minX = c.maxX = c.minY = c.maxY = 0.0f;
    W = w;
    H = h;
    c.dropped = true;
  }
  // keepFull replaces only the size. The bounds stay as found, and the 30 % reset above applies
  // all the same.
  c.W = keepFull ? w : static_cast<int>(W);
  c.H = keepFull ? h : static_cast<int>(H);
  return c;
}

}  // namespace vt
