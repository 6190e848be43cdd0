// The Vada Vororizara on a 6000 × 4000 RgbeImage.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "foundation/hdr_stats.h"
#include "foundation/records.h"
#include "tonemap/tm_simple.h"

namespace {

void BM_TmSimple(benchmark::State& state) {
  const int w = 6000, h = 4000;
  std::vector<std::uint8_t> rgbe(vt::rgbe_size(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t px[4];
      // The luminance rises from 2^-8 at the left edge to almost 2^6 at the right; at x = 3000 it
      // is 2^-8 * 2^7 = 0.5, before the row's ripple of up to 30 percent.
      const float L = std::ldexp(1.0f, -8) * std::pow(2.0f, 14.0f * x / w) * (1.0f + 0.3f * std::sin(y * 0.01f));
      vt::rgbe_encode(L * 1.2f, L, L * 0.8f, px);
      // Each row stores its four components one after the other: 6000 bytes of the first, then
      // 6000 of the second, so component c of pixel x is at c * 6000 + x.
      std::uint8_t* row = &rgbe[static_cast<std::size_t>(4) * w * y];
      for (int c = 0; c < 4; ++c) row[c * w + x] = px[c];
    }
  float table[256], stats[10];
  // The table must be filled before the statistics, which read it; the tone mapping then takes
  // both.
  vt::exp_lut(table, -8);
  vt::logMinMaxMoy(w, h, table, rgbe.data(), stats);
  vt::MethodSettings s;
  vt::tmparam_default(vt::kMethodVada, vt::kKindRgbe, &s);
  vt::DimParam d;
  vt::init_dim_param(&d);
  d[vt::kDimWidth] = w;
  d[vt::kDimHeight] = h;
  d[vt::kDimBitsIn] = 32;
  d[vt::kDimStrideOut] = 3 * w;
  vt::OptimParam o;
  vt::init_optim_param(&o);
  o.nThreads = static_cast<int>(state.range(0));
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 3);
  for (auto _ : state) benchmark::DoNotOptimize(vt::tm_simple(&s, stats, table, rgbe.data(), out.data(), d, o));
}
// Wall-clock time is reported, because CPU time by default covers the main thread only and would
// miss the work of the others.
BENCHMARK(BM_TmSimple)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
