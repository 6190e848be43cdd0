// What the photographer waits for in the deghosting dialog: one automatic preview merge at
// 1125 × 843 for five photos (after the strength slider is released), and one rendering of
// that merged preview (the brightness slider follows it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "app/merge/qt/deghosting_model.h"

namespace {

// Times the deghosting model's automatic merge and the rendering of its merged preview. Both
// benchmarks work on the single model that model() sets up on first use, so what one leaves in it
// is there for the other. The setup is done before the timed loops.
constexpr int kW = 1125, kH = 843, kN = 5;

vt::app::DeghostingModel& model() {
  static vt::app::DeghostingModel m = [] {
    vt::app::DeghostingModel d;
    const std::vector<float> factors = {0.0625f, 0.25f, 1.0f, 4.0f, 16.0f};
    std::vector<std::uint8_t> stack(static_cast<std::size_t>(kW) * kH * 3 * kN);
    for (int k = 0; k < kN; ++k)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          float rad = std::pow(2.0f, -9.0f + 10.0f * x / kW) * (1.0f + 0.2f * std::sin(y * 0.02f));
          // Only the photo with factor 4 sees this square at a fifth of its radiance, so it
          // disagrees with the other four there.
          if (k == 3 && x > 400 && x < 560 && y > 300 && y < 460) rad *= 0.2f;  // a moved object
          for (int c = 0; c < 3; ++c) {
            const float v = 255.0f * std::pow(std::min(1.0f, rad * factors[static_cast<std::size_t>(k)]), 1.0f / 2.2f);
            stack[((static_cast<std::size_t>(k) * kH + y) * kW + x) * 3 + c] = static_cast<std::uint8_t>(v);
          }
        }
    d.setImageCount(kN);
    d.setDeltaT(factors);
    d.setCamCurve(vt::app::MergeToHDR().makeCurve(2.2f, 0));
    const std::int32_t dims[4] = {kW, kH, 3, 8};
    // The box equals the photos' own size, so the merge runs on all 1125 × 843 pixels.
    const std::int32_t box[4] = {1125, 843, 3, 8};
    d.downsizeSourcePhotosForPreview(stack, dims, box);
    d.isInit = false;
    d.automatic = true;
    d.strength = 50;
    // Photo 2 is the middle exposure, with factor 1.
    d.indexBasePhoto = 2;
    return d;
  }();
  return m;
}

void BM_AutomaticPreviewMerge(benchmark::State& state) {
  vt::app::DeghostingModel& m = model();
  for (auto _ : state) benchmark::DoNotOptimize(m.calculatedPreviewImage());
}
BENCHMARK(BM_AutomaticPreviewMerge)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PreviewRendering(benchmark::State& state) {
  vt::app::DeghostingModel& m = model();
  // When this benchmark runs alone nothing has been merged yet; the merge is then made here,
  // outside the timed loop.
  if (!m.currentMergedHdrPreviewData()) m.calculatedPreviewImage();
  int v = 0;
  for (auto _ : state) {
    // Brightness runs from -20 to 19 and starts again, so no two renderings in a row get the same
    // value.
    m.brightness = (v++ % 40) - 20;
    benchmark::DoNotOptimize(m.updateTonemappedPreview());
  }
}
BENCHMARK(BM_PreviewRendering)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
