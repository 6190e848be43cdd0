// The edit plug-in's session: from beginEditSession to the end handler (the merge with feature
// alignment and deghosting, and the first preview) for three 6000 × 4000 16-bit versions, and
// one preview rendering (hdrProcess 0) by method at size level 0 and at the largest level, on
// that bracket and on the still-life bracket.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "testing/support.h"
#include "testing/texture_image.h"
#include "testing/tiff_fixture.h"

namespace {

using namespace vt::plugin;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "plugin_session_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

struct BenchUi : PlugInUi {
  int ended = 0;
  QWidget* loadWindow() override { return nullptr; }
  bool windowLoaded() const override { return false; }
  void runMergeOptionsDialog(MergeOptions* o) override {
    o->needAlign = 1;
    o->alignType = 1;  // feature alignment
    o->needDeghost = 1;
  }
  void hideProgress() override { ++ended; }
};

// Three shifted, differently exposed textured 6000 × 4000 16-bit photos, written once.
const vt::testing::TempDir& largeBracket() {
  static vt::testing::TempDir dir;
  static bool written = false;
  if (!written) {
    const double gains[3] = {0.4, 1.0, 2.5};
    for (int k = 0; k < 3; ++k) {
      vt::testing::TiffPage page = vt::testing::tiff_page(6000, 4000, 3, 16);
      page.pixels = vt::testing::texture_image(6000, 4000, 3, 16, 3.0 * k, -2.0 * k, 7, gains[k]);
      vt::testing::write_tiff_fixture(dir.file("v" + std::to_string(k) + ".tif"), page);
    }
    written = true;
  }
  return dir;
}

QStringList largeFiles() {
  const auto& dir = largeBracket();
  return {QString::fromStdString(dir.file("v0.tif")), QString::fromStdString(dir.file("v1.tif")),
          QString::fromStdString(dir.file("v2.tif"))};
}

QStringList stillLife() {
  const std::string d = std::string(VT_DATA_DIR) + "/bracket_stilllife/";
  return {QString::fromStdString(d + "ev-6.tif"), QString::fromStdString(d + "ev-3.tif"),
          QString::fromStdString(d + "ev+0.tif")};
}

// A session whose preprocessing has ended.
struct Session {
  FakeApertureHost host;
  BenchUi ui;
  std::unique_ptr<VantoralEditPlugIn> plugin = std::make_unique<VantoralEditPlugIn>(&ui);
  explicit Session(const QStringList& files) {
    app();
    host.store["Preferences"] = QVariantMap{{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}};
    host.selectFiles(files);
    plugin->initWithAPIManager(&host);
    plugin->beginEditSession();
    while (ui.ended == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    plugin->waitForPreprocessing();
  }
};

void BM_BeginEditSessionToEndHandler(benchmark::State& state) {
  const QStringList files = largeFiles();
  for (auto _ : state) {
    Session s(files);
    benchmark::DoNotOptimize(s.plugin->originalHdrData());
    state.PauseTiming();
    s.plugin.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BeginEditSessionToEndHandler)->Unit(benchmark::kSecond)->Iterations(1);

// state.range(0): 0 still life, 1 the large bracket; range(1): method; range(2): 0 level 0,
// 1 the largest level.
void BM_PreviewRendering(benchmark::State& state) {
  static std::unique_ptr<Session> sessions[2];
  const int which = static_cast<int>(state.range(0));
  if (!sessions[which]) sessions[which] = std::make_unique<Session>(which == 0 ? stillLife() : largeFiles());
  VantoralEditPlugIn& p = *sessions[which]->plugin;
  p.setCurMethod(static_cast<int>(state.range(1)));
  p.changeBasePreviewSizeTo(state.range(2) == 0 ? 0 : p.previewLevels().maxLevel, false);
  for (auto _ : state) p.hdrProcess(0);
  state.counters["width"] = p.basePreviewWidth();
}
BENCHMARK(BM_PreviewRendering)
    ->ArgsProduct({{0, 1}, {1, 2, 3, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The refresh that follows a control change or a preset click (refreshFromControlChange: the
// render, its display and the preset list's selection) at the preview size the session starts
// with; state.range(0): 0 still life, 1 the large bracket; range(1): method.
void BM_PreviewRefreshAfterChange(benchmark::State& state) {
  static std::unique_ptr<Session> sessions[2];
  const int which = static_cast<int>(state.range(0));
  if (!sessions[which]) sessions[which] = std::make_unique<Session>(which == 0 ? stillLife() : largeFiles());
  VantoralEditPlugIn& p = *sessions[which]->plugin;
  p.setCurMethod(static_cast<int>(state.range(1)));
  for (auto _ : state) p.refreshFromControlChange();
  state.counters["width"] = p.basePreviewWidth();
}
BENCHMARK(BM_PreviewRefreshAfterChange)
    ->ArgsProduct({{0, 1}, {1, 2, 3, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The Zevadizu Zuruvavuz's refresh after a stored settings change, as the settings panel makes
// it: range(0) as above; range(1): 0 a mapping slot changed (the kept analysis is re-mapped),
// 1 an analysis slot changed (the image is analysed again).
void BM_ZevadizuRefreshAfterSettingsChange(benchmark::State& state) {
  static std::unique_ptr<Session> sessions[2];
  const int which = static_cast<int>(state.range(0));
  if (!sessions[which]) sessions[which] = std::make_unique<Session>(which == 0 ? stillLife() : largeFiles());
  VantoralEditPlugIn& p = *sessions[which]->plugin;
  p.setCurMethod(3);
  const auto it = p.settingValuesDico().find(methodKey(3));
  if (it == p.settingValuesDico().end() || it->second.size() != 80) {
    state.SkipWithError("no stored settings");
    return;
  }
  float s[20];
  std::memcpy(s, it->second.constData(), 80);
  p.refreshFromControlChange();
  for (auto _ : state) {
    if (state.range(1) == 0) {
      s[4] = s[4] == 0.5f ? 0.6f : 0.5f;
    } else {
      s[0] = s[0] == 0.5f ? 0.6f : 0.5f;
    }
    p.updateSettingValuesDicoMethod(3, QByteArray(reinterpret_cast<const char*>(s), 80));
    p.refreshFromControlChange();
  }
  state.counters["width"] = p.tm3BasePreviewWidth();
}
BENCHMARK(BM_ZevadizuRefreshAfterSettingsChange)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
