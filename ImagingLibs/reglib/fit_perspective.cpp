/*
 * Fits an eight-term perspective transform to point pairs by random sampling followed by least
 * squares. Pairs are ranked by distance; each anchor rank keeps its best-supported sample fit in a
 * Slot, and the slots near the best count form the core point set that refine_fit hands to lmmin.
 * find_at9 adds seed and corner-angle limits, derived from other images' records, and then removes
 * points one at a time as long as the error falls enough. find_at9_tool stops after one plain
 * refinement. The solver calls back into evaluate_transform, which reads the points through
 * TransformFitData, so the buffer behind it must stay alive and unresized during a fit.
 */
#include "reglib/fit_perspective.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "reglib/align_random.h"
#include "reglib/lmmin.h"
#include "reglib/ranked_pairs.h"
#include "reglib/transform.h"

namespace vt {

namespace {

// Best candidate of one anchor: its transform, the other ranks of its sample, its inlier count and
// their mean squared error. A count of 0 means no candidate was accepted.
struct Slot {
  float t[8] = {};
  int ranks[3] = {};
  int count = 0;
  float mean = 0.0f;
};

// Prediction with single-precision numerators and a double denominator, as float.
inline void predict_f(const float* t, float x, float y, float* X, float* Y) {
  const float nx = t[0] * x + t[1] * y + t[2];
  const float ny = t[3] * x + t[4] * y + t[5];
  const double den = (t[6] / kPerspectiveScale) * x + (t[7] / kPerspectiveScale) * y + 1.0;
  *X = static_cast<float>(nx / den);
  *Y = static_cast<float>(ny / den);
}

// Squared residual of a pair under t, float quotients, no truncation.
inline float residual2_f(const float* t, int sx, int sy, int dx, int dy) {
  float X, Y;
  predict_f(t, static_cast<float>(sx), static_cast<float>(sy), &X, &Y);
  const float ex = dx - X, ey = dy - Y;
  return ex * ex + ey * ey;
}

// Integer truncation that stays defined for values out of the int range.
inline long long trunc_ll(double v) {
  // A NaN fails the range test and goes to the negative limit. The limits leave room to subtract
  // the result from an int without overflow.
  if (!(v > -9.2e18 && v < 9.2e18)) return v > 0 ? 9200000000000000000LL : -9200000000000000000LL;
  return static_cast<long long>(v);
}

// Squared residual with the predictions truncated to integers (single numerators, double den).
inline double residual2_trunc_f(const float* t, int sx, int sy, int dx, int dy) {
  // Truncation makes the error a whole number and the window lopsided: for a target of 12,
  // predictions from 11 up to just under 14 are at most 1 off, while 10.9 is 2 off.
  float X, Y;
  predict_f(t, static_cast<float>(sx), static_cast<float>(sy), &X, &Y);
  const double ex = static_cast<double>(dx - trunc_ll(X));
  const double ey = static_cast<double>(dy - trunc_ll(Y));
  return ex * ex + ey * ey;
}

// Same with the whole prediction in double precision.
inline double residual2_trunc_d(const double* t, int sx, int sy, int dx, int dy) {
  const double x = sx, y = sy;
  const double den = (t[6] / kPerspectiveScale) * x + (t[7] / kPerspectiveScale) * y + 1.0;
  const double ex = static_cast<double>(dx - trunc_ll((t[0] * x + t[1] * y + t[2]) / den));
  const double ey = static_cast<double>(dy - trunc_ll((t[3] * x + t[4] * y + t[5]) / den));
  return ex * ex + ey * ey;
}

// Largest departure of the corner-angle estimates of t from 90 degrees.
void corner_estimates(int w, int h, const double* t, float est[4]) {
  // Only fills the four angle estimates; the callers work out the departure from 90. The seed is
  // null and diff is scratch space.
  float diff[8];
  getPerspectTransformDiff(w, h, nullptr, t, diff, &est[0], &est[1], &est[2], &est[3]);
}

// Penalty of t against the seed: corners may move 200 pixels, edge angles 1 degree.
double seed_penalty(int w, int h, const float* seed, const double* t) {
  float diff[8];
  getPerspectTransformDiff(w, h, seed, t, diff, nullptr, nullptr, nullptr, nullptr);
  double p = 0.0;
  // The first four entries are squared distances, and 40000 is 200 squared: a corner moved by 210
  // pixels adds 44100 - 40000 = 4100.
  for (int i = 0; i < 4; ++i)
    if (diff[i] > 40000.0f) p += diff[i] - 40000.0f;
  // An edge angle of 1.5 degrees adds 15000, so turning weighs far more than shifting. Within both
  // limits the penalty is exactly 0, which find_at9 relies on to accept a sample.
  for (int i = 4; i < 8; ++i)
    if (diff[i] > 1.0f) p += 30000.0 * (diff[i] - 1.0f);
  return p;
}

// Inner angles of the image of (0,0)-(w,h) at TL, TR, BR, BL.
void quad_angles(const float* t, int w, int h, float a[4]) {
  // The corners arrive as TL, TR, BL, BR, but the angles are returned as TL, TR, BR, BL. The first
  // point passed to angleBetweenVectors is the corner itself.
  float c[8];
  transformRectPerspectF(t, 0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h), c);
  const float tlx = c[0], tly = c[1], trx = c[2], try_ = c[3];
  const float blx = c[4], bly = c[5], brx = c[6], bry = c[7];
  a[0] = angleBetweenVectors(tlx, tly, blx, bly, trx, try_);
  a[1] = angleBetweenVectors(trx, try_, brx, bry, tlx, tly);
  a[2] = angleBetweenVectors(brx, bry, blx, bly, trx, try_);
  a[3] = angleBetweenVectors(blx, bly, brx, bry, tlx, tly);
}

// A pair together with its rank, which indexes anchorCount while points are being removed.
struct Point {
  int rank, sx, sy, dx, dy;
};

// Runs lmmin over the points from the initial parameters into par.
double refine_fit(const std::vector<Point>& pts, const double* init, double* par,
                  TransformFitData* data, std::vector<int>* buf) {
  // The coordinates go into the caller's buffer as four runs of n ints, and data keeps pointers
  // into it. At least four ints are allocated, so the pointers are valid even without points.
  const std::size_t n = pts.size();
  buf->resize(4 * (n == 0 ? 1 : n));
  int* sx = buf->data();
  int* sy = sx + n;
  int* dx = sy + n;
  int* dy = dx + n;
  for (std::size_t i = 0; i < n; ++i) {
    sx[i] = pts[i].sx;
    sy[i] = pts[i].sy;
    dx[i] = pts[i].dx;
    dy[i] = pts[i].dy;
  }
  data->srcX = sx;
  data->srcY = sy;
  data->dstX = dx;
  data->dstY = dy;
  // Each fit starts from init and not from the previous result, so a refit after a removal does
  // not depend on the removals before it.
  for (int i = 0; i < 8; ++i) par[i] = init[i];
  lm_control_struct control = lm_control_double;
  control.ftol = 1e-6;
  control.maxcall = 99999;
  control.printflags = 0;
  lm_status_struct status{};
  // Two residuals per point, x and y, in the interleaved order that evaluate_transform writes.
  lmmin(8, par, 2 * static_cast<int>(n), data, evaluate_transform, &control, &status,
        lm_printout_std);
  return status.fnorm;
}

// The rank list: indices of the n pairs with the smallest truncated distances, lowest index
// first among equals.
std::vector<int> rank_pairs(int count, const float* dist, int n) {
  std::vector<int> idx(count);
  std::vector<long long> key(count);
  for (int i = 0; i < count; ++i) {
    idx[i] = i;
    // Distances are compared by whole part: 0.3 and 0.9 tie, and the stable sort leaves the lower
    // index first. find_at7 sorts by the full value instead.
    key[i] = trunc_ll(dist[i]);
  }
  std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) { return key[a] < key[b]; });
  idx.resize(n);
  return idx;
}

