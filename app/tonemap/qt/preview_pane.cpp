/*
 * Drives the preview of a tone-mapping window: it gathers a document's buffers and sizes for
 * rendering, turns the renderer's bitmaps into pictures for the view, and keeps size level, zoom,
 * stored settings and controls in step. Size changes go through redimPreviewWindow, which has the
 * renderer rebuild its inputs, while a zoom change only alters the displayed size. Refresh
 * requests pass through takeRefreshRequest, which shows the new picture or reports the failure.
 * setImageAndView has to come before the size methods, since they rely on its sizes and level
 * limits. Controls that a window does not have are null and are skipped.
 */
#include "app/tonemap/qt/preview_pane.h"

#include <QColorSpace>

#include <QAbstractButton>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWindow>

#include <algorithm>
#include <cstring>

#include "app/shell/MyDocument.h"
#include "app/shell/VTSlider.h"
#include "app/tonemap/bundle_resources.h"
#include "app/tonemap/panel_geometry.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/zoom_button_icon.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"

namespace vt::app::tonemap {

using vt::platform::NotificationCenter;
using vt::platform::Preferences;

// An empty image, or a sample count other than 1, 3 or 4, gives a null picture.
QImage previewQImage(const PreviewImage& img, const QByteArray& profile) {
  if (!img || (img.spp != 1 && img.spp != 3 && img.spp != 4)) return {};
  const QImage::Format f = img.spp == 3   ? QImage::Format_RGB888
                           : img.spp == 4 ? QImage::Format_RGBA8888
                                          : QImage::Format_Grayscale8;
  // The row length is passed because these rows have no padding, while QImage would assume rows
  // aligned to 4 bytes: 5 RGB pixels take 15 bytes here, not 16. The inner QImage only borrows the
  // buffer, so copy() is what lets the picture outlive img.
  QImage out = QImage(img.pixels.get(), img.w, img.h, img.w * img.spp, f).copy();
  return shownInDisplayColours(std::move(out), profile);
}

QImage shownInDisplayColours(QImage image, const QByteArray& profile) {
  // The pixels are in the document's colour space: tagged with its profile, they are turned
  // into the display's (sRGB) colours so that they look as the document's do.
  if (profile.isEmpty() || image.isNull()) return image;
  // A profile Qt cannot read leaves the pixels as they are, and one that is already sRGB needs no
  // conversion.
  const QColorSpace space = QColorSpace::fromIccProfile(profile);
  if (!space.isValid() || space == QColorSpace(QColorSpace::SRgb)) return image;
  // This only tags the image and changes no pixel; the conversion below needs the tag to know its
  // source space.
  image.setColorSpace(space);
  image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));
  return image;
}

PreviewDocument previewDocumentOf(const MyDocument& doc, bool largeFile) {
  PreviewDocument d;
  d.width = doc.wImage();
  d.height = doc.hImage();
  d.spp = doc.spp();
  d.kMax = std::max(1, doc.imagesCount());
  d.flipOrig = doc.flipOrig();
  d.largeFile = largeFile;
  const auto& ldr = doc.imageDataLDR();
  if (doc.bps() == 16 || doc.bps() == 8) {
    d.docType = doc.bps() == 16 ? 1 : 2;
    const std::int64_t bpr = ldr ? ldr->bytesPerRow() : 0;
    // The stride counts samples, not bytes: a 16-bit RGB row of 100 pixels in 600 bytes gives 300,
    // while for 8 bits the two are equal. Without LDR data it is 0.
    d.rowStride = static_cast<int>(doc.bps() == 16 ? bpr / 2 : bpr);
    if (ldr) d.imageDataLDR = {ldr->data(), ldr->dataSize()};
  } else {
    // Any depth other than 8 or 16 bits is taken as HDR, whose rows are described as unpadded.
    d.docType = 0;
    d.rowStride = d.width * d.spp;
    if (doc.imageDataHDR()) d.imageDataHDR = doc.imageDataHDR()->bytes();
  }
  if (doc.lowResSourceImages()) d.lowResSourceImages = doc.lowResSourceImages()->bytes();
  // The mask and its index list are taken together or not at all, so a reader never meets one
  // without the other.
  if (const auto& g = doc.ghostingMaskInfo(); g && !g->ghostMask.empty() && !g->indexFixedExpo.empty()) {
    d.ghostMask = g->ghostMask;
    d.indexFixedExpo = g->indexFixedExpo;
  }
  if (const auto& o = doc.orderedPhotosArr(); o && o->size() >= sizeof(std::int32_t)) {
    // The raw bytes become 32-bit integers and an incomplete last one is dropped: 10 bytes give 2
    // entries. memcpy makes no demand on the alignment of the source.
    d.orderedPhotos.resize(o->size() / sizeof(std::int32_t));
    std::memcpy(d.orderedPhotos.data(), o->data(), d.orderedPhotos.size() * sizeof(std::int32_t));
  }
  d.estimatedDynamicRange = doc.estimatedDynamicRange();
  d.pixMoy = doc.pixMoy();
  return d;
}

