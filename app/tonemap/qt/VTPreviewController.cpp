/*
 * Runs the live preview embedded in a document's single window. setInitPreviewObjectProperties
 * comes first: it takes the widgets and start values from a map and measures the margins of the
 * window as laid out. initialiseAndSetPreviewSize then sets up the renderer, restores size and
 * zoom and connects the controls. From there eventFilter turns resizes and presses into layout and
 * pointer calls, while updateTMPreview passes settings changes to the shared pane. Until the image
 * size is known, image_.w > 0 fails and those events are let through unused.
 */
#include "app/tonemap/qt/VTPreviewController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <map>
#include <type_traits>

#include "app/shell/MyDocument.h"
#include "app/shell/VTSlider.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/region_controls.h"
#include "platform/preferences.h"

namespace vt::app::tonemap {

namespace {

// One hook for the whole process, shared by the previews of all documents and empty until
// setLoupeHooks fills it. As a function-local static it is built on first use, whatever the order
// of static initialisation.
VTPreviewController::LoupeFactory& loupeFactory() {
  static VTPreviewController::LoupeFactory f;
  return f;
}
VTPreviewController::LoupeRefresher& loupeRefresher() {
  static VTPreviewController::LoupeRefresher f;
  return f;
}

// The single-window preview of each document (one at most: the single window is one per document).
std::map<const MyDocument*, VTPreviewController*>& previews() {
  // Keyed by the document's address and owning neither side; the constructor and destructor keep
  // the entries current.
  static std::map<const MyDocument*, VTPreviewController*> m;
  return m;
}

template <class T>
T* outletOf(const QVariantMap& p, const char* key) {
  // A missing key, a value that is no object and an object of another class all give nullptr, so
  // callers test the result.
  return qobject_cast<T*>(p.value(QLatin1String(key)).value<QObject*>());
}

// A widget's frame in a view that holds it, bottom-left coordinates.
FRect frameIn(const QWidget* w, const QWidget* view) {
  // The view must be an ancestor of the widget, as mapTo requires. A widget 20 high whose top is
  // at 500 in a view 600 high gets y = 600 − 500 − 20 = 80.
  const QPoint topLeft = w->mapTo(view, QPoint(0, 0));
  return {static_cast<double>(topLeft.x()), static_cast<double>(view->height() - topLeft.y() - w->height()),
          static_cast<double>(w->width()), static_cast<double>(w->height())};
}

}  // namespace

void VTPreviewController::setLoupeHooks(LoupeFactory factory, LoupeRefresher refresher) {
  loupeFactory() = std::move(factory);
  loupeRefresher() = std::move(refresher);
}

VTPreviewController::VTPreviewController(MyDocument& document, const void* windowSender, QObject* parent)
    : QObject(parent),
      PreviewPane(PreviewTwin::Embedded, QStringLiteral("VTPreviewSizeSettings")),
      doc_(document),
      windowSender_(windowSender) {
  // A second controller for the same document takes over the entry of the first.
  previews()[&doc_] = this;
}

VTPreviewController::~VTPreviewController() {
  // The region controls were attached to this pane, so they are deleted here, while the
  // PreviewPane base still exists.
  delete regionControls_.data();
  if (window_) window_->removeEventFilter(this);
  const auto it = previews().find(&doc_);
  // The entry may by now belong to a newer controller of the same document, which has to stay
  // findable.
  if (it != previews().end() && it->second == this) previews().erase(it);
}

VTPreviewController* VTPreviewController::forDocument(const MyDocument& document) {
  const auto it = previews().find(&document);
  return it == previews().end() ? nullptr : it->second;
}

RegionControls* VTPreviewController::regionControls() const { return qobject_cast<RegionControls*>(regionControls_.data()); }

void VTPreviewController::setInitPreviewObjectProperties(const QVariantMap& p) {
  // An absent, non-numeric or out-of-range value leaves the field as it was; NaN fails both
  // comparisons. The range is tested before the cast because converting a double that does not fit
  // an integer is undefined.
  auto number = [&p](const char* key, auto& field) {
    const QVariant v = p.value(QLatin1String(key));
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (v.isValid() && ok && d >= -1e9 && d <= 1e9) field = static_cast<std::remove_reference_t<decltype(field)>>(d);
  };
  double viewW = viewInit_.w, viewH = viewInit_.h;
  number("basePreviewW", viewW);
  number("basePreviewH", viewH);
  viewInit_ = {viewW, viewH};
  number("nbProc", nbProc_);
  number("CurrentMethod", initMethod_);

  PreviewOutlets o = outlets();
  // An absent key keeps the outlet held so far, so a later call can replace a few widgets. A key
  // that is present but holds the wrong type clears its outlet.
  auto take = [&p](const char* key, auto*& field) {
    if (p.contains(QLatin1String(key))) field = outletOf<std::remove_pointer_t<std::remove_reference_t<decltype(field)>>>(p, key);
  };
  take("vtPreviewView", o.view);
  take("scrollPreview", o.scroll);
  take("chkPreview", o.chkPreview);
  take("chkRefresh", o.chkRefresh);
  take("chkSelective", o.chkSelective);
  take("txtRefresh", o.txtRefresh);
  take("sldPreviewZoom", o.sldPreviewZoom);
  take("txtPreviewZoom", o.txtPreviewZoom);
  take("btnZoomMinus", o.btnZoomMinus);
  take("btnZoomPlus", o.btnZoomPlus);
  take("btnFitToScreen", o.btnFitToScreen);
  take("cmbMagnetRadius", o.cmbMagnetRadius);
  setOutlets(o);
  take("adjustAndPreviewWindow", window_);
  take("scrollPreset", scrollPreset_);

  tm3Size_ = tonemap::tm3BasePreviewSize({static_cast<int>(viewW), static_cast<int>(viewH)},
                                         {doc_.wImage(), doc_.hImage()});

  // The layout facts of the window as laid out, in the view that holds the preview: the menu
  // bar's row the window gets when it is shown lies outside it.
  if (window_ && o.scroll && o.scroll->parentWidget()) {
    QWidget* c = o.scroll->parentWidget();
    const FRect I = frameIn(o.scroll, c);
    // Without a preset list, a zero-width frame at the right edge stands in for it, so the same
    // formulas hold. With a content 1000 wide, a preview from 20 to 720 and a list from 740 to
    // 980, the preview's right margin is 20, the window's is 20 and the width less the list is
    // 760.
    const FRect T = scrollPreset_ ? frameIn(scrollPreset_, c) : FRect{static_cast<double>(c->width()), 0, 0, 0};
    const double W = c->width(), H = c->height();
    initScrollPreviewRect_ = I;
    leftMarginPreview_ = I.x;
    bottomMarginPreview_ = I.y;
    rightMarginPreview_ = T.x - I.right();
    rightMarginWindow_ = W - T.right();
    topMarginPreview_ = H - I.top();
    initWinLessThumbsRect_ = {0, 0, W - T.w, H};
    // The controls below the preview: they move together, clear of it.
    band_.clear();
    double lowest = I.y;
    for (QWidget* v : std::initializer_list<QWidget*>{o.chkPreview, o.txtRefresh, o.chkRefresh, o.sldPreviewZoom,
                                                      o.txtPreviewZoom, o.btnFitToScreen, o.btnZoomMinus,
                                                      o.btnZoomPlus, outletOf<QWidget>(p, "boxSelectionMode")}) {
      // y() is relative to the parent, so a control with another parent has no comparable offset
      // and stays out of the band.
      if (!v || v->parentWidget() != c) continue;
      // The laid-out y is kept, and adjustScrollPreview adds its shift to this value rather than
      // to the current position; otherwise the band would drift further with each resize.
      band_.push_back({v, v->y()});
      lowest = std::min(lowest, frameIn(v, c).y);
    }
    // A control reaching below the view's bottom edge would give a negative height, which counts
    // as 0.
    bandLow_ = std::max(0.0, lowest);
  }
}

void VTPreviewController::initialiseAndSetPreviewSize() {
  // The image facts come from the document itself, so that they always describe the pixels
  // the preview reads.
  renderer_.setDocument(previewDocumentOf(doc_, isLargeFileProc_));
  // isLargeFileProc_ has to be set before this method runs: it goes into the document facts above
  // and disables two checkboxes below.
  renderer_.setNbProc(nbProc_);
  renderer_.setCurMethod(initMethod_);
  setImageAndView({doc_.wImage(), doc_.hImage()}, viewInit_);
  const PreviewOutlets& o = outlets();
  // Without a frame the viewport fills the scroll view's geometry, so a preview of exactly that
  // size needs no scroll bars.
  if (o.scroll) o.scroll->setFrameShape(QFrame::NoFrame);
  if (o.view) o.view->move(0, 0);

  prepareRefreshLabel();
  fillMagnetRadiusMenu();
  restoreSizeAndZoom(false);
  showZoomText();
  if (isLargeFileProc_) {
    if (o.chkPreview) o.chkPreview->setEnabled(false);
    if (o.chkRefresh) o.chkRefresh->setEnabled(false);
  }
  updateMouseTracking();
  buildExposureList(doc_);
  if (o.sldPreviewZoom) o.sldPreviewZoom->setDefaultValue(100);
  // The regions and the loupe: the selection-mode controls sit in the single window.
  if (!regionControls_ && window_) regionControls_ = attachRegionControls(*this, window_, doc_, false);
  // Connected last, so that on the first run a control changed by the steps above does not call
  // back into a half-prepared pane.
  connectControls();
}

void VTPreviewController::connectControls() {
  // Connecting twice would run each command twice per click. The connections belong to the outlets
  // held at the first call.
  if (connected_) return;
  connected_ = true;
  const PreviewOutlets& o = outlets();
  // The window's preview controls: the panel hands them over with its outlets.
  if (o.btnZoomMinus)
    connect(o.btnZoomMinus, &QAbstractButton::clicked, this, [this] { changePreviewSizeLevelUpOrDown(false); });
  if (o.btnZoomPlus)
    connect(o.btnZoomPlus, &QAbstractButton::clicked, this, [this] { changePreviewSizeLevelUpOrDown(true); });
  if (o.btnFitToScreen) connect(o.btnFitToScreen, &QAbstractButton::clicked, this, [this] { fitToWindow(); });
  if (o.sldPreviewZoom)
    connect(o.sldPreviewZoom, &QAbstractSlider::valueChanged, this, [this] { setPreviewZoomFromSlider(); });
  if (o.chkPreview) connect(o.chkPreview, &QAbstractButton::toggled, this, [this] { changePreviewState(); });
  // The window's pointer and its resizing.
  if (o.scroll) o.scroll->installEventFilter(this);
  watchContent();
  if (window_) {
    window_->installEventFilter(this);
    new WindowPointerMoves(
        this, window_, [this] { return window_ && window_->hasMouseTracking() && image_.w > 0; },
        [this](QPointF p) { parentWindowMouseMoved(p); });
  }
  // The preview ends before the preset list, which moves and widens with its thumbnails.
  if (scrollPreset_) scrollPreset_->installEventFilter(this);
}

// The view that holds the scroll view, or the window while there is none. It is looked up anew
// because the scroll view can be moved to another parent.
QWidget* VTPreviewController::content() const {
  const PreviewOutlets& o = outlets();
  return o.scroll && o.scroll->parentWidget() ? o.scroll->parentWidget() : window_;
}

void VTPreviewController::watchContent() {
  QWidget* c = content();
  if (c == content_) return;
  // The window keeps its filter, installed by connectControls: removing it when the content moves
  // out of the window would end its press and resize handling.
  if (content_ && content_ != window_) content_->removeEventFilter(this);
  content_ = c;
  if (content_ && content_ != window_) content_->installEventFilter(this);
}

bool VTPreviewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scrollPreset_ && image_.w > 0 && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
    adjustScrollPreview();
  // The menu bar's row puts the window's views into a content view of their own, which the
  // window's layout resizes after the window.
  if (watched == outlets().scroll && event->type() == QEvent::ParentChange) watchContent();
  // When the content is the window itself, its resize is handled below, and the test avoids a
  // second layout.
  if (watched == content_ && content_ != window_ && event->type() == QEvent::Resize && image_.w > 0)
    adjustScrollPreview();
  if (watched == window_ && image_.w > 0) {
    switch (event->type()) {
      // VTPreview passes its press on to QWidget, which ignores it, so a click on the picture can
      // climb through the parents and arrive here in window coordinates.
      case QEvent::MouseButtonPress:
        parentWindowMouseDown(static_cast<QMouseEvent*>(event)->position());
        break;
      case QEvent::Resize:
        adjustScrollPreview();
        break;
      default:
        break;
    }
  }
  // The base returns false, so the watched widgets still receive these events.
  return QObject::eventFilter(watched, event);
}

