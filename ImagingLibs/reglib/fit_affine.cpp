/*
 * Fits an affine map to ranked point pairs in two stages and, separately, picks a seed for the
 * perspective refit. find_at7 builds a three-point candidate around each anchor rank and counts
 * the pairs it explains. Candidates near the best count supply both the starting simplex and the
 * point set, which find_affine then polishes by summed absolute residuals. The samples come from
 * random draws, so changing the number or order of draws changes the outcome.
 * mostSuitableTransform takes no part in that fit; it scores finished records against one image's
 * pairs.
 */
#include "reglib/fit_affine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "reglib/align_random.h"
#include "reglib/ranked_pairs.h"
#include "reglib/transform.h"

namespace vt {

namespace {

// Cost of an affine vertex: sum of absolute residuals in single precision, truncated.
long long vertex_cost(const float* v, int count, const int* sx, const int* sy, const int* dx,
                      const int* dy) {
  float sum = 0.0f;
  for (int i = 0; i < count; ++i) {
    const float x = static_cast<float>(sx[i]), y = static_cast<float>(sy[i]);
    sum += std::fabs(dx[i] - (v[0] * x + v[1] * y + v[2])) +
           std::fabs(dy[i] - (v[3] * x + v[4] * y + v[5]));
  }
  if (!(sum < 9.2e18f)) return 9200000000000000000LL;  // not a number or out of range
  return static_cast<long long>(sum);
}

}  // namespace

// Costs are whole numbers, so a change that stays below the next integer does not count as
// progress. The caller's vertices are copied and stay unchanged.
int find_affine(int terms, int count, const int* srcX, const int* srcY, const int* dstX,
                const int* dstY, const float* vertices, float* result) {
  (void)terms;  // always the six affine terms
  constexpr int kT = 6, kV = 7;
  try {
    std::vector<float> v(vertices, vertices + kV * kT);
    std::vector<long long> cost(kV);
    auto costOf = [&](const float* p) { return vertex_cost(p, count, srcX, srcY, dstX, dstY); };
    for (int i = 0; i < kV; ++i) cost[i] = costOf(&v[i * kT]);
    int best = 0;
    for (int iter = 0;;) {
      best = 0;
      int worst = 0;
      for (int i = 1; i < kV; ++i) {
        if (cost[i] < cost[best]) best = i;
        if (cost[i] > cost[worst]) worst = i;
      }
      // Second-highest cost with the worst vertex left out; costs are never negative, so -1 lies
      // below them all. A reflection must beat it to be taken without a contraction.
      long long second = -1;
      for (int i = 0; i < kV; ++i)
        if (i != worst && cost[i] > second) second = cost[i];
      // At cost zero one more step runs and then the loop ends. The flag is needed when all costs
      // are zero: the spread is then 0/0, which fails the test below.
      const bool lastIteration = cost[best] == 0;
      const double spread = std::fabs(static_cast<double>(cost[worst] - cost[best]) /
                                      static_cast<double>(cost[worst] + cost[best]));
      // Relative spread: costs 1000 and 1001 give 1/2001, about 0.0005, and stop; 1000 and 1003
      // give about 0.0015 and go on.
      if (spread < 0.001) break;
      float centroid[kT] = {};
      for (int i = 0; i < kV; ++i)
        if (i != worst)
          for (int t = 0; t < kT; ++t) centroid[t] += v[i * kT + t];
      for (float& c : centroid) c /= 6.0f;
      float* W = &v[worst * kT];
      float r[kT];
      // Reflection through the centroid: centroid 10 and worst 4 give 16. If that matches or beats
      // the best vertex, the expansion below tries 2 * 16 - 10 = 22.
      for (int t = 0; t < kT; ++t) r[t] = static_cast<float>(2.0 * centroid[t] - W[t]);
      const long long cr = costOf(r);
      if (cr <= cost[best]) {
        float x[kT];
        for (int t = 0; t < kT; ++t) x[t] = static_cast<float>(2.0 * r[t] - centroid[t]);
        const long long cx = costOf(x);
        if (cx < cost[best]) {
          std::copy(x, x + kT, W);
          cost[worst] = cx;
        } else {
          std::copy(r, r + kT, W);
          cost[worst] = cr;
        }
      } else if (cr < second) {
        std::copy(r, r + kT, W);
        cost[worst] = cr;
      } else {
        if (cr < cost[worst]) {
          std::copy(r, r + kT, W);
          cost[worst] = cr;
        }
        float x[kT];
        // W already holds the reflected point if that was an improvement, so the contraction lies
        // on the better side: (10 + 16) / 2 = 13, otherwise (10 + 4) / 2 = 7.
        for (int t = 0; t < kT; ++t) x[t] = static_cast<float>((centroid[t] + W[t]) / 2.0);
        const long long cx = costOf(x);
        if (cx < cost[worst]) {
          std::copy(x, x + kT, W);
          cost[worst] = cx;
        } else {
          // Nothing along the line helped, so each vertex moves halfway to the best one, which
          // stays put and keeps its cost.
          for (int i = 0; i < kV; ++i) {
            if (i == best) continue;
            for (int t = 0; t < kT; ++t)
              v[i * kT + t] = static_cast<float>((v[i * kT + t] + v[best * kT + t]) / 2.0);
            cost[i] = costOf(&v[i * kT]);
          }
        }
      }
      ++iter;
      if (iter >= 15 || lastIteration) break;
    }
    std::copy(&v[best * kT], &v[best * kT] + kT, result);
    return 1;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int find_at7(int w, int h, int pairCount, const int* refX, const int* refY, const int* curX,
             const int* curY, const float* pairDistance, float* out) {
  try {
    const int N = std::min(pairCount, MAX_MATCHES_OPTIMIZED);
    // One anchor fewer than there are ranks: the last rank is never an anchor but still counts as
    // a possible inlier. A single pair gives no anchor and ends in the identity.
    const int A = std::min(MAX_MATCHES_OPTIMIZED, N - 1);
    std::vector<int> rank(pairCount > 0 ? pairCount : 0);
    for (int i = 0; i < pairCount; ++i) rank[i] = i;
    std::stable_sort(rank.begin(), rank.end(),
                     [&](int a, int b) { return pairDistance[a] < pairDistance[b]; });
    if (N > 0) rank.resize(N);
    if (A <= 0) {
      make_identity(out, 6);
      return 0;
    }
    const RankedPairs rp{refX, refY, curX, curY, rank.data()};
    auto SX = [&](int r) { return rp.sx(r); };
    auto SY = [&](int r) { return rp.sy(r); };
    auto DX = [&](int r) { return rp.dx(r); };
    auto DY = [&](int r) { return rp.dy(r); };
    // Result for one anchor. While has is false the fit failed and the zero fields mean nothing.
    struct Cand {
      float t[6] = {};
      int r1 = 0, r2 = 0, count = 0;
      float mean = 0.0f;
      bool has = false;
    };
    std::vector<Cand> cand(A);
    int M = 0;
    for (int j = 0; j < A; ++j) {
      long long S = 0;
      int r1 = 0, r2 = 0;
      // Six draws of a partner couple, without replacement for the skipped ones; the couple
      // farthest from the anchor wins, as close points make an unstable fit.
      for (int d = 0; d < 6; ++d) {
        const int d1 = align_draw_rank(N, false);
        if (d1 == j) continue;
        const int d2 = align_draw_rank(N, false);
        if (d2 == j || d2 == d1) continue;
        // City-block distances of both partners from the anchor: anchor (0,0) with (3,4) and
        // (10,0) gives 7 + 10 = 17. The widening avoids int overflow.
        const long long s = std::llabs(static_cast<long long>(SY(d1)) - SY(j)) +
                            std::llabs(static_cast<long long>(SX(d1)) - SX(j)) +
                            std::llabs(static_cast<long long>(SX(d2)) - SX(j)) +
                            std::llabs(static_cast<long long>(SY(d2)) - SY(j));
        if (s > S) {
          S = s;
          r1 = d1;
          r2 = d2;
        }
      }
      Cand& c = cand[j];
      const int sample[3] = {j, r1, r2};
      if (rp.fit(sample, 3, c.t, false) != 1) continue;
      // Starts at 2 for the sample; every other pair less than 2 pixels off adds 1. A best count
      // of 4 thus means only two supporting pairs, which is too few below.
      int count = 2;
      float sum = 0.0f;
      for (int r = 0; r < N; ++r) {
        if (r == j || r == r1 || r == r2) continue;
        const float x = static_cast<float>(SX(r)), y = static_cast<float>(SY(r));
        const float ex = DX(r) - (c.t[0] * x + c.t[1] * y + c.t[2]);
        const float ey = DY(r) - (c.t[3] * x + c.t[4] * y + c.t[5]);
        const float e = ex * ex + ey * ey;
        if (e < 4.0f) {
          ++count;
          sum += e;
        }
      }
      c.r1 = r1;
      c.r2 = r2;
      c.count = count;
      c.mean = sum / count;
      c.has = true;
      M = std::max(M, count);
    }
    if (M <= 4) {
      make_identity(out, 6);
      return A;
    }
    // Truncated 80 %: a best count of 12 gives 9.6, hence 9.
    const int T80 = static_cast<int>(static_cast<double>(static_cast<float>(M)) * 0.8);
    // With fewer than seven good candidates the remaining rows stay zero and still take part as
    // vertices.
    std::vector<float> simplex(7 * 6, 0.0f);
    int vertices = 0;
    std::vector<int> core;
    auto add_core = [&](int r) {
      if (std::find(core.begin(), core.end(), r) == core.end()) core.push_back(r);
    };
    // The candidate holding count M always passes T80, and its mean is below 4, so out is written
    // before the shift test reads it.
    float leastMean = 999999.0f;
    for (int j = 0; j < A; ++j) {
      const Cand& c = cand[j];
      if (!c.has || c.count < T80) continue;
      if (vertices < 7) std::copy(c.t, c.t + 6, &simplex[6 * vertices++]);
      add_core(j);
      add_core(c.r1);
      add_core(c.r2);
      if (c.mean < leastMean) {
        leastMean = c.mean;
        std::copy(c.t, c.t + 6, out);
      }
    }
    if (std::fabs(out[5]) / static_cast<float>(h) > 0.2 ||
        std::fabs(out[2]) / static_cast<float>(w) > 0.2) {
      make_identity(out, 6);
      return A;
    }
    const std::size_t P = core.size();
    std::vector<int> pts(4 * P);
    for (std::size_t i = 0; i < P; ++i) {
      pts[i] = SX(core[i]);
      pts[P + i] = SY(core[i]);
      pts[2 * P + i] = DX(core[i]);
      pts[3 * P + i] = DY(core[i]);
    }
    float result[6];
    // If the polish runs out of memory, out keeps the candidate of least mean and the call still
    // counts as a success.
    if (find_affine(6, static_cast<int>(P), pts.data(), pts.data() + P, pts.data() + 2 * P,
                    pts.data() + 3 * P, simplex.data(), result) == 1)
      std::copy(result, result + 6, out);
    return A;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

int mostSuitableTransform(int n, const AlignImageRecord* records, int k, int pairCount,
                          const int* refX, const int* refY, const int* curX, const int* curY) {
  int chosen = -1;
  float bestScore = 0.0f;
  std::vector<float> e;
  try {
    e.resize(pairCount > 0 ? pairCount : 0);
  } catch (const std::bad_alloc&) {
    return -1;  // no seed: the refit runs from the identity
  }
  for (int i = 1; i < n; ++i) {
    if (i == k || records[i].fitError == -1.0f || records[i].refX != nullptr) continue;
    const float* t = records[i].transform;
    for (int p = 0; p < pairCount; ++p) {
      const float x = static_cast<float>(refX[p]), y = static_cast<float>(refY[p]);
      const float nx = t[0] * x + t[1] * y + t[2];
      const float ny = t[3] * x + t[4] * y + t[5];
      const double den = (t[6] / kPerspectiveScale) * x + (t[7] / kPerspectiveScale) * y + 1.0;
      const float ex = curX[p] - static_cast<float>(nx / den);
      const float ey = curY[p] - static_cast<float>(ny / den);
      e[p] = ex * ex + ey * ey;
    }
    const int m = std::min(5, pairCount);
    // Only the five smallest residuals count, so wrong pairs hardly matter: 1, 2, 900, 1, 3, 2
    // scores 9 / 5 = 1.8. On equal scores the earlier record stays.
    std::partial_sort(e.begin(), e.begin() + m, e.end());
    float score = 0.0f;
    for (int p = 0; p < m; ++p) score += e[p];
    score /= static_cast<float>(m);
    if (chosen < 0 || score < bestScore) {
      chosen = i;
      bestScore = score;
    }
  }
  return chosen;
}

}  // namespace vt
