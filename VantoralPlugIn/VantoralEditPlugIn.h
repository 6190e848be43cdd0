// The edit plug-in's session object: the host's only partner. It starts a session on the
// versions the host selected (options, validation, the merge or pseudo-HDR thread), keeps
// the session's data and flags, and ends it by Cancel or releases it. Plain C++ over QtCore:
// the window and dialogs come in through PlugInUi, alerts and questions through the
// platform's prompts, and the worker threads hand their end over to the main thread.
#pragma once

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "VantoralPlugIn/ApertureHost.h"
#include "VantoralPlugIn/plugin_rules.h"
#include "VantoralPlugIn/plugin_thumbnails.h"
#include "VantoralPlugIn/result_writer.h"
#include "app/merge/MergeToHDR.h"
#include "app/shell/preset_lists.h"
#include "foundation/orientation.h"

namespace vt::plugin {

// A rendered picture as the window shows it: the samples (rows of bytesPerRow bytes) and
// the session's ICC profile.
struct RenderedBitmap {
  int width = 0, height = 0, bits = 8, spp = 3;
  qsizetype bytesPerRow = 0;
  QByteArray samples;
  QByteArray icc;
};

// Runs functions on the main thread for worker threads that wait for them. A worker's
// runAndWait returns once the function has run there, or at once (false, not run) once
// cancel() was called: an object that is being destroyed while its thread waits to hand
// over can thus join that thread without a deadlock. The poster delivers to the main thread
// (by default a queued call on the application object, which nested modal loops serve too).
class MainThreadHandover {
 public:
  using Poster = std::function<void(std::function<void()>)>;
  explicit MainThreadHandover(Poster poster = {});
  bool runAndWait(std::function<void()> fn);
  void cancel();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool cancelled = false;
  };
  std::shared_ptr<State> state_;
  Poster poster_;
};

// What the session needs of its window and dialogs. Every call is made on the main thread.
class PlugInUi {
 public:
  virtual ~PlugInUi() = default;
  // Loads the window (once) and returns it; null when none can be made.
  virtual QWidget* loadWindow() = 0;
  virtual bool windowLoaded() const = 0;
  // Runs the "Merge to HDR Options" dialog modally on the options until its button is pressed
  // (true) or its window is closed, which is its Cancel (false).
  virtual bool runMergeOptionsDialog(MergeOptions* options) = 0;
  virtual QRectF windowFrame() const { return {}; }
  virtual QSizeF progressPanelSize() const { return {}; }
  virtual void placeProgressPanel(QPointF /*topLeft*/) {}
  virtual void showProgress(const QString& /*title*/) {}
  virtual void setProgressText(const QString& /*text*/) {}
  virtual void hideProgress() {}
  // A portrait input: the panorama options of the settings panel off and disabled.
  virtual void disablePanoramaOptions() {}
  // The help, additional and advanced boxes of the settings panel.
  virtual void boxStates(bool* help, bool* additional, bool* advanced) const {
    *help = false;
    *additional = *advanced = true;
  }
  // The HDR source is ready after preprocessing and the first preview is made.
  virtual void sourceReady() {}
  // Shows a rendering scaled to the base preview size.
  virtual void showRendering(const RenderedBitmap& /*bitmap*/, int /*baseWidth*/, int /*baseHeight*/) {}
  // The 256 luminance bins of the preview for the histogram view of a method.
  virtual void setHistogram(int /*method*/, const std::vector<std::int64_t>& /*bins*/, int /*histMax*/) {}
  // The refresh indicator text field.
  virtual void showRefreshIndicator(bool /*shown*/) {}
  // The preview image view takes the base size of a size level.
  virtual void setPreviewArea(int /*baseWidth*/, int /*baseHeight*/, int /*level*/) {}
  // The settings panel shows the session's settings of its current method (session start).
  virtual void showSessionSettings() {}
  // Enables or disables the settings panel.
  virtual void enableSettings(bool /*enable*/) {}
  // Enables or disables the Cancel button.
  virtual void enableCancel(bool /*enable*/) {}
  // The preset pop-up: its items ("-" a separator) and the title it shows.
  virtual void showPresetMenu(const QStringList& /*items*/) {}
  virtual void selectPresetTitle(const QString& /*title*/) {}
  // Applies a method's settings with a history entry; the preset name changes when given.
  virtual void applyPresetSettings(int /*method*/, const QByteArray& /*block*/, const std::optional<QString>& /*name*/) {}
  // A question of the session's start ("Yes" default, "No"): true for "Yes", false for "No",
  // none when it was closed or cancelled (the session's Cancel). By default an alert of the
  // platform's prompts.
  virtual std::optional<bool> askYesNo(const QString& title, const QString& message);
  // Ends the start's question or options dialog still waiting, as its close does (the
  // session's Cancel while it starts).
  virtual void cancelStartQuestion() {}
  // Done's result is being written: past this point a Cancel cannot undo it. The progress
  // panel says so (Cancel is disabled by enableCancel).
  virtual void showWritingResult() {}
  // A Cancel or close refused while the result is written: the panel is brought forward and
  // says why.
  virtual void showCancelRefused() {}
  // The save sheet of a sandboxed host: the name entered, none when cancelled.
  virtual std::optional<QString> runSavePresetSheet(const QString& /*defaultName*/) { return std::nullopt; }
};