QPointF VTPreviewController::previewPointOf(QPointF windowPos) const {
  VTPreview* view = outlets().view;
  // Without a view or window the point lies left of and below the preview, hence outside it.
  if (!view || !window_) return {-1, -1};
  return view->toPreviewPoint(view->mapFrom(window_, windowPos));
}

void VTPreviewController::parentWindowMouseMoved(QPointF windowPos) { mouseMoved(previewPointOf(windowPos)); }

void VTPreviewController::parentWindowMouseDown(QPointF windowPos) { mouseDown(previewPointOf(windowPos)); }

// The tracking flag is also the condition given to WindowPointerMoves, so it must be changed here
// and not just treated as a delivery setting.
void VTPreviewController::acceptMouseMoved(bool on) {
  if (window_) window_->setMouseTracking(on);
}

IntSize VTPreviewController::tm3SizeFor(IntSize base) const { return tonemap::tm3BasePreviewSize(base, image_); }

// The fit flag is unused: the scroll view adapts to the window, not the window to the preview. The
// view is resized before adjustScrollPreview, since currentLayout reads its size.
void VTPreviewController::layOutPreview(bool) {
  const PreviewOutlets& o = outlets();
  if (!o.view) return;
  o.view->resize(preview_.w, preview_.h);
  showCalculatedPreview();
  adjustScrollPreview();
  // A preview taller than its scroll view shows its top.
  if (o.scroll) o.scroll->verticalScrollBar()->setValue(0);
}