// A missing, non-numeric or out-of-range entry gives the fallback. The range is checked before the
// cast, since converting a double that int cannot hold is undefined, and the negated test also
// rejects NaN. Fractions are cut off: 2.7 becomes 2.
int storedPreviewInt(const QVariantMap& m, const char* key, int fallback, int lo, int hi) {
  bool ok = false;
  const double d = m.value(QLatin1String(key)).toDouble(&ok);
  if (!ok || !(d >= lo && d <= hi)) return fallback;
  return static_cast<int>(d);
}

void alertPreviewError(const QString& text) {
  vt::platform::Prompts::current().alert({QObject::tr("Error"), text, QString(), {QStringLiteral("OK")}});
}

WindowPointerMoves::WindowPointerMoves(QObject* owner, QWidget* window, std::function<bool()> accepts,
                                       std::function<void(QPointF)> moved)
    : QObject(owner), window_(window), accepts_(std::move(accepts)), moved_(std::move(moved)) {
  if (!window_) return;
  // The window's QWindow is made when the window is first shown and made again when the
  // window is taken apart and rebuilt: it is watched afresh each time.
  window_->installEventFilter(this);
  watchWindowHandle();
}

// Moves the event filter from the former QWindow to the present one. An unchanged handle returns
// early, so this can run at each Show event.
void WindowPointerMoves::watchWindowHandle() {
  QWindow* handle = window_ ? window_->windowHandle() : nullptr;
  if (handle == handle_) return;
  if (handle_) handle_->removeEventFilter(this);
  handle_ = handle;
  if (handle_) handle_->installEventFilter(this);
}

// Listening on the QWindow catches pointer moves over child widgets too, without mouse tracking on
// each of them. The position handed on is therefore in window coordinates. The event goes on to
// the base class, so the widgets still receive it.
bool WindowPointerMoves::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show)) {
    watchWindowHandle();
  } else if (watched == handle_ && event->type() == QEvent::MouseMove) {
    auto* e = static_cast<QMouseEvent*>(event);
    // Moves with a button held are drags and are not reported; accepts_ is asked anew at each
    // move, so tracking can be switched without removing the filter.
    if (e->buttons() == Qt::NoButton && accepts_ && accepts_() && moved_) moved_(e->position());
  }
  return QObject::eventFilter(watched, event);
}

void giveZoomControlsToolTips(QWidget* slider, QWidget* field, QWidget* minus, QWidget* plus, QWidget* preview,
                              int exposures) {
  const QString zoom =
      QObject::tr("Adjusts the zoom percentage of the refreshed preview. The preview is not recalculated but quickly scaled.");
  if (slider) slider->setToolTip(zoom);
  if (field) field->setToolTip(zoom);
  if (minus) minus->setToolTip(QObject::tr("Decreases the preview image by 20% and recalculates it at the reduced size."));
  if (plus) plus->setToolTip(QObject::tr("Increases the preview image by 20% and recalculates it at the larger size."));
  if (preview)
    preview->setToolTip(exposures > 1 ? QObject::tr("Uncheck this box to show the photo at normal exposure.")
                                      : QObject::tr("Uncheck this box to show the original image."));
}

PreviewPane::PreviewPane(PreviewTwin twin, QString sizeSettingsKey)
    : renderer_(twin), sizeSettingsKey_(std::move(sizeSettingsKey)) {
  renderer_.setNbProc(vt::platform::engineThreadCount());
  renderer_.onRefreshing = [this](bool shown) { refreshing(shown); };
  renderer_.onHistogram = [this](std::span<const int> h) { postHistogram(h); };
  // A double click on any slider puts the zoom back to the zoom slider's value.
  NotificationCenter::defaultCenter().addObserver(this, QString::fromLatin1(VTSlider::kNotificationName), nullptr,
                                                  [this](const vt::platform::Notification&) {
                                                    if (!out_.sldPreviewZoom) return;
                                                    previewZoom_ = out_.sldPreviewZoom->value() / 100.0;
                                                    changePreviewZoomTo(out_.sldPreviewZoom->value());
                                                  });
}

