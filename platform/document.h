// Documents with their window controllers and undo manager, and the controller of the
// open documents.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QUndoStack;

namespace vt::platform {

class WindowController;

// Undo over QUndoStack. Each registration is one step unless made inside a group, whose
// registrations are undone together in reverse order. Nothing is registered while
// undoing, so an undone step cannot be redone: no redo is offered.
class UndoManager {
 public:
  UndoManager();
  ~UndoManager();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  void registerUndo(std::function<void()> undo);   // one step (ignored while undoing)
  void setActionName(const QString& name);         // names the step on top (or the open group)
  QString undoActionName() const;
  bool canUndo() const;
  void undo();
  bool isUndoing() const;
  void removeAllActions();
  // Registrations between these two form one step (groups nest; the outermost counts).
  void beginUndoGrouping();
  void endUndoGrouping();
  QUndoStack* stack() const;                       // for the Edit menu's undo action
  // Told after a step is registered (true) and after one is undone (false).
  void setChangeObserver(std::function<void(bool registered)> observer);

 private:
  class Step;
  std::unique_ptr<QUndoStack> stack_;
  std::vector<std::function<void()>> group_;
  QString groupName_;
  int groupDepth_ = 0;
  bool undoing_ = false;
  std::function<void(bool)> observer_;
};

class Document : public QObject {
  Q_OBJECT
 public:
  Document();
  ~Document() override;                    // deletes its window controllers
  QString fileName() const;  void setFileName(const QString&);   // full path, empty when untitled
  QString fileType() const;  void setFileType(const QString&);   // e.g. "Radiance RGBE"
  // The last path component, or "Untitled"; " (2)", " (3)" ... added when documents opened
  // earlier carry the same name.
  QString displayName() const;
  // Whether the document differs from what was last saved (or opened). A change done after
  // the saved state was itself undone leaves the document edited until the next save: no
  // undone step is ever redone, so counting that change against the undo would wrongly bring
  // the count back to "saved".
  bool isDocumentEdited() const;
  void updateChangeCount(int change);      // 0 done, 1 undone, 2 cleared (saved)
  // The change state as it stands, and the return to one taken earlier: for a road that
  // gives back exactly what it undid, saved or not as it was.
  struct ChangeState {
    int count = 0;
    bool savedStateLeft = false;
  };
  ChangeState changeState() const { return {changeCount_, savedStateLeft_}; }
  void restoreChangeState(const ChangeState& state);
  void addWindowController(WindowController* wc);   // the document takes ownership
  void removeWindowController(WindowController* wc); // gives ownership back (not deleted)
  const std::vector<WindowController*>& windowControllers() const;
  WindowController* windowControllerNamed(const QString& nibName) const;  // the last of that name
  // Makes the document's windows (called by DocumentController::openDocument before
  // showWindows when the document is displayed). The default makes none.
  virtual void makeWindowControllers() {}
  void showWindows();
  // Answers through `done` whether the document may close (the default asks nothing: true).
  virtual void canCloseDocument(std::function<void(bool shouldClose)> done);
  void close();                            // closes its windows, leaves the controller, deletes itself later
  UndoManager& undoManager();
  // Reads a file into the document; false with a reason when it cannot.
  virtual bool readFromFile(const QString& path, const QString& type, QString* error);
  // Set by a reader whose open the user cancelled (a dialog of the reader): the failed open
  // then ends without the "could not be opened" notice.
  bool openCancelled() const { return openCancelled_; }
  void setOpenCancelled(bool cancelled) { openCancelled_ = cancelled; }
  // Set by a reader that has told the person itself why the file could not be opened (an
  // alert with the reason): the failed open then ends without a second notice.
  bool openFailureTold() const { return openFailureTold_; }
  void setOpenFailureTold(bool told) { openFailureTold_ = told; }

 signals:
  void editedChanged(bool edited);

 private:
  QString fileName_;
  QString fileType_;
  int changeCount_ = 0;        // changes since the saved state, less those undone
  bool savedStateLeft_ = false; // an undo went back past the saved state: it cannot come back
  bool closing_ = false;
  bool openCancelled_ = false;
  bool openFailureTold_ = false;
  std::vector<WindowController*> controllers_;
  UndoManager undo_;
};

class DocumentController {
 public:
  static DocumentController& shared();
  const std::vector<Document*>& documents() const;
  Document* currentDocument() const;       // the document of the active window, else nullptr
  Document* mainDocument() const;          // the current one, else the one last activated
  void addDocument(Document* doc);
  void removeDocument(Document* doc);
  // The document types the application reads: a type name and its file extensions
  // (compared without case). typeForPath gives the type of a file's extension, "" when none.
  void setDocumentTypes(std::vector<std::pair<QString, QStringList>> types);
  QString typeForPath(const QString& path) const;
  // Makes a document with `factory`, reads the file, adds and shows it. On failure shows
  // the controller's own short alert through Prompts and returns nullptr.
  Document* openDocument(const QString& path, std::function<Document*()> factory, bool display = true);
  // Told by window controllers when a document's window becomes active.
  void noteActivated(Document* doc);
  // Before quitting: each document with unsaved changes, in order, gets its close request
  // (Document::canCloseDocument) once, and closes as soon as it agrees (its image saved or
  // given up), so that none is left open with that answer behind it. True when every one
  // agreed; the first refusal ends the review at once, and the documents from it on are not
  // asked and stay as they were.
  bool reviewUnsavedDocuments();
  // Closes every open document at once, without questions (their windows included).
  void closeAllDocuments();

 private:
  std::vector<Document*> documents_;
  std::vector<std::pair<QString, QStringList>> types_;
  Document* lastActive_ = nullptr;
};

}  // namespace vt::platform
