// Fusion/Intensive on three 6000 × 4000 16-bit exposures into 16 bits, 8 threads, radius 70.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "testing/exposure_stack.h"
#include "fusion/intensive.h"

namespace {

// Times one run of the intensive fusion on a generated exposure stack, with input and output both
// in 16 bits. The stack is made before the clock starts.
constexpr int kW = 6000, kH = 4000, kSpp = 3, kN = 3;

void BM_FusionIntensive16(benchmark::State& state) {
  std::vector<std::uint16_t> stack = vt::testing::exposure_stack16(kN, kW, kH, kSpp);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(kW) * kH * kSpp);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::vt_combi_intensive(static_cast<int>(state.range(0)), 70, kN, kW, kH, kW * kSpp, 0.0f,
                                                    0.0f, kSpp, 16, 16, stack.data(), out.data()));
    benchmark::ClobberMemory();
  }
}
// The argument is the thread count handed to the fusion; a single iteration is timed, so the
// result is one sample and not an average.
BENCHMARK(BM_FusionIntensive16)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
