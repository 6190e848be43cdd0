// The merge of the three 1240 × 846 TIFF frames of the still-life bracket, two ways on the same
// input, for each set of preprocessing options (the benchmark's argument):
//   0 none; 1 feature alignment; 2 feature alignment and noise reduction;
//   3 feature alignment, noise reduction and automatic deghosting (strength 50, darkest photo).
// - BM_MergeThroughWindows: the application's road: "Load Bracketed Photos...", the merge-options
//   window with those options, the progress window shown while the run's reports reach the main
//   thread, which draws them, until the merged document holds its image and its window shows it.
//   A photo opened before (File > Open) keeps a document window of its own on screen the whole
//   time. With deghosting, the deghosting dialog (with its previews) is answered on the way.
//   Counters: the texts the progress window showed and the paints its text and bar received.
// - BM_MergeEngineOnly: the same run's work (load, noise reduction, alignment, merge, the steps
//   after it, the reduced copies and the dump file of the sources) with its reports dropped.
//   Like the windows it first checks the photos and reads their metadata (the photo selection's
//   checks), and at the end renders the merged image for the screen at the document's size
//   (what the document window shows). With deghosting it also makes what the deghosting dialog must make for the same answers,
//   without its window: the preview stack, the plain preview merge shown at opening and the
//   automatic previews after the strength and after the base photo were chosen; the full-size
//   merge then takes the same base photo as through the windows (the first row of the
//   dialog's list: the darkest photo).
// Run it offscreen (QT_QPA_PLATFORM=offscreen) and on an X display (QT_QPA_PLATFORM=xcb,
// DISPLAY set, e.g. under Xvfb: bench/merge_window_xvfb.sh runs both) to see what drawing the
// reports costs.
#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/merge/qt/DeghostingController.h"
#include "app/merge/qt/LoadPhotosController.h"
#include "app/merge/qt/PreprocessingController.h"
#include "app/merge/qt/deghosting_model.h"
#include "app/merge/qt/merge_run.h"
#include "app/merge/qt/preprocessing_options.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/allocator_settings.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/application_wiring.h"
#include "bench/bench_faults.h"
#include "bench/bench_folders.h"
#include "platform/document.h"
#include "platform/dock_tile.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"

