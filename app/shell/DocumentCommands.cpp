// The menu commands of an image document: zoom, the inspection windows, the finishing-touch
// panel, opening tone mapping and the return from it, menu validation and the close request.
#include <QApplication>
#include <QFileInfo>
#include <QWidget>

#include <algorithm>

#include "app/shell/DocumentSaving.h"
#include "app/shell/HDRViewerController.h"
#include "app/shell/Hist32Controller.h"
#include "app/shell/HistoSettings.h"
#include "app/shell/HistogramController.h"
#include "app/shell/InfoController.h"
#include "app/shell/MyDocument.h"
#include "app/shell/SingleImageMessageController.h"
#include "app/shell/menu_validation.h"
#include "app/shell/refusal_answer.h"
#include "app/shell/tone_mapping_windows.h"
#include "app/tonemap/preview_levels.h"
#include "foundation/refusals.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"

namespace vt::app {

using vt::platform::localized;
using vt::platform::NotificationCenter;
using vt::platform::Preferences;
using vt::platform::Prompts;
using vt::platform::WindowController;

namespace {

const QString kSettingsAdjustments = QStringLiteral("SettingsAdjustments");
const QString kPreviewAndAdjust = QStringLiteral("PreviewAndAdjust");
const QString kToneMappingPreview = QStringLiteral("ToneMappingPreview");
const QString kPresetThumbnails = QStringLiteral("PresetThumbnails");
const QString kHistoSettings = QStringLiteral("HistoSettings");
const QString kLoupe = QStringLiteral("TMPreviewLoupe");
const QString kTmSettingsUpdated = QStringLiteral("tmSettingsUpdated");
const QString kHistoUpdated = QStringLiteral("histoUpdated");

DocumentImageWindow* imageWindow(const MyDocument& doc) {
  return dynamic_cast<DocumentImageWindow*>(doc.vtController());
}

HDRViewerController* hdrViewer(const MyDocument& doc) {
  const int index = doc.hasHDRViewer();
  if (index < 0) return nullptr;
  return dynamic_cast<HDRViewerController*>(doc.windowControllers()[static_cast<std::size_t>(index)]);
}

ToneMappingWindowOps* ops(WindowController* wc) { return dynamic_cast<ToneMappingWindowOps*>(wc); }

// The object a window's notifications come from.
const void* senderOf(WindowController* wc) {
  const ToneMappingWindowOps* o = ops(wc);
  const void* sender = o ? o->notificationSender() : nullptr;
  return sender ? sender : wc;
}

void clearRepresentedFile(WindowController* wc) {
  if (QWidget* w = wc->window()) w->setWindowFilePath(QString());
}

// The last controller of one of the names, searching from the end.
WindowController* lastNamed(const MyDocument& doc, std::initializer_list<QString> names) {
  const auto& wcs = doc.windowControllers();
  for (auto it = wcs.rbegin(); it != wcs.rend(); ++it) {
    for (const QString& n : names) {
      if ((*it)->windowNibName() == n) return *it;
    }
  }
  return nullptr;
}

}  // namespace

// ---- Zoom ------------------------------------------------------------------------------

void MyDocument::zoomIn() {
  DocumentImageWindow* w = imageWindow(*this);
  if (!w) return;
  w->scaleImageTo(static_cast<float>(static_cast<double>(w->niveauZoom()) * 1.2));
  if (HDRViewerController* v = hdrViewer(*this)) v->setEchelle(1.2f);
}

void MyDocument::zoomOut() {
  DocumentImageWindow* w = imageWindow(*this);
  if (!w) return;
  w->scaleImageTo(static_cast<float>(static_cast<double>(w->niveauZoom()) / 1.2));
  if (HDRViewerController* v = hdrViewer(*this)) v->setEchelle(static_cast<float>(1.0 / 1.2));
}

void MyDocument::zoom100() {
  DocumentImageWindow* w = imageWindow(*this);
  if (!w) return;
  w->scaleImageTo(1.0f);
  if (HDRViewerController* v = hdrViewer(*this)) v->setAbsoluteEchelle(1.0f);
}

void MyDocument::zoomNormal() {
  DocumentImageWindow* w = imageWindow(*this);
  if (!w) return;
  const float z = w->niveauZoomPourEcran();
  if (!(z > 0)) return;  // a view without a size has no fitting zoom
  w->scaleImageTo(z);
  if (HDRViewerController* v = hdrViewer(*this)) v->setAbsoluteEchelle(1.0f / z);
}

// ---- Windows ---------------------------------------------------------------------------

void MyDocument::releaseWhenClosed(WindowController* wc) {
  connect(wc, &WindowController::windowClosed, this, [this, wc] {
    removeWindowController(wc);
    wc->deleteLater();
  });
}

void MyDocument::viewPresetThumbnails() {
  if (fenetreModaleEnCours_ != MenuAccessState::kToneMapping || hasWinCtrl(kPresetThumbnails) >= 0 ||
      hasWinCtrl(kToneMappingPreview) < 0 || hasWinCtrl(kSettingsAdjustments) < 0)
    return;
  WindowController* wc = makeWorkspaceWindow(kPresetThumbnails);
  if (!wc) return;
  addWindowController(wc);
  releaseWhenClosed(wc);
  wc->showWindow();
  clearRepresentedFile(wc);
}

void MyDocument::togglePresetOrientation() {
  if (fenetreModaleEnCours_ != MenuAccessState::kToneMapping) return;
  if (ToneMappingWindowOps* thumbs = ops(windowControllerNamed(kPresetThumbnails)))
    thumbs->setIsVerticalMode(1 - thumbs->isVerticalMode());
}

void MyDocument::viewHistogram() {
  if (fenetreModaleEnCours_ <= 0) {
    runModalWindow(new HistogramController);
    return;
  }
  if (fenetreModaleEnCours_ != MenuAccessState::kToneMapping) return;
  WindowController* source = windowControllerNamed(kToneMappingPreview);
  if (!source) source = windowControllerNamed(kPreviewAndAdjust);
  if (!source || hasWinCtrl(kHistoSettings) >= 0) return;
  auto* panel = new HistoSettings;
  addWindowController(panel);
  releaseWhenClosed(panel);
  NotificationCenter::defaultCenter().addObserver(
      panel, kHistoUpdated, senderOf(source),
      vt::platform::deliverOnMainThread(panel, [panel](const vt::platform::Notification& n) {
        panel->receiveUpdateHistoNotif(n);
      }));
  panel->showWindow();
  clearRepresentedFile(panel);
  if (ToneMappingWindowOps* o = ops(source)) o->displayHisto();
}

void MyDocument::viewHist32() {
  const int viewer = hasHDRViewer();
  if (viewer >= 0) removeHDRViewer(viewer);
  runModalWindow(new Hist32Controller);
}

void MyDocument::runModalWindow(WindowController* wc) {
  addWindowController(wc);
  clearRepresentedFile(wc);
  fenetreModaleEnCours_ = MenuAccessState::kModalWindow;
  if (Prompts::current().runModal(*wc) == 1) wc->close();
  showWindows();
  removeWindowController(wc);
  delete wc;
  fenetreModaleEnCours_ = MenuAccessState::kFree;
}

void MyDocument::getImageInfo() {
  if (hasWinCtrl(QStringLiteral("ImageProperty")) >= 0) return;
  auto* info = new InfoController;
  addWindowController(info);
  releaseWhenClosed(info);
  showWindows();
  clearRepresentedFile(info);
}

void MyDocument::getEmbeddedSettings() {
  if (hasWinCtrl(QStringLiteral("EmbeddedSettings")) >= 0 || !hasEmbeddedSettings(*this)) return;
  if (!xmpOrigData() && !xmpFinalData()) return;
  WindowController* wc = makeWorkspaceWindow(QStringLiteral("EmbeddedSettings"));
  if (!wc) return;
  addWindowController(wc);
  releaseWhenClosed(wc);
  clearRepresentedFile(wc);
  showWindows();
}

void MyDocument::postProcess() { performPostProcess(); }

void MyDocument::performPostProcess() {
  if (hasWinCtrl(QStringLiteral("FinalTouch")) >= 0) return;
  WindowController* wc = makeWorkspaceWindow(QStringLiteral("FinalTouch"));
  if (!wc) return;
  addWindowController(wc);
  releaseWhenClosed(wc);
  Preferences& prefs = Preferences::standard();
  prefs.setString(QStringLiteral("LastKeyWindow"), wc->windowNibName());
  prefs.synchronize();
  showWindows();
}

void MyDocument::reduceNoise() {
  if (noiseReductionCommand()) {
    noiseReductionCommand()(*this);
    return;
  }
  startReduction(true);
}

void MyDocument::saveDocumentAs() { vt::app::saveDocumentAs(*this); }

void MyDocument::saveTMSettings() { vt::app::saveTMSettings(*this); }

// ---- Opening tone mapping --------------------------------------------------------------

void MyDocument::procToneMapping() {
  if (toneMappingStarter()) {
    toneMappingStarter()(*this);
    return;
  }
  openToneMapping();
}

void MyDocument::openToneMapping() {
  // The operators work on at least 10 pixels on each side, and the live preview is made from
  // the photo: a smaller photo is refused here, once, before anything of the workspace opens.
  // A client waiting for its tone mapping (of this photo, or of the image merged for it) gets
  // its answer before the alert waits on the person.
  if (tonemap::tooSmallToToneMap(wImage_, hImage_)) {
    RefusalAnswersClient refusal(static_cast<const void*>(this), true);
    vt::platform::AlertRequest alert;
    alert.title = localized(QStringLiteral("Error"));
    alert.message = localized(QString::fromStdString(vt::refusal_sentence(vt::too_small_to_tone_map(
        displayName().toStdString(), wImage_, hImage_, tonemap::kMinToneMappingSide))));
    alert.buttons = {localized(QStringLiteral("OK"))};
    Prompts::current().alert(alert);
    return;
  }
  const int viewer = hasHDRViewer();
  if (viewer >= 0) removeHDRViewer(viewer);

  Preferences& prefs = Preferences::standard();
  if (isResult_ == DocumentOrigin::kOrdinary && nrBeforeTmStatus_ == 0 && isRaw_ == 0 && bps_ == 8 &&
      prefs.stringForKey(QStringLiteral("ShowSingleImageMessage"), QString()) != QStringLiteral("NO")) {
    SingleImageMessageController notice;
    const int code = Prompts::current().runModal(notice);
    notice.close();
    if (code == 1) {
      // Noise reduction first; its end opens tone mapping again.
      nrBeforeTmStatus_ = 1;
      reduceNoise();
      return;
    }
  }
  nrBeforeTmStatus_ = 0;

  QByteArray profile;
  if (profileData_ && profileData_->size() > 0) {
    profile = QByteArray(reinterpret_cast<const char*>(profileData_->data()), static_cast<qsizetype>(profileData_->size()));
  } else if (imageDataLDR_ && !imageDataLDR_->iccProfile().empty()) {
    const auto& icc = imageDataLDR_->iccProfile();
    profile = QByteArray(reinterpret_cast<const char*>(icc.data()), static_cast<qsizetype>(icc.size()));
    profileData_ = makeDataBlock(profile);
    iccLength_ = static_cast<int>(profile.size());
  }
  int bpr = imageDataLDR_ && bps_ != 32 ? static_cast<int>(imageDataLDR_->bytesPerRow()) : 0;

  const bool sixteenBitFile =
      (docType_ == DocumentTypeName::kTIFF || docType_ == DocumentTypeName::kPNG) && bps_ == 16 && imageDataLDR_;
  if (sixteenBitFile) {
    const auto& icc = imageDataLDR_->iccProfile();
    profile = icc.empty() ? QByteArray()
                          : QByteArray(reinterpret_cast<const char*>(icc.data()), static_cast<qsizetype>(icc.size()));
  }
  // The operators render grey or RGB pixels: a bitmap with an alpha sample, 8-bit as well as
  // 16-bit, is tone mapped from its colour samples alone.
  if (imageDataLDR_ && (sixteenBitFile || bps_ == 8)) {
    const int s = imageDataLDR_->samplesPerPixel();
    if (s == 4 || s == 2) {
      auto withoutAlpha = std::make_shared<vt::platform::BitmapRep>();
      // Without the alpha-free copy tone mapping does not open and the document stays as it is.
      if (!bitmapWithoutAlpha(*imageDataLDR_, withoutAlpha.get())) return;
      setImageDataLDR(std::move(withoutAlpha));
      spp_ = s - 1;
      bpr = static_cast<int>(imageDataLDR_->bytesPerRow());
    }
  }

  // Separate windows (InterfaceMode 1): the settings panel, its preview and the preset
  // thumbnails; otherwise one window holds the settings and the preview. Without a preview
  // window to make, the single window is used, so that closing the panel brings the image
  // window back.
  WindowController* preview = nullptr;
  if (prefs.intForKey(QStringLiteral("InterfaceMode"), 0) == 1) preview = makeWorkspaceWindow(kToneMappingPreview);
  const bool separate = preview != nullptr;
  if (ToneMappingWindowOps* o = ops(preview)) {
    o->setBpr(bpr);
    o->setIsLargeFileProc(openDownsized_);
    o->setColorSyncProfileData(profile);
  }
  WindowController* settings = makeWorkspaceWindow(separate ? kSettingsAdjustments : kPreviewAndAdjust);
  if (!settings) {
    delete preview;
    return;
  }
  if (ToneMappingWindowOps* o = ops(settings)) {
    o->setBpr(bpr);
    o->setIsLargeFileProc(openDownsized_);
    o->setColorSyncProfileData(profile);
  }
  WindowController* thumbnails = nullptr;
  if (separate && prefs.stringForKey(QStringLiteral("ShowPresetThumbnails"), QString()) != QStringLiteral("NO")) {
    thumbnails = makeWorkspaceWindow(kPresetThumbnails);
    if (ToneMappingWindowOps* o = ops(thumbnails)) {
      o->setBpr(bpr);
      o->setColorSyncProfileData(profile);
    }
  }

  // The screen image is kept to be shown again when tone mapping closes.
  if (WindowController* wc = vtController()) {
    if (auto* w = dynamic_cast<DocumentImageWindow*>(wc)) {
      QImage shown = w->shownImage();
      if (shown.isNull()) {
        w->formatAndSetScreenImageForDoc(*this);
        shown = w->shownImage();
      }
      if (!shown.isNull()) screenRepImage_ = shown;
    }
    wc->close();
    removeWindowController(wc);
    wc->deleteLater();
  }
  addWindowController(settings);
  if (preview) {
    addWindowController(preview);
    auto* target = preview;
    NotificationCenter::defaultCenter().addObserver(
        preview, kTmSettingsUpdated, senderOf(settings),
        vt::platform::deliverOnMainThread(preview, [target](const vt::platform::Notification& n) {
          if (ToneMappingWindowOps* o = ops(target)) o->receiveUpdateTMPreviewNotif(n);
        }));
  }
  if (thumbnails) {
    addWindowController(thumbnails);
    releaseWhenClosed(thumbnails);
  }

  hasClosedToneMapping_ = 0;
  isResult_ = DocumentOrigin::kOrdinary;
  fenetreModaleEnCours_ = MenuAccessState::kToneMapping;

  settings->showWindow();
  clearRepresentedFile(settings);
  prefs.setString(QStringLiteral("LastKeyWindow"), settings->windowNibName());
  prefs.synchronize();
  // The settings window is the one worked in: its companions open beside it and leave it
  // the active window.
  if (preview) {
    preview->orderFront();
    clearRepresentedFile(preview);
  }
  if (thumbnails) {
    thumbnails->orderFront();
    clearRepresentedFile(thumbnails);
  }
  // The workspace windows stand above the workflow-shortcuts window, the thumbnails above
  // the preview: the settings panel is raised last but for the thumbnails.
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    if (preview) preview->window()->raise();
    settings->window()->raise();
    if (thumbnails) thumbnails->window()->raise();
  }
}

