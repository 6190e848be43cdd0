// The settings model of the tone-mapping workspace: one MethodSettings block per processing
// method, the funnel through which every control change is converted, snapped to its
// slider's range, stored, sent to the preview and recorded in the settings history, the
// initial and default settings, bulk updates and Undo/Redo. Plain C++ over QtCore (no
// widgets): the panel binds its controls through setting_controls.h and answers the calls
// the model makes into the rest of the panel through SettingsPanelHooks. Main thread only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/tonemap/setting_controls.h"
#include "foundation/method_settings.h"

namespace vt::platform {
struct Notification;
}

namespace vt::app::tonemap {

// What the panel sends its preview after a change. The single window adds the two fields
// at the end.
struct PreviewRefreshRequest {
  int tmMethod = 0;
  QByteArray tmData;  // the stored 80-byte block
  int isSameCoreTm3Param = 0;
  std::optional<int> refreshLoupeOnly;
  std::optional<int> isInit;
};

// One snapshot of the settings history.
struct SettingsHistoryEntry {
  int tmMethod = 0;
  QByteArray paramData;  // 80 bytes
  QString presetName;
};

// The batch window's exchange record; a missing PresetParam is the null marker.
struct CustomSettings {
  int presetMethod = 0;
  std::optional<QByteArray> presetParam;
};

// The source photos behind the Fusion/2 images picker.
struct SourcePhotos {
  int imagesCount = 0;
  QStringList sourceFilePaths;
  bool derivedFromSingleRaw = false;
};

// The parts of the panel that the model calls but does not own: the method pop-up and
// process switch, the layout, the preset menu, the embedded preview and the history
// buttons. Every call does nothing until the panel that implements it overrides it.
class SettingsPanelHooks {
 public:
  virtual ~SettingsPanelHooks();
  virtual void populateMethodMenuList() {}
  virtual void selectMethodPopUpItem(int /*index*/) {}
  virtual QString methodPopUpTitle() const { return {}; }
  virtual void selectProcessRow(int /*row*/) {}
  virtual void prepareInterfaceForMethod(int /*method*/) {}
  virtual void rememberMethodTabFrame() {}  // tabFrameMethod1, kept when leaving method 1
  virtual void refreshPresetSelections() {}
  virtual void updateTMPreview(const PreviewRefreshRequest& /*request*/) {}
  virtual bool refreshLoupeOnly() const { return false; }  // state of chkRefresh
  virtual void setUndoEnabled(bool /*on*/) {}
  virtual void setRedoEnabled(bool /*on*/) {}
  // Whether the sender of a "PresetThumbSelected" (a thumbnail or a preset panel) belongs
  // to a preset panel of this panel's document. Others are ignored.
  virtual bool isPresetSenderOfThisDocument(const void* /*sender*/) const { return false; }
  // Whether a slider drag refreshes while it moves; none: the "RefreshContinuously"
  // preference of the application.
  virtual std::optional<bool> refreshContinuously() const { return std::nullopt; }
  // Whether each refresh keeps the method shown as the application's last settings.
  virtual bool keepsLastSettings() const { return true; }
};

// Pop-up index of a method in the method menu: 0 for 1 and 10 (and any other), 1 for 3 and
// 15, 2 for 2 and 11, 3 for 14, 4 for 12, 5 for 13.
int methodPopUpIndex(int method);
// The localised name of a method's default preset: 1 "Default", 2 "Photographic",
// 3 "Balanced", 10 "Natural", 15 "Interior"; the empty string for any other method.
QString presetNameForDefaultMethod(int method);

// 80-byte blocks and settings records.
QByteArray blockFromSettings(const vt::MethodSettings& s);
std::optional<vt::MethodSettings> settingsFromBlock(const QByteArray& block);  // none unless 80 bytes

class SettingsAdjustments {
 public:
  // A new panel: flavour 0, method 1, isInit set (cleared by the window's first bulk
  // update), valPower and invPower computed. Observes "SliderDoubleClicked" (every flavour)
  // and "PresetThumbSelected" (flavours 0 and 1) on the default notification centre.
  SettingsAdjustments();
  ~SettingsAdjustments();
  SettingsAdjustments(const SettingsAdjustments&) = delete;
  SettingsAdjustments& operator=(const SettingsAdjustments&) = delete;

