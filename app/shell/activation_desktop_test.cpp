// Which window is active, and where prompts open, under a real window manager (the desktop
// stage: Xvfb with openbox at 1920 x 1200 and 1366 x 768). The windows are the program's own,
// built by its wiring with the main menu installed; the pointer goes through each window's
// QWindow at window coordinates and keys to the focus widget. Offscreen nothing frames,
// places or activates a window: these faults show only here.
#include "app/shell/app_windows_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <optional>
#include <string>

#include "app/shell/AppDelegate.h"
#include "app/shell/HistoSettings.h"
#include "platform/prompts.h"
#include "platform/screen.h"

namespace vt::app {
namespace {

using test::openAppDocuments;
using test::serveUntilDone;
using vt::platform::WindowController;

// ---- What the window manager shows ---------------------------------------------------------

// A window's title and frame as the manager drew it, for failure messages.
std::string described(const QWidget* w) {
  if (!w) return "no window";
  const QRect f = w->frameGeometry();
  return "\"" + w->windowTitle().toStdString() + "\" frame " + std::to_string(f.width()) + "x" +
         std::to_string(f.height()) + "+" + std::to_string(f.x()) + "+" + std::to_string(f.y());
}

std::string activeDescribed() { return "active: " + described(QApplication::activeWindow()); }

// The manager has taken the window: it is shown on the display and framed (its
// _NET_FRAME_EXTENTS are known).
bool framed(const QWidget* w) {
  return w && w->isVisible() && w->windowHandle() && w->windowHandle()->isExposed() &&
         !w->windowHandle()->frameMargins().isNull();
}

// Waits until `w` is framed, bounded.
::testing::AssertionResult waitFramed(const QWidget* w) {
  if (QTest::qWaitFor([w] { return framed(w); }, 5000)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not framed by the window manager: " << described(w);
}

// Lets the manager and the program's own placements of the moment (up to a few tenths of a
// second after a window is shown) act, then reports whether `expected` is the active window.
::testing::AssertionResult activeAfterSettling(const QWidget* expected) {
  QTest::qWait(600);
  (void)QTest::qWaitFor([expected] { return QApplication::activeWindow() == expected; }, 2000);
  if (QApplication::activeWindow() == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected active: " << described(expected) << "; " << activeDescribed();
}

// A click as the desktop delivers it to the window's contents.
void clickOn(QWidget* w) {
  QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, w->mapTo(w->window(), w->rect().center()));
  QCoreApplication::processEvents();
}

// A click in `window` on a place that does nothing: a text label of its own.
void clickInside(QWidget* window) {
  for (QLabel* label : window->findChildren<QLabel*>())
    if (label->isVisible() && !label->text().isEmpty() && label->window() == window) return clickOn(label);
  ADD_FAILURE() << "no label to click in " << described(window);
}

// A key as the desktop gives it: to the widget that has the focus (none: the active window).
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) focus = QApplication::activeWindow();
  ASSERT_NE(focus, nullptr) << "no window has the keyboard";
  QTest::keyClick(focus, key, modifiers);
  QCoreApplication::processEvents();
}

class ActivationDesktopTest : public test::AppWindowsTest {
 protected:
  void SetUp() override {
    AppWindowsTest::SetUp();
    // The display's own screen, as the window manager lays it out.
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("offscreen")) << "runs under a window manager only";
  }

  // The window of the document's controller made from `nib`, or nullptr.
  static QWidget* windowOf(MyDocument* doc, const QString& nib) {
    WindowController* wc = doc ? doc->windowControllerNamed(nib) : nullptr;
    return wc && wc->isWindowLoaded() ? wc->window() : nullptr;
  }

  // The histogram panel of the document once the manager has framed it.
  static QWidget* framedHistogramPanel(MyDocument* doc) {
    QWidget* panel = nullptr;
    (void)QTest::qWaitFor([&] { return (panel = windowOf(doc, QStringLiteral("HistoSettings"))) && framed(panel); }, 8000);
    EXPECT_TRUE(panel && framed(panel)) << "no framed histogram panel; " << activeDescribed();
    return panel;
  }

