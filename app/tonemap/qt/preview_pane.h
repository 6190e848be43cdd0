// What the two live previews share on their widgets: the separate preview window and the
// preview pane of the single window run the same size levels, zoom, processed/original
// switch, pointer square, click, "Refreshing..." label, stored size and histogram feed over
// the rendering core, and differ only through the hooks below (where the preview is laid
// out, who sends the histogram, what accepts mouse-moved events, what a click opens) and
// the key the size is stored under. Main thread only.
#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

#include <span>
#include <vector>

#include "app/tonemap/preview_levels.h"
#include "app/tonemap/preview_pointer.h"
#include "app/tonemap/preview_rendering.h"

class QAbstractButton;
class QComboBox;
class QImage;
class QLabel;
class QLineEdit;
class QScrollArea;
class QWindow;

namespace vt::app {
class MyDocument;
class VTSlider;
}  // namespace vt::app

namespace vt::app::tonemap {

class VTPreview;

// The outlets of the preview area; any of them may be missing.
struct PreviewOutlets {
  VTPreview* view = nullptr;
  QScrollArea* scroll = nullptr;
  QAbstractButton* chkPreview = nullptr;
  QAbstractButton* chkRefresh = nullptr;
  QAbstractButton* chkSelective = nullptr;
  QLabel* txtRefresh = nullptr;
  vt::app::VTSlider* sldPreviewZoom = nullptr;
  QLineEdit* txtPreviewZoom = nullptr;
  QAbstractButton* btnZoomMinus = nullptr;
  QAbstractButton* btnZoomPlus = nullptr;
  QAbstractButton* btnFitToScreen = nullptr;
  QComboBox* cmbMagnetRadius = nullptr;
};

// A rendered preview as a picture of its own (a copy) in display colours: with the document's
// ICC profile, its pixels are converted from that profile to sRGB. Null for an empty one or an
// unsupported sample count.
QImage previewQImage(const PreviewImage& img, const QByteArray& profile = {});
// `image`, whose pixels are in the colour space of `profile`, in sRGB; unchanged without a
// usable profile or for an sRGB one.
QImage shownInDisplayColours(QImage image, const QByteArray& profile);
// What a preview renders of a document: its size, kind, pixels and source data as they are
// in the document, so that every span describes the buffer it borrows.
PreviewDocument previewDocumentOf(const MyDocument& doc, bool largeFile);
// An entry of a stored dictionary as an int within [lo, hi], else the fallback.
int storedPreviewInt(const QVariantMap& m, const char* key, int fallback, int lo, int hi);
// The alert titled "Error" with an "OK" button.
void alertPreviewError(const QString& text);

// The pointer's moves over a window, without a button held, as the desktop reports them to
// the window: taken from the window's QWindow before they reach the widget under the pointer,
// which drops them unless it tracks the mouse itself. A preview follows the pointer over its
// whole window this way, its controls included. `accepts` tells whether the window takes
// such moves at the moment; `moved` gets each one in the window's coordinates. It lives as
// long as `owner`, the object the two functions belong to.
class WindowPointerMoves : public QObject {
 public:
  WindowPointerMoves(QObject* owner, QWidget* window, std::function<bool()> accepts, std::function<void(QPointF)> moved);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchWindowHandle();

  QPointer<QWidget> window_;
  QPointer<QWindow> handle_;
  std::function<bool()> accepts_;
  std::function<void(QPointF)> moved_;
};

// The tool tips of the zoom controls and the Preview box; `exposures` is the number of
// photos the document keeps (more than one: the box switches to the photo at normal exposure).
void giveZoomControlsToolTips(QWidget* slider, QWidget* field, QWidget* minus, QWidget* plus, QWidget* preview,
                              int exposures);

class PreviewPane {
 public:
  PreviewPane(PreviewTwin twin, QString sizeSettingsKey);
  virtual ~PreviewPane();
  PreviewPane(const PreviewPane&) = delete;
  PreviewPane& operator=(const PreviewPane&) = delete;

