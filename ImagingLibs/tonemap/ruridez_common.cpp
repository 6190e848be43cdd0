/*
 * Sizes the pyramid levels, reads settings slots as integers and splits row work over threads. The
 * ordered row pass lets bands claim chunks from a shared counter and raise a flag for each
 * finished one. Band 0 follows those flags in row order, so consumption stays sequential while
 * production runs in parallel.
 */
#include "tonemap/ruridez_common.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "foundation/threads.h"

namespace vt {

std::uint64_t ruridez_level_chain(int width, int height, int count, int threshold, int* widths,
                                  int* heights) {
  std::uint64_t sum = 0;
  int w = width, h = height;
  for (int k = 0; k < count; ++k) {
    // Once one side is at or below the threshold, the remaining levels repeat that size and still
    // count in the sum: 20 × 12 with threshold 5 and count 4 gives 20 × 12, 10 × 6, 5 × 3, 5 × 3,
    // sum 330.
    if (k > 0 && w > threshold && h > threshold) {
      w = w / 2 + w % 2;
      h = h / 2 + h % 2;
    }
    if (widths) widths[k] = w;
    if (heights) heights[k] = h;
    sum += static_cast<std::uint64_t>(w > 0 ? w : 0) * static_cast<std::uint64_t>(h > 0 ? h : 0);
  }
  return sum;
}

int ruridez_slot_int(float value, int nanValue) {
  if (std::isnan(value)) return nanValue;
  // As a float this limit is 2^31, so the test catches exactly the values whose cast would
  // overflow.
  if (value >= 2147483647.0f) return 2147483647;
  if (value <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(value);
}

int ruridez_bands(int threads, int rows, std::uint64_t pixels, std::uint64_t perBand) {
  // 40000 pixels at 16384 per band allow 2 bands.
  const std::uint64_t most = pixels / std::max<std::uint64_t>(perBand, 1);
  return static_cast<int>(std::clamp<std::uint64_t>(most, 1, static_cast<std::uint64_t>(row_band_count(threads, rows))));
}

void ruridez_rows_in_order(int rows, int chunk, int threads, const std::function<void(int first, int end)>& produce,
                           const std::function<void(int first, int end)>& consume) {
  if (rows < 1) return;
  chunk = std::max(chunk, 1);
  const int chunks = rows / chunk + (rows % chunk != 0);
  const int n = std::min(clamp_threads(threads), chunks);
  if (n <= 1) {
    produce(0, rows);
    consume(0, rows);
    return;
  }
  // Formed in 64 bits because the last chunk's unclipped end can exceed the int range.
  auto end_of = [&](int c) { return static_cast<int>(std::min<std::int64_t>(rows, static_cast<std::int64_t>(c + 1) * chunk)); };
  std::atomic<int> next{0};
  std::vector<std::atomic<bool>> ready(static_cast<std::size_t>(chunks));
  // Produces the next unclaimed chunk; false when every chunk has been claimed.
  auto claim = [&]() {
    const int c = next.fetch_add(1, std::memory_order_relaxed);
    if (c >= chunks) return false;
    produce(c * chunk, end_of(c));
    // Pairs with the acquire load in band 0, making the produced rows visible before they are
    // consumed.
    ready[static_cast<std::size_t>(c)].store(true, std::memory_order_release);
    return true;
  };
  // Band 0 consumes; any band, band 0 included, can finish the whole work alone, so a band
  // that runs on the caller's thread (its thread not started) never waits for another.
  run_bands(n, [&](int b) {
    if (b != 0) {
      while (claim()) {
      }
      return;
    }
    for (int c = 0; c < chunks; ++c) {
      while (!ready[static_cast<std::size_t>(c)].load(std::memory_order_acquire))
        if (!claim()) sched_yield();
      consume(c * chunk, end_of(c));
    }
  });
}

bool ruridez_slider_mode(const MethodSettings& settings) {
  // 0.9 truncates to 0 and leaves the mode off; −1 turns it on.
  return ruridez_slot_int(settings[16], 1) != 0;
}

}  // namespace vt
