/*
 * Finds blob points in an 8-bit grey tile, describes each by 64 floats, and pairs two such point
 * sets by descriptor distance. Detection first sums the tile into an integral image, so a box sum
 * costs four reads at any size, then fills three response layers and looks for extremes of the
 * middle one across position and scale. Points are rounded to whole pixels before the same
 * integral image is used to describe them. Pairing reads only the arrays it is given, so both sets
 * must already have their descriptors. No state is kept here between calls.
 */
#include "reglib/features.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "foundation/alloc.h"
#include "foundation/records.h"
#include "foundation/variant_behaviour.h"
#include "reglib/transform.h"

namespace vt {

namespace {

// Column x0 and row y0 lie just outside the box. For the tile 1 2 / 3 4 the integral is 1 3 / 4
// 10, and corners (0, 0) and (1, 1) give 10 − 4 − 3 + 1 = 4, the lower right pixel alone.
inline int box_sum(const std::uint32_t* I, int w, int x0, int y0, int x1, int y1) {
  const std::size_t W = static_cast<std::size_t>(w);
  // Unsigned arithmetic: the integral may wrap on a large tile, a box sum never does.
  const std::uint32_t s = I[y1 * W + x1] - I[y1 * W + x0] - I[y0 * W + x1] + I[y0 * W + x0];
  return static_cast<int>(s);
}

// Box sum over the inclusive pixel range [cx0, cx1] × [ry0, ry1].
inline int box(const std::uint32_t* I, int w, int cx0, int ry0, int cx1, int ry1) {
  // The integral has no zero row or column in front, so cx0 and ry0 must be at least 1; a smaller
  // value would index before the row or the array.
  return box_sum(I, w, cx0 - 1, ry0 - 1, cx1, ry1);
}

// Second-derivative box filters of size s = 3·l at (x, y).
struct Hessian {
  int dxx, dyy, dxy;
};

// For s = 9: l = 3, half = 4, lobe = 2, mid = 1, so the dyy box is 5 wide and 9 high with a middle
// band of 3 rows. The largest size used, 21, reaches 10 pixels from the centre, plus one for the
// integral lookup.
inline Hessian hessian(const std::uint32_t* I, int w, int x, int y, int s) {
  const int l = s / 3;
  const int half = (s - 1) / 2;
  const int lobe = l - 1;
  const int mid = (l - 1) / 2;
  Hessian r;
  // The whole box minus three times its middle third weighs the three bands 1, −2, 1. A flat area
  // gives 0, and a bright band in the middle gives a negative value.
  r.dyy = box(I, w, x - lobe, y - half, x + lobe, y + half) -
          3 * box(I, w, x - lobe, y - mid, x + lobe, y + mid);
  r.dxx = box(I, w, x - half, y - lobe, x + half, y + lobe) -
          3 * box(I, w, x - mid, y - lobe, x + mid, y + lobe);
  // The four l × l corner boxes leave out the centre row and column, so they do not overlap.
  const int tl = box(I, w, x - l, y - l, x - 1, y - 1);
  const int br = box(I, w, x + 1, y + 1, x + l, y + l);
  const int tr = box(I, w, x + 1, y - l, x + l, y - 1);
  const int bl = box(I, w, x - l, y + 1, x - 1, y + l);
  r.dxy = tl + br - tr - bl;
  return r;
}

// Each entry is the running sum of its own row plus the entry above it, which already covers all
// earlier rows; row 0 has nothing above and adds 0.
void build_integral(const std::uint8_t* grey, int w, int h, std::uint32_t* I) {
  const std::size_t W = static_cast<std::size_t>(w);
  for (int y = 0; y < h; ++y) {
    std::uint32_t row = 0;
    for (int x = 0; x < w; ++x) {
      row += grey[y * W + x];
      I[y * W + x] = row + (y > 0 ? I[(y - 1) * W + x] : 0u);
    }
  }
}

// Floor division of v by 100, for the hundredths of a point position.
inline int floor_div100(int v) { return v >= 0 ? v / 100 : -((-v + 99) / 100); }

}  // namespace

int vtsubcalc(const std::uint32_t* I, int w, int x0, int y0, int x1, int y1) {
  return box_sum(I, w, x0, y0, x1, y1);
}

namespace detail {
// Adding 50 and then flooring also works below zero: 149 gives 1, 150 gives 2, and −120 gives
// floor(−0.7) = −1, where plain integer division would give 0.
int hundredths_to_pixel(int v) { return floor_div100(v + 50); }
}  // namespace detail

// The margin of 21 covers every later read: the extremum test looks one pixel around a candidate,
// and the descriptor reaches 17 pixels from a position that rounding may move by one. A tile too
// small for it yields 0 points, and both failure and early return leave the output arrays
// unwritten.
int vtdetect(int octaves, int w, int h, int limit, int offX, int offY, const std::uint8_t* grey,
             const void* /*unused*/, int* x, int* y, int* scale, float* descriptors) {
  (void)octaves;  // one octave: the alignment never asks for more
  // The search needs 21 pixels of margin on every side.
  if (w <= 42 || h <= 42 || limit < 0) return 0;
  const std::size_t W = static_cast<std::size_t>(w);
  const std::size_t N = W * static_cast<std::size_t>(h);
  auto integral = try_alloc<std::uint32_t>(N);
  // Without extra offsets the search reads only responses that are computed below; with
  // offsets it also reads the zeros before the response region.
  auto layers = (offX > 0 || offY > 0) ? try_alloc_zeroed<float>(3 * N) : try_alloc<float>(3 * N);
  if (!integral || !layers) return -4;
  build_integral(grey, w, h, integral.get());
  const std::uint32_t* I = integral.get();
  float* R0 = layers.get();
  float* R1 = R0 + N;
  float* R2 = R1 + N;

  // Responses of the three filter sizes.
  const int x0 = 20 + (offX > 0 ? offX : 0);
  const int y0 = 20 + (offY > 0 ? offY : 0);
  static const int kSizes[3] = {9, 15, 21};
  // The determinant multiplies two box sums, so it grows with the square of the filter area. The
  // divisors match (15/9)^4 ≈ 7.72 and (21/9)^4 ≈ 29.64 and make the three layers comparable.
  static const double kNorm[3] = {1.0, 7.72, 29.64};
  float* R[3] = {R0, R1, R2};
  // Responses start one pixel outside the searched area, at 20 instead of 21, because the search
  // reads the neighbours of its outermost candidates.
  for (int yy = y0; yy < h - 20; ++yy) {
    for (int xx = x0; xx < w - 20; ++xx) {
      for (int k = 0; k < 3; ++k) {
        const Hessian H = hessian(I, w, xx, yy, kSizes[k]);
        const double dxy = H.dxy;
        R[k][yy * W + xx] = static_cast<float>(
            (static_cast<double>(H.dxx) * H.dyy - 0.81 * dxy * dxy) / kNorm[k]);
      }
    }
  }

  // Extremum search over the middle layer with adaptive acceptance tolerances.
  const long long T = static_cast<long long>(w - 42) * (h - 42);
  // Largest accepted sub-pixel offsets: A for x and y, B for scale.
  float A = 0.6f, B = 0.5f;
  // The merge tool keeps its tolerances fixed for the whole scan.
  const bool adaptive = !variant::tessaline_fixed_feature_tolerances();
  long long v = 1;
  int f = 0;
  auto at = [&](const float* L, int xx, int yy) { return L[yy * W + xx]; };
  bool full = false;
  for (int yy = 21; yy < h - 21 && !full; ++yy) {
    for (int xx = 21; xx < w - 21; ++xx, ++v) {
      if (adaptive && v % 50 == 0) {
        // f / limit against v / T, compared exactly.
        const long long ahead = static_cast<long long>(f) * T;
        // Every 50 positions the share of points found is held against the share of the tile
        // scanned. With limit 100 and T = 10000, at v = 50 the schedule is 5000: f = 1 gives 10000
        // and tightens A to 0.599, while f = 0 loosens it to 0.7. Cross-multiplying in 64 bits
        // avoids rounding.
        const long long sched = v * static_cast<long long>(limit);
        if (ahead > sched) {
          A = max(0.2f, A - 0.001f);
          B = max(0.2f, B - 0.001f);
        } else if (ahead < sched) {
          A = min(0.8f, A + 0.1f);
          B = min(0.7f, B + 0.1f);
        }
      }
      const float c = at(R1, xx, yy);
      // Both signs of the determinant qualify, so strong negative responses are kept as minima.
      bool isMax = c >= 10000.0f, isMin = c <= -10000.0f;
      if (!isMax && !isMin) continue;
      for (int dy = -1; dy <= 1 && (isMax || isMin); ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const float n0 = at(R0, xx + dx, yy + dy);
          const float n2 = at(R2, xx + dx, yy + dy);
          // The comparisons are strict, so a response equal to one of its 26 neighbours is dropped
          // and a plateau yields no point.
          if (isMax && !(c > n0 && c > n2)) isMax = false;
          if (isMin && !(c < n0 && c < n2)) isMin = false;
          if (dx != 0 || dy != 0) {
            const float n1 = at(R1, xx + dx, yy + dy);
            if (isMax && !(c > n1)) isMax = false;
            if (isMin && !(c < n1)) isMin = false;
          }
        }
      }
      if (!isMax && !isMin) continue;

      // Sub-pixel refinement by a quadratic fit in x, y and scale.
      const double g[3] = {(at(R1, xx + 1, yy) - at(R1, xx - 1, yy)) / 2.0,
                           (at(R1, xx, yy + 1) - at(R1, xx, yy - 1)) / 2.0,
                           (at(R2, xx, yy) - at(R0, xx, yy)) / 2.0};
      const double c2 = 2.0 * c;
      const double dxx = at(R1, xx + 1, yy) + static_cast<double>(at(R1, xx - 1, yy)) - c2;
      const double dyy = at(R1, xx, yy + 1) + static_cast<double>(at(R1, xx, yy - 1)) - c2;
      const double dss = at(R2, xx, yy) + static_cast<double>(at(R0, xx, yy)) - c2;
      const double dxy = (static_cast<double>(at(R1, xx + 1, yy + 1)) - at(R1, xx - 1, yy + 1) -
                          at(R1, xx + 1, yy - 1) + at(R1, xx - 1, yy - 1)) / 4.0;
      const double dxs = (static_cast<double>(at(R2, xx + 1, yy)) - at(R2, xx - 1, yy) -
                          at(R0, xx + 1, yy) + at(R0, xx - 1, yy)) / 4.0;
      const double dys = (static_cast<double>(at(R2, xx, yy + 1)) - at(R2, xx, yy - 1) -
                          at(R0, xx, yy + 1) + at(R0, xx, yy - 1)) / 4.0;
      // Setting the gradient of the fitted quadratic to zero gives Hm · o = −g, where o is the
      // offset of the true extremum from this sample in pixels and filter-size steps.
      double Hm[9] = {dxx, dxy, dxs, dxy, dyy, dys, dxs, dys, dss};
      double rhs[3] = {-g[0], -g[1], -g[2]};
      double o[3];
      if (gauss_elim(3, Hm, rhs, o) < 1) {
        std::fprintf(stderr, "%d  %d rejete - resolution impossible\n", yy, xx);
        continue;
      }
      if (std::fabs(o[0]) <= A && std::fabs(o[1]) <= A && std::fabs(o[2]) <= B) {
        // Positions are held in hundredths until the scan ends: column 50 with offset 0.567 is
        // stored as 5056 and later becomes pixel 51.
        x[f] = xx * 100 + static_cast<int>(100.0 * o[0]);
        y[f] = yy * 100 + static_cast<int>(100.0 * o[1]);
        scale[f] = static_cast<int>(100.0 * o[2]);
        ++f;
        // The check follows the increment, so up to limit + 1 points are stored, and a limit of 0
        // can still return one.
        if (f > limit) {
          full = true;
          break;
        }
      }
    }
  }

