// The Ruridez Uvozozor on a 6000 × 4000 RgbeImage: stage 1 alone, and the whole operator.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "foundation/records.h"
#include "testing/hdr_scene.h"
#include "tonemap/method_settings.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_stage1.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<std::uint8_t>& scene() {
  static const std::vector<std::uint8_t> img = vt::testing::make_hdr_scene(kW, kH, 7);
  return img;
}

vt::DimParam dims() {
  vt::DimParam d;
  vt::init_dim_param(&d);
  d[vt::kDimWidth] = kW;
  d[vt::kDimHeight] = kH;
  d[vt::kDimBitsIn] = 32;
  d[vt::kDimBitsOut] = 8;
  d[vt::kDimStrideIn] = 3 * kW;
  d[vt::kDimStrideOut] = 3 * kW;
  return d;
}

void BM_RuridezStage1(benchmark::State& state) {
  vt::MethodSettings s;
  vt::tmparam_default(vt::kMethodRuridez, vt::kKindRgbe, &s);
  const vt::DimParam d = dims();
  std::uint64_t sizes[2], total;
  const int levels = vt::mem4ruridez(0, &s, sizes, &total, d);
  std::vector<std::uint8_t> work(total);
  float table[256], stats[10];
  vt::exp_lut(table, -8);
  vt::OptimParam o;
  vt::init_optim_param(&o);
  o.nThreads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), scene().data(), scene().size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(vt::calc_tm1(0, &s, levels, stats, table, nullptr, d, o, nullptr, work.data(),
                                          reinterpret_cast<float*>(work.data() + sizes[0])));
  }
}
BENCHMARK(BM_RuridezStage1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
