// Average and Fusion/Auto on three 6000 × 4000 16-bit exposures into a 16-bit picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fusion/auto_fusion.h"
#include "fusion/average.h"

namespace {

// Times vt::moyenne and vt::hsauto on the same noise stack, which bracket() fills on its first
// call and both benchmarks share. Each benchmark allocates its buffers before the timed loop, so
// an iteration measures the call alone, writing into the same destination again.
constexpr int kW = 6000, kH = 4000, kSpp = 3, kN = 3;

const std::vector<std::uint16_t>& bracket() {
  static const std::vector<std::uint16_t> stack = [] {
    std::vector<std::uint16_t> s(static_cast<std::size_t>(kN) * kW * kH * kSpp);
    // The xorshift state must not start at zero, because zero would stay zero; the fixed seed
    // gives the same samples in every run.
    std::uint32_t x = 2463534242u;
    for (auto& v : s) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      v = static_cast<std::uint16_t>(x);
    }
    return s;
  }();
  return stack;
}

void BM_Average16(benchmark::State& state) {
  const auto& src = bracket();
  std::vector<std::uint16_t> dst(static_cast<std::size_t>(kW) * kH * kSpp);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::moyenne(kN, kW, kH, kW * kSpp, kSpp, 16, 16, src.data(), dst.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Average16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FusionAuto16(benchmark::State& state) {
  // Plain auto copies the shared stack (216,000,000 samples, 432 MB) before the timing starts.
  auto src = bracket();  // a work buffer is given, so the stack is only read
  std::vector<std::uint16_t> dst(static_cast<std::size_t>(kW) * kH * kSpp);
  std::vector<std::uint8_t> work(2 * static_cast<std::size_t>(kW) * kH);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::hsauto(kN, kW, kH, kW * kSpp, 0, 16, 16, kSpp, work.data(), src.data(), dst.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FusionAuto16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
