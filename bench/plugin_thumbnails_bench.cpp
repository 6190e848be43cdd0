// The edit plug-in's preset thumbnails: one run, from generatePresetViewsArr to the end
// handler on the main thread, on the still-life bracket and on three 6000 × 4000 versions
// (their merge and first preview are made once, outside the timing). Reports seconds.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <memory>
#include <string>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "testing/support.h"
#include "testing/texture_image.h"
#include "testing/tiff_fixture.h"

namespace {

using namespace vt::plugin;

struct NoAlignUi : PlugInUi {
  int ended = 0;
  QWidget* loadWindow() override { return nullptr; }
  bool windowLoaded() const override { return false; }
  void runMergeOptionsDialog(MergeOptions* o) override { o->needAlign = 0; }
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
    while (ui.ended == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    plugin.waitForPreprocessing();
    waitForEnd(0);
  }
  void waitForEnd(int before) {
    while (column.ends == before) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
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

}  // namespace