// The dimensions and layout of the input, set by validation.
struct InputDims {
  int iMax = 0, jMax = 0, spp = 0, bps = 0, rowStride = 0;
};

class VantoralEditPlugIn : public ApertureEditPlugIn {
 public:
  explicit VantoralEditPlugIn(PlugInUi* ui = nullptr, MainThreadHandover::Poster poster = {});
  ~VantoralEditPlugIn() override;
  VantoralEditPlugIn(const VantoralEditPlugIn&) = delete;
  VantoralEditPlugIn& operator=(const VantoralEditPlugIn&) = delete;

  // ApertureEditPlugIn
  bool initWithAPIManager(ApertureApiManager* apiManager) override;
  QWidget* editWindow() override;
  void beginEditSession() override;
  void editManagerDidImportImageAtPath(ApertureEditManager* manager, const QString& path,
                                       const QString& versionUniqueID) override;
  void editManagerDidNotImportImageAtPath(ApertureEditManager* manager, const QString& path,
                                          const QString& error) override;

  void setUi(PlugInUi* ui) { ui_ = ui; }
  // Cancel button.
  void cancelEditing();
  // Stores the last method, settings, preset, window frame and box states.
  void savePresetAndWindowLayout();
  void releaseMainObjects();
  // 1, or a negative code.
  int validateInputAndSetDims();
  // The photo validation refused (its file name) and why, when it knows.
  QString validationPhoto_;
  QString validationReason_;
  QString appFolder() const;

