// Noise reduction of a 6000 × 4000 16-bit RGB photograph (synthetic scene with Gaussian
// noise), tile size 512 as the callers choose for 8 threads.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdint>
#include <vector>

#include "noise/denoise2.h"
#include "testing/noisy_scene.h"

namespace {

constexpr int kW = 6000, kH = 4000;

const std::vector<std::uint16_t>& source() {
  static const std::vector<std::uint16_t> img = [] {
    const std::vector<float> scene = vt::testing::clean_scene(kW, kH);
    return vt::testing::noisy_image16(scene, kW, kH, 3 * kW, 4.0, 1);
  }();
  return img;
}

void BM_Denoise2_16bit_6000x4000(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const int tile = static_cast<int>(state.range(1));
  const auto& src = source();
  std::vector<std::uint16_t> dst(src.size());
  double cpu = 0.0;
  for (auto _ : state) {
    timespec c0, c1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    float params[21];
    vt::nr_def(params);
    params[0] = 1.0f;
    const int rc = vt::denoise2(kW, kH, 3, 3 * kW, 16, tile, threads, params, nullptr,
                                src.data(), dst.data());
    if (rc != 1) state.SkipWithError("denoise2 failed");
    benchmark::DoNotOptimize(dst.data());
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    cpu += (c1.tv_sec - c0.tv_sec) + 1e-9 * (c1.tv_nsec - c0.tv_nsec);
  }
  // CPU seconds of all threads per call: the cost independent of how busy the machine is.
  state.counters["process_cpu_s"] = cpu / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kW) * kH);
}
BENCHMARK(BM_Denoise2_16bit_6000x4000)
    ->Args({8, 512})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
