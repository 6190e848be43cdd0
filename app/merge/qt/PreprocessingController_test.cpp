// The "Merge to HDR Options" dialog through its widgets, and the merge run from "Load
// Bracketed Photos" to a saved Radiance file (offscreen, scripted panels).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>

#include <fstream>

#include "app/merge/qt/MergeControllers.h"
#include "app/merge/qt/PreprocessingController.h"
#include "app/merge/qt/merge_window_test_support.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/DocumentSaving.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/document.h"
#include "platform/notification_center.h"
#include "tessaline/test_support.h"
#include "testing/tiff_fixture.h"
#include "testing/write_failure.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;

const QString kBracket = QStringLiteral(VT_DATA_DIR "/bracket_stilllife/");

using test::child;
using test::openDocuments;
using test::serveUntil;

class PreprocessingTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    VTWindowController::install();
  }
  void TearDown() override {
    for (MyDocument* doc : openDocuments()) delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MyDocument::setWindowControllerFactory(nullptr);
    MyDocument::setToneMappingStarter(nullptr);
    ShellTest::TearDown();
  }
};

TEST_F(PreprocessingTest, RestoredChoicesAndControlRules) {
  store(QStringLiteral("dummy"), 0);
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
  EXPECT_EQ(shift->value(), shift->maximum());
  EXPECT_EQ(child<QSlider>(wc, "sldNR")->value(), 100);
  EXPECT_TRUE(child<QRadioButton>(wc, "btnAlign2")->isChecked());
  EXPECT_TRUE(child<QCheckBox>(wc, "chkPerspective")->isEnabled());
  EXPECT_TRUE(child<QGroupBox>(wc, "boxRaw")->isHidden());
  auto* ok = child<QPushButton>(wc, "btnOK");
  EXPECT_EQ(ok->text(), QStringLiteral("Align & Merge to HDR"));
  child<QCheckBox>(wc, "chkGhost")->click();
  EXPECT_EQ(ok->text(), QStringLiteral("Align & Show Deghosting"));
  auto* crop = child<QCheckBox>(wc, "chkCrop");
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
  MyDocument::setToneMappingStarter([&](MyDocument&) { ++toneMappingOpened; });
  prefs().setDictionary(QStringLiteral("LoadSettings"), QVariantMap{{QStringLiteral("ShowHDR"), 1}});
  MergeControllers controllers([] { return 0; });
  AppDelegate delegate;
  delegate.services().mergeControllers = &controllers;
  prompts_->expectModal([&](vt::platform::WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  prompts_->expectOpenPanel(QStringList{kBracket + QStringLiteral("ev+0.tif"), kBracket + QStringLiteral("ev-3.tif"),
                                        kBracket + QStringLiteral("ev-6.tif")});
  delegate.processLoadPhotos({}, 0);
  auto docs = openDocuments();
  ASSERT_EQ(docs.size(), 1u);
  MyDocument* doc = docs[0];
  auto* options = dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
  ASSERT_TRUE(options);
  ASSERT_TRUE(options->isWindowVisible());
  child<QCheckBox>(*options, "chkAlign")->setChecked(false);
  child<QCheckBox>(*options, "chkGhost")->setChecked(false);
  auto* ok = child<QPushButton>(*options, "btnOK");
  EXPECT_EQ(ok->text(), QStringLiteral("Merge to HDR"));
  press(ok);
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !options->running(); }));
  QCoreApplication::processEvents();

  // The stored choices.
  const QVariantMap stored = prefs().dictionaryForKey(QStringLiteral("PreprocessingSettings"));
  EXPECT_EQ(stored.value(QStringLiteral("AlignmentSettings")).toMap().value(QStringLiteral("NeedAlignment")).toInt(), 0);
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
  EXPECT_EQ(reinterpret_cast<const std::int32_t*>(doc->orderedPhotosArr()->data())[0], 2);  // ev-6 darkest
  const std::int64_t dumpBytes = std::int64_t{3} * 1240 * 846 * 3 * doc->bpsSourcePhotos() / 8;
  EXPECT_EQ(QFileInfo(doc->sourceImagesDumpPath()).size(), dumpBytes);
  EXPECT_EQ(options->sourceImagesInfo().value(QStringLiteral("Flip")).toInt(), 0);
  EXPECT_FALSE(doc->windowControllerNamed(QStringLiteral("Progress")));
  EXPECT_FALSE(options->isWindowVisible());
  EXPECT_EQ(toneMappingOpened, 0);  // ShowHDR 1

  // Save As Radiance, read back and compare with the scene and the merge tool.
  const QString out = QString::fromStdString(dir_.file("merged"));
  prompts_->expectSavePanel({true, out, 0});
  saveDocumentAs(*doc);
  const std::string saved = out.toStdString() + ".hdr";
  ASSERT_TRUE(QFile::exists(QString::fromStdString(saved)));
  EXPECT_GT(tessaline::test::agreement_with_scene(saved, (kBracket + QStringLiteral("gt.hdr")).toStdString(), 0.05f, 0.12), 0.9);
  const std::string tool = dir_.file("tool.hdr");
  const auto r = tessaline::test::run_tessaline({"-o", tool, "-i3", (kBracket + QStringLiteral("ev-6.tif")).toStdString(),
                                                 (kBracket + QStringLiteral("ev-3.tif")).toStdString(),
                                                 (kBracket + QStringLiteral("ev+0.tif")).toStdString()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GT(tessaline::test::agreement_with_scene(saved, tool, 0.05f, 0.05), 0.95);
}

TEST_F(PreprocessingTest, AFailedLoadAnswersTheClientAndDiscardsThePlaceholder) {
  const std::string junk = dir_.file("junk.tif");
  std::ofstream(junk) << "not an image";
  int cancels = 0;
  int observer = 0;
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      &observer, QStringLiteral("userAction"), nullptr, [&](const vt::platform::Notification& n) {
        if (n.userInfo.value(QStringLiteral("actionTaken")).toString() == QStringLiteral("Cancel")) ++cancels;
      });
  auto* doc = new MyDocument;
  DocumentController::shared().addDocument(doc);
  doc->makeWindowControllers();
  auto* wc = new PreprocessingController([] { return 1; });
  doc->addWindowController(wc);
  wc->setImageDims({1240, 846, 3, 8});
  QByteArray record(240, '\0');
  wc->separateSrc({kBracket + QStringLiteral("ev+0.tif"), record, QString::fromStdString(junk), record});
  prompts_->expectAlert(0);
  wc->computeRadiance();
  ASSERT_TRUE(serveUntil([&] { return openDocuments().empty(); }));
  vt::platform::NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(cancels, 1);
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("Could not load file: junk.tif"));
}