  PreviewRenderer& renderer() { return renderer_; }
  int previewSizeLevel() const { return previewSizeLevel_; }
  LevelLimits sizeLimits() const { return limits_; }
  double previewZoom() const { return previewZoom_; }
  IntSize previewSize() const { return preview_; }
  IntSize imageSize() const { return image_; }
  bool isLargeFileProc() const { return isLargeFileProc_; }
  // The document's ICC profile the shown pictures are converted from (empty: none).
  const QByteArray& colorSyncProfileData() const { return profile_; }
  const std::vector<OrderedExposure>& orderedExposureList() const { return exposures_; }
  VTPreview* previewView() const { return out_.view; }

  // Applies a size level (clamped to the limits): the inputs are rebuilt at its size and
  // the preview rendered again; on a failure the old level, sizes and picture stay and
  // "Could not resize preview." is shown. Returns the window code (0, −1 or −4).
  int changeBasePreviewSizeLevelTo(int level);
  // The zoom buttons: one level down or up within the limits, the zoom back to 100 %.
  void changePreviewSizeLevelUpOrDown(bool up);
  // The display zoom in percent, without rendering again; stored with the size.
  void changePreviewZoomTo(int percent);
  // The zoom slider: a new value changes the zoom; the same value does nothing.
  void setPreviewZoomFromSlider();
  // The processed / original switch.
  void setPreviewState(bool on);
  // The pointer and a click, in preview coordinates (origin bottom left).
  void mouseMoved(QPointF previewPoint);
  void mouseDown(QPointF previewPoint);

 protected:
  // Step 4 of a resize: place the preview and what is around it.
  virtual void layOutPreview(bool fit) = 0;
  // The object of "histoUpdated".
  virtual const void* histogramSender() const = 0;
  // Whether the window hands mouse-moved events to the preview.
  virtual void acceptMouseMoved(bool on) = 0;
  // A click that asks for the loupe: open it, or refresh the open one.
  virtual void loupeRequested() = 0;
  // The Zevadizu Zuruvavuz size of a base size (the single window only).
  virtual IntSize tm3SizeFor(IntSize /*base*/) const { return {}; }
  // Whether the "Refreshing..." label shows around a render even with continuous refresh.
  virtual bool startingUp() const { return false; }

  void setOutlets(const PreviewOutlets& o) { out_ = o; }
  const PreviewOutlets& outlets() const { return out_; }
  // The image, the view as laid out (the size of level 0) and the level limits.
  void setImageAndView(IntSize image, SizeF viewInit);
  // Rebuilds (resample) at `base`, computes the displayed size and lays it out. A failed
  // rebuild changes nothing and returns its code.
  int redimPreviewWindow(IntSize base, bool resample, bool fit, IntSize tm3 = {});
  // The common end of the fit commands: the base size at 100 %, then the zoom controls, the
  // nearest level and the stored size. Returns the window code.
  int fitBaseSizeTo(IntSize base, IntSize tm3 = {});
  // The stored level and zoom (and, when allowed, the stored base size), or level 0.
  void restoreSizeAndZoom(bool useStoredBaseSize);
  // The loupe-only box is checked.
  bool loupeOnlyChecked() const;
  bool previewOn() const;
  bool selectionModeOn() const;
  // Takes a refresh request; shows the new picture or alerts.
  PreviewRenderer::RequestOutcome takeRefreshRequest(const PreviewRenderer::Request& r, bool loupeOnly);
  void activationZoomButtons();
  void savePreviewSize();
  void showZoomText();
  void showCalculatedPreview();
  void updateMouseTracking();
  void prepareRefreshLabel();
  void buildExposureList(const MyDocument& doc);
  void fillMagnetRadiusMenu();
  void alertRenderFailure(const RenderResult& r);

  PreviewRenderer renderer_;
  bool isLargeFileProc_ = false;
  QByteArray profile_;
  IntSize image_;
  SizeF viewInit_;
  LevelLimits limits_;
  int previewSizeLevel_ = 0;
  double previewZoom_ = 1.0;
  IntSize preview_;
  std::vector<OrderedExposure> exposures_;

 private:
  void refreshing(bool shown);
  void postHistogram(std::span<const int> histo);

  QString sizeSettingsKey_;
  PreviewOutlets out_;
};

}  // namespace vt::app::tonemap
