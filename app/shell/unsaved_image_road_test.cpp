// A saved image given a new one, through the program's own windows, menus and keys: after
// each road that replaces or changes a document's image once it was saved ("Redo with Other
// Settings", tone mapping again, the finishing touch, the Image menu's edits, an undo and an
// edit), every way of ending the document asks once about the new image, and "Cancel" keeps
// the window and its image; once the new image is saved, no way of ending it asks. The
// progress windows of the runs on the way offer no Stop that does not stop.
#include "app/shell/app_windows_fixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWindow>

#include "app/shell/VTImageView.h"
#include "app/shell/VTWindowController.h"
#include "platform/prompts.h"
#include "testing/ramp_photo.h"

namespace vt::app {
namespace {

using test::AppWindowsTest;
using test::openAppDocuments;
using test::serveUntilDone;
using vt::platform::WindowController;

// The ways a document ends.
enum class Ending { WindowManagerClose, FileClose, CloseKey, FileQuit, QuitKey, SessionEnd };

struct EndingCase {
  Ending how;
  const char* id;
  const char* name;
};

const EndingCase kEndings[] = {
    {Ending::WindowManagerClose, "WindowManagerClose", "the window manager's close"},
    {Ending::FileClose, "FileClose", "File > Close"},
    {Ending::CloseKey, "CloseKey", "Ctrl+W"},
    {Ending::FileQuit, "FileQuit", "File > Quit"},
    {Ending::QuitKey, "QuitKey", "Ctrl+Q"},
    {Ending::SessionEnd, "SessionEnd", "the session's end"},
};

const QString kQuestion = QStringLiteral("Do you want to save the changes you made in the document %1?");

class UnsavedImageRoadTest : public AppWindowsTest {
 protected:
  void SetUp() override {
    AppWindowsTest::SetUp();
    // The program's start, with the end of a quit counted instead of ending the test's loops.
    frame_->delegate().services().endEventLoops = [this] { ++loopsEnded_; };
    store(QStringLiteral("ShowUpdateList"), QStringLiteral("NO"));
    frame_->launch({});
  }

  static QWidget* documentWindow(MyDocument* doc) {
    return doc && doc->vtController() ? doc->vtController()->window() : nullptr;
  }

  // A pointer click on `target`, delivered through its window as the desktop delivers it.
  static void clickOn(QWidget* target) {
    ASSERT_NE(target, nullptr);
    QWidget* window = target->window();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, target->mapTo(window, target->rect().center()));
    QCoreApplication::processEvents();
  }

  // A key pressed in the document's window after a click in its image: to the widget that has
  // the focus then (the window itself when no control took it).
  static void keyInDocument(MyDocument* doc, const QKeySequence& key) {
    auto* wc = dynamic_cast<VTWindowController*>(doc->vtController());
    ASSERT_NE(wc, nullptr);
    clickOn(wc->retourneView());
    QWidget* focus = QApplication::focusWidget();
    if (focus) {
      ASSERT_EQ(focus->window(), wc->window());
    }
    QTest::keySequence(focus ? focus : wc->window(), key);
    QCoreApplication::processEvents();
  }

  // Ends `doc` the way `how` says; whether the session manager was told to keep the session.
  // At the session's end the manager answers `leaveToAsk` when the program asks leave to ask
  // the person (counted in leaveAsked_).
  bool end(Ending how, MyDocument* doc, bool leaveToAsk = true) {
    QWidget* window = documentWindow(doc);
    EXPECT_NE(window, nullptr);
    if (!window) return false;
    bool sessionKept = false;
    switch (how) {
      case Ending::WindowManagerClose:
        window->show();
        window->windowHandle()->close();  // what the title bar's close button sends
        break;
      case Ending::FileClose: command("performClose", window); break;
      case Ending::CloseKey: keyInDocument(doc, QKeySequence::Close); break;
      case Ending::FileQuit: command("terminate", window); break;
      case Ending::QuitKey: keyInDocument(doc, QKeySequence(Qt::CTRL | Qt::Key_Q)); break;
      case Ending::SessionEnd:
        // The session manager's request before its log-out.
        sessionKept = !frame_->delegate().sessionMayEnd([this, leaveToAsk] {
          ++leaveAsked_;
          return leaveToAsk;
        });
        break;
    }
    QCoreApplication::processEvents();
    return sessionKept;
  }

