/*
 * Drives the real Qt prompts as a person would, then checks that the scripted double plans,
 * records and complains as expected. A prompt call blocks in its own event loop, so each answer
 * must be queued before the call: the queued function runs inside that loop, looks at the dialog
 * or window, and then dismisses it so that the call can return. Locals captured by reference stay
 * valid meanwhile, because the blocking call sits in the same scope. Modal runs are ended in the
 * same way, by queued clicks, stops or closes. Cases that go through Prompts::current() first
 * install their own instance and restore the default at the end.
 */
#include "platform/prompts.h"

#include "platform/main_thread.h"
#include "platform/screen.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"
#include "testing/test_window_controller.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <thread>

namespace vt::platform {
namespace {

using vt::testing::PromptRecord;
using vt::testing::ScriptedPrompts;
using vt::testing::TestWindowController;

// Runs `answer` on the main thread once the dialog about to open is spinning its loop, then
// the dialog's own call (which returns once the answer has been given).
template <typename Dialog>
void answerNextDialog(std::function<void(Dialog*)> answer) {
  // The callback is copied into the queued function because answerNextDialog returns before it
  // runs. With false the call does not wait, so the prompt can open first and its loop can deliver
  // the function.
  performOnMain([answer] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // The cast matches the prompts' own template subclass too, since that class is a real
      // QMessageBox or QFileDialog. The visibility check passes over dialogs that exist but are
      // not up.
      if (auto* d = qobject_cast<Dialog*>(w); d && d->isVisible()) {
        answer(d);
        return;
      }
    }
    ADD_FAILURE() << "no dialog to answer";
  }, false);
}

// ScriptedPrompts makes itself current for its lifetime, so the inner scope needs no setCurrent
// call. Comparing addresses afterwards shows that the same default object is back, not merely
// another QtPrompts.
TEST(QtPrompts, IsTheDefaultAndComesBack) {
  Prompts& standard = Prompts::current();
  EXPECT_NE(dynamic_cast<QtPrompts*>(&standard), nullptr);
  {
    ScriptedPrompts scripted;
    EXPECT_EQ(&Prompts::current(), &scripted);
  }
  EXPECT_EQ(&Prompts::current(), &standard);
}

TEST(QtPrompts, AlertAnswersTheIndexOfTheButtonPressed) {
  QtPrompts prompts;
  QString seenText, seenInfo;
  answerNextDialog<QMessageBox>([&](QMessageBox* box) {
    seenText = box->text();
    seenInfo = box->informativeText();
    for (QAbstractButton* b : box->buttons()) {
      // The button is found by its text, so the test does not depend on the order in which the box
      // lists its buttons. The answer must still be the position in the request, here 2.
      if (b->text() == "Don't Save") b->click();
    }
  });
  // The braces fill title, message, informative text and buttons in declaration order, so those
  // fields cannot be reordered without changing these calls. The window stays null.
  const int index = prompts.alert({"Close", "Do you want to save the changes?", "Your changes will be lost.",
                                   {"Save", "Cancel", "Don't Save"}});
  EXPECT_EQ(index, 2);
  EXPECT_EQ(seenText, "Do you want to save the changes?");
  EXPECT_EQ(seenInfo, "Your changes will be lost.");

  // Escape answers Cancel; no buttons means one "OK".
  answerNextDialog<QMessageBox>([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); });
  // "Cancel" stands at index 1 and is made the box's escape button, so the key counts as a click
  // on it and alert finds it at position 1.
  EXPECT_EQ(prompts.alert({"", "Save?", "", {"Save", "Cancel"}}), 1);
  QStringList titles;
  answerNextDialog<QMessageBox>([&](QMessageBox* box) {
    for (QAbstractButton* b : box->buttons()) titles << b->text();
    box->buttons().first()->click();
  });
  // An empty button list is replaced by a single "OK" before the box is built, so the answer is
  // index 0 even though the request named no button.
  EXPECT_EQ(prompts.alert({"Error", "Could not open x.tif.", "", {}}), 0);
  EXPECT_EQ(titles, QStringList{"OK"});
}

