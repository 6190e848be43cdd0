/*
 * Runs the separate preview window: it builds the window, sizes it around the preview image and
 * redraws when the settings change. windowDidLoad() measures the form, places the window, restores
 * method, settings and zoom, and connects the controls last. Later zoom changes are laid out by
 * layOutPreview(), which gets the available room from bestFit(), while settings arrive through
 * receiveUpdateTMPreviewNotif(). Window frames are computed with the origin at the bottom left of
 * the main screen and converted to Qt's top-left origin when a window is moved. The loupe and the
 * thumbnails panel are reached through functions installed from outside, which may be empty.
 */
#include "app/tonemap/qt/ToneMappingPreview.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QScrollArea>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/VTSlider.h"
#include "app/tonemap/bundle_resources.h"
#include "app/tonemap/panel_geometry.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/shell/MiscUtils.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/region_controls.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "ui_ToneMappingPreview.h"

namespace vt::app::tonemap {

using vt::platform::NotificationCenter;
using vt::platform::Preferences;

namespace {

// The three holders below are shared by all preview windows. As statics inside functions they are
// created at first use, so they can be set before a window exists, and they stay empty until then.
ToneMappingPreview::LoupeFactory& loupeFactory() {
  static ToneMappingPreview::LoupeFactory f;
  return f;
}
ToneMappingPreview::LoupeRefresher& loupeRefresher() {
  static ToneMappingPreview::LoupeRefresher f;
  return f;
}
ToneMappingPreview::ThumbnailsPanelFinder& thumbnailsFinder() {
  static ToneMappingPreview::ThumbnailsPanelFinder f;
  return f;
}

// A stored pair of finite numbers; with `exactly`, only an array of exactly two entries.
StoredPair storedPair(const QString& key, bool exactly) {
  Preferences& prefs = Preferences::standard();
  if (!prefs.exists(key)) return std::nullopt;
  const QVariantList list = prefs.arrayForKey(key, {});
  // Without `exactly`, an array of three numbers passes and its first two are used; with it, the
  // same array is refused. Fewer than two entries never pass.
  if (list.size() < 2 || (exactly && list.size() != 2)) return std::nullopt;
  bool ok0 = false, ok1 = false;
  const double a = list[0].toDouble(&ok0), b = list[1].toDouble(&ok1);
  // Text that is no number, infinity and NaN count as nothing stored, so they cannot reach the
  // window geometry.
  if (!ok0 || !ok1 || !std::isfinite(a) || !std::isfinite(b)) return std::nullopt;
  return std::array<double, 2>{a, b};
}

// The main screen's frame in Qt's coordinates (its origin at the top left).
QRectF mainScreenTopLeftFrame() {
  const QRectF f = vt::platform::mainScreenFrame();
  return QRectF(0, 0, f.width(), f.height());
}

FRect frectOf(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// A window's frame in bottom-left screen coordinates.
FRect frameBL(const QWidget* w) {
  return frectOf(vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(w)), mainScreenTopLeftFrame()));
}

// The view the window's controls live in (below the window's menu bar once it has one) and
// the height of the menu bar's row above it (0 without a menu bar). The window's layout is
// brought up to date first, so that the content view has its place below the bar.
QWidget* contentView(QWidget* w, int* barHeight) {
  QWidget* content = vt::app::MainMenu::contentOf(w);
  if (content == w) {
    *barHeight = 0;
    return w;
  }
  if (w->layout()) w->layout()->activate();
  *barHeight = std::max(0, w->height() - content->height());
  return content;
}

// Moves a window so that the top-left point of its frame is (x, top) in bottom-left
// coordinates: the place stored from the frame is the frame's place again.
void moveTopLeftTo(QWidget* w, double x, double top) {
  // The vertical axis is flipped here: on a screen 900 high, a top of 800 becomes y = 100 in Qt's
  // coordinates. Fractions are cut off. The size of the frame is kept.
  const QRectF f = mainScreenTopLeftFrame();
  QRect frame = vt::platform::frameOf(w);
  frame.moveTo(static_cast<int>(x), static_cast<int>(f.height() - top));
  vt::platform::setWindowFrame(w, frame);
}

}  // namespace

TMPreviewWindow::TMPreviewWindow(QWidget* parent) : QWidget(parent) {}

