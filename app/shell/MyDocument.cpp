/*
 * Holds one document's images, metadata and windows together and releases them when it goes. Hooks
 * shared by all documents, set through static functions, supply the window controllers and two
 * commands, so the concrete windows need not be known here. makeWindowControllers resets the
 * document's state, adds the image window and may go straight on to tone mapping; later calls find
 * a window by its nib name. On destruction the reduction thread is joined before freeMainObjects
 * drops the data and the temporary files.
 */
#include "app/shell/MyDocument.h"

#include <QFile>

#include <cstdio>

#include "app/merge/export_folder.h"
#include "app/shell/ProgressController.h"
#include "platform/notification_center.h"

namespace vt::app {
namespace {

// The image window until the document window's controller is installed: a bare window.
class BareWindowController : public vt::platform::WindowController {
 public:
  explicit BareWindowController(const QString& nibName) : WindowController(nibName) {}

 protected:
  QWidget* makeWindow() override {
    auto* window = new QWidget;
    window->setWindowTitle(document() ? document()->displayName() : windowNibName());
    return window;
  }
};

// A static inside the function is built on first use, so it can be set from other start-up code in
// any order. It is empty until then, which makeImageWindowController tests for.
MyDocument::WindowControllerFactory& windowControllerFactory() {
  static MyDocument::WindowControllerFactory factory;
  return factory;
}

}  // namespace

MyDocument::WindowControllerFactory& MyDocument::workspaceWindowFactory() {
  static MyDocument::WindowControllerFactory factory;
  return factory;
}

std::function<void(MyDocument&)>& MyDocument::toneMappingStarter() {
  static std::function<void(MyDocument&)> starter;
  return starter;
}

std::function<void(MyDocument&)>& MyDocument::noiseReductionCommand() {
  static std::function<void(MyDocument&)> command;
  return command;
}

// A null array gives no block, while an empty but non-null one gives a block of zero bytes. The
// bytes are copied, so the array may go afterwards.
MyDocument::DataBlockRef makeDataBlock(const QByteArray& bytes) {
  if (bytes.isNull()) return nullptr;
  return std::make_shared<DataBlock>(DataBlock::copy_of(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

void MyDocument::setWindowControllerFactory(WindowControllerFactory factory) {
  windowControllerFactory() = std::move(factory);
}

void MyDocument::setWorkspaceWindowFactory(WindowControllerFactory factory) {
  workspaceWindowFactory() = std::move(factory);
}

void MyDocument::setToneMappingStarter(std::function<void(MyDocument&)> starter) {
  toneMappingStarter() = std::move(starter);
}

void MyDocument::setNoiseReductionCommand(std::function<void(MyDocument&)> command) {
  noiseReductionCommand() = std::move(command);
}

MyDocument::MyDocument() = default;

MyDocument::~MyDocument() {
  // A run still working ends first; its result, handed to this object, is dropped with it.
  if (reductionThread_.joinable()) reductionThread_.join();
  undoManager().removeAllActions();
  freeMainObjects();
}

// The notice is posted even when the value stays the same.
void MyDocument::setHdrProcessType(int v) {
  hdrProcessType_ = v;
  vt::platform::NotificationCenter::defaultCenter().post(
      QStringLiteral("RefreshStateShortcutButtons"), this,
      {{QStringLiteral("ActiveDocumentState"), QStringLiteral("ChangedProcessStatus")}});
}

// Searches from the end, so among several windows of one name the last in the list is found; -1
// means none.
int MyDocument::hasWinCtrl(const QString& nibName) const {
  const auto& controllers = windowControllers();
  for (int i = static_cast<int>(controllers.size()) - 1; i >= 0; --i) {
    if (controllers[static_cast<std::size_t>(i)]->windowNibName() == nibName) return i;
  }
  return -1;
}

int MyDocument::hasHDRViewer() const { return hasWinCtrl(QStringLiteral("HDRViewer")); }

// An index out of range is ignored, so hasHDRViewer's -1 can be passed straight in.
void MyDocument::removeHDRViewer(int index) {
  const auto& controllers = windowControllers();
  if (index < 0 || index >= static_cast<int>(controllers.size())) return;
  controllers[static_cast<std::size_t>(index)]->performClose();
}

vt::platform::WindowController* MyDocument::vtController() const {
  return windowControllerNamed(QStringLiteral("MyDocument"));
}

void MyDocument::removeProgress(int flag) {
  vt::platform::WindowController* wc = windowControllerNamed(QStringLiteral("Progress"));
  if (!wc) return;
  if (flag != 0) {
    if (auto* progress = qobject_cast<ProgressController*>(wc)) progress->stopObservingRun();
  }
  // The controller leaves the document's list before it is deleted, and deleteLater waits for the
  // event loop, so code of its own that is still running can finish.
  wc->close();
  removeWindowController(wc);
  wc->deleteLater();
}

// Does nothing when there is no image window or when it cannot show images, as with the bare one.
void MyDocument::afficheImage(const QImage& image) {
  if (auto* window = dynamic_cast<DocumentImageWindow*>(vtController())) window->showImage(image);
}

int MyDocument::indexBestRep(const std::vector<vt::platform::BitmapRep>& reps) {
  if (reps.empty()) return -1;
  if (reps.size() == 1) return 0;
  int best = -1;
  std::int64_t bestPixels = 0;
  for (std::size_t i = 0; i < reps.size(); ++i) {
    // Multiplied in 64 bits: 50000 by 50000 is 2.5 billion, more than a 32-bit int holds.
    const std::int64_t pixels = std::int64_t{reps[i].width()} * reps[i].height();
    // Strictly greater, so the first of equals wins: 200 by 50 after 100 by 100 leaves index 0. If
    // several are given and all have no area, the result is -1.
    if (pixels > bestPixels) {
      bestPixels = pixels;
      best = static_cast<int>(i);
    }
  }
  return best;
}

void MyDocument::makeWindowControllers() {
  hasClosedToneMapping_ = 0;
  fenetreModaleEnCours_ = 0;
  keywordAdded_ = 0;
  postProcessingFusedResult_ = 0;
  hdrProcessType_ = 0;  // directly: no notice for a document still being made
  needLrReimport_ = 0;
  nrBeforeTmStatus_ = 0;
  // The count survives only for a document that already has its low-resolution sources and 8-bit
  // photos.
  if (!(lowResSourceImages_ && bpsSourcePhotos_ == 8)) imagesCount_ = 0;
  closeAgreed_ = false;
  if (singleRawStatus_ == -1) return;

  addWindowController(makeImageWindowController());

  // Comes after the image window has been added, so that tone mapping finds it in place.
  if (singleRawStatus_ == 1) procToneMapping();
}

vt::platform::WindowController* MyDocument::makeImageWindowController() {
  const QString name = QStringLiteral("MyDocument");
  vt::platform::WindowController* wc = nullptr;
  if (windowControllerFactory()) wc = windowControllerFactory()(name, *this);
  if (!wc) wc = new BareWindowController(name);
  return wc;
}

// Without a factory the result is null; there is no bare window to fall back on here, so callers
// must check.
vt::platform::WindowController* MyDocument::makeWorkspaceWindow(const QString& nibName) {
  return workspaceWindowFactory() ? workspaceWindowFactory()(nibName, *this) : nullptr;
}

// Paths are cleared once their files have been dealt with, so a second call does not try to remove
// them again. A dump file that cannot be removed is reported and the rest is still freed.
void MyDocument::freeMainObjects() {
  if (!sourceImagesDumpPath_.isEmpty() && !QFile::remove(sourceImagesDumpPath_)) {
    const QByteArray path = sourceImagesDumpPath_.toLocal8Bit();
    std::fprintf(stderr, "Tried but failed to remove temporary file: %s\n", path.constData());
    std::fflush(stderr);
  }
  if (!temporaryExportFiles_.isEmpty()) {
    std::vector<std::string> files;
    for (const QString& f : temporaryExportFiles_) files.push_back(f.toStdString());
    vt::remove_temporary_export_files(files);
    temporaryExportFiles_.clear();
  }
  imageDataHDR_.reset();
  imageDataLDR_.reset();
  docType_.clear();
  exifInfo_.reset();
  gpsData_.reset();
  iptcData_.reset();
  xmpOrigData_.reset();
  xmpFinalData_.reset();
  profileData_.reset();
  histo32_.reset();
  screenRepImage_ = QImage();
  lowResSourceImages_.reset();
  sourceImagesDumpPath_.clear();
  orderedPhotosArr_.reset();
  ghostingMaskInfo_.reset();
  hslMap_.reset();
  deltaT_.reset();
}


}  // namespace vt::app