TEST(QtPrompts, OpenPanelGivesTheChosenFilesOrNothing) {
  vt::testing::TempDir dir;
  // The file has to exist: the panel runs in ExistingFile mode, which does not accept a name that
  // is not on disk.
  ASSERT_TRUE(vt::testing::write_file(dir.file("a.tif"), "x"));
  const QString folder = QString::fromStdString(dir.path());
  QtPrompts prompts;
  OpenPanelRequest request;
  request.title = "Select photos";
  request.fileTypes = {"tif", "TIF"};
  request.directory = folder;
  QString filter;
  answerNextDialog<QFileDialog>([&](QFileDialog* d) {
    filter = d->nameFilters().join(";");
    d->selectFile(folder + "/a.tif");
    // accept() is protected in QFileDialog but public in QDialog. Calling through the base still
    // reaches the file dialog's override, so the selection is checked as it is for a real click.
    static_cast<QDialog*>(d)->accept();
  });
  const auto files = prompts.openPanel(request);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(*files, QStringList{folder + "/a.tif"});
  EXPECT_EQ(filter, "Files (*.tif *.TIF)");

  answerNextDialog<QFileDialog>([](QFileDialog* d) { d->reject(); });
  EXPECT_FALSE(prompts.openPanel(request).has_value());

  // A folder panel.
  OpenPanelRequest folders;
  // Both flags are needed. canChooseFiles is true by default, and while it is true openPanel takes
  // the file branch even if directories are allowed.
  folders.canChooseFiles = false;
  folders.canChooseDirectories = true;
  folders.directory = folder;
  // Starts at a mode the test does not expect, so the final comparison fails if the callback never
  // reads the dialog.
  QFileDialog::FileMode mode = QFileDialog::AnyFile;
  answerNextDialog<QFileDialog>([&](QFileDialog* d) {
    mode = d->fileMode();
    d->reject();
  });
  EXPECT_FALSE(prompts.openPanel(folders).has_value());
  EXPECT_EQ(mode, QFileDialog::Directory);
}

// Whether `w` shows at least one line of text inside the dialog's area.
::testing::AssertionResult usableIn(const QWidget* w, const QWidget* dialog) {
  if (!w->isVisible()) return ::testing::AssertionFailure() << w->objectName().toStdString() << " hidden";
  // The position is translated into the dialog's coordinates, since the widget sits inside the
  // accessory view. mapTo requires the dialog to be an ancestor of the widget.
  const QRect r(w->mapTo(dialog, QPoint(0, 0)), w->size());
  if (r.height() < w->fontMetrics().height())
    return ::testing::AssertionFailure() << w->objectName().toStdString() << " " << r.height() << " px high";
  if (!dialog->rect().contains(r))
    return ::testing::AssertionFailure() << w->objectName().toStdString() << " outside the dialog";
  return ::testing::AssertionSuccess();
}

