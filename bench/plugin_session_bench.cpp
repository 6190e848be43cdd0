// The edit plug-in's session: from beginEditSession to the end handler (the merge with feature
// alignment and deghosting, and the first preview) for three 6000 × 4000 16-bit versions, and
// one preview rendering (hdrProcess 0) by method at size level 0 and at the largest level, on
// that bracket and on the still-life bracket.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "VantoralPlugIn/plugin_test_wait.h"
#include "bench/bench_faults.h"
#include "dispatch/hdr_process.h"
#include "foundation/pyramid.h"
#include "foundation/threads.h"
#include "testing/support.h"
#include "testing/texture_image.h"
#include "testing/tiff_fixture.h"
#include "tonemap/zevadizu.h"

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
  bool runMergeOptionsDialog(MergeOptions* o) override {
    o->needAlign = 1;
    o->alignType = 1;  // feature alignment
    o->needDeghost = 1;
    return true;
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
    vt::plugin::test_wait::serveMainThreadUntil([this] { return ui.ended != 0; });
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
VantoralEditPlugIn& refreshSession(int which) {
  static std::unique_ptr<Session> sessions[2];
  if (!sessions[which]) sessions[which] = std::make_unique<Session>(which == 0 ? stillLife() : largeFiles());
  return *sessions[which]->plugin;
}

void BM_PreviewRefreshAfterChange(benchmark::State& state) {
  VantoralEditPlugIn& p = refreshSession(static_cast<int>(state.range(0)));
  p.setCurMethod(static_cast<int>(state.range(1)));
  // The first rendering after the method changes is not timed, as in the engine's twin below:
  // for the Zevadizu Zuruvavuz it makes the analysis that the refreshes then re-map.
  p.refreshFromControlChange();
  const long faults = vt::bench::minorFaults();
  for (auto _ : state) p.refreshFromControlChange();
  state.counters["faults"] = vt::bench::faultsPerIteration(faults, state.iterations());
  state.counters["width"] = p.basePreviewWidth();
}
BENCHMARK(BM_PreviewRefreshAfterChange)
    ->ArgsProduct({{0, 1}, {1, 2, 3, 10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The engine alone doing what one refresh of BM_PreviewRefreshAfterChange renders: the
// dispatcher on the same session's preview-size inputs (the reduced HDR source, the Zevadizu
// Zuruvavuz's source re-mapping its kept analysis, the 8-bit photos with their reduced ghost
// mask), with the method's stored settings and the session's worker count.
void BM_EnginePreviewRefresh(benchmark::State& state) {
  VantoralEditPlugIn& p = refreshSession(static_cast<int>(state.range(0)));
  const int method = static_cast<int>(state.range(1));
  p.setCurMethod(method);
  p.refreshFromControlChange();  // the same preview size and kept analysis as the plug-in's
  const auto it = p.settingValuesDico().find(methodKey(method));
  if (it == p.settingValuesDico().end() || it->second.size() != 80) {
    state.SkipWithError("no stored settings");
    return;
  }
  const bool tm3 = method == 3, fusion = method == 10;
  const int w = tm3 ? p.tm3BasePreviewWidth() : p.basePreviewWidth();
  const int h = tm3 ? p.tm3BasePreviewHeight() : p.basePreviewHeight();
  const int spp = p.dims().spp, count = std::max(1, static_cast<int>(p.refEditableVersions().size()));
  std::vector<std::uint8_t> source;
  if (fusion) {
    if (!p.lowResSourceImages()) return state.SkipWithError("no photos");
    source = *p.lowResSourceImages();
  } else {
    const auto& hdr = tm3 ? p.basePreviewTm3HdrInput() : p.sourceImageData();
    if (!hdr) return state.SkipWithError("no source");
    source.assign(hdr->data(), hdr->data() + hdr->size());
  }
  const std::uint64_t wh = std::uint64_t(w) * std::uint64_t(h);
  std::vector<std::uint8_t> work, out;
  if (method == 1) work.resize(source.size());
  if (tm3) work.assign(vt::pyram_len2(w, h) * 4, 0);
  out.assign(fusion ? vt::pyram_len2(w, h) * spp * 2 : std::max<std::uint64_t>(wh * 4, wh * spp), 0);
  std::vector<int> base(static_cast<std::size_t>(count), -1);
  const auto& ghost = p.ghostMask();
  if (fusion && ghost && ghost->indexFixedExpo.size() >= base.size())
    std::copy(ghost->indexFixedExpo.begin(), ghost->indexFixedExpo.begin() + count, base.begin());
  const std::uint8_t* mask =
      fusion && p.downsizedGhostMaskBuf() && !p.downsizedGhostMaskBuf()->empty() ? p.downsizedGhostMaskBuf()->data() : nullptr;
  float settings[20], stats[10];
  const auto render = [&](bool reuse) {
    std::memcpy(settings, it->second.constData(), 80);
    if (tm3) out[0] = reuse ? 1 : 0;
    return vt::hdr_process(p.nbProc(), count, w, h, spp, w * spp, fusion ? 8 : 32, 8, method, settings, stats,
                           work.empty() ? nullptr : work.data(), fusion ? base.data() : nullptr, mask, source.data(),
                           out.data());
  };
  if (tm3) render(false);  // the analysis the refreshes re-map
  const long faults = vt::bench::minorFaults();
  for (auto _ : state) benchmark::DoNotOptimize(render(tm3));
  state.counters["faults"] = vt::bench::faultsPerIteration(faults, state.iterations());
  state.counters["width"] = w;
}
BENCHMARK(BM_EnginePreviewRefresh)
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
  const long faults = vt::bench::minorFaults();
  for (auto _ : state) {
    if (state.range(1) == 0) {
      s[4] = s[4] == 0.5f ? 0.6f : 0.5f;
    } else {
      s[0] = s[0] == 0.5f ? 0.6f : 0.5f;
    }
    p.updateSettingValuesDicoMethod(3, QByteArray(reinterpret_cast<const char*>(s), 80));
    p.refreshFromControlChange();
  }
  state.counters["faults"] = vt::bench::faultsPerIteration(faults, state.iterations());
  state.counters["width"] = p.tm3BasePreviewWidth();
}
BENCHMARK(BM_ZevadizuRefreshAfterSettingsChange)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The engine alone doing the analysis of one BM_ZevadizuRefreshAfterSettingsChange/x/1 refresh:
// vt_tm_zevadizu on the session's preview-size source with the stored settings (Strength
// toggled the same way), the session's worker count under one team of threads, the kept core
// and no work area, as the plug-in's wrapper calls it; the output buffer is kept between calls.
void BM_EngineZevadizuAnalysis(benchmark::State& state) {
  VantoralEditPlugIn& p = refreshSession(static_cast<int>(state.range(0)));
  p.setCurMethod(3);
  p.refreshFromControlChange();  // the same preview size and source as the plug-in's
  const auto it = p.settingValuesDico().find(methodKey(3));
  if (it == p.settingValuesDico().end() || it->second.size() != 80) {
    state.SkipWithError("no stored settings");
    return;
  }
  const auto& hdr = p.basePreviewTm3HdrInput();
  if (!hdr) return state.SkipWithError("no source");
  const int w = p.tm3BasePreviewWidth(), h = p.tm3BasePreviewHeight(), spp = p.dims().spp;
  vt::DimParam dim;
  vt::init_dim_param(&dim);
  dim[vt::kDimWidth] = w;
  dim[vt::kDimHeight] = h;
  dim[vt::kDimSpp] = spp;
  dim[vt::kDimBitsIn] = 32;
  dim[vt::kDimBitsOut] = 8;
  dim[vt::kDimStrideIn] = spp * w;
  dim[vt::kDimStrideOut] = spp * w;
  vt::OptimParam optim;
  vt::init_optim_param(&optim);
  optim.nThreads = p.nbProc();
  const std::uint64_t wh = std::uint64_t(w) * std::uint64_t(h);
  std::vector<float> core(vt::pyram_len2(w, h), 0.0f);
  std::vector<std::uint8_t> out(std::max<std::uint64_t>(wh * 4, wh * spp), 0);
  float stored[20];
  std::memcpy(stored, it->second.constData(), 80);
  vt::MethodSettings settings{};
  const vt::BandTeamScope team(p.nbProc());
  const long faults = vt::bench::minorFaults();
  for (auto _ : state) {
    stored[0] = stored[0] == 0.5f ? 0.6f : 0.5f;
    std::memcpy(&settings, stored, 80);
    benchmark::DoNotOptimize(vt::vt_tm_zevadizu(nullptr, &settings, 0, core.data(), hdr->data(), 0, dim, optim, out.data()));
  }
  state.counters["faults"] = vt::bench::faultsPerIteration(faults, state.iterations());
  state.counters["width"] = w;
}
BENCHMARK(BM_EngineZevadizuAnalysis)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