void identity8(float* out) { make_identity(out, 8); }

// 80 % of a count: the product in single precision, the division in double, truncated.
int eighty_percent(int count) {
  // A count of 12 gives 960 / 100 = 9.6, hence 9; a count of 5 gives 4.
  const float prod = static_cast<float>(count) * 80.0f;
  return static_cast<int>(prod / 100.0);
}

// Inliers of t among the ranks other than the sample's j, r1, r2: the count starts at 2;
// a pair within 2 pixels (truncated predictions) adds 1 and its squared residual to *sum.
int count_inliers(const RankedPairs& rp, int N, const float* t, int j, int r1, int r2,
                  double* sum) {
  // With a four-point sample the third partner is not excluded, so it is tested like any other
  // pair. The caller must set *sum to zero first.
  int count = 2;
  for (int r = 0; r < N; ++r) {
    if (r == j || r == r1 || r == r2) continue;
    const double e = residual2_trunc_f(t, rp.sx(r), rp.sy(r), rp.dx(r), rp.dy(r));
    // The truncated errors are whole numbers, so below 4 means 0, 1 or 2: at most one pixel off on
    // either axis.
    if (e < 4.0) {
      ++count;
      *sum += e;
    }
  }
  return count;
}

// Core set of the good anchors (slot count at least T80), in rank order: each anchor's rank
// then its sample ranks, each once. Returns the good anchor of least mean, or null.
const Slot* build_core(const std::vector<Slot>& slots, int A, int T80, std::vector<int>* core) {
  auto add = [&](int r) {
    if (std::find(core->begin(), core->end(), r) == core->end()) core->push_back(r);
  };
  float leastMean = 999999.0f;
  const Slot* least = nullptr;
  for (int j = 0; j < A; ++j) {
    // A T80 of 0, from a best count of 0, lets empty slots pass as well, along with their zero
    // ranks.
    if (slots[j].count < T80) continue;
    add(j);
    for (int r : slots[j].ranks) add(r);
    if (slots[j].mean < leastMean) {
      leastMean = slots[j].mean;
      least = &slots[j];
    }
  }
  return least;
}

}  // namespace

