// The Zevadizu Zuruvavuz on a 6000 × 4000 RgbeImage: a full analysis, and a reuse run from
// the kept core (mapping only).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "tonemap/zevadizu.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// The picture is built once, on the first call, and shared by both benchmarks. Each fetches it
// before its timed loop, so building it is not measured.
const std::vector<std::uint8_t>& scene() {
  static const std::vector<std::uint8_t> rgbe = [] {
    std::vector<std::uint8_t> img(vt::rgbe_size(kW, kH));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        std::uint8_t px[4];
        // At x = 3000, y = 0 this gives 2^-8 * 2^7 * 1 = 0.5; the sine and cosine ripple changes
        // it by up to 30 percent either way.
        const float L = std::ldexp(1.0f, -8) * std::pow(2.0f, 14.0f * x / kW) *
                        (1.0f + 0.3f * std::sin(y * 0.01f) * std::cos(x * 0.013f));
        vt::rgbe_encode(L * 1.2f, L, L * 0.8f, px);
        std::uint8_t* row = &img[static_cast<std::size_t>(4) * kW * y];
        for (int c = 0; c < 4; ++c) row[c * kW + x] = px[c];
      }
    return img;
  }();
  return rgbe;
}

// The parameters and output buffer of a run, prepared outside the timed loops.
struct Setup {
  vt::DimParam d;
  vt::OptimParam o;
  std::uint64_t work = 0;
  std::vector<std::uint8_t> out;
  explicit Setup(int threads) {
    vt::init_dim_param(&d);
    d[vt::kDimWidth] = kW;
    d[vt::kDimHeight] = kH;
    d[vt::kDimBitsIn] = 32;
    d[vt::kDimStrideOut] = 3 * kW;
    vt::init_optim_param(&o);
    o.nThreads = threads;
    // The work size depends on the thread count and the dimensions, so d must be filled first. The
    // buffer then gets 4 * 6000 * 4000 = 96,000,000 bytes plus that size, and the same size goes
    // to every call.
    vt::mem4zevadizu(threads, &work, d);
    out.resize(static_cast<std::size_t>(4) * kW * kH + work);
  }
};

void BM_ZevadizuAnalysis(benchmark::State& state) {
  const auto& src = scene();
  Setup st(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The settings are passed by non-const pointer, so each pass starts again from the defaults.
    // No core is handed over.
    vt::MethodSettings s;
    vt::tmparam_default(vt::kMethodZevadizu, vt::kKindRgbe, &s);
    benchmark::DoNotOptimize(
        vt::vt_tm_zevadizu(nullptr, &s, 0, nullptr, src.data(), st.work, st.d, st.o, st.out.data()));
  }
}
BENCHMARK(BM_ZevadizuAnalysis)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ZevadizuReuse(benchmark::State& state) {
  const auto& src = scene();
  Setup st(static_cast<int>(state.range(0)));
  std::vector<float> core(vt::pyram_len2(kW, kH));
  vt::MethodSettings s;
  vt::tmparam_default(vt::kMethodZevadizu, vt::kKindRgbe, &s);
  // This untimed call, with the reuse flag 0, fills the core that the timed calls read with the
  // flag 1; without it they would map from zeros.
  vt::vt_tm_zevadizu(nullptr, &s, 0, core.data(), src.data(), st.work, st.d, st.o, st.out.data());
  // Changed only after the analysis, so the timed calls map the kept core with other settings than
  // those it was made with.
  s[8] = 2.0f;   // Midtone
  s[13] = 3.0f;  // Saturation
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vt::vt_tm_zevadizu(nullptr, &s, 1, core.data(), src.data(), st.work, st.d, st.o, st.out.data()));
}
BENCHMARK(BM_ZevadizuReuse)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
