// The merge of the three 1240 × 846 TIFF frames of the still-life bracket with feature
// alignment and noise reduction, two ways on the same input:
// - BM_MergeThroughWindows: the application's road: "Load Bracketed Photos...", the
//   merge-options window with alignment (features) and noise reduction on, the progress window
//   shown while the run's reports reach the main thread, which draws them, until the merged
//   document holds its image;
// - BM_MergeEngineOnly: the same run's work (load, noise reduction, alignment, merge and the
//   steps after it) with its reports dropped.
// Run it offscreen (QT_QPA_PLATFORM=offscreen) and on an X display (QT_QPA_PLATFORM=xcb,
// DISPLAY set, e.g. under Xvfb) to see what drawing the reports costs.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QPushButton>
#include <QRadioButton>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/merge/qt/PreprocessingController.h"
#include "app/merge/qt/merge_run.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/application_wiring.h"
#include "bench/bench_folders.h"
#include "platform/document.h"
#include "platform/dock_tile.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"

namespace {

using namespace vt::app;

const QString kBracket = QStringLiteral(VT_DATA_DIR "/bracket_stilllife/");

QApplication& application() {
  static int argc = 1;
  static char name[] = "merge_window_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Preferences of the benchmark's own; the finishing touch is not opened after the merge.
void privateFolders() {
  vt::bench::privateFolders();
  auto& p = vt::platform::Preferences::standard();
  p.setString(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  p.synchronize();
}

std::vector<MyDocument*> openDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : vt::platform::DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

// Runs the event loop, as the application's main thread does, until `done` holds (checked
// every 5 ms), for ten minutes at the most.
bool serveUntil(const std::function<bool()>& done) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer t;
  t.start();
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || t.elapsed() > 600000) loop.quit();
  });
  check.start(5);
  if (!done()) loop.exec();
  return done();
}

void press(QAbstractButton* b) {
  if (b) b->click();
}

void BM_MergeThroughWindows(benchmark::State& state) {
  application();
  privateFolders();
  vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
  vt::testing::ScriptedPrompts prompts;
  ApplicationFrame frame;
  ApplicationWiring wiring(frame);
  for (auto _ : state) {
    prompts.expectModal([&](vt::platform::WindowController& wc) {
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    prompts.expectOpenPanel(QStringList{kBracket + "ev+0.tif", kBracket + "ev-3.tif", kBracket + "ev-6.tif"});
    frame.menu().action(QStringLiteral("radianceMap"))->trigger();
    const auto docs = openDocuments();
    if (docs.size() != 1) {
      state.SkipWithError("no document");
      break;
    }
    MyDocument* doc = docs[0];
    auto* options =
        dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
    if (!options) {
      state.SkipWithError("no merge options");
      break;
    }
    QWidget* w = options->window();
    w->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(true);
    w->findChild<QRadioButton*>(QStringLiteral("btnAlign2"))->setChecked(true);  // feature alignment
    w->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(false);
    w->findChild<QCheckBox*>(QStringLiteral("chkNR"))->setChecked(true);
    press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
    if (!serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }))
      state.SkipWithError("merge did not end");
    state.PauseTiming();
    for (MyDocument* d : openDocuments()) delete d;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  vt::platform::setScreenOverrideForTesting(std::nullopt);
}
BENCHMARK(BM_MergeThroughWindows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

struct QuietHost : MergeRunHost {
  void alert(const std::string&, const std::string&, const std::string&) override {}
  void post(const std::string&, const void*, const std::string&, float) override {}
  void log(const std::string&) override {}
};

void BM_MergeEngineOnly(benchmark::State& state) {
  application();
  privateFolders();
  MergeRunOptions o;
  o.filePaths = QStringList{kBracket + "ev+0.tif", kBracket + "ev-3.tif", kBracket + "ev-6.tif"};
  // The exposure times of the frames (1/60, 1/480, 1/3840 s), as the options window has them.
  o.deltaT = {1.0f / 60, 1.0f / 480, 1.0f / 3840};
  o.nbProc = vt::platform::engineThreadCount();
  o.choices.needAlignment = 1;
  o.choices.alignmentType = 1;
  o.choices.needGhostRemoval = 0;
  o.choices.needNoiseReduction = 1;
  QuietHost host;
  for (auto _ : state) {
    MergeRun run(o, 1240, 846, 3, 8, &host);
    if (run.loadImagesBufData() < 0) state.SkipWithError("load failed");
    run.doNR();
    run.doAlign();
    if (!run.merge()) state.SkipWithError("merge failed");
    run.postMergeSteps();
    benchmark::DoNotOptimize(run.stack.pixels.data());
  }
}
BENCHMARK(BM_MergeEngineOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
