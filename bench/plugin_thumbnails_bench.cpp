// The edit plug-in's preset thumbnails: one run, from generatePresetViewsArr to the end
// handler on the main thread, on the still-life bracket and on three 6000 × 4000 versions
// (their merge and first preview are made once, outside the timing). Reports seconds.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>
#include <string>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "VantoralPlugIn/plugin_test_wait.h"
#include "VantoralPlugIn/plugin_thumbnails.h"
#include "dispatch/hdr_process.h"
#include "foundation/pyramid.h"
#include "foundation/resample.h"
#include "testing/support.h"
#include "testing/texture_image.h"
#include "testing/tiff_fixture.h"

namespace {

using namespace vt::plugin;

struct NoAlignUi : PlugInUi {
  int ended = 0;
  QWidget* loadWindow() override { return nullptr; }
  bool windowLoaded() const override { return false; }
  bool runMergeOptionsDialog(MergeOptions* o) override {
    o->needAlign = 0;
    return true;
  }
  void hideProgress() override { ++ended; }
};

// Counts the run ends the session hands to its column.
struct CountingColumn : ThumbColumnUi {
  int ends = 0;
  void createThumbnailViews(const std::vector<ThumbnailRecord>&) override {}
  void setThumbnailImages(const std::vector<ThumbnailRecord>&) override { ++ends; }
  void releaseThumbnailViews() override { ++ends; }
  void removeCurrentList() override {}
  void showPresetList(const std::vector<int>&, const ThumbFrame&, int) override {}
  void highlightPresetThumbFor(const QString&) override {}
  void showPresetCategories(const QStringList&, const QString&) override {}
};

// A session whose preprocessing and first thumbnail run have ended.
struct ThumbSession {
  FakeApertureHost host;
  NoAlignUi ui;
  CountingColumn column;
  VantoralEditPlugIn plugin{&ui};
  explicit ThumbSession(const QStringList& files) {
    static int argc = 1;
    static char name[] = "plugin_thumbnails_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    host.selectFiles(files);
    plugin.initWithAPIManager(&host);
    plugin.setThumbColumn(&column);
    plugin.beginEditSession();
    vt::plugin::test_wait::serveMainThreadUntil([this] { return ui.ended != 0; });
    plugin.waitForPreprocessing();
    waitForEnd(0);
  }
  void waitForEnd(int before) {
    // The main thread sleeps in its event loop until the run hands over, as in the host.
    vt::plugin::test_wait::serveMainThreadUntil([this, before] { return column.ends != before; });
    plugin.waitForThumbnails();
  }
};

QStringList files(int which, const vt::testing::TempDir& dir) {
  if (which == 0) {
    const std::string d = std::string(VT_DATA_DIR) + "/bracket_stilllife/";
    return {QString::fromStdString(d + "ev-6.tif"), QString::fromStdString(d + "ev-3.tif"),
            QString::fromStdString(d + "ev+0.tif")};
  }
  QStringList out;
  for (int k = 0; k < 3; ++k) {
    vt::testing::TiffPage page = vt::testing::tiff_page(6000, 4000, 3, 8);
    page.pixels = vt::testing::texture_image(6000, 4000, 3, 8, 0, 0, 11, 0.5 * (k + 1));
    const std::string path = dir.file("large" + std::to_string(k) + ".tif");
    vt::testing::write_tiff_fixture(path, page);
    out << QString::fromStdString(path);
  }
  return out;
}

// state.range(0): 0 the still-life bracket, 1 three 6000 × 4000 versions.
void BM_ThumbnailRun(benchmark::State& state) {
  vt::testing::TempDir dir;
  ThumbSession s(files(static_cast<int>(state.range(0)), dir));
  for (auto _ : state) {
    const int before = s.column.ends;
    s.plugin.generatePresetViewsArr();
    s.waitForEnd(before);
  }
  state.counters["thumbnails"] = s.plugin.factoryViewArr() ? static_cast<double>(s.plugin.factoryViewArr()->size()) : 0;
  state.counters["preview_width"] = s.plugin.basePreviewWidth();
}
BENCHMARK(BM_ThumbnailRun)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3);

// The engine alone rendering what one run of BM_ThumbnailRun renders, one thumbnail after
// another on the calling thread: the same session's preview-size HDR source and photos reduced
// to the thumbnail base size, then the dispatcher for every preset row with its method and
// settings and the session's worker count. Reports seconds.
void BM_EngineThumbnails(benchmark::State& state) {
  vt::testing::TempDir dir;
  ThumbSession s(files(static_cast<int>(state.range(0)), dir));
  VantoralEditPlugIn& p = s.plugin;
  if (!p.sourceImageData() || !p.lowResSourceImages()) return state.SkipWithError("no sources");
  const int W = p.basePreviewWidth(), H = p.basePreviewHeight(), spp = p.dims().spp;
  const int count = std::max(1, static_cast<int>(p.refEditableVersions().size()));
  const IntSize t = thumbnailBaseSize(W, H);
  const std::uint64_t wh = std::uint64_t(t.w) * std::uint64_t(t.h);
  const std::vector<ThumbnailRecord> records = pluginThumbnailRecords(count == 1);
  for (auto _ : state) {
    std::vector<std::uint8_t> base(wh * 4), stack(wh * spp * count);
    vt::extract_basepreview(32, W, H, spp, W * spp, t.w, t.h, 0, p.sourceImageData()->data(), nullptr, base.data());
    const std::uint64_t photo = std::uint64_t(W) * H * spp;
    for (int k = 0; k < count; ++k)
      vt::extract_basepreview(8, W, H, spp, W * spp, t.w, t.h, 1, p.lowResSourceImages()->data() + photo * k, nullptr,
                          stack.data() + wh * spp * k);
    for (const ThumbnailRecord& r : records) {
      const bool fusion = r.method == 10;
      if (fusion && count == 1) continue;
      std::vector<std::uint8_t> input = fusion ? stack : base;
      std::vector<std::uint8_t> work, out;
      if (r.method == 1) work.assign(4 * ((3 * wh) / 2), 0);
      if (r.method == 3) work.assign(vt::pyram_len2(t.w, t.h) * 4, 0);
      out.assign(fusion ? vt::pyram_len2(t.w, t.h) * spp * 2 : std::max<std::uint64_t>(wh * 4, wh * spp), 0);
      std::vector<int> bases(static_cast<std::size_t>(count), -1);
      float settings[20], stats[10] = {};
      std::memcpy(settings, r.settings.constData(), sizeof settings);
      benchmark::DoNotOptimize(vt::hdr_process(p.nbProc(), count, t.w, t.h, spp, t.w * spp, fusion ? 8 : 32, 8, r.method,
                                               settings, stats, work.empty() ? nullptr : work.data(),
                                               fusion ? bases.data() : nullptr, nullptr, input.data(), out.data()));
    }
  }
  state.counters["thumbnails"] = static_cast<double>(records.size());
  state.counters["preview_width"] = W;
}
BENCHMARK(BM_EngineThumbnails)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
