// The workflow-shortcuts window: button table, titles, frame rules, redo loop and drops; the
// window driven through its buttons and mode matrix.
#include "app/shell/OverviewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QTest>

#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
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

// A button's title as drawn, without its access-key mark.
QString shown(const QAbstractButton* b) { return QString(b->text()).remove(QLatin1Char('&')); }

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
  EXPECT_EQ(shown(overview.button("btnTM")), "Tone Map / Fuse");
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
  EXPECT_EQ(shown(overview.button("btnTM")), "Double Tone Map");
  int started = 0, stateAtStart = -5;
  OverviewController::setToneMappingHook([&](MyDocument& d) { ++started; stateAtStart = d.hdrProcessType(); });
  QTest::mouseClick(overview.button("btnRedo"), Qt::LeftButton);
  EXPECT_EQ(undone, QStringList({"ft", "tm"}));
  EXPECT_EQ(started, 1);
  EXPECT_EQ(stateAtStart, 0);

  // State -1 disables every document button and keeps the title.
  const QString title = shown(overview.button("btnTM"));
  doc->setHdrProcessType(-1);
  for (const char* b : {"btnTM", "btnRedo", "btnSaveImage", "btnSaveSettings", "btnViewSettings"})
    EXPECT_FALSE(overview.button(b)->isEnabled()) << b;
  EXPECT_EQ(shown(overview.button("btnTM")), title);
  closeDoc(doc);
}

TEST_F(OverviewWindow, GuidedFirstLaunchAndModeMatrix) {
  vt::platform::setFrameMarginsForTesting(QMargins(1, 28, 1, 1));
  OverviewController overview;
  overview.showWindow();
  QWidget* w = overview.window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  QCoreApplication::processEvents();
  // The frame (title bar and borders included) is 1100 wide, its top at the visible area's.
  EXPECT_EQ(vt::platform::frameOf(w).width(), 1100);
  EXPECT_EQ(vt::platform::frameOf(w).y(), 40);
  EXPECT_EQ(w->minimumWidth() + vt::platform::frameMargins(w).left() + vt::platform::frameMargins(w).right(), 800);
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
  vt::platform::setFrameMarginsForTesting(std::nullopt);
}

// The buttons follow whichever document window becomes active; the shortcuts window keeps
// the activation it is given (its menu bar and keys are then the ones that answer), and its
// buttons still follow the document window last active.
TEST_F(OverviewWindow, FollowsTheActiveWindowAndKeepsTheActivation) {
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
  EXPECT_EQ(shown(overview.button("btnTM")), "Tone Map");

  auto activate = [](QWidget* w) {
    QApplication::setActiveWindow(w);
    EXPECT_TRUE(QTest::qWaitForWindowActive(w));
  };
  activate(merged->vtController()->window());
  EXPECT_EQ(shown(overview.button("btnTM")), "Tone Map / Fuse");

  activate(overview.window());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), overview.window());
  EXPECT_EQ(vt::platform::DocumentController::shared().mainDocument(), merged);
  EXPECT_EQ(shown(overview.button("btnTM")), "Tone Map / Fuse");
  EXPECT_TRUE(overview.button("btnTM")->isEnabled());

  closeDoc(merged);
  closeDoc(photo);
}

TEST_F(OverviewWindow, SavedGuidedFrameIsRaisedToTheMinimum) {
  prefs().setArray(QStringLiteral("InterfaceGuidedModeWinRect"), {100.0, 900.0, 600.0, 500.0});
  prefs().synchronize();
  OverviewController overview;
  const QRect frame = vt::platform::frameOf(overview.window());
  EXPECT_EQ(frame.width(), 800);
  EXPECT_EQ(frame.height(), 720);
  EXPECT_EQ(frame.x(), 100);
}

