// The workspace windows made for a document by name, through the real settings panel
// (offscreen): "Tone Map" opens the single window, closing it brings the image window back,
// a waiting Lightroom request keeps the image window away, the embedded settings window is
// made by its name and other names go to the remaining factory.
#include "app/shell/workspace_windows.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QColorSpace>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <cstring>

#include "app/presets/qt/EmbeddedSettings.h"
#include "app/presets/qt/VTPresetsController.h"
#include "app/shell/shell_test_fixture.h"
#include "app/shell/tone_mapping_windows.h"
#include "app/tonemap/qt/FinalTouchWindowController.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/ToneMappingPreview.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/VTPreviewController.h"
#include "files/radiance.h"
#include "app/tonemap/qt/preview_pane.h"
#include "testing/hdr_scene.h"
#include "platform/notification_center.h"
#include "platform/screen.h"

namespace vt::app {
namespace {

using vt::platform::WindowController;

class WorkspaceWindowsTest : public vt::app::test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}});
    // The previews open no histogram window unless a test asks for it.
    store("ShowHistogram", QStringLiteral("NO"));
    WorkspaceWindowServices services;
    services.automationRequestOf = [this](MyDocument& d) { return &d == requestDoc_ ? request_ : nullptr; };
    services.more = [this](const QString& name, MyDocument&) -> WindowController* {
      more_ << name;
      return nullptr;
    };
    MyDocument::setWorkspaceWindowFactory(workspaceWindowFactory(std::move(services)));
  }
  void TearDown() override {
    doc_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MyDocument::setWorkspaceWindowFactory(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    ShellTest::TearDown();
  }
  MyDocument* hdrDocument() { return hdrDocument(std::vector<std::uint8_t>(4 * 16 * 10, 0x50), 16, 10); }
  MyDocument* hdrDocument(const std::vector<std::uint8_t>& rgbe, int w, int h) {
    doc_ = std::make_unique<MyDocument>();
    doc_->setFileName("/nowhere/scene.hdr");
    doc_->setDocType(DocumentTypeName::kRadianceRGBE);
    doc_->setIsHdrType(1);
    doc_->setBps(32);
    doc_->setSpp(3);
    doc_->setW(w);
    doc_->setH(h);
    doc_->setImageDataHDR(makeDataBlock(QByteArray(reinterpret_cast<const char*>(rgbe.data()),
                                                   static_cast<qsizetype>(rgbe.size()))));
    doc_->makeWindowControllers();
    doc_->showWindows();
    return doc_.get();
  }

  std::unique_ptr<MyDocument> doc_;
  // The waiting request the document requestDoc_ serves.
  AutomationContextRef request_;
  const MyDocument* requestDoc_ = nullptr;
  QStringList more_;
};

TEST_F(WorkspaceWindowsTest, ToneMapOpensTheSingleWindowAndClosingItBringsTheImageBack) {
  store("InterfaceMode", 0);
  MyDocument* doc = hdrDocument(vt::testing::make_hdr_scene(96, 64), 96, 64);
  doc->procToneMapping();
  ASSERT_EQ(doc->windowControllers().size(), 1u);
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->windowNibName(), "PreviewAndAdjust");
  EXPECT_EQ(dynamic_cast<ToneMappingWindowOps*>(panel)->nibType(), 1);
  EXPECT_TRUE(panel->isWindowVisible());
  EXPECT_EQ(panel->window()->windowTitle(), "Adjust and Preview - scene.hdr");
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kToneMapping);

  // The single window's preset thumbnails may still be rendering: the window then closes
  // when their run ends.
  panel->window()->close();
  EXPECT_TRUE(QTest::qWaitFor([doc] { return doc->vtController() != nullptr; }, 120000));
  ASSERT_NE(doc->vtController(), nullptr);
  EXPECT_EQ(doc->windowControllers().size(), 1u);
  EXPECT_EQ(doc->hasClosedToneMapping_, 2);
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
}

