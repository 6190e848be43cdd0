/*
 * Keeps documents, their windows and their undo history in step. A change registered with a
 * document's UndoManager becomes a step on a QUndoStack, and the manager's observer turns each
 * finished step or undo into a change count, from which the edited state and the editedChanged
 * signal follow. The shared DocumentController creates a document, has it read its file, lists it
 * and shows its windows. Closing shuts the windows, takes the document off the list and ends in a
 * deferred delete.
 */
#include "platform/document.h"

#include "platform/localized.h"
#include "platform/prompts.h"
#include "platform/window_controller.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>

namespace vt::platform {

// One undo step: the registered actions, undone last first. Pushing it does nothing (the
// change is already made), and once undone it is never redone.
class UndoManager::Step : public QUndoCommand {
 public:
  Step(std::vector<std::function<void()>> actions, const QString& name)
      : actions_(std::move(actions)) {
    setText(name);
  }
  void undo() override {
    for (auto it = actions_.rbegin(); it != actions_.rend(); ++it) (*it)();
  }
  void redo() override {}

 private:
  std::vector<std::function<void()>> actions_;
};

UndoManager::UndoManager() : stack_(std::make_unique<QUndoStack>()) {}
// Defined here because the header only declares QUndoStack, and unique_ptr needs the complete type
// to delete it.
UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(std::function<void()> undo) {
  // An undo action may itself register an undo; dropping it here keeps the stack from being
  // changed while it is in the middle of undoing.
  if (undoing_ || !undo) return;
  // Inside a group the action is only collected. The observer hears of the group once, when it
  // ends, so three registrations count as one change.
  if (groupDepth_ > 0) {
    group_.push_back(std::move(undo));
    return;
  }
  std::vector<std::function<void()>> actions;
  actions.push_back(std::move(undo));
  // The stack takes ownership of the step, calls its empty redo() and discards steps that were
  // already undone.
  stack_->push(new Step(std::move(actions), QString()));
  if (observer_) observer_(true);
}

void UndoManager::setActionName(const QString& name) {
  if (undoing_) return;
  if (groupDepth_ > 0) {
    groupName_ = name;
    return;
  }
  // The next step to undo sits just below index(). With two steps of which one is undone, index()
  // is 1 and step 0 gets the name; with nothing left to undo, top is -1 and the name is dropped.
  const int top = stack_->index() - 1;
  if (top < 0) return;
  // QUndoStack gives its commands const; the step on top is ours to rename.
  const_cast<QUndoCommand*>(stack_->command(top))->setText(name);
}

QString UndoManager::undoActionName() const { return stack_->undoText(); }

bool UndoManager::canUndo() const { return stack_->canUndo(); }

void UndoManager::undo() {
  if (undoing_ || !stack_->canUndo()) return;
  undoing_ = true;
  stack_->undo();
  // The flag falls before the observer is told, so registrations made by the observer are accepted
  // again.
  undoing_ = false;
  if (observer_) observer_(false);
}

bool UndoManager::isUndoing() const { return undoing_; }

void UndoManager::removeAllActions() {
  stack_->clear();
  group_.clear();
  groupName_.clear();
}

void UndoManager::beginUndoGrouping() {
  // Only the outermost begin clears the collection; a nested one must not lose what the open group
  // already holds.
  if (groupDepth_++ == 0) {
    group_.clear();
    groupName_.clear();
  }
}

void UndoManager::endUndoGrouping() {
  // A nested end takes the depth from 2 to 1 and returns with the group still open; the outermost
  // takes it from 1 to 0 and goes on to push. An end without a begin is ignored, so the depth
  // cannot go negative.
  if (groupDepth_ == 0 || --groupDepth_ > 0) return;
  if (group_.empty()) return;
  stack_->push(new Step(std::move(group_), groupName_));
  group_.clear();
  groupName_.clear();
  if (observer_) observer_(true);
}

QUndoStack* UndoManager::stack() const { return stack_.get(); }

void UndoManager::setChangeObserver(std::function<void(bool)> observer) {
  observer_ = std::move(observer);
}

Document::Document() {
  // A registered step counts as change 0 and an undone one as change 1, so changes made through
  // the undo manager need no updateChangeCount call of their own.
  undo_.setChangeObserver([this](bool registered) { updateChangeCount(registered ? 0 : 1); });
}

Document::~Document() {
  undo_.setChangeObserver({});
  undo_.removeAllActions();
  DocumentController::shared().removeDocument(this);
  std::vector<WindowController*> controllers;
  // The member list is emptied before the first delete and each controller is disconnected, so the
  // destroyed handler from addWindowController does not run while the controllers are walked.
  controllers.swap(controllers_);
  for (WindowController* wc : controllers) {
    disconnect(wc, nullptr, this, nullptr);
    delete wc;
  }
}

QString Document::fileName() const { return fileName_; }
void Document::setFileName(const QString& name) { fileName_ = name; }
QString Document::fileType() const { return fileType_; }
void Document::setFileType(const QString& type) { fileType_ = type; }

QString Document::displayName() const {
  auto baseName = [](const Document* d) {
    return d->fileName_.isEmpty() ? localized("Untitled") : QFileInfo(d->fileName_).fileName();
  };
  const QString name = baseName(this);
  // Open documents of one name are told apart as a desktop does: the second is "name (2)",
  // the third "name (3)", by their order of opening.
  int rank = 1;
  // The walk stops at this document, so only those opened earlier raise the rank. A document not
  // in the list is compared with all of them: with two open under its name it becomes "name (3)".
  for (const Document* other : DocumentController::shared().documents()) {
    if (other == this) break;
    if (baseName(other) == name) ++rank;
  }
  return rank == 1 ? name : QStringLiteral("%1 (%2)").arg(name).arg(rank);
}

bool Document::isDocumentEdited() const { return changeCount_ != 0 || savedStateLeft_; }

void Document::updateChangeCount(int change) {
  // Compared with the state afterwards, so editedChanged is emitted only when it flips; a second
  // change to an edited document emits nothing.
  const bool was = isDocumentEdited();
  switch (change) {
    case 0: ++changeCount_; break;
    case 1:
      // Undoing at (or before) the saved state goes back past it, and nothing undone is
      // redone: whatever comes next is a new image, not the saved one.
      if (changeCount_ <= 0) savedStateLeft_ = true;
      // Straight after a save the count is 0, so an undo sets the flag and makes it -1. A new step
      // brings the count back to 0, yet the flag still marks the document as edited.
      --changeCount_;
      break;
    case 2:
      changeCount_ = 0;
      savedStateLeft_ = false;
      break;
    default: return;
  }
  if (was != isDocumentEdited()) emit editedChanged(isDocumentEdited());
}

// Sets the count and the flag only; the undo stack stays as it is.
void Document::restoreChangeState(const ChangeState& state) {
  const bool was = isDocumentEdited();
  changeCount_ = state.count;
  savedStateLeft_ = state.savedStateLeft;
  if (was != isDocumentEdited()) emit editedChanged(isDocumentEdited());
}

void Document::addWindowController(WindowController* wc) {
  if (!wc || std::find(controllers_.begin(), controllers_.end(), wc) != controllers_.end()) return;
  // Two documents holding one controller would both delete it, so the former owner lets go first.
  if (Document* other = wc->document(); other && other != this) other->removeWindowController(wc);
  controllers_.push_back(wc);
  wc->setDocument(this);
  // A controller deleted by someone else leaves the list.
  connect(wc, &QObject::destroyed, this, [this, wc] {
    // destroyed is emitted from the QObject destructor, when the WindowController part is already
    // gone, so wc may be compared here but not dereferenced.
    controllers_.erase(std::remove(controllers_.begin(), controllers_.end(), wc), controllers_.end());
  });
}

void Document::removeWindowController(WindowController* wc) {
  auto it = std::find(controllers_.begin(), controllers_.end(), wc);
  if (it == controllers_.end()) return;
  controllers_.erase(it);
  // Drops the destroyed handler along with any other connection from wc to this document.
  disconnect(wc, nullptr, this, nullptr);
  wc->setDocument(nullptr);
}

const std::vector<WindowController*>& Document::windowControllers() const { return controllers_; }

WindowController* Document::windowControllerNamed(const QString& nibName) const {
  for (auto it = controllers_.rbegin(); it != controllers_.rend(); ++it) {
    if ((*it)->windowNibName() == nibName) return *it;
  }
  return nullptr;
}

void Document::showWindows() {
  // Walks a copy, since showing a window can run code that adds or removes controllers.
  const std::vector<WindowController*> controllers = controllers_;
  for (WindowController* wc : controllers) wc->showWindow();
}

void Document::canCloseDocument(std::function<void(bool)> done) {
  if (done) done(true);
}

void Document::close() {
  if (closing_) return;
  // Set before the windows close, so a close request that comes back from one of them ends at the
  // check above.
  closing_ = true;
  const std::vector<WindowController*> controllers = controllers_;
  for (WindowController* wc : controllers) wc->close();
  DocumentController::shared().removeDocument(this);
  // Deferred, because the call may come from one of the document's own windows, whose code is
  // still on the stack.
  deleteLater();
}

UndoManager& Document::undoManager() { return undo_; }

bool Document::readFromFile(const QString&, const QString&, QString* error) {
  if (error) *error = localized("This kind of document cannot be read.");
  return false;
}

DocumentController& DocumentController::shared() {
  static DocumentController controller;
  return controller;
}

const std::vector<Document*>& DocumentController::documents() const { return documents_; }

Document* DocumentController::currentDocument() const {
  QWidget* active = QApplication::activeWindow();
  if (!active) return nullptr;
  for (Document* doc : documents_) {
    for (WindowController* wc : doc->windowControllers()) {
      if (wc->isWindowLoaded() && wc->window() == active) return doc;
    }
  }
  return nullptr;
}

Document* DocumentController::mainDocument() const {
  // The active window may belong to no document, or there may be none; then the last activated
  // document answers, which can be nullptr.
  if (Document* doc = currentDocument()) return doc;
  return lastActive_;
}

void DocumentController::addDocument(Document* doc) {
  if (doc && std::find(documents_.begin(), documents_.end(), doc) == documents_.end()) {
    documents_.push_back(doc);
  }
}

void DocumentController::removeDocument(Document* doc) {
  documents_.erase(std::remove(documents_.begin(), documents_.end(), doc), documents_.end());
  // Keeps mainDocument() from handing out a document that has been closed or deleted.
  if (lastActive_ == doc) lastActive_ = nullptr;
}

void DocumentController::setDocumentTypes(std::vector<std::pair<QString, QStringList>> types) {
  types_ = std::move(types);
}

QString DocumentController::typeForPath(const QString& path) const {
  // Only the part after the last dot counts: "scan.tar.gz" is looked up as "gz". If two types list
  // the same extension, the earlier one wins.
  const QString suffix = QFileInfo(path).suffix();
  if (suffix.isEmpty()) return {};
  for (const auto& [type, extensions] : types_) {
    for (const QString& ext : extensions) {
      if (ext.compare(suffix, Qt::CaseInsensitive) == 0) return type;
    }
  }
  return {};
}

Document* DocumentController::openDocument(const QString& path, std::function<Document*()> factory,
                                           bool display) {
  const QString name = QFileInfo(path).fileName();
  auto failed = [&](const QString& reason) -> Document* {
    AlertRequest alert;
    alert.title = localized("Error");
    alert.message = localized("The document “%1” could not be opened.").arg(name);
    alert.informativeText = reason;
    alert.buttons = {localized("OK")};
    Prompts::current().alert(alert);
    return nullptr;
  };
  // Looked up before the factory runs, so a file of unknown type creates no document.
  const QString type = typeForPath(path);
  if (type.isEmpty()) return failed(localized("Vantoral Pro cannot open files of this type."));
  Document* doc = factory ? factory() : nullptr;
  if (!doc) return failed(QString());
  // Name and type are set before the read, so the reader can already ask the document for them.
  doc->setFileName(QFileInfo(path).absoluteFilePath());
  doc->setFileType(type);
  QString error;
  if (!doc->readFromFile(path, type, &error)) {
    // The user's own choice, or a failure the reader has told with its reason: nothing to add.
    const bool silent = doc->openCancelled() || doc->openFailureTold();
    // The two flags had to be read before this. The document was not yet added here and has no
    // windows shown, so it is deleted directly instead of closed.
    delete doc;
    if (silent) return nullptr;
    return failed(error);
  }
  // Listed before its windows are shown, because noteActivated() ignores a document that is not in
  // the list.
  addDocument(doc);
  if (display) {
    doc->makeWindowControllers();
    doc->showWindows();
  }
  return doc;
}

bool DocumentController::reviewUnsavedDocuments() {
  // close() takes documents off documents_, so the review walks its own copy; a QPointer turns
  // null if its document is deleted meanwhile.
  std::vector<QPointer<Document>> pending;
  for (Document* doc : documents_) pending.emplace_back(doc);
  for (const QPointer<Document>& doc : pending) {
    if (!doc || !doc->isDocumentEdited()) continue;
    // Starts as a refusal, so a document that gives no answer before canCloseDocument returns ends
    // the review.
    bool agreed = false;
    doc->canCloseDocument([&agreed](bool shouldClose) { agreed = shouldClose; });
    if (!agreed) return false;
    // Kept open after a later refusal, a document that answered "Don't Save" would hold an
    // image marked as saved, and one that agreed would close later without a question.
    if (doc) doc->close();
  }
  return true;
}

void DocumentController::closeAllDocuments() {
  // Copied for the same reason as in reviewUnsavedDocuments: each close() shortens documents_.
  std::vector<QPointer<Document>> open;
  for (Document* doc : documents_) open.emplace_back(doc);
  for (const QPointer<Document>& doc : open)
    if (doc) doc->close();
}

void DocumentController::noteActivated(Document* doc) {
  // Null or an unlisted document leaves lastActive_ unchanged, so it refers to a listed document
  // or is nullptr.
  if (std::find(documents_.begin(), documents_.end(), doc) != documents_.end()) lastActive_ = doc;
}

}  // namespace vt::platform