  // --- State and accessors -----------------------------------------------------------
  void setNibType(int flavour);  // 0 classic, 1 single window, 2 batch editor
  int nibType() const { return nibType_; }
  bool isMainAdjustmentWindow() const { return nibType_ == 0 || nibType_ == 1; }
  bool isBatchSettingsPanel() const { return nibType_ == 2; }
  void setIsInit(bool on) { isInit_ = on; }
  bool isInit() const { return isInit_; }
  void setDocType(int imageKind) { docType_ = imageKind; }
  int docType() const { return docType_; }
  void setImageDimensions(int iMax, int jMax) { iMax_ = iMax; jMax_ = jMax; }
  void setCurMethod(int m) { curMethod_ = m; }
  int tmMethod() const { return curMethod_; }
  void setCurrentPresetName(const QString& name) { currentPresetName_ = name; }
  QString currentPresetName() const { return currentPresetName_; }
  bool isSameCoreTm3Param() const { return isSameCoreTm3Param_; }
  double valPower() const { return valPower_; }
  double invPower() const { return invPower_; }
  void setHooks(SettingsPanelHooks* hooks);  // none: the calls do nothing
  void setCurrentCustomSettingsDico(std::optional<CustomSettings> record) { customSettings_ = std::move(record); }
  const std::optional<CustomSettings>& currentCustomSettingsDico() const { return customSettings_; }

  void setSettingControlsDico(SettingControlsDico dico) { controls_ = std::move(dico); }
  const SettingControlsDico& settingControlsDico() const { return controls_; }
  void setBinding(int method, int slot, const SettingControlBinding& b) { controls_[method][slot] = b; }
  const SettingControlBinding* bindingFor(int method, int slot) const;
  // Lives exactly as long as the panel: connections of its controls end with it.
  QObject* lifetimeContext() const { return context_.get(); }

  // settingValuesDico: method → its stored block. Non-finite slots are replaced by defaults.
  void setSettingValuesDico(const std::map<int, vt::MethodSettings>& dico);
  const std::map<int, vt::MethodSettings>& settingValuesDico() const { return values_; }
  std::optional<vt::MethodSettings> settingsForMethod(int method) const;
  QByteArray storedBlock(int method) const;  // empty when none

  // --- The funnel and its conversions ----------------------------------------------------
  void handleSettingControlChangeFor(const ControlChange& change);
  // The deferred end of a slider change: the record as "SliderStopped", to the funnel.
  void sliderReleased(const ControlChange& change);
  // A bound slider's knob was let go: its change held during the drag arrives now.
  void sliderControlReleased(const SliderControl* slider);
  std::optional<double> settingValueFromControl(const ControlChange& change) const;
  // [slider value, text value]; none for none.
  std::optional<std::pair<double, double>> controlValuesFromInternalSettingValue(std::optional<double> v,
                                                                                   int method, int slot) const;
  void updateControlFromSettingValue(double v, const ControlChange& change);
  // Stores a method's block. Only a block of exactly 80 bytes is taken: any other length
  // stores the method's defaults (and logs); a non-finite slot takes that slot's default.
  void updateSettingValuesDicoMethod(int method, const QByteArray& block);
  bool sameCoreTm3Param(const QByteArray& block) const;
  void sendRefreshPreviewRequestFor(int method);
  std::optional<ControlChange> getIDforControl(const void* control) const;
  void sliderDoubleClicked(const vt::platform::Notification& note);

  // --- Controls of each method -----------------------------------------------------------
  // A control's action: {method, slot, type, control} to the funnel.
  void controlAction(int method, int slot, ControlType type, SettingControl* control);
  // The three temperature sliders: method = curMethod (1, 2 or 3 only), slot 12.
  void setColorTemp(SettingControl* control);
  void typeColorTemp(SettingControl* control);
  void setObjSmoothingArr(const std::vector<LightingEffectButton*>& buttons) { smoothingButtons_ = buttons; }
  // setSmoothingVH .. setSmoothingVL: mode 0 .. 4 with the pressed button as sender.
  void setSmoothing(int mode, LightingEffectButton* sender) { updateLightingEffectModeButtons(mode, sender); }
  void updateLightingEffectModeButtons(int mode, const void* sender);
  void switchLightingEffectMode(bool continuous);
  void updateAllControlsForMethod(int method);