// The caller's accessory view (controls at fixed places, no layout, as window definitions lay
// them out) is shown inside the open panel while it is open, sized so that its controls show
// and can be used there, and it goes back to its window, hidden and in its place, afterwards.
TEST(QtPrompts, OpenPanelShowsTheCallersAccessoryAndGivesItBack) {
  vt::testing::TempDir dir;
  ASSERT_TRUE(vt::testing::write_file(dir.file("p.xmp"), "x"));
  const QString folder = QString::fromStdString(dir.path());
  QWidget window;
  auto* accessory = new QWidget(&window);
  // The view is 300 by 20 with controls only 14 high, so lending has to enlarge them. If the
  // field's size hint were 22 high, it would end at 2 + 22 = 24, and with the margin of 4 the
  // view's minimum would be 304 by 28.
  accessory->setGeometry(10, 300, 300, 20);
  auto* box = new QCheckBox(QStringLiteral("Import into group"), accessory);
  box->setObjectName(QStringLiteral("box"));
  box->setGeometry(4, 2, 140, 14);
  auto* field = new QLineEdit(accessory);
  field->setObjectName(QStringLiteral("field"));
  field->setGeometry(150, 2, 140, 14);
  accessory->hide();
  window.show();
  QtPrompts prompts;
  OpenPanelRequest request;
  request.directory = folder;
  request.accessory = accessory;
  bool shownInPanel = false;
  answerNextDialog<QFileDialog>([&](QFileDialog* d) {
    // Visibility alone would not prove where the view is, so its place under the dialog is checked
    // as well.
    shownInPanel = accessory->isVisible() && d->isAncestorOf(accessory);
    EXPECT_TRUE(usableIn(box, d));
    EXPECT_TRUE(usableIn(field, d));
    // The click lands near the left edge, on the check box's indicator, and at half of the current
    // height, because the panel may have made the box taller than its original 14 pixels.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QTest::keyClicks(field, QStringLiteral("Evening"));
    d->selectFile(folder + "/p.xmp");
    static_cast<QDialog*>(d)->accept();
  });
  ASSERT_TRUE(prompts.openPanel(request).has_value());
  EXPECT_TRUE(shownInPanel);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(field->text(), QStringLiteral("Evening"));
  // In openPanel the lent accessory is declared after the dialog and so is destroyed before it.
  // The view is therefore back under its window when the dialog deletes its children, which keeps
  // box and field valid here.
  EXPECT_EQ(accessory->parentWidget(), &window);
  EXPECT_TRUE(accessory->isHidden());
  EXPECT_EQ(accessory->geometry(), QRect(10, 300, 300, 20));
  // The control's own rectangle is restored as well as the view's. Without that, each opening
  // would leave the controls at the height the panel gave them.
  EXPECT_EQ(field->geometry(), QRect(150, 2, 140, 14));

  // The save panel lends it the same way.
  SavePanelRequest save;
  save.directory = folder;
  save.accessoryView = accessory;
  answerNextDialog<QFileDialog>([&](QFileDialog* d) {
    shownInPanel = accessory->isVisible() && d->isAncestorOf(accessory);
    EXPECT_TRUE(usableIn(field, d));
    d->reject();
  });
  EXPECT_FALSE(prompts.savePanel(save).ok);
  EXPECT_TRUE(shownInPanel);
  EXPECT_EQ(accessory->parentWidget(), &window);
  EXPECT_TRUE(accessory->isHidden());
}

