// The raw dialogs through their widgets (offscreen, scripted prompts): the single raw file's
// "RAW Processing Options" with its white-balance sheet, File > Open of the sample CR2 into a
// 16-bit document handed to tone mapping, files that do not convert, and the raw box of the
// merge options with its preview sheet, its position and a raw bracket merged at Daylight.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QTest>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>

#include <cstring>

#include "app/merge/qt/PreprocessingController.h"
#include "app/merge/qt/RawController.h"
#include "app/merge/qt/dialog_placement.h"
#include "app/merge/qt/merge_window_test_support.h"
#include "app/merge/qt/white_balance_controls.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentOpening.h"
#include "app/shell/FileUtils.h"
#include "app/shell/Manip.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "app/shell/window_checks.h"
#include "files/metadata.h"
#include "platform/document.h"
#include "platform/screen.h"
#include "testing/dng_builder.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;
using vt::platform::WindowController;

// VT_DATA_DIR is itself a string literal, which the compiler joins with the path after it.
const QString kCr2 = QStringLiteral(VT_DATA_DIR "/raw/IMG_5952.CR2");

using test::child;
using test::openDocuments;
using test::serveUntil;

// Picks a pop-up's item from its menu (the keyboard would pass through the items between).
void pick(QComboBox* popUp, int index) {
  // A failed ASSERT returns from pick alone: the calling test goes on with the failure recorded.
  ASSERT_NE(popUp, nullptr);
  popUp->setCurrentIndex(index);
}

// Installs the hooks that opening a raw file goes through and takes them out again after each
// test. They are set through static or free functions and so outlive the fixture object: one left
// in place would reach the next test.
class RawDialogTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    registerDocumentTypes();
    installSingleRawLoader();
    // Counts the hand-overs in place of starting tone mapping. The lambda captures the fixture, so
    // TearDown has to clear it before the fixture is destroyed.
    MyDocument::setToneMappingStarter([this](MyDocument&) { ++toneMappings_; });
  }
  void TearDown() override {
    for (MyDocument* doc : openDocuments()) delete doc;
    // No event loop runs between tests, so objects waiting on deleteLater are destroyed here,
    // while the hooks and the base fixture are still in place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MyDocument::setToneMappingStarter(nullptr);
    setSingleRawLoader(nullptr);
    setRawIdentifier(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    ShellTest::TearDown();
  }
  static RawInfo sampleInfo() {
    RawInfo info{};
    // EXPECT and not ASSERT, because an ASSERT needs a function that returns void.
    EXPECT_EQ(identifyRaw(kCr2, &info), kRawInfoKnown);
    return info;
  }
  // Clicks OK in the dialog of a modal run and serves events until the conversion ends it.
  static void convert(WindowController& wc) {
    auto& raw = dynamic_cast<RawController&>(wc);
    press(child<QPushButton>(wc.window(), "btnOK"));
    // The end of the conversion is posted to the main thread and arrives only while events are
    // served. Returning from the modal handler before that would make loadSingleRawFile treat the
    // run as cancelled.
    EXPECT_TRUE(serveUntil([&] { return raw.conversionEnded(); }));
  }
  QString lastAlert() const {
    for (auto it = prompts_->records().rbegin(); it != prompts_->records().rend(); ++it)
      if (it->kind == vt::testing::PromptRecord::Kind::Alert) return it->message;
    return {};
  }
  int toneMappings_ = 0;
};

