// The batch window as the program opens it (the application's command, the main menu in
// the window): while a run lasts the window's close button is hidden and neither the close
// key nor Esc closes the window; after the run the button is back and the close key closes
// the window.
#include "app/shell/app_windows_fixture.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include <atomic>

#include "app/batch/BatchController.h"
#include "app/batch/qt/batch_qt_test_support.h"
#include "platform/window_controller.h"
#include "testing/support.h"

namespace vt::app {
namespace {

using batch::BatchController;
using vt::platform::WindowController;

// A run that holds at its gate until the test opens it (or a stop is asked) and writes nothing.
class HeldRun : public batch::HostedRun {
 public:
  int run() override {
    gate.wait();
    return 0;
  }
  void requestStop() override {
    stopAsked = true;
    gate.stop();
  }
  QString report() const override { return QStringLiteral("> Set 1 of 1\r\n"); }
  QString resPath() const override { return {}; }

  batch::test::Gate gate;
  std::atomic<bool> stopAsked{false};
};

// The title bar's close button as the window system is asked to draw it.
bool closeButtonShown(const QWidget* w) {
  const Qt::WindowFlags f = w->windowHandle() ? w->windowHandle()->flags() : w->windowFlags();
  return !f.testFlag(Qt::CustomizeWindowHint) || f.testFlag(Qt::WindowCloseButtonHint);
}

class BatchWindowCloseTest : public test::AppWindowsTest {
 protected:
  // A click at the centre of `b`, given to the window at window coordinates.
  static void clickAt(QWidget* w, QWidget* b) {
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, {}, b->mapTo(w, b->rect().center()));
    QCoreApplication::processEvents();
  }
  // A key to the focus widget, after a click into the report.
  static void keyAfterClick(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    clickAt(w, w->findChild<QTextEdit*>(QStringLiteral("tvwReport")));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_EQ(focus->window(), w);
    QTest::keyClick(focus, key, modifiers);
    QCoreApplication::processEvents();
  }
};

TEST_F(BatchWindowCloseTest, CloseButtonHiddenWhileARunLastsAndBackAfterIt) {
  vt::testing::TempDir photos;
  vt::testing::write_file(photos.file("a.jpg"), "x");
  QWidget anchor;
  command("processBatch", &anchor);
  QWidget* w = visibleWindow(QStringLiteral("Batch"));
  ASSERT_NE(w, nullptr);
  const QPointer<QWidget> window = w;  // the window deletes itself when it closes
  auto* c = qobject_cast<BatchController*>(WindowController::visibleControllerNamed(QStringLiteral("Batch")));
  ASSERT_NE(c, nullptr);
  HeldRun* run = nullptr;
  c->setRunFactory([&run](const batch::BatchJob&, batch::BatchStepsHost) {
    auto r = std::make_unique<HeldRun>();
    run = r.get();
    return r;
  });
  prompts_->expectOpenPanel(QStringList{QString::fromStdString(photos.path())});
  clickAt(w, w->findChild<QPushButton*>(QStringLiteral("btnChooseSource")));
  EXPECT_TRUE(closeButtonShown(w));

  clickAt(w, w->findChild<QPushButton*>(QStringLiteral("btnOK")));
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(c->runHost()->isRunning());
  EXPECT_FALSE(closeButtonShown(w));
  // Neither the close key nor Esc closes the window, nor stops the run.
  keyAfterClick(w, Qt::Key_W, Qt::ControlModifier);
  ASSERT_FALSE(window.isNull());
  keyAfterClick(w, Qt::Key_Escape, Qt::NoModifier);
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(c->runHost()->isRunning());
  EXPECT_FALSE(run->stopAsked);
  EXPECT_FALSE(closeButtonShown(w));

  run->gate.release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !c->runHost()->isRunning(); }, 60000));
  EXPECT_TRUE(closeButtonShown(w));
  EXPECT_TRUE(w->isVisible());
  // Idle again: the close key closes the window.
  keyAfterClick(w, Qt::Key_W, Qt::ControlModifier);
  EXPECT_TRUE(window.isNull() || !window->isVisible());
}

}  // namespace
}  // namespace vt::app