TEST(QtPrompts, SavePanelCarriesItsAccessoryValues) {
  vt::testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  QtPrompts prompts;
  SavePanelRequest request;
  request.title = "Save";
  request.directory = folder;
  request.nameFieldValue = "memorial";
  request.fileTypes = {"hdr"};
  request.formats = {"Radiance RGBE (.hdr)", "OpenEXR (.exr)", "Floating Point TIFF (.tif)"};
  request.formatIndex = 0;
  request.applications = {"None", "Viewer"};
  request.applicationIndex = 0;
  request.checkBoxTitle = "Open after saving";
  request.checkBoxValue = false;
  QStringList shown;
  answerNextDialog<QFileDialog>([&](QFileDialog* d) {
    // The object names set by savePanel are the only handle on these controls from outside, so
    // renaming one there breaks this lookup.
    auto* format = d->findChild<QComboBox*>("accessoryFormat");
    auto* app = d->findChild<QComboBox*>("accessoryApplication");
    auto* box = d->findChild<QCheckBox*>("accessoryCheckBox");
    if (!format || !app || !box) {
      ADD_FAILURE() << "accessory missing";
      // The dialog must be dismissed on this path too, or savePanel would go on waiting in its
      // loop.
      d->reject();
      return;
    }
    for (int i = 0; i < format->count(); ++i) shown << format->itemText(i);
    format->setCurrentIndex(2);
    // The applications wait for the box.
    if (app->isEnabled()) ADD_FAILURE() << "the pop-up is enabled while its box is off";
    box->setChecked(true);
    if (!app->isEnabled()) ADD_FAILURE() << "the pop-up stays disabled with its box on";
    app->setCurrentIndex(1);
    // The name is new in an empty folder, so the overwrite question, which is on by default, does
    // not come up and block the accept.
    d->selectFile(folder + "/result.hdr");
    static_cast<QDialog*>(d)->accept();
  });
  const SavePanelAnswer answer = prompts.savePanel(request);
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.path, folder + "/result.hdr");
  // Picking the third format changes only the index. The path above still ends in .hdr, so
  // matching the extension to the format is left to the caller.
  EXPECT_EQ(answer.formatIndex, 2);
  EXPECT_EQ(answer.applicationIndex, 1);
  EXPECT_TRUE(answer.checkBoxValue);
  EXPECT_EQ(shown, request.formats);

  answerNextDialog<QFileDialog>([](QFileDialog* d) { d->reject(); });
  const SavePanelAnswer cancelled = prompts.savePanel(request);
  EXPECT_FALSE(cancelled.ok);
  // A cancelled panel hands back the index from the request, 0, because the pop-ups are read only
  // after an accept.
  EXPECT_EQ(cancelled.formatIndex, 0);
}

TEST(QtPrompts, ModalRunEndsWithTheStopCode) {
  QtPrompts prompts;
  // Needed because the worker thread and StopOnShow below reach the run through
  // Prompts::current(), not through this variable.
  Prompts::setCurrent(&prompts);
  TestWindowController wc("LargeFileMessage");
  performOnMain([&] { wc.okButton()->click(); }, false);  // the user clicks OK
  EXPECT_EQ(prompts.runModal(wc), 1);
  EXPECT_TRUE(wc.isWindowVisible());  // the caller closes it
  // runModal sets the modality only when the window is not yet visible, as it is not at the start
  // of this run.
  EXPECT_EQ(wc.window()->windowModality(), Qt::ApplicationModal);
  wc.close();

  // Stopped from a background thread through the main thread (the merge run's end).
  std::thread worker;
  // The worker is started from inside the modal loop, so its stop cannot arrive before the run
  // exists. The thread object lives outside the function so that it can be joined after the run.
  performOnMain([&] {
    worker = std::thread([] { performOnMain([] { Prompts::current().stopModal(7); }, false); });
  }, false);
  EXPECT_EQ(prompts.runModal(wc), 7);
  // A std::thread that is still joinable ends the program when it is destroyed, so the join cannot
  // be left out.
  worker.join();
  wc.close();

  // The user closes the window: the run ends instead of waiting for a window that is gone.
  performOnMain([&] { wc.window()->close(); }, false);
  // Closing hides the window, and the event filter that runModal installs turns that Hide event
  // into a stop with kModalAbort.
  EXPECT_EQ(prompts.runModal(wc), Prompts::kModalAbort);

  // abortModal, and a stop that comes while the window is shown (before the loop spins).
  performOnMain([&] { prompts.abortModal(); }, false);
  EXPECT_EQ(prompts.runModal(wc), Prompts::kModalAbort);
  wc.close();

  // A stop that comes while the window is being shown, before the loop spins.
  class StopOnShow : public QObject {
   public:
    bool eventFilter(QObject*, QEvent* e) override {
      // Show is delivered inside showWindow, when the run is already registered but its loop is
      // not spinning. Exiting a loop that has not started has no effect, so the run keeps the code
      // 5 and runModal returns it without entering the loop.
      if (e->type() == QEvent::Show) Prompts::current().stopModal(5);
      return false;
    }
  } stopOnShow;
  TestWindowController early("Early");
  early.window()->installEventFilter(&stopOnShow);
  EXPECT_EQ(prompts.runModal(early), 5);
  early.window()->removeEventFilter(&stopOnShow);
  Prompts::setCurrent(nullptr);
}