void evaluate_transform(const double* par, int m, const void* data, double* fvec, int* /*stop*/) {
  const auto* d = static_cast<const TransformFitData*>(data);
  for (int i = 0; i < m / 2; ++i) {
    const double x = d->srcX[i], y = d->srcY[i];
    const double den = (par[6] / kPerspectiveScale) * x + (par[7] / kPerspectiveScale) * y + 1.0;
    // Residuals are in thousandths of the pixel distance, which also scales the norm that lmmin
    // reports.
    fvec[2 * i] = (d->dstX[i] - (par[0] * x + par[1] * y + par[2]) / den) / 1000.0;
    fvec[2 * i + 1] = (d->dstY[i] - (par[3] * x + par[4] * y + par[5]) / den) / 1000.0;
  }
  // The penalty scales all residuals together: p = 4100 multiplies them by 42, which steers the
  // solver back towards the seed.
  if (d->seed != nullptr) {
    const double p = seed_penalty(d->width, d->height, d->seed, par);
    if (p > 0.0)
      for (int i = 0; i < m; ++i) fvec[i] *= 1.0 + p / 100.0;
  }
  float est[4];
  corner_estimates(d->width, d->height, par, est);
  bool off = false;
  double sum = 0.0;
  for (float e : est) {
    const float dev = std::fabs(e - 90.0f);
    off |= dev > d->angleTolerance;
    sum += dev;
  }
  // Departures of 3, 1, 1 and 3 degrees against a tolerance of 2.5 multiply by 10 + 8 = 18. Within
  // the tolerance the residuals are left alone, so the cost jumps at the limit.
  if (off)
    for (int i = 0; i < m; ++i) fvec[i] *= 10.0 + sum;
}