  // The save questions asked so far.
  std::vector<QString> saveQuestions() const {
    std::vector<QString> asked;
    for (const auto& r : prompts_->records())
      if (r.kind == vt::testing::PromptRecord::Kind::Alert &&
          r.message.startsWith(QStringLiteral("Do you want to save the changes")))
        asked.push_back(r.message);
    return asked;
  }

  // Each way of ending `doc` asks once about it, and "Cancel" keeps the document, its window
  // and its image, and the application.
  void everyEndingAsksAndCancelKeeps(MyDocument* doc) {
    ASSERT_TRUE(doc->isDocumentEdited());
    const auto image = doc->imageDataLDR();
    const int width = doc->wImage();
    for (const EndingCase& e : kEndings) {
      SCOPED_TRACE(e.name);
      const std::size_t before = saveQuestions().size();
      prompts_->expectAlert(1);  // "Cancel"
      const bool kept = end(e.how, doc);
      const auto asked = saveQuestions();
      ASSERT_EQ(asked.size(), before + 1);
      EXPECT_EQ(asked.back(), kQuestion.arg(doc->displayName()));
      EXPECT_EQ(kept, e.how == Ending::SessionEnd);
      ASSERT_EQ(openAppDocuments(), std::vector<MyDocument*>{doc});
      ASSERT_NE(documentWindow(doc), nullptr);
      EXPECT_TRUE(documentWindow(doc)->isVisible());
      EXPECT_EQ(doc->imageDataLDR(), image);
      EXPECT_EQ(doc->wImage(), width);
      EXPECT_TRUE(doc->isDocumentEdited());
      EXPECT_EQ(loopsEnded_, 0);
    }
  }