// The single window shows its document's preview: the picture is a render of the panel's
// settings, follows a method chosen in the panel, and the histogram window opens beside it.
TEST_F(WorkspaceWindowsTest, TheSingleWindowShowsThePreviewAndOpensTheHistogram) {
  store("InterfaceMode", 0);
  store("ShowHistogram", QStringLiteral("YES"));
  store("LastUsedMethod", 2);
  MyDocument* doc = hdrDocument(vt::testing::make_hdr_scene(96, 64), 96, 64);
  doc->procToneMapping();
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
  ASSERT_NE(panel, nullptr);
  EXPECT_GE(doc->hasWinCtrl("HistoSettings"), 0);
  auto* view = panel->outlet<tonemap::VTPreview>("previewView");
  ASSERT_NE(view, nullptr);
  auto expected = [&](int method) {
    // The laid-out view is larger than the image: the preview is the image's own size.
    tonemap::PreviewRenderer r(tonemap::PreviewTwin::Embedded);
    r.setDocument(tonemap::previewDocumentOf(*doc, false));
    EXPECT_EQ(r.rebuildBaseInputs({96, 64}, {96, 64}), 0);
    const QByteArray block = panel->panel().model().storedBlock(method);
    vt::MethodSettings s{};
    std::memcpy(s.v, block.constData(), sizeof s.v);
    r.setCurrentSettings(method, s);
    r.processBasePreview(2);
    return tonemap::previewQImage(r.calculatedBasePreviewRep());
  };
  ASSERT_FALSE(view->image().isNull());
  EXPECT_EQ(view->image(), expected(2));
  const QImage before = view->image();
  auto* methods = panel->outlet<QComboBox>("cmbMethod");
  ASSERT_NE(methods, nullptr);
  const int ruridez = methods->findText(QStringLiteral("Ruridez Uvozozor"));
  ASSERT_GE(ruridez, 0);
  methods->setCurrentIndex(ruridez);
  emit methods->activated(ruridez);
  EXPECT_NE(view->image(), before);
  EXPECT_EQ(view->image(), expected(1));
}

// The histogram panel opens beside the tone-mapping windows, over neither of them, and on
// the screen: both interface modes on a large and a small screen.
TEST_F(WorkspaceWindowsTest, TheHistogramOpensBesideTheToneMappingWindowsOnTheScreen) {
  store("ShowPresetThumbnails", QStringLiteral("NO"));
  struct Case {
    int mode;
    QRect frame, visible;
  } const cases[] = {
      {0, {0, 0, 1920, 1200}, {0, 0, 1920, 1160}},
      {0, {0, 0, 1366, 768}, {0, 0, 1366, 728}},
      {1, {0, 0, 1920, 1200}, {0, 0, 1920, 1160}},
      {1, {0, 0, 1366, 768}, {0, 0, 1366, 728}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " at " + std::to_string(c.frame.width()));
    vt::platform::setScreenOverrideForTesting({{c.frame, c.visible}});
    store("InterfaceMode", c.mode);
    MyDocument* doc = hdrDocument(vt::testing::make_hdr_scene(96, 64), 96, 64);
    doc->procToneMapping();
    doc->viewHistogram();
    const int histo = doc->hasWinCtrl("HistoSettings");
    ASSERT_GE(histo, 0);
    QWidget* panel = doc->windowControllers()[static_cast<std::size_t>(histo)]->window();
    ASSERT_TRUE(panel->isVisible());
    const QRect placed = panel->frameGeometry();
    const QRectF screen(QPointF(0, 0), vt::platform::mainScreenFrame().size());
    const QRect visible = vt::platform::toTopLeft(vt::platform::mainScreenVisibleFrame(), screen).toAlignedRect();
    EXPECT_TRUE(visible.contains(placed)) << placed.x() << ", " << placed.y() << " " << placed.width() << " x "
                                          << placed.height();
    for (const char* name : {"PreviewAndAdjust", "SettingsAdjustments", "ToneMappingPreview"}) {
      const int i = doc->hasWinCtrl(name);
      if (i < 0) continue;
      const QRect other = doc->windowControllers()[static_cast<std::size_t>(i)]->window()->frameGeometry();
      // A window that leaves no room for the panel on any side of it (the single window on a
      // small screen) is covered as little as can be, not avoided.
      const bool room = other.left() - visible.left() >= placed.width() + 10 ||
                        visible.right() - other.right() >= placed.width() + 10 ||
                        other.top() - visible.top() >= placed.height() + 10 ||
                        visible.bottom() - other.bottom() >= placed.height() + 10;
      if (!room) continue;
      EXPECT_FALSE(placed.intersects(other)) << name << " at " << other.x() << ", " << other.y() << " "
                                             << other.width() << " x " << other.height() << "; the panel at "
                                             << placed.x() << ", " << placed.y();
    }
  }
}