TEST(QtPrompts, NestedModalRunsEndInnermostFirst) {
  QtPrompts prompts;
  Prompts::setCurrent(&prompts);
  TestWindowController outer("MultipleDragMessage");
  TestWindowController inner("SingleImageMessage");
  // Starts at a value that neither button gives, so the 0 checked below must come from the inner
  // run.
  int innerCode = 99;
  // This runs inside the outer loop. It queues the Cancel click first, then blocks in the inner
  // run, whose loop delivers the click. Only once that run has been removed does the OK click
  // reach the outer one, because a stop goes to the last run in the list.
  performOnMain([&] {
    performOnMain([&] { inner.cancelButton()->click(); }, false);
    innerCode = prompts.runModal(inner);
    inner.close();
    outer.okButton()->click();
  }, false);
  EXPECT_EQ(prompts.runModal(outer), 1);
  EXPECT_EQ(innerCode, 0);
  prompts.stopModal(3);  // no run: ignored
  Prompts::setCurrent(nullptr);
}

// The window that was active when a prompt opened goes while the prompt waits (a progress
// window whose work has ended is deleted by the prompt's own event loop): the prompt stays up
// and answers as usual. One case per kind of prompt.
TEST(QtPrompts, PromptsOutliveTheWindowThatWasActiveWhenTheyOpened) {
  vt::testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.path());
  struct Case {
    const char* name;
    std::function<bool(QtPrompts&)> ask;  // true: the prompt gave its cancel answer
  };
  const std::vector<Case> cases = {
      {"alert", [](QtPrompts& p) { return p.alert({"Error", "Could not load.", "", {"OK", "Cancel"}}) == 1; }},
      {"open panel",
       [&](QtPrompts& p) {
         OpenPanelRequest r;
         r.directory = folder;
         return !p.openPanel(r).has_value();
       }},
      {"save panel",
       [&](QtPrompts& p) {
         SavePanelRequest r;
         r.directory = folder;
         // A check box title gives the panel an accessory and so forces Qt's own dialog, which
         // covers the path with extra widgets.
         r.checkBoxTitle = "Open after saving";
         return !p.savePanel(r).ok;
       }},
  };
  QtPrompts prompts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The QPointer turns null when the window is deleted, which is how the test later sees that
    // the window went during the prompt. The final delete then does nothing.
    QPointer<QWidget> progress = new QWidget;
    progress->setWindowTitle("Progress");
    auto* owned = new QWidget(progress);  // a view the window owns, gone with it
    owned->resize(10, 10);
    progress->resize(300, 100);
    progress->show();
    progress->activateWindow();
    // The prompt picks its reference window from the active one, so the case means nothing until
    // activation has really happened.
    ASSERT_TRUE(QTest::qWaitForWindowActive(progress));
    bool stayedUp = false;
    performOnMain([&] {
      QWidget* prompt = QApplication::activeModalWidget();
      if (!prompt) {
        ADD_FAILURE() << "no prompt up";
        return;
      }
      // Watched by QPointer because a dialog owned by the progress window would be deleted along
      // with it, leaving a plain pointer dangling.
      QPointer<QWidget> watched = prompt;
      delete progress.data();
      stayedUp = watched && watched->isVisible();
      if (!watched) return;
      // The message box gets the Escape key so that its escape button answers, giving index 1. A
      // file dialog is simply rejected.
      if (auto* box = qobject_cast<QMessageBox*>(watched)) QTest::keyClick(box, Qt::Key_Escape);
      else if (auto* d = qobject_cast<QDialog*>(watched)) d->reject();
    }, false);
    EXPECT_TRUE(c.ask(prompts));
    EXPECT_TRUE(stayedUp);
    EXPECT_TRUE(progress.isNull());
    delete progress.data();
  }
}

