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
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/tonemap/preview_geometry.h"
#include "app/tonemap/preview_levels.h"
#include "app/tonemap/preview_pointer.h"
#include "app/tonemap/preview_rendering.h"
#include "app/tonemap/qt/preview_pane.h"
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

class ToneMappingPreview : public vt::platform::WindowController, public PreviewPane {
  Q_OBJECT
 public:
  explicit ToneMappingPreview(MyDocument& document, QObject* parent = nullptr);
  ~ToneMappingPreview() override;

  // The loupe window ("TMPreviewLoupe") of the regions part: made on the first click and
  // refreshed on later ones. Without a factory a click changes only the click status.
  using LoupeFactory = std::function<vt::platform::WindowController*(MyDocument&)>;
  using LoupeRefresher = std::function<void(vt::platform::WindowController& loupe, ToneMappingPreview& preview)>;
  static void setLoupeHooks(LoupeFactory factory, LoupeRefresher refresher);
  // Where the document's preset thumbnails panel stands (its frame in bottom-left screen
  // coordinates) when it is open on the main screen, and whether it is in vertical mode. The
  // thumbnails part installs the finder; without one the fit leaves that panel out.
  struct ThumbnailsPanelPlace {
    FRect frame;
    bool vertical = true;
  };
  using ThumbnailsPanelFinder = std::function<std::optional<ThumbnailsPanelPlace>(MyDocument&)>;
  static void setThumbnailsPanelFinder(ThumbnailsPanelFinder finder);

  void setIsLargeFileProc(int on) { isLargeFileProc_ = on != 0; }
  void setColorSyncProfileData(const QByteArray& profile) { profile_ = profile; }

  MyDocument& doc() { return doc_; }

  // Commands (the size level, zoom, switch, pointer and click commands are the pane's).
  void clickZoomMinus() { changePreviewSizeLevelUpOrDown(false); }
  void clickZoomPlus() { changePreviewSizeLevelUpOrDown(true); }
  void typePreviewZoom();
  void setFitToScreen();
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
  // The pane's hooks.
  void layOutPreview(bool fit) override;
  const void* histogramSender() const override { return static_cast<const ToneMappingPreview*>(this); }
  void acceptMouseMoved(bool on) override;
  void loupeRequested() override;
  bool startingUp() const override { return isStartUp_; }

  const void* settingsSource() const;
  bool windowShouldClose();
  // The start-up position: the stored top-left point, or beside the settings panel.
  void placeAtStartUp();
  // The best-fit rectangle against the main screen and the side panels.
  PreviewFitRect bestFit(bool moveOthers) const;

  MyDocument& doc_;
  std::unique_ptr<Ui::ToneMappingPreview> ui_;
  // The region controls live on the window but work on this pane: they go before the pane does.
  QPointer<QObject> regionControls_;
  const void* settingsSource_ = nullptr;
  bool isStartUp_ = false;
  double initWinWidth_ = 0, bandeH_ = 0, leftAndRightMargin_ = 0;
  // The controls of the band below the preview with their offsets from the band's top as
  // laid out: the whole band moves with the computed window height.
  std::vector<std::pair<QPointer<QWidget>, int>> bandControls_;
};

}  // namespace vt::app::tonemap
