// The "Merge to HDR Options" dialog through its widgets, and the merge run from "Load
// Bracketed Photos" to a saved Radiance file (offscreen, scripted panels).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>

#include <algorithm>
#include <fstream>

#include "app/merge/qt/MergeControllers.h"
#include "app/merge/qt/PreprocessingController.h"
#include "app/merge/qt/dialog_placement.h"
#include "app/merge/qt/merge_window_test_support.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentSaving.h"
#include "app/shell/MyDocument.h"
#include "app/shell/StringUtils.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/document.h"
#include "platform/notification_center.h"
#include "tessaline/test_support.h"
#include "testing/ramp_photo.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"
#include "testing/write_failure.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;

// The macro is a string literal joined to its neighbour at compile time. The trailing slash lets a
// file name be appended directly, as in kBracket + "ev+0.tif".
const QString kBracket = QStringLiteral(VT_DATA_DIR "/bracket_stilllife/");

using test::child;
using test::openDocuments;
using test::serveUntil;

// A test reaches the options window in one of two ways. optionsFor builds the placeholder document
// by hand, with free choice of paths, size and wait action; loadBracket goes through the program's
// own photo selection. In both cases the document holds the controller, so a test must not touch
// the controller once its document is gone.
class PreprocessingTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    VTWindowController::install();
  }
  void TearDown() override {
    for (MyDocument* doc : openDocuments()) delete doc;
    // Outside a running event loop Qt does not carry out deleteLater by itself, so the deletions
    // the documents left queued are delivered here, before the base fixture is taken down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MyDocument::setWindowControllerFactory(nullptr);
    // The starter is static and would outlive the test. Tests set lambdas that count into a local
    // variable by reference, so leaving one installed would let a later merge write to a dead
    // stack frame.
    MyDocument::setToneMappingStarter(nullptr);
    ShellTest::TearDown();
  }
  // A placeholder document with the options window of a merge of `paths` (records empty).
  PreprocessingController* optionsFor(MyDocument** made, const QStringList& paths, const ImageDims& dims,
                                      std::function<int()> automationWaitAction = {}) {
    // The document is handed to the shared controller, from which openDocuments finds it again:
    // TearDown deletes it unless the run or the test has done so. The window is not built here, so
    // a caller can still call setIsRaw before the first child lookup.
    auto* doc = new MyDocument;
    DocumentController::shared().addDocument(doc);
    doc->makeWindowControllers();
    auto* wc = new PreprocessingController(std::move(automationWaitAction));
    doc->addWindowController(wc);
    wc->setImageDims(dims);
    SourcePathsAndMeta s;
    const QByteArray record(240, '\0');
    // separateSrc takes one flat list in which paths and records alternate: two photos make four
    // entries, path, record, path, record.
    for (const QString& path : paths) s << path << record;
    wc->separateSrc(s);
    *made = doc;
    return wc;
  }
  // "Load Bracketed Photos" with `frames` chosen in the open panel: the placeholder document
  // and its options window.
  // A delegate with the program's controllers whose photo selection will load `frames`.
  void expectPhotoSelection(const QStringList& frames) {
    delegate_ = std::make_unique<AppDelegate>();
    delegate_->services().mergeControllers = &controllers_;
    // This handler runs later, inside processLoadPhotos, when this function has already returned,
    // so it must not refer to locals. Its press of btnLoad is what opens the panel that answers
    // with `frames`; btnOK then confirms the selection.
    prompts_->expectModal([&](vt::platform::WindowController& wc) {
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    prompts_->expectOpenPanel(frames);
  }
  // Checks here are EXPECT and not ASSERT, because a fatal assertion cannot be used in a function
  // that returns a value. On any other number of documents it returns null and leaves `made`
  // unset, so callers assert the result before they use the document.
  PreprocessingController* loadBracket(const QStringList& frames, MyDocument** made) {
    expectPhotoSelection(frames);
    delegate_->processLoadPhotos({}, 0);
    const auto docs = openDocuments();
    EXPECT_EQ(docs.size(), 1u);
    if (docs.size() != 1) return nullptr;
    *made = docs[0];
    // The cast gives null both when no controller has that name and when it is of another type, so
    // the check below covers both cases.
    auto* options =
        dynamic_cast<PreprocessingController*>(docs[0]->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
    EXPECT_TRUE(options && options->isWindowVisible());
    return options;
  }
  // The action returns 0, where the failed-load test passes one returning 1 to play a waiting
  // client. Declared before delegate_, which keeps a plain pointer to it: members are destroyed in
  // reverse order, so the delegate goes first.
  MergeControllers controllers_{[] { return 0; }};
  std::unique_ptr<AppDelegate> delegate_;
  // Brightest frame first, the reverse of the order the merge arranges them in, so a test can tell
  // whether the photos were sorted by exposure.
  static QStringList bracket(const QString& ext) {
    return {kBracket + "ev+0." + ext, kBracket + "ev-3." + ext, kBracket + "ev-6." + ext};
  }
};

TEST_F(PreprocessingTest, RestoredChoicesAndControlRules) {
  store(QStringLiteral("dummy"), 0);
  // Both numbers lie beyond their sliders' ranges on purpose, as an edited or outdated preferences
  // file might hold them.
  prefs().setDictionary(
      QStringLiteral("PreprocessingSettings"),
      QVariantMap{{QStringLiteral("AlignmentSettings"),
                   QVariantMap{{QStringLiteral("NeedAlignment"), 1}, {QStringLiteral("AlignmentType"), 1},
                               {QStringLiteral("MaxShift"), 999}}},
                  {QStringLiteral("NoiseSettings"),
                   QVariantMap{{QStringLiteral("NeedNoiseReduction"), 1}, {QStringLiteral("NoiseReductionStrength"), 160}}}});
  PreprocessingController wc;
  wc.setImageDims({100, 80, 3, 16});
  wc.window();
  auto* shift = child<QSlider>(wc, "sldAlignmentShift");
  // The stored 999 is held to the slider's own maximum, which is read from the widget and not
  // written here as a number.
  EXPECT_EQ(shift->value(), shift->maximum());
  // The stored 160 is cut to 100, and the text label checked at the end of the test follows the
  // slider and not the preference.
  EXPECT_EQ(child<QSlider>(wc, "sldNR")->value(), 100);
  EXPECT_TRUE(child<QRadioButton>(wc, "btnAlign2")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(wc, "chkPerspective")->isEnabled());
  // isHidden and not isVisible: the window was built but not shown, so isVisible would be false
  // for every widget in it and prove nothing.
  EXPECT_TRUE(child<QGroupBox>(wc, "boxRaw")->isHidden());
  auto* ok = child<QPushButton>(wc, "btnOK");
  // The title as the button draws it: its "&" doubled, not taken for a mnemonic.
  EXPECT_EQ(ok->text(), QStringLiteral("Align && Merge to HDR"));
  // The title depends on two boxes, and the clicks walk through the four combinations: alignment
  // alone, alignment with deghosting, deghosting alone, and neither.
  child<QCheckBox>(wc, "chkGhost")->click();
  EXPECT_EQ(ok->text(), QStringLiteral("Align && Show Deghosting"));
  auto* crop = child<QCheckBox>(wc, "chkCrop");
  // Cropping is turned off first so that the check after the next click means something: switching
  // alignment off must tick the crop box again as well as disable it.
  crop->setChecked(false);
  child<QCheckBox>(wc, "chkAlign")->click();
  EXPECT_EQ(ok->text(), QStringLiteral("Show Deghosting Options"));
  EXPECT_TRUE(crop->isChecked());
  for (const char* name : {"chkCrop", "btnAlign1", "btnAlign2", "chkPerspective", "sldAlignmentShift"})
    EXPECT_FALSE(wc.window()->findChild<QWidget*>(QLatin1String(name))->isEnabled()) << name;
  child<QCheckBox>(wc, "chkGhost")->click();
  EXPECT_EQ(ok->text(), QStringLiteral("Merge to HDR"));
  EXPECT_EQ(child<QLabel>(wc, "txtNR")->text(), QStringLiteral("100%"));
}

TEST_F(PreprocessingTest, BracketMergedThroughTheWindowsAndSavedAsRadiance) {
  int toneMappingOpened = 0;
  // Counts the calls in place of opening tone mapping. With ShowHDR 1 the count must stay 0; the
  // failed-dump test stores 0 and expects one call.
  MyDocument::setToneMappingStarter([&](MyDocument&) { ++toneMappingOpened; });
  prefs().setDictionary(QStringLiteral("LoadSettings"), QVariantMap{{QStringLiteral("ShowHDR"), 1}});
  MyDocument* doc = nullptr;
  PreprocessingController* options = loadBracket(bracket(QStringLiteral("tif")), &doc);
  ASSERT_TRUE(options);
  // setChecked gives a known state whatever the box started with, where click would flip it. The
  // title check below shows that the dialog follows this kind of change too.
  child<QCheckBox>(*options, "chkAlign")->setChecked(false);
  child<QCheckBox>(*options, "chkGhost")->setChecked(false);
  auto* ok = child<QPushButton>(*options, "btnOK");
  EXPECT_EQ(ok->text(), QStringLiteral("Merge to HDR"));
  press(ok);
  // Both conditions are needed. running() is true as long as the thread is joinable, even after
  // its work is done, so the image alone does not show that the main-thread end has joined it.
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
  QCoreApplication::processEvents();

  // The stored choices.
  const QVariantMap stored = prefs().dictionaryForKey(QStringLiteral("PreprocessingSettings"));
  EXPECT_EQ(stored.value(QStringLiteral("AlignmentSettings")).toMap().value(QStringLiteral("NeedAlignment")).toInt(), 0);
  // The bracket is TIFF, not raw, so the run must store no raw settings at all, not even default
  // ones.
  EXPECT_FALSE(stored.contains(QStringLiteral("RawConversionSettings")));
  // The filled document.
  EXPECT_EQ(doc->wImage(), 1240);
  EXPECT_EQ(doc->hImage(), 846);
  EXPECT_EQ(doc->imagesCount(), 3);
  EXPECT_GT(doc->pixMax(), doc->pixMin());
  ASSERT_TRUE(doc->histo32());
  EXPECT_GT(doc->estimatedDynamicRange(), 1.0f);
  EXPECT_EQ(doc->postProcessingFusedResult(), 0);
  EXPECT_TRUE(doc->lowResSourceImages());
  ASSERT_TRUE(doc->orderedPhotosArr());
  // The array is raw bytes holding 32-bit photo indices. The frames were chosen as ev+0, ev-3,
  // ev-6, so index 2 in first place means the darkest frame leads.
  EXPECT_EQ(reinterpret_cast<const std::int32_t*>(doc->orderedPhotosArr()->data())[0], 2);  // ev-6 darkest
  // Three frames of 1240 x 846 pixels with three channels each: 9,441,360 bytes at 8 bits a
  // channel, twice that at 16. Starting from a 64-bit 3 keeps the whole product in 64 bits.
  const std::int64_t dumpBytes = std::int64_t{3} * 1240 * 846 * 3 * doc->bpsSourcePhotos() / 8;
  EXPECT_EQ(QFileInfo(doc->sourceImagesDumpPath()).size(), dumpBytes);
  EXPECT_EQ(options->sourceImagesInfo().value(QStringLiteral("Flip")).toInt(), 0);
  // The end of the run must take its progress window off the document and hide the options window,
  // while the options controller itself stays alive and can still be asked.
  EXPECT_FALSE(doc->windowControllerNamed(QStringLiteral("Progress")));
  EXPECT_FALSE(options->isWindowVisible());
  EXPECT_EQ(toneMappingOpened, 0);  // ShowHDR 1

  // Save As Radiance, read back and compare with the scene and the merge tool.
  const QString out = QString::fromStdString(dir_.file("merged"));
  // The panel's answer has no extension; saving appends ".hdr", which is why the file is looked
  // for under that longer name.
  prompts_->expectSavePanel({true, out, 0});
  saveDocumentAs(*doc);
  const std::string saved = out.toStdString() + ".hdr";
  ASSERT_TRUE(QFile::exists(QString::fromStdString(saved)));
  // The comparison with the scene is looser, 0.12 and 0.9, than the one with the merge tool below,
  // 0.05 and 0.95, since the tool merges the very same frames.
  EXPECT_GT(tessaline::test::agreement_with_scene(saved, (kBracket + QStringLiteral("gt.hdr")).toStdString(), 0.05f, 0.12), 0.9);
  const std::string tool = dir_.file("tool.hdr");
  // The tool gets the frames darkest first, the opposite of the order chosen in the panel, so
  // agreement also shows that the order of choice does not matter.
  const auto r = tessaline::test::run_tessaline({"-o", tool, "-i3", (kBracket + QStringLiteral("ev-6.tif")).toStdString(),
                                                 (kBracket + QStringLiteral("ev-3.tif")).toStdString(),
                                                 (kBracket + QStringLiteral("ev+0.tif")).toStdString()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(tessaline::test::agreement_with_scene(saved, tool, 0.05f, 0.05), 0.95);
}

// Photos without exposure data: the exposure-values dialog asks for them, and after its OK it
// is closed for good: not among the document's windows, not shown again with them.
TEST_F(PreprocessingTest, TheExposureValuesDialogLeavesTheDocumentAfterOk) {
  QStringList frames;
  for (int i = 0; i < 3; ++i) {
    // Flat greys of 40, 120 and 200. Saved from a bare QImage they carry no exposure data, which
    // is what brings up the exposure-values dialog.
    QImage photo(64, 48, QImage::Format_RGB888);
    photo.fill(QColor(40 + 80 * i, 40 + 80 * i, 40 + 80 * i));
    frames << QString::fromStdString(dir_.file("plain" + std::to_string(i) + ".jpg"));
    ASSERT_TRUE(photo.save(frames.back(), "JPG"));
  }
  expectPhotoSelection(frames);
  // A QPointer turns null when its widget is destroyed, so the checks below accept either outcome,
  // deleted or merely hidden, without touching freed memory.
  QPointer<QWidget> input;
  // The second modal of the same call: the photo selection queued by expectPhotoSelection is
  // served first, then this one. It may capture `input` by reference because the dialog runs
  // before this test returns.
  prompts_->expectModal([&](vt::platform::WindowController& wc) {
    EXPECT_EQ(wc.windowNibName(), QStringLiteral("InputWindow"));
    input = wc.window();
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  delegate_->processLoadPhotos({}, 0);
  // If the dialog's window was left to deleteLater, it goes now, so the checks see the settled
  // state.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0]->hasWinCtrl(QStringLiteral("InputWindow")), -1);
  EXPECT_TRUE(!input || !input->isVisible());
  // Showing the document's windows again would bring the dialog back if the document still held
  // it.
  docs[0]->showWindows();
  EXPECT_TRUE(!input || !input->isVisible());
  auto* options =
      dynamic_cast<PreprocessingController*>(docs[0]->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->isWindowVisible());
}

// PNG photos, which the merge loads through the platform decoder, are merged from "Load
// Bracketed Photos" on: having no exposure data, their exposure values are asked for, and the
// merge fills the document.
TEST_F(PreprocessingTest, APngBracketIsMergedThroughTheWindows) {
  QStringList frames;
  for (int i = 0; i < 3; ++i) {
    frames << QString::fromStdString(dir_.file("graf" + std::to_string(i + 1) + ".png"));
    // The frame index is the one thing that differs between the calls, so the three files have the
    // same size, as one bracket must.
    ASSERT_TRUE(vt::testing::write_png_bracket_frame(frames.back().toStdString(), 64, 48, i));
  }
  expectPhotoSelection(frames);
  prompts_->expectModal([&](vt::platform::WindowController& wc) {
    EXPECT_EQ(wc.windowNibName(), QStringLiteral("InputWindow"));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  delegate_->processLoadPhotos({}, 0);
  const auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  MyDocument* doc = docs[0];
  auto* options =
      dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
  ASSERT_TRUE(options && options->isWindowVisible());
  child<QCheckBox>(*options, "chkAlign")->setChecked(false);
  child<QCheckBox>(*options, "chkGhost")->setChecked(false);
  press(child<QPushButton>(*options, "btnOK"));
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
  EXPECT_EQ(doc->wImage(), 64);
  EXPECT_EQ(doc->hImage(), 48);
  EXPECT_EQ(doc->imagesCount(), 3);
  EXPECT_GT(doc->pixMax(), doc->pixMin());
  // The records also hold prompts that are not alerts, so each one's kind is compared in place of
  // asking for an empty list. A failing check prints the alert's text.
  for (const auto& r : prompts_->records()) EXPECT_NE(r.kind, vt::testing::PromptRecord::Kind::Alert) << r.message.toStdString();
}

// A PNG the decoder cannot read is refused when the selection is confirmed, with the
// decoder's reason below the message; the dialog stays for another choice.
TEST_F(PreprocessingTest, AnUnreadablePngIsRefusedWithItsReason) {
  QImage photo(16, 12, QImage::Format_RGB888);
  photo.fill(QColor(100, 100, 100));
  const QString good = QString::fromStdString(dir_.file("graf1.png"));
  ASSERT_TRUE(photo.save(good, "PNG"));
  const std::string cut = dir_.file("graf2.png");
  // The first 60 bytes keep the 8-byte PNG signature and the 25-byte header chunk, so the file
  // still passes for a PNG with a readable size but breaks off before its end.
  ASSERT_TRUE(vt::testing::write_file(cut, vt::testing::read_file(good.toStdString()).substr(0, 60)));
  delegate_ = std::make_unique<AppDelegate>();
  delegate_->services().mergeControllers = &controllers_;
  // The refusal is raised inside the press of btnOK, so its record is there when press returns.
  // The handler must end with btnCancel: the refused dialog stays open, and the modal call would
  // not return.
  prompts_->expectModal([&](vt::platform::WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    // back() on an empty list is undefined, hence the fatal check first. Inside the lambda it
    // leaves just the handler, not the test.
    ASSERT_FALSE(prompts_->records().empty());
    const vt::testing::PromptRecord& said = prompts_->records().back();
    EXPECT_EQ(said.message, QStringLiteral("Could not read graf2.png\r\n\r\n"));
    EXPECT_FALSE(said.informativeText.isEmpty());
    EXPECT_TRUE(wc.window()->isVisible());
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnCancel")));
  });
  prompts_->expectOpenPanel(QStringList{good, QString::fromStdString(cut)});
  prompts_->expectAlert(0);
  delegate_->processLoadPhotos({}, 0);
  // Cancelling after the refusal must leave no placeholder document behind.
  EXPECT_TRUE(openDocuments().empty());
}

TEST_F(PreprocessingTest, OkLeavesTheStoredPlaceOnDiskWithoutTheKeyWindowAsTheRunGoes) {
  prefs().setDictionary(QStringLiteral("LoadSettings"), QVariantMap{{QStringLiteral("ShowHDR"), 1}});
  MyDocument* doc = nullptr;
  PreprocessingController* options = loadBracket(bracket(QStringLiteral("tif")), &doc);
  ASSERT_TRUE(options);
  EXPECT_EQ(onDisk()->stringForKey(QStringLiteral("LastKeyWindow"), {}), QStringLiteral("PreprocessingOptions"));
  options->window()->move(140, 90);
  // Read before OK is pressed, since the run hides the window, and kept in the same form as the
  // stored value so the two can be compared directly.
  const QVariantList place = windowTopLeftArray(options->window());
  child<QCheckBox>(*options, "chkAlign")->setChecked(false);
  child<QCheckBox>(*options, "chkGhost")->setChecked(false);
  press(child<QPushButton>(*options, "btnOK"));
  // Written before OK returns, while the run's thread works.
  const std::unique_ptr<vt::platform::Preferences> disk = onDisk();
  // Showing the window had put its name under this key, as checked above. The run must have
  // removed it from the file by now: no events were served since the press.
  EXPECT_FALSE(disk->exists(QStringLiteral("LastKeyWindow")));
  EXPECT_EQ(disk->arrayForKey(QStringLiteral("TopLeftPreprocessingWindow")), place);
  EXPECT_EQ(disk->dictionaryForKey(QStringLiteral("PreprocessingSettings"))
                .value(QStringLiteral("AlignmentSettings")).toMap().value(QStringLiteral("NeedAlignment")).toInt(),
            0);
  // The run is still followed to its end, so its thread is not left working while the test is
  // taken down.
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
  EXPECT_EQ(doc->wImage(), 1240);
  EXPECT_EQ(doc->hImage(), 846);
}

TEST_F(PreprocessingTest, TheProgressWindowShowsEveryStepOfTheRun) {
  // The engine's callbacks (alignment, merge) report without a sender: the run's own progress
  // window shows them, not only the texts the run posts itself.
  prefs().setDictionary(QStringLiteral("LoadSettings"), QVariantMap{{QStringLiteral("ShowHDR"), 1}});
  MyDocument* doc = nullptr;
  PreprocessingController* options = loadBracket(bracket(QStringLiteral("tif")), &doc);
  ASSERT_TRUE(options);
  child<QCheckBox>(*options, "chkAlign")->setChecked(true);
  child<QRadioButton>(*options, "btnAlign2")->setChecked(true);  // feature matching
  child<QCheckBox>(*options, "chkGhost")->setChecked(false);
  child<QCheckBox>(*options, "chkNR")->setChecked(true);
  press(child<QPushButton>(*options, "btnOK"));
  // The progress window is already up when the press returns, so the connections below are made
  // before any queued report is handled and no text is missed.
  auto* progress = doc->windowControllerNamed(QStringLiteral("Progress"));
  ASSERT_TRUE(progress && progress->isWindowVisible());
  QStringList texts;
  std::vector<int> values;
  auto* text = progress->window()->findChild<QLineEdit*>(QStringLiteral("txtProgress"));
  auto* bar = progress->window()->findChild<QProgressBar*>(QStringLiteral("progressBar"));
  ASSERT_TRUE(text && bar);
  // The widget is also the context object, so the connection ends with it when the run closes the
  // progress window. The lists are locals of the test and outlive it.
  QObject::connect(text, &QLineEdit::textChanged, text, [&](const QString& t) { texts << t; });
  QObject::connect(bar, &QProgressBar::valueChanged, bar, [&](int v) {
    // A maximum of 0 is Qt's busy indicator, without a scale; values are collected just while the
    // bar shows real fractions.
    if (bar->maximum() > 0) values.push_back(v);
  });
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
  // The photos load side by side, so their texts come in any order.
  ASSERT_EQ(texts.size(), 6) << texts.join(QLatin1Char('|')).toStdString();
  // Sorted to remove the chance order of the loading threads. "ev+0" comes first because "+" sorts
  // before "-".
  QStringList loading = texts.mid(0, 3);
  loading.sort();
  EXPECT_EQ(loading, (QStringList{QStringLiteral("Loading ev+0.tif..."), QStringLiteral("Loading ev-3.tif..."),
                                  QStringLiteral("Loading ev-6.tif...")}));
  // After the three loading texts the order is fixed. One noise text appears, for ev-6, because a
  // single frame of the three is reduced with the choice in force here; with alignment and merge
  // that makes six.
  EXPECT_EQ(texts.mid(3), (QStringList{QStringLiteral("Reducing noise on ev-6.tif..."),
                                       QStringLiteral("Aligning source images..."), QStringLiteral("Merging to HDR...")}));
  // The alignment's and the merge's fractions reach the bar, which ends near full.
  ASSERT_GE(values.size(), 2u);
  // The largest value is taken and not the last, since each step may start the bar again from a
  // low fraction.
  EXPECT_GE(*std::max_element(values.begin(), values.end()), 90);
}

TEST_F(PreprocessingTest, AFailedLoadAnswersTheClientAndDiscardsThePlaceholder) {
  const std::string junk = dir_.file("junk.tif");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // run opens the file.
  std::ofstream(junk) << "not an image";
  int cancels = 0;
  std::size_t alertsWhenAnswered = 0;
  int observer = 0;
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      &observer, QStringLiteral("userAction"), nullptr, [&](const vt::platform::Notification& n) {
        if (n.userInfo.value(QStringLiteral("actionTaken")).toString() == QStringLiteral("Cancel")) ++cancels;
        // Notes how many prompts had been recorded when the client got its answer; compared later
        // with the count from before the run, it shows which came first.
        alertsWhenAnswered = prompts_->records().size();
      });
  MyDocument* doc = nullptr;
  // The first photo is good and the second is junk: one file that fails to load must end the whole
  // run. The action returning 1 stands for a client waiting for the result.
  auto* wc = optionsFor(&doc, {kBracket + QStringLiteral("ev+0.tif"), QString::fromStdString(junk)}, {1240, 846, 3, 8},
                        [] { return 1; });
  prompts_->expectAlert(0);
  const std::size_t alertsBefore = prompts_->records().size();
  wc->computeRadiance();
  // The placeholder is gone after this wait, and its controller with it, so neither `doc` nor `wc`
  // may be used below.
  ASSERT_TRUE(serveUntil([&] { return openDocuments().empty(); }));
  // The observer is known by the address of a local variable and its handler writes to locals, so
  // it has to be removed before they go.
  vt::platform::NotificationCenter::defaultCenter().removeObserver(&observer);
  // Once, before the alert waits for the photographer.
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(alertsWhenAnswered, alertsBefore);
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Could not load file: junk.tif (not a supported image)"));
}

TEST_F(PreprocessingTest, AFailedDumpIsToldAndToneMappingOpensForShowHDR0) {
  int toneMappingOpened = 0;
  MyDocument::setToneMappingStarter([&](MyDocument&) { ++toneMappingOpened; });
  prefs().setDictionary(QStringLiteral("LoadSettings"), QVariantMap{{QStringLiteral("ShowHDR"), 0}});
  MyDocument* doc = nullptr;
  auto* wc = optionsFor(&doc, {kBracket + QStringLiteral("ev+0.jpg"), kBracket + QStringLiteral("ev-3.jpg")}, {1240, 846, 3, 8});
  child<QCheckBox>(*wc, "chkAlign")->setChecked(false);
  child<QCheckBox>(*wc, "chkCA")->setChecked(true);
  prompts_->expectAlert(0);
  {
    // The scope must cover the whole run, since the dump is written during it and not at the
    // press. It closes before the checks, so later writes work again.
    vt::testing::WriteFailureScope full(1000);  // the disk fills up while the dump is written
    press(child<QPushButton>(*wc, "btnOK"));
    ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !wc->running(); }));
    QCoreApplication::processEvents();
  }
  // An empty path is how the document says that it has no dump; the merged image itself is there
  // all the same.
  EXPECT_TRUE(doc->sourceImagesDumpPath().isEmpty());
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Note"));
  EXPECT_TRUE(prompts_->records().back().message.contains(QStringLiteral("full-size fusion")));
  // Aberration reduction on: the stack is dropped and the document remembers the step.
  EXPECT_EQ(doc->postProcessingFusedResult(), 1);
  // The run object stays with the controller after the merge, so its stack can still be looked at
  // here.
  EXPECT_TRUE(wc->run()->stack.pixels.empty());
  EXPECT_EQ(toneMappingOpened, 1);
}

TEST_F(PreprocessingTest, DeghostingDialogCancelEndsTheRunAndOkMerges) {
  for (const int code : {0, 1}) {
    SCOPED_TRACE(code);
    int asked = 0;
    // The dialog is static and captures locals by reference, so each round sets its own and the
    // last line of the test puts null back.
    PreprocessingController::setDeghostingDialog([&](const MergeRun& run) {
      ++asked;
      EXPECT_EQ(run.kMax, 2);
      DeghostingAnswer a;
      a.code = code;
      a.deghostingMethod = 1;
      // ghostParamsFor asks for a strength above 0 before it picks the automatic mode, so 0 with
      // OK merges as if no deghosting were chosen.
      a.strength = 0;  // automatic at strength 0: merged without ghost removal
      return a;
    });
    MyDocument* doc = nullptr;
    auto* wc = optionsFor(&doc, {kBracket + QStringLiteral("ev+0.tif"), kBracket + QStringLiteral("ev-3.tif")}, {1240, 846, 3, 8});
    child<QCheckBox>(*wc, "chkAlign")->setChecked(false);
    child<QCheckBox>(*wc, "chkGhost")->setChecked(true);
    EXPECT_EQ(child<QPushButton>(*wc, "btnOK")->text(), QStringLiteral("Show Deghosting Options"));
    press(child<QPushButton>(*wc, "btnOK"));
    if (code == 0) {
      // Cancel discards the placeholder, so in this branch `doc` and `wc` point to deleted objects
      // and are not read again.
      ASSERT_TRUE(serveUntil([&] { return openDocuments().empty(); }));
    } else {
      ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !wc->running(); }));
      EXPECT_EQ(doc->wImage(), 1240);
      // Deleted by hand so that a further round would start without documents; the Cancel branch
      // waits for exactly that state.
      delete doc;
    }
    EXPECT_EQ(asked, 1);
  }
  PreprocessingController::setDeghostingDialog(nullptr);
}

TEST_F(PreprocessingTest, PortraitExposuresTurnedWhileLoadingAreNotTurnedAgain) {
  QStringList paths;
  for (int k = 0; k < 2; ++k) {
    vt::testing::TiffPage p = vt::testing::tiff_page(40, 24, 3, 8);
    p.pixels.resize(40 * 24 * 3);
    // The values stay within a byte: the largest is 20 + 96 + 60 = 176 in the second photo. The
    // constant 60 between the photos makes one clearly brighter than the other.
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(20 + (i % 97) + 60 * k);
    // Orientation 6 in TIFF means that the picture must be turned a quarter to be upright, so 40 x
    // 24 stored pixels show as 24 x 40.
    p.orientation = 6;
    const std::string path = dir_.file("portrait" + std::to_string(k) + ".tif");
    ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p));
    paths << QString::fromStdString(path);
  }
  MyDocument* doc = nullptr;
  auto* wc = optionsFor(&doc, paths, {40, 24, 3, 8});
  // The document gets the same orientation as the files. This is the trap: were it still applied
  // after loading had turned the pixels, the result would be 40 x 24 again.
  doc->setOrientation(6);
  child<QCheckBox>(*wc, "chkAlign")->setChecked(false);
  press(child<QPushButton>(*wc, "btnOK"));
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !wc->running(); }));
  // Turned once, while loading: portrait, upright, no turn left for the sources.
  EXPECT_EQ(doc->wImage(), 24);
  EXPECT_EQ(doc->hImage(), 40);
  // Back to 1, upright: the turn has been used up, so later readers of the document do not repeat
  // it.
  EXPECT_EQ(doc->orientation(), 1);
  EXPECT_EQ(doc->flipOrig(), 0);
  EXPECT_EQ(wc->sourceImagesInfo().value(QStringLiteral("Flip")).toInt(), 0);
}

