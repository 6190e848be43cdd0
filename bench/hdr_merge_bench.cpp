// The HDR merge of three 6000 × 4000 16-bit RGB exposures (factors 0.25, 1, 4).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "merge/hdr_merge.h"
#include "testing/synthetic_bracket.h"

namespace {

// Times vt_hdr_merge on a stack that is built once, by tiling a small rendered bracket, and kept
// in a function static. The curve and output buffers are allocated before the loop and reused by
// each iteration. A return value other than the image height marks the run as failed.
constexpr int kWidth = 6000, kHeight = 4000, kTile = 10;

// The stack: a 600 × 400 synthetic bracket repeated 10 × 10 times.
std::vector<std::uint16_t> make_stack(const std::vector<float>& factors) {
  const int tw = kWidth / kTile, th = kHeight / kTile;
  const auto scene = vt::testing::make_gradient_scene(tw, th, 1.0f / 1024, 12.0f);
  const auto small = vt::testing::render_bracket(scene, 3, 16, factors);
  std::vector<std::uint16_t> stack(factors.size() * kWidth * kHeight * 3);
  std::size_t i = 0;
  // Exposures follow one another, each in rows of interleaved samples. The modulo wraps into the
  // small bracket: x = 1234 reads its column 34.
  for (std::size_t p = 0; p < factors.size(); ++p)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int s = 0; s < 3; ++s) stack[i++] = static_cast<std::uint16_t>(small.sample(p, x % tw, y % th, s));
  return stack;
}

void BM_HdrMerge16Bit3x24MP(benchmark::State& state) {
  const std::vector<float> factors = {0.25f, 1.0f, 4.0f};
  static const std::vector<std::uint16_t> stack = make_stack(factors);
  std::vector<std::uint8_t> out(4 * static_cast<std::size_t>(kWidth) * kHeight);
  std::vector<float> curve(65536);
  for (auto _ : state) {
    // The merge gets a writable pointer to the factors, so a fresh copy makes each iteration start
    // from the same values.
    std::vector<float> f = factors;
    float stats[3];
    const int r = vt::vt_hdr_merge(nullptr, 0, 3, kWidth, kHeight, 3, -1.0f, 16, 0, curve.data(),
                                   f.data(), stack.data(), stats, out.data());
    if (r != kHeight) state.SkipWithError("merge failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_HdrMerge16Bit3x24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
