#include "tonemap/zevadizu_stats.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/alloc.h"
#include "foundation/threads.h"
#include "tonemap/zevadizu_pyramid.h"

namespace vt {

namespace {

constexpr int kBins = 65536;

// Bin of a log value on the level-0 scale, truncated toward zero and clamped to 0 .. 65535.
inline int bin_of(float v, float o, float t) {
  const float b = (v - o) * t;
  if (!(b > 0.0f)) return 0;  // also NaN
  if (b >= 65535.0f) return 65535;
  return static_cast<int>(b);
}

// Cumulative counts of a histogram.
void cumulate(const std::int64_t* hist, std::int64_t* cum) {
  std::int64_t run = 0;
  for (int b = 0; b < kBins; ++b) {
    run += hist[b];
    cum[b] = run;
  }
}

// Histogram of one level (w × h values) and its cumulative counts. With several bands (and
// their 32-bit histograms in bandHist, room for `bands` of them) the rows are counted in
// bands and the counts added, the same integers in any order.
void histogram(const float* level, int w, int h, float o, float t, std::int64_t* hist, std::int64_t* cum,
               int bands, std::uint32_t* bandHist) {
  const std::int64_t count = static_cast<std::int64_t>(w) * h;
  if (bands < 2 || bandHist == nullptr) {
    for (int b = 0; b < kBins; ++b) hist[b] = 0;
    for (std::int64_t i = 0; i < count; ++i) ++hist[bin_of(level[i], o, t)];
  } else {
    run_bands(bands, [&](int band) {
      std::uint32_t* bh = bandHist + static_cast<std::size_t>(kBins) * band;
      std::fill(bh, bh + kBins, 0u);
      const std::int64_t i0 = static_cast<std::int64_t>(h) * band / bands * w;
      const std::int64_t i1 = static_cast<std::int64_t>(h) * (band + 1) / bands * w;
      for (std::int64_t i = i0; i < i1; ++i) ++bh[bin_of(level[i], o, t)];
    });
    run_bands(bands, [&](int part) {
      const int k0 = kBins / bands * part, k1 = part == bands - 1 ? kBins : kBins / bands * (part + 1);
      for (int k = k0; k < k1; ++k) {
        std::int64_t sum = 0;
        for (int band = 0; band < bands; ++band) sum += bandHist[static_cast<std::size_t>(kBins) * band + k];
        hist[k] = sum;
      }
    });
  }
  cumulate(hist, cum);
}

// Densest window of n bins: the earliest start with the largest count cum[k + n] − cum[k].
template <class Count>
int best_start(const Count* cum, int n, std::int64_t* bestCount) {
  int best = 0;
  std::int64_t bestC = static_cast<std::int64_t>(cum[n]) - static_cast<std::int64_t>(cum[0]);
  for (int k = 1; k <= 65535 - n; ++k) {
    const std::int64_t c = static_cast<std::int64_t>(cum[k + n]) - static_cast<std::int64_t>(cum[k]);
    if (c > bestC) {
      bestC = c;
      best = k;
    }
  }
  *bestCount = bestC;
  return best;
}

// Value b / t + o of the first bin whose cumulative count exceeds ⌊N × p / 100⌋.
template <class Count>
float percentile_value(const Count* cum, std::int64_t count, float p, float o, float t) {
  const float np = static_cast<float>(count) * p;
  const auto limit = static_cast<std::uint64_t>(static_cast<double>(np) / 100.0);
  int b = 0;
  while (b < 65535 && static_cast<std::uint64_t>(cum[b]) <= limit) ++b;
  return static_cast<float>(b) / t + o;
}

}  // namespace

int tm_stats(int levels, int width, int height, MethodSettings* settings, const float* pyramid,
             float* refs) {
  return tm_stats(levels, width, height, settings, pyramid, refs, 1);
}

int tm_stats(int levels, int width, int height, MethodSettings* settings, const float* pyramid, float* refs,
             int threads) {
  if (levels < 1 || width < 1 || height < 1 || settings == nullptr || pyramid == nullptr ||
      refs == nullptr)
    return 0;
  auto hist = try_alloc<std::int64_t>(kBins);
  auto cum = try_alloc<std::int64_t>(kBins);
  auto starts = try_alloc<int>(static_cast<std::size_t>(levels));
  if (!hist || !cum || !starts) return 0;  // no references, slot 18 untouched

  // Level 0 is looked at in bands of rows, each with a 32-bit histogram (a band holds fewer
  // than 2^32 values), when there are several and their histograms get memory.
  const std::int64_t n0 = static_cast<std::int64_t>(width) * height;
  int bands = n0 < (std::int64_t{1} << 32) ? row_band_count(threads, height) : 1;
  std::unique_ptr<std::uint32_t[]> bandHist;
  if (bands > 1) bandHist = try_alloc<std::uint32_t>(static_cast<std::size_t>(kBins) * bands);
  if (!bandHist) bands = 1;

  // Histogram scale from level 0: the extremes of each band, then over the bands in order with
  // the same comparisons (the values the one pass finds).
  float bandMin[kMaxThreads], bandMax[kMaxThreads];
  run_bands(bands, [&](int band) {
    const std::int64_t i0 = static_cast<std::int64_t>(height) * band / bands * width;
    const std::int64_t i1 = static_cast<std::int64_t>(height) * (band + 1) / bands * width;
    float lo = 9999999.0f, hi = -9999999.0f;
    for (std::int64_t i = i0; i < i1; ++i) {
      if (pyramid[i] < lo) lo = pyramid[i];
      if (pyramid[i] > hi) hi = pyramid[i];
    }
    bandMin[band] = lo;
    bandMax[band] = hi;
  });
  float mn = 9999999.0f, mx = -9999999.0f;
  for (int band = 0; band < bands; ++band) {
    if (bandMin[band] < mn) mn = bandMin[band];
    if (bandMax[band] > mx) mx = bandMax[band];
  }
  const float t = mn < mx ? 65535.0f / (mx - mn) : 1.0f;
  const float o = mn;
  histogram(pyramid, width, height, o, t, hist.get(), cum.get(), bands, bandHist.get());

  // Step in bins of the tone-compression class; a step beyond the histogram leaves no room
  // for any reference (the clamp also keeps the conversion defined).
  double stepD = (((*settings)[10] - 5) * 0.1 + 1) * 0.92 * t;
  float stepF = static_cast<float>(stepD);
  if (!(stepF > 0.0f)) stepF = 0.0f;
  if (stepF > 65536.0f) stepF = 65536.0f;
  const int step = static_cast<int>(stepF);

  // Level 0: grow the window until it holds more than 85 % of the values.
  int K = 4, j = 4;
  std::int64_t n = 4 * static_cast<std::int64_t>(step);
  int start0 = 0;
  for (;;) {
    std::int64_t count = 0;
    if (n > 65535) {
      K = 65535 / step;
      n = 65535;
      start0 = 0;
      count = cum[65535] - cum[0];
    } else {
      K = j;
      start0 = best_start(cum.get(), static_cast<int>(n), &count);
    }
    const float share = static_cast<float>(static_cast<double>(count + cum[0]) * 100.0 /
                                           static_cast<double>(n0));
    if (share > 85.0f) break;
    if (++j >= 9) break;  // K stays 8; the last window tried is the one kept
    n += step;
  }
  const int window = static_cast<int>(n);
  starts[0] = start0;

  // Further levels: best start for the final window width; percentiles at level 1.
  const ZzPyramidLayout lay(width, height, levels - 1);
  const std::vector<int>& lw = lay.w;
  const std::vector<int>& lh = lay.h;
  const std::vector<std::int64_t>& loff = lay.off;
  auto dynamic_range = [&](const auto* levelCum, std::int64_t cnt) {
    const float p3 = percentile_value(levelCum, cnt, 3.0f, o, t);
    const float p9995 = percentile_value(levelCum, cnt, 99.95f, o, t);
    float spread = p9995 - p3;
    if (!(spread >= 2.5f)) spread = 2.5f;
    if (spread > 8.5f) spread = 8.5f;
    (*settings)[18] = spread;
  };
  if (bands > 1 && levels > 2) {
    // The levels are independent: each is counted by one worker in a 32-bit histogram of the
    // band block, turned into its cumulative counts in place.
    std::atomic<int> next{1};
    run_bands(std::min(bands, levels - 1), [&](int slot) {
      std::uint32_t* c = bandHist.get() + static_cast<std::size_t>(kBins) * slot;
      for (int lv = next.fetch_add(1); lv < levels; lv = next.fetch_add(1)) {
        const std::int64_t cnt = static_cast<std::int64_t>(lw[lv]) * lh[lv];
        std::fill(c, c + kBins, 0u);
        const float* level = pyramid + loff[lv];
        for (std::int64_t i = 0; i < cnt; ++i) ++c[bin_of(level[i], o, t)];
        std::uint32_t run = 0;
        for (int b = 0; b < kBins; ++b) c[b] = run += c[b];
        std::int64_t count = 0;
        starts[lv] = best_start(c, window, &count);
        if (lv == 1) dynamic_range(c, cnt);
      }
    });
  } else {
    for (int lv = 1; lv < levels; ++lv) {
      const std::int64_t cnt = static_cast<std::int64_t>(lw[lv]) * lh[lv];
      histogram(pyramid + loff[lv], lw[lv], lh[lv], o, t, hist.get(), cum.get(), 1, nullptr);
      std::int64_t count = 0;
      starts[lv] = best_start(cum.get(), window, &count);
      if (lv == 1) dynamic_range(cum.get(), cnt);
    }
  }

  // m: the bin where the running count of the level starts reaches ⌊levels / 2⌋.
  for (int b = 0; b < kBins; ++b) hist[b] = 0;
  for (int lv = 0; lv < levels; ++lv) ++hist[starts[lv]];
  const std::int64_t half = levels / 2;
  int m = 0;
  std::int64_t run = 0;
  for (int b = 0; b < kBins; ++b) {
    run += hist[b];
    if (run >= half) {
      m = b;
      break;
    }
  }
  for (int k = 0; k < K; ++k) refs[k] = static_cast<float>(m + k * step) / t + o;
  return K;
}

}  // namespace vt
