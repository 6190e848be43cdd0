// Which window is active, and where prompts open, under a real window manager (the desktop
// stage: Xvfb with openbox at 1920 x 1200 and 1366 x 768). The windows are the program's own,
// built by its wiring with the main menu installed; the pointer goes through each window's
// QWindow at window coordinates and keys to the focus widget. Offscreen nothing frames,
// places or activates a window: these faults show only here.
#include "app/shell/app_windows_fixture.h"

#include <QApplication>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/presets/presets_test_fixture.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/HistoSettings.h"
#include "app/shell/UpdateListController.h"
#include "app/shell/VTImageView.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/window_checks.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "testing/desktop_session.h"

namespace vt::app {
namespace {

using test::openAppDocuments;
using test::serveUntilDone;
using vt::testing::desktopActiveWindow;
using vt::testing::desktopManagerAnswered;
using vt::testing::kDesktopManagerMs;
using vt::testing::saveDesktopShot;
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
  if (QTest::qWaitFor([w] { return framed(w); }, kDesktopManagerMs)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not framed by the window manager: " << described(w);
}

// The platform window id of `w` (0: none), as the manager names windows.
unsigned xWindowOf(const QWidget* w) {
  return w && w->windowHandle() ? static_cast<unsigned>(w->windowHandle()->winId()) : 0;
}

// The window the manager names active (_NET_ACTIVE_WINDOW), for failure messages.
std::string managerActiveDescribed() {
  const unsigned id = desktopActiveWindow();
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->isVisible() && xWindowOf(top) == id) return "the manager's active: " + described(top);
  return "the manager's active: " + (id ? "window " + std::to_string(id) + ", not the program's" : std::string("none"));
}

// Whether `expected` is the active window once the window manager has answered: it names the
// window active (_NET_ACTIVE_WINDOW, waited for as long as a loaded machine's manager may
// take), it has handled every request the program made before (a window shown or activated
// since would have taken the place by then), it still names `expected`, and the program sees
// the same.
::testing::AssertionResult activeOnceTheManagerAnswers(const QWidget* expected) {
  QCoreApplication::sendPostedEvents();
  const unsigned id = xWindowOf(expected);
  (void)QTest::qWaitFor([id] { return id && desktopActiveWindow() == id; }, kDesktopManagerMs);
  if (!desktopManagerAnswered())
    return ::testing::AssertionFailure() << "the window manager did not answer; " << managerActiveDescribed();
  if (!id || desktopActiveWindow() != id)
    return ::testing::AssertionFailure() << "expected active: " << described(expected) << "; "
                                         << managerActiveDescribed() << "; " << activeDescribed();
  if (QTest::qWaitFor([expected] { return QApplication::activeWindow() == expected; }, kDesktopManagerMs))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the manager names " << described(expected) << " active, the program's "
                                       << activeDescribed();
}

// The program's own re-placement of a window it placed before the manager's frame was known
// runs 300 ms after the show, on this process's event loop: a wait past it lets it run, at
// any load. The manager's answers to the program's placements are then waited for.
::testing::AssertionResult placedOnceTheManagerAnswers() {
  QTest::qWait(400);
  if (desktopManagerAnswered()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the window manager did not answer; " << activeDescribed();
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

// A click at `local` of `w` (its centre by default) as the desktop delivers it.
void clickAt(QWidget* w, QPoint local) {
  QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, w->mapTo(w->window(), local));
  QCoreApplication::processEvents();
}

// ---- Real prompts, answered as a person answers them ---------------------------------------

// The program's own dialogs (QtPrompts) for alerts and panels, each answered as planned once
// the window manager has shown and activated it: the planned file put in a panel and its
// Save or Open button clicked, the planned button of an alert clicked. Modal runs of the
// program's windows stay scripted. Records where each dialog stood and which window was
// active when it opened.
class DesktopPrompts : public vt::testing::ScriptedPrompts {
 public:
  struct Shown {
    QString title;
    QRect frame;
    QPointer<QWidget> about;  // the window the request named (none: the active one)
  };
  void planAlert(const QString& button) { alerts_.push_back(button); }
  void planPanel(const QString& path, int formatIndex = -1) { panels_.push_back({path, formatIndex}); }
  const std::vector<Shown>& shown() const { return shown_; }
  bool allAnswered() const { return alerts_.empty() && panels_.empty(); }

  int alert(const vt::platform::AlertRequest& r) override {
    if (alerts_.empty()) {
      ADD_FAILURE() << "unplanned alert: " << r.message.toStdString();
      return 0;
    }
    const QString button = alerts_.front();
    alerts_.pop_front();
    answerNext(r.window, [button](QWidget* dialog) {
      for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->text().remove(QLatin1Char('&')) == button) return clickOn(b);
      ADD_FAILURE() << "no button " << button.toStdString() << " in " << described(dialog);
      static_cast<QDialog*>(dialog)->reject();
    });
    return real_.alert(r);
  }
  std::optional<QStringList> openPanel(const vt::platform::OpenPanelRequest& r) override {
    if (!takePanel(r.window)) return std::nullopt;
    return real_.openPanel(r);
  }
  vt::platform::SavePanelAnswer savePanel(const vt::platform::SavePanelRequest& r) override {
    if (!takePanel(r.window)) return {};
    return real_.savePanel(r);
  }

 private:
  struct Panel {
    QString path;
    int formatIndex = -1;
  };
  bool takePanel(QWidget* about) {
    if (panels_.empty()) {
      ADD_FAILURE() << "unplanned panel";
      return false;
    }
    const Panel plan = panels_.front();
    panels_.pop_front();
    answerNext(about, [plan](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (!dialog) {
        ADD_FAILURE() << "not a file panel: " << described(w);
        w->close();
        return;
      }
      if (plan.formatIndex >= 0)
        if (auto* formats = dialog->findChild<QComboBox*>(QStringLiteral("accessoryFormat")))
          formats->setCurrentIndex(plan.formatIndex);
      // The file's whole path typed into the name field after a click in it, then the
      // panel's Save or Open button clicked.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) {
        ADD_FAILURE() << "no name field in " << described(dialog);
        dialog->reject();
        return;
      }
      clickOn(name);
      pressKey(Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(QApplication::focusWidget(), plan.path);
      // The name's completion list, when it came up, goes as Esc closes it.
      if (QWidget* completion = QApplication::activePopupWidget()) {
        QTest::keyClick(completion, Qt::Key_Escape);
        QCoreApplication::processEvents();
      }
      auto* box = dialog->findChild<QDialogButtonBox*>();
      QPushButton* accept =
          box ? box->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                             : QDialogButtonBox::Open)
              : nullptr;
      if (!accept || !accept->isEnabled()) {
        ADD_FAILURE() << "no usable accept button in " << described(dialog);
        dialog->reject();
        return;
      }
      clickOn(accept);
    });
    return true;
  }
  // Once the next dialog is shown, framed and active (looked for every 50 ms, for as long as a
  // loaded machine's manager may take), and placed, `answer` acts on it.
  void answerNext(QWidget* about, std::function<void(QWidget*)> answer) {
    auto* poll = new QTimer(qApp);
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    QObject::connect(poll, &QTimer::timeout, qApp, [this, poll, started, answer, about = QPointer<QWidget>(about)] {
      QWidget* dialog = QApplication::activeModalWidget();
      const bool ready = dialog && framed(dialog) && dialog->isActiveWindow();
      if (!ready && started->elapsed() < kDesktopManagerMs) return;
      poll->stop();
      poll->deleteLater();
      if (!dialog) {
        ADD_FAILURE() << "no dialog shown; " << activeDescribed();
        return;
      }
      if (!ready) ADD_FAILURE() << "the dialog is not active: " << described(dialog) << "; " << activeDescribed();
      EXPECT_TRUE(placedOnceTheManagerAnswers());
      shown_.push_back({dialog->windowTitle(), dialog->frameGeometry(), about});
      answer(dialog);
    });
    poll->start(50);
  }