  // `doc` ended the way `how` says with nothing unsaved: no question, and the document is
  // gone (with the application, for a quit); at the session's end the manager may go on.
  void endsWithoutAQuestion(Ending how, MyDocument* doc) {
    ASSERT_FALSE(doc->isDocumentEdited());
    const std::size_t before = saveQuestions().size();
    const int leaveBefore = leaveAsked_;
    QPointer<MyDocument> watched(doc);
    EXPECT_FALSE(end(how, doc));
    EXPECT_EQ(saveQuestions().size(), before);
    if (how == Ending::SessionEnd) {
      EXPECT_EQ(leaveAsked_, leaveBefore);  // nothing to ask: the log-out is not held up
      return;                     // the manager ends the application afterwards
    }
    EXPECT_TRUE(openAppDocuments().empty());
    EXPECT_EQ(loopsEnded_, how == Ending::FileQuit || how == Ending::QuitKey ? 1 : 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
  }

  // The progress window of the run under way: its Stop is disabled, and a click on it
  // changes nothing (the run goes on to its result).
  static void stopIsNotOffered(MyDocument* doc, const QString& title) {
    WindowController* progress = doc->windowControllerNamed(QStringLiteral("Progress"));
    ASSERT_NE(progress, nullptr) << title.toStdString();
    ASSERT_TRUE(progress->isWindowVisible());
    EXPECT_TRUE(progress->window()->windowTitle().startsWith(title)) << progress->window()->windowTitle().toStdString();
    auto* stop = progress->window()->findChild<QPushButton*>(QStringLiteral("btnStop"));
    ASSERT_NE(stop, nullptr);
    EXPECT_TRUE(stop->isVisible());
    EXPECT_FALSE(stop->isEnabled());
    QTest::mouseClick(progress->window()->windowHandle(), Qt::LeftButton, {},
                      stop->mapTo(progress->window(), stop->rect().center()));
  }

  // The settings panel of the tone mapping open on `doc`.
  static tonemap::SettingsPanelController* panelOf(MyDocument* doc) {
    for (WindowController* wc : doc->windowControllers())
      if (auto* p = dynamic_cast<tonemap::SettingsPanelController*>(wc)) return p;
    return nullptr;
  }

  // Process in the open tone mapping (its progress window offering no Stop), then Done in the
  // finishing touch that follows, as a new user's preferences have it.
  void processAndDone(MyDocument* doc) {
    tonemap::SettingsPanelController* panel = panelOf(doc);
    ASSERT_NE(panel, nullptr);
    panel->showWindow();
    process(doc, panel, [](MyDocument* d) { stopIsNotOffered(d, QStringLiteral("Progress")); });
    finishingTouchDone(doc, nullptr, {});
  }

  // The finishing touch of `doc`: `value` typed into its field `field` (none: no change),
  // then Done.
  void finishingTouchDone(MyDocument* doc, const char* field, const QString& value) {
    WindowController* ft = nullptr;
    ASSERT_TRUE(serveUntilDone([&] {
      ft = doc->windowControllerNamed(QStringLiteral("FinalTouch"));
      return ft && ft->isWindowVisible();
    }));
    if (field) type(ft->window()->findChild<QLineEdit*>(QLatin1String(field)), value);
    QPointer<QWidget> window = ft->window();
    clickOn(window->findChild<QPushButton*>(QStringLiteral("btnDone")));
    ASSERT_TRUE(serveUntilDone([&] { return window.isNull() || !window->isVisible(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Ctrl+S in the document's window: the save panel answers `path` (as JPEG) when the image
  // has no file of its own yet.
  void saveWithKey(MyDocument* doc, const QString& path) {
    if (!path.isEmpty()) prompts_->expectSavePanel({true, path, 2});
    keyInDocument(doc, QKeySequence::Save);
    EXPECT_EQ(prompts_->unansweredCount(), 0);
    EXPECT_FALSE(doc->isDocumentEdited());
  }

  int loopsEnded_ = 0;
  int leaveAsked_ = 0;
};

// The road on the still-life bracket: merged (its "HDR Merge" window offering no
// Stop), tone mapped, processed, finished and saved as first.jpg. Then each road to a new
// image in turn, from the image saved before it: every ending asks once about the new image,
// and "Cancel" keeps it; the new image is saved, and the next road starts from there. Saved
// last, the document closes without a question.
TEST_F(UnsavedImageRoadTest, EveryNewImageAfterASaveIsAskedAboutAtEveryEnding) {
  MyDocument* doc = mergeBracket(Stop::None, true, [](MyDocument* d) { stopIsNotOffered(d, QStringLiteral("HDR Merge - ")); });
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(imageWindow(doc), nullptr);
  command("procToneMapping", imageWindow(doc));
  processAndDone(doc);
  const QString folder = QString::fromStdString(dir_.path()) + "/";
  prompts_->expectSavePanel({true, folder + "first", 2});
  command("saveDocumentAs", documentWindow(doc));
  ASSERT_TRUE(QFileInfo::exists(folder + "first.jpg"));
  ASSERT_FALSE(doc->isDocumentEdited());

  struct Road {
    const char* name;
    std::function<void()> give;  // gives the document its new image
    const char* savedAs;         // a new result without a file: the name the save panel gives
  };
  const Road roads[] = {
      {"Redo with Other Settings, another method",
       [&] {
         clickOn(documentWindow(doc));  // the document window is the last one active
         auto* overview = frame_->delegate().overviewController();
         ASSERT_NE(overview, nullptr);
         clickOn(overview->window()->findChild<QPushButton*>(QStringLiteral("btnRedo")));
         tonemap::SettingsPanelController* panel = panelOf(doc);
         ASSERT_NE(panel, nullptr);
         panel->showWindow();
         press(panel->outlet<QAbstractButton>("mtrProcessRow1"));  // Fusion/Natural
         processAndDone(doc);
       },
       "second"},
      {"Tone Map again on the saved result",
       [&] {
         command("procToneMapping", documentWindow(doc));
         processAndDone(doc);
       },
       "third"},
      {"Process > Finishing Touch, sharpened, Done",
       [&] {
         command("postProcess", documentWindow(doc));
         finishingTouchDone(doc, "txtSharpenAmount", QStringLiteral("80"));
       },
       nullptr},
      {"Image > Rotate 90° Clockwise", [&] { command("rotate90", documentWindow(doc)); }, nullptr},
      {"Image > Resize...",
       [&] {
         prompts_->expectModal([](WindowController& wc) {
           type(wc.window()->findChild<QLineEdit*>(QStringLiteral("txtWidth")), QStringLiteral("400"));
           press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
         });
         command("resize", documentWindow(doc));
       },
       nullptr},
      // The undo goes back past the save; the edit after it is a new image again.
      {"Edit > Undo, then Image > Rotate 90° Counter-Clockwise",
       [&] {
         command("undo", documentWindow(doc));
         command("rotate270", documentWindow(doc));
       },
       nullptr},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const auto saved = doc->imageDataLDR();
    road.give();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(documentWindow(doc), nullptr);
    EXPECT_NE(doc->imageDataLDR(), saved);
    EXPECT_TRUE(doc->isDocumentEdited());
    if (road.savedAs) {
      EXPECT_NE(QFileInfo(doc->fileName()).fileName(), QStringLiteral("first.jpg"));
    }
    everyEndingAsksAndCancelKeeps(doc);
    ASSERT_FALSE(HasFatalFailure());
    saveWithKey(doc, road.savedAs ? folder + road.savedAs : QString());
    if (road.savedAs) {
      EXPECT_TRUE(QFileInfo::exists(folder + road.savedAs + ".jpg"));
    }
  }
  endsWithoutAQuestion(Ending::WindowManagerClose, doc);
}

// "Redo with Other Settings" on an unsaved tone-mapped result, then its tone mapping left
// without a new result by each road out of its window, in the single window and in the
// separate windows: the result comes back as it was (its image, picture, name, state and
// window, Edit > Undo "Tone Mapping", still unsaved), and a quit asks about it ("Cancel"
// keeps it). Undo then gives the 32-bit image, as before the redo.
TEST_F(UnsavedImageRoadTest, AnAbandonedRedoGivesTheResultBack) {
  MyDocument* doc = processedResult();
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->bps(), 16);
  ASSERT_TRUE(doc->isDocumentEdited());
  const auto result = doc->imageDataLDR();
  const QString name = doc->displayName();
  auto picture = [doc] {
    auto* wc = dynamic_cast<VTWindowController*>(doc->vtController());
    return wc ? wc->shownImage() : QImage();
  };
  const QImage shown = picture();
  ASSERT_FALSE(shown.isNull());
  QAction* undo = frame_->menu().action(QStringLiteral("undo"));
  ASSERT_NE(undo, nullptr);

  // The key `key` pressed in `window` after a click on one of its labels (a click in the
  // preview would open the loupe), to the widget that has the focus then.
  auto keyIn = [](QWidget* window, const QKeySequence& key) {
    QLabel* label = nullptr;
    for (QLabel* l : window->findChildren<QLabel*>())
      if (!label && l->isVisible() && !l->text().isEmpty()) label = l;
    clickOn(label ? static_cast<QWidget*>(label) : window);
    ASSERT_EQ(QApplication::activeWindow(), window);
    QWidget* focus = QApplication::focusWidget();
    QTest::keySequence(focus && focus->window() == window ? focus : window, key);
    QCoreApplication::processEvents();
  };
  struct Road {
    const char* name;
    bool separate;  // InterfaceMode 1: the road leaves through the separate preview window
    bool asks;      // a quit: the question about the result, answered "Cancel"
    std::function<void(QWidget*)> leave;
  };
  const Road roads[] = {
      {"the window manager's close", false, false, [](QWidget* w) { w->windowHandle()->close(); }},
      {"File > Close", false, false, [&](QWidget* w) { command("performClose", w); }},
      {"Ctrl+W", false, false, [&](QWidget* w) { keyIn(w, QKeySequence::Close); }},
      {"File > Quit", false, true, [&](QWidget* w) { command("terminate", w); }},
      {"Ctrl+Q", false, true, [&](QWidget* w) { keyIn(w, QKeySequence(Qt::CTRL | Qt::Key_Q)); }},
      {"the window manager's close of the separate preview", true, false,
       [](QWidget* w) { w->windowHandle()->close(); }},
      {"File > Quit from the separate preview", true, true, [&](QWidget* w) { command("terminate", w); }},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    store(QStringLiteral("InterfaceMode"), road.separate ? 1 : 0);
    clickOn(documentWindow(doc));  // the document window is the last one active
    auto* overview = frame_->delegate().overviewController();
    ASSERT_NE(overview, nullptr);
    clickOn(overview->window()->findChild<QPushButton*>(QStringLiteral("btnRedo")));
    tonemap::SettingsPanelController* panel = panelOf(doc);
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(doc->bps(), 32);  // tone mapping works on the 32-bit image again
    presetList(panel, road.separate);
    QWidget* window = road.separate ? visibleWindow(QStringLiteral("ToneMappingPreview")) : panel->window();
    ASSERT_NE(window, nullptr);
    const std::size_t asked = saveQuestions().size();
    if (road.asks) prompts_->expectAlert(1);  // "Cancel"
    road.leave(window);
    ASSERT_TRUE(QTest::qWaitFor([doc] { return doc->fenetreModaleEnCours() == MenuAccessState::kFree; }, 20000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ASSERT_EQ(saveQuestions().size(), asked + (road.asks ? 1 : 0));
    if (road.asks) {
      EXPECT_EQ(saveQuestions().back(), kQuestion.arg(name));
    }
    EXPECT_EQ(loopsEnded_, 0);
    ASSERT_EQ(openAppDocuments(), std::vector<MyDocument*>{doc});
    EXPECT_EQ(panelOf(doc), nullptr);
    EXPECT_EQ(doc->imageDataLDR(), result);
    EXPECT_EQ(doc->bps(), 16);
    EXPECT_EQ(doc->isResult(), DocumentOrigin::kToneMapped);
    EXPECT_EQ(doc->hdrProcessType(), HdrProcessState::kToneMapped);
    EXPECT_EQ(doc->displayName(), name);
    EXPECT_TRUE(doc->isDocumentEdited());
    ASSERT_NE(documentWindow(doc), nullptr);
    EXPECT_TRUE(documentWindow(doc)->isVisible());
    EXPECT_EQ(picture(), shown);
    clickOn(documentWindow(doc));
    frame_->menu().validateAction(undo);
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(undo->text().remove(QLatin1Char('&')), QStringLiteral("Undo Tone Mapping"));
    EXPECT_TRUE(overview->window()->findChild<QPushButton*>(QStringLiteral("btnRedo"))->isEnabled());
  }
  // The undo step given back is the one the result was made with.
  command("undo", documentWindow(doc));
  EXPECT_EQ(doc->bps(), 32);
  EXPECT_NE(doc->imageDataHDR(), nullptr);
}

// An opened photo, turned through the Image menu, is asked about by each ending ("Cancel"
// keeps it); saved with Ctrl+S, that ending ends it without a question.
class EndingTest : public UnsavedImageRoadTest, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingTest, ASavedNewImageEndsWithoutAQuestion) {
  const QString photo = QString::fromStdString(dir_.file("photo.tif"));
  ASSERT_TRUE(vt::testing::write_ramp_photo(photo.toStdString(), 64, 48, 3, 16, 0));
  ASSERT_TRUE(frame_->delegate().openFile(photo));
  MyDocument* doc = openAppDocuments().at(0);
  command("rotate90", documentWindow(doc));
  ASSERT_TRUE(doc->isDocumentEdited());
  const int before = static_cast<int>(saveQuestions().size());
  prompts_->expectAlert(1);  // "Cancel"
  end(GetParam().how, doc);
  ASSERT_EQ(static_cast<int>(saveQuestions().size()), before + 1);
  ASSERT_EQ(openAppDocuments().size(), 1u);
  EXPECT_TRUE(documentWindow(doc)->isVisible());
  saveWithKey(doc, {});
  endsWithoutAQuestion(GetParam().how, doc);
}

std::string endingName(const ::testing::TestParamInfo<EndingCase>& info) { return info.param.id; }

INSTANTIATE_TEST_SUITE_P(EveryWay, EndingTest, ::testing::ValuesIn(kEndings), endingName);

// Quit with two changed photos: "Don't Save" for the first, "Cancel" for the second. The
// first has closed as it was answered (left open, it would end later without a question);
// the second keeps its window and image, and the next Quit asks about it alone. The session's
// end asks the same way when its manager gives leave to ask.
TEST_F(UnsavedImageRoadTest, ACancelledQuitLeavesNoDocumentAnsweredButOpen) {
  for (const Ending how : {Ending::SessionEnd, Ending::FileQuit}) {
    SCOPED_TRACE(static_cast<int>(how));
    std::vector<QPointer<MyDocument>> docs;
    for (const char* name : {"a.tif", "b.tif"}) {
      const QString photo = QString::fromStdString(dir_.file(name));
      ASSERT_TRUE(vt::testing::write_ramp_photo(photo.toStdString(), 64, 48, 3, 8, 0));
      ASSERT_TRUE(frame_->delegate().openFile(photo));
      docs.emplace_back(openAppDocuments().back());
      command("rotate90", documentWindow(docs.back()));
    }
    const auto image = docs[1]->imageDataLDR();
    const std::size_t before = saveQuestions().size();
    if (how == Ending::SessionEnd) {
      // A session manager that gives no leave to ask: nothing is asked, nothing closes.
      EXPECT_FALSE(end(how, docs[1], false));
      EXPECT_EQ(leaveAsked_, 1);
      EXPECT_EQ(saveQuestions().size(), before);
      EXPECT_EQ(openAppDocuments().size(), 2u);
    }
    prompts_->expectAlert(2);  // "Don't Save"
    prompts_->expectAlert(1);  // "Cancel"
    EXPECT_EQ(end(how, docs[1]), how == Ending::SessionEnd);
    ASSERT_EQ(saveQuestions().size(), before + 2);
    EXPECT_EQ(saveQuestions()[before], kQuestion.arg(QStringLiteral("a.tif")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(docs[0].isNull());
    ASSERT_FALSE(docs[1].isNull());
    EXPECT_EQ(openAppDocuments(), std::vector<MyDocument*>{docs[1].data()});
    EXPECT_TRUE(documentWindow(docs[1])->isVisible());
    EXPECT_EQ(docs[1]->imageDataLDR(), image);
    EXPECT_TRUE(docs[1]->isDocumentEdited());
    EXPECT_EQ(loopsEnded_, 0);
    prompts_->expectAlert(2);
    end(how, docs[1]);
    ASSERT_EQ(saveQuestions().size(), before + 3);
    EXPECT_EQ(saveQuestions().back(), kQuestion.arg(QStringLiteral("b.tif")));
    EXPECT_TRUE(openAppDocuments().empty());
    EXPECT_EQ(loopsEnded_, how == Ending::FileQuit ? 1 : 0);
  }
}

}  // namespace
}  // namespace vt::app