namespace {

using vt::bench::minorFaults;
using namespace vt::app;

const QString kBracket = QStringLiteral(VT_DATA_DIR "/bracket_stilllife/");

QApplication& application() {
  static int argc = 1;
  static char name[] = "merge_window_bench";
  static char* argv[] = {name, nullptr};
  // As the application's start-up does, before any thread or window (both runs share it).
  static const bool allocator = (vt::app::applyAllocatorSettings(), true);
  (void)allocator;
  // Left to the end of the process: torn down by the exit handlers, after the objects Qt made
  // for it, it crashed the program at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Preferences of the benchmark's own; the finishing touch is not opened after the merge.
void privateFolders() {
  vt::bench::privateFolders();
  auto& p = vt::platform::Preferences::standard();
  p.setString(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  p.synchronize();
}

// The options of each argument.
struct Options {
  bool align, nr, ghost;
};
Options optionsOf(const benchmark::State& state) {
  const int a = static_cast<int>(state.range(0));
  return {a >= 1, a >= 2, a >= 3};
}
constexpr float kGhostStrength = 50;

std::vector<MyDocument*> openDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : vt::platform::DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

// Runs the event loop, as the application's main thread does, until `done` holds (checked
// every millisecond, so that the end of a merge is seen within one), for `limitMs` at the most
// (ten minutes unless given).
bool serveUntil(const std::function<bool()>& done, qint64 limitMs = 600000) {
  QEventLoop loop;
  QTimer check;
  check.setTimerType(Qt::PreciseTimer);
  QElapsedTimer t;
  t.start();
  QObject::connect(&check, &QTimer::timeout, [&] {
    if (done() || t.elapsed() > limitMs) loop.quit();
  });
  check.start(1);
  if (!done()) loop.exec();
  return done();
}

void press(QAbstractButton* b) {
  if (b) b->click();
}

// Counts the paints the progress window's text and bar receive.
struct PaintCounter : QObject {
  int paints = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(o, e);
  }
};

void BM_MergeThroughWindows(benchmark::State& state) {
  application();
  privateFolders();
  const Options opt = optionsOf(state);
  vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
  vt::testing::ScriptedPrompts prompts;
  ApplicationFrame frame;
  ApplicationWiring wiring(frame);
  // A document window that stays on screen while the merges run.
  prompts.expectOpenPanel(QStringList{kBracket + "ev-3.tif"});
  frame.menu().action(QStringLiteral("openDocument"))->trigger();
  const std::vector<MyDocument*> before = openDocuments();
  if (before.size() != 1) {
    state.SkipWithError("the photo did not open");
    return;
  }
  // The opened photo's window is drawn, and its loading progress window gone, before the
  // timing starts: that first paint belongs to File > Open, not to the merges. (Left to the
  // event loop, it came with the first merge's photo selection, inside the timed region.)
  {
    PaintCounter openedPaints;
    vt::platform::WindowController* openedWindow = before[0]->vtController();
    QWidget* opened = openedWindow && openedWindow->isWindowLoaded() ? openedWindow->window() : nullptr;
    // The window's own area is covered by its views, which receive the paints.
    std::vector<QWidget*> parts;
    if (opened) {
      parts.push_back(opened);
      for (QWidget* child : opened->findChildren<QWidget*>()) parts.push_back(child);
    }
    for (QWidget* part : parts) part->installEventFilter(&openedPaints);
    serveUntil(
        [&] {
          return (!opened || openedPaints.paints > 0) && !before[0]->windowControllerNamed(QStringLiteral("Progress"));
        },
        10000);
    for (QWidget* part : parts) part->removeEventFilter(&openedPaints);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  double texts = 0, paints = 0;
  double faults = 0;
  for (auto _ : state) {
    const long faultsBefore = minorFaults();
    prompts.expectModal([&](vt::platform::WindowController& wc) {
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      // The merged image is shown; the tone-mapping workspace does not open after the merge.
      wc.window()->findChild<QCheckBox*>(QStringLiteral("chkShowHDR"))->setChecked(true);
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    prompts.expectOpenPanel(QStringList{kBracket + "ev+0.tif", kBracket + "ev-3.tif", kBracket + "ev-6.tif"});
    frame.menu().action(QStringLiteral("radianceMap"))->trigger();
    MyDocument* doc = nullptr;
    for (MyDocument* d : openDocuments())
      if (d != before[0]) doc = d;
    if (!doc) {
      state.SkipWithError("no document");
      break;
    }
    auto* options =
        dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
    if (!options) {
      state.SkipWithError("no merge options");
      break;
    }
    QWidget* w = options->window();
    w->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(opt.align);
    w->findChild<QRadioButton*>(QStringLiteral("btnAlign2"))->setChecked(true);  // feature alignment
    w->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(opt.ghost);
    w->findChild<QCheckBox*>(QStringLiteral("chkNR"))->setChecked(opt.nr);
    if (opt.ghost)
      prompts.expectModal([](vt::platform::WindowController& dialog) {
        QWidget* d = dialog.window();
        press(d->findChild<QRadioButton*>(QStringLiteral("optDeghostAutomatic")));
        auto* strength = d->findChild<QLineEdit*>(QStringLiteral("txtDeghostingStrength"));
        strength->setText(QString::number(kGhostStrength));
        emit strength->editingFinished();
        d->findChild<QTableWidget*>(QStringLiteral("tblSourcePhotoThumbnails"))->selectRow(0);
        press(d->findChild<QPushButton*>(QStringLiteral("btnOK")));
      });
    PaintCounter counter;
    int shown = 0;
    // Each progress window the run opens (a second one after the deghosting dialog) is watched.
    std::vector<QPointer<QWidget>> watched;
    auto watchProgress = [&] {
      auto* progress = doc->windowControllerNamed(QStringLiteral("Progress"));
      if (!progress || !progress->isWindowLoaded()) return;
      QWidget* pw = progress->window();
      for (const QPointer<QWidget>& p : watched)
        if (p == pw) return;
      watched.emplace_back(pw);
      auto* text = pw->findChild<QLineEdit*>(QStringLiteral("txtProgress"));
      auto* bar = pw->findChild<QProgressBar*>(QStringLiteral("progressBar"));
      text->installEventFilter(&counter);
      bar->installEventFilter(&counter);
      QObject::connect(text, &QLineEdit::textChanged, &counter, [&] { ++shown; });
    };
    press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
    watchProgress();
    if (!serveUntil([&] {
          watchProgress();
          return doc->imageDataHDR() != nullptr && !options->running();
        }))
      state.SkipWithError("merge did not end");
    state.PauseTiming();
    faults += static_cast<double>(minorFaults() - faultsBefore);
    texts += shown;
    paints += counter.paints;
    for (MyDocument* d : openDocuments())
      if (d != before[0]) delete d;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["texts"] = texts / static_cast<double>(state.iterations());
  state.counters["paints"] = paints / static_cast<double>(state.iterations());
  state.counters["faults"] = faults / static_cast<double>(state.iterations());
  for (MyDocument* d : openDocuments()) delete d;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  vt::platform::setScreenOverrideForTesting(std::nullopt);
}
BENCHMARK(BM_MergeThroughWindows)
    ->Arg(0)->Arg(1)->Arg(2)->Arg(3)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

struct QuietHost : MergeRunHost {
  void alert(const std::string&, const std::string&, const std::string&) override {}
  void post(const std::string&, const void*, const std::string&, float) override {}
  void log(const std::string&) override {}
};

void BM_MergeEngineOnly(benchmark::State& state) {
  application();
  privateFolders();
  const Options opt = optionsOf(state);
  MergeRunOptions o;
  o.filePaths = QStringList{kBracket + "ev+0.tif", kBracket + "ev-3.tif", kBracket + "ev-6.tif"};
  // The exposure times of the frames (1/60, 1/480, 1/3840 s), as the options window has them.
  o.deltaT = {1.0f / 60, 1.0f / 480, 1.0f / 3840};
  o.nbProc = vt::platform::engineThreadCount();
  o.choices.needAlignment = opt.align;
  o.choices.alignmentType = 1;
  o.choices.needGhostRemoval = opt.ghost;
  o.choices.needNoiseReduction = opt.nr;
  QuietHost host;
  double faults = 0;
  for (auto _ : state) {
    const long faultsBefore = minorFaults();
    LoadPhotosController selection;
    selection.ajouteFichiers(o.filePaths);
    if (selection.checkSourceAndGetInfo() != 0) state.SkipWithError("the photos did not pass the checks");
    auto run = std::make_unique<MergeRun>(o, 1240, 846, 3, 8, &host);
    if (run->loadImagesBufData() < 0) state.SkipWithError("load failed");
    if (opt.nr) run->doNR();
    if (opt.align) run->doAlign();
    bool merged;
    if (opt.ghost) {
      // The dialog's previews: the plain merge at opening, then the automatic previews at the
      // chosen strength, first with the middle photo of the list, then with the first row's.
      DeghostingModel dialog;
      dialog.setImageCount(run->kMax);
      dialog.setDeltaT(run->options().deltaT);
      dialog.setCamCurve(MergeToHDR().makeCurve(run->trc > 0 ? run->trc : 2.2f, 0));
      const std::int32_t sourceDims[13] = {run->iMax, run->jMax, run->spp, run->bps};
      const std::int32_t previewDims[13] = {DeghostingController::kPreviewBoxWidth,
                                            DeghostingController::kPreviewBoxHeight, 3, 8};
      dialog.downsizeSourcePhotosForPreview({run->stack.pixels.data(), run->stack.pixels.size()}, sourceDims,
                                            previewDims);
      dialog.buildPhotoList(0, 0);
      const QImage opening = dialog.calculatedPreviewImage();
      dialog.isInit = false;
      dialog.automatic = true;
      dialog.selectRow(run->kMax / 2);
      dialog.strength = static_cast<int>(kGhostStrength);
      const QImage atStrength = dialog.calculatedPreviewImage();
      dialog.selectRow(0);
      const QImage withBase = dialog.calculatedPreviewImage();
      if (opening.isNull() || atStrength.isNull() || withBase.isNull()) state.SkipWithError("no preview");
      MergeToHDR front(&host);
      run->prepareFront(front);
      front.setIndexBasePhoto(dialog.indexBasePhoto);
      const std::int32_t ghost[2] = {2, deghostingDetectionLevel(kGhostStrength)};
      merged = run->merge(ghost, &front);
    } else {
      merged = run->merge();
    }
    if (!merged) state.SkipWithError("merge failed");
    run->postMergeSteps();
    run->prepareSourceCopies();
    if (!run->lowResSourceImages || run->sourceDumpFailed) state.SkipWithError("no reduced copies or dump");
    QImage screen(run->iMax, run->jMax, QImage::Format_RGB888);
    renderRgbeScreen(run->radianceMap->data(), run->iMax, run->jMax, run->imMoy, 1.0f, o.nbProc, screen.bits(),
                     screen.bytesPerLine());
    benchmark::DoNotOptimize(screen.bits());
    benchmark::DoNotOptimize(run->radianceMap->data());
    state.PauseTiming();
    faults += static_cast<double>(minorFaults() - faultsBefore);
    run.reset();  // and its dump file
    state.ResumeTiming();
  }
  state.counters["faults"] = faults / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MergeEngineOnly)
    ->Arg(0)->Arg(1)->Arg(2)->Arg(3)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