// One dialog goes through a chain of states, each step building on the temperature the last one
// left: 7500 from a preset, still 7500 under an empty "Custom", 4200 typed in the sheet, 3800 from
// a preset, and 3800 again after a cancelled change. Moving a step changes what the later ones
// should find.
TEST_F(RawDialogTest, WhiteBalancePresetsAndTheQuickViewSheet) {
  RawController wc;
  wc.setFilePath(kCr2);
  wc.setRawInfoData(sampleInfo());
  QWidget* w = wc.window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("RAW Processing Options - IMG_5952.CR2"));
  auto* wb = child<QComboBox>(w, "cmbWB");
  auto* field = child<QLineEdit>(w, "txtTemperature");
  ASSERT_EQ(wb->count(), 8);
  EXPECT_EQ(wb->currentIndex(), 0);
  EXPECT_FALSE(field->isEnabled());
  EXPECT_EQ(child<QComboBox>(w, "cmbOutColor")->currentIndex(), 1);
  EXPECT_TRUE(child<QCheckBox>(w, "chkNR")->isChecked());  // no stored settings

  pick(wb, 4);  // Shade
  EXPECT_EQ(wb->currentIndex(), 4) << wb->currentText().toStdString();
  EXPECT_EQ(wc.valTemperature(), 7500);
  EXPECT_EQ(field->text(), QStringLiteral("7500"));
  EXPECT_FALSE(field->isEnabled());
  pick(wb, 7);  // Custom: nothing typed keeps the temperature
  EXPECT_TRUE(field->isEnabled());
  EXPECT_EQ(wc.valTemperature(), 7500);

  press(child<QPushButton>(w, "btnPreviewWB"));
  QDialog* sheet = wc.whiteBalance().sheet();
  ASSERT_TRUE(sheet->isVisible());
  auto* sheetWB = child<QComboBox>(sheet, "cmbPreviewWB");
  auto* sheetField = child<QLineEdit>(sheet, "txtPreviewTemperature");
  auto* preview = child<QLabel>(sheet, "wbPreview");
  // The dialog stands on "Custom", yet the sheet opens at index 4: the temperature still held is
  // 7500, which is the preset of "Shade".
  EXPECT_EQ(sheetWB->currentIndex(), 4);
  EXPECT_EQ(preview->pixmap().width(), 512);
  // The photo's shape at a width of 512: 512 × 2348 / 3522 is 341.3, shown as 341.
  EXPECT_EQ(preview->pixmap().height(), 341);

  struct Case {
    QString typed;
    QString title, message, field;
  };
  // "Custom" makes the sheet's field the source of the temperature, which the typed cases below
  // depend on.
  pick(sheetWB, 7);
  for (const Case& c :
       {Case{"1500", "Note", "Temperature can not be lower than 2000.  1500 has been replaced by 2000\r\n\r\n", "2000"},
        Case{"60000", "Note", "Temperature can not be higher than 50000.  60000 has been replaced by 50000\r\n\r\n",
             "50000"}}) {
    type(sheetField, c.typed, false);
    // The answer has to be queued before the click, because the alert comes up, and is answered,
    // while press is still running.
    prompts_->expectAlert(0);
    press(child<QPushButton>(sheet, "btnApply"));
    EXPECT_EQ(prompts_->records().back().title, c.title);
    EXPECT_EQ(prompts_->records().back().message, c.message);
    EXPECT_EQ(sheetField->text(), c.field);
    // The replaced value is in use, not just shown: 1500 gives 2000 in the field and in the
    // preview, and 60000 gives 50000 in both.
    EXPECT_EQ(wc.whiteBalance().previewTemperature(), c.field.toInt());
  }
  // An empty field, or letters: the error, and nothing rendered.
  for (const QString& typed : {QString(), QStringLiteral("warm")}) {
    // A pixmap's cache key changes when it is replaced or drawn on, so an equal key after the
    // click shows that nothing was rendered.
    const qint64 shown = preview->pixmap().cacheKey();
    type(sheetField, typed, false);
    prompts_->expectAlert(0);
    press(child<QPushButton>(sheet, "btnApply"));
    EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Error"));
    EXPECT_TRUE(prompts_->records().back().message.startsWith(QStringLiteral("Invalid value for temperature.\r\n\r\n")));
    EXPECT_EQ(preview->pixmap().cacheKey(), shown);
  }
  type(sheetField, QStringLiteral("4200"), false);
  press(child<QPushButton>(sheet, "btnApply"));
  press(child<QPushButton>(sheet, "btnPreviewOK"));
  EXPECT_FALSE(sheet->isVisible());
  // 4200 belongs to no preset, so the dialog falls to "Custom". Its field stays disabled, unlike
  // after picking "Custom" by hand, because the value came from the sheet.
  EXPECT_EQ(wb->currentText(), QStringLiteral("Custom"));
  EXPECT_EQ(field->text(), QStringLiteral("4200"));
  EXPECT_FALSE(field->isEnabled());
  EXPECT_EQ(wc.valTemperature(), 4200);

  // Accepted at 3800: "Fluorescent".
  press(child<QPushButton>(w, "btnPreviewWB"));
  EXPECT_EQ(sheetWB->currentIndex(), 7);
  EXPECT_EQ(sheetField->text(), QStringLiteral("4200"));
  // No Apply this time: OK alone takes over the preset's 3800, and the dialog names it instead of
  // showing "Custom".
  pick(sheetWB, 6);
  press(child<QPushButton>(sheet, "btnPreviewOK"));
  EXPECT_EQ(wb->currentText(), QStringLiteral("Fluorescent"));
  EXPECT_EQ(wc.valTemperature(), 3800);
  // Cancel keeps the dialog's temperature.
  press(child<QPushButton>(w, "btnPreviewWB"));
  pick(sheetWB, 2);
  press(child<QPushButton>(sheet, "btnPreviewCancel"));
  EXPECT_EQ(wc.valTemperature(), 3800);
  EXPECT_EQ(wb->currentIndex(), 6);
  // A prompt that came up without a queued answer would be counted here, so zero means that the
  // steps above raised no alert beyond the scripted ones.
  EXPECT_EQ(prompts_->unansweredCount(), 0);
}