  // This must come before the description step, which uses the positions as pixel indices into the
  // integral image.
  for (int i = 0; i < f; ++i) {
    x[i] = detail::hundredths_to_pixel(x[i]);
    y[i] = detail::hundredths_to_pixel(y[i]);
  }
  vtdescriptor(f, w, x, y, scale, I, descriptors);
  return f;
}

// The 32 × 32 window from px − 16 to px + 15 is split into 4 × 4 regions of 8 × 8 pixels, each
// made of four 4 × 4 cells. A position needs at least 17 pixels before it and 15 after it in both
// directions, since nothing is checked here.
int vtdescriptor(int count, int w, const int* x, const int* y, int* scale,
                 const std::uint32_t* integral, float* descriptors) {
  const std::uint32_t* I = integral;
  for (int p = 0; p < count; ++p) {
    const int px = x[p], py = y[p];
    const Hessian H = hessian(I, w, px, py, 15);
    // A negative trace means a spot brighter than its surroundings. Only the magnitude of the old
    // code survives: −35 becomes 35 when the trace is not negative, so a second call on the same
    // points changes nothing.
    scale[p] = (H.dxx + H.dyy < 0) ? -std::abs(scale[p]) : std::abs(scale[p]);

    float* d = descriptors + static_cast<std::size_t>(p) * kDescriptorLength;
    for (int sr = 0; sr < 4; ++sr) {
      for (int sc = 0; sc < 4; ++sc) {
        int sdx = 0, sadx = 0, sdy = 0, sady = 0;
        for (int cr = 0; cr < 2; ++cr) {
          for (int cc = 0; cc < 2; ++cc) {
            const int cx = px - 16 + sc * 8 + cc * 4;  // first column of the cell
            const int cy = py - 16 + sr * 8 + cr * 4;  // first row of the cell
            // Left half minus right half of the cell; dy likewise takes upper minus lower.
            const int dx = box(I, w, cx, cy, cx + 1, cy + 3) - box(I, w, cx + 2, cy, cx + 3, cy + 3);
            const int dy = box(I, w, cx, cy, cx + 3, cy + 1) - box(I, w, cx, cy + 2, cx + 3, cy + 3);
            sdx += dx;
            // Absolute sums keep texture that cancels in the signed ones: cells of +5 and −5 give
            // sdx = 0 but sadx = 10.
            sadx += std::abs(dx);
            sdy += dy;
            sady += std::abs(dy);
          }
        }
        float* out = d + 16 * sr + 4 * sc;
        out[0] = static_cast<float>(sdx);
        out[1] = static_cast<float>(sadx);
        out[2] = static_cast<float>(sdy);
        out[3] = static_cast<float>(sady);
      }
    }
    float sum = 0.0f;
    for (int i = 0; i < kDescriptorLength; ++i) sum += d[i] * d[i];
    // Scaling to unit length removes the effect of a contrast gain, apart from rounding in the
    // pixels. A flat window has sum 0 and stays all zeros, which avoids dividing by zero.
    if (sum > 0.0f) {
      const float norm = std::sqrt(sum);
      for (int i = 0; i < kDescriptorLength; ++i) d[i] /= norm;
    }
  }
  return count;
}

