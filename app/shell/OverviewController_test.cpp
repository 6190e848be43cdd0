// The workflow-shortcuts window: button table, titles, frame rules, redo loop and drops; the
// window driven through its buttons and mode matrix.
#include "app/shell/OverviewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QTest>

#include "app/shell/AppDelegate.h"
#include "app/shell/MyDocument.h"
#include "app/shell/shell_test_fixture.h"
#include "platform/document.h"
#include "platform/screen.h"
#include "testing/test_window_controller.h"

namespace vt::app {
namespace {

TEST(OverviewModel, ButtonTable) {
  const struct {
    int type, bps, images;
    bool embedded;
    bool tm, redo, settings;
    const char* title;
    int points;
  } cases[] = {
      {-1, 32, 3, true, false, false, false, "", 14},
      {1, 8, 1, true, true, true, true, "Double Tone Map", 12},
      {2, 16, 1, false, true, true, false, "Double Tone Map", 12},
      {11, 32, 1, true, true, true, true, "Double Tone Map", 12},
      {12, 8, 1, true, true, true, true, "Double Tone Map", 12},
      {0, 32, 3, false, true, false, false, "Tone Map / Fuse", 14},
      {0, 8, 1, true, true, false, true, "Tone Map", 14},
      {1, 24, 1, true, false, false, false, "", 14},  // unusable depth
  };
  for (const auto& c : cases) {
    const auto s = shortcutButtonStates(c.type, c.bps, c.images, c.embedded);
    EXPECT_EQ(s.tm, c.tm) << c.type;
    EXPECT_EQ(s.redo, c.redo) << c.type;
    EXPECT_EQ(s.saveImage, c.redo) << c.type;
    EXPECT_EQ(s.saveSettings, c.settings) << c.type;
    EXPECT_EQ(s.viewSettings, c.settings) << c.type;
    EXPECT_EQ(s.retitle, c.tm) << c.type;
    if (c.tm) {
      EXPECT_EQ(s.title, c.title) << c.type;
      EXPECT_EQ(s.pointSize, c.points) << c.type;
    }
  }
}

TEST(OverviewModel, FrameRules) {
  const QRectF visible(0, 40, 1920, 1000);  // bottom-left coordinates: top at 1040
  const OverviewFrame current{300, 900, 500, 600};
  // First launch, guided: top at the visible top, 1100 wide, minimum 800 × 720.
  auto l = layoutInterfaceMode(true, true, current, visible, {}, 280);
  EXPECT_EQ(l.frame.top, 1040);
  EXPECT_EQ(l.frame.w, 1100);
  EXPECT_EQ(l.frame.x, 300);
  EXPECT_EQ(l.minW, 800);
  EXPECT_EQ(l.minH, 720);
  // A saved 600 × 500 is raised to the minimum.
  l = layoutInterfaceMode(true, true, current, visible, {100, 800, 600, 500}, 280);
  EXPECT_EQ(l.frame.x, 100);
  EXPECT_EQ(l.frame.top, 800);
  EXPECT_EQ(l.frame.w, 800);
  EXPECT_EQ(l.frame.h, 720);
  // Beyond the visible right − 200 keeps the current x; left of the visible left snaps.
  EXPECT_EQ(layoutInterfaceMode(true, true, current, visible, {1721, 800}, 280).frame.x, 300);
  EXPECT_EQ(layoutInterfaceMode(true, true, current, visible, {-50, 2000}, 280).frame.x, 0);
  EXPECT_EQ(layoutInterfaceMode(true, true, current, visible, {-50, 2000}, 280).frame.top, 1040);
  // Advanced: boxMain's width, 720 high, the saved size ignored, the title of the palette.
  l = layoutInterfaceMode(false, true, current, visible, {100, 800, 600, 500}, 280);
  EXPECT_EQ(l.frame.w, 280);
  EXPECT_EQ(l.frame.h, 720);
  EXPECT_EQ(l.title, "Workflow Shortcuts");
  // Without usePref the corner stays.
  l = layoutInterfaceMode(true, false, current, visible, {100, 800, 600, 500}, 280);
  EXPECT_EQ(l.frame.x, 300);
  EXPECT_EQ(l.frame.top, 900);
}

TEST(OverviewModel, DropAcceptance) {
  auto typeOf = [](const QString& p) { return p.endsWith(".tif") ? 2 : 0; };
  EXPECT_FALSE(acceptsDroppedFiles({"a.tif", "b.txt"}, typeOf));
  EXPECT_TRUE(acceptsDroppedFiles({"a.tif", "b.tif"}, typeOf));
  EXPECT_FALSE(acceptsDroppedFiles({}, typeOf));
}

class OverviewWindow : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1920, 1080), QRect(0, 40, 1920, 1000)});
  }
  void TearDown() override {
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    OverviewController::setToneMappingHook({});
    ShellTest::TearDown();
  }
  // A document whose image window is the controller's main document.
  MyDocument* openDoc() {
    auto* doc = new MyDocument;
    doc->addWindowController(new vt::testing::TestWindowController("MyDocument"));
    vt::platform::DocumentController::shared().addDocument(doc);
    doc->showWindows();
    QWidget* window = doc->vtController()->window();
    QApplication::setActiveWindow(window);
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    return doc;
  }
  void closeDoc(MyDocument* doc) {
    vt::platform::DocumentController::shared().removeDocument(doc);
    delete doc;
  }
};