// A double-click puts the noise slider back to its default of 100: its text shows the value
// the conversion will use.
TEST_F(RawDialogTest, ADoubleClickedNoiseSliderShowsItsDefault) {
  RawController wc;
  wc.setFilePath(kCr2);
  wc.setRawInfoData(sampleInfo());
  wc.showWindow();
  QWidget* w = wc.window();
  child<QCheckBox>(w, "chkNR")->setChecked(true);
  auto* slider = child<QSlider>(w, "sldNR");
  auto* text = child<QLabel>(w, "txtNR");
  slider->setValue(40);
  // Makes sure the double-click has something to undo. The text is compared with value() and not
  // with 40, so the check holds for whatever value the slider settled on.
  ASSERT_NE(slider->value(), 100);
  EXPECT_EQ(text->text(), QString::number(slider->value()) + QLatin1Char('%'));
  QTest::mouseDClick(slider, Qt::LeftButton, {}, slider->rect().center());
  EXPECT_EQ(slider->value(), 100);
  // The reset sends no valueChanged, so this text can be right only through the notification the
  // controller observes; without that it would still show the earlier percentage.
  EXPECT_EQ(text->text(), QStringLiteral("100%"));
}

TEST_F(RawDialogTest, WorkerCountFromThePreference) {
  struct Case {
    int cores, workers;
  };
  // 0 still gives one worker, 64 is held at 32, and 6 passes unchanged.
  for (const Case c : {Case{0, 1}, Case{64, 32}, Case{6, 6}}) {
    store(QStringLiteral("MaxNumberOfCores"), c.cores);
    // A new controller for each case, because the preference is read in the constructor alone.
    EXPECT_EQ(RawController().nbProc(), c.workers) << c.cores;
  }
}

