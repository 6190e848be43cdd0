// The regions and the loupe of the live preview: a loupe click on a 6000 × 4000 merged document
// (the crop, its render with methods 1, 3 and 10, and the blend of two regions from the photos
// cropped there; the stack file is read once before timing, as the loupe keeps it), and a
// region change on a base preview about 800 pixels wide (the blend of two regions into the
// shown preview).
#include <benchmark/benchmark.h>

#include <QPainterPath>

#include <cstdint>
#include <fstream>
#include <memory>
#include <vector>

#include "app/tonemap/ProcessUtils.h"
#include "app/tonemap/loupe_rendering.h"
#include "app/tonemap/preview_levels.h"
#include "app/tonemap/region_replacement.h"
#include "bench/bench_documents.h"
#include "testing/support.h"

namespace {

using namespace vt;
using namespace vt::app;
using namespace vt::app::tonemap;

constexpr int kW = 6000, kH = 4000, kPhotos = 3;

struct MergedDocument {
  vt::testing::TempDir dir;
  std::vector<std::uint8_t> hdr, reduced;
  std::vector<std::int32_t> order{0, 1, 2};
  std::string stackPath;

  MergedDocument()
      : hdr(vt::bench::hdrImage(kW, kH)),
        reduced(vt::bench::reducedPhotos(kW, kH, kPhotos)),
        stackPath(dir.file("stack.source.temp")) {
    // The stack: three 8-bit photos at full size, written row by row.
    std::ofstream out(stackPath, std::ios::binary);
    std::vector<std::uint8_t> row(3ull * kW);
    for (int k = 0; k < kPhotos; ++k)
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x)
          for (int c = 0; c < 3; ++c) row[3ull * x + c] = static_cast<std::uint8_t>(40 + 70 * k + (x / 11 + y / 13 + c * 9) % 40);
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
      }
  }

  PreviewDocument preview() const {
    PreviewDocument d;
    d.width = kW;
    d.height = kH;
    d.spp = 3;
    d.kMax = kPhotos;
    d.docType = 0;
    d.imageDataHDR = hdr;
    d.lowResSourceImages = reduced;
    d.orderedPhotos = {0, 1, 2};
    d.estimatedDynamicRange = 5;
    return d;
  }
};

const MergedDocument& document() {
  static const MergedDocument d;
  return d;
}

// Two assigned regions of a base preview of `base`, both in the middle of the image (where the
// loupe is taken).
std::vector<SelectedRegion> twoRegions(QSizeF base) {
  std::vector<SelectedRegion> regions;
  const double w = base.width(), h = base.height();
  const QRectF rects[2] = {{w * 0.45, h * 0.45, w * 0.04, h * 0.05}, {w * 0.5, h * 0.48, w * 0.06, h * 0.04}};
  for (int i = 0; i < 2; ++i) {
    QPainterPath p;
    p.addEllipse(rects[i]);
    regions.push_back({p, ProcessUtils().maskBitmapFromBezierPath(p, base), i == 0 ? 0 : 2});
  }
  return regions;
}

void BM_LoupeClick(benchmark::State& state) {
  const int method = static_cast<int>(state.range(0));
  PreviewRenderer preview(PreviewTwin::Separate);
  preview.setDocument(document().preview());
  MethodSettings s{};
  tmparam_default(method, kKindRgbe, &s);
  preview.setCurrentSettings(method, s);
  const IntSize base = basePreviewSizeForLevel(0, {800, 600}, {kW, kH});
  const QSizeF baseF(base.w, base.h);
  const auto regions = twoRegions(baseF);
  LoupeRenderer loupe(preview);
  loupe.setSourceStack(document().stackPath, 8);
  const CropOrigin at = loupeCropOrigin(base.w / 2.0f, base.h / 2.0f, base.w, base.h, kW, kH);
  if (!loupe.calculateLoupeImage(at, regions, baseF)) {  // reads the stack once
    state.SkipWithError("no loupe");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(loupe.calculateLoupeImage(at, regions, baseF));
}

void BM_RegionChange(benchmark::State& state) {
  PreviewRenderer preview(PreviewTwin::Separate);
  preview.setDocument(document().preview());
  MethodSettings s{};
  tmparam_default(kMethodVada, kKindRgbe, &s);
  preview.setCurrentSettings(kMethodVada, s);
  const IntSize base = basePreviewSizeForLevel(0, {800, 600}, {kW, kH});
  if (preview.rebuildBaseInputs(base) != 0) {
    state.SkipWithError("no inputs");
    return;
  }
  preview.processBasePreview(1);
  if (preview.savedTonemappedPreviewData().empty()) {
    state.SkipWithError("no preview");
    return;
  }
  const auto regions = twoRegions(QSizeF(base.w, base.h));
  const RegionReplaceInfo info{base.w, base.h, 3, 8, 8, kPhotos};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        replaceSelectedRegions(regions, preview.savedTonemappedPreviewData(), preview.sourcePhotosInDocumentOrientation(), info));
  state.counters["base_w"] = base.w;
}

BENCHMARK(BM_LoupeClick)->Arg(kMethodRuridez)->Arg(kMethodZevadizu)->Arg(kMethodFusionNatural)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(BM_RegionChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace
