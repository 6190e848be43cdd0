#include "tonemap/zevadizu_stats.h"

#include <cstddef>
#include <cstdint>

#include "foundation/alloc.h"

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

// Histogram of one level and its cumulative counts.
void histogram(const float* level, std::int64_t count, float o, float t, std::int64_t* hist,
               std::int64_t* cum) {
  for (int b = 0; b < kBins; ++b) hist[b] = 0;
  for (std::int64_t i = 0; i < count; ++i) ++hist[bin_of(level[i], o, t)];
  std::int64_t run = 0;
  for (int b = 0; b < kBins; ++b) {
    run += hist[b];
    cum[b] = run;
  }
}

// Densest window of n bins: the earliest start with the largest count cum[k + n] − cum[k].
int best_start(const std::int64_t* cum, int n, std::int64_t* bestCount) {
  int best = 0;
  std::int64_t bestC = cum[n] - cum[0];
  for (int k = 1; k <= 65535 - n; ++k) {
    const std::int64_t c = cum[k + n] - cum[k];
    if (c > bestC) {
      bestC = c;
      best = k;
    }
  }
  *bestCount = bestC;
  return best;
}

// Value b / t + o of the first bin whose cumulative count exceeds ⌊N × p / 100⌋.
float percentile_value(const std::int64_t* cum, std::int64_t count, float p, float o, float t) {
  const float np = static_cast<float>(count) * p;
  const auto limit = static_cast<std::uint64_t>(static_cast<double>(np) / 100.0);
  int b = 0;
  while (b < 65535 && static_cast<std::uint64_t>(cum[b]) <= limit) ++b;
  return static_cast<float>(b) / t + o;
}

}  // namespace

int tm_stats(int levels, int width, int height, MethodSettings* settings, const float* pyramid,
             float* refs) {
  if (levels < 1 || width < 1 || height < 1 || settings == nullptr || pyramid == nullptr ||
      refs == nullptr)
    return 0;
  auto hist = try_alloc<std::int64_t>(kBins);
  auto cum = try_alloc<std::int64_t>(kBins);
  auto starts = try_alloc<int>(static_cast<std::size_t>(levels));
  if (!hist || !cum || !starts) return 0;  // no references, slot 18 untouched

  // Histogram scale from level 0.
  const std::int64_t n0 = static_cast<std::int64_t>(width) * height;
  float mn = 9999999.0f, mx = -9999999.0f;
  for (std::int64_t i = 0; i < n0; ++i) {
    if (pyramid[i] < mn) mn = pyramid[i];
    if (pyramid[i] > mx) mx = pyramid[i];
  }
  const float t = mn < mx ? 65535.0f / (mx - mn) : 1.0f;
  const float o = mn;
  histogram(pyramid, n0, o, t, hist.get(), cum.get());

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
  std::int64_t offset = n0;
  int w = width, h = height;
  for (int lv = 1; lv < levels; ++lv) {
    w = (w + 1) / 2;
    h = (h + 1) / 2;
    const std::int64_t cnt = static_cast<std::int64_t>(w) * h;
    histogram(pyramid + offset, cnt, o, t, hist.get(), cum.get());
    std::int64_t c = 0;
    starts[lv] = best_start(cum.get(), window, &c);
    if (lv == 1) {
      const float p3 = percentile_value(cum.get(), cnt, 3.0f, o, t);
      const float p9995 = percentile_value(cum.get(), cnt, 99.95f, o, t);
      float spread = p9995 - p3;
      if (!(spread >= 2.5f)) spread = 2.5f;
      if (spread > 8.5f) spread = 8.5f;
      (*settings)[18] = spread;
    }
    offset += cnt;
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