// Follows a typed temperature through the check, the stored settings and the pixels. The modal
// handler runs inside loadSingleRawFile, so everything it should do is queued before that call.
TEST_F(RawDialogTest, ACustomTemperatureTypedInTheDialogIsConvertedWith) {
  // Noise reduction stored off, so that the conversion is the file utilities' own.
  prefs().setDictionary(QStringLiteral("RawProcessingSettings"), QVariantMap{{QStringLiteral("NeedNoiseReduction"), 0}});
  auto* doc = new MyDocument;
  prompts_->expectModal([&](WindowController& wc) {
    QWidget* w = wc.window();
    // "Shade" first puts a valid 7500 in place; "Custom" then opens the field for typing.
    pick(child<QComboBox>(w, "cmbWB"), 4);
    pick(child<QComboBox>(w, "cmbWB"), 7);
    // Letters: the error, and the dialog stays.
    type(child<QLineEdit>(w, "txtTemperature"), QStringLiteral("abc"), false);
    prompts_->expectAlert(0);
    press(child<QPushButton>(w, "btnOK"));
    EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Error"));
    // clickOK has to return before it starts the worker or hides the controls: OK is still
    // visible, and the second click with 4200 can go through.
    EXPECT_FALSE(dynamic_cast<RawController&>(wc).conversionEnded());
    EXPECT_TRUE(child<QPushButton>(w, "btnOK")->isVisible());
    type(child<QLineEdit>(w, "txtTemperature"), QStringLiteral("4200"), false);
    convert(wc);
  });
  ASSERT_EQ(loadSingleRawFile(*doc, kCr2, DocumentTypeName::kRAW), 1);
  const QVariantMap stored = prefs().dictionaryForKey(QStringLiteral("RawProcessingSettings"));
  EXPECT_EQ(stored.value("RawConversionSettings").toMap().value("WB").toInt(), 7);
  EXPECT_EQ(stored.value("RawConversionSettings").toMap().value("Temperature").toInt(), 4200);
  RawInfo info = sampleInfo();
  // The same file converted directly at 4200 with the same output colour space. The two images can
  // match byte for byte only if the typed value, and no preset, reached the worker.
  auto expected = FileUtils().bmpFromRAW(kCr2, info, singleRawConversionOptions(false, 4200, 1));
  ASSERT_TRUE(expected && doc->imageDataLDR());
  // The sizes are asserted first, because memcmp below reads that many bytes from both images.
  ASSERT_EQ(doc->imageDataLDR()->dataSize(), expected->dataSize());
  EXPECT_EQ(std::memcmp(doc->imageDataLDR()->data(), expected->data(), expected->dataSize()), 0);
  EXPECT_EQ(doc->imagesCount(), 0);  // fusion off
  std::vector<std::uint8_t> adobe;
  // 1 is the index of "Adobe RGB" in the dialog's list, the choice left standing here; the image
  // must carry that same profile.
  ASSERT_GT(Manip().extract_profile(1, &adobe), 0);
  EXPECT_EQ(doc->imageDataLDR()->iccProfile(), adobe);
  // The test created this document and did not add it to the document controller, so it deletes it
  // itself.
  delete doc;
}

