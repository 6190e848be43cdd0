// The process button's road: clickProcess prepares the run on the main thread (the save panel
// of a document opened downsized, the progress window, the workspace windows put away, the
// snapshot of the document and the settings), runProcess works on a thread of its own (one
// full-size run at a time across documents), and endProcess hands the result on back on the
// main thread: to a waiting client's file, to the TIFF chosen for a large file, or into the
// document as one undoable step in a new image window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/shell/MyDocument.h"
#include "app/tonemap/SettingsPanel.h"
#include "app/tonemap/full_size_run.h"
#include "platform/window_controller.h"

namespace vt::app::tonemap {

class ProcessRun : public QObject {
  Q_OBJECT
 public:
  // `panelWindow` is the settings panel's window controller (hidden during the run, closed at
  // its end); `automationDico` gives the record of the client request this panel serves
  // while that client waits (empty otherwise).
  ProcessRun(SettingsPanel& panel, vt::platform::WindowController* panelWindow, vt::app::MyDocument& doc,
             std::function<QVariantMap()> automationDico = {}, QObject* parent = nullptr);
  // Waits for a run still working (its result is then dropped).
  ~ProcessRun() override;

  // Installs this run as the panel's process handler.
  void attach();

  // The process button (main thread).
  void clickProcess();
  // The hand-off of the result (main thread; queued by the run's thread).
  void endProcess();

  bool running() const { return worker_.joinable() && !finished_; }
  int lastCode() const { return outcome_.code; }
  float percentileWhitePoint() const { return outcome_.percentileWhitePoint; }
  // Called once endProcess has run (tests and the window wiring).
  void setOnEnded(std::function<void()> f) { onEnded_ = std::move(f); }

  // The snapshot of the document and the panel a run starts from.
  static ProcessSnapshot snapshot(const SettingsPanel& panel, const vt::platform::WindowController* panelWindow,
                                  const vt::app::MyDocument& doc);
  // The document's name after an in-place hand-off ("" for an untitled document).
  static QString resultName(const QString& fileName, int method);
  // Bits an automation save writes: 8 for a JPEG path or an asked depth of 8, else 16.
  static int automationBits(const QString& outputPath, const QVariant& outputDepth);
  // outputPath, or with "_1", "_2", ... before its extension while such a file exists.
  static QString uniqueOutputPath(const QString& outputPath);

  // The finishing touch opened after an in-place hand-off (installed by the finishing-touch
  // window's part; without it the document's own performPostProcess opens it).
  static void setFinishingTouchOpener(std::function<void(vt::app::MyDocument&)> opener);

 private:
  enum class ClientSave { NotForClient, Saved, Failed };
  void runProcess();
  ClientSave automationSave(vt::platform::BitmapRep& result);
  void keepWorkspaceOpen();
  void largeFileSave(const vt::platform::BitmapRep& result);
  void inPlaceHandOff(std::shared_ptr<vt::platform::BitmapRep> result);
  void closeWindows();
  // Whether the client this panel serves still waits for its answer.
  bool clientWaits() const;
  // Posts "Cancel" for the client this panel serves while that client still waits.
  void tellWaitingClientNothingSaved();
  // The "Error" alert of a run that ends without the client's picture: the waiting client is
  // answered as it opens.
  void refuseWithAlert(const QString& message);

  SettingsPanel& panel_;
  vt::platform::WindowController* panelWindow_;
  vt::app::MyDocument& doc_;
  std::function<QVariantMap()> automationDico_;
  std::function<void()> onEnded_;
  ProcessSnapshot snap_;
  ProcessOutcome outcome_;
  bool is16to8_ = false;
  QString resultFileName_;
  // The workspace windows the run put away, shown again when the client's file could not
  // be written.
  std::vector<QPointer<QWidget>> putAway_;
  std::thread worker_;
  std::atomic<bool> finished_{false};
};

}  // namespace vt::app::tonemap
