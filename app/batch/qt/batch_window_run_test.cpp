// The batch window's run through its real widgets, with set steps of the test's own: OK
// starts the run on the job copied at OK, the window shows its running state, the report
// and the results link; Stop and closing reach the run while it waits at a gate in its first
// process. No sleeps: the test waits in event loops ended by the awaited event.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>


#include <QRegularExpression>
#include <QScrollBar>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/batch/batch_saving.h"
#include "testing/write_failure.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/quit_guard.h"
#include "app/batch/qt/batch_qt_test_support.h"
#include "app/batch/qt/bracketed_run.h"
#include "app/batch/qt/batch_window_test_fixture.h"
#include "files/exif_reader.h"
#include "files/xmp_reader.h"
#include "platform/image_decoder.h"
#include "tessaline/test_support.h"

namespace vt::app::batch {
namespace {

using test::BatchWindowTest;
using test::Gate;

// Steps that write small files for the HDR file and each result.
class FileSteps : public BatchSetSteps {
 public:
  explicit FileSteps(BatchStepsHost host) : host_(std::move(host)) {}
  int fileType(const QString&) override { return 2; }
  void listFolder(BatchJob&, const QString&) override {}
  BatchSetLoad loadSet(BatchSetInfo&, QString&) override { return {}; }
  BatchMergeResult mergeAndWriteHdr(BatchSetInfo& set, const QString& ext) override {
    set.hdrPath = QDir(set.resPath).filePath(QStringLiteral("Set%1%2").arg(set.number).arg(ext));
    return touch(set.hdrPath) ? BatchMergeResult::Written : BatchMergeResult::WriteFailed;
  }
  QString resultName(const BatchSetInfo& set, const PresetRecord& entry, const QString& ext) override {
    return QDir(set.resPath).filePath(QStringLiteral("Set%1%2%3").arg(set.number).arg(entry.value("PresetName").toString(), ext));
  }
  BatchProcessResult process(BatchSetInfo&, const PresetRecord&, float) override {
    BatchProcessResult r;
    r.kind = BatchProcessResult::Image;
    return r;
  }
  bool saveResult(BatchSetInfo&, const PresetRecord&, const QString& path, int) override { return touch(path); }
  bool removeFile(const QString& path) override { return QFile::remove(path); }
  void alert(const QString& title, const QString& message) override { host_.alert(title, message); }
  void reportUpdated() override { host_.reportUpdated(); }

 private:
  static bool touch(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) && f.write("x", 1) == 1;
  }
  BatchStepsHost host_;
};

// Other steps, whose first process waits at the gate after telling the test (on the main
// thread) that it got there.
class HeldSteps : public BatchSetSteps {
 public:
  HeldSteps(std::unique_ptr<BatchSetSteps> inner, Gate& gate, QEventLoop* reached)
      : inner_(std::move(inner)), gate_(gate), reached_(reached) {}
  int fileType(const QString& p) override { return inner_->fileType(p); }
  void listFolder(BatchJob& job, const QString& f) override { inner_->listFolder(job, f); }
  BatchSetLoad loadSet(BatchSetInfo& set, QString& report) override { return inner_->loadSet(set, report); }
  void reduceNoise(BatchSetInfo& set) override { inner_->reduceNoise(set); }
  bool align(BatchSetInfo& set) override { return inner_->align(set); }
  BatchMergeResult mergeAndWriteHdr(BatchSetInfo& set, const QString& ext) override {
    return inner_->mergeAndWriteHdr(set, ext);
  }
  QString resultName(const BatchSetInfo& set, const PresetRecord& e, const QString& ext) override {
    return inner_->resultName(set, e, ext);
  }
  BatchProcessResult process(BatchSetInfo& set, const PresetRecord& e, float ev) override {
    if (first_) {
      first_ = false;
      if (reached_) QMetaObject::invokeMethod(reached_, &QEventLoop::quit, Qt::QueuedConnection);
      gate_.wait();
    }
    return inner_->process(set, e, ev);
  }
  bool saveResult(BatchSetInfo& set, const PresetRecord& e, const QString& path, int depth) override {
    return inner_->saveResult(set, e, path, depth);
  }
  bool saveCustomSettings(BatchSetInfo& set, const PresetRecord& e) override { return inner_->saveCustomSettings(set, e); }
  bool removeFile(const QString& path) override { return inner_->removeFile(path); }
  void alert(const QString& t, const QString& m) override { inner_->alert(t, m); }
  void reportUpdated() override { inner_->reportUpdated(); }
  QString takeReportLines() override { return inner_->takeReportLines(); }