TEST_F(OverviewWindow, FollowsTheDocumentAndRedoes) {
  OverviewController overview;
  overview.showWindow();
  MyDocument* doc = openDoc();
  ASSERT_EQ(vt::platform::DocumentController::shared().mainDocument(), doc);
  doc->setBps(32);
  doc->setImagesCount(3);
  doc->setHdrProcessType(0);  // posts the refresh
  EXPECT_EQ(overview.button("btnTM")->text(), "Tone Map / Fuse");
  EXPECT_EQ(overview.button("btnTM")->font().pointSize(), 14);
  EXPECT_FALSE(overview.button("btnRedo")->isEnabled());
  EXPECT_FALSE(overview.button("btnSaveImage")->isEnabled());

  // After the finishing touch: Redo undoes it, then the tone mapping, then opens tone mapping.
  auto& undo = doc->undoManager();
  QStringList undone;
  undo.registerUndo([&] { undone << "tm"; });
  undo.setActionName(QStringLiteral("Tone Mapping"));
  undo.registerUndo([&] { undone << "ft"; });
  undo.setActionName(QStringLiteral("Finishing Touch"));
  doc->setHdrProcessType(11);
  EXPECT_TRUE(overview.button("btnRedo")->isEnabled());
  EXPECT_EQ(overview.button("btnTM")->text(), "Double Tone Map");
  int started = 0, stateAtStart = -5;
  OverviewController::setToneMappingHook([&](MyDocument& d) { ++started; stateAtStart = d.hdrProcessType(); });
  QTest::mouseClick(overview.button("btnRedo"), Qt::LeftButton);
  EXPECT_EQ(undone, QStringList({"ft", "tm"}));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stateAtStart, 0);

  // State -1 disables every document button and keeps the title.
  const QString title = overview.button("btnTM")->text();
  doc->setHdrProcessType(-1);
  for (const char* b : {"btnTM", "btnRedo", "btnSaveImage", "btnSaveSettings", "btnViewSettings"})
    EXPECT_FALSE(overview.button(b)->isEnabled()) << b;
  EXPECT_EQ(overview.button("btnTM")->text(), title);
  closeDoc(doc);
}