// Each prompt is shown centred over the window it asks about (the one named, else the active
// one) and kept within the screen's available area; with no window, centred on that area.
TEST(QtPrompts, PromptsAreCentredOverTheirWindow) {
  // The second rectangle is the available area, which leaves out a strip of 30 pixels at the top:
  // 30 + 738 = 768.
  setScreenOverrideForTesting(std::make_pair(QRect(0, 0, 1366, 768), QRect(0, 30, 1366, 738)));
  setFrameMarginsForTesting(QMargins(1, 24, 1, 1));
  const QRect area(0, 30, 1366, 738);
  QWidget active, named;
  active.setWindowTitle("Active");
  named.setWindowTitle("Named");
  setWindowFrame(&active, QRect(100, 80, 500, 400));
  setWindowFrame(&named, QRect(700, 300, 600, 420));
  named.show();
  active.show();
  QWidget corner;  // a window at the area's bottom-right corner: its prompt stays inside
  // The frame reaches 700 + 98 = 798, past the area's bottom at 768, and its centre is near (1315,
  // 748). A prompt wider than about 100 pixels centred there would cross the right edge, so it has
  // to be moved inward.
  setWindowFrame(&corner, QRect(1266, 700, 100, 98));
  corner.show();

  struct Case {
    const char* name;
    QWidget* window;  // named in the request
    bool panel;
    QPoint centre;    // where the prompt's frame is centred; none: only inside the area
  };
  const std::vector<Case> cases = {
      {"alert over the active window", nullptr, false, frameOf(&active).center()},
      {"alert over the window it names", &named, false, frameOf(&named).center()},
      {"open panel over the active window", nullptr, true, frameOf(&active).center()},
      {"alert near the corner", &corner, false, QPoint()},
  };
  QtPrompts prompts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Done again for each case, since a closing prompt activates the window it was about, which
    // may be another one than this.
    active.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&active));
    QRect seen;
    performOnMain([&] {
      QWidget* prompt = QApplication::activeModalWidget();
      if (!prompt) {
        ADD_FAILURE() << "no prompt up";
        return;
      }
      // Measured before the reject, while the prompt is still where it was shown.
      seen = frameOf(prompt);
      if (auto* d = qobject_cast<QDialog*>(prompt)) d->reject();
    }, false);
    if (c.panel) {
      OpenPanelRequest r;
      prompts.openPanel(r);
    } else {
      AlertRequest r{"Close", "Do you want to save the changes?", "", {"Save", "Cancel"}};
      r.window = c.window;
      prompts.alert(r);
    }
    // An empty rectangle means no prompt was measured, and the checks below would say nothing
    // about placement.
    ASSERT_FALSE(seen.isEmpty());
    EXPECT_TRUE(area.contains(seen)) << seen.x() << "," << seen.y() << " " << seen.width() << "x" << seen.height();
    if (!c.centre.isNull()) {
      // Integer centres round by up to a pixel on each axis, so a total of 2 is tolerated. For
      // example, the 500 wide frame at x = 100 has its centre at (100 + 599) / 2 = 349.
      EXPECT_LE((seen.center() - c.centre).manhattanLength(), 2)
          << seen.center().x() << "," << seen.center().y() << " vs " << c.centre.x() << "," << c.centre.y();
    }
  }
  // Both overrides are cleared so that the made-up screen and frame sizes do not carry over into
  // later tests.
  setFrameMarginsForTesting(std::nullopt);
  setScreenOverrideForTesting(std::nullopt);
}

