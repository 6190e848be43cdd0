// Benchmarks of the foundation's image loops on full-size photographs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/records.h"
#include "foundation/resample.h"

namespace {

constexpr int kW = 6000, kH = 4000, kDw = 1500, kDh = 1000;

void BM_Downsample16(benchmark::State& state) {
  std::vector<std::uint16_t> src(static_cast<size_t>(kW) * kH * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
  std::vector<std::uint16_t> dst(static_cast<size_t>(kDw) * kDh * 3, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::vt_downsample(kW, kH, kW * 3, kDw, kDh, kDw * 3, 3, vt::kFormat16,
                                               src.data(), dst.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Downsample16)->Unit(benchmark::kMillisecond);

void BM_DownsampleRgbe(benchmark::State& state) {
  std::vector<std::uint8_t> src(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  // Plausible exponents in the exponent runs.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) src[4 * static_cast<size_t>(kW) * y + 3 * kW + x] = 120 + (x + y) % 16;
  std::vector<std::uint8_t> dst(static_cast<size_t>(kDw) * kDh * 4, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::vt_downsample(kW, kH, 0, kDw, kDh, 0, 3, vt::kFormatRgbe,
                                               src.data(), dst.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DownsampleRgbe)->Unit(benchmark::kMillisecond);

}  // namespace