  vt::platform::QtPrompts real_;
  std::deque<QString> alerts_;
  std::deque<Panel> panels_;
  std::vector<Shown> shown_;
};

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
    (void)QTest::qWaitFor([&] { return (panel = windowOf(doc, QStringLiteral("HistoSettings"))) && framed(panel); },
                          kDesktopManagerMs);
    EXPECT_TRUE(panel && framed(panel)) << "no framed histogram panel; " << activeDescribed();
    return panel;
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
    EXPECT_TRUE(activeOnceTheManagerAnswers(working)) << "histogram panel " << described(panel);
    saveDesktopShot(road);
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
    expectWorkingWindowKeepsTheKeyboard(docs[0], separate ? "tone-mapping-separate-windows" : "tone-mapping-single-window");
    for (MyDocument* doc : openAppDocuments()) delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(ActivationDesktopTest, MergeGoesOnToToneMappingWithItsWorkingWindowActive) {
  store(QStringLiteral("InterfaceMode"), 1);
  MyDocument* doc = mergeBracket(Stop::None, false);
  ASSERT_TRUE(serveUntilDone([&] { return doc && doc->fenetreModaleEnCours() == MenuAccessState::kToneMapping; }));
  expectWorkingWindowKeepsTheKeyboard(doc, "merge-separate-windows");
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
  ASSERT_TRUE(activeOnceTheManagerAnswers(working));
  int loopsEnded = 0;
  frame_->delegate().services().endEventLoops = [&loopsEnded] { ++loopsEnded; };
  clickInside(working);
  pressKey(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return loopsEnded == 1; }, 5000)) << "Ctrl+Q did not quit; " << activeDescribed();
}

