// The tone-mapping settings panel's controller in its three flavours (0 the classic
// settings window, 1 the adjust-and-preview window, 2 the batch custom-settings editor):
// creation, the fixed order of the window load, the batch editor's OK, the close and the
// release, the process switch and method pop-up, the preset pop-up's selection, the typed
// preview zoom, the keys and the contextual help. It owns the settings model and answers
// its hooks. Plain C++ over QtCore: the window implements PanelView over its widgets, and
// the preview, the preset list and the document's close are reached through small
// interfaces that their own parts implement. Main thread only.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>

#include "app/shell/refusal_answer.h"
#include "app/tonemap/SettingsAdjustments.h"
#include "app/tonemap/panel_geometry.h"

namespace vt::app::tonemap {

// What the panel needs of the image document that opened it.
struct PanelDocument {
  QString displayName;
  QString fileName;  // full path; empty when the document has no file
  QString fileType;  // "Radiance RGBE" for a 32-bit document
  int bps = 32;
  int spp = 3;
  int width = 0, height = 0;
  int bpr = 0;
  int imagesCount = 0;  // exposures the document keeps
  int bpsSourcePhotos = 0;
  bool hasLowResSourceImages = false;
  QString sourceImagesDumpPath;
  float estimatedDynamicRange = 0;
  float hdrImageAverage = 0;
  int flipOrig = 0;
  // Given by the document before the window loads, for the embedded preview and preset list:
  // above 0 when the document holds a reduced copy of a large file; the ICC profile its
  // previews are tagged with (empty: none).
  int isLargeFileProc = 0;
  QByteArray colorSyncProfileData;
};

// The widgets of a flavour's window. Every call does nothing by default, as for an outlet
// that the flavour's window lacks.
class PanelView {
 public:
  virtual ~PanelView();
  virtual void setProcessButtonForClient(const QString& /*title*/, const QString& /*toolTip*/) {}
  virtual void setMethodMenuItems(const QStringList& /*titles*/) {}
  virtual void selectMethodItem(int /*index*/) {}
  virtual QString selectedMethodTitle() const { return {}; }
  virtual void selectProcessRow(int /*row*/) {}
  virtual int selectedProcessRow() const { return 0; }
  virtual void setProcessRowEnabled(int /*row*/, bool /*on*/) {}
  // Selects the tab whose identifier is the method; false when there is none.
  virtual bool showTabForMethod(int /*method*/) { return false; }
  virtual void setDefaultEnabled(bool /*on*/) {}
  virtual void setUndoEnabled(bool /*on*/) {}
  virtual void setRedoEnabled(bool /*on*/) {}
  // Fills the preset pop-up (load step 20).
  virtual void populatePresetMenuList() {}
  // Selects the first preset item with this title; false when none has it.
  virtual bool selectPresetItem(const QString& /*title*/) { return false; }
  // The method and settings block of the first listed preset of that name; none when the
  // pop-up lists no such preset.
  virtual std::optional<std::pair<int, QByteArray>> presetSettingsNamed(const QString& /*name*/) const {
    return std::nullopt;
  }
  virtual void setHelpText(const QString& /*text*/) {}
  virtual void disable360Boxes() {}  // unchecked and disabled (portrait images)
  virtual void hidePhotoLists() {}
  virtual void setZoomFieldText(const QString& /*text*/) {}
  virtual bool selectionModeOn() const { return false; }
  virtual void setLoupeRefreshBox(bool /*hidden*/, bool /*enabled*/, bool /*inWindow*/) {}
  virtual bool loupeRefreshChecked() const { return false; }
  virtual void layOutBoxes() {}            // the box states applied (load step 19)
  virtual void restoreGeometry(int /*flavour*/) {}  // load step 24
  virtual void saveGeometry(int /*flavour*/) {}     // close step 2, with the box states
  virtual void rememberMethodTabFrame() {}
  virtual void prepareTab(int /*method*/) {}  // the tab frame and the window for a method
};

// The embedded preview of flavour 1.
class EmbeddedPreview {
 public:
  virtual ~EmbeddedPreview();
  virtual void setInitPreviewObjectProperties(const QVariantMap& /*properties*/) {}
  virtual void setBpr(int /*bpr*/) {}
  virtual void setColorSyncProfileData(const QByteArray& /*profile*/) {}
  virtual void setIsLargeFileProc(int /*on*/) {}
  virtual void initialiseAndSetPreviewSize() {}
  virtual void updateTMPreview(const PreviewRefreshRequest& /*request*/) {}
  virtual void changePreviewZoomTo(int /*percent*/) {}
  // The zoom the preview shows now (1 = 100 %); negative when it keeps none of its own.
  virtual double shownPreviewZoom() const { return -1; }
  virtual void parentWindowMouseMoved() {}
  virtual void parentWindowMouseDown() {}
};

// The embedded preset list of flavour 1.
class EmbeddedPresets {
 public:
  virtual ~EmbeddedPresets();
  virtual void setPresetsControllerObjectsAndProperties(const QVariantMap& /*properties*/) {}
  virtual void setBpr(int /*bpr*/) {}
  virtual void setColorSyncProfileData(const QByteArray& /*profile*/) {}
  virtual void initialiseAndLoadPresetThumbnails() {}
  virtual void receivedArrowKeyDown(int /*key*/) {}
  virtual int isThumbRefreshingInProgress() const { return 0; }
  virtual void setNeedToClose(bool /*on*/) {}
  virtual int needsResizeWindowForThumbnails() const { return 0; }
};

// Calls into the parts that other pieces of the workspace own: the source thumbnails and the
// document's closing of its other tone-mapping windows.
class PanelNeighbours {
 public:
  virtual ~PanelNeighbours();
  virtual void createThumbnailsSourceImages() {}
  virtual void gereClosePourFenetre() {}
};

// The waiting Lightroom request: the application delegate's automationWaitAction.
struct ClientWaitState {
  std::function<int()> get;
  std::function<void(int)> set;
};

// The localised titles of the method pop-up for a process row; row 1 leaves out
// "Fusion/2 images" when the sources come from one raw file.
QStringList methodMenuTitles(int row, bool derivedFromSingleRaw);
// The method of a pop-up title; 1 for any other title.
int methodForMenuTitle(const QString& title);
// `method` when the method pop-up offers it on its row, else the first method the pop-up
// offers there (the pseudo exposures of one raw file have no Fusion/2 images): the pop-up
// never shows nothing.
int offeredMethod(int method, bool derivedFromSingleRaw);
// The number format of a setting text field: "0;0;-0" → 0 decimals, "0.000" → 3,
// "#,##0.00;0;-#,##0.00" → 2 with grouping, "0.0;0;-0.0" → 1.
struct NumberFormat {
  int decimals = 1;
  bool grouping = false;
  bool zeroPlain = true;  // zero shows as "0"
};
NumberFormat numberFormatForField(const QString& fieldName);
QString formatNumber(const NumberFormat& format, double value);

class SettingsPanel : public SettingsPanelHooks {
 public:
  // init: the flavour is fixed here. A flavour 0 or 1 panel takes a waiting Lightroom
  // request (state 1 → 2); the batch editor never does.
  SettingsPanel(int nibType, ClientWaitState clientWait = {});
  // Release: LastUsedMethod, LastSettingsMethod%d and LastUsedPreset written in every
  // flavour.
  ~SettingsPanel() override;
  SettingsPanel(const SettingsPanel&) = delete;
  SettingsPanel& operator=(const SettingsPanel&) = delete;

