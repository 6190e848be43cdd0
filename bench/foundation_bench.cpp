// Benchmarks of the foundation's image loops on full-size photographs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/colour.h"
#include "foundation/finishing.h"
#include "foundation/records.h"
#include "foundation/resample.h"
#include "foundation/threads.h"

namespace {

// Times the foundation's loops on synthetic 24-megapixel images: reduction to a quarter of each
// side, in 16 bits and in RGBE, and the finishing adjustments in place. A last benchmark launches
// empty bands, which shows how much of a threaded pass is launch cost. Buffers are filled before
// the timed loops, and each benchmark owns its own.
constexpr int kW = 6000, kH = 4000, kDw = 1500, kDh = 1000;

void BM_Downsample16(benchmark::State& state) {
  std::vector<std::uint16_t> src(static_cast<size_t>(kW) * kH * 3);
  // Bits 16 to 31 of the product give scattered but repeatable samples: index 1 gives 0x9E37, or
  // 40503. Neighbouring pixels therefore differ strongly.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint16_t>(i * 2654435761u >> 16);
  std::vector<std::uint16_t> dst(static_cast<size_t>(kDw) * kDh * 3, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::vt_downsample(kW, kH, kW * 3, kDw, kDh, kDw * 3, 3, vt::kFormat16,
                                               src.data(), dst.data()));
    // Makes the compiler treat the result buffer as read, so the writes to it cannot be dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Downsample16)->Unit(benchmark::kMillisecond);

void BM_DownsampleRgbe(benchmark::State& state) {
  std::vector<std::uint8_t> src(static_cast<size_t>(kW) * kH * 4);
  // Fills the exponent runs too; the loop below then overwrites them with 120 to 135, since random
  // exponents would spread the values over an absurd range.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
  // Plausible exponents in the exponent runs.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) src[4 * static_cast<size_t>(kW) * y + 3 * kW + x] = 120 + (x + y) % 16;
  std::vector<std::uint8_t> dst(static_cast<size_t>(kDw) * kDh * 4, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::vt_downsample(kW, kH, 0, kDw, kDh, 0, 3, vt::kFormatRgbe,
                                               src.data(), dst.data()));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DownsampleRgbe)->Unit(benchmark::kMillisecond);

// The finishing touches as the panel applies them: HSL image made once, then a contrast
// curve, saturation per hue and sharpening (radius 1) on the 16-bit image, in place.
void BM_PostAdj16(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::vector<std::uint16_t> img(static_cast<size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        img[(static_cast<size_t>(y) * kW + x) * 3 + c] =
            static_cast<std::uint16_t>((x * 11 + y * 7 + c * 9000 + (x * y % 251) * 30) % 65536);
  std::vector<std::uint8_t> hsl(static_cast<size_t>(kW) * kH * 3);
  // Must come before the timed loop, because post_adj rewrites img and the HSL image has to
  // describe the untouched picture.
  vt::get_hsl(threads, kW, kH, 3, 0, kW * 3, 16, img.data(), hsl.data());
  // One entry for each 16-bit value, shaped as an S: 0 and 65535 stay put, while 16384 drops to
  // about 9597.
  std::vector<std::uint16_t> curve(65536);
  for (int i = 0; i < 65536; ++i)
    curve[i] = static_cast<std::uint16_t>(65535.0 * (0.5 - 0.5 * std::cos(M_PI * i / 65535.0)));
  // One entry per degree of hue, from +0.2 at 90 to -0.2 at 270.
  std::vector<float> hue(360);
  for (int i = 0; i < 360; ++i) hue[i] = 0.2f * std::sin(i * M_PI / 180.0);
  const vt::SharpenParams sp{1.5f, 1.0f, 2.0f};
  // The image is not restored between iterations: each pass works on the output of the one before.
  for (auto _ : state) {
    benchmark::DoNotOptimize(vt::post_adj(threads, kW, kH, 3, 0, kW * 3, 16, curve.data(),
                                          hue.data(), &sp, hsl.data(), img.data()));
    benchmark::ClobberMemory();
  }
}
// Wall-clock time is needed here, as the main thread's CPU time would leave out the work of the
// other threads.
BENCHMARK(BM_PostAdj16)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// One band launch of `threads` empty bands: thread creation and join alone, the fixed cost
// every banded pass pays.
void BM_BandLaunch(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  std::atomic<int> ran{0};
  // Bands add to the counter at the same time, so it is atomic; relaxed order is enough because
  // only the total is read, after the launches have returned.
  for (auto _ : state) vt::run_bands(threads, [&](int) { ran.fetch_add(1, std::memory_order_relaxed); });
  benchmark::DoNotOptimize(ran.load());
}
BENCHMARK(BM_BandLaunch)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