// A tone-mapped result redone with other settings from the start window, and the tone
// mapping left by Ctrl+W in its working window under the window manager: the result comes
// back in its own framed window, and the next key there reaches it (Ctrl+Z undoes the tone
// mapping).
TEST_F(ActivationDesktopTest, AnAbandonedRedoBringsTheResultBackInItsWindow) {
  store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  store(QStringLiteral("ShowUpdateList"), QStringLiteral("NO"));
  frame_->launch({});  // the start window
  ASSERT_TRUE(frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Desk.exr")));
  MyDocument* doc = openAppDocuments().at(0);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  process(doc, panel);
  const auto result = doc->imageDataLDR();
  ASSERT_NE(result, nullptr);
  QWidget* image = imageWindow(doc);
  ASSERT_TRUE(waitFramed(image));
  const auto clickImage = [doc] {
    auto* wc = dynamic_cast<VTWindowController*>(doc->vtController());
    ASSERT_NE(wc, nullptr);
    clickOn(wc->retourneView());
  };
  clickImage();  // the document window is the last one active
  auto* overview = frame_->delegate().overviewController();
  ASSERT_NE(overview, nullptr);
  ASSERT_TRUE(waitFramed(overview->window()));
  clickOn(overview->window()->findChild<QPushButton*>(QStringLiteral("btnRedo")));
  ASSERT_EQ(doc->fenetreModaleEnCours(), MenuAccessState::kToneMapping);
  ASSERT_EQ(doc->bps(), 32);
  QWidget* working = workingWindow(doc);
  ASSERT_TRUE(waitFramed(working));
  ASSERT_TRUE(activeOnceTheManagerAnswers(working));
  clickInside(working);
  pressKey(Qt::Key_W, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc->fenetreModaleEnCours() == MenuAccessState::kFree; }, 5000))
      << activeDescribed();
  EXPECT_EQ(doc->imageDataLDR(), result);
  EXPECT_EQ(doc->bps(), 16);
  QWidget* back = imageWindow(doc);
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(waitFramed(back));
  saveDesktopShot("redo-abandoned");
  clickImage();
  pressKey(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(doc->bps(), 32) << activeDescribed();
}