  // Two-photo picker of Fusion/2 images.
  void setPhotoLists(PhotoListControl* list1, PhotoListControl* list2, ImageViewControl* view1,
                     ImageViewControl* view2);
  void setSourcePhotos(SourcePhotos photos) { photos_ = std::move(photos); }
  void setVignettes(QList<QImage> vignettes) { vignettes_ = std::move(vignettes); }
  int indexOfSelectedFile1() const { return indexOfSelectedFile1_; }
  int indexOfSelectedFile2() const { return indexOfSelectedFile2_; }
  int numberOfRowsInTableView(const PhotoListControl* table) const;
  QString objectValueForRow(const PhotoListControl* table, int row) const;
  void tableViewSelectionDidChange(const PhotoListControl* table);
  static int indexOfRow(int row, int excluded) { return row >= excluded ? row + 1 : row; }
  static int rowForIndex(int index, int excluded) { return index >= excluded ? index - 1 : index; }

  // --- Initial settings, defaults, validation ------------------------------------------------
  std::vector<int> tmMethodsArr() const;
  void buildInitialSettingValuesDico();
  QByteArray validatedPresetData(const QByteArray& block, std::optional<int> method) const;
  QByteArray getDefaultParam(std::optional<int> method) const;
  void setDefault();

  // --- Bulk updates and history --------------------------------------------------------------
  void handleBulkSettingsUpdateForMethod(int method, bool addToDoneHistory);
  void presetThumbnailSelected(const vt::platform::Notification& note);
  void addToDoneHistory(int method);
  void setUndo();
  void setRedo();
  void setDoneHistory(std::vector<SettingsHistoryEntry> h) { doneHistory_ = std::move(h); }
  void setUndoneHistory(std::vector<SettingsHistoryEntry> h) { undoneHistory_ = std::move(h); }
  const std::vector<SettingsHistoryEntry>& doneHistory() const { return doneHistory_; }
  const std::vector<SettingsHistoryEntry>& undoneHistory() const { return undoneHistory_; }
  bool undoEnabled() const { return doneHistory_.size() > 1; }
  bool redoEnabled() const { return !undoneHistory_.empty(); }

 private:
  struct PendingRelease;
  vt::MethodSettings defaultSettings(int method) const;
  // The binding of a slot, or none with "nothing for key: Method%d" / "Param%d" logged.
  const SettingControlBinding* bindingOrLog(int method, int slot) const;
  void storeSettings(int method, vt::MethodSettings s);
  void showStoredValue(const ControlChange& change, int method, int slot);
  void deferSliderReleased(const ControlChange& change);
  void deliverPosted(int serial);

  int nibType_ = 0;
  bool isInit_ = true;
  int docType_ = 0;
  int iMax_ = 0, jMax_ = 0;
  int curMethod_ = 1;
  QString currentPresetName_;
  bool isSameCoreTm3Param_ = false;
  double valPower_;
  double invPower_;
  SettingsPanelHooks defaultHooks_;
  SettingsPanelHooks* hooks_ = &defaultHooks_;
  std::optional<CustomSettings> customSettings_;
  SettingControlsDico controls_;
  std::map<int, vt::MethodSettings> values_;
  std::vector<LightingEffectButton*> smoothingButtons_;
  PhotoListControl* list1_ = nullptr;
  PhotoListControl* list2_ = nullptr;
  ImageViewControl* view1_ = nullptr;
  ImageViewControl* view2_ = nullptr;
  SourcePhotos photos_;
  QList<QImage> vignettes_;
  int indexOfSelectedFile1_ = 0;
  int indexOfSelectedFile2_ = 1;
  bool inPickerUpdate_ = false;
  std::vector<SettingsHistoryEntry> doneHistory_;
  std::vector<SettingsHistoryEntry> undoneHistory_;
  // Deferred slider releases: held until the knob is let go, or posted to the main thread's
  // queue with no delay; a later equal record replaces a pending one.
  std::vector<PendingRelease> pending_;
  int nextSerial_ = 0;
  std::unique_ptr<QObject> context_;  // queued calls die with the panel
};

}  // namespace vt::app::tonemap
