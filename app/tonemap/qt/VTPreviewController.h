// The live preview inside the single tone-mapping window ("PreviewAndAdjust"): a plain
// controller that the settings panel creates, feeds with its outlets and facts
// (PreviewPanelProperties) while its window loads, and sends every settings change to. It
// renders over the same core and pane as the separate preview window, with the Zevadizu
// Zuruvavuz at its own size, lays the preview's scroll view out inside the window as the
// window is resized, and takes the preview controls of the window: the size-level buttons,
// the zoom slider, the processed/original switch, the fit button and the pointer over the
// window. Main thread only.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <vector>

#include "app/tonemap/SettingsPanel.h"
#include "app/tonemap/preview_geometry.h"
#include "app/tonemap/qt/preview_pane.h"
#include "platform/window_controller.h"

class QWidget;

namespace vt::app {
class MyDocument;
}

namespace vt::app::tonemap {

class RegionControls;

class VTPreviewController : public QObject, public EmbeddedPreview, public PreviewPane {
  Q_OBJECT
 public:
  // `windowSender` is the object the single window's notifications come from: the
  // histogram is sent under it.
  VTPreviewController(MyDocument& document, const void* windowSender, QObject* parent = nullptr);
  ~VTPreviewController() override;

  // The loupe window ("TMPreviewLoupe") of the regions part, as for the separate window.
  using LoupeFactory = std::function<vt::platform::WindowController*(MyDocument&)>;
  using LoupeRefresher = std::function<void(vt::platform::WindowController& loupe, VTPreviewController& preview)>;
  static void setLoupeHooks(LoupeFactory factory, LoupeRefresher refresher);
  // Where "a loupe was opened" goes: the settings panel's loupeClosed (false).
  void setLoupeClosedHandler(std::function<void(bool)> handler) { loupeClosed_ = std::move(handler); }
  // The loupe window of this preview was closed: the settings panel hears loupeClosed YES.
  void loupeWindowClosed() {
    if (loupeClosed_) loupeClosed_(true);
  }
  // The single-window preview of a document, if one exists.
  static VTPreviewController* forDocument(const MyDocument& document);
  // The regions drawn on this preview and its loupe (made when the preview is initialised).
  RegionControls* regionControls() const;

  MyDocument& doc() { return doc_; }
  // The Zevadizu Zuruvavuz render size of the current inputs (of the laid-out view before).
  IntSize tm3BasePreviewSize() const { return renderer_.inputs().hdrInput ? renderer_.inputs().tm3 : tm3Size_; }
  QWidget* adjustAndPreviewWindow() const { return window_; }
  bool isInit() const { return isInit_; }

  // EmbeddedPreview: what the settings panel sends.
  void setInitPreviewObjectProperties(const QVariantMap& properties) override;
  void setBpr(int bpr) override { bpr_ = bpr; }
  void setColorSyncProfileData(const QByteArray& profile) override { profile_ = profile; }
  void setIsLargeFileProc(int on) override { isLargeFileProc_ = on != 0; }
  void initialiseAndSetPreviewSize() override;
  void updateTMPreview(const PreviewRefreshRequest& request) override;
  void changePreviewZoomTo(int percent) override { PreviewPane::changePreviewZoomTo(percent); }
  double shownPreviewZoom() const override { return PreviewPane::previewZoom(); }
  // The window's pointer, at a position in the window's own coordinates.
  void parentWindowMouseMoved(QPointF windowPos);
  void parentWindowMouseDown(QPointF windowPos);

  // The window's preview commands.
  void fitToWindow();
  void changePreviewState();
  void adjustScrollPreview();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void layOutPreview(bool fit) override;
  const void* histogramSender() const override { return windowSender_; }
  void acceptMouseMoved(bool on) override;
  void loupeRequested() override;
  IntSize tm3SizeFor(IntSize base) const override;
  bool startingUp() const override { return isInit_; }
  void connectControls();
  QPointF previewPointOf(QPointF windowPos) const;
  // The view the preview and its controls are placed in: the window, or the content below its
  // menu bar once the window has one. The layout facts are measured in it.
  QWidget* content() const;
  // Follows the content's size: the view that holds the scroll view is watched.
  void watchContent();
  // The preview's layout in the content as it is now.
  EmbeddedPreviewLayout currentLayout() const;

  MyDocument& doc_;
  const void* windowSender_;
  // The region controls live on the window but work on this pane: they go before the pane does.
  QPointer<QObject> regionControls_;
  std::function<void(bool)> loupeClosed_;
  QWidget* window_ = nullptr;
  QWidget* scrollPreset_ = nullptr;
  QPointer<QWidget> content_;
  // The band of controls below the preview, each with its laid-out y in the content, and the
  // band's lowest point above the content's lower edge as laid out.
  std::vector<std::pair<QPointer<QWidget>, int>> band_;
  double bandLow_ = 0;
  int bpr_ = 0;
  int nbProc_ = 1;
  int initMethod_ = 1;
  IntSize tm3Size_;
  bool isInit_ = false;
  bool connected_ = false;
  // Layout facts of the window as laid out (bottom-left, in the window).
  FRect initScrollPreviewRect_, initWinLessThumbsRect_;
  double leftMarginPreview_ = 0, bottomMarginPreview_ = 0, rightMarginPreview_ = 0, rightMarginWindow_ = 0,
         topMarginPreview_ = 0;
};

}  // namespace vt::app::tonemap
