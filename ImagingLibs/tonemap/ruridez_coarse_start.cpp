/*
 * Prepares a starting solution for stage 2 from a reduced copy of the image. ruridez_coarse_sizes
 * chooses the sizes, ruridez_coarse_pass solves one reduced copy, and ruridez_prolong_start
 * spreads a solution up through the sizes to the image's own. The last entry of CoarseSizes must
 * be the size that was solved, because the prolongation copies that many floats. The pyramid holds
 * the largest size first, without gaps.
 */
#include "tonemap/ruridez_coarse_start.h"

#include <cmath>
#include <cstring>

#include "foundation/alloc.h"
#include "foundation/resample.h"
#include "tonemap/ruridez_common.h"
#include "tonemap/ruridez_multigrid.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_stage1.h"

namespace vt {

int ruridez_coarse_measure(int width, int height, int x, int y) {
  // The product is formed in 64 bits so that it cannot overflow. A 3000 × 4000 image measures
  // 3000, a square 2000 × 2000 one 1500.
  return width > height ? x : static_cast<int>((3 * static_cast<std::int64_t>(y)) / 4);
}

CoarseSizes ruridez_coarse_sizes(int width, int height, float slot16) {
  const int L0 = static_cast<int>(
      std::log2(static_cast<double>(static_cast<float>(static_cast<std::int64_t>(width) + height) * 0.5f)));
  auto measure = [&](int x, int y) { return ruridez_coarse_measure(width, height, x, y); };
  int n = 2;
  if (measure(width, height) > 1024 && L0 > 0) {
    int x = width, y = height, k = 0;
    while (x > 3 && y > 3) {
      x = x / 2 + x % 2;
      y = y / 2 + y % 2;
      if (measure(x, y) <= 1024) break;
      if (++k >= L0) break;
    }
    // k counts the halvings that left the measure above 1024. For 4000 × 3000, width 2000 counts
    // and 1000 ends the loop, so k = 1 and n = 3: widths 4000, 2000 and 1000, or only the first
    // two with slot 16 above 0.
    n = k + 2;
  }
  CoarseSizes s;
  const int count = slot16 > 0.0f ? n - 1 : n;
  s.levelLimit = slot16 > 0.0f ? n - 1 : n + 1;
  int x = width, y = height;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      x = x / 2 + x % 2;
      y = y / 2 + y % 2;
    }
    s.widths.push_back(x);
    s.heights.push_back(y);
    s.pixels += static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y);
  }
  return s;
}

int ruridez_coarse_pass(int kind, const MethodSettings* settings, float* stats, const float* scaleTable,
                        const float* linTable, int spp, int nThreads, int width, int height, int srcStride,
                        int format, const void* src, int cw, int ch, std::uint8_t* work,
                        std::unique_ptr<float[]>* coarse) {
  DimParam cd{};
  cd[kDimWidth] = cw;
  cd[kDimHeight] = ch;
  cd[kDimSpp] = spp;
  cd[kDimBitsIn] = 8;
  cd[kDimBitsOut] = 8;
  cd[kDimStrideIn] = 0;
  cd[kDimStrideOut] = cw * spp;
  OptimParam co;
  init_optim_param(&co);
  co.nThreads = nThreads;
  std::uint64_t totals[2] = {0, 0}, size = 0;
  // Must come before the allocation: it sets size, in bytes, which is rounded up to whole floats
  // (10 bytes give 3).
  const int levels = mem4ruridez(kind, settings, totals, &size, cd);
  *coarse = try_alloc_zeroed<float>(static_cast<std::size_t>((size + 3) / 4));
  if (!*coarse) return -4;
  // The resampler turns a 16-bit source into 8 bits when the destination starts with 168.
  work[0] = 0;
  // From here on a failure returns 0 with the coarse buffer still allocated, so the return value,
  // not the pointer, tells whether there is a solution.
  if (vt_downsample(width, height, srcStride, cw, ch, cw * spp, spp, format, src, work) <= 0) return 0;
  float* data = coarse->get();
  if (calc_tm1(kind, settings, levels, stats, scaleTable, linTable, cd, co, nullptr, work, data) < 0) return 0;
  std::vector<int> ws(static_cast<std::size_t>(levels) + 1), hs(ws.size());
  const std::uint64_t Q = ruridez_level_chain(cw, ch, static_cast<int>(ws.size()), kRuridezMultigridThreshold,
                                              ws.data(), hs.data());
  // A failed coarse solve leaves stage 1's divergence field in the buffer, which is no
  // solution to start from.
  if (calc_tm2old(ws.back(), hs.back(), Q, static_cast<std::int64_t>(totals[0]), levels, settings, cd, co, nullptr,
                  nullptr, data) < 0)
    return 0;
  return 1;
}

int ruridez_prolong_start(const CoarseSizes& s, int wrap, const float* coarse, float* pyramid) {
  const int n = s.count();
  if (n < 1) return -1;
  std::vector<std::uint64_t> off(static_cast<std::size_t>(n), 0);
  for (int i = 1; i < n; ++i)
    off[i] = off[i - 1] + static_cast<std::uint64_t>(s.widths[i - 1]) * static_cast<std::uint64_t>(s.heights[i - 1]);
  const std::uint64_t last = static_cast<std::uint64_t>(s.widths[n - 1]) * static_cast<std::uint64_t>(s.heights[n - 1]);
  std::memcpy(pyramid + off[n - 1], coarse, sizeof(float) * last);
  // Goes from the smallest size up, since each step reads what the one before it wrote; with a
  // single size it does nothing.
  for (int i = n - 1; i >= 1; --i)
    if (tm1_init(s.widths[i - 1], s.heights[i - 1], s.widths[i], s.heights[i], wrap, pyramid + off[i],
                 pyramid + off[i - 1]) < 0)
      return -1;
  const std::uint64_t n0 = static_cast<std::uint64_t>(s.widths[0]) * static_cast<std::uint64_t>(s.heights[0]);
  // Only size 0 is converted; the smaller sizes stay luminances. A value of 0 would become minus
  // infinity.
  for (std::uint64_t i = 0; i < n0; ++i) pyramid[i] = std::log(pyramid[i]);
  return 0;
}

}  // namespace vt
