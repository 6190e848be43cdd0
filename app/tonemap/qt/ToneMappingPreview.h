// The preview window of the separate-windows interface: the window definition
// "ToneMappingPreview" in a TMPreviewWindow, run over the shared rendering core. It takes the
// document's facts at load, restores its size level and zoom, re-renders on every
// "tmSettingsUpdated" of its own document's settings panel, steps the size level, zooms the
// display, switches to the unprocessed image, follows the pointer with the loupe square and
// sends "histoUpdated". Main thread only.
//
// The document's window factory makes it with `new ToneMappingPreview(document)`.
#pragma once

#include <QPointF>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/tonemap/preview_geometry.h"
#include "app/tonemap/preview_levels.h"
#include "app/tonemap/preview_pointer.h"
#include "app/tonemap/preview_rendering.h"
#include "platform/notification_center.h"
#include "platform/window_controller.h"

class QCloseEvent;
namespace Ui {
class ToneMappingPreview;
}

namespace vt::app {
class MyDocument;
}

namespace vt::app::tonemap {

class VTPreview;

// The window: its close first asks the controller.
class TMPreviewWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TMPreviewWindow(QWidget* parent = nullptr);
  std::function<bool()> shouldClose;

 protected:
  void closeEvent(QCloseEvent* event) override;
};

class ToneMappingPreview : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit ToneMappingPreview(MyDocument& document, QObject* parent = nullptr);
  ~ToneMappingPreview() override;

  // The loupe window ("TMPreviewLoupe") of the regions part: made on the first click and
  // refreshed on later ones. Without a factory a click changes only the click status.
  using LoupeFactory = std::function<vt::platform::WindowController*(MyDocument&)>;
  using LoupeRefresher = std::function<void(vt::platform::WindowController& loupe, ToneMappingPreview& preview)>;
  static void setLoupeHooks(LoupeFactory factory, LoupeRefresher refresher);

  void setIsLargeFileProc(int on) { isLargeFileProc_ = on != 0; }
  void setColorSyncProfileData(const QByteArray& profile) { profile_ = profile; }

  PreviewRenderer& renderer() { return renderer_; }
  MyDocument& doc() { return doc_; }
  int previewSizeLevel() const { return previewSizeLevel_; }
  LevelLimits sizeLimits() const { return limits_; }
  double previewZoom() const { return previewZoom_; }
  IntSize previewSize() const { return preview_; }
  const std::vector<OrderedExposure>& orderedExposureList() const { return exposures_; }
  VTPreview* previewView() const;

  // Commands.
  void clickZoomMinus();
  void clickZoomPlus();
  void setPreviewZoomFromSlider();
  void typePreviewZoom();
  void changePreviewZoomTo(int percent);
  // Returns the window code (0, or −1 / −4 when the rebuild failed and nothing changed).
  int changeBasePreviewSizeLevelTo(int level);
  void setFitToScreen();
  void setPreviewState(bool on);
  void mouseMoved(QPointF previewPoint);
  void mouseDown(QPointF previewPoint);
  void loupeClosed(bool closed);
  QString windowTitleForDocumentDisplayName(const QString& name) const;

  // A "tmSettingsUpdated" request.
  void receiveUpdateTMPreviewNotif(const vt::platform::Notification& n);
  // The settings panel whose requests this preview takes; by default the model of the
  // document's "SettingsAdjustments" window.
  void setSettingsSource(const void* source) { settingsSource_ = source; }

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  const void* settingsSource() const;
  PreviewDocument documentFacts() const;
  int redimPreviewWindow(IntSize base, bool resample, bool fit);
  void showCalculatedPreview();
  void activationZoomButtons();
  void savePreviewSize();
  void restoreSizeAndZoom();
  void showZoomText();
  void updateMouseTracking();
  bool windowShouldClose();
  void refreshing(bool shown);
  void postHistogram(std::span<const int> histo);
  void alertRenderFailure(const RenderResult& r);

  MyDocument& doc_;
  std::unique_ptr<Ui::ToneMappingPreview> ui_;
  PreviewRenderer renderer_{PreviewTwin::Separate};
  const void* settingsSource_ = nullptr;
  bool isStartUp_ = false;
  bool isLargeFileProc_ = false;
  QByteArray profile_;
  IntSize image_;
  SizeF viewInit_;
  LevelLimits limits_;
  int previewSizeLevel_ = 0;
  double previewZoom_ = 1.0;
  IntSize preview_;
  double initWinWidth_ = 0, bandeH_ = 0, leftAndRightMargin_ = 0;
  std::vector<OrderedExposure> exposures_;
};

}  // namespace vt::app::tonemap
