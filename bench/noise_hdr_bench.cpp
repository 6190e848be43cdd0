// Chromatic-aberration correction and HDR noise reduction on a 6000 × 4000 image.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/records.h"
#include "noise/ca_correct.h"
#include "noise/denoise1.h"
#include "testing/hdr_fixtures.h"

namespace {

// Times the two filters on one synthetic scene, stored either as interleaved 8-bit RGB or as RGBE.
// The images are built on first use and kept for the whole process, so later benchmarks read the
// same pixels and must leave them unchanged. Each benchmark fetches its image and allocates its
// output before the loop, which leaves only the filter call and its result check in the timing.
constexpr int kW = 6000;
constexpr int kH = 4000;

// Detailed scene with red magnified by 0.2 % about the centre node and some noise.
void scene(int x, int y, vt::testing::Lcg& rng, float* rgb) {
  auto f = [](float u, float v) {
    return 140.0f + 60.0f * std::sin(u / 6.3f + 0.5f * std::sin(v / 17.0f)) * std::cos(v / 7.1f);
  };
  // The integer division comes first, so the centre is a whole pixel: 5 * 666 = 3330 across and 5
  // * 444 = 2220 down.
  const float cx = 5.0f * ((kW - 1) / 9), cy = 5.0f * ((kH - 1) / 9);
  // Red reads the pattern nearer the centre than green does. At x = 4332, 1002 pixels right of the
  // centre, it samples 3330 + 1000 = 4330, a shift of 2 pixels that grows with distance.
  rgb[0] = f(cx + (x - cx) / 1.002f, cy + (y - cy) / 1.002f);
  rgb[1] = f(static_cast<float>(x), static_cast<float>(y));
  rgb[2] = rgb[1];
  // Three draws per pixel from the caller's generator make the image depend on the order in which
  // pixels are visited.
  for (int c = 0; c < 3; ++c) rgb[c] += 8.0f * (rng.unit() - 0.5f);
}

const std::vector<std::uint8_t>& image8() {
  static const std::vector<std::uint8_t> img = [] {
    std::vector<std::uint8_t> v(3u * kW * kH);
    vt::testing::Lcg rng(1);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float rgb[3];
        scene(x, y, rng, rgb);
        for (int c = 0; c < 3; ++c)
          v[3u * (static_cast<std::size_t>(y) * kW + x) + c] = static_cast<std::uint8_t>(rgb[c]);
      }
    return v;
  }();
  return img;
}

const std::vector<std::uint8_t>& image_rgbe() {
  static const std::vector<std::uint8_t> img = [] {
    vt::testing::Lcg rng(2);
    return vt::testing::make_rgbe(kW, kH, [&](int x, int y, float* rgb) {
      scene(x, y, rng, rgb);
      // The exponent runs from -4 at the left edge through 0 at x = 3000 to almost 4 at the right;
      // dividing by 255 brings the 8-bit scale to about 1 before the gain.
      const float gain = std::exp2(8.0f * x / kW - 4.0f) / 255.0f;  // eight stops across
      for (int c = 0; c < 3; ++c) rgb[c] *= gain;
    });
  }();
  return img;
}

void BM_CaCorrect8(benchmark::State& state) {
  const auto& src = image8();
  std::vector<std::uint8_t> dst(src.size());
  const bool withWork = state.range(0) != 0;
  std::unique_ptr<float[]> work;
  // mem4ca's result is taken as a byte count and converted to floats. Allocating here keeps the
  // cost out of the timing; with argument 0 the pointer stays null and the call gets no work area.
  if (withWork) work = std::make_unique<float[]>(vt::mem4ca(kW, kH) / sizeof(float));
  for (auto _ : state) {
    const int rc = vt::ca_correct(kW, kH, 3 * kW, 8, work.get(), src.data(), 0, dst.data());
    if (rc != 1) state.SkipWithError("ca_correct failed");
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_CaCorrect8)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CaCorrectRgbe(benchmark::State& state) {
  const auto& src = image_rgbe();
  std::vector<std::uint8_t> dst(src.size());
  for (auto _ : state) {
    const int rc = vt::ca_correct(kW, kH, 0, 32, nullptr, src.data(), 0, dst.data());
    if (rc != 1) state.SkipWithError("ca_correct failed");
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_CaCorrectRgbe)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Denoise1(benchmark::State& state) {
  const auto& src = image_rgbe();
  std::vector<std::uint8_t> out(src.size());
  const int strength = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Success is the row count here, not 1 as with ca_correct.
    const int rc = vt::denoise1(strength, kW, kH, 4 * kW, 3, 32, src.data(), out.data());
    if (rc != kH) state.SkipWithError("denoise1 failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Denoise1)->Arg(99)->Arg(140)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