int find_paires(int budget, int maxDx, int maxDy, int n1, const int* x1, const int* y1,
                const int* s1, const float* d1, int n2, const int* x2, const int* y2,
                const int* s2, const float* d2, int* refX, int* refY, int* curX, int* curY,
                float* pairDistance) {
  if (budget <= 0) return 0;
  constexpr int kListSize = 100000;
  auto first = try_alloc<int>(kListSize);
  auto second = try_alloc<int>(kListSize);
  auto dist = try_alloc<float>(kListSize);
  auto ratio = try_alloc<float>(kListSize);
  if (!first || !second || !dist || !ratio) return -4;
  int entries = 0;

  for (int j = 0; j < n1; ++j) {
    const int s = s1[j], rx = x1[j], ry = y1[j];
    const float* dj = d1 + static_cast<std::size_t>(j) * kDescriptorLength;
    float best = 1e8f, secondBest = 1e8f;
    int index = -1;
    for (int i = 0; i < n2; ++i) {
      if (s2[i] < s - 50) continue;
      if (s2[i] > s + 50) break;
      if (y2[i] < ry - maxDy) continue;
      if (y2[i] > ry + maxDy) break;
      if (std::abs(x2[i] - rx) > maxDx) continue;
      const float* di = d2 + static_cast<std::size_t>(i) * kDescriptorLength;
      float J = 0.0f;
      for (int k = 0; k < kDescriptorLength; ++k) {
        const float diff = dj[k] - di[k];
        J += diff * diff;
      }
      if (J < best) {
        secondBest = best;
        best = J;
        index = i;
      }
    }
    // As a float, 99999999 rounds to 1e8, the starting value, so this tests for no candidate
    // found. Real distances between unit descriptors are at most about 4.
    if (best >= 99999999.0f || index < 0) continue;
    // r stays 0 when secondBest is unset or zero; the pair then passes without a division.
    float r = 0.0f;
    if (secondBest < 99999999.0f && secondBest > 0.0f) {
      r = best / secondBest;
      if (r > 0.4f) continue;
    }
    int existing = -1;
    for (int e = 0; e < entries; ++e) {
      if (second[e] == index) {
        existing = e;
        break;
      }
    }
    // A second-set point belongs to the closest reference point seen so far. On a tie the earlier
    // one keeps it, and a displaced reference point is not matched again.
    if (existing >= 0) {
      if (best < dist[existing]) {
        first[existing] = j;
        dist[existing] = best;
        ratio[existing] = r;
      }
    } else if (entries < kListSize) {  // the list never grows past its storage
      first[entries] = j;
      second[entries] = index;
      dist[entries] = best;
      ratio[entries] = r;
      ++entries;
    }
  }

  // Repeated selection of the smallest remaining distance: 0.3, 0.1, 0.2 with a budget of 2 writes
  // 0.1, then 0.2. Since n never exceeds entries, an untaken entry is left in every round and pick
  // is valid.
  const int n = budget < entries ? budget : entries;
  for (int k = 0; k < n; ++k) {
    int pick = -1;
    for (int e = 0; e < entries; ++e) {
      if (first[e] < 0) continue;  // taken
      if (pick < 0 || dist[e] < dist[pick]) pick = e;
    }
    refX[k] = x1[first[pick]];
    refY[k] = y1[first[pick]];
    curX[k] = x2[second[pick]];
    curY[k] = y2[second[pick]];
    pairDistance[k] = dist[pick];
    // Marks the entry as taken, which is possible because real indices are never negative; it must
    // follow the reads of first[pick] above.
    first[pick] = -1;
  }
  return n;
}

}  // namespace vt