// The observer's callback captures this pane, so a slider notification after destruction would
// reach a dead object if it stayed registered.
PreviewPane::~PreviewPane() { NotificationCenter::defaultCenter().removeObserver(this); }

// The limits derive from both sizes, so the three are set together; later level changes are
// clamped to them.
void PreviewPane::setImageAndView(IntSize image, SizeF viewInit) {
  image_ = image;
  viewInit_ = viewInit;
  limits_ = sizeLevelLimits(viewInit_, image_);
}

// A window without the preview box counts as having the preview on, whereas a missing box in the
// next two methods counts as off.
bool PreviewPane::previewOn() const { return !out_.chkPreview || out_.chkPreview->isChecked(); }
bool PreviewPane::selectionModeOn() const { return out_.chkSelective && out_.chkSelective->isChecked(); }
bool PreviewPane::loupeOnlyChecked() const { return out_.chkRefresh && out_.chkRefresh->isChecked(); }

// Forgets any pending click and leaves the label ready but hidden; refreshing() shows it when the
// renderer reports work.
void PreviewPane::prepareRefreshLabel() {
  if (out_.view) out_.view->setPreviewClicked(0);
  if (!out_.txtRefresh) return;
  out_.txtRefresh->setText(QObject::tr("Refreshing..."));
  out_.txtRefresh->setStyleSheet(QStringLiteral("color: green"));
  out_.txtRefresh->hide();
}

void PreviewPane::fillMagnetRadiusMenu() {
  if (!out_.cmbMagnetRadius) return;
  out_.cmbMagnetRadius->clear();
  for (const char* r : {"10 px", "20 px", "30 px", "40 px", "50 px"}) out_.cmbMagnetRadius->addItem(QString::fromLatin1(r));
  // Index 2 is the 30 px entry; otherwise the first one, 10 px, would be current.
  out_.cmbMagnetRadius->setCurrentIndex(2);
}

void PreviewPane::buildExposureList(const MyDocument& doc) {
  // The list is built only for several exposures with known times, and not for a 16-bit document
  // made from 8-bit photos; otherwise exposures_ stays as it was. At most 256 times are read.
  if (doc.imagesCount() > 1 && !(doc.bps() == 16 && doc.bpsSourcePhotos() == 8) && doc.deltaT()) {
    std::vector<float> deltaT(std::min<std::size_t>(doc.deltaT()->size() / sizeof(float), 256));
    std::memcpy(deltaT.data(), doc.deltaT()->data(), deltaT.size() * sizeof(float));
    exposures_ = orderedExposures(deltaT);
  }
}

// Tries the stored settings from the most exact to the most general: the stored width and height
// if asked for and accepted, then the size of the stored level. With nothing stored, level 0 is
// used.
void PreviewPane::restoreSizeAndZoom(bool useStoredBaseSize) {
  Preferences& prefs = Preferences::standard();
  if (!prefs.exists(sizeSettingsKey_)) {
    changeBasePreviewSizeLevelTo(0);
    return;
  }
  const QVariantMap stored = prefs.dictionaryForKey(sizeSettingsKey_);
  const int level =
      validatedPreviewSize(storedPreviewInt(stored, "PreviewSizeLevel", 0, -1000, 1000), image_, isLargeFileProc_);
  bool ok = false;
  const double zoom = stored.value(QStringLiteral("PreviewZoom")).toDouble(&ok);
  // The zoom has to be set before either resize below, because redimPreviewWindow computes the
  // displayed size from it.
  previewZoom_ = restoredPreviewZoom(ok ? zoom : 1.0);
  if (useStoredBaseSize) {
    const IntSize size{storedPreviewInt(stored, "PreviewWidth", 0, 0, 1 << 30),
                       storedPreviewInt(stored, "PreviewHeight", 0, 0, 1 << 30)};
    if (const auto accepted = acceptedStoredPreviewSize(size, image_, level, viewInit_, limits_)) {
      // A failure here raises no alert: control falls through to the level's own size, which
      // reports its failure itself.
      if (redimPreviewWindow(*accepted, true, false, tm3SizeFor(*accepted)) >= 0) {
        previewSizeLevel_ = level;
        return;
      }
    }
  }
  changeBasePreviewSizeLevelTo(level);
}

