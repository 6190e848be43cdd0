// A preset thumbnail run of the 34 built-in presets: on a 6000 × 4000 HDR document with its
// three reduced photos (the tone-mapping and the fusion pass), and on a single 6000 × 4000
// 8-bit photo (tone mapping only). Reports the whole run and, as a counter, the time to the
// first thumbnail (milliseconds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/presets/preset_catalogue.h"
#include "app/presets/preset_thumbnail_rendering.h"
#include "bench/bench_documents.h"

namespace {

using namespace vt::app;
using namespace vt::app::presets;

constexpr int kW = 6000, kH = 4000;

std::shared_ptr<DataBlock> block(const std::vector<std::uint8_t>& bytes) {
  return std::make_shared<DataBlock>(DataBlock::copy_of(bytes.data(), bytes.size()));
}

ThumbnailSnapshot hdrDocument() {
  ThumbnailSnapshot s;
  s.width = kW, s.height = kH, s.spp = 3, s.bps = 32, s.imagesCount = 3, s.estimatedDynamicRange = 5;
  s.imageDataHDR = block(vt::bench::hdrImage(kW, kH));
  s.lowResSourceImages = block(vt::bench::reducedPhotos(kW, kH, 3));
  return s;
}

ThumbnailSnapshot photoDocument() {
  vt::platform::BitmapFormat f;
  f.width = kW, f.height = kH, f.bitsPerSample = 8, f.samplesPerPixel = 3, f.bitsPerPixel = 24;
  f.bytesPerRow = 3 * kW, f.colorSpaceName = "NSCalibratedRGBColorSpace";
  auto bmp = std::make_shared<vt::platform::BitmapRep>();
  vt::platform::BitmapRep::create(f, bmp.get());
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < 3 * kW; ++x) bmp->row(y)[x] = static_cast<std::uint8_t>((x / 5 + y / 3) % 256);
  ThumbnailSnapshot s;
  s.width = kW, s.height = kH, s.spp = 3, s.bps = 8, s.imagesCount = 1;
  s.imageDataLDR = bmp;
  return s;
}

std::vector<ThumbnailJob> builtInJobs(bool tmOnly) {
  std::vector<ThumbnailJob> jobs;
  for (const PresetRecord& r : builtInThumbnailPresets(tmOnly))
    if (auto s = presetSettings(r, true)) jobs.push_back({r.value(kPresetMethodKey).toInt(), *s});
  return jobs;
}

void run(benchmark::State& state, const ThumbnailSnapshot& doc, bool tmOnly) {
  const auto jobs = builtInJobs(tmOnly);
  ThumbnailRunOptions o;
  o.nbProc = static_cast<int>(state.range(0));
  o.isTmOnly = tmOnly;
  double firstMs = 0;
  std::size_t made = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bool first = true;
    ThumbnailRunCallbacks cb;
    cb.onImage = [&](std::size_t, PreviewImage) {
      ++made;
      if (first) {
        firstMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        first = false;
      }
    };
    ThumbGhostMask ghost;
    calculateThumbImages(doc, jobs, o, &ghost, cb);
  }
  state.counters["first_ms"] = firstMs / static_cast<double>(state.iterations());
  state.counters["thumbnails"] = static_cast<double>(made) / static_cast<double>(state.iterations());
}

void BM_HdrDocumentRun(benchmark::State& state) {
  static const ThumbnailSnapshot doc = hdrDocument();
  run(state, doc, false);
}
void BM_SinglePhotoRun(benchmark::State& state) {
  static const ThumbnailSnapshot doc = photoDocument();
  run(state, doc, true);
}

BENCHMARK(BM_HdrDocumentRun)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_SinglePhotoRun)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace
