// The single-photo batch window: a thin Qt window over the single-photo model. It fills its
// pop-ups from the preset list and the menus, restores and stores "BatchSingleSettings",
// keeps the three methods' settings (edited in the batch settings editor, shown window-
// modally on this window) and a lock-guarded copy of the options a run reads before each
// file, and starts the run on the window's run host: report, Stop, results link and badge
// as in the bracketed batch.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/batch/batch_convert_options.h"
#include "app/batch/batch_convert_run.h"
#include "app/batch/qt/batch_run_host.h"
#include "app/tonemap/SettingsAdjustments.h"
#include "platform/window_controller.h"

namespace Ui {
class BatchConvert;
}  // namespace Ui

namespace vt::app::batch {

class ConvertController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit ConvertController(QObject* parent = nullptr);
  ~ConvertController() override;

  // The application's single-photo batch command: a new window each time. The window
  // deletes its controller when it closes.
  static ConvertController* batchConvert();

  // The window's state.
  const QString& sourcePath() const { return sourcePath_; }
  const QString& destPath() const { return destPath_; }
  const QStringList& fileList() const { return fileList_; }
  const PresetList& presetDicoArr() const { return presetDicoArr_; }
  int curMethod() const { return settings_.curMethod; }
  const ConvertMethodSettings& methodSettings() const { return settings_; }
  int nbProc() const { return nbProc_; }
  // The copy of the options a run reads before each file (taken under its lock).
  ConvertOptions options() const;
  // The run's thread, report and results link.
  BatchRunHost* runHost() const { return host_.get(); }
  // Test seam: sees (and may adjust) the job and the host of each run OK starts.
  using RunHook = std::function<void(ConvertJob& job, ConvertRunHost& host)>;
  void setRunHook(RunHook hook) { runHook_ = std::move(hook); }

  // Actions.
  void chooseSource();
  void chooseDest();  // the destination matrix
  void chooseCustomizedDest();
  void showFileList();
  void changeNR();
  void changeSaveLDR();
  void setProcessPreset();
  void setProcessCustomSettings();
  void changeProcessType();
  void setFilterPresetsByCategory();
  void clickSetCustomSettings();
  void adjustmentPanelDidEnd(int returnCode, const vt::app::tonemap::CustomSettings& record);
  void saveBatchSettings();
  void stuurOK();    // checks the suffix, then starts the run
  void stopBatch();  // the run stops at its next check point
  void kiesCancel(); // closes the window without saving

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  void windowWillClose() override;  // a run is asked to stop and waited for

 private:
  struct SharedOptions {
    mutable std::mutex lock;
    ConvertOptions options;
  };
  ConvertWindowState windowState() const;
  void applyWindowState(const ConvertWindowState& s);
  void updateOptions();
  void fillPresetPopUp(const PresetList& list, bool separator);
  int matrixTag() const;
  // An open panel for one folder, starting in the source folder; nothing when cancelled.
  std::optional<QString> chooseFolder(const char* title) const;
  QList<int> selectedRows() const;
  void showRunState(bool running);
  void runEnded();

  std::unique_ptr<Ui::BatchConvert> ui_;
  QString sourcePath_, destPath_;
  QStringList fileList_;
  PresetList presetDicoArr_;
  ConvertMethodSettings settings_;
  ConvertMethodSettings runStartSettings_;  // what the running run started with
  int nbProc_ = 1;
  std::shared_ptr<SharedOptions> options_ = std::make_shared<SharedOptions>();
  std::unique_ptr<BatchRunHost> host_;
  class Run;
  Run* run_ = nullptr;  // owned by the host while it runs
  RunHook runHook_;
};

}  // namespace vt::app::batch