// Clamps the level, rebuilds the inputs at its size and only then records and stores it, so a
// negative status leaves the former level in force. The zoom buttons are not updated here; a
// caller that steps the level calls activationZoomButtons afterwards.
int PreviewPane::changeBasePreviewSizeLevelTo(int level) {
  level = std::min(std::max(level, limits_.minLevel), limits_.maxLevel);
  const IntSize base = basePreviewSizeForLevel(level, viewInit_, image_);
  const int status = redimPreviewWindow(base, true, false, tm3SizeFor(base));
  if (status < 0) {
    // The level, sizes, inputs and picture are still those of the previous level.
    alertPreviewError(QString::asprintf("Could not resize preview.\n\nError code returned is %d", status));
    return status;
  }
  previewSizeLevel_ = level;
  savePreviewSize();
  return status;
}

// With resample the renderer rebuilds its inputs for base and tm3; without it both sizes are
// ignored and only the displayed size and layout change. A negative status returns before the view
// or layout is touched.
int PreviewPane::redimPreviewWindow(IntSize base, bool resample, bool fit, IntSize tm3) {
  int status = 0;
  if (resample) {
    // A preview downsized below the operators' minimum could not be rendered: it is made at
    // the smallest size they accept.
    const IntSize raised = atLeastOperatorMinimum(base, image_);
    // Raising the base makes the caller's tm3 size stale, so it is derived again from the raised
    // size.
    if (!(raised == base)) base = raised, tm3 = tm3SizeFor(raised);
    // The new inputs are built aside and take effect only when all of them were made.
    status = renderer_.redimRebuild(base, tm3);
    if (status < 0) return status;
    if (out_.view) out_.view->setBasePreviewSize(base.w, base.h);
  }
  // The size is read from the renderer, since it holds the base in force whether or not it was
  // rebuilt just now.
  preview_ = displayedPreviewSize(renderer_.baseSize(), previewZoom_, image_);
  layOutPreview(fit);
  return status;
}

// Here the size comes first and the level is derived from it, the reverse of
// changeBasePreviewSizeLevelTo. The zoom becomes 1 before the resize, which reads it, and is put
// back if the rebuild fails.
int PreviewPane::fitBaseSizeTo(IntSize base, IntSize tm3) {
  const double oldZoom = previewZoom_;
  previewZoom_ = 1.0;
  const int status = redimPreviewWindow(base, true, true, tm3);
  if (status < 0) {
    previewZoom_ = oldZoom;
    return status;
  }
  showZoomText();
  previewSizeLevel_ = sizeLevelForPreviewDim({double(base.w), double(base.h)}, viewInit_, image_, limits_);
  activationZoomButtons();
  savePreviewSize();
  return status;
}

void PreviewPane::showCalculatedPreview() {
  const PreviewImage& rep = renderer_.calculatedBasePreviewRep();
  if (rep && out_.view) out_.view->setImage(previewQImage(rep, profile_));
}

// Each button is enabled while a level remains in its direction: with limits -3 to 2, level 2
// turns plus off and leaves minus on.
void PreviewPane::activationZoomButtons() {
  const bool minusOn = limits_.minLevel < previewSizeLevel_;
  const bool plusOn = previewSizeLevel_ < limits_.maxLevel;
  auto show = [](QAbstractButton* b, bool on, const QString& onPicture, const QString& offPicture) {
    if (!b) return;
    const QString picture = on ? onPicture : offPicture;
    // The picture's name is kept on the button so that the icon is loaded again only when it
    // changes.
    if (b->property("pictureName").toString() != picture) {
      b->setIcon(zoomButtonIcon(bundlePicturePath(picture)));
      b->setProperty("pictureName", picture);
    }
    b->setEnabled(on);
  };
  show(out_.btnZoomMinus, minusOn, QStringLiteral("Zoom-on"), QStringLiteral("Zoom-off"));
  show(out_.btnZoomPlus, plusOn, QStringLiteral("Zoom+on"), QStringLiteral("Zoom+off"));
}