// Separate windows: the settings panel of type 0 beside the document's preview; closing the
// preview closes the panel and brings the image window back once.
TEST_F(WorkspaceWindowsTest, SeparateWindowsOpenThePreviewAndClosingItBringsTheImageBack) {
  store("InterfaceMode", 1);
  store("ShowPresetThumbnails", QStringLiteral("NO"));
  MyDocument* doc = hdrDocument();
  doc->procToneMapping();
  WindowController* preview = nullptr;
  tonemap::SettingsPanelController* panel = nullptr;
  for (WindowController* wc : doc->windowControllers()) {
    if (wc->windowNibName() == "ToneMappingPreview") preview = wc;
    if (auto* p = dynamic_cast<tonemap::SettingsPanelController*>(wc)) panel = p;
  }
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(dynamic_cast<tonemap::ToneMappingPreview*>(preview), nullptr);
  EXPECT_EQ(panel->windowNibName(), "SettingsAdjustments");
  EXPECT_EQ(dynamic_cast<ToneMappingWindowOps*>(panel)->nibType(), 0);
  EXPECT_TRUE(more_.isEmpty());

  preview->showWindow();
  EXPECT_TRUE(preview->window()->close());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_NE(doc->vtController(), nullptr);
  int imageWindows = 0;
  for (WindowController* wc : doc->windowControllers()) {
    if (wc->windowNibName() == "MyDocument" && wc->isWindowVisible()) ++imageWindows;
    EXPECT_FALSE(wc->windowNibName() == "SettingsAdjustments" && wc->isWindowVisible());
  }
  EXPECT_EQ(imageWindows, 1);
  EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
}

// With the document's vertical preset thumbnails panel open right of the settings panel, the
// separate preview fits itself to the widest free gap, right of the thumbnails, instead of the
// whole room right of the settings panel.
TEST_F(WorkspaceWindowsTest, TheSeparatePreviewFitsBesideTheThumbnailsPanel) {
  store("InterfaceMode", 1);
  store("ShowPresetThumbnails", QStringLiteral("YES"));
  MyDocument* doc = hdrDocument(vt::testing::make_hdr_scene(1600, 1200), 1600, 1200);
  doc->procToneMapping();
  tonemap::ToneMappingPreview* preview = nullptr;
  WindowController* thumbs = nullptr;
  WindowController* panel = nullptr;
  for (WindowController* wc : doc->windowControllers()) {
    if (wc->windowNibName() == "ToneMappingPreview") preview = dynamic_cast<tonemap::ToneMappingPreview*>(wc);
    if (wc->windowNibName() == "PresetThumbnails") thumbs = wc;
    if (wc->windowNibName() == "SettingsAdjustments") panel = wc;
  }
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(thumbs, nullptr);
  ASSERT_NE(panel, nullptr);
  panel->showWindow();
  thumbs->showWindow();
  preview->showWindow();
  panel->window()->move(0, 0);
  thumbs->window()->setGeometry(700, 0, 200, 800);
  QCoreApplication::processEvents();
  ASSERT_LT(panel->window()->frameGeometry().right(), 700);
  preview->setFitToScreen();
  // The widest free gap is right of the thumbnails: the fitted preview is no wider than it.
  const QRect t = thumbs->window()->frameGeometry();
  const int gap = 1920 - (t.x() + t.width());
  EXPECT_LE(preview->renderer().baseSize().w, gap);
  EXPECT_GT(preview->renderer().baseSize().w, gap / 2);
  for (WindowController* wc : doc->windowControllers())
    if (wc->windowNibName() == "PresetThumbnails") wc->window()->close();
  EXPECT_TRUE(QTest::qWaitFor([doc] { return doc->hasWinCtrl(QStringLiteral("PresetThumbnails")) < 0; }, 120000));
}

// The Process button of the panel opened from the document processes this document: the
// result replaces its image as one undoable step, under the tone-mapped name, shown in one
// image window, and the panel is gone.
TEST_F(WorkspaceWindowsTest, ProcessFromTheDocumentsPanelHandsTheResultToTheDocument) {
  store("ShowPostProcessWindow", QStringLiteral("NO"));
  MyDocument* doc = hdrDocument(vt::testing::make_hdr_scene(96, 64), 96, 64);
  doc->procToneMapping();
  ASSERT_EQ(doc->windowControllers().size(), 1u);
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
  ASSERT_NE(panel, nullptr);
  const int method = panel->panel().model().tmMethod();
  panel->panel().clickProcess();
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->bps() == 16 || !prompts_->records().empty(); }, 300000));
  ASSERT_EQ(doc->bps(), 16);
  // The panel leaves through the event loop after the hand-over: wait for it (a busy machine
  // may take longer than a fixed pause) before counting the windows.
  (void)QTest::qWaitFor([doc] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (WindowController* wc : doc->windowControllers())
      if (wc->windowNibName() != "MyDocument") return false;
    return true;
  }, 10000);
  EXPECT_EQ(doc->fileName(), method < 10 ? "/nowhere/scene_tonemapped" : "/nowhere/scene_fused");
  int imageWindows = 0;
  for (WindowController* wc : doc->windowControllers()) {
    EXPECT_EQ(wc->windowNibName(), "MyDocument");
    if (wc->isWindowVisible()) ++imageWindows;
  }
  EXPECT_EQ(imageWindows, 1);
  EXPECT_EQ(doc->imagesCount(), 0);
  // One undo brings the 32-bit image back.
  ASSERT_TRUE(doc->undoManager().canUndo());
  doc->undoManager().undo();
  EXPECT_EQ(doc->bps(), 32);
}

