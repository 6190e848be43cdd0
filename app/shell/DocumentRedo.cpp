// "Redo with Other Settings": the processing steps are undone so that tone mapping opens on
// the image they started from, and the result they made is kept aside until a new result
// replaces it. A tone mapping that ends any other way (its windows closed by their close
// button, File > Close or the window manager, the application quitting, or no tone mapping
// opening at all) gives that result back as it was: nothing the photographer made is lost
// by trying other settings.
#include <QUndoCommand>
#include <QUndoStack>

#include <algorithm>
#include <vector>

#include "app/shell/MyDocument.h"
#include "app/shell/tone_mapping_windows.h"

namespace vt::app {

using vt::platform::WindowController;

struct MyDocument::KeptResult {
  // What the processing steps and their undoing change in the document.
  struct Content {
    int isResult = 0, bps = 0, spp = 0, w = 0, h = 0, isHdrType = 0, imagesCount = 0, hdrProcessType = 0;
    int iccLength = 0, xmpFinalLength = 0, processingMethod = 0;
    QString fileName, fileType, docType;
    DataBlockRef imageHDR, profile, xmpFinal, hslMap;
    BitmapRef imageLDR;
    QImage screenRep;
  };

  static Content capture(const MyDocument& d) {
    return {d.isResult_,     d.bps_,         d.spp_,          d.wImage_,           d.hImage_,
            d.isHdrType_,    d.imagesCount_, d.hdrProcessType_, d.iccLength_,      d.xmpFinalLength_,
            d.processingMethod_, d.fileName(), d.fileType(),    d.docType_,        d.imageDataHDR_,
            d.profileData_,  d.xmpFinalData_, d.hslMap_,       d.imageDataLDR_,    d.screenRepImage_};
  }

  static void install(MyDocument& d, const Content& c) {
    d.isResult_ = c.isResult;
    d.bps_ = c.bps;
    d.spp_ = c.spp;
    d.wImage_ = c.w;
    d.hImage_ = c.h;
    d.isHdrType_ = c.isHdrType;
    d.imagesCount_ = c.imagesCount;
    d.iccLength_ = c.iccLength;
    d.xmpFinalLength_ = c.xmpFinalLength;
    d.processingMethod_ = c.processingMethod;
    d.setFileName(c.fileName);
    d.setFileType(c.fileType);
    d.docType_ = c.docType;
    d.imageDataHDR_ = c.imageHDR;
    d.profileData_ = c.profile;
    d.xmpFinalData_ = c.xmpFinal;
    d.hslMap_ = c.hslMap;
    d.imageDataLDR_ = c.imageLDR;
    d.screenRepImage_ = c.screenRep;
    d.setHdrProcessType(c.hdrProcessType);  // the start window's buttons follow
  }

  // Whether the undone steps are still held above the stack's index, untouched.
  bool stepsStillHeld(const QUndoStack& stack) const {
    if (stack.index() != indexAfter || stack.count() != countAfter) return false;
    for (int i = indexAfter; i < indexBefore; ++i)
      if (stack.command(i) != steps[static_cast<std::size_t>(i - indexAfter)]) return false;
    return true;
  }

  Content content;
  QImage shown;  // the result's picture in its image window
  QString topName;
  int indexBefore = 0, indexAfter = 0, countAfter = 0;
  std::vector<const QUndoCommand*> steps;
  ChangeState changesBefore, changesAfterUndo;
};

void MyDocument::keepResultWhileUndoing(const std::function<void()>& undoSteps) {
  keptResult_.reset();
  auto kept = std::make_shared<KeptResult>();
  kept->content = KeptResult::capture(*this);
  if (auto* window = dynamic_cast<DocumentImageWindow*>(vtController())) kept->shown = window->shownImage();
  kept->changesBefore = changeState();
  const QUndoStack& stack = *undoManager().stack();
  kept->indexBefore = stack.index();
  kept->topName = undoManager().undoActionName();
  if (undoSteps) undoSteps();
  kept->indexAfter = stack.index();
  kept->countAfter = stack.count();
  if (kept->indexAfter >= kept->indexBefore) return;  // nothing undone: nothing set aside
  for (int i = kept->indexAfter; i < kept->indexBefore; ++i) kept->steps.push_back(stack.command(i));
  kept->changesAfterUndo = changeState();
  // The result set aside is still the document's work: unsaved exactly when it was.
  restoreChangeState(kept->changesBefore);
  keptResult_ = std::move(kept);
}

void MyDocument::dropKeptResult() {
  if (!keptResult_) return;
  restoreChangeState(keptResult_->changesAfterUndo);
  keptResult_.reset();
}

std::optional<QImage> MyDocument::giveBackKeptResult() {
  if (!keptResult_) return std::nullopt;
  const std::shared_ptr<KeptResult> kept = std::move(keptResult_);
  keptResult_.reset();
  QUndoStack& stack = *undoManager().stack();
  if (kept->stepsStillHeld(stack)) {
    KeptResult::install(*this, kept->content);
    // The steps come back on top of the stack as they were (stepping over them changes
    // nothing: the document already holds what they made).
    stack.setIndex(kept->indexBefore);
    restoreChangeState(kept->changesBefore);
  } else {
    // Something was done to the image in between (a noise reduction before tone mapping): the
    // result comes back as one step whose undo returns to the image it replaces.
    const KeptResult::Content left = KeptResult::capture(*this);
    KeptResult::install(*this, kept->content);
    MyDocument* doc = this;
    undoManager().registerUndo([doc, left] {
      KeptResult::install(*doc, left);
      doc->afficheImage(left.screenRep);
    });
    undoManager().setActionName(kept->topName);
  }
  return kept->shown;
}

void MyDocument::giveBackKeptResultUnlessToneMapping() {
  if (!keptResult_ || fenetreModaleEnCours_ == MenuAccessState::kToneMapping || nrBeforeTmStatus_ != 0) return;
  if (const auto shown = giveBackKeptResult()) afficheImage(*shown);
}

bool MyDocument::endRedoBeforeClosing() {
  if (!keptResult_ || endingRedo_) return true;
  // A waiting client's workspace closes with the document, after the question, as the
  // client's affair: it stays as it is until then.
  if (std::any_of(windowControllers().begin(), windowControllers().end(), [](WindowController* wc) {
        const auto* ops = dynamic_cast<const ToneMappingWindowOps*>(wc);
        return ops && ops->clientWaitsForAction() != 0;
      }))
    return true;
  endingRedo_ = true;
  // The settings panel's close closes its companions; the separate preview's closes the panel.
  for (const QString& name : {QStringLiteral("PreviewAndAdjust"), QStringLiteral("SettingsAdjustments"),
                              QStringLiteral("ToneMappingPreview")}) {
    if (WindowController* wc = windowControllerNamed(name)) {
      wc->performClose();
      break;
    }
  }
  endingRedo_ = false;
  if (!keptResult_) return true;
  if (fenetreModaleEnCours_ == MenuAccessState::kToneMapping) return false;
  if (const auto shown = giveBackKeptResult()) afficheImage(*shown);
  return true;
}

}  // namespace vt::app