  // Previews and the full-size rendering.
  // Sets the preview sizes of a zoom level, stores the level and, outside start-up, rebuilds
  // the preview (restoring the previous base size when that fails).
  void changeBasePreviewSizeTo(int level, bool isStartUp);
  // Reduces the full-size data to the preview sizes and renders: 1, or a negative code.
  int setSourceForPreview(int mode);
  // 0 preview, 1 the median photo (Preview box off), -1 full size (processing thread).
  void hdrProcess(int mode);
  void setPreviewState(bool on);
  void refreshPreview();
  void refreshFromControlChange();
  // Done: stores the layout and starts the full-size rendering on its thread.
  void continueDoneEditing();
  void getImageProps();
  void addKeyword(const QString& versionId);
  void removeImportFilePath();
  // Window layout and preset calls filled in by the settings window; no effect here.
  void adjustScrollPreview() {}
  void activationZoomButtons() {}
  void enableSettings(bool enabled) {
    settingsEnabled_ = enabled;
    if (ui_) ui_->enableSettings(enabled);
  }
  // The settings panel stored `block` for `method` and shows `shownMethod` with `presetName`:
  // the previews take them, and the preview renders unless `render` is false.
  void takePanelSettings(int method, const QByteArray& block, int shownMethod, const QString& presetName, bool render);
  bool isInit() const { return isInit_; }
  // Presets.
  QString presetFolder() const;
  void populatePresetMenuList();
  void refreshPresetSelections();
  // The preset pop-up's action by the chosen item's title.
  void setPreset(const QString& title);
  void setLoadSettings();
  void setSavePreset();
  // A full path, or a bare name when sandboxed.
  void savePresetAs(const QString& chosen);
  void setDeleteSettings();
  const std::optional<vt::app::PresetList>& presetDicoArr() const { return presetDicoArr_; }
  const QStringList& presetMenuItems() const { return presetMenuItems_; }
  // The preset thumbnails. The column's widgets register here (null: none).
  void setThumbColumn(ThumbColumnUi* column) { thumbColumn_ = column; }
  // False once the session object is being destroyed (read on the main thread only).
  std::shared_ptr<const bool> aliveFlag() const { return alive_; }
  // Makes the records and views of the column and starts the rendering thread on copies of
  // the preview-size sources; refused while a run is going on.
  void generatePresetViewsArr();
  // The column again: the category's views when the records exist, else a new run.
  void refreshPresetList();
  void showPresetList();
  void highlightPresetThumbFor(const QString& name);
  // A click on a thumbnail ("PresetThumbSelected" and its user info).
  void thumbSelected(const QVariantMap& userInfo);
  // The category pop-up: its items and stored choice, and its action.
  void populatePresetCategoryMenu();
  void clickPresetCategory(const QString& title);
  const QString& presetCategory() const { return presetCategory_; }
  const std::optional<std::vector<ThumbnailRecord>>& factoryViewArr() const { return factoryViewArr_; }
  int thumbRefreshingInProgress() const { return thumbRefreshingInProgress_.load(); }
  // Joins the thumbnail thread (it never waits for the main thread).
  void waitForThumbnails();
  // Asks a running thumbnail run to end before its next thumbnail and joins it.
  void stopThumbnails();
  bool thumbnailStopRequested() const { return thumbStop_.load(); }
  // Run by the thumbnail thread before it renders (tests hold it there with a latch).
  void setBeforeThumbnailsHook(std::function<void()> hook) { beforeThumbnails_ = std::move(hook); }

  // Test seams: the processor count as the system reports it, and a hook run by the merge
  // thread right after its stack is loaded (tests hold the thread there with a latch).
  void setReportedProcessors(std::optional<long> n) { reportedProcessors_ = n; }
  void setAfterStackLoadedHook(std::function<void()> hook) { afterStackLoaded_ = std::move(hook); }
  // Run by the processing thread before the full-size rendering (tests hold it there).
  void setBeforeFullSizeHook(std::function<void()> hook) { beforeFullSize_ = std::move(hook); }
  // Run by the processing thread once the full-size rendering has ended, before it hands
  // over to the main thread (tests close windows there).
  void setBeforeDoneHandOverHook(std::function<void()> hook) { beforeDoneHandOver_ = std::move(hook); }
  // Run on the main thread while Done's result is being written, once the file is written
  // and before it is handed to the host or put in the base file's place (tests press
  // Cancel there).
  void setDuringWriteHook(std::function<void()> hook) { duringWrite_ = std::move(hook); }
  // Joins a running preprocessing or processing thread (tests, and the destructor).
  void waitForPreprocessing();
  // Sets the kept dynamic range of the Zevadizu Zuruvavuz (tests).
  void setTm3DR(float v) { tm3DR_ = v; }