// The JPEG frames through the windows with translation alignment and noise reduction on:
// the merged image still agrees with the scene, and no alignment failure is told.
TEST_F(PreprocessingTest, JpegBracketAlignedByTranslationWithNoiseReduction) {
  prefs().setDictionary(QStringLiteral("LoadSettings"), QVariantMap{{QStringLiteral("ShowHDR"), 1}});
  MyDocument* doc = nullptr;
  PreprocessingController* options = loadBracket(bracket(QStringLiteral("jpg")), &doc);
  ASSERT_TRUE(options);
  child<QCheckBox>(*options, "chkAlign")->setChecked(true);
  // click sends the clicked signal as a user's press does, where setChecked would report the
  // change of state alone.
  child<QRadioButton>(*options, "btnAlign1")->click();
  child<QCheckBox>(*options, "chkCrop")->setChecked(false);
  child<QCheckBox>(*options, "chkGhost")->setChecked(false);
  child<QCheckBox>(*options, "chkNR")->setChecked(true);
  choose(child<QComboBox>(*options, "cmbWhoNR"), 0);  // the darker half
  auto* ok = child<QPushButton>(*options, "btnOK");
  EXPECT_EQ(ok->text(), QStringLiteral("Align && Merge to HDR"));
  press(ok);
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
  QCoreApplication::processEvents();

  const QVariantMap stored = prefs().dictionaryForKey(QStringLiteral("PreprocessingSettings"));
  const QVariantMap alignment = stored.value(QStringLiteral("AlignmentSettings")).toMap();
  EXPECT_EQ(alignment.value(QStringLiteral("NeedAlignment")).toInt(), 1);
  // Type 0 is the first radio button, translation; the restored-choices test covers 1, which
  // selects the second.
  EXPECT_EQ(alignment.value(QStringLiteral("AlignmentType")).toInt(), 0);
  const QVariantMap noise = stored.value(QStringLiteral("NoiseSettings")).toMap();
  EXPECT_EQ(noise.value(QStringLiteral("NeedNoiseReduction")).toInt(), 1);
  EXPECT_EQ(noise.value(QStringLiteral("NoiseReductionWho")).toInt(), 0);
  // With cropping off the merged image keeps the frames' full size even though they were shifted
  // against each other.
  EXPECT_EQ(doc->wImage(), 1240);
  EXPECT_EQ(doc->hImage(), 846);
  EXPECT_EQ(doc->imagesCount(), 3);
  EXPECT_EQ(doc->bpsSourcePhotos(), 8);
  // Neither a failed alignment nor any other alert.
  EXPECT_TRUE(prompts_->records().empty() || prompts_->records().back().title != QStringLiteral("Note"));

  const QString out = QString::fromStdString(dir_.file("jpeg-merged"));
  prompts_->expectSavePanel({true, out, 0});
  saveDocumentAs(*doc);
  const std::string saved = out.toStdString() + ".hdr";
  ASSERT_TRUE(QFile::exists(QString::fromStdString(saved)));
  // JPEG compression adds its own error on top of the curve difference (as for the merge tool).
  EXPECT_GT(tessaline::test::agreement_with_scene(saved, (kBracket + QStringLiteral("gt.hdr")).toStdString(), 0.05f, 0.2), 0.9);
}