// ---- Windows shown whole, and beside what they are about ------------------------------------

// The list of what is new, shown as the program shows it at launch (right after the start
// window, before the window manager has framed any window), keeps its definition's 480 x 300
// inside its frame, with its OK button whole, and a click on OK ends it.
TEST_F(ActivationDesktopTest, WhatIsNewShowsItsWholeWindowAndItsOKButton) {
  frame_->delegate().applicationWillFinishLaunching();
  UpdateListController list;
  prompts_->expectModal([](WindowController& wc) {
    QWidget* w = wc.window();
    ASSERT_TRUE(waitFramed(w));
    ASSERT_TRUE(placedOnceTheManagerAnswers());
    EXPECT_GE(w->width(), 480) << described(w);
    EXPECT_GE(w->height(), 300) << described(w);
    auto* ok = w->findChild<QPushButton*>(QStringLiteral("btnOK"));
    ASSERT_NE(ok, nullptr);
    const QRect okInWindow(ok->mapTo(w, QPoint(0, 0)), ok->size());
    EXPECT_TRUE(w->rect().contains(okInWindow)) << "OK at " << okInWindow.y() << ".." << okInWindow.bottom()
                                                << " of " << described(w);
    EXPECT_TRUE(vt::platform::availableArea().contains(w->frameGeometry())) << described(w);
    saveDesktopShot("what-is-new");
    clickOn(ok);
  });
  EXPECT_EQ(vt::platform::Prompts::current().runModal(list), 1);
  list.close();
}

// Batch Processing, Advanced grouping, Options: the sheet opens with the note of the grouping
// option that is chosen, whole in its label, before any of its radio buttons is clicked.
TEST_F(ActivationDesktopTest, AdvancedGroupingSheetOpensWithItsNote) {
  QWidget anchor;
  command("processBatch", &anchor);
  QWidget* batch = visibleWindow(QStringLiteral("Batch"));
  ASSERT_NE(batch, nullptr);
  ASSERT_TRUE(waitFramed(batch));
  clickOn(batch->findChild<QRadioButton*>(QStringLiteral("btnAdvancedBrackets")));
  auto* options = batch->findChild<QPushButton*>(QStringLiteral("btnAdvancedOptions"));
  ASSERT_TRUE(options && options->isEnabled());
  clickOn(options);
  QDialog* sheet = nullptr;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (QDialog* d : batch->findChildren<QDialog*>(QStringLiteral("advancedPanel")))
          if (d->isVisible()) sheet = d;
        return sheet && framed(sheet);
      },
      kDesktopManagerMs))
      << "Options opened no advanced grouping sheet; " << activeDescribed();
  auto* note = sheet->findChild<QLabel*>(QStringLiteral("lblAdvancedNote"));
  auto* partial = sheet->findChild<QRadioButton*>(QStringLiteral("btnAdvancedPartialSelect"));
  ASSERT_TRUE(note && partial);
  EXPECT_TRUE(note->isVisible());
  // The chosen option's note: the partial frames' ends with the key to hold for a selection.
  EXPECT_TRUE(partial->isChecked());
  EXPECT_TRUE(note->text().contains(QStringLiteral("Hold down the Ctrl key"))) << note->text().toStdString();
  EXPECT_FALSE(vt::app::checks::detail::textCutOff(note));
  saveDesktopShot("advanced-grouping-note");
  static_cast<QDialog*>(sheet)->done(0);
  batch->close();
}

