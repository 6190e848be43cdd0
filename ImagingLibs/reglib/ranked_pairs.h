// Point pairs of one image pair seen through their rank list (best match first), as the
// alignment fits draw their samples from them.
#pragma once

#include <cstdlib>

#include "reglib/transform.h"

namespace vt {

struct RankedPairs {
  const int* refX;
  const int* refY;
  const int* curX;
  const int* curY;
  const int* rank;  // rank → pair index

  int sx(int r) const { return refX[rank[r]]; }
  int sy(int r) const { return refY[rank[r]]; }
  int dx(int r) const { return curX[rank[r]]; }
  int dy(int r) const { return curY[rank[r]]; }

  // Exact transform through the correspondences of `count` ranks: 3 gives the affine terms
  // (g = h = 0 when t has 8 slots to fill), 4 the perspective fit. Returns 1 on success.
  int fit(const int* ranks, int count, float* t, bool eightTerms) const {
    float p[4][2], q[4][2];
    for (int i = 0; i < count; ++i) {
      p[i][0] = static_cast<float>(sx(ranks[i]));
      p[i][1] = static_cast<float>(sy(ranks[i]));
      q[i][0] = static_cast<float>(dx(ranks[i]));
      q[i][1] = static_cast<float>(dy(ranks[i]));
    }
    if (count == 4) return calc_transform4(t, p[0], q[0], p[1], q[1], p[2], q[2], p[3], q[3]);
    const int r = calc_transform3(t, p[0], q[0], p[1], q[1], p[2], q[2]);
    if (r == 1 && eightTerms) t[6] = t[7] = 0.0f;
    return r;
  }

  // Spread of a sample j, a, b, c over the source points (zero when all four coincide).
  long long spread(int j, int a, int b, int c) const {
    auto d = [](long long u, long long v) { return std::llabs(u - v); };
    return d(sy(a), sy(j)) + d(sx(a), sx(j)) + d(sx(b), sx(j)) + d(sy(b), sy(j)) +
           d(sx(c), sx(j)) + d(sx(c), sx(a)) + d(sy(c), sy(j)) + d(sy(c), sy(a));
  }
};

}  // namespace vt