// Combines the rectangles measured at load with the present sizes of content, list and view; a
// missing widget counts as 0.
EmbeddedPreviewLayout VTPreviewController::currentLayout() const {
  const PreviewOutlets& o = outlets();
  QWidget* c = content();
  const double thumbsW = scrollPreset_ ? scrollPreset_->width() : 0;
  const double viewW = o.view ? o.view->width() : 0, viewH = o.view ? o.view->height() : 0;
  return embeddedPreviewLayout(initScrollPreviewRect_, initWinLessThumbsRect_, c ? c->width() : 0,
                               c ? c->height() : 0, thumbsW, viewW, viewH, bandLow_);
}

void VTPreviewController::adjustScrollPreview() {
  const PreviewOutlets& o = outlets();
  QWidget* c = content();
  // A zero width means that the layout was not measured, so there is nothing to scale from.
  if (!c || !o.scroll || !o.view || initScrollPreviewRect_.w <= 0) return;
  const EmbeddedPreviewLayout layout = currentLayout();
  const FRect& f = layout.scroll;
  // The band of controls below the preview keeps clear of it.
  for (const auto& [v, y] : band_)
    if (v && v->parentWidget() == c) v->move(v->x(), y + static_cast<int>(layout.bandShift));
  // Back to Qt's top-left origin: in a content 700 high, a rectangle at y = 80 and 450 high starts
  // at 700 − 530 = 170.
  QRect g(static_cast<int>(f.x), static_cast<int>(c->height() - (f.y + f.h)), static_cast<int>(f.w),
          static_cast<int>(f.h));
  // A window held narrower than its preset list needs (the screen's edge) narrows the
  // preview, which never lies under the list.
  if (scrollPreset_ && scrollPreset_->parentWidget() == o.scroll->parentWidget()) {
    // With the list at 740 and a margin of 20 the preview must end at 720: one starting at 20 and
    // 750 wide is cut to 700. A list left of the preview's start gives width 0, not a negative
    // one.
    const int end = scrollPreset_->x() - static_cast<int>(rightMarginPreview_);
    if (g.x() + g.width() > end) g.setWidth(std::max(0, end - g.x()));
  }
  o.scroll->setGeometry(g);
}