// The deghosting dialog's Quick Tutorial opens where it covers none of the dialog's buttons:
// beside the dialog where the screen has room, else over the dialog's picture.
TEST_F(ActivationDesktopTest, QuickTutorialCoversNoButtonOfTheDeghostingDialog) {
  bool checked = false;
  snap_ = [&checked](QWidget* dialog, const QString& name) {
    if (name != QStringLiteral("DeghostingOptions")) return;
    ASSERT_TRUE(waitFramed(dialog));
    ASSERT_TRUE(placedOnceTheManagerAnswers());
    auto* help = dialog->findChild<QAbstractButton*>(QStringLiteral("btnTutorialHtml"));
    ASSERT_NE(help, nullptr);
    clickOn(help);
    auto* tutorial = dialog->findChild<QWidget*>(QStringLiteral("panelHelp"));
    ASSERT_NE(tutorial, nullptr) << "no tutorial";
    ASSERT_TRUE(waitFramed(tutorial));
    ASSERT_TRUE(placedOnceTheManagerAnswers());
    saveDesktopShot("quick-tutorial");
    const QRect covers = tutorial->frameGeometry();
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>()) {
      if (!b->isVisible() || b->window() != dialog) continue;
      const QRect place(b->mapToGlobal(QPoint(0, 0)), b->size());
      EXPECT_FALSE(covers.intersects(place))
          << "the tutorial " << described(tutorial) << " covers \"" << b->text().toStdString() << "\" ("
          << b->objectName().toStdString() << ") of " << described(dialog);
    }
    tutorial->close();
    checked = true;
  };
  mergeBracket(Stop::Deghosting);
  EXPECT_TRUE(checked);
}

// ---- After a question or a report, the window it was about is active again ----------------

class PromptsDesktopTest : public ActivationDesktopTest {
 protected:
  void SetUp() override {
    ActivationDesktopTest::SetUp();
    auto real = std::make_unique<DesktopPrompts>();
    dialogs_ = real.get();
    prompts_ = std::move(real);
    // The start window stands behind the documents, as at launch.
    frame_->delegate().applicationWillFinishLaunching();
  }
  void TearDown() override {
    EXPECT_TRUE(dialogs_->allAnswered());
    ActivationDesktopTest::TearDown();
  }

  // Desk.exr with its tone-mapping windows, the single window active.
  QWidget* toneMappingWindow(bool separate) {
    store(QStringLiteral("InterfaceMode"), separate ? 1 : 0);
    EXPECT_TRUE(frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Desk.exr")));
    const auto docs = openAppDocuments();
    if (docs.size() != 1) return nullptr;
    command("procToneMapping", imageWindow(docs[0]));
    QWidget* working = workingWindow(docs[0]);
    EXPECT_TRUE(waitFramed(working));
    EXPECT_NE(framedHistogramPanel(docs[0]), nullptr);
    EXPECT_TRUE(activeOnceTheManagerAnswers(working));
    return working;
  }

  // The dialog titled `title` as it stood when it was answered.
  std::optional<DesktopPrompts::Shown> dialog(const QString& title) const {
    for (const auto& s : dialogs_->shown())
      if (s.title == title) return s;
    return std::nullopt;
  }
  // Every dialog shown names `window` as the one it is about.
  void expectAllAbout(QWidget* window) const {
    for (const auto& s : dialogs_->shown())
      EXPECT_EQ(s.about.data(), window) << "\"" << s.title.toStdString() << "\" is about " << described(s.about)
                                        << ", not " << described(window);
  }

  DesktopPrompts* dialogs_ = nullptr;
};

// "Import Presets..." from the category pop-up, a preset file chosen in the real panel and
// OK in the report: the tone-mapping window is active again, the start window stays behind.
TEST_F(PromptsDesktopTest, ImportPresetsReportLeavesTheToneMappingWindowActive) {
  store(QStringLiteral("ThumbListType"), QStringLiteral("My Presets"));
  QWidget* working = toneMappingWindow(false);
  ASSERT_NE(working, nullptr);
  auto* category = working->findChild<QComboBox*>(QStringLiteral("cmbPresetCategory"));
  ASSERT_NE(category, nullptr);
  std::filesystem::create_directories(dir_.file("data"));
  const std::string file = dir_.file("Sunday.xmp");
  presets::test::writePreset(file, 1, 1, 80);
  dialogs_->planPanel(QString::fromStdString(file));
  dialogs_->planAlert(QStringLiteral("OK"));  // the import report
  clickOn(category);
  QAbstractItemView* items = category->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(items->window()));
  const int row = category->findText(QStringLiteral("Import Presets..."));
  ASSERT_GE(row, 0);
  clickAt(items->viewport(), items->visualRect(category->model()->index(row, 0)).center());
  ASSERT_TRUE(dialogs_->allAnswered());
  EXPECT_EQ(dialogs_->shown().size(), 2u);
  expectAllAbout(working);
  saveDesktopShot("import-presets-after-report");
  EXPECT_TRUE(activeOnceTheManagerAnswers(working));
}

