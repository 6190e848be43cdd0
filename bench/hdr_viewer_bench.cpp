// The HDR viewer's work for one pointer move: the 200 × 150 block around the pointer of a
// 6000 × 4000 RgbeImage, its automatic exposure and read-outs. It runs on the main thread on
// every mouse move over a 32-bit document, so it has to stay well under a frame's time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "app/shell/HDRViewerController.h"

namespace {

void BM_HdrViewerBlock(benchmark::State& state) {
  const int w = 6000, h = 4000;
  // Rows of w red, w green, w blue mantissas then w exponents, around exponent 128.
  std::vector<std::uint8_t> rgbe(std::size_t{4} * w * h);
  std::mt19937 random(1);
  for (int row = 0; row < h; ++row) {
    std::uint8_t* line = rgbe.data() + std::size_t{4} * w * row;
    for (int i = 0; i < 3 * w; ++i) line[i] = static_cast<std::uint8_t>(128 + random() % 128);
    for (int i = 3 * w; i < 4 * w; ++i) line[i] = static_cast<std::uint8_t>(120 + random() % 16);
  }
  int x = 1000, y = 1000;
  for (auto _ : state) {
    auto block = vt::app::hdrBlock(rgbe, w, h, x, y, 200, 150);
    benchmark::DoNotOptimize(block);
    x = 1000 + (x + 7) % 4000;  // a pointer that keeps moving
    y = 1000 + (y + 5) % 2000;
  }
}
BENCHMARK(BM_HdrViewerBlock)->Unit(benchmark::kMicrosecond);

}  // namespace