  // "Load Bracketed Photos..." with the three TIFF frames and the merge options (alignment
  // off): the merge goes on to tone mapping, as it does when the merged image is not shown first.
  MyDocument* mergeIntoToneMapping() {
    prompts_->expectModal([&](WindowController& wc) {
      QWidget* w = wc.window();
      w->findChild<QCheckBox*>(QStringLiteral("chkShowHDR"))->setChecked(false);
      press(w->findChild<QPushButton*>(QStringLiteral("btnLoad")));
      press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
    });
    prompts_->expectOpenPanel(QStringList{test::kBracket + "ev+0.tif", test::kBracket + "ev-3.tif",
                                          test::kBracket + "ev-6.tif"});
    frame_->menu().action(QStringLiteral("radianceMap"))->trigger();
    const auto docs = openAppDocuments();
    EXPECT_EQ(docs.size(), 1u);
    if (docs.size() != 1) return nullptr;
    MyDocument* doc = docs[0];
    auto* options =
        dynamic_cast<PreprocessingController*>(doc->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
    EXPECT_TRUE(options && options->isWindowVisible());
    if (!options) return nullptr;
    QWidget* w = options->window();
    w->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(false);
    w->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(false);
    press(w->findChild<QPushButton*>(QStringLiteral("btnOK")));
    EXPECT_TRUE(serveUntilDone([&] {
      return doc->imageDataHDR() != nullptr && !options->running() &&
             doc->fenetreModaleEnCours() == MenuAccessState::kToneMapping;
    }));
    return doc;
  }

  // The window the tone mapping is worked in: the single window, or the settings window of
  // the separate windows.
  static QWidget* workingWindow(MyDocument* doc) {
    for (WindowController* wc : doc->windowControllers())
      if (auto* p = dynamic_cast<tonemap::SettingsPanelController*>(wc)) return p->window();
    ADD_FAILURE() << "no settings panel";
    return nullptr;
  }

  // With the tone-mapping windows open and their histogram panel beside them, the window
  // worked in is the active one; Ctrl+W after a click in it closes that window (ending the
  // tone mapping, the panel with it), not the panel alone.
  void expectWorkingWindowKeepsTheKeyboard(MyDocument* doc, const char* road) {
    SCOPED_TRACE(road);
    ASSERT_NE(doc, nullptr);
    QWidget* working = workingWindow(doc);
    ASSERT_NE(working, nullptr);
    ASSERT_TRUE(waitFramed(working));
    QWidget* panel = framedHistogramPanel(doc);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(activeAfterSettling(working)) << "histogram panel " << described(panel);
    // The keyboard stays where the work is: a click in the working window's preview, then
    // Ctrl+W as the focus widget gets it.
    clickInside(working);
    pressKey(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return doc->fenetreModaleEnCours() != MenuAccessState::kToneMapping; }, 5000))
        << "Ctrl+W left the tone mapping open; " << activeDescribed();
  }
};

// ---- The histogram panel leaves the window worked in active --------------------------------

TEST_F(ActivationDesktopTest, ToneMappingOpensWithItsWorkingWindowActiveInBothModes) {
  for (const bool separate : {false, true}) {
    store(QStringLiteral("InterfaceMode"), separate ? 1 : 0);
    ASSERT_TRUE(frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Desk.exr")));
    const auto docs = openAppDocuments();
    ASSERT_EQ(docs.size(), 1u);
    command("procToneMapping", imageWindow(docs[0]));
    expectWorkingWindowKeepsTheKeyboard(docs[0], separate ? "separate windows" : "single window");
    for (MyDocument* doc : openAppDocuments()) delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(ActivationDesktopTest, MergeGoesOnToToneMappingWithItsWorkingWindowActive) {
  store(QStringLiteral("InterfaceMode"), 1);
  expectWorkingWindowKeepsTheKeyboard(mergeIntoToneMapping(), "merge, separate windows");
}

// Ctrl+Q in the working window after tone mapping opened reaches the application's Quit.
TEST_F(ActivationDesktopTest, QuitKeyReachesTheApplicationAfterToneMappingOpens) {
  store(QStringLiteral("InterfaceMode"), 1);
  ASSERT_TRUE(frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Desk.exr")));
  MyDocument* doc = openAppDocuments().at(0);
  command("procToneMapping", imageWindow(doc));
  QWidget* working = workingWindow(doc);
  ASSERT_TRUE(waitFramed(working));
  ASSERT_NE(framedHistogramPanel(doc), nullptr);
  ASSERT_TRUE(activeAfterSettling(working));
  int loopsEnded = 0;
  frame_->delegate().services().endEventLoops = [&loopsEnded] { ++loopsEnded; };
  clickInside(working);
  pressKey(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return loopsEnded == 1; }, 5000)) << "Ctrl+Q did not quit; " << activeDescribed();
}

}  // namespace
}  // namespace vt::app
