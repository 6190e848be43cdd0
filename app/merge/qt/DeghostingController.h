// The "Deghosting Options" dialog: automatic ghost removal with a strength and a base photo,
// or selective removal of regions drawn on a merged preview, with a reduced merge previewing
// either. Its state and rules live in DeghostingModel and the selection view's
// SelectionRegions; this window shows them and forwards the user's actions. The merge run
// creates it after alignment, runs it modally and reads the choice after OK.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRectF>

#include <memory>
#include <optional>

#include "app/merge/qt/PreprocessingController.h"
#include "app/merge/qt/deghosting_model.h"
#include "platform/window_controller.h"

class QTextBrowser;

namespace Ui {
class DeghostingOptions;
}

namespace vt::app {

class VTSelectionImageView;

class DeghostingController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  // The preview box the merge run passes.
  static constexpr int kPreviewBoxWidth = 1125;
  static constexpr int kPreviewBoxHeight = 843;
  static constexpr int kZoomSliderMax = 100;

  DeghostingController();
  ~DeghostingController() override;

  // Inputs, set before the window loads.
  void setImageCount(int n) { model_.setImageCount(n); }
  void setDeltaT(std::vector<float> deltaT) { model_.setDeltaT(std::move(deltaT)); }
  void setExifExpoArr(std::vector<QByteArray> records) { model_.setExifExpoArr(std::move(records)); }
  void setCamCurve(std::vector<float> curve) { model_.setCamCurve(std::move(curve)); }
  int downsizeSourcePhotosForPreview(std::span<const std::uint8_t> stack, std::span<const std::int32_t> sourceDims,
                                     std::span<const std::int32_t> previewDims) {
    return model_.downsizeSourcePhotosForPreview(stack, sourceDims, previewDims);
  }
  // The screen's visible frame used at opening (the primary screen's when unset).
  void setVisibleFrame(const QRectF& frame) { visibleFrame_ = frame; }

  // What the merge run reads after OK.
  int deghostingMethod() const;
  int valSldDeghostingStrength() const;
  int valIndexBasePhoto() const { return model_.indexBasePhoto; }
  void extractGhostingMask();
  // What the merge run takes after OK: the method, strength and base photo, and for the
  // selective method the full-size masks with their photos.
  DeghostingAnswer answerAfterOk();
  const std::vector<SelectionMask>& ghostedMasks() const { return model_.ghostedMasks; }
  const std::vector<int>& photoAssignedGhostedRects() const { return model_.photoAssignedGhostedRects; }

  DeghostingModel& model() { return model_; }
  VTSelectionImageView* selectionImageView() const { return view_; }
  float previewZoom() const { return previewZoom_; }
  QSize previewSize() const { return {previewW_, previewH_}; }
  const Margins& margins() const { return margins_; }

  // The actions of the window's controls.
  void setDeghostSelective();
  void setDeghostAutomatic();
  void setDeghostingStrength(int value);  // while dragging: display only
  void sliderDone();
  void typeDeghostingStrength();
  void setPreviewDeghosting();
  void setQuickSelectionMode();
  void clickPreview();
  void setBrightnessPreview();
  void setPreviewZoom();
  void clickHelpHtml();
  void clickHelpVideo() {}  // the tutorial video's address is not set in this build
  void clickOK();
  void clickCancel();

  void updateDeghostingStrength(int s, bool sliderNeedsUpdate);
  void refreshAutoDeghostingPreview();
  void updateTonemappedPreview();
  void changePreviewZoomTo(int z);
  void zoomPreview();
  void adjustScrollPreviewFrame();
  QTextBrowser* htmlView() const { return htmlView_; }
  // The quick tutorial's page in the resources.
  static QString tutorialPath();

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void syncModel();
  void showPreview(const QImage& image);
  bool showCachedPreview();
  QImage computePreview();
  void changeDeghostingMethod();
  void applyDeghostingMethod();
  void tabChanged(int index);
  // The screen's area for the window's content: the available area less the window manager's
  // frame; after the window is shown, its whole frame is brought onto that area.
  QRectF screenAreaForContent();
  void fitFrameOnScreen();
  void adjustSelectiveHelpMessage();
  void calculateBestExposure(const QVariantMap& userInfo);
  void tableViewSelectionDidChange();
  void fillTable();
  void installContextualHelp();
  void sliderDoubleClicked(const void* slider);

  std::unique_ptr<Ui::DeghostingOptions> ui_;
  DeghostingModel model_;
  VTSelectionImageView* view_ = nullptr;
  QPointer<QWidget> panelHelp_;  // a window of the dialog's, deleted with it
  QTextBrowser* htmlView_ = nullptr;
  std::optional<QRectF> visibleFrame_;
  Margins margins_;
  QRect help1Frame_;
  float previewZoom_ = 1.0f;
  int previewW_ = 0, previewH_ = 0;
  std::vector<std::pair<QWidget*, QString>> arrControls_;
};

// Runs the dialog over the aligned stack of a merge run (modally, the application's other
// windows still served), stores its frame under "WindowDimDeghostingOptions" and returns the
// choice with full-size masks.
DeghostingAnswer runDeghostingDialog(const MergeRun& run);

}  // namespace vt::app
