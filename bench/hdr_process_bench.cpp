// The method dispatcher rendering an 800 × 533 preview with each method (8 threads).
#include <benchmark/benchmark.h>

#include <ctime>
#include <vector>

#include "bench/bench_faults.h"
#include "dispatch/hdr_process.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "testing/synthetic_bracket.h"

namespace {

// Times vt::hdr_process for one method number per benchmark argument, on inputs built once and
// shared by all arguments. Methods up to 3 read the scene as RGBE, the others the three-exposure
// 8-bit bracket. Settings and buffers are prepared before the loop; process CPU time and minor
// faults are sampled around it and reported per iteration.
constexpr int kW = 800, kH = 533;

struct Inputs {
  vt::testing::SyntheticBracket bracket;
  std::vector<std::uint8_t> rgbe;
  Inputs() {
    const auto scene = vt::testing::make_gradient_scene(kW, kH);
    bracket = vt::testing::render_bracket(scene, 3, 8, {0.25f, 1.0f, 4.0f});
    rgbe.resize(vt::rgbe_size(kW, kH));
    float mn, mx, mean;
    vt::fbuf2rgbe(kW, kH, 3, &mn, &mx, &mean, scene.rgb.data(), rgbe.data());
  }
};

void BM_HdrProcess(benchmark::State& state) {
  static Inputs in;
  const int method = static_cast<int>(state.range(0));
  const bool hdr = method <= 3;
  float settings[20];
  vt::tmparam_default(method, hdr ? vt::kKindRgbe : vt::kKind8, reinterpret_cast<vt::MethodSettings*>(settings));
  // This has to follow tmparam_default, which fills the settings and could overwrite the value.
  if (method == 13) settings[1] = 2.0f;
  const std::size_t pyr = static_cast<std::size_t>(vt::pyram_len2(kW, kH));
  // Sized for the larger of two needs, with at least 800 × 533 × 3 × 4 = 5,116,800 bytes. The zero
  // fill touches the pages before the fault count starts, so that first use stays out of the
  // counter.
  std::vector<std::uint8_t> work(std::max<std::size_t>(pyr * 4, static_cast<std::size_t>(kW) * kH * 3 * 4), 0);
  std::vector<std::uint8_t> dst(std::max<std::size_t>(pyr * 3 * 2, 4ull * kW * kH), 0);
  std::vector<int> base(3, -1);
  float stats[10];
  // CPU of every thread of the process per call (the CPU column is the calling thread's).
  auto process_cpu = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
  };
  const double cpu0 = process_cpu();
  const long faults = vt::bench::minorFaults();
  for (auto _ : state) {
    // The call gets a writable copy, so nothing it changes there carries over to the next
    // iteration.
    float s[20];
    std::copy(settings, settings + 20, s);
    dst[0] = 0;
    benchmark::DoNotOptimize(vt::hdr_process(8, 3, kW, kH, 3, kW * 3, hdr ? 32 : 8, 8, method, s, stats, work.data(),
                                             base.data(), nullptr, hdr ? in.rgbe.data() : in.bracket.bytes.data(),
                                             dst.data()));
  }
  // Seconds become milliseconds per call: 0.5 s over 100 iterations gives 5. The lower bound of 1
  // avoids a division by zero.
  state.counters["all_threads_cpu_ms"] =
      1e3 * (process_cpu() - cpu0) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  // Fresh memory touched per call (the benchmark keeps the allocator's own settings).
  state.counters["faults"] = vt::bench::faultsPerIteration(faults, state.iterations());
}
BENCHMARK(BM_HdrProcess)->Arg(1)->Arg(2)->Arg(3)->Arg(10)->Arg(11)->Arg(12)->Arg(13)->Arg(14)->Arg(15)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
