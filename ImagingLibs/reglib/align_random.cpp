/*
 * Draws the fits' random samples from one per-thread state, so each result depends on the seed and
 * the draws before it.
 */
#include "reglib/align_random.h"

#include <cstdint>

namespace vt {

thread_local constinit int MAX_MATCHES_OPTIMIZED = 60;

namespace {
thread_local std::uint64_t g_state = 0;
}

void align_srand(unsigned seed) { g_state = seed; }

int align_rand() {
  g_state = g_state * 6364136223846793005ull + 1442695040888963407ull;
  return static_cast<int>(g_state >> 33);
}

float align_uniform() { return static_cast<float>(align_rand()) * 4.656612873077393e-10f; }

int align_draw_rank(int n, bool squared) {
  float u = align_uniform();
  if (squared) u = u * u;
  const int r = static_cast<int>(u * static_cast<float>(n));
  // The largest draws round up to 2^31 as floats, making u exactly 1 and r equal to n.
  return r > n - 1 ? n - 1 : r;
}

}  // namespace vt
