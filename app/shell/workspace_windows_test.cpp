// The workspace windows made for a document by name, through the real settings panel
// (offscreen): "Tone Map" opens the single window, closing it brings the image window back,
// a waiting Lightroom request keeps the image window away, the embedded settings window is
// made by its name and other names go to the remaining factory.
#include "app/shell/workspace_windows.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "app/presets/qt/EmbeddedSettings.h"
#include "app/shell/shell_test_fixture.h"
#include "app/shell/tone_mapping_windows.h"
#include "app/tonemap/qt/SettingsPanelController.h"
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
    WorkspaceWindowServices services;
    services.automationWaitAction = [this] { return waitAction_; };
    services.setAutomationWaitAction = [this](int v) { waitAction_ = v; };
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
  MyDocument* hdrDocument() {
    doc_ = std::make_unique<MyDocument>();
    doc_->setFileName("/nowhere/scene.hdr");
    doc_->setDocType(DocumentTypeName::kRadianceRGBE);
    doc_->setIsHdrType(1);
    doc_->setBps(32);
    doc_->setSpp(3);
    doc_->setW(16);
    doc_->setH(8);
    doc_->setImageDataHDR(makeDataBlock(QByteArray(4 * 16 * 8, 0x50)));
    doc_->makeWindowControllers();
    doc_->showWindows();
    return doc_.get();
  }

  std::unique_ptr<MyDocument> doc_;
  int waitAction_ = 0;
  QStringList more_;
};

TEST_F(WorkspaceWindowsTest, ToneMapOpensTheSingleWindowAndClosingItBringsTheImageBack) {
  for (const int mode : {0, 1}) {  // without a separate preview, mode 1 uses the single window too
    SCOPED_TRACE(mode);
    store("InterfaceMode", mode);
    MyDocument* doc = hdrDocument();
    doc->procToneMapping();
    ASSERT_EQ(doc->windowControllers().size(), 1u);
    auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(doc->windowControllers()[0]);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowNibName(), "PreviewAndAdjust");
    EXPECT_EQ(dynamic_cast<ToneMappingWindowOps*>(panel)->nibType(), 1);
    EXPECT_TRUE(panel->isWindowVisible());
    EXPECT_EQ(panel->window()->windowTitle(), "Adjust and Preview - scene.hdr");
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kToneMapping);
    EXPECT_EQ(more_.contains("ToneMappingPreview"), mode == 1);

    EXPECT_TRUE(panel->window()->close());
    ASSERT_NE(doc->vtController(), nullptr);
    EXPECT_EQ(doc->windowControllers().size(), 1u);
    EXPECT_EQ(doc->hasClosedToneMapping_, 2);
    EXPECT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kFree);
    more_.clear();
  }
}

TEST_F(WorkspaceWindowsTest, AWaitingClientKeepsTheImageWindowAway) {
  MyDocument* doc = hdrDocument();
  waitAction_ = 1;
  doc->procToneMapping();
  EXPECT_EQ(waitAction_, 2);  // the panel took the request
  QStringList actions;
  int observer = 0;
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      &observer, "userAction", nullptr,
      [&](const vt::platform::Notification& n) { actions << n.userInfo.value("actionTaken").toString(); });
  EXPECT_TRUE(doc->windowControllers()[0]->window()->close());
  vt::platform::NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(actions, QStringList{"Cancel"});
  EXPECT_EQ(doc->needLrReimport_, 1);
  EXPECT_TRUE(doc->windowControllers().empty());
}

TEST_F(WorkspaceWindowsTest, OtherWindowsByName) {
  MyDocument* doc = hdrDocument();
  const auto factory = workspaceWindowFactory({});
  std::unique_ptr<WindowController> embedded(factory("EmbeddedSettings", *doc));
  EXPECT_NE(dynamic_cast<presets::EmbeddedSettings*>(embedded.get()), nullptr);
  EXPECT_EQ(factory("ToneMappingPreview", *doc), nullptr);
  doc->performPostProcess();
  EXPECT_EQ(more_, QStringList{"FinalTouch"});
  EXPECT_EQ(doc->hasWinCtrl("FinalTouch"), -1);
}

}  // namespace
}  // namespace vt::app