TEST_F(OverviewWindow, GuidedFirstLaunchAndModeMatrix) {
  OverviewController overview;
  overview.showWindow();
  QWidget* w = overview.window();
  EXPECT_EQ(w->width(), 1100);
  EXPECT_NEAR(w->y(), 40, 4);  // the top of the visible area (less the frame)
  EXPECT_EQ(w->minimumWidth(), 800);
  EXPECT_TRUE(w->windowTitle().endsWith(AppDelegate::programVersion()));
  // The advanced row: stored, and the palette takes boxMain's width.
  QAbstractButton* row1 = overview.mtrInterfaceMode()->button(1);
  click(row1);
  EXPECT_EQ(prefs().intForKey(QStringLiteral("InterfaceMode"), -1), 1);
  EXPECT_EQ(w->windowTitle(), "Workflow Shortcuts");
  EXPECT_EQ(w->width(), w->findChild<QWidget*>("boxMain")->width());
  // Closing the palette saves its frame under the advanced key.
  overview.performClose();
  EXPECT_EQ(prefs().arrayForKey(QStringLiteral("InterfaceAdvancedModeWinRect")).size(), 4);
  EXPECT_TRUE(prefs().arrayForKey(QStringLiteral("InterfaceGuidedModeWinRect")).isEmpty());
}

// The buttons follow whichever document window becomes active, and activating the shortcuts
// window hands the key status back to the document window (or, without one, to the window
// named by LastKeyWindow).
TEST_F(OverviewWindow, FollowsTheActiveWindowAndHandsKeyStatusBack) {
  OverviewController overview;
  overview.showWindow();
  MyDocument* merged = openDoc();
  merged->setBps(32);
  merged->setImagesCount(3);
  merged->setHdrProcessType(0);
  MyDocument* photo = openDoc();
  photo->setBps(8);
  photo->setImagesCount(1);
  photo->setHdrProcessType(0);
  EXPECT_EQ(overview.button("btnTM")->text(), "Tone Map");

  auto activate = [](QWidget* w) {
    QApplication::setActiveWindow(w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
  };
  activate(merged->vtController()->window());
  EXPECT_EQ(overview.button("btnTM")->text(), "Tone Map / Fuse");

  // The shortcuts window gives the activation back to the last active document window (at
  // once: it is not waited for here).
  QApplication::setActiveWindow(overview.window());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == merged->vtController()->window(); }));
  EXPECT_EQ(overview.button("btnTM")->text(), "Tone Map / Fuse");

  closeDoc(merged);
  closeDoc(photo);
  // Without a document: the window named by LastKeyWindow, when it is open.
  vt::testing::TestWindowController other("Preferences");
  other.showWindow();
  prefs().setString(QStringLiteral("LastKeyWindow"), QStringLiteral("Preferences"));
  QApplication::setActiveWindow(overview.window());
  EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == other.window(); }));
  // Neither: the shortcuts window keeps it.
  other.close();
  prefs().remove(QStringLiteral("LastKeyWindow"));
  activate(overview.window());
  QTest::qWait(20);
  EXPECT_EQ(QApplication::activeWindow(), overview.window());
}

TEST_F(OverviewWindow, SavedGuidedFrameIsRaisedToTheMinimum) {
  prefs().setArray(QStringLiteral("InterfaceGuidedModeWinRect"), {100.0, 900.0, 600.0, 500.0});
  prefs().synchronize();
  OverviewController overview;
  overview.window();
  EXPECT_EQ(overview.window()->width(), 800);
  EXPECT_EQ(overview.window()->height(), 720);
  EXPECT_EQ(overview.window()->x(), 100);
}

TEST_F(OverviewWindow, DropsAreCheckedThenHandedOn) {
  OverviewController overview;
  QStringList received;
  overview.setDropReceiver([&](const QStringList& p) { received = p; return true; });
  const std::string dir = dir_.file("");
  EXPECT_FALSE(overview.draggingEntered({QString::fromStdString(dir + "a.tif"), QString::fromStdString(dir + "b.txt")}));
  const QStringList two{QString::fromStdString(dir + "a.tif"), QString::fromStdString(dir + "b.tif")};
  EXPECT_TRUE(overview.draggingEntered(two));
  EXPECT_TRUE(overview.performDragOperation(two));
  EXPECT_EQ(received, two);
  EXPECT_FALSE(overview.performDragOperation({}));
}

}  // namespace
}  // namespace vt::app