// Takes the whole way of File > Open: the scripted panel gives the path, the raw loader runs the
// dialog, and the finished document goes on to the tone mapping hook. The panel and the modal
// handler are both queued before openDocument, which uses them in that order.
TEST_F(RawDialogTest, FileOpenOfTheSampleRawIntoToneMapping) {
  AppDelegate delegate;
  prompts_->expectOpenPanel(QStringList{kCr2});
  QString converting;
  prompts_->expectModal([&](WindowController& wc) {
    QWidget* w = wc.window();
    pick(child<QComboBox>(w, "cmbWB"), 2);  // Daylight
    choose(child<QComboBox>(w, "cmbOutColor"), 1);
    child<QCheckBox>(w, "chkNR")->setChecked(true);
    child<QCheckBox>(w, "chkEnableFusion")->setChecked(true);
    // Done by hand instead of through convert, so that the progress display can be examined
    // between the click and the end of the conversion.
    press(child<QPushButton>(w, "btnOK"));
    // Read inside the modal run, since the loader closes the window and destroys the controller
    // before openDocument returns.
    converting = w->windowTitle();
    EXPECT_FALSE(child<QPushButton>(w, "btnOK")->isVisible());
    // The dialog is now a dark progress display of 325 x 65: the bar and its text show whole,
    // the text as wide as the bar.
    QCoreApplication::processEvents();
    EXPECT_EQ(w->size(), QSize(325, 65));
    EXPECT_EQ(w->palette().color(QPalette::Window), MiscUtils().backDarkColor());
    auto* bar = child<QProgressBar>(w, "progressBar");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(child<QLabel>(w, "txtProgress")->isVisible());
    EXPECT_EQ(child<QLabel>(w, "txtProgress")->width(), bar->width());
    EXPECT_TRUE(checks::problemsOf(w).isEmpty()) << checks::problemsOf(w).join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(serveUntil([&] { return dynamic_cast<RawController&>(wc).conversionEnded(); }));
  });
  delegate.openDocument();
  EXPECT_EQ(converting, QStringLiteral("Converting RAW file & enabling Fusion"));
  auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  MyDocument* doc = docs[0];
  EXPECT_EQ(doc->bps(), 16);
  EXPECT_EQ(doc->wImage(), 3522);
  EXPECT_EQ(doc->hImage(), 2348);
  EXPECT_EQ(doc->isRaw(), 1);
  // Fusion leaves four pseudo exposures as source photos. They are kept at 8 bits a sample, while
  // the document's own image has 16.
  EXPECT_EQ(doc->imagesCount(), 4);
  EXPECT_EQ(doc->bpsSourcePhotos(), 8);
  EXPECT_TRUE(QFileInfo::exists(doc->sourceImagesDumpPath()));
  ASSERT_TRUE(doc->exifInfo());
  MetadataBuf m;
  // Copied out, because a byte buffer need not be aligned for MetadataBuf. The fractions are
  // compared as quotients, so any numerator and denominator with the same ratio will do.
  std::memcpy(&m, doc->exifInfo()->data(), sizeof m);
  EXPECT_DOUBLE_EQ(static_cast<double>(m.numExposure) / m.denExposure, 1.0 / 400);
  EXPECT_DOUBLE_EQ(static_cast<double>(m.numAperture) / m.denAperture, 22.0);
  EXPECT_EQ(m.iso, 640);
  EXPECT_EQ(toneMappings_, 1);
  const QVariantMap stored = prefs().dictionaryForKey(QStringLiteral("RawProcessingSettings"));
  EXPECT_EQ(stored.value("EnableFusion").toInt(), 1);
  // Daylight's temperature, picked at index 2 above.
  EXPECT_EQ(stored.value("RawConversionSettings").toMap().value("Temperature").toInt(), 5500);
}