void VTPreviewController::fitToWindow() {
  QWidget* c = content();
  if (!c) return;
  const double thumbsW = scrollPreset_ ? scrollPreset_->width() : 0;
  // A content 1200 wide with three margins of 20 and a list of 240 leaves 900.
  const double availW = c->width() - (leftMarginPreview_ + rightMarginPreview_ + thumbsW + rightMarginWindow_);
  // The height between the views above the preview and its band of controls.
  const double availH = currentLayout().roomH;
  const IntSize base = fitBaseSize(availW, availH, image_);
  // The Zevadizu Zuruvavuz size follows the base size, as for a size level: sized from the
  // available area it could keep that area's proportions instead of the image's.
  fitBaseSizeTo(base, tm3SizeFor(base));
}

void VTPreviewController::changePreviewState() { setPreviewState(previewOn()); }

void VTPreviewController::updateTMPreview(const PreviewRefreshRequest& request) {
  if (request.tmMethod == 0) return;
  isInit_ = request.isInit && *request.isInit == 1;
  PreviewRenderer::Request r;
  r.tmMethod = request.tmMethod;
  // The span points into the request's byte array without copying, so the request must outlive the
  // handling of r.
  r.tmData = std::span(reinterpret_cast<const std::uint8_t*>(request.tmData.constData()),
                       static_cast<std::size_t>(request.tmData.size()));
  r.isSameCoreTm3Param = request.isSameCoreTm3Param;
  const bool loupeOnly = request.refreshLoupeOnly && *request.refreshLoupeOnly == 1;
  const auto outcome = takeRefreshRequest(r, loupeOnly);
  // An ignored request also skips the histogram and the loupe.
  if (outcome == PreviewRenderer::RequestOutcome::Ignored) return;
  // The histogram opens on a start-up request that was rendered; an unset preference counts as
  // consent, as it differs from NO.
  if (outcome == PreviewRenderer::RequestOutcome::Rendered && isInit_ &&
      vt::platform::Preferences::standard().stringForKey(QStringLiteral("ShowHistogram"), QString()) !=
          QStringLiteral("NO"))
    doc_.viewHistogram();
  // While the unprocessed image is shown, an open loupe is left as it is.
  if (previewOn()) {
    const int i = doc_.hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
    if (i >= 0 && loupeRefresher()) loupeRefresher()(*doc_.windowControllers()[static_cast<std::size_t>(i)], *this);
  }
}

void VTPreviewController::loupeRequested() {
  // Without a factory the click has no effect here, even if a loupe is open.
  if (!loupeFactory()) return;
  const int i = doc_.hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
  if (i < 0) {
    if (loupeClosed_) loupeClosed_(false);
    // The factory may return null, in which case nothing is registered or shown. A loupe
    // registered here is found by hasWinCtrl on later clicks and refreshed instead of made again.
    if (vt::platform::WindowController* loupe = loupeFactory()(doc_)) {
      doc_.addWindowController(loupe);
      doc_.showWindows();
    }
  } else if (loupeRefresher()) {
    loupeRefresher()(*doc_.windowControllers()[static_cast<std::size_t>(i)], *this);
  }
}

}  // namespace vt::app::tonemap