  SettingsAdjustments& model() { return model_; }
  const SettingsAdjustments& model() const { return model_; }
  int nibType() const { return model_.nibType(); }
  int nbProc() const { return nbProc_; }
  int clientWaitsForAction() const { return clientWaitsForAction_; }
  // The answer of the client this panel took, given once, by the panel's close or its run.
  vt::app::ClientAnswer& clientAnswer() { return clientAnswer_; }
  bool isToneMappingOnly() const { return isToneMappingOnly_; }
  bool hasExposuresDerivedFromSingleRaw() const { return derivedFromSingleRaw_; }
  int rowStride() const { return rowStride_; }
  double previewZoom() const { return previewZoom_; }

  void setDocument(std::optional<PanelDocument> doc) { doc_ = std::move(doc); }
  const std::optional<PanelDocument>& document() const { return doc_; }
  void setView(PanelView* view) { view_ = view ? view : &noView_; }
  void setPreviewController(EmbeddedPreview* p) { preview_ = p; }
  void setPresetsController(EmbeddedPresets* p) { presets_ = p; }
  EmbeddedPresets* presetsController() const { return presets_; }
  void setNeighbours(PanelNeighbours* n) { neighbours_ = n ? n : &noNeighbours_; }
  // Given by flavour 1's window for the embedded controllers.
  void setPreviewPanelProperties(QVariantMap p) { previewProperties_ = std::move(p); }
  void setPresetsPanelProperties(QVariantMap p) { presetsProperties_ = std::move(p); }