// Three ways for an open to fail, told apart by what the photographer sees: a dialog and then one
// alert, one alert without a dialog, and a dialog without an alert. The counts of prompt records
// are what separates them, so each case takes its count or its expectations just before the open.
TEST_F(RawDialogTest, FilesThatGiveNoImageLeaveNoDocument) {
  // Identified, then its data cannot be decoded.
  const std::string cut = dir_.file("cut.CR2");
  // The first 3,000,000 bytes are enough for identifyRaw to know the file, but not for its raw
  // data to be decoded; so the dialog still opens and the failure comes from the conversion.
  ASSERT_TRUE(vt::testing::write_file(cut, vt::testing::read_file(kCr2.toStdString()).substr(0, 3000000)));
  const std::string text = dir_.file("notes.CR2");
  ASSERT_TRUE(vt::testing::write_file(text, "not a raw file"));
  AppDelegate delegate;
  // Identified, but the conversion gives nothing (the open fails, F24).
  prompts_->expectModal([](WindowController& wc) { convert(wc); });
  // One alert, which says why (no second notice of the failed open).
  prompts_->expectAlert(0);
  EXPECT_FALSE(delegate.openFile(QString::fromStdString(cut)));
  EXPECT_TRUE(openDocuments().empty());
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Could not load file: cut.CR2"));
  EXPECT_EQ(prompts_->records().back().informativeText,
            QStringLiteral("Its raw data could not be decoded: the file is truncated or damaged."));
  // Not a raw file at all: no dialog.
  prompts_->expectAlert(0);
  const std::size_t alertsBefore = prompts_->records().size();
  EXPECT_FALSE(delegate.openFile(QString::fromStdString(text)));
  EXPECT_TRUE(openDocuments().empty());
  // One record more is the alert itself. A modal run would have added a second.
  ASSERT_EQ(prompts_->records().size(), alertsBefore + 1);
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Could not load file: notes.CR2"));
  EXPECT_EQ(prompts_->records().back().informativeText, QStringLiteral("It is not a raw photo that can be read."));
  // Cancel: the open ends quietly, without an alert and without a document.
  prompts_->expectModal([](WindowController& wc) { press(child<QPushButton>(wc.window(), "btnCancel")); });
  const std::size_t before = prompts_->records().size();
  EXPECT_FALSE(delegate.openFile(kCr2));
  EXPECT_TRUE(openDocuments().empty());
  ASSERT_EQ(prompts_->records().size(), before + 1);  // the dialog's modal run alone
  EXPECT_EQ(prompts_->records().back().kind, vt::testing::PromptRecord::Kind::Modal);
  // A failed open leaves no document to look at, so the loader is called directly on one the test
  // holds, to see the status and the absence of image data.
  MyDocument doc;
  prompts_->expectModal([](WindowController& wc) { press(child<QPushButton>(wc.window(), "btnCancel")); });
  EXPECT_EQ(loadSingleRawFile(doc, kCr2, DocumentTypeName::kRAW), 0);
  EXPECT_EQ(doc.singleRawStatus_, -1);
  EXPECT_FALSE(doc.hasImageData());
  // Covers the whole test: none of the failed or cancelled opens went on to tone mapping.
  EXPECT_EQ(toneMappings_, 0);
}

TEST_F(RawDialogTest, TheRawDialogOpensWhereTheMergeOptionsWere) {
  // A fixed screen of 1600 × 1000 with 40 taken off the visible area, so that the result does not
  // depend on the machine's own screen.
  vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1600, 1000), QRect(0, 40, 1600, 960)});
  // Stored before window() is called, since the position is read while the window loads.
  prefs().setArray(QStringLiteral("TopLeftPreprocessingWindow"), {300.0, 700.0});
  RawController wc;
  wc.setFilePath(kCr2);
  const QVariantList corner = windowTopLeftArray(wc.window());
  EXPECT_DOUBLE_EQ(corner[0].toDouble(), 300.0);
  EXPECT_DOUBLE_EQ(corner[1].toDouble(), 700.0);
}

// ------------------------------------------------------------------ the merge options' raw box

class MergeRawBoxTest : public RawDialogTest {
 protected:
  // Builds the merge options for a list of raw files as if they had just been chosen. With a
  // document, the controller is added to its window controllers; without one, the caller has to
  // own the returned pointer, as the tests do with a unique_ptr.
  PreprocessingController* makeController(MyDocument* doc, const QStringList& paths, int w, int h) {
    auto* wc = new PreprocessingController;
    if (doc) doc->addWindowController(wc);
    wc->setImageDims({w, h, 3, 16});
    wc->setIsRaw(1);
    SourcePathsAndMeta s;
    QByteArray record(240, '\0');
    // separateSrc takes paths and metadata records in turn, one record after each path. The
    // records here are all zeros.
    for (const QString& p : paths) s << p << record;
    wc->separateSrc(s);
    return wc;
  }
};