// Stores level, zoom and base size as one dictionary, under the keys restoreSizeAndZoom reads, and
// gives the view the same values. It must run after the new values are in place.
void PreviewPane::savePreviewSize() {
  QVariantMap m;
  m.insert(QStringLiteral("PreviewSizeLevel"), previewSizeLevel_);
  m.insert(QStringLiteral("PreviewZoom"), previewZoom_);
  m.insert(QStringLiteral("PreviewWidth"), renderer_.baseSize().w);
  m.insert(QStringLiteral("PreviewHeight"), renderer_.baseSize().h);
  Preferences& prefs = Preferences::standard();
  prefs.setDictionary(sizeSettingsKey_, m);
  prefs.synchronize();
  if (out_.view) {
    out_.view->setBasePreviewSize(renderer_.baseSize().w, renderer_.baseSize().h);
    out_.view->setPreviewZoom(previewZoom_);
  }
}

void PreviewPane::showZoomText() {
  if (out_.txtPreviewZoom) out_.txtPreviewZoom->setText(QString::asprintf("%1.0f%%", previewZoom_ * 100));
  if (out_.sldPreviewZoom) {
    // Without the blocker, setValue would announce a change as if the user had moved the slider.
    const QSignalBlocker block(out_.sldPreviewZoom);
    out_.sldPreviewZoom->setValue(static_cast<int>(previewZoom_ * 100));
  }
}

// The zoom returns to 100% before the resize, which reads it. At a limit the level stays the same,
// yet the inputs are still rebuilt.
void PreviewPane::changePreviewSizeLevelUpOrDown(bool up) {
  int level = previewSizeLevel_;
  if (up && level < limits_.maxLevel) ++level;
  if (!up && level > limits_.minLevel) --level;
  previewZoom_ = 1.0;
  showZoomText();
  changeBasePreviewSizeLevelTo(level);
  activationZoomButtons();
}

void PreviewPane::setPreviewZoomFromSlider() {
  if (!out_.sldPreviewZoom) return;
  const double z = out_.sldPreviewZoom->value() / 100.0;
  // The exact comparison works because changePreviewZoomTo makes the zoom by the same division, so
  // a repeated signal for an unchanged slider does no work.
  if (z == previewZoom_) return;
  previewZoom_ = z;
  changePreviewZoomTo(out_.sldPreviewZoom->value());
}

void PreviewPane::changePreviewZoomTo(int percent) {
  previewZoom_ = percent / 100.0;
  if (out_.txtPreviewZoom) out_.txtPreviewZoom->setText(QString::asprintf("%d%%", percent));
  if (out_.sldPreviewZoom) {
    const QSignalBlocker block(out_.sldPreviewZoom);
    out_.sldPreviewZoom->setValue(percent);
  }
  // Passing false keeps the renderer's inputs, so the existing bitmap is merely shown at another
  // size.
  redimPreviewWindow(renderer_.baseSize(), false, false);
  savePreviewSize();
}

// The magnifier cursor appears only where moves lead to the loupe, so selection mode tracks the
// pointer without it.
void PreviewPane::updateMouseTracking() {
  const bool track = previewOn() && acceptsPreviewMouseMoved(image_, isLargeFileProc_);
  acceptMouseMoved(track);
  if (out_.view) out_.view->setShowMagnifCursor(track && !selectionModeOn());
}

void PreviewPane::setPreviewState(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{out_.sldPreviewZoom, out_.txtPreviewZoom, out_.btnFitToScreen})
    if (w) w->setEnabled(on);
  // This reads the preview box itself and not the argument, so the box must already hold the new
  // state when setPreviewState is called.
  updateMouseTracking();
  if (on) {
    // Settings that arrived while the preview was off are rendered now.
    if (renderer_.renderPending()) {
      const RenderResult r = renderer_.previewTurnedOn();
      alertRenderFailure(r);
    } else {
      // With nothing pending the last render still holds, and only its histogram has to be shown
      // again.
      renderer_.displayHisto();
    }
    showCalculatedPreview();
  } else {
    if (out_.view) out_.view->setShowLoupe(false);
    // The original image is local to this branch; previewQImage copies its pixels, so the view's
    // picture stays valid afterwards.
    const PreviewImage orig = renderer_.calculateOriginalImage();
    if (orig && out_.view) out_.view->setImage(previewQImage(orig, profile_));
  }
  if (out_.view) out_.view->update();
}

