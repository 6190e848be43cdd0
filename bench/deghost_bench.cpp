// Ghost detection and the deghosting merge on three 6000 × 4000 16-bit exposures.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "foundation/pyramid.h"
#include "merge/deghost.h"
#include "merge/ghost_detect.h"

namespace {

// Times ghost detection and the deghosting merge on one synthetic bracket. bracket() builds the
// photos on its first call, before either timed loop starts, and both benchmarks then read the
// same buffer. The merge does not take its mask from the detection but draws one of its own, so
// either benchmark can run alone.
constexpr int kW = 6000, kH = 4000;

const std::vector<std::uint16_t>& bracket() {
  static const std::vector<std::uint16_t> photos = [] {
    std::vector<std::uint16_t> p(static_cast<std::size_t>(kW) * kH * 3 * 3);
    const float factors[3] = {0.25f, 1.0f, 4.0f};
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          // Radiance climbs eight stops from left to right, 2^-7 to almost 2^1, with a slow ripple
          // of 20 % down the rows.
          float rad = std::pow(2.0f, -7.0f + 8.0f * x / kW) * (1.0f + 0.2f * std::sin(y * 0.01f));
          if (k == 1 && x > 2000 && x < 2600 && y > 1500 && y < 2300) rad *= 3.0f;  // a moved object
          for (int c = 0; c < 3; ++c) {
            // Clipping comes before the 1/2.2 curve: radiance 0.5 in the factor 4 photo gives 2.0,
            // is held at 1 and stored as 65535, which also keeps the cast in range.
            const float v = 65535.0f * std::pow(std::min(1.0f, rad * factors[k]), 1.0f / 2.2f);
            p[((static_cast<std::size_t>(k) * kH + y) * kW + x) * 3 + c] = static_cast<std::uint16_t>(v);
          }
        }
    return p;
  }();
  return photos;
}

void BM_GhostDetect(benchmark::State& state) {
  const auto& photos = bracket();
  std::vector<std::uint8_t> mask((static_cast<std::size_t>(kW) * kH + 7) / 8);
  const float level[20] = {60.0f};
  for (auto _ : state) {
    float factors[3] = {0.25f, 1.0f, 4.0f};
    // Every iteration starts from an empty mask, so the clearing is part of the measured time.
    std::fill(mask.begin(), mask.end(), 0);
    benchmark::DoNotOptimize(vt::vt_ghost_detect(level, 3, kW, kH, 3, 16, -1.0f, 0, factors, photos.data(), mask.data()));
  }
}
BENCHMARK(BM_GhostDetect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Deghost16(benchmark::State& state) {
  const auto& photos = bracket();
  // Two base photos, each owning one half of a central region, and the result image.
  const std::size_t pixels = static_cast<std::size_t>(kW) * kH;
  std::vector<std::uint8_t> mask((2 * pixels + 7) / 8, 0);
  for (int y = 1000; y < 3000; ++y)
    for (int x = 1500; x < 4500; ++x) {
      // The two photos' bit planes lie end to end, highest bit first. Pixel (3000, 1000) belongs
      // to the second: bit 24000000 + 6000000 + 3000 = 30003000, which is byte 3750375, mask 0x80.
      const std::size_t bit = (x < 3000 ? 0 : pixels) + static_cast<std::size_t>(y) * kW + x;
      mask[bit >> 3] |= static_cast<std::uint8_t>(0x80 >> (bit & 7));
    }
  const std::int64_t pyr = vt::pyram_len(kW, kH);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(pyr) * 3);
  float settings[20] = {0.0f, 1.0f};
  vt::OptimParam optim{};
  for (auto _ : state)
    benchmark::DoNotOptimize(vt::vt_deghost(nullptr, settings, 3, kW, kH, kW * 3, 0, optim, 0, 3, 16, 16, 16, 16, pyr,
                                            0, nullptr, photos.data(), nullptr, mask.data(), nullptr, out.data()));
}
BENCHMARK(BM_Deghost16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