// ---- Closing tone mapping --------------------------------------------------------------

bool MyDocument::closeToneMappingWindow(const QString& nibName) {
  WindowController* wc = windowControllerNamed(nibName);
  if (!wc) return false;
  NotificationCenter::defaultCenter().removeObserver(wc);
  wc->close();
  removeWindowController(wc);
  wc->deleteLater();
  return true;
}

void MyDocument::gereClosePourFenetre(WindowController* window) {
  fenetreModaleEnCours_ = MenuAccessState::kFree;
  WindowController* settings = lastNamed(*this, {kSettingsAdjustments, kPreviewAndAdjust});
  WindowController* preview = windowControllerNamed(kToneMappingPreview);
  int type = 0;
  if (ToneMappingWindowOps* s = ops(settings)) {
    if (s->clientWaitsForAction() != 0) needLrReimport_ = 1;
    type = s->nibType();
  } else if (settings) {
    type = settings->windowNibName() == kPreviewAndAdjust ? 1 : 0;
  }
  const QString name = window ? window->windowNibName() : QString();

  if (name == kToneMappingPreview || type == 1) {
    if (settings && preview) NotificationCenter::defaultCenter().removeObserver(preview, kTmSettingsUpdated, senderOf(settings));
    closeToneMappingWindow(kLoupe);
    Preferences& prefs = Preferences::standard();
    if (WindowController* histo = windowControllerNamed(kHistoSettings)) {
      WindowController* source = preview ? preview : (type == 1 ? settings : nullptr);
      if (source) NotificationCenter::defaultCenter().removeObserver(histo, kHistoUpdated, senderOf(source));
      closeToneMappingWindow(kHistoSettings);
      prefs.setString(QStringLiteral("ShowHistogram"), QStringLiteral("YES"));
    } else {
      prefs.setString(QStringLiteral("ShowHistogram"), QStringLiteral("NO"));
    }
    prefs.synchronize();
    closeToneMappingWindow(kPresetThumbnails);
    hasClosedToneMapping_ += 1;
    // The other window closes too, running this procedure for itself first.
    if (hasClosedToneMapping_ == 1 && settings && type == 0 && settings != window) settings->performClose();
  } else if (name == kSettingsAdjustments) {
    hasClosedToneMapping_ += 1;
    if (hasClosedToneMapping_ == 1 && preview) preview->performClose();
  } else {
    return;
  }

  if (window && std::find(windowControllers().begin(), windowControllers().end(), window) != windowControllers().end()) {
    NotificationCenter::defaultCenter().removeObserver(window);
    removeWindowController(window);
    window->deleteLater();
  }

  const bool workspaceClosed = hasClosedToneMapping_ == 2 || type == 1;
  // A redo that ends without a new result gives back the result it had set aside.
  const std::optional<QImage> givenBack = workspaceClosed ? giveBackKeptResult() : std::nullopt;
  if (workspaceClosed && (isResult_ == DocumentOrigin::kOrdinary || givenBack) && needLrReimport_ != 1 &&
      !vtController()) {
    hasClosedToneMapping_ += 1;
    const QImage kept = givenBack ? *givenBack : screenRepImage_;
    WindowController* wc = makeImageWindowController();
    if (auto* w = dynamic_cast<DocumentImageWindow*>(wc)) w->setSkipProgress(true);
    addWindowController(wc);
    if (!kept.isNull()) afficheImage(kept);
    showWindows();
  }
}

