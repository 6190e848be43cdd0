/*
 * Checks when a controller builds its window, how it is found by name, how closing runs and what
 * happens at teardown. Most tests drive a TestWindowController, whose log records the hook calls
 * in order, so the expected lists pin down both which hooks ran and their sequence. The last test
 * uses its own subclass, because it needs a child control connected to a member of that subclass.
 * Controllers register in one process-wide list, so lookups by name depend on earlier tests having
 * destroyed theirs.
 */
#include "platform/window_controller.h"

#include "platform/notification_center.h"
#include "testing/test_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>

#include <vector>

namespace vt::platform {
namespace {

using vt::testing::TestWindowController;

TEST(WindowController, LoadsItsWindowOnceOnFirstUse) {
  TestWindowController wc("Progress");
  EXPECT_EQ(wc.windowNibName(), "Progress");
  EXPECT_FALSE(wc.isWindowLoaded());
  QWidget* w = wc.window();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(wc.isWindowLoaded());
  EXPECT_EQ(wc.window(), w);
  EXPECT_EQ(wc.loads, 1);
  EXPECT_EQ(wc.log(), (QStringList{"Progress:make", "Progress:didLoad"}));
  EXPECT_FALSE(wc.isWindowVisible());
  wc.showWindow();
  EXPECT_TRUE(wc.isWindowVisible());
}

TEST(WindowController, ActivationIsPostedAndVisibleWindowsAreFoundByName) {
  TestWindowController first("Preferences"), second("Preferences"), other("Progress");
  EXPECT_EQ(WindowController::visibleControllerNamed("Preferences"), nullptr);  // none shown yet
  // Shown before the older controller, so that the order of showing differs from the order of
  // creation, which is the one the lookup follows.
  second.showWindow();
  other.showWindow();
  EXPECT_EQ(WindowController::visibleControllerNamed("Preferences"), &second);
  first.showWindow();
  EXPECT_EQ(WindowController::visibleControllerNamed("Preferences"), &first);  // the oldest open one
  first.close();
  // Closing only hides the window: the first controller is still in the list and is skipped
  // because it isn't visible.
  EXPECT_EQ(WindowController::visibleControllerNamed("Preferences"), &second);

  // The observer's lambda holds this vector by reference, so the observer has to be removed before
  // the test returns.
  std::vector<const void*> activated;
  int observer = 0;
  NotificationCenter::defaultCenter().addObserver(&observer, WindowController::windowBecameKeyNotification(), nullptr,
                                                  [&](const Notification& n) { activated.push_back(n.object); });
  QApplication::setActiveWindow(other.window());
  QApplication::setActiveWindow(second.window());
  NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(activated, (std::vector<const void*>{&other, &second}));
}

TEST(WindowController, CloseButtonAndCloseRunWindowWillCloseFirst) {
  TestWindowController wc;
  QSignalSpy closed(&wc, &WindowController::windowClosed);
  wc.showWindow();
  wc.performClose();  // as if the close button were clicked
  EXPECT_FALSE(wc.isWindowVisible());
  // Skips the make and didLoad entries that the first showWindow() logged.
  EXPECT_EQ(wc.log().mid(2), (QStringList{"TestWindow:shouldClose", "TestWindow:willClose"}));
  EXPECT_EQ(closed.count(), 1);

  // The window stays loaded after a close, so showing it again adds no make or didLoad entry to
  // the emptied log.
  wc.log().clear();
  wc.showWindow();
  wc.close();  // no question asked
  EXPECT_FALSE(wc.isWindowVisible());
  EXPECT_EQ(wc.log(), (QStringList{"TestWindow:willClose"}));
  EXPECT_EQ(closed.count(), 2);

  // The window's own close (the title bar's button) goes the same way.
  wc.log().clear();
  wc.showWindow();
  wc.window()->close();
  EXPECT_EQ(wc.log(), (QStringList{"TestWindow:shouldClose", "TestWindow:willClose"}));
}

TEST(WindowController, AWindowThatRefusesToCloseStaysOpen) {
  TestWindowController wc;
  wc.allowClose = false;
  wc.showWindow();
  wc.performClose();
  EXPECT_TRUE(wc.isWindowVisible());
  EXPECT_FALSE(wc.log().contains("TestWindow:willClose"));
}

TEST(WindowController, DeletingTheControllerDeletesItsWindow) {
  auto* wc = new TestWindowController;
  QPointer<QWidget> w = wc->window();
  wc->showWindow();
  delete wc;
  EXPECT_TRUE(w.isNull());
  // A window deleted by someone else is simply gone for the controller.
  TestWindowController other;
  // The controller's QPointer becomes null here, which turns the two close calls below into no-ops
  // and keeps the destructor from deleting the window twice.
  delete other.window();
  EXPECT_FALSE(other.isWindowLoaded());
  other.close();
  other.performClose();
}

// A controller whose field reports the end of editing to a member of the subclass.
class FieldController : public WindowController {
 public:
  // Static, so that it can still be read once the controller is deleted.
  static inline int edits = 0;
  FieldController() : WindowController("Preferences") {}
  QLineEdit* field = nullptr;

 protected:
  QWidget* makeWindow() override {
    auto* w = new QWidget;
    field = new QLineEdit(w);
    connect(field, &QLineEdit::editingFinished, this, &FieldController::fieldEdited);
    return w;
  }

 private:
  // Adds the text length, so one call during the teardown below would leave 7 for "keyword"
  // instead of 0.
  void fieldEdited() { edits += static_cast<int>(field->text().size()); }
};

TEST(WindowController, NoSignalReachesTheSubclassWhileItsWindowIsTakenDown) {
  auto* wc = new FieldController;
  wc->showWindow();
  QApplication::setActiveWindow(wc->window());
  wc->field->setFocus();
  wc->field->setText("keyword");
  // Reset last, so that only signals sent during the delete can count.
  FieldController::edits = 0;
  delete wc;  // the field loses the focus while the window goes
  EXPECT_EQ(FieldController::edits, 0);
}

}  // namespace
}  // namespace vt::platform