// Resting the pointer on a control with a help name shows its help; leaving it clears it.
TEST_F(PreprocessingTest, ContextualHelpFollowsThePointer) {
  PreprocessingController wc;
  wc.setImageDims({100, 80, 3, 8});
  wc.showWindow();
  auto* help = child<QLabel>(wc, "txtHelp");
  // Each control with the help name it is expected to look up; the text itself comes from
  // StringUtils, so rewording the help does not break the test.
  const std::pair<const char*, const char*> controls[] = {
      {"chkAlign", "AlignImages"}, {"chkCrop", "AlignCrop"},         {"btnAlign1", "AlignShift"},
      {"btnAlign2", "AlignMatch"}, {"chkPerspective", "AlignPerspective"}, {"chkGhost", "Deghost"},
      {"chkNR", "ReduceNoise"},    {"chkCA", "RemoveCA"}};
  for (auto [control, name] : controls) {
    SCOPED_TRACE(control);
    QWidget* w = child<QWidget>(wc, control);
    const QString text = StringUtils().contextualHelpFor(QLatin1String(name));
    // Without this an unknown help name would give an empty text, and the comparison below would
    // pass on an empty label.
    ASSERT_FALSE(text.isEmpty());
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    // sendEvent delivers at once, through the control's event filters, so the label can be read on
    // the next line without a real pointer or an event loop.
    QApplication::sendEvent(w, &enter);
    EXPECT_EQ(help->text(), text);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
    EXPECT_TRUE(help->text().isEmpty());
  }
  // A control without a help name leaves the area as it is.
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  // The last round left the help area empty, so a slider without a help name must keep it empty.
  QApplication::sendEvent(child<QWidget>(wc, "sldNR"), &enter);
  EXPECT_TRUE(help->text().isEmpty());
}