// On a desktop: the window manager's title bar (28) and borders (1) around the window, the
// menu bar of every window, and the start window opened and closed five times in a row. Its
// whole frame stays on the screen's available area (a top panel included), no larger than
// that area, and its size never drifts.
TEST_F(OverviewWindow, StaysOnTheScreenAndKeepsItsSizeOverFiveLaunches) {
  const QMargins titleBar(1, 28, 1, 1);
  const struct {
    QRect screen, available;
    const char* saved;  // a frame stored on another screen: none, or off the bottom
  } cases[] = {
      {{0, 0, 1920, 1200}, {0, 27, 1920, 1173}, ""},
      {{0, 0, 1366, 768}, {0, 27, 1366, 713}, ""},
      {{0, 0, 1366, 768}, {0, 0, 1366, 740}, "bottom"},
      {{0, 0, 1920, 1200}, {0, 0, 1920, 1160}, "bottom"},
  };
  vt::platform::setFrameMarginsForTesting(titleBar);
  AppDelegate delegate;
  MainMenu menu(delegate);
  menu.installInTopLevelWindows();
  for (const auto& c : cases) {
    SCOPED_TRACE(QString("%1x%2 %3").arg(c.screen.width()).arg(c.available.y()).arg(c.saved).toStdString());
    vt::platform::setScreenOverrideForTesting(std::pair{c.screen, c.available});
    prefs().remove(QStringLiteral("InterfaceGuidedModeWinRect"));
    // Left 40, top 300 above the bottom edge, 1100 × 900: most of it below the screen.
    if (*c.saved) prefs().setArray(QStringLiteral("InterfaceGuidedModeWinRect"), {40.0, 300.0, 1100.0, 900.0});
    QSize first;
    for (int launch = 0; launch < 5; ++launch) {
      SCOPED_TRACE(launch);
      auto overview = std::make_unique<OverviewController>();
      overview->showWindow();
      QWidget* w = overview->window();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
      QCoreApplication::processEvents();
      const QRect frame = w->geometry().marginsAdded(titleBar);
      EXPECT_TRUE(c.available.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                               << frame.height();
      EXPECT_EQ(vt::platform::frameOf(w), frame);
      EXPECT_GT(MainMenu::menuBarRowHeight(w), 0);
      if (launch == 0) first = w->size();
      EXPECT_EQ(w->size(), first);
      // Every button can be reached: the window's content scrolls where it does not fit.
      for (QAbstractButton* b : w->findChildren<QAbstractButton*>(QStringLiteral("btnTutorial"))) {
        EXPECT_TRUE(b->isVisibleTo(w));
      }
      overview->performClose();
    }
  }
  vt::platform::setFrameMarginsForTesting(std::nullopt);
}

// The first window of a run is placed before the window manager has framed any window: its
// frame is set again once the title bar and borders are known, with the menu bar's row the
// window got in between. It opens with its stored frame, at this launch and the next ones.
TEST_F(OverviewWindow, FirstLaunchBeforeTheWindowManagersFrameIsKnownKeepsTheMenuBarsRow) {
  const QMargins titleBar(1, 28, 1, 1);
  vt::platform::setFrameMarginsForTesting(QMargins());  // nothing framed yet
  vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1920, 1200), QRect(0, 27, 1920, 1173)});
  AppDelegate delegate;
  MainMenu menu(delegate);
  menu.installInTopLevelWindows();
  // A frame taller than the window's least height, as a long-used configuration has.
  prefs().setArray(QStringLiteral("InterfaceGuidedModeWinRect"), {40.0, 1100.0, 1100.0, 900.0});
  QSize sizes[3];
  for (int launch = 0; launch < 3; ++launch) {
    SCOPED_TRACE(launch);
    if (launch > 0) vt::platform::setFrameMarginsForTesting(titleBar);
    auto overview = std::make_unique<OverviewController>();
    overview->showWindow();
    QWidget* w = overview->window();
    // The window manager frames the first window once it is shown.
    vt::platform::setFrameMarginsForTesting(titleBar);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
    ASSERT_GT(MainMenu::menuBarRowHeight(w), 0);
    sizes[launch] = w->size();
    // The stored frame, with the menu bar's row on top.
    EXPECT_EQ(vt::platform::frameOf(w).height() - MainMenu::menuBarRowHeight(w), 900);
    EXPECT_TRUE(QRect(0, 27, 1920, 1173).contains(vt::platform::frameOf(w)));
    overview->performClose();
  }
  EXPECT_EQ(sizes[1], sizes[0]) << sizes[0].height() << " then " << sizes[1].height();
  EXPECT_EQ(sizes[2], sizes[0]) << sizes[0].height() << " then " << sizes[2].height();
  vt::platform::setFrameMarginsForTesting(std::nullopt);
}

// With no document, the document buttons cannot act and are disabled; the update check and
// the tutorial, with nothing to open in this build, are disabled like the Help menu's items.
TEST_F(OverviewWindow, ButtonsThatCannotActAreDisabled) {
  OverviewController overview;
  overview.showWindow();
  for (const char* b : {"btnTM", "btnRedo", "btnSaveImage", "btnSaveSettings", "btnViewSettings", "btnCheckUpdates",
                        "btnTutorial"})
    EXPECT_FALSE(overview.button(b)->isEnabled()) << b;
  for (const char* b : {"btnLoadBracketed", "btnLoadSingle", "btnBatchMultiple", "btnBatchSingle"})
    EXPECT_TRUE(overview.button(b)->isEnabled()) << b;
  // A document brings its buttons; once it is gone they are disabled again.
  MyDocument* doc = openDoc();
  doc->setBps(16);
  doc->setHdrProcessType(0);
  EXPECT_TRUE(overview.button("btnTM")->isEnabled());
  closeDoc(doc);
  QApplication::setActiveWindow(overview.window());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !overview.button("btnTM")->isEnabled(); }));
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