// Returns a mean squared error in pixels, -1 with the identity in out when there is no fit, or -4
// when memory runs out. *reject can also be 1 next to a usable result, so callers have to look at
// both.
float find_at9(int w, int h, int pairCount, const int* refX, const int* refY, const int* curX,
               const int* curY, const float* pairDistance, float meanLuma, float* out,
               const AlignImageRecord* records, int k, int n, int refine, const float* seed,
               int* reject) {
  *reject = 0;
  if (pairCount <= 0) {
    identity8(out);
    return -1.0f;
  }
  try {
    auto fail = [&]() {
      identity8(out);
      *reject = 1;
      return -1.0f;
    };
    // Corner-angle tolerance from the final fits of the other images.
    float M = 0.0f;
    // A first fit looks only at the records before k; a refit with a seed looks at the whole list.
    // Record 0 is left out in both cases.
    const int last = seed ? n - 1 : k - 1;
    for (int i = 1; i <= last; ++i) {
      if (records[i].refX != nullptr) continue;
      double t[8];
      for (int j = 0; j < 8; ++j) t[j] = records[i].transform[j];
      float est[4];
      corner_estimates(w, h, t, est);
      for (float e : est) M = std::max(M, std::fabs(e - 90.0f));
    }
    // A largest departure of 1.2 gives 1.7 without a seed and 1.5 with one, capped at 2.5. With no
    // departure to go by, the tolerance is the full 2.5.
    const float tolerance = M > 0.0f ? std::min(2.5f, M + (seed ? 0.3f : 0.5f)) : 2.5f;

    // Working copy of the pairs (filtered against the seed when there is one).
    std::vector<int> rx(refX, refX + pairCount), ry(refY, refY + pairCount);
    std::vector<int> cx(curX, curX + pairCount), cy(curY, curY + pairCount);
    std::vector<float> pd(pairDistance, pairDistance + pairCount);
    if (seed != nullptr) {
      if (pairCount <= 7) {
        identity8(out);
        return -1.0f;
      }
      std::vector<float> e(pairCount);
      float smallest = 0.0f;
      for (int i = 0; i < pairCount; ++i) {
        e[i] = residual2_f(seed, rx[i], ry[i], cx[i], cy[i]);
        smallest = i == 0 ? e[i] : std::min(smallest, e[i]);
      }
      std::vector<int> byErr(pairCount);
      for (int i = 0; i < pairCount; ++i) byErr[i] = i;
      // Worst pairs first. They are dropped while their error exceeds ten times the smallest one,
      // but eight pairs always remain. With a smallest error of 0.5 the limit is 5; with 0, any
      // positive error is over it.
      std::stable_sort(byErr.begin(), byErr.end(), [&](int a, int b) { return e[a] > e[b]; });
      std::vector<char> dropped(pairCount, 0);
      int remaining = pairCount;
      for (int i = 0; i < pairCount && remaining > 8 && e[byErr[i]] > 10.0f * smallest; ++i) {
        dropped[byErr[i]] = 1;
        --remaining;
      }
      // Compacts in place, which works because o never passes i. The original order survives, so
      // ties in the ranking still go to the lower index.
      int o = 0;
      for (int i = 0; i < pairCount; ++i) {
        if (dropped[i]) continue;
        rx[o] = rx[i];
        ry[o] = ry[i];
        cx[o] = cx[i];
        cy[o] = cy[i];
        pd[o] = pd[i];
        ++o;
      }
      pairCount = o;
    }

    const int N = std::min(pairCount, MAX_MATCHES_OPTIMIZED);
    const int A = N - 1;
    const std::vector<int> rank = rank_pairs(pairCount, pd.data(), N > 0 ? N : 0);
    // Holds pointers into the working copies and the rank list, so none of them may be resized
    // from here on.
    const RankedPairs rp{rx.data(), ry.data(), cx.data(), cy.data(), rank.data()};

    std::vector<Slot> slots(N > 0 ? N : 1);
    std::vector<int> passBest(N > 0 ? N : 1, 0);
    int bestAnchor = -1, bestCount = 0, support = 0;
    auto t80 = [&]() { return eighty_percent(bestCount); };

    // Pass 0 makes five tries per anchor with four-point fits. Pass 1 runs only when support was
    // too thin and makes a hundred tries with three-point fits.
    for (int pass = 0; pass < 2; ++pass) {
      for (int j = 0; j < A; ++j) {
        // Starting again from 0 lets a pass 1 candidate replace the slot from pass 0 even with a
        // lower count, while bestCount carries over.
        passBest[j] = 0;
        const int tries = pass == 0 ? 5 : 100;
        for (int tr = 0; tr < tries; ++tr) {
          // Up to 50 draws to find one plausible sample; if none turns up, the try yields nothing.
          for (int attempt = 0; attempt < 50; ++attempt) {
            const int r1 = align_draw_rank(N, pass == 1);
            if (r1 == j) continue;
            const int r2 = align_draw_rank(N, pass == 1);
            if (r2 == j || r2 == r1) continue;
            const int r3 = align_draw_rank(N, pass == 1);
            if (r3 == j || r3 == r1 || r3 == r2) continue;
            if (rp.spread(j, r1, r2, r3) == 0) continue;
            float t[8];
            // In pass 1 the fourth rank is left out of the fit; r3 then serves only the
            // distinctness and spread tests above.
            const int sample[4] = {j, r1, r2, r3};
            if (rp.fit(sample, pass == 0 ? 4 : 3, t, true) != 1) continue;
            // Plausibility: shifts against the width, near-unit scale, small shear.
            const float fw = static_cast<float>(w);
            if (std::fabs(t[2]) / fw > 0.2 || std::fabs(t[5]) / fw > 0.2) continue;
            if (std::fabs(t[0]) < 0.7 || std::fabs(t[0]) > 1.3) continue;
            if (std::fabs(t[1]) >= 0.3 || std::fabs(t[3]) >= 0.3) continue;
            if (std::fabs(t[4]) < 0.7 || std::fabs(t[4]) > 1.3) continue;
            float ang[4];
            quad_angles(t, w, h, ang);
            bool bad = false, flagged = false;
            for (float a : ang) {
              const float dev = std::fabs(a - 90.0f);
              // Written as a negation so that a NaN angle is refused too. Between the tolerance
              // and 2.5 degrees a candidate may fill its slot but cannot become the best anchor.
              if (!(dev <= 2.5f)) bad = true;
              if (dev > tolerance) flagged = true;
            }
            if (bad) continue;
            if (seed != nullptr) {
              double td[8];
              for (int i = 0; i < 8; ++i) td[i] = t[i];
              if (seed_penalty(w, h, seed, td) > 0.0) continue;
            }
            double sum = 0.0;
            const int count = count_inliers(rp, N, t, j, r1, r2, &sum);
            if (count > passBest[j]) {
              Slot& s = slots[j];
              for (int i = 0; i < 8; ++i) s.t[i] = t[i];
              s.ranks[0] = r1;
              s.ranks[1] = r2;
              // Repeating j in pass 1 keeps r3, which was not fitted, out of the core set.
              s.ranks[2] = pass == 0 ? r3 : j;
              s.count = count;
              s.mean = static_cast<float>(sum / count);
              passBest[j] = count;
              if (count > bestCount && !flagged) {
                bestAnchor = j;
                bestCount = count;
              }
            }
            break;  // a valid candidate ends the try
          }
        }
      }
      if (pass == 0) {
        const int T80 = t80();
        for (int j = 0; j < A; ++j)
          if (slots[j].count >= T80) ++support;
        // Pass 0 is enough when more than two anchors come near the best count. Images with a mean
        // luma under 40 need no such support.
        if (bestCount > 4 && (support > 2 || meanLuma < 40.0f)) break;
      }
    }
    if (bestCount <= 4 && seed == nullptr && refine == 0) return fail();

    // Core set from the good anchors.
    std::vector<int> core;
    const Slot* least = build_core(slots, A, t80(), &core);
    if (least != nullptr) {
      // Samples were checked against the width on both axes; here the vertical shift is measured
      // against the height. In a 900 x 500 image a shift of 170 passed as 0.19 but fails now as
      // 0.34.
      if (std::fabs(least->t[2]) / static_cast<float>(w) > 0.3 ||
          std::fabs(least->t[5]) / static_cast<float>(h) > 0.3)
        return fail();
    }

    // Point set and anchor counts for the removal.
    std::vector<int> anchorCount(N > 0 ? N : 1, 0);
    for (int j = 0; j < A; ++j) anchorCount[j] = slots[j].count;
    std::vector<Point> pts;
    TransformFitData data{nullptr, nullptr, nullptr, nullptr, seed, w, h, tolerance};
    // With a seed, all anchor ranks take part. A refine of 1 with weak support uses the
    // best-ranked quarter, or up to ten: 60 anchors give 15 points, 30 give 10.
    if (seed != nullptr || (refine == 1 && bestCount <= 4)) {
      int P = A;
      if (seed == nullptr) P = (A / 4 > 9) ? A / 4 : std::min(10, A);
      for (int r = 0; r < P; ++r) {
        pts.push_back({r, rp.sx(r), rp.sy(r), rp.dx(r), rp.dy(r)});
        anchorCount[r] = 5;
      }
    } else {
      for (int r : core) pts.push_back({r, rp.sx(r), rp.sy(r), rp.dx(r), rp.dy(r)});
    }
    const int P0 = static_cast<int>(pts.size());
    const bool small = P0 <= 4;

    double init[8];
    // Starting point in order of preference: the seed, the best anchor's transform, the identity.
    if (seed != nullptr) {
      for (int i = 0; i < 8; ++i) init[i] = seed[i];
    } else if (bestAnchor >= 0) {
      for (int i = 0; i < 8; ++i) init[i] = slots[bestAnchor].t[i];
    } else {
      float id[8];
      identity8(id);
      for (int i = 0; i < 8; ++i) init[i] = id[i];
    }
    double par[8];
    std::vector<int> buf;
    refine_fit(pts, init, par, &data, &buf);

    // Removal of weak points.
    const double farLimit = static_cast<double>(static_cast<long long>(w) * h) * 0.2 * 0.2;
    std::vector<Point> backup;
    double parBackup[8];
    double D = 0.0;
    int removals;
    // Each sweep tries to remove points one by one, from the highest rank down, and another sweep
    // follows only if one was removed for good. The point set shrinks each time, so the loop ends.
    do {
      removals = 0;
      int limit = N;
      double prevD = -1.0;
      Point removed{-1, 0, 0, 0, 0};
      for (;;) {
        D = 0.0;
        for (const Point& p : pts) D += residual2_trunc_d(par, p.sx, p.sy, p.dx, p.dy);
        std::fprintf(stderr, "Diff=%f\n", D);
        // Good enough: a trial removal that brings the error below 200 stands without the gain
        // test.
        if (D < 200.0) {
          prevD = D;
          break;
        }
        // A prevD of -1 marks the first round, when no point has been taken out yet and there is
        // nothing to judge.
        if (prevD != -1.0) {
          // A removal must lower the error by a tenth of the new value: from 1000, a fall to 900
          // is kept (100 against 90) and a fall to 950 is undone (50 against 95).
          double gain = 0.1 * D;
          if (!pts.empty()) {
            int minx = pts[0].sx, maxx = minx, miny = pts[0].sy, maxy = miny;
            long long nearest = -1;
            for (const Point& p : pts) {
              minx = std::min(minx, p.sx);
              maxx = std::max(maxx, p.sx);
              miny = std::min(miny, p.sy);
              maxy = std::max(maxy, p.sy);
              const long long ddx = static_cast<long long>(p.sx) - removed.sx;
              const long long ddy = static_cast<long long>(p.sy) - removed.sy;
              const long long d2 = ddx * ddx + ddy * ddy;
              if (nearest < 0 || d2 < nearest) nearest = d2;
            }
            const bool outside = removed.sx < minx || removed.sx > maxx || removed.sy < miny ||
                                 removed.sy > maxy;
            // The removed point lies far outside the remaining ones and is well supported, so
            // losing it costs coverage. The error must then fall from 1000 to 625 or less.
            if (outside && static_cast<double>(nearest) > farLimit &&
                2LL * anchorCount[removed.rank] >= bestCount)
              gain = 0.6 * D;
          }
          if (prevD - D >= gain) {
            ++removals;
            anchorCount[removed.rank] = -1;
            prevD = D;
          } else {
            // Undo restores points and parameters together, since par was fitted without the
            // removed point.
            pts = backup;
            for (int i = 0; i < 8; ++i) par[i] = parBackup[i];
          }
        } else {
          prevD = D;
        }
        backup = pts;
        for (int i = 0; i < 8; ++i) parBackup[i] = par[i];
        if (pts.size() < 4) break;
        int choice = -1;
        for (const Point& p : pts) {
          const int r = p.rank;
          if (r >= limit || anchorCount[r] == -1) continue;
          // In a plain fit only ranks 0 to 19 with a count below the best can go, which protects
          // the best anchor. With a seed or a refine of 1, any point may be tried.
          if (seed == nullptr && refine != 1 && !(anchorCount[r] < bestCount && r <= 19)) continue;
          choice = std::max(choice, r);
        }
        if (choice < 0) break;
        const int sx = rp.sx(choice), sy = rp.sy(choice), dx = rp.dx(choice), dy = rp.dy(choice);
        // The search goes by coordinates, so of two identical pairs the first is erased, whichever
        // rank was chosen.
        auto it = std::find_if(pts.begin(), pts.end(), [&](const Point& p) {
          return p.sx == sx && p.sy == sy && p.dx == dx && p.dy == dy;
        });
        // Lowering the limit makes sure that a rank is tried at most once per sweep.
        limit = choice;
        removed = {choice, sx, sy, dx, dy};
        if (it != pts.end()) pts.erase(it);
        refine_fit(pts, init, par, &data, &buf);
      }
    } while (removals > 0);

    // Result.
    const int Pc = static_cast<int>(pts.size());
    if (D > 100000.0 || D / Pc > 2000.0) return fail();
    // Four points or fewer can be matched almost exactly by eight terms, so a tiny error proves
    // little. It is raised to 20 without any support, or to 50 / 5 = 10 for a best count of 5.
    if (small && D < 5.0) D = std::max(D, bestCount == 0 ? 20.0 : 50.0 / bestCount);
    const float result = static_cast<float>(D / Pc);
    // The transform is still written and its error returned; only the flag is set. In a refine of
    // 1, going from 20 points to 5 leaves 0.25 and is flagged.
    if (small || result > 200.0f || (refine == 1 && Pc <= 5 && static_cast<double>(Pc) / P0 < 0.3))
      *reject = 1;
    // With little support the result is also compared with the identity. An entry of 1.8 is
    // flagged with five points left but not with six; above 2.5, or NaN, the fit fails.
    if (bestCount <= 9) {
      float id[8], diff[8];
      identity8(id);
      getPerspectTransformDiff(w, h, id, par, diff, nullptr, nullptr, nullptr, nullptr);
      const float soft = Pc > 5 ? 2.0f : 1.5f;
      for (int i = 4; i < 8; ++i) {
        if (!(diff[i] <= 2.5f)) return fail();
        if (diff[i] > soft) *reject = 1;
      }
    }
    for (int i = 0; i < 8; ++i) out[i] = static_cast<float>(par[i]);
    return result;
  } catch (const std::bad_alloc&) {
    return -4.0f;
  }
}

