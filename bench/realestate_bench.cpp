// Fusion/Real-Estate on three 6000 × 4000 16-bit exposures of a synthetic interior into 16 bits,
// 8 threads. The save buffer keeps the source stack intact between iterations.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "foundation/pyramid.h"
#include "fusion/fusion_driver.h"
#include "testing/interior_bracket.h"

namespace {

// Builds the exposure stack and all buffers once, then times the fusion call alone with its
// settings. The dimension record describes the same three-sample, 16-bit layout on both sides,
// with tightly packed output rows.
constexpr int kW = 6000, kH = 4000, kSpp = 3, kN = 3;

void BM_FusionRealEstate16(benchmark::State& state) {
  std::vector<std::uint16_t> stack = vt::testing::interior_bracket16(kN, kW, kH);
  // Sized by the pyramid length rather than by width times height.
  std::vector<std::uint16_t> out(static_cast<std::size_t>(vt::pyram_len2(kW, kH)) * kSpp);
  // Two bytes per sample for one photo: 2 * 6000 * 4000 * 3 = 144,000,000 bytes.
  std::vector<std::uint8_t> save(static_cast<std::size_t>(2) * kW * kH * kSpp);
  std::vector<int> base(kN, -1);
  vt::DimParam dim;
  vt::init_dim_param(&dim);
  dim[vt::kDimWidth] = kW;
  dim[vt::kDimHeight] = kH;
  dim[vt::kDimSpp] = kSpp;
  dim[vt::kDimBitsIn] = 16;
  dim[vt::kDimBitsOut] = 16;
  dim[vt::kDimStrideOut] = kW * kSpp;
  vt::OptimParam op{};
  op.nThreads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Set afresh per iteration, because the call receives a pointer to them.
    vt::MethodSettings st{};
    st[8] = 2.0f;
    st[9] = 1.0f;
    st[1] = -5.0f;
    st[14] = 3000.0f;
    benchmark::DoNotOptimize(vt::vt_fusion5(nullptr, &st, kN, 16, 16, 0, 0, op, dim, 0, save.data(), stack.data(),
                                            base.data(), nullptr, 0, out.data()));
    benchmark::ClobberMemory();
  }
}
// The iteration count is fixed at one, so the library does not search for its own.
BENCHMARK(BM_FusionRealEstate16)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