// "Save Preset..." of the settings window's pop-up, the reserved name "Unlisted" given in
// the real panel, and OK in the alert: the settings window (Adjustments) is active again,
// not the preview.
TEST_F(PromptsDesktopTest, UnlistedIsReservedAlertLeavesTheSettingsWindowActive) {
  QWidget* working = toneMappingWindow(true);
  ASSERT_NE(working, nullptr);
  const QString folder = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/VantoralPro/Presets");
  dialogs_->planPanel(folder + QStringLiteral("/Unlisted.xmp"));
  dialogs_->planAlert(QStringLiteral("OK"));
  auto* button = working->findChild<QAbstractButton*>(QStringLiteral("cmbPreset"));
  ASSERT_NE(button, nullptr);
  bool chosen = false;
  QTimer::singleShot(0, button, [&chosen] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !QTest::qWaitForWindowExposed(menu)) return;
    for (QAction* a : menu->actions()) {
      if (a->text() != QStringLiteral("Save Preset...")) continue;
      chosen = true;
      QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(a).center());
      return;
    }
    menu->close();
  });
  clickOn(button);
  ASSERT_TRUE(QTest::qWaitFor([&] { return chosen && dialogs_->allAnswered(); }, kDesktopManagerMs))
      << activeDescribed();
  ASSERT_TRUE(dialog(QStringLiteral("Error")).has_value());
  expectAllAbout(working);
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/Unlisted.xmp")));
  saveDesktopShot("unlisted-after-alert");
  EXPECT_TRUE(activeOnceTheManagerAnswers(working));
}

// File > Save As of a 32-bit document as Floating Point TIFF: the "Note" opens centred over
// the document's window (not over the start window), and after Save that window is active.
TEST_F(PromptsDesktopTest, FloatingPointTiffNoteOpensOverItsDocument) {
  ASSERT_TRUE(frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Desk.exr")));
  MyDocument* doc = openAppDocuments().at(0);
  QWidget* window = imageWindow(doc);
  ASSERT_TRUE(waitFramed(window));
  ASSERT_TRUE(placedOnceTheManagerAnswers());  // the document's window where it stays
  const QString path = QString::fromStdString(dir_.file("Desk.tif"));
  dialogs_->planPanel(path, 2);
  dialogs_->planAlert(QStringLiteral("Save"));
  command("saveDocumentAs", window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs_->allAnswered() && QFileInfo::exists(path); }, kDesktopManagerMs))
      << activeDescribed();
  expectAllAbout(window);
  const auto shownNote = dialog(QStringLiteral("Note"));
  ASSERT_TRUE(shownNote.has_value());
  const std::optional<QRect> note = shownNote->frame;
  QRect centred = *note;
  centred.moveCenter(window->frameGeometry().center());
  centred = vt::platform::frameWithin(centred, vt::platform::availableArea());
  EXPECT_LE((note->topLeft() - centred.topLeft()).manhattanLength(), 40)
      << "the Note at " << note->x() << "," << note->y() << " over " << described(window);
  saveDesktopShot("floating-point-tiff-after-note");
  EXPECT_TRUE(activeOnceTheManagerAnswers(window));
}

}  // namespace
}  // namespace vt::app