  QString windowTitleForDocumentDisplayName(const QString& name) const;

  // The window load after the window has built its controls and bindings (load steps
  // 2, 13, 16 to 21 and 23 to 25).
  void windowDidLoad();
  // The close of flavours 0 and 1; false while the preset list computes thumbnails.
  bool windowShouldClose();
  // The batch editor's OK: the exchange record takes the current method and its block.
  // Returns the modal code 1.
  int okSettingsTM();

  // Commands.
  void setMethod();   // from the pop-up's selected title
  void setProcess();  // from the process switch's selected row
  void typePreviewZoom(int typed);
  // The process button: the installed handler starts the full-size run (nothing without one).
  void setProcessHandler(std::function<void()> handler) { processHandler_ = std::move(handler); }
  void clickProcess() {
    if (processHandler_) processHandler_();
  }
  // A key of the window: arrow keys go to the preset list in flavour 1 and are dropped in
  // flavour 0. Returns whether the key was taken.
  bool keyDown(int key, bool isArrowKey);
  void mouseEntered(const QString& settingName, const QString& helpText);
  void mouseExited();
  void loupeClosed(bool closed);
  // The window's resize: the scroller left alone while the preset list resizes the window.
  bool shouldAdjustScrollerOnResize() const;
  // Which senders of "PresetThumbSelected" (a thumbnail or a preset panel) belong to this
  // panel's document; installed by whoever opens the panel for a document (none: no sender).
  void setPresetSenderFilter(std::function<bool(const void*)> filter) { presetSenderFilter_ = std::move(filter); }
  bool isPresetSenderOfThisDocument(const void* sender) const override {
    return presetSenderFilter_ && presetSenderFilter_(sender);
  }

  // Hooks of the settings model.
  void populateMethodMenuList() override;
  void selectMethodPopUpItem(int index) override { view_->selectMethodItem(index); }
  QString methodPopUpTitle() const override { return view_->selectedMethodTitle(); }
  void selectProcessRow(int row) override { view_->selectProcessRow(row); }
  void prepareInterfaceForMethod(int method) override;
  void rememberMethodTabFrame() override { view_->rememberMethodTabFrame(); }
  void refreshPresetSelections() override;
  // The pop-up shows the current preset's item, or "Unlisted" when no item has its name.
  void showPresetSelection();
  // Forgets a resumed preset name whose preset gives other settings than the panel holds.
  void dropPresetNameUnlessItsSettings();
  void updateTMPreview(const PreviewRefreshRequest& request) override;
  bool refreshLoupeOnly() const override { return view_->loupeRefreshChecked(); }
  void setUndoEnabled(bool on) override { view_->setUndoEnabled(on); }
  void setRedoEnabled(bool on) override { view_->setRedoEnabled(on); }

 private:
  void chooseStartMethod();
  void setUpEmbeddedControllers();
  void applyMethodChoice(int method);
  void release();

  SettingsAdjustments model_;
  ClientWaitState clientWait_;
  PanelView noView_;
  PanelView* view_ = &noView_;
  EmbeddedPreview* preview_ = nullptr;
  EmbeddedPresets* presets_ = nullptr;
  PanelNeighbours noNeighbours_;
  PanelNeighbours* neighbours_ = &noNeighbours_;
  std::optional<PanelDocument> doc_;
  QVariantMap previewProperties_, presetsProperties_;
  int nbProc_ = 1;
  int clientWaitsForAction_ = 0;
  vt::app::ClientAnswer clientAnswer_{this};
  bool isToneMappingOnly_ = false;
  bool derivedFromSingleRaw_ = false;
  int rowStride_ = 0;
  double previewZoom_ = 0;
  std::function<void()> processHandler_;
  std::function<bool(const void*)> presetSenderFilter_;
};

}  // namespace vt::app::tonemap
