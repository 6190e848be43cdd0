// Alignment of three 6000 × 4000 8-bit exposures (dark, middle, bright, each shifted by a few
// pixels against the others: x ranges over 7 pixels, y over 7) by whole-pixel shifts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "reglib/shift_align.h"
#include "testing/texture_image.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<std::uint8_t>& three_exposures() {
  static const std::vector<std::uint8_t> stack = [] {
    std::vector<std::uint8_t> s;
    const double gains[3] = {0.4, 1.0, 1.7};
    const double dx[3] = {14, 10, 7}, dy[3] = {5, 10, 12};
    for (int i = 0; i < 3; ++i) {
      const auto img = vt::testing::texture_image(kW, kH, 3, 8, dx[i], dy[i], 21, gains[i]);
      s.insert(s.end(), img.begin(), img.end());
    }
    return s;
  }();
  return stack;
}

void BM_TrAlign3x6000x4000(benchmark::State& state) {
  const std::vector<std::uint8_t>& source = three_exposures();
  std::vector<std::uint8_t> stack(source.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(stack.data(), source.data(), source.size());
    int crop[2] = {0, 0};
    state.ResumeTiming();
    const int r = vt::tr_align(3, kW, kH, 3, 8, crop, 0.1f, stack.data());
    benchmark::DoNotOptimize(r);
    if (r != 14) state.SkipWithError("unexpected shift range");
  }
}
BENCHMARK(BM_TrAlign3x6000x4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
