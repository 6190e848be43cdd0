// Everything that waits on a person: alerts, open/save/folder panels and modal runs of a
// window. The application answers through Qt dialogs (QtPrompts); tests install a scripted
// double that records each question and gives the planned answer.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace vt::platform {

class WindowController;

struct AlertRequest {
  QString title; QString message; QString informativeText; QStringList buttons;
  // The window the alert asks about: it is shown centred over it. None: over the active window.
  QWidget* window = nullptr;
};
struct OpenPanelRequest {
  QString title, prompt; QStringList fileTypes; QString directory;
  // The window the panel is for: shown centred over it. None: over the active window.
  QWidget* window = nullptr;
  bool canChooseFiles = true, canChooseDirectories = false, allowsMultipleSelection = false;
  // A view of the caller's shown below the file list while the panel is open (it goes back
  // to its own parent, hidden, when the panel closes); the caller reads its controls after.
  QWidget* accessory = nullptr;
};
struct SavePanelRequest {
  QString title, prompt; QStringList fileTypes; QString directory, nameFieldValue;
  // The window the panel is for: shown centred over it. None: over the active window.
  QWidget* window = nullptr;
  QStringList formats; int formatIndex = -1;            // accessory: format pop-up
  QStringList applications; int applicationIndex = -1;  // accessory: "open with" pop-up
  QString checkBoxTitle; bool checkBoxValue = false;    // accessory: check box
  QWidget* accessoryView = nullptr;                     // accessory: a view of the caller's, as for open panels
  // Whether the panel asks before replacing an existing file. Off where the caller asks
  // its own question once the final name (with its extension) is known.
  bool confirmOverwrite = true;
};
struct SavePanelAnswer { bool ok = false; QString path; int formatIndex = -1; int applicationIndex = -1; bool checkBoxValue = false; };

class Prompts {
 public:
  virtual ~Prompts();
  static Prompts& current();               // the QtPrompts instance unless a test set another
  static void setCurrent(Prompts* p);      // nullptr restores the default
  virtual int alert(const AlertRequest& r) = 0;                  // index of the button pressed
  virtual std::optional<QStringList> openPanel(const OpenPanelRequest& r) = 0;  // nullopt: cancelled
  virtual SavePanelAnswer savePanel(const SavePanelRequest& r) = 0;
  virtual int runModal(WindowController& wc) = 0;  // shows wc's window modally until stopModal/abortModal
  virtual void stopModal(int code) = 0;            // ends the innermost modal run with code
  virtual void abortModal() = 0;                   // ends it with kModalAbort
  static constexpr int kModalAbort = -1000;
};

// The answers of real Qt dialogs. Each dialog is a window of its own, owned by no other
// window (any window may close while it waits on the person), and shown centred over the
// window it asks about (the active one unless the request names one; with none active, a
// shown window of the application's) within the screen's available area; when it closes,
// that window is the active one again (the window manager would otherwise give the
// keyboard to whichever window it chooses). An alert without buttons shows "OK"; closing an alert
// without a button answers the button titled "Cancel", else the last one. A modal run
// spins a nested event loop while the window is shown application-modal; a window closed
// by the user during its run ends the run with kModalAbort, so that nothing waits on a
// window that is gone.
class QtPrompts : public Prompts {
 public:
  QtPrompts();
  ~QtPrompts() override;
  int alert(const AlertRequest& r) override;
  std::optional<QStringList> openPanel(const OpenPanelRequest& r) override;
  SavePanelAnswer savePanel(const SavePanelRequest& r) override;
  int runModal(WindowController& wc) override;
  void stopModal(int code) override;
  void abortModal() override;

 private:
  struct Run;
  std::vector<std::unique_ptr<Run>> runs_;  // innermost last
};

// The name filter of a panel for file extensions ("tif", "TIF", ...): "Files (*.tif *.TIF)",
// empty when there are none.
QString nameFilterForTypes(const QStringList& fileTypes);

}  // namespace vt::platform
