// The screen rendering of a 6000 × 4000 RgbeImage, as every exposure step of a document
// window re-renders it, on one thread and on the machine's processors.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "app/shell/VTWindowController.h"

namespace {

void BM_RgbeScreenRep(benchmark::State& state) {
  const int w = 6000, h = 4000;
  std::vector<std::uint8_t> rgbe(std::size_t{4} * w * h);
  std::mt19937 random(1);
  for (auto& b : rgbe) b = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> out(std::size_t{3} * w * h);
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vt::app::renderRgbeScreen(rgbe.data(), w, h, 97.5f, 1.0f, threads, out.data(), 3 * w);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{w} * h);
}
BENCHMARK(BM_RgbeScreenRep)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
