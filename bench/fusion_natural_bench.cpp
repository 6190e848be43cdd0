// Fusion/Natural (the pyramid fusion) on three 6000 × 4000 16-bit exposures, 8 threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "testing/exposure_stack.h"
#include "foundation/pyramid.h"
#include "fusion/fusion_driver.h"

namespace {

// Times one run of the pyramid fusion on a generated exposure stack. Dimensions, thread count and
// buffers are prepared once, outside the timed loop.
constexpr int kW = 6000, kH = 4000, kSpp = 3, kN = 3;

void BM_FusionNatural16(benchmark::State& state) {
  std::vector<std::uint16_t> stack = vt::testing::exposure_stack16(kN, kW, kH, kSpp);
  // Sized by pyram_len2 and not by the plain pixel count, as the fusion works with a pyramid.
  std::vector<std::uint16_t> out(vt::pyram_len2(kW, kH) * kSpp);
  std::vector<int> none(kN, -1);
  vt::DimParam d;
  // Comes before the assignments, so that the six entries set below are not overwritten.
  vt::init_dim_param(&d);
  d[vt::kDimWidth] = kW;
  d[vt::kDimHeight] = kH;
  d[vt::kDimSpp] = kSpp;
  d[vt::kDimBitsIn] = 16;
  d[vt::kDimBitsOut] = 16;
  d[vt::kDimStrideOut] = kW * kSpp;
  vt::OptimParam op{};
  op.nThreads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Made anew for each call, since the fusion receives a pointer through which it could change
    // the settings.
    vt::MethodSettings st{};
    st[8] = 2.0f;
    benchmark::DoNotOptimize(vt::vt_fusion5(nullptr, &st, kN, 16, 16, 0, 0.0f, op, d, 0, nullptr, stack.data(),
                                            none.data(), nullptr, 0, out.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FusionNatural16)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