// ---- Menu validation -------------------------------------------------------------------

bool MyDocument::validateMenuItem(MenuItemState& item) {
  DocumentMenuContext c;
  c.menuAccess = fenetreModaleEnCours_;
  c.bps = bps_;
  c.spp = spp_;
  c.imagesCount = imagesCount_;
  c.hasEmbeddedSettings = hasEmbeddedSettings(*this);
  c.canUndo = undoManager().canUndo();
  c.undoActionName = undoManager().undoActionName();
  for (WindowController* wc : windowControllers()) c.openWindows << wc->windowNibName();
  c.interfaceMode = Preferences::standard().intForKey(QStringLiteral("InterfaceMode"), 0);
  if (QWidget* main = QApplication::activeWindow()) {
    c.hasMainWindow = true;
    c.mainWindowTitle = main->windowTitle();
  }
  return validateDocumentMenuItem(c, item);
}

// ---- Closing the document --------------------------------------------------------------

void MyDocument::canCloseDocument(std::function<void(bool shouldClose)> done) {
  // A document that has agreed to close is not asked twice; every request is answered.
  // A redo still open on the document ends first: its result is back, and is what is asked
  // about.
  if (!closeAgreed_ && !endRedoBeforeClosing()) {
    if (done) done(false);
    return;
  }
  bool shouldClose = true;
  if (!closeAgreed_ && isDocumentEdited() && !windowControllers().empty()) {
    const QString name = displayName();
    vt::platform::AlertRequest alert;
    alert.message = localized(QStringLiteral("Do you want to save the changes you made in the document %@?"))
                        .replace(QStringLiteral("%@"), name);
    alert.informativeText = localized(QStringLiteral("Your changes will be lost if you don't save them"));
    alert.buttons = {localized(QStringLiteral("Save")), localized(QStringLiteral("Cancel")),
                     localized(QStringLiteral("Don't Save"))};
    alert.window = windowControllers().front()->window();
    switch (Prompts::current().alert(alert)) {
      case 0: {
        // A waiting client's workspace saves for that client; the end of the hand-off closes it.
        if (std::any_of(windowControllers().begin(), windowControllers().end(), [](WindowController* wc) {
              ToneMappingWindowOps* o = ops(wc);
              return o && o->saveForWaitingClient();
            })) {
          shouldClose = false;
          break;
        }
        // Closes only when the file was written: a cancelled or failed save keeps the image.
        const bool saved = bps_ == 32 ? saveHDR(*this) : vt::app::saveDocumentAs(*this);
        shouldClose = saved;
        if (saved) setHdrProcessType(HdrProcessState::kSavePromptAnswered);
        break;
      }
      case 2:
        setHdrProcessType(HdrProcessState::kSavePromptAnswered);
        updateChangeCount(2);
        break;
      default:
        shouldClose = false;
        break;
    }
  }
  if (shouldClose) closeAgreed_ = true;
  if (done) done(shouldClose);
}

}  // namespace vt::app
