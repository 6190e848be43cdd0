// A stand-in for the user in tests of windows: answers every alert, panel and modal run
// from answers the test planned, in order, and records each question. Installed as
// Prompts::current() while alive; the default Qt prompts come back when it dies.
#pragma once

#include "platform/prompts.h"
#include "platform/window_controller.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace vt::testing {

struct PromptRecord {
  enum class Kind { Alert, OpenPanel, SavePanel, Modal };
  Kind kind = Kind::Alert;
  QString title;                             // alert or panel title; the window's title for a modal run
  QString message;                           // alert message, panel prompt
  QString informativeText;                   // alert only
  QStringList buttons;                       // alert only
  QPointer<QWidget> window;                  // alert only: the window it asks about, if named
  vt::platform::OpenPanelRequest openPanel;  // Kind::OpenPanel
  vt::platform::SavePanelRequest savePanel;  // Kind::SavePanel
  QString windowNibName;                     // Kind::Modal
  // The panel's accessory view was on screen in the panel while the panel was answered.
  bool accessoryShown = false;
};

class ScriptedPrompts : public vt::platform::Prompts {
 public:
  ScriptedPrompts();
  // A plan left unused fails the running test.
  ~ScriptedPrompts() override;

  void expectAlert(int button);
  // `accessory` plays the person's part in the panel's accessory view (clicks and typing in
  // its real widgets) while the panel is open; a panel that brings no accessory fails the
  // test when one is planned.
  using AccessoryScript = std::function<void(QWidget* accessory)>;
  void expectOpenPanel(std::optional<QStringList> answer, AccessoryScript accessory = {});
  void expectSavePanel(vt::platform::SavePanelAnswer answer, AccessoryScript accessory = {});
  // runModal loads and shows the window, runs the script (which clicks and types in the
  // real widgets; the controller's own action stops the run), and returns the code it was
  // stopped with. A script that does not stop the run fails the test and answers kModalAbort.
  void expectModal(std::function<void(vt::platform::WindowController&)> script);

  const std::vector<PromptRecord>& records() const { return records_; }
  int unansweredCount() const { return static_cast<int>(plans_.size()); }

  int alert(const vt::platform::AlertRequest& r) override;
  std::optional<QStringList> openPanel(const vt::platform::OpenPanelRequest& r) override;
  vt::platform::SavePanelAnswer savePanel(const vt::platform::SavePanelRequest& r) override;
  int runModal(vt::platform::WindowController& wc) override;
  void stopModal(int code) override;
  void abortModal() override;

 private:
  struct Plan {
    PromptRecord::Kind kind = PromptRecord::Kind::Alert;
    int button = 0;
    std::optional<QStringList> files;
    vt::platform::SavePanelAnswer save;
    std::function<void(vt::platform::WindowController&)> script;
    AccessoryScript accessory;
  };
  // Shows `view` in a stand-in panel while `script` runs, then gives it back to its parent.
  static bool runAccessory(QWidget* view, const AccessoryScript& script);
  PromptRecord& record(PromptRecord::Kind kind, const QString& title, const QString& message);
  // The next plan when it is of `kind`; otherwise the test fails and nullopt comes back.
  std::optional<Plan> next(PromptRecord::Kind kind, const QString& what);

  std::deque<Plan> plans_;
  std::vector<PromptRecord> records_;
  std::vector<std::optional<int>> runs_;    // codes of the modal runs in progress, innermost last
};

const char* kindName(PromptRecord::Kind kind);

}  // namespace vt::testing
