// The edits of a document's image: quarter turns, the crop to the rectangle dragged over the
// view, the Resizing dialog, the screen exposure of a 32-bit image, the mirror-ball unwrap,
// and the chromatic-aberration and noise reductions on the document's background thread.
// Each edit computes a new image block (the old one is never modified) and registers one
// undo step that puts the old one back; nothing is registered while undoing, so an undone
// edit cannot be redone.
#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <system_error>

#include "app/shell/AttentionController.h"
#include "app/shell/Manip.h"
#include "app/shell/MyDocument.h"
#include "app/shell/ProgressController.h"
#include "app/shell/RemapController.h"
#include "app/shell/ResizeController.h"
#include "app/shell/VTImageView.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/document_reduction.h"
#include "foundation/rgbe.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"

namespace vt::app {

using vt::platform::localized;
using vt::platform::Prompts;
using vt::platform::WindowController;

namespace {

VTWindowController* editWindow(const MyDocument& doc) {
  return dynamic_cast<VTWindowController*>(doc.vtController());
}

MyDocument::DataBlockRef blockOf(const std::vector<std::uint8_t>& bytes) {
  return std::make_shared<DataBlock>(DataBlock::copy_of(bytes.data(), bytes.size()));
}

void showInsufficientMemory() {
  vt::platform::AlertRequest alert;
  alert.title = localized(QStringLiteral("Error"));
  alert.message = localized(QStringLiteral("Insufficient memory to proceed"));
  alert.buttons = {localized(QStringLiteral("OK"))};
  Prompts::current().alert(alert);
}

// Runs a dialog of the document modally with the document's menus off (the HDR viewer
// closed first) and, when it ends with OK, `onOK`; then the dialog is closed and leaves the
// document, whatever the outcome.
void runEditDialog(MyDocument& doc, WindowController& dialog, const std::function<void()>& onOK) {
  const int viewer = doc.hasHDRViewer();
  if (viewer >= 0) doc.removeHDRViewer(viewer);
  doc.setNoMenuAccess(MenuAccessState::kModalWindow);
  doc.addWindowController(&dialog);
  if (QWidget* w = dialog.window()) w->setWindowFilePath(QString());
  if (Prompts::current().runModal(dialog) == 1) onOK();
  dialog.close();
  doc.removeWindowController(&dialog);
  doc.setNoMenuAccess(MenuAccessState::kFree);
}

// Fits the document window to the image at the zoom that fits the screen, keeping the exposure.
void fitViewToImage(MyDocument& doc) {
  if (VTWindowController* wc = editWindow(doc)) {
    VTImageView* view = wc->retourneView();
    view->setTailleImage(QSizeF(doc.wImage(), doc.hImage()));
    wc->scaleImageTo(view->niveauZoomPourEcran());
  }
}

}  // namespace

// ---- The shared steps ------------------------------------------------------------------

void MyDocument::beginEditStep(const QString& actionName, bool withStats, bool withOrientation) {
  const int viewer = hasHDRViewer();
  if (viewer >= 0) removeHDRViewer(viewer);
  VTWindowController* wc = editWindow(*this);
  const QImage shown = wc ? wc->shownImage() : QImage();
  const float zoom = wc ? wc->niveauZoomPourEcran() : 1.0f;
  const DataBlockRef hdr = imageDataHDR_;
  const BitmapRef ldr = imageDataLDR_;
  const int w = wImage_, h = hImage_, spp = spp_, orientation = orientation_;
  const float level = exposureLevel_, mn = pixMin_, mx = pixMax_, moy = pixMoy_;
  const DataBlockRef histo = histo32_;
  // Undone in reverse order: the view's size, the statistics, the size, the block, the image.
  undoManager().registerUndo([=, this] {
    if (VTWindowController* win = editWindow(*this)) {
      win->retourneView()->setTailleImage(QSizeF(w, h));
      win->resetAfterUndo(QSizeF(w, h), zoom);
    }
    if (withOrientation) orientation_ = orientation;
    if (withStats) {
      pixMin_ = mn;
      pixMax_ = mx;
      pixMoy_ = moy;
      histo32_ = histo;
    }
    exposureLevel_ = level;
    hImage_ = h;
    wImage_ = w;
    spp_ = spp;
    imageDataHDR_ = hdr;
    imageDataLDR_ = ldr;
    afficheImage(shown);
  });
  undoManager().setActionName(localized(actionName));
}

MyDocument::EditedImage MyDocument::makeEditedImage(
    const std::function<DataBlockRef(const DataBlock&)>& hdr,
    const std::function<BitmapRef(const vt::platform::BitmapRep&)>& ldr) {
  EditedImage image;
  try {
    if (bps_ == 32) {
      if (imageDataHDR_) image.hdr = hdr(*imageDataHDR_);
    } else if (imageDataLDR_) {
      image.ldr = ldr(*imageDataLDR_);
      if (image.ldr) image.ldr->setIccProfile(imageDataLDR_->iccProfile());
    }
  } catch (const std::bad_alloc&) {
    showInsufficientMemory();
    return {};
  }
  return image;
}

void MyDocument::installEdit(const QString& actionName, const EditedImage& image, int w, int h, bool withStats,
                             bool withOrientation) {
  beginEditStep(actionName, withStats, withOrientation);
  if (image.hdr) imageDataHDR_ = image.hdr;
  if (image.ldr) {
    imageDataLDR_ = image.ldr;
    spp_ = image.ldr->samplesPerPixel();
  }
  wImage_ = w;
  hImage_ = h;
  if (withStats) refreshHdrStatistics();
}

void MyDocument::refreshHdrStatistics() {
  if (bps_ != 32 || !imageDataHDR_) return;
  float mn = 0, mx = 0, moy = 0;
  hdrMinMax(wImage_, hImage_, imageDataHDR_->data(), &mn, &mx, &moy);
  pixMin_ = mn;
  pixMax_ = mx;
  pixMoy_ = moy;
  const auto counts =
      Manip().getHisto32(imageDataHDR_->bytes(), wImage_, hImage_, pixMin_, pixMax_, vt::platform::engineThreadCount());
  histo32_ = counts ? std::make_shared<DataBlock>(
                          DataBlock::copy_of(counts->data(), counts->size() * sizeof(std::uint32_t)))
                    : nullptr;
}

QImage MyDocument::screenImageForEdit() {
  if (bps_ == 32) {
    VTWindowController* wc = editWindow(*this);
    return wc && imageDataHDR_ ? wc->rgbeScreenRep(*imageDataHDR_, exposureLevel_) : QImage();
  }
  return imageDataLDR_ ? imageFromBitmap(*imageDataLDR_) : QImage();
}

// ---- Rotation --------------------------------------------------------------------------

void MyDocument::rotate90() { rotate(90); }

void MyDocument::rotate270() { rotate(270); }

void MyDocument::rotate(int angle) {
  if (fenetreModaleEnCours_ != MenuAccessState::kFree || reductionRunning()) return;
  if (angle != 90 && angle != 270) return;
  const int oldW = wImage_, oldH = hImage_;
  const EditedImage turned = makeEditedImage(
      [&](const DataBlock& block) -> DataBlockRef {
        const std::vector<std::uint8_t> bytes = Manip().hdrRotate(block.bytes(), oldW, oldH, angle);
        return bytes.empty() ? nullptr : blockOf(bytes);
      },
      [&](const vt::platform::BitmapRep& bitmap) -> BitmapRef { return Manip().ldrRotate(bitmap, angle); });
  if (!turned) return;
  installEdit(QStringLiteral("Rotate"), turned, oldH, oldW, false, true);
  afficheImage(screenImageForEdit());
  // The view takes the turned size, so that the image is not drawn into the old frame.
  fitViewToImage(*this);
  if (orientation_ > 1) orientation_ = 1;
  showWindows();
}

// ---- Crop ------------------------------------------------------------------------------

void MyDocument::crop() {
  if (fenetreModaleEnCours_ != MenuAccessState::kFree || reductionRunning() || !hasImageData()) return;
  VTWindowController* wc = editWindow(*this);
  if (!wc) return;
  VTImageView* view = wc->retourneView();
  const QPointF dragSize = view->sizeNew();
  const QPointF dragOrigin = view->origNew();
  auto showNote = [] {
    AttentionController note;
    if (Prompts::current().runModal(note) == 1) note.close();
  };
  if (dragSize.x() == 0 || dragSize.y() == 0) {
    showNote();
    return;
  }
  const QRect frame = view->geometry();
  if (frame.width() <= 0) return;

  // Image pixels per view unit, then the rectangle in pixels: a negative origin becomes 0,
  // a size beyond the image's the image's, and what still reaches past the right or bottom
  // edge is cut there.
  const float scale = static_cast<float>(static_cast<double>(wImage_) / frame.width());
  double w = scale * dragSize.x(), h = scale * dragSize.y();
  double x = scale * dragOrigin.x(), y = scale * dragOrigin.y();
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  if (w > wImage_) w = wImage_;
  if (h > hImage_) h = hImage_;
  const double ix = std::trunc(x), iy = std::trunc(y);
  const double iw = std::min(std::trunc(w), wImage_ - ix), ih = std::min(std::trunc(h), hImage_ - iy);
  if (!(iw >= 1 && ih >= 1)) {
    showNote();  // nothing of the image lies in the rectangle
    return;
  }
  const CropRect rect{ix, iy, iw, ih};
  int newW = 0, newH = 0;
  const EditedImage cut = makeEditedImage(
      [&](const DataBlock& block) -> DataBlockRef {
        const std::vector<std::uint8_t> bytes = Manip().hdrCrop(block.bytes(), wImage_, rect, &newW, &newH);
        return bytes.empty() ? nullptr : blockOf(bytes);
      },
      [&](const vt::platform::BitmapRep& bitmap) -> BitmapRef {
        BitmapRef b = Manip().ldrCrop(bitmap, rect);
        if (b) {
          newW = b->width();
          newH = b->height();
        }
        return b;
      });
  if (!cut) return;
  std::fprintf(stderr, "current view:  %1.0f %1.0f   %1.0f x %1.0f  -  vs new:  %d x %d\n",
               static_cast<double>(frame.x()), static_cast<double>(frame.y()), static_cast<double>(frame.width()),
               static_cast<double>(frame.height()), newW, newH);
  std::fflush(stderr);
  installEdit(QStringLiteral("Cropping"), cut, newW, newH, true, false);
  afficheImage(screenImageForEdit());
  view->resize(static_cast<int>(std::lround(newW / scale)), static_cast<int>(std::lround(newH / scale)));
  view->update();
  wc->formatAndSetScreenImageForDoc(*this);  // exposure back to 1, fitted to the screen
  showWindows();
}

// ---- Resize ----------------------------------------------------------------------------

void MyDocument::resize() {
  if (fenetreModaleEnCours_ != MenuAccessState::kFree || reductionRunning() || !hasImageData()) return;
  ResizeController dialog;
  dialog.initDim(wImage_, hImage_);
  runEditDialog(*this, dialog, [&] {
    const EditedImage resized = makeEditedImage(
        [&](const DataBlock& block) { return dialog.hdrResize(block, wImage_, hImage_); },
        [&](const vt::platform::BitmapRep& bitmap) { return dialog.ldrResize(bitmap); });
    if (!resized) return;
    installEdit(QStringLiteral("Resizing"), resized, dialog.resizedWidth(), dialog.resizedHeight(), true, false);
    const QImage image = screenImageForEdit();
    dialog.close();
    afficheImage(image);
    if (VTWindowController* wc = editWindow(*this)) {
      VTImageView* view = wc->retourneView();
      const float z = view->niveauZoomPourEcran();
      if (z > 0) view->resize(static_cast<int>(std::lround(wImage_ / z)), static_cast<int>(std::lround(hImage_ / z)));
      wc->formatAndSetScreenImageForDoc(*this);  // exposure back to 1, fitted to the screen
    }
    showWindows();
  });
}

// ---- Exposure of the screen image ------------------------------------------------------

void MyDocument::exposureUp() { exposureAdjust(2.0f); }

void MyDocument::exposureDown() { exposureAdjust(0.5f); }

void MyDocument::exposureAdjust(float factor) {
  if (bps_ != 32 || !imageDataHDR_) return;
  const float level = exposureLevel_ * factor;
  VTWindowController* wc = editWindow(*this);
  const QImage image = wc ? wc->rgbeScreenRep(*imageDataHDR_, level) : QImage();
  exposureLevel_ = level;
  if (!image.isNull()) afficheImage(image);
  showWindows();
}

// ---- Mirror-ball unwrap ----------------------------------------------------------------

void MyDocument::remap() {
  if (fenetreModaleEnCours_ != MenuAccessState::kFree || reductionRunning() || !hasImageData()) return;
  RemapController dialog;
  runEditDialog(*this, dialog, [&] {
    const EditedImage unwrapped = makeEditedImage(
        [&](const DataBlock& block) { return dialog.hdrRemap(block, wImage_, hImage_); },
        [&](const vt::platform::BitmapRep& bitmap) { return dialog.ldrRemap(bitmap); });
    if (!unwrapped) {
      dialog.close();
      showInsufficientMemory();
      return;
    }
    installEdit(QStringLiteral("Unwrap"), unwrapped, 2 * wImage_, hImage_, true, false);
    const QImage image = screenImageForEdit();
    dialog.close();
    afficheImage(image);
    // The view takes the panorama's size, so that it is not drawn into the ball's frame.
    fitViewToImage(*this);
    showWindows();
  });
}

// ---- Chromatic aberrations and noise ---------------------------------------------------

void MyDocument::reduceCA() {
  if (spp_ != 3) return;
  startReduction(false);
}

void MyDocument::startReduction(bool noise) {
  if (fenetreModaleEnCours_ != MenuAccessState::kFree || reductionRunning() || !hasImageData()) return;
  const int viewer = hasHDRViewer();
  if (viewer >= 0) removeHDRViewer(viewer);
  {
    VTWindowController* wc = editWindow(*this);
    const QImage shown = wc ? wc->shownImage() : QImage();
    const DataBlockRef hdr = imageDataHDR_;
    const BitmapRef ldr = imageDataLDR_;
    undoManager().registerUndo([=, this] {
      imageDataHDR_ = hdr;
      imageDataLDR_ = ldr;
      afficheImage(shown);
    });
    undoManager().setActionName(
        localized(noise ? QStringLiteral("Reduce Noise") : QStringLiteral("Reduce Chromatic Aberrations")));
  }
  auto* progress = new ProgressController;
  addWindowController(progress);
  progress->showWindow();
  progress->setProgress(localized(noise ? QStringLiteral("Reducing noise...")
                                        : QStringLiteral("Reducing chromatic aberrations...")),
                        -1.0);

  // The document's edits, its undo and another run stay off until the end step.
  fenetreModaleEnCours_ = MenuAccessState::kModalWindow;
  ReductionInput in;
  in.hdr = bps_ == 32 ? imageDataHDR_ : nullptr;
  in.ldr = bps_ == 32 ? nullptr : imageDataLDR_;
  in.width = wImage_;
  in.height = hImage_;
  in.bps = bps_;
  in.threads = vt::platform::engineThreadCount();
  try {
    reductionThread_ = std::thread([this, in, noise] {
      const ReductionResult result = noise ? runReduceNoise(in) : runReduceCA(in);
      QMetaObject::invokeMethod(this, [this, result] { endReduceCA(result); }, Qt::QueuedConnection);
    });
  } catch (const std::system_error&) {
    // Without a thread of its own the run works on this one.
    endReduceCA(noise ? runReduceNoise(in) : runReduceCA(in));
  }
}

void MyDocument::endReduceCA(const ReductionResult& result) {
  if (reductionThread_.joinable()) reductionThread_.join();
  removeProgress(0);
  fenetreModaleEnCours_ = MenuAccessState::kFree;
  if (result.failed) {
    nrBeforeTmStatus_ = 0;  // tone mapping does not follow a failed run
    showInsufficientMemory();
    return;
  }
  if (result.hdr) imageDataHDR_ = result.hdr;
  if (result.ldr) imageDataLDR_ = result.ldr;
  if (nrBeforeTmStatus_ == 1) {
    procToneMapping();
    return;
  }
  const QImage image = screenImageForEdit();
  if (image.isNull() && (bps_ != 32 || editWindow(*this))) {
    showInsufficientMemory();
    return;
  }
  if (!image.isNull()) afficheImage(image);
  showWindows();
}

// ---- Undo ------------------------------------------------------------------------------

void MyDocument::undo() {
  if (fenetreModaleEnCours_ != MenuAccessState::kFree || reductionRunning()) return;
  undoManager().undo();
}

}  // namespace vt::app