// The raw box of a raw bracket; without it the window is shorter by the distance from the
// aberration box's bottom edge to the raw box's.
TEST_F(PreprocessingTest, TheRawBoxAndTheWindowHeight) {
  PreprocessingController raw;
  raw.setImageDims({100, 80, 3, 16});
  // Set before window() is first called, because the raw box is shown or hidden when the window is
  // built.
  raw.setIsRaw(1);
  QWidget* rw = raw.window();
  auto* box = child<QGroupBox>(rw, "boxRaw");
  ASSERT_FALSE(box->isHidden());
  // The window is not shown, so its layout is worked out here by hand; before that the positions
  // read below would not be final.
  rw->layout()->activate();
  // Both bottom edges are mapped into the window's coordinates, since the two widgets may sit in
  // different parents and their own positions could not be compared.
  const int boxBottom = box->mapTo(rw, QPoint(0, box->height())).y();
  QWidget* ca = child<QWidget>(rw, "chkCA");
  const int caBottom = ca->mapTo(rw, QPoint(0, ca->height())).y();
  ASSERT_GT(boxBottom, caBottom);

  PreprocessingController plain;
  plain.setImageDims({100, 80, 3, 16});
  QWidget* pw = plain.window();
  EXPECT_TRUE(child<QGroupBox>(pw, "boxRaw")->isHidden());
  // For example, with bottom edges at 500 and 420 the plain window must be 80 pixels shorter than
  // the raw one.
  EXPECT_EQ(pw->height(), rw->height() - (boxBottom - caBottom));
  EXPECT_EQ(pw->objectName(), QStringLiteral("WindowPreprocessing"));
  EXPECT_EQ(pw->windowTitle(), QStringLiteral("Merge to HDR Options"));
}

// The white-balance pop-up's tool tip goes when the raw bracket's run starts.
TEST_F(PreprocessingTest, TheRunClearsTheWhiteBalanceToolTip) {
  const std::string junk = dir_.file("junk.dng");
  std::ofstream(junk) << "not a raw file";
  MyDocument* doc = nullptr;
  auto* wc = optionsFor(&doc, {QString::fromStdString(junk), QString::fromStdString(junk)}, {100, 80, 3, 16});
  wc->setIsRaw(1);
  // The run's end destroys the window, so the pop-up is held by a QPointer and checked again
  // before its second use.
  QPointer<QComboBox> wb = child<QComboBox>(*wc, "cmbWB");
  EXPECT_FALSE(wb->toolTip().isEmpty());
  prompts_->expectAlert(0);  // the file cannot be loaded
  wc->computeRadiance();
  ASSERT_TRUE(wb);
  // The tool tip is cleared on the main thread before computeRadiance returns. No events were
  // served in between, so the failed load has not yet closed the document.
  EXPECT_TRUE(wb->toolTip().isEmpty());
  ASSERT_TRUE(serveUntil([&] { return openDocuments().empty(); }));
}

}  // namespace
}  // namespace vt::app