// A waiting client's workspace is its document's: closing the panel asks about the unsaved
// image first ("Cancel" keeps everything open and the client waiting), then closes the
// document, never bringing the image window back, and tells only that client "Cancel".
TEST_F(WorkspaceWindowsTest, AWaitingClientsWorkspaceClosesWithItsDocumentAfterTheQuestion) {
  MyDocument* doc = hdrDocument(vt::testing::make_hdr_scene(96, 64), 96, 64);
  doc->updateChangeCount(0);  // an unsaved image
  request_ = std::make_shared<AutomationContext>();
  request_->waitAction = 1;
  requestDoc_ = doc;
  doc->procToneMapping();
  EXPECT_EQ(request_->waitAction, 2);  // the panel took the request
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(request_->panel, &panel->panel());
  QStringList actions;
  int observer = 0;
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      &observer, "userAction", nullptr, [&](const vt::platform::Notification& n) {
        EXPECT_EQ(n.object, &panel->panel());
        actions << n.userInfo.value("actionTaken").toString();
      });
  // After the thumbnails' run, if one is going.
  prompts_->expectAlert(1);  // "Cancel"
  panel->window()->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return prompts_->unansweredCount() == 0; }, 120000));
  EXPECT_TRUE(panel->window()->isVisible());
  EXPECT_TRUE(actions.isEmpty());
  EXPECT_EQ(request_->waitAction, 2);

  QPointer<MyDocument> watched(doc);
  doc_.release();  // the document closes itself
  prompts_->expectAlert(2);  // "Don't Save"
  panel->window()->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return watched.isNull(); }, 120000));
  vt::platform::NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(actions, QStringList{"Cancel"});
}

TEST_F(WorkspaceWindowsTest, OtherWindowsByName) {
  MyDocument* doc = hdrDocument();
  const auto factory = workspaceWindowFactory({});
  std::unique_ptr<WindowController> embedded(factory("EmbeddedSettings", *doc));
  EXPECT_NE(dynamic_cast<presets::EmbeddedSettings*>(embedded.get()), nullptr);
  std::unique_ptr<WindowController> preview(factory("ToneMappingPreview", *doc));
  EXPECT_NE(dynamic_cast<tonemap::ToneMappingPreview*>(preview.get()), nullptr);
  std::unique_ptr<WindowController> finishing(factory("FinalTouch", *doc));
  EXPECT_NE(dynamic_cast<tonemap::FinalTouchWindowController*>(finishing.get()), nullptr);
  // A name the factory does not know goes to `more`.
  WorkspaceWindowServices elsewhere;
  elsewhere.more = [this](const QString& name, MyDocument&) -> WindowController* {
    more_ << name;
    return nullptr;
  };
  EXPECT_EQ(workspaceWindowFactory(elsewhere)("Elsewhere", *doc), nullptr);
  EXPECT_EQ(more_, QStringList{"Elsewhere"});
}

