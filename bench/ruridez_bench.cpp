// The Ruridez Uvozozor on a 6000 × 4000 RgbeImage: stage 1 alone, and the whole operator in
// Slider and in Light mode (from zero and with the coarse start).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "testing/hdr_scene.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_solver.h"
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

// One run's settings (defaults, Slider mode), sizes, work buffer, tables and options.
struct Run {
  vt::MethodSettings s;
  vt::DimParam d = dims();
  std::uint64_t sizes[2] = {0, 0}, total = 0;
  int levels = 0;
  std::vector<std::uint8_t> work;
  float table[256], stats[10] = {};
  vt::OptimParam o;
  explicit Run(int threads, bool light = false) {
    vt::tmparam_default(vt::kMethodRuridez, vt::kKindRgbe, &s);
    if (light) s[16] = 0.0f;  // Light mode: old stage 1 and the multigrid stage
    levels = vt::mem4ruridez(0, &s, sizes, &total, d);
    work.resize(total);
    vt::exp_lut(table, -8);
    vt::init_optim_param(&o);
    o.nThreads = threads;
  }
};

void BM_RuridezStage1(benchmark::State& state) {
  Run r(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(r.work.data(), scene().data(), scene().size());
    state.ResumeTiming();
    benchmark::DoNotOptimize(vt::calc_tm1(0, &r.s, r.levels, r.stats, r.table, nullptr, r.d, r.o, nullptr,
                                          r.work.data(), reinterpret_cast<float*>(r.work.data() + r.sizes[0])));
  }
}
BENCHMARK(BM_RuridezStage1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole operator, Slider mode, default settings, 8-bit output.
void BM_RuridezOperator(benchmark::State& state) {
  Run r(static_cast<int>(state.range(0)));
  const std::uint8_t* source = scene().data();  // made before the timing starts
  for (auto _ : state)
    benchmark::DoNotOptimize(vt::vt_tm_ruridez(0, &r.s, r.stats, r.table, nullptr, nullptr, r.d, r.o,
                                               source, r.work.data()));
}
BENCHMARK(BM_RuridezOperator)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole operator in Light mode, default settings otherwise, 8-bit output; the second
// argument is the start mode (0 from zero, 1 with the coarse start).
void BM_RuridezLight(benchmark::State& state) {
  Run r(static_cast<int>(state.range(0)), true);
  r.o.startMode = static_cast<int>(state.range(1));
  const std::uint8_t* source = scene().data();
  for (auto _ : state)
    benchmark::DoNotOptimize(vt::vt_tm_ruridez(0, &r.s, r.stats, r.table, nullptr, nullptr, r.d, r.o,
                                               source, r.work.data()));
}
BENCHMARK(BM_RuridezLight)->Args({8, 0})->Args({8, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// One level of the solver at the preview's size (800 × 533) with its sums on the calling thread,
// 50 iterations (the tolerance never stops it), and beside it the bound that the two running
// sums of every iteration set: 2 × 50 × 800 × 533 dependent single-precision additions.
constexpr int kPW = 800, kPH = 533, kPIter = 50;

void BM_RuridezSolverPreviewLevel(benchmark::State& state) {
  const int W = static_cast<int>(state.range(0)), H = static_cast<int>(state.range(1));
  const std::size_t m = static_cast<std::size_t>(W) * H;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> b0(m), rhs(m), x(m);
  for (float& v : b0) v = u(rng);
  for (auto _ : state) {
    state.PauseTiming();
    rhs = b0;
    std::fill(x.begin(), x.end(), 0.0f);
    state.ResumeTiming();
    benchmark::DoNotOptimize(vt::tm20(W, H, kPIter, 0, 0, 0, 1e-30f, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0, rhs.data(), x.data()));
  }
  state.counters["ns_per_sum_term"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 2.0 * kPIter * static_cast<double>(m),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The finest level and the next two of the preview's pyramid.
BENCHMARK(BM_RuridezSolverPreviewLevel)
    ->Args({kPW, kPH})
    ->Args({400, 267})
    ->Args({200, 134})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_SerialSumBound(benchmark::State& state) {
  const std::size_t m = static_cast<std::size_t>(kPW) * kPH;
  std::vector<float> a(m, 1.0001f), c(m, 0.9999f);
  for (auto _ : state) {
    float s = 0.0f;
    for (int k = 0; k < 2 * kPIter; ++k) {
      for (std::size_t i = 0; i < m; ++i) s += a[i] * c[i];
      benchmark::DoNotOptimize(s);
    }
  }
}
BENCHMARK(BM_SerialSumBound)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