  // State, read by the window and tests.
  int nbProc() const { return nbProc_; }
  int isSandboxed() const { return isSandboxed_; }
  bool isToneMappingOnly() const { return isToneMappingOnly_; }
  int cntError() const { return cntError_.load(); }
  bool releasedMainObjects() const { return releasedMainObjects_; }
  bool preprocessingInProgress() const { return preprocessingInProgress_.load(); }
  bool needToClose() const { return needToClose_.load(); }
  const InputDims& dims() const { return dims_; }
  int indexPhotoMediane() const { return indexPhotoMediane_; }
  PreviewLevels previewLevels() const { return {sizeMinLevel_, sizeMaxLevel_}; }
  int previewSizeLevel() const { return previewSizeLevel_; }
  int thumbnailSpacing() const { return thumbnailSpacing_; }
  int curMethod() const { return curMethod_; }
  void setCurMethod(int m) { curMethod_ = m; }
  const MergeOptions& options() const { return options_; }
  MergeOptions& options() { return options_; }
  bool settingsAreSticky() const { return settingsAreSticky_; }
  const QString& keyword() const { return keyword_; }
  const QString& fileSuffix() const { return fileSuffix_; }
  void setKeyword(const QString& k) { keyword_ = k; }
  void setFileSuffix(const QString& s) { fileSuffix_ = s; }
  const std::optional<QString>& currentPresetName() const { return currentPresetName_; }
  const SettingValuesDico& settingValuesDico() const { return settingValuesDico_; }
  void updateSettingValuesDicoMethod(int method, const QByteArray& block);
  bool isSameCoreTm3Param() const { return isSameCoreTm3Param_; }
  const std::optional<vt::app::DataBlock>& sourceImageData() const { return sourceImageData_; }
  const QString& sourceImagesDumpPath() const { return sourceImagesDumpPath_; }
  const QByteArray& colorSyncProfileData() const { return colorSyncProfileData_; }
  const std::vector<std::pair<QString, QString>>& refEditableVersions() const { return refEditableVersions_; }
  const std::optional<vt::app::GhostingMaskInfo>& ghostMask() const { return ghostMask_; }
  const std::vector<float>& exposureFactors() const { return deltaT_; }
  ApertureEditManager* editManager() const { return editManager_; }
  int basePreviewWidth() const { return basePreviewW_; }
  int basePreviewHeight() const { return basePreviewH_; }
  int tm3BasePreviewWidth() const { return tm3BasePreviewW_; }
  int tm3BasePreviewHeight() const { return tm3BasePreviewH_; }
  const std::optional<vt::app::DataBlock>& originalHdrData() const { return originalHdrData_; }
  const std::optional<vt::app::DataBlock>& basePreviewTm3HdrInput() const { return basePreviewTm3HdrInput_; }
  const std::optional<std::vector<std::uint8_t>>& lowResSourceImages() const { return lowResSourceImages_; }
  const std::optional<std::vector<std::uint8_t>>& downsizedGhostMaskBuf() const { return downsizedGhostMaskBuf_; }
  const std::optional<QByteArray>& tonemappedImageData() const { return tonemappedImageData_; }
  const std::optional<QByteArray>& tm3WorkPreview() const { return tm3WorkPreview_; }
  float tm3DR() const { return tm3DR_; }
  bool isProcessedForSaving() const { return isProcessedForSaving_ != 0; }
  bool hdrProcessingInProgress() const { return hdrProcessingInProgress_.load(); }
  // From the start of Done's write until the session ends by Done's road: Cancel is refused.
  bool writingResult() const { return writingResult_; }
  // The host was told the session ended (endEditSession or cancelEditSession).
  bool sessionEnded() const { return sessionEnded_; }
  bool previewBoxOn() const { return previewBoxOn_; }
  bool settingsEnabled() const { return settingsEnabled_; }
  const QString& importFilePath() const { return importFilePath_; }
  const std::optional<BaseImageProperties>& imageProperties() const { return dicoImageProperties_; }
  // The orientation the base version is shown in (2 to 8: the preview and the preset
  // thumbnails are stood upright so, as a viewer shows the version; 0: shown as stored). The
  // rendering and the result keep the stored geometry: the result carries the orientation.
  int shownOrientation() const { return shownOrientation_; }
  // A stored w × h as it is shown: exchanged when the shown orientation exchanges the sides.
  QSize shownSize(int w, int h) const {
    return orientation_exchanges_sides(shownOrientation_) ? QSize(h, w) : QSize(w, h);
  }