TEST(ScriptedPrompts, AnswersAsPlannedAndRecordsEveryQuestion) {
  ScriptedPrompts prompts;
  prompts.expectAlert(2);
  prompts.expectOpenPanel(QStringList{"/photos/a.tif", "/photos/b.tif"});
  prompts.expectOpenPanel(std::nullopt);
  SavePanelAnswer saved;
  saved.ok = true;
  saved.path = "/out/x.exr";
  saved.formatIndex = 1;
  saved.checkBoxValue = true;
  prompts.expectSavePanel(saved);
  TestWindowController wc("UpdateList");
  // The planned step presses the window's own button, so the code 1 expected below comes from the
  // controller's action and not from the plan.
  prompts.expectModal([](WindowController& w) {
    EXPECT_TRUE(w.isWindowVisible());
    static_cast<TestWindowController&>(w).okButton()->click();  // the real button
  });

  EXPECT_EQ(Prompts::current().alert({"Close", "Save?", "info", {"Save", "Cancel", "Don't Save"}}), 2);
  OpenPanelRequest open;
  open.title = "Select photos";
  open.allowsMultipleSelection = true;
  EXPECT_EQ(Prompts::current().openPanel(open), (QStringList{"/photos/a.tif", "/photos/b.tif"}));
  EXPECT_FALSE(Prompts::current().openPanel(open).has_value());
  SavePanelRequest save;
  save.formats = {"a", "b"};
  const SavePanelAnswer answer = Prompts::current().savePanel(save);
  EXPECT_EQ(answer.path, "/out/x.exr");
  EXPECT_EQ(answer.formatIndex, 1);
  EXPECT_EQ(Prompts::current().runModal(wc), 1);

  const auto& r = prompts.records();
  // Two open panels were asked, so the save panel is record 3 and the modal run record 4.
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].kind, PromptRecord::Kind::Alert);
  EXPECT_EQ(r[0].title, "Close");
  EXPECT_EQ(r[0].message, "Save?");
  EXPECT_EQ(r[0].informativeText, "info");
  EXPECT_EQ(r[0].buttons.size(), 3);
  EXPECT_EQ(r[1].kind, PromptRecord::Kind::OpenPanel);
  EXPECT_TRUE(r[1].openPanel.allowsMultipleSelection);
  EXPECT_EQ(r[3].savePanel.formats, (QStringList{"a", "b"}));
  EXPECT_EQ(r[4].kind, PromptRecord::Kind::Modal);
  EXPECT_EQ(r[4].windowNibName, "UpdateList");
  EXPECT_EQ(prompts.unansweredCount(), 0);
}

TEST(ScriptedPrompts, UnplannedQuestionsFailTheTestAndAnswerCancel) {
  // The macro passes only if the block produces exactly one non-fatal failure containing the given
  // text. The checks inside the block must therefore hold themselves, or they would add a second
  // failure.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompts prompts;
        EXPECT_EQ(prompts.alert({"", "Save?", "", {"Save", "Cancel"}}), 1);
      },
      "unplanned alert");
  // A question of the wrong kind is answered as cancelled and does not use up the plan, so the
  // alert that follows still gets its 0.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompts prompts;
        prompts.expectAlert(0);
        EXPECT_FALSE(prompts.openPanel({}).has_value());
        EXPECT_EQ(prompts.alert({}), 0);  // the plan is still there
      },
      "where a alert was planned");
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompts prompts;
        prompts.expectModal([](WindowController&) {});  // never stops the run
        vt::testing::TestWindowController wc;
        EXPECT_EQ(prompts.runModal(wc), Prompts::kModalAbort);
      },
      "was not stopped");
  // The leftover plan is reported when the double is destroyed, so its scope has to end inside the
  // macro's statement.
  EXPECT_NONFATAL_FAILURE({ ScriptedPrompts prompts; prompts.expectAlert(0); }, "never asked");
  // The double is stricter than QtPrompts, which ignores a stop when no run is open.
  EXPECT_NONFATAL_FAILURE({ ScriptedPrompts prompts; prompts.stopModal(1); }, "without a modal run");
}

}  // namespace
}  // namespace vt::platform