 private:
  std::unique_ptr<BatchSetSteps> inner_;
  Gate& gate_;
  QEventLoop* reached_;
  bool first_ = true;
};

// The bracketed run, whose stop request also opens the gate (as a real step reaches its
// check point).
class GatedRun : public BracketedRun {
 public:
  GatedRun(const BatchJob& job, std::unique_ptr<BatchSetSteps> steps, Gate& gate)
      : BracketedRun(job, std::move(steps)), gate_(gate) {}
  void requestStop() override {
    BracketedRun::requestStop();
    gate_.stop();
  }

 private:
  Gate& gate_;
};

class BatchWindowRunTest : public BatchWindowTest {
 protected:
  void SetUp() override {
    BatchWindowTest::SetUp();
    BatchRunHost::setDesktopOpener([this](const QString& p) {
      opened_ << p;
      return true;
    });
  }
  void TearDown() override {
    BatchRunHost::setDesktopOpener(nullptr);
    BatchWindowTest::TearDown();
  }
  // A window over the test's photos (three sets of three and one photo), its run made by
  // the gated steps.
  BatchController* openRunWindow(QString source = {}) {
    BatchController* c = open();
    prompts_.expectOpenPanel(QStringList{source.isEmpty() ? photos() : source});
    click(c, "btnChooseSource");
    c->setRunFactory([this](const BatchJob& job, BatchStepsHost host) {
      ++runs_;
      job_ = job;
      std::unique_ptr<BatchSetSteps> steps;
      if (realSteps_) steps = makeBatchImagingSteps(job, std::move(host));
      else steps = std::make_unique<FileSteps>(std::move(host));
      auto run = std::make_unique<GatedRun>(job, std::make_unique<HeldSteps>(std::move(steps), gate_, &reached_), gate_);
      run_ = run.get();
      return run;
    });
    return c;
  }
  static void waitForEnd(BatchController* c) {
    QEventLoop loop;
    QObject::connect(c->runHost(), &BatchRunHost::runEnded, &loop, &QEventLoop::quit);
    if (c->runHost()->isRunning()) loop.exec();
  }
  // OK with the gate closed: returns once the run holds before its first process.
  void startHeld(BatchController* c) {
    gate_.close();
    click(c, "btnOK");
    reached_.exec();
  }
  // Stop while the run holds in its first process: the report once the run has ended.
  QString stopDuringTheFirstProcess(BatchController* c) {
    startHeld(c);
    click(c, "btnStop");
    waitForEnd(c);
    return find<QTextEdit>(c, "tvwReport")->toPlainText();
  }
  QString results() const { return QDir(QString::fromStdString(source_.path())).filePath("VantoralResults1"); }
  QStringList written() const {
    return QDir(results()).entryList(QDir::Files, QDir::Name);
  }