TEST_F(MergeRawBoxTest, PreviewSheetOfAChosenRawFile) {
  std::unique_ptr<PreprocessingController> wc(makeController(nullptr, {kCr2, kCr2}, 3522, 2348));
  QWidget* w = wc->window();
  EXPECT_FALSE(child<QGroupBox>(w, "boxRaw")->isHidden());
  EXPECT_EQ(child<QComboBox>(w, "cmbWB")->count(), 8);
  // A file the raw decoder cannot identify opens nothing, silently.
  const std::string text = dir_.file("notes.CR2");
  ASSERT_TRUE(vt::testing::write_file(text, "not a raw file"));
  prompts_->expectOpenPanel(QStringList{QString::fromStdString(text)});
  press(child<QPushButton>(w, "btnPreviewWB"));
  const auto& panel = prompts_->records().back();
  EXPECT_EQ(panel.title, QStringLiteral("Load RAW file for preview of White Balance setting"));
  EXPECT_EQ(panel.openPanel.prompt, QStringLiteral("Load"));
  // The panel offers raw types alone, so CR2 is in the list and tif is not, and it starts in the
  // folder of the source photos.
  EXPECT_TRUE(panel.openPanel.fileTypes.contains(QStringLiteral("CR2")));
  EXPECT_FALSE(panel.openPanel.fileTypes.contains(QStringLiteral("tif")));
  EXPECT_EQ(panel.openPanel.directory, QFileInfo(kCr2).absolutePath());
  // The unreadable file was dropped before a sheet was made visible, and no alert was queued
  // because none should come.
  EXPECT_FALSE(wc->whiteBalance()->sheetOpen());
  // The sample file, accepted at 4200: the dialog shows "Custom" and converts at 4200.
  prompts_->expectOpenPanel(QStringList{kCr2});
  press(child<QPushButton>(w, "btnPreviewWB"));
  QDialog* sheet = wc->whiteBalance()->sheet();
  ASSERT_TRUE(sheet->isVisible());
  pick(child<QComboBox>(sheet, "cmbPreviewWB"), 7);
  type(child<QLineEdit>(sheet, "txtPreviewTemperature"), QStringLiteral("4200"), false);
  press(child<QPushButton>(sheet, "btnApply"));
  press(child<QPushButton>(sheet, "btnPreviewOK"));
  EXPECT_EQ(child<QComboBox>(w, "cmbWB")->currentText(), QStringLiteral("Custom"));
  EXPECT_EQ(child<QLineEdit>(w, "txtTemperature")->text(), QStringLiteral("4200"));
  EXPECT_FALSE(child<QLineEdit>(w, "txtTemperature")->isEnabled());
  EXPECT_EQ(wc->valTemperature(), 4200);
}

TEST_F(MergeRawBoxTest, StoredPositionInsideTheVisibleAreaElseTheDefault) {
  vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1600, 1000), QRect(0, 40, 1600, 960)});
  const QRectF visible = vt::platform::mainScreenVisibleFrame();
  struct Case {
    QVariantList stored;
    bool kept;
  };
  // The visible area runs from 0 to 1600 across and from 40 to 1000 upwards. (250, 800) lies
  // inside and is kept; -400 is off to the left and 5000 is above the top, so both give way to the
  // default position.
  for (const Case& c : {Case{{250.0, 800.0}, true}, Case{{-400.0, 800.0}, false}, Case{{250.0, 5000.0}, false}}) {
    prefs().setArray(QStringLiteral("TopLeftPreprocessingWindow"), c.stored);
    std::unique_ptr<PreprocessingController> wc(makeController(nullptr, {kCr2, kCr2}, 3522, 2348));
    QWidget* w = wc->window();
    const QVariantList corner = windowTopLeftArray(w);
    const QSizeF size = w->frameGeometry().size();
    // The default is centred across, with a quarter of the free height above the window; y counts
    // upwards. For a window 600 high the corner is at 40 + 720 + 150 = 910, which is 90 below the
    // top at 1000, a quarter of the 360 left free.
    const QPointF expected =
        c.kept ? QPointF(c.stored[0].toDouble(), c.stored[1].toDouble())
               : QPointF(visible.left() + (visible.width() - size.width()) * 0.5,
                         visible.top() + 0.75 * visible.height() + 0.25 * size.height());
    // Windows sit on whole pixels while the centred position may fall on a half, hence the
    // tolerance of 1.
    EXPECT_NEAR(corner[0].toDouble(), expected.x(), 1.0) << c.stored[0].toDouble();
    EXPECT_NEAR(corner[1].toDouble(), expected.y(), 1.0) << c.stored[0].toDouble();
  }
}