  // The host's store.
  QVariant userDefault(const QString& key) const;
  void setUserDefault(const QString& key, const QVariant& value);

 private:
  // The noise and aberration choices of a single version; false when a question was closed
  // (the session's Cancel).
  bool askSingleVersionOptions();
  std::optional<bool> ask(const QString& title, const QString& message);
  // The merge options, by the dialog; false when the dialog was closed (cancelled).
  bool runMergeOptions();
  void startPreprocessing();
  void processGenerateHDR();
  void convertToPseudoHDR();
  void endPreprocessing(bool merge);
  void doReduceNoise(std::uint8_t* stack, const std::vector<float>& factors);
  void doReduceCA();
  void endProcess();
  // The thumbnail run's end on the main thread: its pictures, or none when it had no memory.
  void endCalculateThumbs(std::uint64_t run, std::optional<std::vector<QImage>> images);
  // Runs `fn` on the main thread: at once there, else handed over and waited for.
  void onMain(const std::function<void()>& fn);
  // The base version's record, or null (bounded lookup).
  const std::pair<QString, QString>* baseRecord() const;
  int renderMethod(int mode, int method, int w, int h, int bitsIn, int bitsOut, int row, std::optional<vt::app::DataBlock>* out);
  void progressText(const QString& text);
  void errorAlert(const QString& message);
  bool yesNo(const QString& title, const QString& message);
  int n() const { return static_cast<int>(selectedVersionIds_.size()); }
  // Tells the host the session ended, kept (endEditSession) or cancelled; only the first
  // call of a session reaches the host.
  void endSession(bool keep);
  // The result's write failed before it reached the host: the user can cancel again.
  void writeAbandoned();
  // Done's full-size rendering gave no result: the user is told why, and the window is
  // given back for Done again, another method or Cancel.
  void fullSizeRenderFailed();

  PlugInUi* ui_;
  ApertureApiManager* apiManager_ = nullptr;
  ApertureEditManager* editManager_ = nullptr;
  MainThreadHandover handover_;
  std::thread worker_;
  std::function<void()> afterStackLoaded_;
  std::function<void()> beforeFullSize_;
  std::function<void()> duringWrite_;
  std::function<void()> beforeDoneHandOver_;
  std::optional<long> reportedProcessors_;
  bool useReportedProcessors_ = false;

  int nbProc_ = 1;
  int isSandboxed_ = 0;
  bool isToneMappingOnly_ = false;
  bool isInit_ = false;
  std::atomic<int> cntError_{0};
  bool releasedMainObjects_ = false;
  std::atomic<bool> preprocessingInProgress_{false};
  std::atomic<bool> hdrProcessingInProgress_{false};
  std::atomic<int> thumbRefreshingInProgress_{0};
  std::atomic<bool> needToClose_{false};
  std::atomic<bool> workerFinished_{true};  // the thread has handed over and ends
  int isProcessedForSaving_ = 0;
  InputDims dims_;
  int indexPhotoMediane_ = 0;
  int sizeMinLevel_ = 0, sizeMaxLevel_ = 0, previewSizeLevel_ = 0;
  int thumbnailSpacing_ = kThumbSpacing;  // 10 once a portrait session has started, never set back
  int curMethod_ = 1;
  int docType_ = 0;
  MergeOptions options_;
  bool settingsAreSticky_ = true;
  QString keyword_;
  QString fileSuffix_;
  std::optional<QString> currentPresetName_;
  SettingValuesDico settingValuesDico_;
  bool isSameCoreTm3Param_ = false;
  bool settingsDicoBuilt_ = false;
  std::optional<vt::app::PresetList> presetDicoArr_;
  QStringList presetMenuItems_;
  // Thumbnails: the records (factoryViewArr), the thread, the run whose end is awaited.
  ThumbColumnUi* thumbColumn_ = nullptr;
  std::optional<std::vector<ThumbnailRecord>> factoryViewArr_;
  std::thread thumbThread_;
  std::atomic<bool> thumbStop_{false};
  std::uint64_t thumbRun_ = 0;
  std::function<void()> beforeThumbnails_;
  QString presetCategory_;