TEST_F(PreprocessingTest, AFailedDumpIsToldAndToneMappingOpensForShowHDR0) {
  int toneMappingOpened = 0;
  MyDocument::setToneMappingStarter([&](MyDocument&) { ++toneMappingOpened; });
  prefs().setDictionary(QStringLiteral("LoadSettings"), QVariantMap{{QStringLiteral("ShowHDR"), 0}});
  auto* doc = new MyDocument;
  DocumentController::shared().addDocument(doc);
  doc->makeWindowControllers();
  auto* wc = new PreprocessingController;
  doc->addWindowController(wc);
  wc->setImageDims({1240, 846, 3, 8});
  QByteArray record(240, '\0');
  wc->separateSrc({kBracket + QStringLiteral("ev+0.jpg"), record, kBracket + QStringLiteral("ev-3.jpg"), record});
  child<QCheckBox>(*wc, "chkAlign")->setChecked(false);
  child<QCheckBox>(*wc, "chkCA")->setChecked(true);
  prompts_->expectAlert(0);
  {
    vt::testing::WriteFailureScope full(1000);  // the disk fills up while the dump is written
    press(child<QPushButton>(*wc, "btnOK"));
    ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !wc->running(); }));
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(doc->sourceImagesDumpPath().isEmpty());
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Note"));
  EXPECT_TRUE(prompts_->records().back().message.contains(QStringLiteral("full-size fusion")));
  // Aberration reduction on: the stack is dropped and the document remembers the step.
  EXPECT_EQ(doc->postProcessingFusedResult(), 1);
  EXPECT_TRUE(wc->run()->stack.pixels.empty());
  EXPECT_EQ(toneMappingOpened, 1);
}

TEST_F(PreprocessingTest, DeghostingDialogCancelEndsTheRunAndOkMerges) {
  for (const int code : {0, 1}) {
    SCOPED_TRACE(code);
    int asked = 0;
    PreprocessingController::setDeghostingDialog([&](const MergeRun& run) {
      ++asked;
      EXPECT_EQ(run.kMax, 2);
      DeghostingAnswer a;
      a.code = code;
      a.deghostingMethod = 1;
      a.strength = 0;  // automatic at strength 0: merged without ghost removal
      return a;
    });
    auto* doc = new MyDocument;
    DocumentController::shared().addDocument(doc);
    doc->makeWindowControllers();
    auto* wc = new PreprocessingController;
    doc->addWindowController(wc);
    wc->setImageDims({1240, 846, 3, 8});
    QByteArray record(240, '\0');
    wc->separateSrc({kBracket + QStringLiteral("ev+0.tif"), record, kBracket + QStringLiteral("ev-3.tif"), record});
    child<QCheckBox>(*wc, "chkAlign")->setChecked(false);
    child<QCheckBox>(*wc, "chkGhost")->setChecked(true);
    EXPECT_EQ(child<QPushButton>(*wc, "btnOK")->text(), QStringLiteral("Show Deghosting Options"));
    press(child<QPushButton>(*wc, "btnOK"));
    if (code == 0) {
      ASSERT_TRUE(serveUntil([&] { return openDocuments().empty(); }));
    } else {
      ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !wc->running(); }));
      EXPECT_EQ(doc->wImage(), 1240);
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
    for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(20 + (i % 97) + 60 * k);
    p.orientation = 6;
    const std::string path = dir_.file("portrait" + std::to_string(k) + ".tif");
    ASSERT_TRUE(vt::testing::write_tiff_fixture(path, p));
    paths << QString::fromStdString(path);
  }
  auto* doc = new MyDocument;
  DocumentController::shared().addDocument(doc);
  doc->makeWindowControllers();
  doc->setOrientation(6);
  auto* wc = new PreprocessingController;
  doc->addWindowController(wc);
  wc->setImageDims({40, 24, 3, 8});
  QByteArray record(240, '\0');
  wc->separateSrc({paths[0], record, paths[1], record});
  child<QCheckBox>(*wc, "chkAlign")->setChecked(false);
  press(child<QPushButton>(*wc, "btnOK"));
  ASSERT_TRUE(serveUntil([&] { return doc->imageDataHDR() != nullptr && !wc->running(); }));
  // Turned once, while loading: portrait, upright, no turn left for the sources.
  EXPECT_EQ(doc->wImage(), 24);
  EXPECT_EQ(doc->hImage(), 40);
  EXPECT_EQ(doc->orientation(), 1);
  EXPECT_EQ(doc->flipOrig(), 0);
  EXPECT_EQ(wc->sourceImagesInfo().value(QStringLiteral("Flip")).toInt(), 0);
}

}  // namespace
}  // namespace vt::app
