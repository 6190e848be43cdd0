#include "platform/document.h"

#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/test_window_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QUndoStack>

#include <functional>

namespace vt::platform {
namespace {

using vt::testing::PromptRecord;
using vt::testing::ScriptedPrompts;
using vt::testing::TestWindowController;

void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

TEST(UndoManager, UndoesStepsLastFirstWithTheirNamesAndNoRedo) {
  UndoManager undo;
  std::vector<QString> ran;
  EXPECT_FALSE(undo.canUndo());
  undo.registerUndo([&] { ran.push_back("rotate"); });
  undo.setActionName("Rotate");
  undo.registerUndo([&] {
    ran.push_back("crop");
    // What an undo action does when it is itself undoable: ignored, so nothing to redo.
    EXPECT_TRUE(undo.isUndoing());
    undo.registerUndo([&] { ran.push_back("redo crop"); });
    undo.setActionName("Redo Crop");
  });
  undo.setActionName("Crop");
  EXPECT_EQ(undo.undoActionName(), "Crop");

  undo.undo();
  EXPECT_EQ(ran, (std::vector<QString>{"crop"}));
  EXPECT_FALSE(undo.isUndoing());
  EXPECT_EQ(undo.undoActionName(), "Rotate");
  EXPECT_TRUE(undo.canUndo());
  undo.undo();
  EXPECT_EQ(ran, (std::vector<QString>{"crop", "rotate"}));
  EXPECT_FALSE(undo.canUndo());
  undo.undo();  // nothing left: nothing runs
  EXPECT_EQ(ran.size(), 2u);

  // A new step after undoing, then removeAllActions.
  undo.registerUndo([&] { ran.push_back("exposure"); });
  EXPECT_TRUE(undo.canUndo());
  EXPECT_EQ(undo.undoActionName(), "");
  undo.removeAllActions();
  EXPECT_FALSE(undo.canUndo());
}

TEST(UndoManager, AGroupIsOneStepUndoneInReverseOrder) {
  UndoManager undo;
  std::vector<int> ran;
  undo.beginUndoGrouping();
  undo.registerUndo([&] { ran.push_back(1); });  // the previous image
  undo.beginUndoGrouping();                      // nested: still the same step
  undo.registerUndo([&] { ran.push_back(2); });  // the previous size
  undo.endUndoGrouping();
  undo.setActionName("Resize");
  undo.registerUndo([&] { ran.push_back(3); });
  EXPECT_FALSE(undo.canUndo());  // not before the group ends
  undo.endUndoGrouping();
  EXPECT_EQ(undo.undoActionName(), "Resize");
  undo.undo();
  EXPECT_EQ(ran, (std::vector<int>{3, 2, 1}));
  EXPECT_FALSE(undo.canUndo());
  undo.endUndoGrouping();  // unbalanced: ignored
  undo.beginUndoGrouping();
  undo.endUndoGrouping();  // empty group: no step
  EXPECT_FALSE(undo.canUndo());
}

TEST(Document, EditedStateFollowsUndoAndSaving) {
  Document doc;
  EXPECT_FALSE(doc.isDocumentEdited());
  doc.undoManager().registerUndo([] {});
  EXPECT_TRUE(doc.isDocumentEdited());
  doc.undoManager().undo();
  EXPECT_FALSE(doc.isDocumentEdited());
  doc.updateChangeCount(0);
  doc.updateChangeCount(0);
  doc.updateChangeCount(2);  // saved
  EXPECT_FALSE(doc.isDocumentEdited());
  doc.updateChangeCount(1);  // undone past the save
  EXPECT_TRUE(doc.isDocumentEdited());
}

// Steps registered (r), undone (u) and saves (s) after three steps and a save: the document
// is back to its saved state only when every step since the save is undone and no undo went
// past the save (nothing undone is redone, so a step after such an undo is a new image).
TEST(Document, AStepAfterUndoingPastTheSaveIsAnUnsavedChange) {
  const struct {
    const char* steps;
    bool edited;
  } cases[] = {
      {"", false},         {"r", true},        {"ru", false},     {"rru", true},    {"rruu", false},
      {"u", true},         {"ur", true},       {"urr", true},     {"uru", true},    {"urs", false},
      {"urrsu", true},     {"urrsru", false},  {"uus", false},    {"uusr", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    Document doc;
    UndoManager& undo = doc.undoManager();
    for (int i = 0; i < 3; ++i) undo.registerUndo([] {});
    doc.updateChangeCount(2);  // saved
    std::vector<bool> told;
    QObject::connect(&doc, &Document::editedChanged, [&told](bool edited) { told.push_back(edited); });
    for (const char* s = c.steps; *s; ++s) {
      if (*s == 'r') undo.registerUndo([] {});
      if (*s == 'u') undo.undo();
      if (*s == 's') doc.updateChangeCount(2);
    }
    EXPECT_EQ(doc.isDocumentEdited(), c.edited);
    // The window's edited mark follows: the last change told is the state as it stands.
    if (c.edited) EXPECT_TRUE(!told.empty() && told.back());
    else EXPECT_TRUE(told.empty() || !told.back());
  }
}

TEST(Document, NamesAndTypes) {
  Document doc;
  EXPECT_EQ(doc.displayName(), "Untitled");
  doc.setFileName("/photos/bracket/ev+0.tif");
  doc.setFileType("TIFF");
  EXPECT_EQ(doc.displayName(), "ev+0.tif");
  EXPECT_EQ(doc.fileName(), "/photos/bracket/ev+0.tif");
  EXPECT_EQ(doc.fileType(), "TIFF");
}

TEST(Document, OpenDocumentsOfOneNameAreNumbered) {
  Document first, second, third, other, untitled1, untitled2;
  first.setFileName("/a/scene.hdr");
  second.setFileName("/b/scene.hdr");  // another folder, the same name
  third.setFileName("/c/scene.hdr");
  other.setFileName("/a/other.hdr");
  DocumentController& dc = DocumentController::shared();
  for (Document* d : {&first, &other, &second, &untitled1, &third, &untitled2}) dc.addDocument(d);
  EXPECT_EQ(first.displayName(), "scene.hdr");
  EXPECT_EQ(other.displayName(), "other.hdr");
  EXPECT_EQ(second.displayName(), "scene.hdr (2)");
  EXPECT_EQ(third.displayName(), "scene.hdr (3)");
  EXPECT_EQ(untitled1.displayName(), "Untitled");
  EXPECT_EQ(untitled2.displayName(), "Untitled (2)");
  // Renamed by a Save As, a document leaves the numbering of its former name.
  second.setFileName("/b/kept.hdr");
  EXPECT_EQ(second.displayName(), "kept.hdr");
  EXPECT_EQ(third.displayName(), "scene.hdr (2)");
  for (Document* d : {&first, &other, &second, &untitled1, &third, &untitled2}) dc.removeDocument(d);
}

TEST(Document, WindowControllersByName) {
  auto* doc = new Document;
  EXPECT_EQ(doc->windowControllerNamed("MyDocument"), nullptr);
  QStringList log;
  auto* image = new TestWindowController("MyDocument", &log);
  auto* progress1 = new TestWindowController("Progress", &log);
  auto* progress2 = new TestWindowController("Progress", &log);
  auto* viewer = new TestWindowController("HDRViewer", &log);
  for (auto* wc : {image, progress1, progress2, viewer}) doc->addWindowController(wc);
  doc->addWindowController(image);  // once only
  ASSERT_EQ(doc->windowControllers().size(), 4u);
  EXPECT_EQ(image->document(), doc);
  EXPECT_EQ(doc->windowControllerNamed("Progress"), progress2);  // the last of that name
  EXPECT_EQ(doc->windowControllerNamed("MyDocument"), image);

  doc->showWindows();
  EXPECT_TRUE(image->isWindowVisible());
  EXPECT_TRUE(viewer->isWindowVisible());

  // Removing gives the controller back, not deleted.
  doc->removeWindowController(progress2);
  EXPECT_EQ(progress2->document(), nullptr);
  EXPECT_EQ(doc->windowControllerNamed("Progress"), progress1);
  // A controller deleted elsewhere leaves the list.
  delete progress1;
  EXPECT_EQ(doc->windowControllerNamed("Progress"), nullptr);
  EXPECT_EQ(doc->windowControllers().size(), 2u);

  QPointer<WindowController> imageAlive = image;
  QPointer<WindowController> kept = progress2;
  delete doc;  // deletes its window controllers
  EXPECT_TRUE(imageAlive.isNull());
  EXPECT_FALSE(kept.isNull());
  delete progress2;
}

// A document whose close request is answered later, as a sheet would.
class AskingDocument : public Document {
 public:
  std::function<void(bool)> pending;
  int asked = 0;
  void canCloseDocument(std::function<void(bool)> done) override {
    ++asked;
    pending = std::move(done);
  }
};

TEST(Document, CloseButtonOfTheMainWindowAsksTheDocument) {
  QPointer<AskingDocument> doc = new AskingDocument;
  DocumentController::shared().addDocument(doc);
  QStringList log;
  auto* image = new TestWindowController("MyDocument", &log);
  image->setShouldCloseDocument(true);
  auto* viewer = new TestWindowController("HDRViewer", &log);
  doc->addWindowController(image);
  doc->addWindowController(viewer);
  doc->showWindows();

  image->performClose();
  ASSERT_EQ(doc->asked, 1);
  EXPECT_TRUE(image->isWindowVisible());  // nothing closes before the answer
  doc->pending(false);                    // "Cancel"
  runDeferredDeletes();
  ASSERT_FALSE(doc.isNull());
  EXPECT_TRUE(image->isWindowVisible());

  image->window()->close();  // the title bar's button
  ASSERT_EQ(doc->asked, 2);
  doc->pending(true);
  EXPECT_TRUE(log.contains("MyDocument:willClose"));
  EXPECT_TRUE(log.contains("HDRViewer:willClose"));
  EXPECT_EQ(std::count(DocumentController::shared().documents().begin(),
                       DocumentController::shared().documents().end(), doc.data()),
            0);
  runDeferredDeletes();
  EXPECT_TRUE(doc.isNull());
}

class ReadingDocument : public Document {
 public:
  static inline QStringList reads;
  static inline int windowsMade = 0;
  bool readFromFile(const QString& path, const QString& type, QString* error) override {
    reads << type + ":" + path;
    if (path.contains("broken")) {
      *error = "The file is damaged.";
      return false;
    }
    return true;
  }
  void makeWindowControllers() override {
    ++windowsMade;
    auto* wc = new TestWindowController("MyDocument");
    wc->setShouldCloseDocument(true);
    addWindowController(wc);
  }
};

TEST(DocumentController, OpensDocumentsByTypeAndShowsItsOwnNoticeOnFailure) {
  vt::testing::ScopedUserFolders folders;
  ScriptedPrompts prompts;
  auto& controller = DocumentController::shared();
  controller.setDocumentTypes({{"Radiance RGBE", {"hdr", "pic"}}, {"TIFF", {"tif", "tiff"}}});
  EXPECT_EQ(controller.typeForPath("/a/b.TIF"), "TIFF");
  EXPECT_EQ(controller.typeForPath("/a/b.hdr"), "Radiance RGBE");
  EXPECT_EQ(controller.typeForPath("/a/b.xyz"), "");
  EXPECT_EQ(controller.typeForPath("/a/noextension"), "");
  ReadingDocument::reads.clear();
  ReadingDocument::windowsMade = 0;
  auto factory = [] { return new ReadingDocument; };

  Document* doc = controller.openDocument("/photos/memorial.hdr", factory);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(ReadingDocument::reads, QStringList{"Radiance RGBE:/photos/memorial.hdr"});
  EXPECT_EQ(doc->fileType(), "Radiance RGBE");
  EXPECT_EQ(doc->fileName(), "/photos/memorial.hdr");
  EXPECT_EQ(ReadingDocument::windowsMade, 1);
  ASSERT_NE(doc->windowControllerNamed("MyDocument"), nullptr);
  EXPECT_TRUE(doc->windowControllerNamed("MyDocument")->isWindowVisible());
  EXPECT_EQ(std::count(controller.documents().begin(), controller.documents().end(), doc), 1);

  // The document of the active window is the current and main document.
  QApplication::setActiveWindow(doc->windowControllerNamed("MyDocument")->window());
  EXPECT_EQ(controller.currentDocument(), doc);
  EXPECT_EQ(controller.mainDocument(), doc);

  // Failures: the controller's own short notice, no document.
  prompts.expectAlert(0);
  prompts.expectAlert(0);
  const size_t before = controller.documents().size();
  EXPECT_EQ(controller.openDocument("/photos/broken.tif", factory), nullptr);
  EXPECT_EQ(controller.openDocument("/photos/notes.xyz", factory), nullptr);
  EXPECT_EQ(controller.documents().size(), before);
  ASSERT_EQ(prompts.records().size(), 2u);
  const PromptRecord& damaged = prompts.records()[0];
  EXPECT_EQ(damaged.kind, PromptRecord::Kind::Alert);
  EXPECT_EQ(damaged.title, "Error");
  EXPECT_TRUE(damaged.message.contains("broken.tif"));
  EXPECT_EQ(damaged.informativeText, "The file is damaged.");
  EXPECT_EQ(damaged.buttons, QStringList{"OK"});
  EXPECT_TRUE(prompts.records()[1].message.contains("notes.xyz"));
  EXPECT_EQ(ReadingDocument::reads.size(), 2);  // the unknown type was never read

  // Opening without display makes no windows.
  Document* hidden = controller.openDocument("/photos/b.tiff", factory, false);
  ASSERT_NE(hidden, nullptr);
  EXPECT_TRUE(hidden->windowControllers().empty());

  doc->close();
  hidden->close();
  runDeferredDeletes();
  EXPECT_EQ(controller.currentDocument(), nullptr);
  controller.setDocumentTypes({});
}

}  // namespace
}  // namespace vt::platform