  Gate gate_{true};  // closed by a test to hold the first process
  QEventLoop reached_;
  bool realSteps_ = false;  // the imaging steps instead of the file-writing ones
  int runs_ = 0;
  BatchJob job_;
  GatedRun* run_ = nullptr;
  QStringList opened_;
};

// A second click where OK was, just after OK started a run, must not stop it: the row keeps
// its places while OK and Cancel are hidden.
TEST_F(BatchWindowRunTest, StopKeepsItsOwnPlaceAndOksPlaceDoesNothing) {
  BatchController* c = openRunWindow();
  QWidget* w = c->window();
  w->layout()->activate();
  auto* ok = find<QPushButton>(c, "btnOK");
  auto* stop = find<QPushButton>(c, "btnStop");
  const QPoint okCentre = ok->mapTo(w, ok->rect().center());
  const QRect stopIdle(stop->mapTo(w, QPoint(0, 0)), stop->size());
  startHeld(c);
  w->layout()->activate();
  ASSERT_FALSE(ok->isVisible());
  const QRect stopRunning(stop->mapTo(w, QPoint(0, 0)), stop->size());
  EXPECT_EQ(stopRunning, stopIdle);
  EXPECT_FALSE(stopRunning.contains(okCentre));
  QWidget* under = w->childAt(okCentre);
  EXPECT_NE(under, stop);
  QTest::mouseClick(under ? under : w, Qt::LeftButton, {}, under ? under->mapFrom(w, okCentre) : okCentre);
  QCoreApplication::processEvents();
  EXPECT_FALSE(run_->stopRequested());
  EXPECT_TRUE(c->runHost()->isRunning());
  EXPECT_EQ(runs_, 1);
  gate_.release();
  waitForEnd(c);
  EXPECT_FALSE(find<QTextEdit>(c, "tvwReport")->toPlainText().contains("stopped by user"));
  EXPECT_TRUE(ok->isVisible());
  EXPECT_TRUE(ok->isEnabled());
}

TEST_F(BatchWindowRunTest, OkRunsTheJobAndTheReportEndsWithTheResultsLink) {
  BatchController* c = openRunWindow();
  const QString preset = find<QComboBox>(c, "cmbPreset")->currentText();
  ASSERT_FALSE(preset.isEmpty());
  gate_.close();
  click(c, "btnOK");
  ASSERT_EQ(runs_, 1);
  // The run's copy holds the single preset ("Set") and the window's choices.
  ASSERT_TRUE(job_.listRequestedHdrProcesses);
  ASSERT_EQ(job_.listRequestedHdrProcesses->size(), 1);
  EXPECT_EQ(job_.listRequestedHdrProcesses->first().value("PresetName").toString(), preset);
  reached_.exec();

  // Running: only Stop is usable; the title carries the badge.
  QWidget* w = c->window();
  EXPECT_TRUE(w->windowTitle().contains("Batching"));
  EXPECT_TRUE(find<QProgressBar>(c, "avancementIndicator")->isVisible());
  EXPECT_FALSE(find<QPushButton>(c, "btnOK")->isVisible());
  EXPECT_FALSE(find<QPushButton>(c, "btnCancel")->isVisible());
  auto* stop = find<QPushButton>(c, "btnStop");
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_FALSE(stop->isFlat());
  EXPECT_EQ(stop->toolTip(), "Stops the batch after completing current combination");
  // A change made now applies to the next run, not to this one.
  choose(c, "selSaveAs", "TIFF 16-bit");
  gate_.release();
  waitForEnd(c);

  auto* report = find<QTextEdit>(c, "tvwReport");
  const QString text = report->toPlainText();
  EXPECT_TRUE(text.contains("> Set 1 of 3\n> Loading 3 images starting from IMG_1.jpg \n")) << text.toStdString();
  EXPECT_TRUE(text.contains("> Processing with Preset " + preset + " ...\n"));
  EXPECT_TRUE(text.endsWith("*** Batch successfully completed ***\nResults are in:\n" + results() + "\n"))
      << text.toStdString();
  for (const QString& f : written()) EXPECT_FALSE(f.endsWith(".tif")) << f.toStdString();
  EXPECT_TRUE(written().contains("Set1" + preset + ".jpg"));

  // Idle again.
  EXPECT_EQ(w->windowTitle(), "Batch Processing");
  EXPECT_FALSE(find<QProgressBar>(c, "avancementIndicator")->isVisible());
  EXPECT_TRUE(find<QPushButton>(c, "btnOK")->isVisible());
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_TRUE(stop->isFlat());
  EXPECT_TRUE(stop->toolTip().isEmpty());

  // The results line's path opens the folder.
  ASSERT_TRUE(test::clickOnText(report, results()));
  EXPECT_EQ(opened_, QStringList{results()});
}

TEST_F(BatchWindowRunTest, StopDuringTheFirstProcessEndsAfterIt) {
  BatchController* c = openRunWindow();
  const QString text = stopDuringTheFirstProcess(c);
  // That process was finished and saved; no summary, no link.
  EXPECT_TRUE(text.endsWith("*** Batch stopped by user\n")) << text.toStdString();
  EXPECT_FALSE(text.contains("completed"));
  EXPECT_FALSE(text.contains("Results are in"));
  // The intermediate HDR file of the tone mapping stays, as the run ends at once.
  EXPECT_EQ(written().filter(".jpg").size(), 1);
  EXPECT_FALSE(find<QTextEdit>(c, "tvwReport")->toHtml().contains("href"));
  EXPECT_TRUE(find<QPushButton>(c, "btnOK")->isVisible());
}

// While a run lasts the window does not close (its close button is hidden): the run goes on
// to its end, and the window closes after it.
TEST_F(BatchWindowRunTest, ClosingTheWindowWaitsForTheEndOfTheRun) {
  BatchController* c = openRunWindow();
  startHeld(c);
  EXPECT_FALSE(c->window()->close());
  EXPECT_TRUE(c->window()->isVisible());
  EXPECT_TRUE(c->runHost()->isRunning());
  EXPECT_FALSE(run_->stopRequested());
  gate_.release();
  waitForEnd(c);
  EXPECT_TRUE(find<QTextEdit>(c, "tvwReport")->toPlainText().contains("*** Batch successfully completed ***"));
  EXPECT_EQ(written().filter(".jpg").size(), 3);
  EXPECT_TRUE(c->window()->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(BatchWindowRunTest, OkWithoutProcessesAlertsUnlessTheJobOnlyWritesHdrFiles) {
  BatchController* c = openRunWindow();
  click(c, "optProcessMultiple");
  prompts_.expectAlert(0);
  click(c, "btnOK");
  EXPECT_EQ(runs_, 0);
  ASSERT_EQ(prompts_.records().back().title, "Error");
  EXPECT_EQ(prompts_.records().back().message,
            "There are no settings specified. Please set at least one preset or custom settings.");

  // Generate HDR and skip tone mapping with an empty list: the run writes the HDR files.
  click(c, "chkGenerateHDR");
  click(c, "chkSkipTonemapping");
  click(c, "btnOK");
  ASSERT_EQ(runs_, 1);
  waitForEnd(c);
  EXPECT_TRUE(written().contains("Set1.hdr"));
  EXPECT_FALSE(find<QTextEdit>(c, "tvwReport")->toPlainText().contains("Processing with"));
  EXPECT_TRUE(find<QTextEdit>(c, "tvwReport")->toPlainText().contains("*** Batch successfully completed ***"));
}

// Every line of a report stands on its own line: the markers of progress, errors and the
// closing lines begin lines, never follow text.
void expectOneLinePerStep(const QString& text) {
  EXPECT_FALSE(text.contains(QRegularExpression("[^\n](\\*\\*\\* |## |> [A-Z])"))) << text.toStdString();
  EXPECT_TRUE(text.endsWith("\n")) << text.toStdString();
}

TEST_F(BatchWindowRunTest, UnwritableDestinationStopsTheRunBeforeAnySetIsLoaded) {
  const QString source = photos();
  for (const test::UnwritableDestination& k : test::kUnwritableDestinations) {
    SCOPED_TRACE(k.what);
    vt::testing::TempDir place;
    const QString folder = test::makeUnwritableDestination(k, place);
    if (folder.isEmpty()) continue;
    BatchController* c = openRunWindow(source);
    click(c, "mtrSelectDestRow1");
    prompts_.expectOpenPanel(QStringList{folder});
    click(c, "btnChooseDest");
    prompts_.expectAlert(0);
    click(c, "btnOK");
    waitForEnd(c);
    const QString text = find<QTextEdit>(c, "tvwReport")->toPlainText();
    EXPECT_EQ(text, "## Error: Cannot write into the destination folder " + folder + " - " + k.reason +
                        " - Batch not started\n*** Batch could not proceed\n");
    EXPECT_EQ(prompts_.records().back().title, "Error");
    if (k.needsNonRoot)
      EXPECT_EQ(prompts_.records().back().message,
                "Destination folder cannot be written - Cannot run batch.\r\n\r\n" + folder + "\r\n" + k.reason +
                    "\r\n\r\nPlease choose a destination location or check option Same as source.\r\n\r\n");
    if (k.needsNonRoot) ::chmod(QFile::encodeName(folder).constData(), 0700);
  }
  EXPECT_TRUE(written().isEmpty());
}

TEST_F(BatchWindowRunTest, NineFilesInSetsOfFourNameTheNinthAndEachSetIsAnnounced) {
  for (int i = 1; i <= 9; ++i) {
    test::Exposure e;
    e.expDen = 15 << ((i - 1) % 4);
    test::writePhoto(source_.file("P" + std::to_string(i) + ".jpg"), e);
  }
  BatchController* c = openRunWindow(QString::fromStdString(source_.path()));
  choose(c, "cmbBrackets", "4");
  click(c, "btnOK");
  waitForEnd(c);
  const QString text = find<QTextEdit>(c, "tvwReport")->toPlainText();
  EXPECT_TRUE(text.contains("## Note: P9.jpg is not processed - it is left over after the last set of the folder\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("> Set 1 of 2\n> Loading 4 images starting from P1.jpg \n")) << text.toStdString();
  EXPECT_TRUE(text.contains("> Set 2 of 2\n> Loading 4 images starting from P5.jpg \n")) << text.toStdString();
  EXPECT_FALSE(text.contains("Set 3"));
  EXPECT_TRUE(text.contains("*** Batch successfully completed ***\n"));
  expectOneLinePerStep(text);
  // The view shows the newest line.
  QScrollBar* bar = find<QTextEdit>(c, "tvwReport")->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(BatchWindowRunTest, StopSaysStoppedNeverCompleted) {
  BatchController* c = openRunWindow();
  const QString text = stopDuringTheFirstProcess(c);
  EXPECT_FALSE(text.contains("completed")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("*** Batch stopped by user\n"));
  expectOneLinePerStep(text);
}

TEST_F(BatchWindowRunTest, QuittingDuringARunAsksAndCancelLetsEverySetFinish) {
  BatchController* c = openRunWindow();
  startHeld(c);
  prompts_.expectAlert(1);  // Cancel
  {
    // The application's quit command asks, and Cancel keeps it running.
    vt::app::AppDelegate delegate;
    EXPECT_FALSE(delegate.requestTermination());
  }
  ASSERT_FALSE(prompts_.records().empty());
  EXPECT_EQ(prompts_.records().back().title, "A batch is running");
  EXPECT_EQ(prompts_.records().back().buttons, (QStringList{"Stop and Quit", "Cancel"}));
  EXPECT_TRUE(c->runHost()->isRunning());
  gate_.release();
  waitForEnd(c);
  const QString preset = job_.listRequestedHdrProcesses->first().value("PresetName").toString();
  for (int set = 1; set <= 3; ++set) EXPECT_TRUE(written().contains(QString("Set%1%2.jpg").arg(set).arg(preset))) << set;
  EXPECT_TRUE(find<QTextEdit>(c, "tvwReport")->toPlainText().contains("*** Batch successfully completed ***"));
  // With no run going on, quitting asks nothing.
  const std::size_t asked = prompts_.records().size();
  EXPECT_TRUE(vt::app::quitGuardsAllowQuit());
  EXPECT_EQ(prompts_.records().size(), asked);
}

TEST_F(BatchWindowRunTest, StopAndQuitEndsTheRunAfterTheFileItIsWriting) {
  BatchController* c = openRunWindow();
  startHeld(c);
  GatedRun* run = run_;
  prompts_.expectAlert(0);  // Stop and Quit
  EXPECT_TRUE(vt::app::quitGuardsAllowQuit());
  // The run has ended: the set being processed was finished and saved, nothing more.
  EXPECT_TRUE(run->report().endsWith("*** Batch stopped by user\r\n"));
  EXPECT_EQ(written().filter(".jpg").size(), 1);
  waitForEnd(c);
}

TEST_F(BatchWindowRunTest, TheDestinationFieldShowsTheFolderTheRunUses) {
  BatchController* c = openRunWindow();
  const QString source = QString::fromStdString(source_.path()), chosen = QString::fromStdString(dest_.path());
  auto* field = find<QLineEdit>(c, "txtDestPath");
  click(c, "mtrSelectDestRow1");
  prompts_.expectOpenPanel(QStringList{chosen});
  click(c, "btnChooseDest");
  EXPECT_EQ(field->text(), chosen);
  click(c, "mtrSelectDestRow0");
  EXPECT_EQ(field->text(), source);
  click(c, "btnOK");
  waitForEnd(c);
  EXPECT_EQ(job_.destinationType, 0);
  // "Chosen folder" again: the field and the next run use the chosen folder.
  click(c, "mtrSelectDestRow1");
  EXPECT_EQ(field->text(), chosen);
  click(c, "btnOK");
  waitForEnd(c);
  EXPECT_EQ(job_.destPath, chosen);
  EXPECT_FALSE(QDir(chosen).entryList(QDir::Files).isEmpty());
}

// The still-life bracket through the window with the imaging steps: merged into a Radiance
// file, tone-mapped with the built-in "Default" and fused by a custom Fusion/Natural entry,
// finished with "Mild Contrast" and saved as JPEG under naming option 1.
class BatchWindowRoadTest : public BatchWindowRunTest {
 protected:
  BatchController* stillLifeWindow() {
    for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"})
      EXPECT_TRUE(QFile::copy(QString::fromStdString(vt::testing::data_path(std::string("bracket_stilllife/") + name)),
                              QString::fromStdString(source_.file(name))));
    realSteps_ = true;
    BatchController* c = openRunWindow(QString::fromStdString(source_.path()));
    choose(c, "cmbBrackets", "3");
    // The bracket is aligned already: without alignment the results keep the bracket's size.
    click(c, "btnMorePreprocessingOptions");
    click(c, "chkAlign");
    click(c, "btnOKSettingsHDR");
    click(c, "chkGenerateHDR");
    click(c, "optProcessMultiple");
    click(c, "btnAddUpdateSettings");
    choose(c, "cmbMultSettingsPreset", "Default");
    click(c, "btnMultSettingsAddPreset");
    choose(c, "cmbMultSettingsCustom", "Fusion/Natural");
    prompts_.expectModal([](vt::platform::WindowController& wc) {
      QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnOK"), Qt::LeftButton);
    });
    click(c, "btnMultSettingsSetCustom");
    find<QCheckBox>(c, "chkSaveCustomSettings")->setChecked(true);
    click(c, "btnMultSettingsOK");
    choose(c, "cmbContrastPreset", "Mild Contrast");
    click(c, "btnNaming");
    click(c, "mtrNamingOptionRow0");
    find<QCheckBox>(c, "chkShortName")->setChecked(false);
    click(c, "btnNamingOK");
    const BatchJob job = c->currentJob();
    EXPECT_EQ(job.namingOption, 1);
    EXPECT_EQ(job.saveFormatLDR, kJpegIndex);
    EXPECT_EQ(job.saveFormatHDR, 0);
    EXPECT_FALSE(job.align);
    EXPECT_EQ(job.listRequestedHdrProcesses.value_or(QList<PresetRecord>{}).size(), 2);
    return c;
  }
  QString out(const char* name) const { return QDir(results()).filePath(QString::fromLatin1(name)); }
};

// A destination that fills up (the write-failure hook: every write fails as on a full disk):
// each file the run could not write is named with the system's reason, the tone mapping
// that reads the HDR file back names it, and no line reports an "error code is 0".
TEST_F(BatchWindowRoadTest, AFullDestinationNamesEveryFileAndTheReason) {
  BatchController* c = stillLifeWindow();
  {
    vt::testing::WriteFailureScope full;
    click(c, "btnOK");
    waitForEnd(c);
  }
  const QString report = find<QTextEdit>(c, "tvwReport")->toPlainText();
  const QString hdr = out("Set013from_ev+0.hdr");
  EXPECT_TRUE(report.contains("## Error when processing HDR merge - Could not save " + hdr + " - No space left on device"))
      << report.toStdString();
  EXPECT_TRUE(report.contains("## Error: Could not read image information for file  " + hdr + " - it could not be written"))
      << report.toStdString();
  EXPECT_TRUE(report.contains("## Could not save " + out("Set01Natural013from_ev+0.jpg") + " - No space left on device"))
      << report.toStdString();
  EXPECT_FALSE(report.contains("error code is 0", Qt::CaseInsensitive)) << report.toStdString();
  EXPECT_TRUE(report.endsWith("*** Batch could not proceed\n")) << report.toStdString();
  EXPECT_TRUE(QDir(results()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(BatchWindowRoadTest, BracketInFinishedPicturesOut) {
  BatchController* c = stillLifeWindow();
  click(c, "btnOK");
  waitForEnd(c);
  ASSERT_EQ(runs_, 1);
  const QList<PresetRecord> list = *job_.listRequestedHdrProcesses;
  const QString custom = list[1].value("PresetName").toString();
  const QString text = find<QTextEdit>(c, "tvwReport")->toPlainText();
  EXPECT_FALSE(text.contains("##")) << text.toStdString();
  EXPECT_TRUE(text.startsWith("> Set 1 of 1\n> Loading 3 images starting from ev+0.tif \n")) << text.toStdString();
  for (const QString& line : {QStringLiteral("> Merging 3 source images into HDR file...\n"),
                              QStringLiteral("> Processing with Preset Default ...\n"),
                              QStringLiteral("> Processing with  ") + custom + QStringLiteral(" ...\n")})
    EXPECT_TRUE(text.contains(line)) << line.toStdString();
  EXPECT_TRUE(text.endsWith("*** Batch successfully completed ***\nResults are in:\n" + results() + "\n"));

  EXPECT_EQ(written(), QStringList({"Natural01.xmp", "Set013from_ev+0.hdr", "Set01Default3from_ev+0.jpg",
                                    "Set01Natural013from_ev+0.jpg"}));
  EXPECT_GT(vt::tessaline::test::agreement_with_scene(out("Set013from_ev+0.hdr").toStdString(),
                                                      vt::testing::data_path("bracket_stilllife/gt.hdr"), 0.05f, 0.1),
            0.9);
  const std::pair<const char*, int> jpegs[] = {{"Set01Default3from_ev+0.jpg", list[0].value("PresetMethod").toInt()},
                                               {"Set01Natural013from_ev+0.jpg", list[1].value("PresetMethod").toInt()}};
  for (const auto& [name, method] : jpegs) {
    SCOPED_TRACE(name);
    const QByteArray path = QFile::encodeName(out(name));
    vt::platform::DecodedImage im;
    ASSERT_EQ(vt::platform::decode_image_file(path.toStdString(), &im), vt::platform::kDecodeOk);
    EXPECT_EQ(im.width, 1240);
    EXPECT_EQ(im.height, 846);
    vt::ExifInfo exif{};
    ASSERT_EQ(vt::getExifData(path.constData(), vt::kExifKindJpeg, &exif), 1);
    EXPECT_NEAR(exif.exposureTime, 1.0f / 480, 1e-6f);  // the median photo's
    ASSERT_GT(exif.xmp_datalen, 0);
    std::vector<char> packet(static_cast<std::size_t>(exif.xmp_datalen) + 1);
    EXPECT_EQ(vt::extract_xmp(path.constData(), exif.xmp_datalen, exif.xmp_offset, packet.data()), xmpMethodNumber(method));
  }

  // The results line opens the folder.
  ASSERT_TRUE(test::clickOnText(find<QTextEdit>(c, "tvwReport"), results()));
  EXPECT_EQ(opened_, QStringList{results()});
}

TEST_F(BatchWindowRoadTest, StopDuringTheFirstProcess) {
  BatchController* c = stillLifeWindow();
  const QString text = stopDuringTheFirstProcess(c);
  EXPECT_FALSE(text.contains("##")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("> Processing with Preset Default ...\n*** Batch stopped by user\n")) << text.toStdString();
  EXPECT_EQ(written(), QStringList({"Set013from_ev+0.hdr", "Set01Default3from_ev+0.jpg"}));
  EXPECT_FALSE(find<QTextEdit>(c, "tvwReport")->toHtml().contains("href"));
}

// With "Create 32-bit HDR file" unticked the set's HDR file serves its tone mapping only: a
// Stop during the set leaves the folder with the result finished, and no HDR file.
TEST_F(BatchWindowRoadTest, StopWithoutTheHdrFileAskedForLeavesNoHdrFile) {
  BatchController* c = stillLifeWindow();
  click(c, "chkGenerateHDR");
  ASSERT_FALSE(c->currentJob().generateHDR);
  const QString text = stopDuringTheFirstProcess(c);
  EXPECT_FALSE(text.contains("##")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("> Processing with Preset Default ...\n*** Batch stopped by user\n")) << text.toStdString();
  EXPECT_EQ(written(), QStringList({"Set01Default3from_ev+0.jpg"}));
}

}  // namespace
}  // namespace vt::app::batch
