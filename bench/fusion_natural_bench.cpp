// Fusion/Natural (the pyramid fusion) on three 6000 × 4000 16-bit exposures, 8 threads.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/pyramid.h"
#include "fusion/fusion_driver.h"

namespace {

constexpr int kW = 6000, kH = 4000, kSpp = 3, kN = 3;

void BM_FusionNatural16(benchmark::State& state) {
  // A smooth scene with some texture, two stops between exposures.
  std::vector<std::uint16_t> stack(static_cast<std::size_t>(kN) * kW * kH * kSpp);
  for (int k = 0; k < kN; ++k)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const double radiance = 0.02 + 2.0 * x / kW + ((x / 16 + y / 16) % 2 ? 0.05 : 0.0);
        const double v = std::min(1.0, radiance * std::pow(2.0, 2 * k - 2));
        const auto s = static_cast<std::uint16_t>(std::sqrt(v) * 65535.0);
        for (int c = 0; c < kSpp; ++c) stack[((static_cast<std::size_t>(k) * kH + y) * kW + x) * kSpp + c] = s;
      }
  std::vector<std::uint16_t> out(vt::pyram_len2(kW, kH) * kSpp);
  std::vector<int> none(kN, -1);
  vt::DimParam d;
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
    vt::MethodSettings st{};
    st[8] = 2.0f;
    benchmark::DoNotOptimize(vt::vt_fusion5(nullptr, &st, kN, 16, 16, 0, 0.0f, op, d, 0, nullptr, stack.data(),
                                            none.data(), nullptr, 0, out.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FusionNatural16)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
