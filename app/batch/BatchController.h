// The batch window for bracketed sets: a thin Qt window over the job model. It fills the
// BatchJob from its controls and back, applies the enabling rules, shows the option sheets
// window-modally and asks every question through the platform's prompts. The run (started
// by OK) works on a copy of the job taken on the main thread.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/batch/BatchJob.h"
#include "app/batch/batch_processes.h"
#include "app/batch/batch_sources.h"
#include "app/batch/qt/batch_run_host.h"
#include "platform/window_controller.h"

class QDialog;
class QWidget;

namespace Ui {
class Batch;
class hdrPanel;
class advancedPanel;
class adjustPanel;
class namingPanel;
}  // namespace Ui

namespace vt::app::batch {

class BatchRawPreview;

class BatchController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit BatchController(QObject* parent = nullptr);
  ~BatchController() override;

  // The application's batch command: a new window with its own job each time. The window
  // deletes its controller when it closes.
  static BatchController* processBatch();

  static QString windowTitleForDocumentDisplayName(const QString&) { return QStringLiteral("Batch Processing"); }

  // The job as the controls give it now (a copy: the run works on its own).
  BatchJob currentJob();
  const PresetCatalogue& presetDicoArr() const { return catalogue_; }
  // Test seams: how the file types and metadata are read.
  void setSourceServices(SourceServices io) { io_ = std::move(io); }
  // How OK makes the run from the job copied at OK (null restores the imaging run).
  using RunFactory = std::function<std::unique_ptr<HostedRun>(const BatchJob& job, BatchStepsHost host)>;
  void setRunFactory(RunFactory factory);
  // The run's thread, report and results link.
  BatchRunHost* runHost() const { return host_.get(); }
  // The raw white-balance preview (its sheet "rawPreview2").
  BatchRawPreview* rawPreview() const { return rawPreview_; }

  // The sheets (loaded with the window).
  QDialog* hdrPanel() const { return hdrSheet_; }
  QDialog* advancedPanel() const { return advancedSheet_; }
  QDialog* adjustPanel() const { return adjustSheet_; }
  QDialog* namingPanel() const { return namingSheet_; }

  // Actions.
  void chooseSource();
  void chooseCustomizedDest();
  void setAddUpdateSettings();
  void setAdvancedOptions();
  // Gives the Advanced grouping sheet's note label the height of its longer note.
  void fitAdvancedNote();
  void setMorePreprocessingOptions();
  void setNaming();
  void okSettingsNaming();
  void okAdvancedSelection();
  void okSettingsHDR();
  void clickMultSettingsOK();
  void removeImages();
  void cancel();  // stores the job and closes the window
  void stuurOK();    // starts the run on a copy of the job
  void stopBatch();  // asks the run to stop after the current step
  // A selection change of the file table: the remove button and the source thumbnail.
  void tableViewSelectionDidChange();

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;  // not while a run lasts: the close button is hidden then
  void windowWillClose() override;  // a run is asked to stop and waited for

 private:
  void readControls();   // option controls -> job_
  void writeControls();  // job_ -> option controls
  void applyRules();
  void reloadFileTable();
  void reloadFramesTable();
  void reloadProcessTable();
  void fillPresetPopUp();
  void refreshMultSettingsPresetList();
  void refreshMultSettingsButtons();
  void refreshNaming();
  void updateDeghostingStrength(int v);
  void changeSelectionType();
  void handleProcessSubfolders();
  void changeGrouping(bool advanced);
  void fillAutoBounds(bool keepSelection);
  QList<int> selectedRows(const char* table) const;
  SettingsEditor editor();
  template <class T>
  T* outlet(const char* name) const;

  BatchJob job_;
  PresetCatalogue catalogue_;
  SourceServices io_;
  std::unique_ptr<Ui::Batch> ui_;
  std::unique_ptr<Ui::hdrPanel> hdrUi_;
  std::unique_ptr<Ui::advancedPanel> advancedUi_;
  std::unique_ptr<Ui::adjustPanel> adjustUi_;
  std::unique_ptr<Ui::namingPanel> namingUi_;
  QDialog* hdrSheet_ = nullptr;
  QDialog* advancedSheet_ = nullptr;
  QDialog* adjustSheet_ = nullptr;
  QDialog* namingSheet_ = nullptr;
  bool updating_ = false;  // controls being filled from the job: no actions
  RunFactory runFactory_;
  std::unique_ptr<BatchRunHost> host_;
  BatchRawPreview* rawPreview_ = nullptr;
  void showRunState(bool running);
  void showCloseButton(bool shown);
  std::optional<Qt::WindowFlags> idleFlags_;  // the window's flags while its close button is hidden
};

}  // namespace vt::app::batch
