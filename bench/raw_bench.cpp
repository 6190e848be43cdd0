// Conversion of a synthetic 24-megapixel DNG (6000 x 4000, RGGB, 12-bit) to 16-bit RGB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "files/raw_convert.h"
#include "foundation/threads.h"
#include "testing/dng_builder.h"
#include "testing/support.h"

namespace {

// Writes the test DNG into a temporary directory that lives as long as the fixture, so the path
// stays usable. The benchmark keeps one static fixture for all its argument pairs. The first two
// channels are ramps from 0.05 to just under 0.95, the third a pattern in steps of 0.1: x = 74, y
// = 46 gives (2 + 2) / 10 = 0.4.
struct Fixture {
  vt::testing::TempDir dir;
  std::string path;
  Fixture() {
    vt::testing::DngSpec s;
    s.width = 6000;
    s.height = 4000;
    vt::testing::fill_mosaic(s, [](int x, int y, float v[3]) {
      v[0] = 0.05f + 0.9f * static_cast<float>(x) / 6000.0f;
      v[1] = 0.05f + 0.9f * static_cast<float>(y) / 4000.0f;
      v[2] = static_cast<float>((x / 37 + y / 23) % 10) / 10.0f;
    });
    path = dir.file("bench.dng");
    vt::testing::write_dng(path, s);
  }
};

void BM_RawConvert(benchmark::State& state) {
  static Fixture fx;
  vt::RawInfo info0{};
  float prim[12] = {0};
  if (vt::get_raw_info(fx.path.c_str(), prim, &info0) != 16) {
    state.SkipWithError("fixture not identified");
    return;
  }
  // Room for four 16-bit samples per pixel, one more than RGB fills.
  std::vector<std::uint16_t> out(static_cast<std::size_t>(info0[0]) * info0[1] * 4);
  const int threads = static_cast<int>(state.range(0));
  const vt::RawConvertParams p{{static_cast<std::int32_t>(state.range(1)), 0, 0, 1}};
  for (auto _ : state) {
    // The converter gets a fresh copy each time, so whatever it changes cannot carry over into the
    // next iteration.
    vt::RawInfo info = info0;
    const int rows = vt::raw_convert(threads, fx.path.c_str(), &p, &info, 0, 0, out.data());
    if (rows != 4000) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_RawConvert)
    ->Args({1, 0})
    ->Args({vt::hardware_threads(), 0})
    ->ArgNames({"threads", "type"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
