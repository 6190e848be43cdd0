#include "app/tonemap/qt/ToneMappingPreview.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>

#include <cstring>

#include "app/shell/MyDocument.h"
#include "app/shell/VTSlider.h"
#include "app/tonemap/bundle_resources.h"
#include "app/tonemap/panel_geometry.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/VTPreview.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "ui_ToneMappingPreview.h"

namespace vt::app::tonemap {

using vt::platform::NotificationCenter;
using vt::platform::Preferences;

namespace {

constexpr char kSizeSettingsKey[] = "TMPreviewSizeSettings";

ToneMappingPreview::LoupeFactory& loupeFactory() {
  static ToneMappingPreview::LoupeFactory f;
  return f;
}
ToneMappingPreview::LoupeRefresher& loupeRefresher() {
  static ToneMappingPreview::LoupeRefresher f;
  return f;
}

void alertError(const QString& text) {
  vt::platform::Prompts::current().alert({QObject::tr("Error"), text, QString(), {QStringLiteral("OK")}});
}

// A QVariant of a stored dictionary as an int within a sane range, else the fallback.
int storedInt(const QVariantMap& m, const char* key, int fallback, int lo, int hi) {
  bool ok = false;
  const QVariant v = m.value(QLatin1String(key));
  const double d = v.toDouble(&ok);
  if (!ok || !(d >= lo && d <= hi)) return fallback;
  return static_cast<int>(d);
}

QImage imageOf(const PreviewImage& img) {
  if (!img) return {};
  const QImage::Format f = img.spp == 3 ? QImage::Format_RGB888 : img.spp == 4 ? QImage::Format_RGBA8888
                                                                              : QImage::Format_Grayscale8;
  if (img.spp != 1 && img.spp != 3 && img.spp != 4) return {};
  return QImage(img.pixels.get(), img.w, img.h, img.w * img.spp, f).copy();
}

}  // namespace

TMPreviewWindow::TMPreviewWindow(QWidget* parent) : QWidget(parent) {}

void TMPreviewWindow::closeEvent(QCloseEvent* event) {
  if (shouldClose && !shouldClose()) {
    event->ignore();
    return;
  }
  event->accept();
}

void ToneMappingPreview::setLoupeHooks(LoupeFactory factory, LoupeRefresher refresher) {
  loupeFactory() = std::move(factory);
  loupeRefresher() = std::move(refresher);
}

ToneMappingPreview::ToneMappingPreview(MyDocument& document, QObject* parent)
    : WindowController(QStringLiteral("ToneMappingPreview"), parent), doc_(document) {
  renderer_.setNbProc(vt::platform::engineThreadCount());
  renderer_.onRefreshing = [this](bool shown) { refreshing(shown); };
  renderer_.onHistogram = [this](std::span<const int> h) { postHistogram(h); };
  auto& nc = NotificationCenter::defaultCenter();
  nc.addObserver(this, QStringLiteral("tmSettingsUpdated"), nullptr,
                 vt::platform::deliverOnMainThread(this, [this](const vt::platform::Notification& n) {
                   receiveUpdateTMPreviewNotif(n);
                 }));
  nc.addObserver(this, QString::fromLatin1(VTSlider::kNotificationName), nullptr,
                 [this](const vt::platform::Notification&) {
                   if (!ui_) return;
                   previewZoom_ = ui_->sldPreviewZoom->value() / 100.0;
                   changePreviewZoomTo(ui_->sldPreviewZoom->value());
                 });
}

ToneMappingPreview::~ToneMappingPreview() { NotificationCenter::defaultCenter().removeObserver(this); }

VTPreview* ToneMappingPreview::previewView() const { return ui_ ? ui_->previewView : nullptr; }

QString ToneMappingPreview::windowTitleForDocumentDisplayName(const QString& name) const {
  return QObject::tr("Preview - ") + name;
}

QWidget* ToneMappingPreview::makeWindow() {
  auto* w = new TMPreviewWindow;
  ui_ = std::make_unique<Ui::ToneMappingPreview>();
  ui_->setupUi(w);
  w->setWindowTitle(windowTitleForDocumentDisplayName(doc_.displayName()));
  w->shouldClose = [this] { return windowShouldClose(); };
  return w;
}

const void* ToneMappingPreview::settingsSource() const {
  if (settingsSource_) return settingsSource_;
  const int i = doc_.hasWinCtrl(QStringLiteral("SettingsAdjustments"));
  if (i < 0) return nullptr;
  auto* panel = dynamic_cast<SettingsPanelController*>(doc_.windowControllers()[static_cast<std::size_t>(i)]);
  return panel ? static_cast<const void*>(&panel->panel().model()) : nullptr;
}

PreviewDocument ToneMappingPreview::documentFacts() const {
  PreviewDocument d;
  d.width = doc_.wImage();
  d.height = doc_.hImage();
  d.spp = doc_.spp();
  d.kMax = std::max(1, doc_.imagesCount());
  d.flipOrig = doc_.flipOrig();
  d.largeFile = isLargeFileProc_;
  const auto& ldr = doc_.imageDataLDR();
  if (doc_.bps() == 16 || doc_.bps() == 8) {
    d.docType = doc_.bps() == 16 ? 1 : 2;
    const std::int64_t bpr = ldr ? ldr->bytesPerRow() : 0;
    d.rowStride = static_cast<int>(doc_.bps() == 16 ? bpr / 2 : bpr);
    if (ldr) d.imageDataLDR = {ldr->data(), ldr->dataSize()};
  } else {
    d.docType = 0;
    d.rowStride = d.width * d.spp;
    if (doc_.imageDataHDR()) d.imageDataHDR = doc_.imageDataHDR()->bytes();
  }
  if (doc_.lowResSourceImages()) d.lowResSourceImages = doc_.lowResSourceImages()->bytes();
  if (const auto& g = doc_.ghostingMaskInfo(); g && !g->ghostMask.empty() && !g->indexFixedExpo.empty()) {
    d.ghostMask = g->ghostMask;
    d.indexFixedExpo = g->indexFixedExpo;
  }
  if (const auto& o = doc_.orderedPhotosArr(); o && o->size() >= sizeof(std::int32_t)) {
    d.orderedPhotos.resize(o->size() / sizeof(std::int32_t));
    std::memcpy(d.orderedPhotos.data(), o->data(), d.orderedPhotos.size() * sizeof(std::int32_t));
  }
  d.estimatedDynamicRange = doc_.estimatedDynamicRange();
  d.pixMoy = doc_.pixMoy();
  return d;
}

void ToneMappingPreview::windowDidLoad() {
  isStartUp_ = true;
  renderer_.setDocument(documentFacts());
  image_ = {doc_.wImage(), doc_.hImage()};
  VTPreview* view = ui_->previewView;
  view->onMouseMoved = [this](QPointF p) { mouseMoved(p); };
  view->onMouseDown = [this](QPointF p) { mouseDown(p); };

  // Layout facts of the window as laid out.
  viewInit_ = {static_cast<double>(view->width()), static_cast<double>(view->height())};
  initWinWidth_ = window()->width();
  bandeH_ = window()->height() - ui_->scrollPreview->height() - ui_->scrollPreview->y();
  leftAndRightMargin_ = 2.0 * ui_->scrollPreview->x();

  ui_->chkPreview->setChecked(true);
  view->setPreviewClicked(0);
  ui_->txtRefresh->setText(QObject::tr("Refreshing..."));
  ui_->txtRefresh->setStyleSheet(QStringLiteral("color: green"));
  ui_->txtRefresh->hide();
  limits_ = sizeLevelLimits(viewInit_, image_);
  for (const char* r : {"10 px", "20 px", "30 px", "40 px", "50 px"}) ui_->cmbMagnetRadius->addItem(QString::fromLatin1(r));
  ui_->cmbMagnetRadius->setCurrentIndex(2);
  const QString zoomTip =
      QObject::tr("Adjusts the zoom percentage of the refreshed preview. The preview is not recalculated but quickly scaled.");
  ui_->sldPreviewZoom->setToolTip(zoomTip);
  ui_->txtPreviewZoom->setToolTip(zoomTip);
  ui_->btnZoomMinus->setToolTip(QObject::tr("Decreases the preview image by 20% and recalculates it at the reduced size."));
  ui_->btnZoomPlus->setToolTip(QObject::tr("Increases the preview image by 20% and recalculates it at the larger size."));
  ui_->chkPreview->setToolTip(renderer_.document().kMax < 2 ? QObject::tr("Uncheck this box to show the original image.")
                                                             : QObject::tr("Uncheck this box to show the photo at normal exposure."));

  // Method and settings: the last used ones unless the preferences ask for the defaults.
  Preferences& prefs = Preferences::standard();
  MethodSettings settings = renderer_.defSettingsData();
  int method = 1;
  if (!prefs.exists(QStringLiteral("ToneMappingInitSettings")) ||
      prefs.intForKey(QStringLiteral("ToneMappingInitSettings"), 1) == 1) {
    if (prefs.exists(QStringLiteral("LastUsedMethod"))) {
      method = prefs.intForKey(QStringLiteral("LastUsedMethod"), 1);
      const bool fusionOk = doc_.lowResSourceImages() && !doc_.sourceImagesDumpPath().isEmpty() && doc_.imagesCount() > 1;
      if (method > 9 && !fusionOk) method = 1;
      if (method < 1 || method > 15) method = 1;
    }
    const QByteArray stored = prefs.dataForKey(QStringLiteral("LastSettingsMethod%1").arg(method));
    if (stored.size() == static_cast<int>(sizeof(MethodSettings))) {
      std::memcpy(settings.v, stored.constData(), sizeof settings.v);
    } else {
      tmparam_default(method, kKindRgbe, &settings);
    }
  }
  renderer_.setCurrentSettings(method, settings);

  restoreSizeAndZoom();
  activationZoomButtons();
  showZoomText();
  if (isLargeFileProc_) {
    ui_->chkPreview->setEnabled(false);
    ui_->chkRefresh->setEnabled(false);
  }
  updateMouseTracking();
  if (prefs.stringForKey(QStringLiteral("ShowHistogram"), QString()) != QStringLiteral("NO")) doc_.viewHistogram();
  if (doc_.imagesCount() > 1 && !(doc_.bps() == 16 && doc_.bpsSourcePhotos() == 8) && doc_.deltaT()) {
    std::vector<float> deltaT(std::min<std::size_t>(doc_.deltaT()->size() / sizeof(float), 256));
    std::memcpy(deltaT.data(), doc_.deltaT()->data(), deltaT.size() * sizeof(float));
    exposures_ = orderedExposures(deltaT);
  }
  ui_->sldPreviewZoom->setDefaultValue(100);

  QObject::connect(ui_->btnZoomMinus, &QPushButton::clicked, this, [this] { clickZoomMinus(); });
  QObject::connect(ui_->btnZoomPlus, &QPushButton::clicked, this, [this] { clickZoomPlus(); });
  QObject::connect(ui_->btnFitToScreen, &QPushButton::clicked, this, [this] { setFitToScreen(); });
  QObject::connect(ui_->sldPreviewZoom, &QSlider::valueChanged, this, [this] { setPreviewZoomFromSlider(); });
  QObject::connect(ui_->txtPreviewZoom, &QLineEdit::editingFinished, this, [this] { typePreviewZoom(); });
  QObject::connect(ui_->chkPreview, &QCheckBox::toggled, this, [this](bool on) { setPreviewState(on); });
  isStartUp_ = false;
}

void ToneMappingPreview::restoreSizeAndZoom() {
  Preferences& prefs = Preferences::standard();
  if (!prefs.exists(QString::fromLatin1(kSizeSettingsKey))) {
    changeBasePreviewSizeLevelTo(0);
    return;
  }
  const QVariantMap stored = prefs.dictionaryForKey(QString::fromLatin1(kSizeSettingsKey));
  const int level = validatedPreviewSize(storedInt(stored, "PreviewSizeLevel", 0, -1000, 1000), image_, isLargeFileProc_);
  bool ok = false;
  const double zoom = stored.value(QStringLiteral("PreviewZoom")).toDouble(&ok);
  previewZoom_ = restoredPreviewZoom(ok ? zoom : 1.0);
  const IntSize size{storedInt(stored, "PreviewWidth", 0, 0, 1 << 30), storedInt(stored, "PreviewHeight", 0, 0, 1 << 30)};
  if (const auto accepted = acceptedStoredPreviewSize(size, image_, level, viewInit_, limits_)) {
    if (redimPreviewWindow(*accepted, true, false) >= 0) {
      previewSizeLevel_ = level;
      return;
    }
  }
  changeBasePreviewSizeLevelTo(level);
}

int ToneMappingPreview::changeBasePreviewSizeLevelTo(int level) {
  level = std::min(std::max(level, limits_.minLevel), limits_.maxLevel);
  const IntSize base = basePreviewSizeForLevel(level, viewInit_, image_);
  const int status = redimPreviewWindow(base, true, false);
  if (status < 0) {
    alertError(QString::asprintf("Could not resize preview.\n\nError code returned is %d", status));
    return status;
  }
  previewSizeLevel_ = level;
  savePreviewSize();
  return status;
}

int ToneMappingPreview::redimPreviewWindow(IntSize base, bool resample, bool fit) {
  int status = 0;
  if (resample) {
    // The new inputs are built aside and take effect only when all of them were made.
    status = renderer_.redimRebuild(base);
    if (status < 0) return status;
    ui_->previewView->setBasePreviewSize(base.w, base.h);
  }
  preview_ = displayedPreviewSize(renderer_.baseSize(), previewZoom_, image_);

  // The window around the preview.
  QWidget* w = window();
  const QRectF screen = vt::platform::mainScreenVisibleFrame();
  SeparateLayoutInput in;
  in.visible = {0, 0, screen.width(), screen.height()};
  in.frame = {static_cast<double>(w->x()), 0, static_cast<double>(w->frameGeometry().width()),
              static_cast<double>(w->frameGeometry().height())};
  in.content = {0, 0, static_cast<double>(w->width()), static_cast<double>(w->height())};
  BestFitInput bf;
  bf.visible = in.visible, bf.frame = in.frame, bf.content = in.content, bf.bandeH = bandeH_;
  bf.previewW = preview_.w, bf.image = image_, bf.moveOthers = false;
  in.fit = bestFitRectForPreviewWindow(bf);
  in.previewW = preview_.w, in.previewH = preview_.h;
  in.leftAndRightMargin = leftAndRightMargin_;
  in.initWinWidth = initWinWidth_;
  in.bandeH = bandeH_;
  (void)fit;
  const SeparateLayout l = separateWindowLayout(in);
  w->resize(static_cast<int>(l.contentW), static_cast<int>(l.contentH));
  ui_->scrollPreview->setHorizontalScrollBarPolicy(l.horizontalScroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  ui_->scrollPreview->setVerticalScrollBarPolicy(l.verticalScroller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  ui_->scrollPreview->setGeometry(static_cast<int>(l.scrollView.x), 8, static_cast<int>(l.scrollView.w),
                                  static_cast<int>(l.scrollView.h));
  if (!ui_->chkSelective->isChecked()) ui_->chkRefresh->setVisible(!l.narrow);
  const int band = static_cast<int>(l.contentH - bandeH_) + 8;
  for (QWidget* c : std::initializer_list<QWidget*>{ui_->chkPreview, ui_->txtRefresh, ui_->chkRefresh})
    c->move(c->x(), band + 2);
  ui_->previewView->resize(preview_.w, preview_.h);
  showCalculatedPreview();
  return status;
}

void ToneMappingPreview::showCalculatedPreview() {
  const PreviewImage& rep = renderer_.calculatedBasePreviewRep();
  if (rep) ui_->previewView->setImage(imageOf(rep));
}

void ToneMappingPreview::activationZoomButtons() {
  const bool minusOn = limits_.minLevel < previewSizeLevel_;
  const bool plusOn = previewSizeLevel_ < limits_.maxLevel;
  ui_->btnZoomMinus->setIcon(QIcon(bundlePicturePath(minusOn ? QStringLiteral("Zoom-on") : QStringLiteral("Zoom-off"))));
  ui_->btnZoomPlus->setIcon(QIcon(bundlePicturePath(plusOn ? QStringLiteral("Zoom+on") : QStringLiteral("Zoom+off"))));
  ui_->btnZoomMinus->setEnabled(minusOn);
  ui_->btnZoomPlus->setEnabled(plusOn);
}

void ToneMappingPreview::savePreviewSize() {
  QVariantMap m;
  m.insert(QStringLiteral("PreviewSizeLevel"), previewSizeLevel_);
  m.insert(QStringLiteral("PreviewZoom"), previewZoom_);
  m.insert(QStringLiteral("PreviewWidth"), renderer_.baseSize().w);
  m.insert(QStringLiteral("PreviewHeight"), renderer_.baseSize().h);
  Preferences& prefs = Preferences::standard();
  prefs.setDictionary(QString::fromLatin1(kSizeSettingsKey), m);
  prefs.synchronize();
  ui_->previewView->setBasePreviewSize(renderer_.baseSize().w, renderer_.baseSize().h);
  ui_->previewView->setPreviewZoom(previewZoom_);
}

void ToneMappingPreview::showZoomText() {
  const QSignalBlocker block(ui_->sldPreviewZoom);
  ui_->txtPreviewZoom->setText(QString::asprintf("%1.0f%%", previewZoom_ * 100));
  ui_->sldPreviewZoom->setValue(static_cast<int>(previewZoom_ * 100));
}

void ToneMappingPreview::clickZoomMinus() {
  if (previewSizeLevel_ > limits_.minLevel) --previewSizeLevel_;
  previewZoom_ = 1.0;
  showZoomText();
  changeBasePreviewSizeLevelTo(previewSizeLevel_);
  activationZoomButtons();
}

void ToneMappingPreview::clickZoomPlus() {
  if (previewSizeLevel_ < limits_.maxLevel) ++previewSizeLevel_;
  previewZoom_ = 1.0;
  showZoomText();
  changeBasePreviewSizeLevelTo(previewSizeLevel_);
  activationZoomButtons();
}

void ToneMappingPreview::setPreviewZoomFromSlider() {
  const double z = ui_->sldPreviewZoom->value() / 100.0;
  if (z == previewZoom_) return;
  previewZoom_ = z;
  changePreviewZoomTo(ui_->sldPreviewZoom->value());
}

void ToneMappingPreview::typePreviewZoom() {
  const auto typed = typedPreviewZoom(ui_->txtPreviewZoom->text().remove(QLatin1Char('%')).toInt(), previewZoom_);
  if (!typed) return;
  if (typed->rewriteField) {
    ui_->txtPreviewZoom->setText(QString::asprintf("%d%%", typed->percent));
    ui_->txtPreviewZoom->repaint();
  }
  previewZoom_ = typed->percent / 100.0;
  changePreviewZoomTo(typed->percent);
}

void ToneMappingPreview::changePreviewZoomTo(int percent) {
  {
    const QSignalBlocker block(ui_->sldPreviewZoom);
    ui_->txtPreviewZoom->setText(QString::asprintf("%d%%", percent));
    ui_->sldPreviewZoom->setValue(percent);
  }
  redimPreviewWindow(renderer_.baseSize(), false, false);
  savePreviewSize();
}

void ToneMappingPreview::setFitToScreen() {
  const QRectF screen = vt::platform::mainScreenVisibleFrame();
  BestFitInput bf;
  bf.visible = {0, 0, screen.width(), screen.height()};
  bf.frame = {0, 0, static_cast<double>(window()->frameGeometry().width()),
              static_cast<double>(window()->frameGeometry().height())};
  bf.content = {0, 0, static_cast<double>(window()->width()), static_cast<double>(window()->height())};
  bf.bandeH = bandeH_;
  bf.previewW = preview_.w;
  bf.image = image_;
  const PreviewFitRect r = bestFitRectForPreviewWindow(bf);
  if (!r.wBest || !r.hBest) return;
  const IntSize base = fitBaseSize(*r.wBest, *r.hBest, image_);
  const double oldZoom = previewZoom_;
  previewZoom_ = 1.0;
  if (redimPreviewWindow(base, true, true) < 0) {
    previewZoom_ = oldZoom;
    return;
  }
  showZoomText();
  previewSizeLevel_ = sizeLevelForPreviewDim({double(base.w), double(base.h)}, viewInit_, image_, limits_);
  activationZoomButtons();
  savePreviewSize();
}

void ToneMappingPreview::updateMouseTracking() {
  const bool track = ui_->chkPreview->isChecked() && acceptsPreviewMouseMoved(image_, isLargeFileProc_);
  ui_->previewView->setMouseTracking(track);
  ui_->previewView->setShowMagnifCursor(track && !ui_->chkSelective->isChecked());
}

void ToneMappingPreview::setPreviewState(bool on) {
  ui_->sldPreviewZoom->setEnabled(on);
  ui_->txtPreviewZoom->setEnabled(on);
  ui_->btnFitToScreen->setEnabled(on);
  updateMouseTracking();
  if (on) {
    // Settings that arrived while the preview was off are rendered now.
    if (renderer_.renderPending()) {
      const RenderResult r = renderer_.previewTurnedOn();
      if (r.failure != RenderFailure::None && r.failure != RenderFailure::NoSettings) alertRenderFailure(r);
    } else {
      renderer_.displayHisto();
    }
    showCalculatedPreview();
  } else {
    ui_->previewView->setShowLoupe(false);
    const PreviewImage orig = renderer_.calculateOriginalImage();
    if (orig) ui_->previewView->setImage(imageOf(orig));
  }
  ui_->previewView->update();
}

void ToneMappingPreview::receiveUpdateTMPreviewNotif(const vt::platform::Notification& n) {
  if (!ui_ || n.object == nullptr || n.object != settingsSource()) return;
  const QByteArray block = n.userInfo.value(QStringLiteral("tmData")).toByteArray();
  PreviewRenderer::Request req;
  req.tmMethod = n.userInfo.value(QStringLiteral("tmMethod")).toInt();
  req.tmData = std::span(reinterpret_cast<const std::uint8_t*>(block.constData()), static_cast<std::size_t>(block.size()));
  if (n.userInfo.contains(QStringLiteral("isSameCoreTm3Param")))
    req.isSameCoreTm3Param = n.userInfo.value(QStringLiteral("isSameCoreTm3Param")).toInt();
  RenderResult failure;
  const auto outcome = renderer_.handleRefreshRequest(req, ui_->chkPreview->isChecked(), ui_->chkRefresh->isChecked(), &failure);
  if (outcome == PreviewRenderer::RequestOutcome::Ignored) return;
  if (outcome == PreviewRenderer::RequestOutcome::Failed) alertRenderFailure(failure);
  if (outcome == PreviewRenderer::RequestOutcome::Rendered) showCalculatedPreview();
  if (ui_->chkPreview->isChecked()) {
    const int i = doc_.hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
    if (i >= 0 && loupeRefresher()) loupeRefresher()(*doc_.windowControllers()[static_cast<std::size_t>(i)], *this);
  }
}

void ToneMappingPreview::alertRenderFailure(const RenderResult& r) {
  const std::string text = previewFailureText(PreviewTwin::Separate, r);
  if (!text.empty()) alertError(QString::fromStdString(text));
}

void ToneMappingPreview::refreshing(bool shown) {
  Preferences& prefs = Preferences::standard();
  const bool continuous = prefs.exists(QStringLiteral("RefreshContinuously")) &&
                          prefs.intForKey(QStringLiteral("RefreshContinuously"), 0) == 1;
  if (!isStartUp_ && continuous) return;
  ui_->txtRefresh->setVisible(shown);
  ui_->txtRefresh->repaint();
}

void ToneMappingPreview::postHistogram(std::span<const int> histo) {
  QVariantMap info;
  info.insert(QStringLiteral("histoData"),
              QByteArray(reinterpret_cast<const char*>(histo.data()), static_cast<qsizetype>(histo.size_bytes())));
  info.insert(QStringLiteral("updateHistMax"), QStringLiteral("YES"));
  NotificationCenter::defaultCenter().post(QStringLiteral("histoUpdated"), this, info);
}

void ToneMappingPreview::mouseMoved(QPointF p) {
  if (!ui_->chkPreview->isChecked() || preview_.w < 1) return;
  VTPreview* view = ui_->previewView;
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
  if (ui_->chkSelective->isChecked()) {
    if (const auto grey = selectionStrokeGrey(p.x(), p.y(), f)) view->setCouleurTrait(*grey);
    return;
  }
  const LoupeSquare s = loupeSquareAt(p.x(), p.y(), preview_, image_.w);
  view->setLoupeRect(QRectF(s.left, s.bottom, s.side, s.side));
  if (const auto grey = loupeOutlineGrey(s, f)) view->setCouleurTrait(*grey);
  view->setShowLoupe(true);
  view->repaint();
}

void ToneMappingPreview::mouseDown(QPointF) {
  VTPreview* view = ui_->previewView;
  if (!ui_->chkPreview->isChecked() || ui_->chkSelective->isChecked() || view->previewClickedStatus() <= 0) return;
  // No loupe for an image whose 400 × 400 crop cannot lie inside it.
  if (clickAsksForLoupe(true, false, view->previewClickedStatus(), image_, isLargeFileProc_) && loupeFactory()) {
    const int i = doc_.hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
    if (i < 0) {
      loupeClosed(false);
      if (vt::platform::WindowController* loupe = loupeFactory()(doc_)) {
        doc_.addWindowController(loupe);
        doc_.showWindows();
      }
    } else {
      if (loupeRefresher()) loupeRefresher()(*doc_.windowControllers()[static_cast<std::size_t>(i)], *this);
    }
  }
  view->setPreviewClicked(0);
}

void ToneMappingPreview::loupeClosed(bool closed) {
  if (!ui_ || ui_->chkSelective->isChecked()) return;
  ui_->chkRefresh->setEnabled(!closed);
}

bool ToneMappingPreview::windowShouldClose() {
  // The window's top-left point in bottom-left screen coordinates.
  const QRectF screen = vt::platform::mainScreenFrame();
  const QRect g = window()->frameGeometry();
  QVariantList topLeft{static_cast<double>(g.x()), screen.height() - g.y()};
  Preferences& prefs = Preferences::standard();
  prefs.setArray(QStringLiteral("TopLeftTMPreviewWindow"), topLeft);
  prefs.synchronize();
  doc_.gereClosePourFenetre(this);
  return true;
}

}  // namespace vt::app::tonemap
