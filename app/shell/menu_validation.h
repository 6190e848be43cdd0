// Which of a document's menu commands make sense now: a pure function of the document's
// state, the open windows and the application's main window, so that every rule is tested
// without a menu.
#pragma once

#include <QString>
#include <QStringList>

#include "app/shell/MyDocument.h"

namespace vt::app {

// What the validation of a document's commands looks at.
struct DocumentMenuContext {
  int menuAccess = MenuAccessState::kFree;  // fenetreModaleEnCours
  int bps = 8;
  int spp = 3;
  int imagesCount = 0;
  bool hasEmbeddedSettings = false;
  bool canUndo = false;     // the document's undo manager has a step to undo
  QString undoActionName;   // the name that step was registered under
  QStringList openWindows;  // window-definition names of the document's windows
  int interfaceMode = 0;    // the preference InterfaceMode (1: separate windows)
  bool hasMainWindow = false;
  QString mainWindowTitle;
};

// A window controller that answers some menu commands itself while its window is the active
// one, before the document: its commands are slots named after their selectors, and it
// decides their enabled state and title (the tone-mapping panel's Undo and Redo step through
// the panel's own settings history).
class WindowMenuResponder {
 public:
  virtual ~WindowMenuResponder() = default;
  virtual bool validateMenuItem(MenuItemState& item) = 0;
};

// "Undo" (localised), followed by the step's name when it has one.
QString undoItemTitle(const QString& actionName);

// Sets the item's enabled state, check mark and (for the tone-mapping command and Undo)
// title, and returns the enabled state.
bool validateDocumentMenuItem(const DocumentMenuContext& context, MenuItemState& item);

}  // namespace vt::app
