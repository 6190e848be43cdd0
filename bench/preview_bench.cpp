// The live preview's road from a settings change to the displayed picture at the default
// base size (800 wide) of a 6000 × 4000 document, for each method, the Zevadizu Zuruvavuz
// with and without its kept core, and a size-level change (the rebuild of the reduced inputs
// from the full image). The process takes the application's allocator settings first, as the
// application's start-up does: the preview runs inside the application, where the blocks one
// render frees serve the next render instead of fresh pages.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/shell/allocator_settings.h"
#include "app/tonemap/preview_rendering.h"
#include "bench/bench_documents.h"
#include "foundation/method_settings.h"

namespace {

using namespace vt::app::tonemap;

constexpr int kW = 6000, kH = 4000;

// Before main, so before any thread exists.
const bool kAllocatorSettings = vt::app::applyAllocatorSettings();

struct Document {
  std::vector<std::uint8_t> hdr, photos;
  PreviewDocument doc;
  Document() : hdr(vt::bench::hdrImage(kW, kH)), photos(vt::bench::reducedPhotos(kW, kH, 3)) {
    doc.width = kW, doc.height = kH, doc.spp = 3, doc.kMax = 3, doc.docType = 0, doc.rowStride = 3 * kW;
    doc.imageDataHDR = hdr;
    doc.lowResSourceImages = photos;
  }
};

Document& document() {
  static Document d;
  return d;
}

void settingsChange(benchmark::State& state, int method, bool keptCore) {
  PreviewRenderer r(PreviewTwin::Separate);
  r.setNbProc(static_cast<int>(state.range(0)));
  r.setDocument(document().doc);
  if (r.rebuildBaseInputs({800, 533}) != 0) state.SkipWithError("rebuild failed");
  vt::MethodSettings s{};
  vt::tmparam_default(method, vt::kKindRgbe, &s);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.v);
  r.handleRefreshRequest({method, std::span(bytes, 80), 0}, true, false);
  for (auto _ : state) {
    s[4] += keptCore ? 0.01f : 0.0f;  // a mapping slot: the kept core stays valid
    if (!keptCore) s[0] = s[0] == 0.5f ? 0.6f : 0.5f;
    r.handleRefreshRequest({method, std::span(bytes, 80), keptCore ? 1 : 0}, true, false);
    benchmark::DoNotOptimize(r.calculatedBasePreviewRep().pixels.get());
  }
}

void BM_PreviewRuridez(benchmark::State& s) { settingsChange(s, 1, false); }
void BM_PreviewVada(benchmark::State& s) { settingsChange(s, 2, false); }
void BM_PreviewZevadizuFull(benchmark::State& s) { settingsChange(s, 3, false); }
void BM_PreviewZevadizuKeptCore(benchmark::State& s) { settingsChange(s, 3, true); }
void BM_PreviewFusionNatural(benchmark::State& s) { settingsChange(s, 10, false); }
void BM_PreviewFusionIntensive(benchmark::State& s) { settingsChange(s, 11, false); }
void BM_PreviewFusionAuto(benchmark::State& s) { settingsChange(s, 12, false); }
void BM_PreviewFusion2Images(benchmark::State& s) { settingsChange(s, 13, false); }
void BM_PreviewAverage(benchmark::State& s) { settingsChange(s, 14, false); }
void BM_PreviewFusionRealEstate(benchmark::State& s) { settingsChange(s, 15, false); }

void BM_PreviewSizeLevelChange(benchmark::State& state) {
  PreviewRenderer r(PreviewTwin::Separate);
  r.setDocument(document().doc);
  bool up = false;
  for (auto _ : state) {
    up = !up;
    const int status = r.rebuildBaseInputs(up ? IntSize{960, 640} : IntSize{800, 533});
    benchmark::DoNotOptimize(status);
  }
}

#define PREVIEW_BENCH(name) BENCHMARK(name)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
PREVIEW_BENCH(BM_PreviewRuridez);
PREVIEW_BENCH(BM_PreviewVada);
PREVIEW_BENCH(BM_PreviewZevadizuFull);
PREVIEW_BENCH(BM_PreviewZevadizuKeptCore);
PREVIEW_BENCH(BM_PreviewFusionNatural);
PREVIEW_BENCH(BM_PreviewFusionIntensive);
PREVIEW_BENCH(BM_PreviewFusionAuto);
PREVIEW_BENCH(BM_PreviewFusion2Images);
PREVIEW_BENCH(BM_PreviewAverage);
PREVIEW_BENCH(BM_PreviewFusionRealEstate);
BENCHMARK(BM_PreviewSizeLevelChange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