// A document profile that is not sRGB: the single window's preview shows the rendered pixels in
// the display's colours, converted from that profile (the separate preview does the same).
TEST_F(WorkspaceWindowsTest, TheSingleWindowsPreviewIsShownInTheDocumentsColourProfile) {
  store("InterfaceMode", 0);
  store("LastUsedMethod", 2);
  MyDocument* doc = hdrDocument(vt::testing::make_hdr_scene(96, 64), 96, 64);
  const QByteArray wide = QColorSpace(QColorSpace::ProPhotoRgb).iccProfile();
  ASSERT_FALSE(wide.isEmpty());
  doc->setProfileData(makeDataBlock(wide));
  doc->procToneMapping();
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
  ASSERT_NE(panel, nullptr);
  auto* view = panel->outlet<tonemap::VTPreview>("previewView");
  ASSERT_NE(view, nullptr);
  // The same pixels untagged: the render of the panel's settings.
  tonemap::PreviewRenderer r(tonemap::PreviewTwin::Embedded);
  r.setDocument(tonemap::previewDocumentOf(*doc, false));
  ASSERT_EQ(r.rebuildBaseInputs({96, 64}, {96, 64}), 0);
  const QByteArray block = panel->panel().model().storedBlock(2);
  vt::MethodSettings s{};
  std::memcpy(s.v, block.constData(), sizeof s.v);
  r.setCurrentSettings(2, s);
  r.processBasePreview(2);
  const QImage untagged = tonemap::previewQImage(r.calculatedBasePreviewRep());
  ASSERT_FALSE(untagged.isNull());
  EXPECT_NE(view->image(), untagged);
  EXPECT_EQ(view->image(), tonemap::shownInDisplayColours(untagged, wide));
  auto* preview = tonemap::VTPreviewController::forDocument(*doc);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->colorSyncProfileData(), wide);
  EXPECT_FALSE(preview->isLargeFileProc());
  // The preset list renders its thumbnails in the same colours.
  auto* list = dynamic_cast<presets::VTPresetsController*>(panel->panel().presetsController());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->colorSyncProfileData(), wide);
}

// A large Radiance file opened as its reduced copy, tone-mapped in the single window: the
// preview knows it is reduced, so the processed/original box and "Refresh loupe only" are off,
// a stored size level comes back at most as 1, and a click on the preview opens no loupe (the reduced image
// is not the 100 % picture).
TEST_F(WorkspaceWindowsTest, AReducedLargeFileInTheSingleWindowHasNoLoupeAndACappedSize) {
  store("InterfaceMode", 0);
  store("LastUsedMethod", 2);
  store("ResolutionThreshold", 1);
  prefs().setDictionary(QStringLiteral("VTPreviewSizeSettings"), {{QStringLiteral("PreviewSizeLevel"), 2}});
  const int w = 1200, h = 1000;  // 1.2 megapixels, above the threshold of 1
  const std::string path = dir_.file("large.hdr");
  const std::vector<std::uint8_t> scene = vt::testing::make_hdr_scene(w, h);
  ASSERT_EQ(vt_io_rgbe_write(path.c_str(), w, h, nullptr, nullptr, scene.data()), h);
  prompts_->expectModal([](WindowController& wc) {
    auto* yes = wc.window()->findChild<QPushButton*>(QStringLiteral("btnYes"));
    ASSERT_NE(yes, nullptr);
    yes->click();
  });
  doc_ = std::make_unique<MyDocument>();
  doc_->setFileName(QString::fromStdString(path));
  doc_->setFileType(DocumentTypeName::kRadianceRGBE);
  ASSERT_TRUE(doc_->readFromFile(QString::fromStdString(path), DocumentTypeName::kRadianceRGBE, nullptr));
  ASSERT_EQ(doc_->openDownsized_, 1);
  ASSERT_EQ(doc_->wImage(), 1024);
  MyDocument* doc = doc_.get();
  doc->makeWindowControllers();
  doc->showWindows();
  doc->procToneMapping();
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
  ASSERT_NE(panel, nullptr);
  ASSERT_EQ(panel->windowNibName(), "PreviewAndAdjust");
  auto* preview = tonemap::VTPreviewController::forDocument(*doc);
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isLargeFileProc());
  EXPECT_FALSE(panel->outlet<QAbstractButton>("chkPreview")->isEnabled());
  EXPECT_FALSE(panel->outlet<QAbstractButton>("chkRefresh")->isEnabled());
  // The stored size level 2 comes back at most as 1.
  EXPECT_LE(preview->previewSizeLevel(), 1);
  auto* view = panel->outlet<tonemap::VTPreview>("previewView");
  ASSERT_NE(view, nullptr);
  const QPoint middle(view->width() / 2, view->height() / 2);
  QTest::mouseMove(view, middle);
  QTest::mouseClick(view, Qt::LeftButton, {}, middle);
  QCoreApplication::processEvents();
  EXPECT_LT(doc->hasWinCtrl(QStringLiteral("TMPreviewLoupe")), 0);
  EXPECT_FALSE(panel->outlet<QAbstractButton>("chkRefresh")->isEnabled());
}

}  // namespace
}  // namespace vt::app