void TMPreviewWindow::closeEvent(QCloseEvent* event) {
  // With no function set, the window closes without asking.
  if (shouldClose && !shouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

// Replaces the functions for all previews, including those already open, since they are looked up
// at each use.
void ToneMappingPreview::setLoupeHooks(LoupeFactory factory, LoupeRefresher refresher) {
  loupeFactory() = std::move(factory);
  loupeRefresher() = std::move(refresher);
}

void ToneMappingPreview::setThumbnailsPanelFinder(ThumbnailsPanelFinder finder) {
  thumbnailsFinder() = std::move(finder);
}

ToneMappingPreview::ToneMappingPreview(MyDocument& document, QObject* parent)
    : WindowController(QStringLiteral("ToneMappingPreview"), parent),
      PreviewPane(PreviewTwin::Separate, QStringLiteral("TMPreviewSizeSettings")),
      doc_(document) {
  // Listens to any sender, because the settings panel may not exist yet.
  // receiveUpdateTMPreviewNotif() drops notifications that come from another document's settings.
  NotificationCenter::defaultCenter().addObserver(
      this, QStringLiteral("tmSettingsUpdated"), nullptr,
      vt::platform::deliverOnMainThread(this, [this](const vt::platform::Notification& n) {
        receiveUpdateTMPreviewNotif(n);
      }));
}

ToneMappingPreview::~ToneMappingPreview() {
  // Deregistered first, so that no notification is sent to a preview being destroyed. Deleting a
  // null pointer is harmless, which covers a preview whose window was never loaded.
  NotificationCenter::defaultCenter().removeObserver(this);
  delete regionControls_.data();
}

QString ToneMappingPreview::windowTitleForDocumentDisplayName(const QString& name) const {
  return QObject::tr("Preview - ") + name;
}

QWidget* ToneMappingPreview::makeWindow() {
  auto* w = new TMPreviewWindow;
  ui_ = std::make_unique<Ui::ToneMappingPreview>();
  ui_->setupUi(w);
  w->setWindowTitle(windowTitleForDocumentDisplayName(doc_.displayName()));
  // Routes the window's close event to windowShouldClose(), where the position is saved.
  w->shouldClose = [this] { return windowShouldClose(); };
  return w;
}

// The address serves as an identity to compare with a notification's sender. An explicitly set
// source wins; otherwise it is the model of this document's settings panel, or null without such a
// panel.
const void* ToneMappingPreview::settingsSource() const {
  if (settingsSource_) return settingsSource_;
  const int i = doc_.hasWinCtrl(QStringLiteral("SettingsAdjustments"));
  if (i < 0) return nullptr;
  auto* panel = dynamic_cast<SettingsPanelController*>(doc_.windowControllers()[static_cast<std::size_t>(i)]);
  return panel ? static_cast<const void*>(&panel->panel().model()) : nullptr;
}

void ToneMappingPreview::windowDidLoad() {
  // While this is set, bestFit() works from stored panel places and layOutPreview() moves no other
  // window. It is cleared at the end of this method.
  isStartUp_ = true;
  // Dark like the settings window beside it.
  vt::app::applyDarkPalette(window());
  // Comes first because the default settings and the zoom tool tips below are read from the
  // renderer.
  renderer_.setDocument(previewDocumentOf(doc_, isLargeFileProc_));
  VTPreview* view = ui_->previewView;
  PreviewOutlets o;
  o.view = view;
  o.scroll = ui_->scrollPreview;
  o.chkPreview = ui_->chkPreview;
  o.chkRefresh = ui_->chkRefresh;
  o.chkSelective = ui_->chkSelective;
  o.txtRefresh = ui_->txtRefresh;
  o.sldPreviewZoom = ui_->sldPreviewZoom;
  o.txtPreviewZoom = ui_->txtPreviewZoom;
  o.btnZoomMinus = ui_->btnZoomMinus;
  o.btnZoomPlus = ui_->btnZoomPlus;
  o.btnFitToScreen = ui_->btnFitToScreen;
  o.cmbMagnetRadius = ui_->cmbMagnetRadius;
  setOutlets(o);
  // The pointer over the whole window, the controls around the preview included.
  new WindowPointerMoves(
      this, window(), [view] { return view->hasMouseTracking(); },
      [this, view](QPointF p) { mouseMoved(view->toPreviewPoint(view->mapFrom(window(), p))); });
  view->onMouseDown = [this](QPointF p) { mouseDown(p); };

  // Layout facts of the window as laid out, then its place on the screen.
  setImageAndView({doc_.wImage(), doc_.hImage()}, {static_cast<double>(view->width()), static_cast<double>(view->height())});
  // These measurements describe the form before any resizing, and later layouts build on them. A
  // window 700 high with the scroll area at y 8 and 600 high gives bandeH_ = 92.
  initWinWidth_ = window()->width();
  bandeH_ = window()->height() - ui_->scrollPreview->height() - ui_->scrollPreview->y();
  leftAndRightMargin_ = 2.0 * ui_->scrollPreview->x();
  {
    // Remembers how far each control under the scroll area lies below the band's start. With the
    // numbers above the band starts at 700 - 92 + 8 = 616, so a control at y 620 is stored with
    // offset 4.
    const int bandTop = static_cast<int>(window()->height() - bandeH_) + 8;
    const int scrollBottom = ui_->scrollPreview->y() + ui_->scrollPreview->height();
    for (QObject* child : window()->children()) {
      auto* c = qobject_cast<QWidget*>(child);
      // Skips child windows, the scroll area itself and whatever starts above its lower edge,
      // since those do not move with the band.
      if (!c || c->isWindow() || c == ui_->scrollPreview || c->y() < scrollBottom) continue;
      bandControls_.emplace_back(c, c->y() - bandTop);
    }
  }
  placeAtStartUp();

  ui_->chkPreview->setChecked(true);
  prepareRefreshLabel();
  fillMagnetRadiusMenu();
  giveZoomControlsToolTips(ui_->sldPreviewZoom, ui_->txtPreviewZoom, ui_->btnZoomMinus, ui_->btnZoomPlus,
                           ui_->chkPreview, renderer_.document().kMax);

  // Method and settings: the last used ones unless the preferences ask for the defaults.
  Preferences& prefs = Preferences::standard();
  // Stands when the preferences ask for defaults: method 1 with the renderer's default settings.
  MethodSettings settings = renderer_.defSettingsData();
  int method = 1;
  if (!prefs.exists(QStringLiteral("ToneMappingInitSettings")) ||
      prefs.intForKey(QStringLiteral("ToneMappingInitSettings"), 1) == 1) {
    if (prefs.exists(QStringLiteral("LastUsedMethod"))) {
      method = prefs.intForKey(QStringLiteral("LastUsedMethod"), 1);
      // Methods above 9 need the source images, their dump path and more than one image. A stored
      // method 12 with a single image therefore becomes 1, and the settings read next are those
      // stored for method 1.
      const bool fusionOk = doc_.lowResSourceImages() && !doc_.sourceImagesDumpPath().isEmpty() && doc_.imagesCount() > 1;
      if (method > 9 && !fusionOk) method = 1;
      if (method < 1 || method > 15) method = 1;
    }
    const QByteArray stored = prefs.dataForKey(QStringLiteral("LastSettingsMethod%1").arg(method));
    // The block is copied byte for byte, so its size must match the structure exactly. A missing
    // block or one of another size gives the method's default settings instead.
    if (stored.size() == static_cast<int>(sizeof(MethodSettings))) {
      std::memcpy(settings.v, stored.constData(), sizeof settings.v);
    } else {
      tmparam_default(method, kKindRgbe, &settings);
    }
  }
  renderer_.setCurrentSettings(method, settings);

  // Runs while isStartUp_ is set and after bandControls_ and the margins are filled, which a
  // layout depends on.
  restoreSizeAndZoom(true);
  activationZoomButtons();
  showZoomText();
  // For large files these two boxes are locked, so the user cannot switch them.
  if (isLargeFileProc_) {
    ui_->chkPreview->setEnabled(false);
    ui_->chkRefresh->setEnabled(false);
  }
  updateMouseTracking();
  // The histogram opens once the tone-mapping windows are shown and the preview drawn: it
  // shows the preview's histogram at once and takes its place beside them.
  if (prefs.stringForKey(QStringLiteral("ShowHistogram"), QString()) != QStringLiteral("NO")) {
    // The timer fires once the event loop runs again, and the window may be closed or gone by
    // then. A missing preference counts as yes: nothing but the text NO keeps the histogram shut.
    QPointer<QWidget> shown(window());
    QTimer::singleShot(0, window(), [this, shown] {
      // The panel opens beside the window being worked in and leaves it the active window.
      if (shown && shown->isVisible()) doc_.viewHistogram();
    });
  }
  buildExposureList(doc_);
  ui_->sldPreviewZoom->setDefaultValue(100);

  // Connected after the initial values are set, so that checking the preview box or restoring the
  // zoom above does not run these handlers.
  QObject::connect(ui_->btnZoomMinus, &QPushButton::clicked, this, [this] { clickZoomMinus(); });
  QObject::connect(ui_->btnZoomPlus, &QPushButton::clicked, this, [this] { clickZoomPlus(); });
  QObject::connect(ui_->btnFitToScreen, &QPushButton::clicked, this, [this] { setFitToScreen(); });
  QObject::connect(ui_->sldPreviewZoom, &QSlider::valueChanged, this, [this] { setPreviewZoomFromSlider(); });
  QObject::connect(ui_->txtPreviewZoom, &QLineEdit::editingFinished, this, [this] { typePreviewZoom(); });
  QObject::connect(ui_->chkPreview, &QCheckBox::toggled, this, [this](bool on) { setPreviewState(on); });
  regionControls_ = attachRegionControls(*this, window(), doc_, true);
  isStartUp_ = false;
}

// Chooses the first position from the stored top-left point, the settings window if it is loaded,
// and the best fit. The point is in bottom-left coordinates, as windowShouldClose() stored it.
void ToneMappingPreview::placeAtStartUp() {
  std::optional<FRect> settings;
  const int i = doc_.hasWinCtrl(QStringLiteral("SettingsAdjustments"));
  if (i >= 0) {
    vt::platform::WindowController* wc = doc_.windowControllers()[static_cast<std::size_t>(i)];
    if (wc->isWindowLoaded()) settings = frameBL(wc->window());
  }
  const FRect V = frectOf(vt::platform::mainScreenVisibleFrame());
  const std::array<double, 2> p =
      startUpTopLeft(V, settingsAdjWindowFrame(settings).w, storedPair(QStringLiteral("TopLeftTMPreviewWindow"), false),
                     bestFit(false));
  moveTopLeftTo(window(), p[0], p[1]);
}

// Collects the screen, this window, the image and the neighbouring panels, and leaves the
// computation to bestFitRectForPreviewWindow(). With moveOthers the result may carry a new x for
// the settings panel, which layOutPreview() applies; this method moves nothing.
PreviewFitRect ToneMappingPreview::bestFit(bool moveOthers) const {
  QWidget* w = ui_->previewView->window();
  int barH = 0;
  const QWidget* content = contentView(w, &barH);
  BestFitInput in;
  in.visible = frectOf(vt::platform::mainScreenVisibleFrame());
  in.frame = frameBL(w);
  // The content below the menu bar: the bar counts with the window's frame.
  in.content = {0, 0, static_cast<double>(content->width()), static_cast<double>(content->height())};
  in.bandeH = bandeH_;
  in.previewW = preview_.w;
  in.image = image_;
  in.moveOthers = moveOthers;
  if (isStartUp_) {
    // The side panels are not open yet: they stand in as their stored places say.
    Preferences& prefs = Preferences::standard();
    const bool showThumbs = prefs.stringForKey(QStringLiteral("ShowPresetThumbnails"), QString()) != QStringLiteral("NO");
    const StartUpPanels panels = startUpSidePanels(
        in.visible, storedPair(QStringLiteral("TMSettingsDialogTopLeft"), false), showThumbs,
        storedPair(QStringLiteral("TopLeftPresetThumbnailsWindow"), true),
        storedPair(QStringLiteral("SizePresetThumbnailsWindow"), true));
    in.settingsPanel = panels.settings;
    in.thumbsPanel = panels.thumbs;
    in.moveOthers = false;
    return bestFitRectForPreviewWindow(in);
  }
  const int i = doc_.hasWinCtrl(QStringLiteral("SettingsAdjustments"));
  if (i >= 0) {
    vt::platform::WindowController* wc = doc_.windowControllers()[static_cast<std::size_t>(i)];
    // A panel that is loaded but hidden takes no room. In that case its field in the input stays
    // unset.
    if (wc->isWindowLoaded() && wc->window()->isVisible()) in.settingsPanel = frameBL(wc->window());
  }
  if (thumbnailsFinder()) {
    // A vertical thumbnails panel counts as a neighbour at the side, a horizontal one as a band at
    // the bottom.
    if (const auto t = thumbnailsFinder()(doc_)) (t->vertical ? in.thumbsPanel : in.bottomBand) = t->frame;
  }
  return bestFitRectForPreviewWindow(in);
}

// Fits the window, scroll area and lower controls to the preview size in preview_, which must be
// set beforehand. It reads all frames first, computes the layout, then applies it from the outside
// in: window, scroll area, band, preview view and finally the settings panel.
void ToneMappingPreview::layOutPreview(bool fit) {
  QWidget* w = window();
  int barH = 0;
  const QWidget* content = contentView(w, &barH);
  SeparateLayoutInput in;
  in.visible = frectOf(vt::platform::mainScreenVisibleFrame());
  in.frame = frameBL(w);
  // The computed content lies below the menu bar: the window is taller by the bar's row.
  in.content = {0, 0, static_cast<double>(content->width()), static_cast<double>(content->height())};
  // The settings panel may be pushed aside when the user changes the zoom, but not for a fit to
  // the screen or during start-up.
  const bool moveOthers = !fit && !isStartUp_;
  in.fit = bestFit(moveOthers);
  in.previewW = preview_.w, in.previewH = preview_.h;
  in.leftAndRightMargin = leftAndRightMargin_;
  in.initWinWidth = initWinWidth_;
  in.bandeH = bandeH_;
  const SeparateLayout l = separateWindowLayout(in);
  // Read before the resize and put back after it, so the window grows or shrinks downwards.
  const int top = vt::platform::frameOf(w).y();
  w->resize(static_cast<int>(l.contentW), static_cast<int>(l.contentH) + barH);
  // Read again because the resize has changed the frame's size; the older frame would undo it.
  QRect frame = vt::platform::frameOf(w);
  frame.moveTo(static_cast<int>(l.x), top);  // the top edge stays
  vt::platform::setWindowFrame(w, frame);
  ui_->scrollPreview->setHorizontalScrollBarPolicy(l.horizontalScroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  ui_->scrollPreview->setVerticalScrollBarPolicy(l.verticalScroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  ui_->scrollPreview->setGeometry(static_cast<int>(l.scrollView.x), 8, static_cast<int>(l.scrollView.w),
                                  static_cast<int>(l.scrollView.h));
  // In selective mode the visibility of this box is left as it is, whatever the width.
  if (!ui_->chkSelective->isChecked()) ui_->chkRefresh->setVisible(!l.narrow);
  // Rebuilds the band's start for the new height. With bandeH_ = 92 and a content height of 900 it
  // is 816, and a control stored with offset 4 goes to y 820. A control that no longer exists is
  // skipped.
  const int band = static_cast<int>(l.contentH - bandeH_) + 8;
  for (const auto& [c, offset] : bandControls_)
    if (c) c->move(c->x(), band + offset);
  ui_->previewView->resize(preview_.w, preview_.h);
  showCalculatedPreview();
  // The settings panel makes room when the preview grew beside it.
  if (moveOthers && in.fit.xMovedSettingsPanel) {
    const int i = doc_.hasWinCtrl(QStringLiteral("SettingsAdjustments"));
    if (i >= 0) {
      vt::platform::WindowController* wc = doc_.windowControllers()[static_cast<std::size_t>(i)];
      if (wc->isWindowLoaded()) {
        QWidget* panel = wc->window();
        const FRect pf = frameBL(panel);
        // Moves the panel sideways only, keeping its top edge, and leaves it alone if it is
        // already in place.
        if (pf.x != *in.fit.xMovedSettingsPanel) moveTopLeftTo(panel, *in.fit.xMovedSettingsPanel, pf.top());
      }
    }
  }
}

void ToneMappingPreview::typePreviewZoom() {
  // The percent sign is optional. Text that is no whole number reads as 0, and typedPreviewZoom()
  // decides what becomes of it; without a result the zoom stays unchanged.
  const auto typed = typedPreviewZoom(ui_->txtPreviewZoom->text().remove(QLatin1Char('%')).toInt(), previewZoom_);
  if (!typed) return;
  if (typed->rewriteField) {
    ui_->txtPreviewZoom->setText(QString::asprintf("%d%%", typed->percent));
    // repaint() draws at once, so the corrected number is visible before the zoom change starts
    // its work.
    ui_->txtPreviewZoom->repaint();
  }
  changePreviewZoomTo(typed->percent);
}

void ToneMappingPreview::setFitToScreen() {
  const PreviewFitRect r = bestFit(false);
  // The fit needs both a width and a height; if either is missing the present size is kept.
  if (!r.wBest || !r.hBest) return;
  fitBaseSizeTo(fitBaseSize(*r.wBest, *r.hBest, image_));
}

void ToneMappingPreview::acceptMouseMoved(bool on) { ui_->previewView->setMouseTracking(on); }

void ToneMappingPreview::receiveUpdateTMPreviewNotif(const vt::platform::Notification& n) {
  // Ignores notifications before the window is loaded, those without a sender and those from other
  // settings. The null test matters because settingsSource() can be null too, and two nulls would
  // match.
  if (!ui_ || n.object == nullptr || n.object != settingsSource()) return;
  const QByteArray block = n.userInfo.value(QStringLiteral("tmData")).toByteArray();
  PreviewRenderer::Request req;
  req.tmMethod = n.userInfo.value(QStringLiteral("tmMethod")).toInt();
  // The span points into block without copying, so block has to outlive the request's use below.
  req.tmData = std::span(reinterpret_cast<const std::uint8_t*>(block.constData()), static_cast<std::size_t>(block.size()));
  // Set when the sender included it; otherwise the request keeps its own initial value.
  if (n.userInfo.contains(QStringLiteral("isSameCoreTm3Param")))
    req.isSameCoreTm3Param = n.userInfo.value(QStringLiteral("isSameCoreTm3Param")).toInt();
  // An ignored request leaves the loupe alone as well. Otherwise an open loupe is refreshed,
  // provided the preview is switched on.
  if (takeRefreshRequest(req, loupeOnlyChecked()) == PreviewRenderer::RequestOutcome::Ignored) return;
  if (ui_->chkPreview->isChecked()) {
    const int i = doc_.hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
    if (i >= 0 && loupeRefresher()) loupeRefresher()(*doc_.windowControllers()[static_cast<std::size_t>(i)], *this);
  }
}

// Opens a loupe if the document has none, otherwise refreshes the open one. Registering it with
// the document is what lets hasWinCtrl() find it next time, so a second click does not create a
// second window.
void ToneMappingPreview::loupeRequested() {
  if (!loupeFactory()) return;
  const int i = doc_.hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
  if (i < 0) {
    // Reports the loupe as open before it is created, which enables the refresh box.
    loupeClosed(false);
    if (vt::platform::WindowController* loupe = loupeFactory()(doc_)) {
      doc_.addWindowController(loupe);
      doc_.showWindows();
    }
  } else if (loupeRefresher()) {
    loupeRefresher()(*doc_.windowControllers()[static_cast<std::size_t>(i)], *this);
  }
}

// The refresh box is usable while a loupe is open and disabled once it closes. Selective mode
// leaves the box untouched, and before the window is loaded there is no box to change.
void ToneMappingPreview::loupeClosed(bool closed) {
  if (!ui_ || ui_->chkSelective->isChecked()) return;
  ui_->chkRefresh->setEnabled(!closed);
}

bool ToneMappingPreview::windowShouldClose() {
  // The window's top-left point in bottom-left screen coordinates.
  const FRect f = frameBL(window());
  // Stores x and the top edge, the same pair placeAtStartUp() reads back, so the window reopens
  // where it was. The frame is read before the document is told of the close.
  QVariantList topLeft{f.x, f.top()};
  Preferences& prefs = Preferences::standard();
  prefs.setArray(QStringLiteral("TopLeftTMPreviewWindow"), topLeft);
  prefs.synchronize();
  doc_.gereClosePourFenetre(this);
  return true;
}

}  // namespace vt::app::tonemap