  QStringList selectedVersionIds_;
  std::vector<std::pair<QString, QString>> refEditableVersions_;  // {VersionPath, VersionID}
  QByteArray colorSyncProfileData_;
  std::optional<vt::app::DataBlock> sourceImageData_;
  std::optional<vt::app::GhostingMaskInfo> ghostMask_;
  std::vector<float> deltaT_;
  QString sourceImagesDumpPath_;
  int threadResult_ = 0;  // the worker's error code, reported by the end handler
  MergeFailure mergeFailure_ = MergeFailure::None;  // the merge thread's failed stage
  bool caMemoryAlert_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // read on the main thread only

  // Previews.
  int basePreviewW_ = 0, basePreviewH_ = 0, tm3BasePreviewW_ = 0, tm3BasePreviewH_ = 0;
  std::optional<vt::app::DataBlock> originalHdrData_;
  std::optional<vt::app::DataBlock> basePreviewTm3HdrInput_;
  std::optional<QByteArray> tm3WorkPreview_;
  float tm3DR_ = 0.0f;
  // What the kept analysis of a preview was made from: the Zevadizu Zuruvavuz source's build,
  // the size and every setting but the mapping's (slots 3, 4, 8, 12, 13 and the measured
  // range, 18). A preview of the same source, size and analysis settings re-maps the kept
  // analysis, whichever settings were stored in between.
  struct KeptTm3Core {
    bool valid = false;
    std::uint64_t source = 0;
    int w = 0, h = 0;
    float values[20] = {};
  };
  KeptTm3Core keptTm3Core_;
  std::uint64_t tm3SourceBuild_ = 0;  // counts the builds of basePreviewTm3HdrInput_
  std::optional<std::vector<std::uint8_t>> lowResSourceImages_;
  std::optional<std::vector<std::uint8_t>> downsizedGhostMaskBuf_;
  std::optional<QByteArray> tonemappedImageData_;
  bool previewBoxOn_ = true;
  bool settingsEnabled_ = false;
  int saveFileFormat_ = 0;  // "SaveFileFormat" as Done read it, for the processing thread
  // The preview-size source, kept aside while Done renders from the full-size one.
  std::optional<vt::app::DataBlock> previewSourceDuringDone_;
  // Why the last full-size rendering gave no result (written by the processing thread before
  // it hands over, read by its end handler).
  struct FullSizeFailure {
    RenderFailure failure = RenderFailure::None;
    int code = 0;
  };
  FullSizeFailure fullSizeFailure_;
  // Saving.
  std::optional<BaseImageProperties> dicoImageProperties_;
  int shownOrientation_ = 0;
  QString importFilePath_;
  bool importFolderCreated_ = false;  // the clean-up may remove the folder only then
  // Set once endProcess begins to write: the result is committed (written in place, or
  // handed to the host, whose callback ends the session) and a Cancel can no longer undo it.
  bool writingResult_ = false;
  bool sessionEnded_ = false;
  // A close or Cancel came while the start's question or dialog waited: the start cancels.
  bool startCancelled_ = false;
  static constexpr int kPseudoHdrNoMemory = -1004;
};

}  // namespace vt::plugin