// Merges a generated bracket through the real dialog and checks that white balance, orientation
// and output profile all reach the document.
TEST_F(MergeRawBoxTest, RawBracketMergedAtDaylightWithItsOutputProfile) {
  QStringList paths;
  for (int k = 0; k < 3; ++k) {
    vt::testing::DngSpec spec;
    // Orientation 6 is a quarter turn. The merged document has to come out upright, 48 wide and 64
    // high, with no flip left to apply.
    spec.orientation = 6;
    vt::testing::fill_mosaic(spec, [k](int x, int y, float v[3]) {
      // The factor 1 << 2k is 1, 4 and 16, so the photos lie two stops apart. At x = y = 0 they
      // hold 0.02, 0.08 and 0.32. The limit of 1 clips the brightest one from x + 2y = 15 on,
      // where 0.065 × 16 is 1.04.
      const float base = std::min(1.0f, (0.02f + 0.003f * static_cast<float>(x + 2 * y)) * static_cast<float>(1 << (2 * k)));
      v[0] = base;
      v[1] = base * 0.9f;
      v[2] = base * 0.6f;
    });
    const std::string path = dir_.file("raw" + std::to_string(k) + ".dng");
    ASSERT_TRUE(vt::testing::write_dng(path, spec));
    paths << QString::fromStdString(path);
  }
  auto* doc = new MyDocument;
  // Registered with the shared controller, so that TearDown finds the document among the open ones
  // and deletes it.
  DocumentController::shared().addDocument(doc);
  doc->makeWindowControllers();
  PreprocessingController* wc = makeController(doc, paths, 48, 64);
  QWidget* w = wc->window();
  child<QCheckBox>(w, "chkAlign")->setChecked(false);
  child<QCheckBox>(w, "chkGhost")->setChecked(false);
  pick(child<QComboBox>(w, "cmbWB"), 2);
  press(child<QPushButton>(w, "btnOK"));
  // Waits for both: the image may already be in the document while the run is still finishing, and
  // the checks below read the run's options as well.
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !wc->running(); }));
  EXPECT_EQ(wc->run()->options().valTemperature, 5500);
  EXPECT_EQ(doc->wImage(), 48);  // upright
  EXPECT_EQ(doc->hImage(), 64);
  EXPECT_EQ(doc->flipOrig(), 0);
  EXPECT_EQ(doc->imagesCount(), 3);
  // Three photos of 48 × 64 pixels, three samples each, two bytes a sample: 55296 bytes. The
  // source stack is dumped at its full 16 bits.
  EXPECT_EQ(QFileInfo(doc->sourceImagesDumpPath()).size(), std::int64_t{3} * 48 * 64 * 3 * 2);
  std::vector<std::uint8_t> adobe;
  ASSERT_GT(Manip().extract_profile(1, &adobe), 0);
  ASSERT_TRUE(doc->profileData());
  EXPECT_EQ(doc->iccLength(), static_cast<int>(adobe.size()));
  EXPECT_EQ(std::memcmp(doc->profileData()->data(), adobe.data(), adobe.size()), 0);
  const QVariantMap stored = prefs().dictionaryForKey(QStringLiteral("PreprocessingSettings"));
  // The merge dialog stores its white balance under its own key, PreprocessingSettings, but in the
  // same nested map as the single raw dialog.
  EXPECT_EQ(stored.value("RawConversionSettings").toMap().value("WB").toInt(), 2);
  EXPECT_EQ(stored.value("RawConversionSettings").toMap().value("Temperature").toInt(), 5500);
}

}  // namespace
}  // namespace vt::app