// Returns the solver's norm over residuals divided by 1000, so the value cannot be compared with
// find_at9's mean squared error. A -1 comes with the identity in out.
float find_at9_tool(int w, int h, int pairCount, const int* refX, const int* refY,
                    const int* curX, const int* curY, const float* pairDistance, float* out) {
  try {
    const int N = std::min(pairCount, MAX_MATCHES_OPTIMIZED);
    const int A = N - 1;
    if (N <= 0) {
      identity8(out);
      return -1.0f;
    }
    const std::vector<int> rank = rank_pairs(pairCount, pairDistance, N);
    const RankedPairs rp{refX, refY, curX, curY, rank.data()};
    std::vector<Slot> slots(N);
    int bestAnchor = -1, bestCount = 0;
    for (int j = 0; j < A; ++j) {
      for (int tr = 0; tr < 5; ++tr) {
        for (int attempt = 0; attempt < 50; ++attempt) {
          // The most spread of ten triples drawn around the anchor.
          long long bestSpread = 0;
          int r1 = -1, r2 = -1, r3 = -1;
          for (int d = 0; d < 10; ++d) {
            // All three ranks are drawn before any test, so each round uses the same number of
            // draws, unlike the sampling in find_at9.
            const int a = align_draw_rank(N, false), b = align_draw_rank(N, false),
                      c = align_draw_rank(N, false);
            if (a == j || b == j || c == j || a == b || a == c || b == c) continue;
            const long long spread = rp.spread(j, a, b, c);
            // Only a spread above 0 can win, so r1 stays -1 when all ten triples were unusable and
            // the attempt is repeated.
            if (spread > bestSpread) {
              bestSpread = spread;
              r1 = a;
              r2 = b;
              r3 = c;
            }
          }
          if (r1 < 0) continue;
          float t[8];
          const int sample[4] = {j, r1, r2, r3};
          if (rp.fit(sample, 4, t, true) != 1) continue;
          // Here the vertical shift is measured against the height, not the width as in find_at9.
          if (std::fabs(t[2]) / static_cast<float>(w) > 0.2 ||
              std::fabs(t[5]) / static_cast<float>(h) > 0.2)
            continue;
          if (std::fabs(t[0]) < 0.7 || std::fabs(t[0]) > 1.3) continue;
          if (std::fabs(t[1]) >= 0.3 || std::fabs(t[3]) >= 0.3) continue;
          if (std::fabs(t[4]) < 0.7 || std::fabs(t[4]) > 1.3) continue;
          double sum = 0.0;
          const int count = count_inliers(rp, N, t, j, r1, r2, &sum);
          if (count > slots[j].count) {
            Slot& s = slots[j];
            std::copy(t, t + 8, s.t);
            s.ranks[0] = r1;
            s.ranks[1] = r2;
            s.ranks[2] = r3;
            s.count = count;
            s.mean = static_cast<float>(sum / count);
            if (count > bestCount) {
              bestAnchor = j;
              bestCount = count;
            }
          }
          break;
        }
      }
    }
    // Past this point the best count is at least 5, so bestAnchor is a valid index and T80 is at
    // least 4, which keeps empty slots out of the core set.
    if (bestCount < 5) {
      identity8(out);
      return -1.0f;
    }
    std::vector<int> core;
    const Slot* least = build_core(slots, A, eighty_percent(bestCount), &core);
    if (least != nullptr && (std::fabs(least->t[5]) / static_cast<float>(h) > 0.2 ||
                             std::fabs(least->t[2]) / static_cast<float>(w) > 0.2)) {
      identity8(out);
      return -1.0f;
    }
    std::vector<Point> pts;
    for (int r : core) pts.push_back({r, rp.sx(r), rp.sy(r), rp.dx(r), rp.dy(r)});
    // Plain residuals: no seed, and no corner angle ever exceeds an infinite tolerance.
    TransformFitData data{nullptr, nullptr, nullptr, nullptr, nullptr, w, h, INFINITY};
    double init[8], par[8];
    for (int i = 0; i < 8; ++i) init[i] = slots[bestAnchor].t[i];
    std::vector<int> buf;
    const double norm = refine_fit(pts, init, par, &data, &buf);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<float>(par[i]);
    return static_cast<float>(norm);
  } catch (const std::bad_alloc&) {
    return -4.0f;
  }
}

}  // namespace vt