// The outcome is returned to the caller unchanged. Only Failed raises an alert and only Rendered
// replaces the picture; with any other outcome the view keeps what it shows.
PreviewRenderer::RequestOutcome PreviewPane::takeRefreshRequest(const PreviewRenderer::Request& req, bool loupeOnly) {
  RenderResult failure;
  const auto outcome = renderer_.handleRefreshRequest(req, previewOn(), loupeOnly, &failure);
  if (outcome == PreviewRenderer::RequestOutcome::Failed) alertRenderFailure(failure);
  if (outcome == PreviewRenderer::RequestOutcome::Rendered) showCalculatedPreview();
  return outcome;
}

// An empty text means there is nothing to report, so callers can pass a result without checking it
// first.
void PreviewPane::alertRenderFailure(const RenderResult& r) {
  const std::string text = previewFailureText(renderer_.twin(), r);
  if (!text.empty()) alertPreviewError(QString::fromStdString(text));
}

void PreviewPane::refreshing(bool shown) {
  if (!out_.txtRefresh) return;
  Preferences& prefs = Preferences::standard();
  const bool continuous = prefs.exists(QStringLiteral("RefreshContinuously")) &&
                          prefs.intForKey(QStringLiteral("RefreshContinuously"), 0) == 1;
  // With continuous refreshing the label would flicker at each change, so it then appears only
  // while the window is starting up.
  if (!startingUp() && continuous) return;
  out_.txtRefresh->setVisible(shown);
  // repaint() draws at once, whereas update() would wait for the event loop to run again.
  out_.txtRefresh->repaint();
}

void PreviewPane::postHistogram(std::span<const int> histo) {
  QVariantMap info;
  // QByteArray copies the counts, so the notification does not depend on the renderer's span: 256
  // counts of 4 bytes make 1024 bytes.
  info.insert(QStringLiteral("histoData"),
              QByteArray(reinterpret_cast<const char*>(histo.data()), static_cast<qsizetype>(histo.size_bytes())));
  info.insert(QStringLiteral("updateHistMax"), QStringLiteral("YES"));
  NotificationCenter::defaultCenter().post(QStringLiteral("histoUpdated"), histogramSender(), info);
}

// Off the preview the loupe is hidden, with a repaint only if it was showing. In selection mode
// the move just adapts the stroke's grey to the bitmap under the pointer; otherwise the loupe
// follows the pointer. When no grey can be given, the former one stays.
void PreviewPane::mouseMoved(QPointF p) {
  VTPreview* view = out_.view;
  if (!view || !previewOn() || preview_.w < 1) return;
  if (!pointOnPreview(p.x(), p.y(), preview_)) {
    if (view->showLoupe()) {
      view->setShowLoupe(false);
      view->repaint();
    }
    return;
  }
  const PreviewImage& rep = renderer_.calculatedBasePreviewRep();
  PointerFrame f;
  f.preview = preview_;
  f.base = renderer_.baseSize();
  f.imageWidth = image_.w;
  f.bitmap = rep.bytes();
  f.bitmapSize = {rep.w, rep.h};
  f.spp = rep.spp;
  if (selectionModeOn()) {
    if (const auto grey = selectionStrokeGrey(p.x(), p.y(), f)) view->setCouleurTrait(*grey);
    return;
  }
  const LoupeSquare s = loupeSquareAt(p.x(), p.y(), preview_, image_.w);
  view->setLoupeRect(QRectF(s.left, s.bottom, s.side, s.side));
  if (const auto grey = loupeOutlineGrey(s, f)) view->setCouleurTrait(*grey);
  view->setShowLoupe(true);
  view->repaint();
}

// A click counts only with the preview on, outside selection mode and with a positive click
// status. The status is cleared whether or not the loupe was asked for, so one click is used once.
void PreviewPane::mouseDown(QPointF) {
  VTPreview* view = out_.view;
  if (!view || !previewOn() || selectionModeOn() || view->previewClickedStatus() <= 0) return;
  // No loupe for an image whose 400 × 400 crop cannot lie inside it.
  if (clickAsksForLoupe(true, false, view->previewClickedStatus(), image_, isLargeFileProc_)) loupeRequested();
  view->setPreviewClicked(0);
}

}  // namespace vt::app::tonemap
