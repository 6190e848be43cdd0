// The bicubic mirror-ball unwrap of a 3000 × 3000 photograph, as an 8-bit bitmap and as an
// RgbeImage (it runs while the dialog waits), on one thread and on several.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/shell/mirror_ball.h"

namespace {

// Each benchmark fills a source buffer from a fixed seed, allocates the output once and then times
// only the remap call, so set-up stays outside the loop. The output buffer is twice the source
// size, and the benchmark argument is passed on as the thread count. Wall-clock time is reported,
// because CPU time of the calling thread would miss work done by others.
constexpr int kSide = 3000;

std::vector<std::uint8_t> randomBytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 random(7);
  for (auto& b : v) b = static_cast<std::uint8_t>(random());
  return v;
}

void BM_UnwrapBitmap8(benchmark::State& state) {
  const std::vector<std::uint8_t> src = randomBytes(std::size_t{3} * kSide * kSide);
  std::vector<std::uint8_t> dst(2 * src.size());
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vt::app::ldrRemapPixels(src, kSide, kSide, 3, 8, vt::app::kRemapBicubic, dst, {}, threads);
    benchmark::DoNotOptimize(dst.data());
  }
  // Counts output pixels, twice the source's: 2 * 3000 * 3000 = 18,000,000 per iteration.
  state.SetItemsProcessed(state.iterations() * std::int64_t{2} * kSide * kSide);
}
BENCHMARK(BM_UnwrapBitmap8)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnwrapRgbe(benchmark::State& state) {
  std::vector<std::uint8_t> src = randomBytes(std::size_t{4} * kSide * kSide);
  // Exponents in a photograph's range.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      // Rows are planar, with the exponents in the fourth run of kSide bytes: x = 5, y = 2 gives 2
      // * 12000 + 9000 + 5 = 33005.
      std::uint8_t& e = src[static_cast<std::size_t>(y) * 4 * kSide + 3 * kSide + x];
      // Folds a random byte into 120 to 135; 200 becomes 120 + 8 = 128.
      e = static_cast<std::uint8_t>(120 + e % 16);
    }
  std::vector<std::uint8_t> dst(2 * src.size());
  const int threads = static_cast<int>(state.range(0));
  for (auto _ : state) {
    vt::app::hdrRemapPixels(src, kSide, kSide, vt::app::kRemapBicubic, dst, {}, threads);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t{2} * kSide * kSide);
}
BENCHMARK(BM_UnwrapRgbe)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
