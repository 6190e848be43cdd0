/*
 * Takes one click on the panel's process button through to its ending, across two threads. The
 * main thread fills snap_, resets outcome_ and finished_ and starts worker_; the worker computes
 * from snap_, writes outcome_, sets finished_ and queues endProcess, which joins it before reading
 * the outcome. From there a negative code is reported, while a 16-bit result goes to the client's
 * file, to the chosen TIFF or into the document. Windows hidden at the click are remembered in
 * putAway_ and come back only when the client's file could not be written; the other endings close
 * the panel.
 */
#include "app/tonemap/qt/ProcessRun.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstring>

#include "app/shell/FileUtils.h"
#include "app/shell/ProgressController.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/progress_report.h"
#include "app/shell/refusal_answer.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "files/metadata.h"
#include "files/tiff_writer.h"
#include "foundation/threads.h"
#include "platform/localized.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"

namespace vt::app::tonemap {

namespace {

using vt::app::MyDocument;
using vt::platform::BitmapRep;
using vt::platform::localized;
using vt::platform::Preferences;

// One opener for the whole process, shared by every ProcessRun and created empty on first use. The
// reference lets the setter replace it and the hand-off call it; an empty one means the document's
// own performPostProcess is used.
std::function<void(MyDocument&)>& finishingTouchOpener() {
  static std::function<void(MyDocument&)> opener;
  return opener;
}

// Declared ahead because RunHost::alert calls it before its definition.
void showAlert(const QString& title, const QString& message);

// The run's reports: progress posts with the panel as the run, log lines on stderr.
class RunHost : public ProcessRunHost {
 public:
  explicit RunHost(const void* run) : run_(run) {}
  void postProgress(const QString& text, double status) override { vt::app::postProgressReport(run_, text, status); }
  void log(const std::string& line) override { std::fprintf(stderr, "%s\n", line.c_str()); }
  void alert(const QString& message) override {
    // The host is handed to code on the run's own thread, while prompts belong to the main one, so
    // the alert is passed across with its own copy of the message.
    vt::platform::performOnMain([message] { showAlert(QStringLiteral("Error"), message); }, true);
  }

 private:
  // The same address clickProcess gives to observeRun, which ties the posts of this run to its own
  // progress window when several documents are at work.
  const void* run_;
};

// Translates the title and the button but shows the message as given, so a caller translates the
// text before it fills in a path or an error code.
void showAlert(const QString& title, const QString& message) {
  vt::platform::AlertRequest alert;
  alert.title = localized(title);
  alert.message = message;
  alert.buttons = {localized(QStringLiteral("OK"))};
  vt::platform::Prompts::current().alert(alert);
}

// Hides a window and notes it only if it was visible, so that keepWorkspaceOpen does not bring up
// one the photographer had already put away. A missing controller or an unloaded window is
// skipped.
void orderOut(vt::platform::WindowController* wc, std::vector<QPointer<QWidget>>* putAway) {
  if (!wc || !wc->isWindowLoaded()) return;
  if (wc->window()->isVisible()) putAway->push_back(wc->window());
  wc->window()->hide();
}

// Reads a stored block as a plain record. A shorter block leaves the tail zero (100 bytes into a
// 160-byte record leave the last 60 zero), a longer one is cut, and a missing one gives an
// all-zero record. T must be trivially copyable for the memcpy to be valid.
template <class T>
T recordOf(const MyDocument::DataBlockRef& block) {
  T r{};
  if (block && block->data()) std::memcpy(&r, block->data(), std::min(sizeof r, block->size()));
  return r;
}

// What the image window shows of a 16-bit result: the high byte of every sample.
QImage displayImageOf(const BitmapRep& rep) {
  // Expects 16-bit samples, which endProcess checks before the hand-off. With one or two samples
  // per pixel the first is shown as grey; with three or more the first three are shown as RGB and
  // the rest are stepped over.
  const int spp = rep.samplesPerPixel();
  QImage img(rep.width(), rep.height(), spp < 3 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  // QImage is null for an empty size or when memory runs out; returning here keeps the loop from
  // writing into rows that do not exist.
  if (img.isNull()) return img;
  for (int y = 0; y < rep.height(); ++y) {
    const auto* src = reinterpret_cast<const std::uint16_t*>(rep.row(y));
    // Asked for row by row because QImage pads its rows to four bytes: 101 RGB pixels take 303
    // bytes but the next row starts at 304.
    std::uint8_t* dst = img.scanLine(y);
    for (int x = 0; x < rep.width(); ++x) {
      if (spp < 3) {
        // For example 43981 (0xABCD) becomes 171 (0xAB), and anything below 256 becomes 0.
        dst[x] = static_cast<std::uint8_t>(src[x * spp] >> 8);
      } else {
        for (int c = 0; c < 3; ++c) dst[x * 3 + c] = static_cast<std::uint8_t>(src[x * spp + c] >> 8);
      }
    }
  }
  return img;
}

}  // namespace

// Keeps references to the panel and the document and a plain pointer to the window controller, so
// these must outlive the run. Nothing is hooked up until attach is called.
ProcessRun::ProcessRun(SettingsPanel& panel, vt::platform::WindowController* panelWindow, MyDocument& doc,
                       std::function<QVariantMap()> automationDico, QObject* parent)
    : QObject(parent), panel_(panel), panelWindow_(panelWindow), doc_(doc), automationDico_(std::move(automationDico)) {}

ProcessRun::~ProcessRun() {
  // Destroying a joinable std::thread ends the program, and the worker uses snap_ and outcome_, so
  // it has to finish before the members go. An endProcess still queued then finds its QPointer
  // null and does nothing.
  if (worker_.joinable()) worker_.join();
}

void ProcessRun::attach() { panel_.setProcessHandler([this] { clickProcess(); }); }

void ProcessRun::setFinishingTouchOpener(std::function<void(MyDocument&)> opener) {
  finishingTouchOpener() = std::move(opener);
}

// Gathers on the main thread what the run needs, so that the worker does not read the panel or the
// document while they may change. The pixels are not copied: the snapshot points into the
// document's block and shares its ownership.
ProcessSnapshot ProcessRun::snapshot(const SettingsPanel& panel, const vt::platform::WindowController* panelWindow,
                                     const MyDocument& doc) {
  ProcessSnapshot s;
  const SettingsAdjustments& model = panel.model();
  s.method = model.tmMethod();
  // Settings stored for this method win; without them the defaults for the method and document
  // type are used.
  if (const auto stored = model.settingsForMethod(s.method)) s.settings = *stored;
  else tmparam_default(s.method, model.docType(), &s.settings);
  s.presetName = model.currentPresetName();
  const bool hdr = doc.docType() == vt::app::DocumentTypeName::kRadianceRGBE;
  s.docType = hdr ? kKindRgbe : (doc.bps() == 16 ? kKind16 : kKind8);
  s.width = doc.wImage();
  s.height = doc.hImage();
  s.spp = doc.spp();
  s.nbProc = panel.nbProc();
  if (hdr) {
    if (const auto& d = doc.imageDataHDR()) {
      // Shared ownership keeps s.image valid even if the document lets go of its block during the
      // run. endProcess gives it up.
      s.keepAlive = d;
      s.image = d->data();
      s.imageBytes = d->size();
    }
  } else if (const auto& b = doc.imageDataLDR()) {
    s.keepAlive = b;
    s.image = b->data();
    s.imageBytes = b->dataSize();
    // Counted in samples, not bytes: a 16-bit row of 600 bytes gives 300, an 8-bit row of 600
    // bytes stays 600.
    s.rowStride = static_cast<int>(b->bytesPerRow() / (b->bitsPerSample() == 16 ? 2 : 1));
  }
  s.isLargeFileProc = doc.openDownsized_ != 0;
  s.fileName = doc.fileName().toStdString();
  s.tempFolder = Preferences::standard().stringForKey(QStringLiteral("FolderTemporaryFiles"), {});
  s.sourceImagesDumpPath = doc.sourceImagesDumpPath().toStdString();
  s.imagesCount = doc.imagesCount();
  s.bpsSourcePhotos = doc.bpsSourcePhotos() == 16 ? 16 : 8;
  s.exposuresFromSingleRaw = panel.hasExposuresDerivedFromSingleRaw();
  s.flipOrig = doc.flipOrig();
  if (const auto& g = doc.ghostingMaskInfo()) {
    s.ghostMask = g->ghostMask;
    s.indexFixedExpo = g->indexFixedExpo;
  }
  takeSelectedRegions(&doc, &s);
  s.estimatedDynamicRange = doc.estimatedDynamicRange();
  s.postProcessingFusedResult = doc.postProcessingFusedResult();
  // The 360° boxes of the two pyramid fusions; without the window, the setting they drive.
  s.wrap360 = s.settings[7] != 0.0f;
  if (panelWindow && panelWindow->isWindowLoaded()) {
    // Every method but the one named here looks for chkAdjust360. If the window has no such box,
    // the value taken from the setting above stands.
    const char* box = s.method == kMethodFusionRealEstate ? "chkRealistic360" : "chkAdjust360";
    if (auto* b = const_cast<vt::platform::WindowController*>(panelWindow)->window()->findChild<QAbstractButton*>(
            QString::fromLatin1(box)))
      s.wrap360 = b->isChecked();
  }
  if (const auto& p = doc.profileData()) s.iccProfile.assign(p->data(), p->data() + p->size());
  if (const auto& x = doc.xmpOrigData(); x && x->size() > 0) {
    s.xmpOrigData.assign(x->data(), x->data() + x->size());
    // The size test above makes back() valid. A packet already ending in nul is left alone; any
    // other grows by one byte.
    if (s.xmpOrigData.back() != 0) s.xmpOrigData.push_back(0);  // the insertion reads a nul-ended packet
  }
  return s;
}

void ProcessRun::clickProcess() {
  // A joinable worker must be joined before worker_ is assigned again, since assigning over a
  // joinable std::thread ends the program. A click during a run is therefore dropped, not queued.
  if (worker_.joinable()) {
    if (!finished_) return;  // this panel's run is still working
    worker_.join();
  }
  // A document opened downsized asks for its result file first; the progress window shows
  // only once that is answered.
  is16to8_ = false;
  resultFileName_.clear();
  if (doc_.openDownsized_) {
    const QFileInfo doc(doc_.fileName());
    vt::platform::SavePanelRequest r;
    r.fileTypes = {QStringLiteral("tif")};
    r.directory = doc.absolutePath();
    r.nameFieldValue = doc.completeBaseName();
    r.formats = {localized(QStringLiteral("TIFF 16-bit")), localized(QStringLiteral("TIFF 8-bit"))};
    r.formatIndex = 0;
    const vt::platform::SavePanelAnswer a = vt::platform::Prompts::current().savePanel(r);
    // Cancelling comes before the progress window and the worker exist, so closing the panel is
    // enough. No run began, and onEnded_ is not called.
    if (!a.ok) {
      if (panelWindow_) panelWindow_->performClose();
      return;
    }
    is16to8_ = a.formatIndex == 1;
    const QFileInfo chosen(a.path);
    const QString ext = chosen.suffix().toLower();
    // largeFileSave adds ".tif" itself, so a TIFF extension is taken off here: "/p/out.TIFF"
    // becomes "/p/out" and is written as "/p/out.tif". Another extension is kept, and "/p/out.v2"
    // is written as "/p/out.v2.tif".
    resultFileName_ = ext == QLatin1String("tif") || ext == QLatin1String("tiff")
                          ? chosen.dir().filePath(chosen.completeBaseName())
                          : a.path;
  }

  auto* progress = new vt::app::ProgressController;
  doc_.addWindowController(progress);
  // Observing starts before the worker does, so not even the first post of the run is missed.
  progress->observeRun(&panel_);
  progress->showWindow();

  putAway_.clear();
  orderOut(panelWindow_, &putAway_);
  for (const char* name :
       {"ToneMappingPreview", "TMPreviewLoupe", "HistoSettings", "PresetThumbnails", "HDRViewerController"}) {
    // An index into windowControllers(), or negative when the document has no such window.
    const int i = doc_.hasWinCtrl(QString::fromLatin1(name));
    if (i >= 0) orderOut(doc_.windowControllers()[static_cast<std::size_t>(i)], &putAway_);
  }
  Preferences& prefs = Preferences::standard();
  if (panelWindow_ && prefs.stringForKey(QStringLiteral("LastKeyWindow"), {}) == panelWindow_->windowNibName()) {
    prefs.remove(QStringLiteral("LastKeyWindow"));
    prefs.synchronize();
  }

  // Taken after the save panel was answered and before the thread starts. The two resets must also
  // come first: clearing finished_ after the start could wipe out the true set by a quick run.
  snap_ = snapshot(panel_, panelWindow_, doc_);
  outcome_ = {};
  finished_ = false;
  worker_ = std::thread([this] { runProcess(); });
}

void ProcessRun::runProcess() {
  {
    // Full-size runs of every document one at a time: a second run waits here.
    std::lock_guard<std::mutex> lock(fullSizeRunLock());
    // Declared after the lock and so destroyed before it: this run's scope has ended by the time a
    // waiting run gets its turn.
    vt::ScopedRun scope(&panel_);
    RunHost host(&panel_);
    outcome_ = hdrProcessedRep(snap_, host);
  }
  // The lock is already released here, so another document's run can begin while this result is
  // still waiting to be handed over.
  finished_ = true;
  QPointer<ProcessRun> self(this);
  // Queued without waiting. endProcess joins this thread, so waiting for it here would leave each
  // thread waiting for the other.
  vt::platform::performOnMain(
      [self] {
        if (self) self->endProcess();
      },
      false);
}

void ProcessRun::endProcess() {
  // The call may arrive while the worker is still leaving runProcess; after the join, outcome_ can
  // be read without a lock.
  if (worker_.joinable()) worker_.join();
  snap_.keepAlive.reset();
  // Metadata and method are stored before the result is dealt with, so a save that is given doc_
  // already finds them there. This happens for a failed run too, if the outcome carries them.
  if (outcome_.xmpFinalData) {
    const auto& x = *outcome_.xmpFinalData;
    doc_.setXmpFinalData(vt::app::makeDataBlock(QByteArray(reinterpret_cast<const char*>(x.data()),
                                                           static_cast<qsizetype>(x.size()))));
    doc_.setXmpFinalLength(static_cast<int>(x.size()));
  }
  if (outcome_.processingMethod) doc_.setProcessingMethod(*outcome_.processingMethod);

  // A code of zero or more without a 16-bit result takes neither branch: the windows close, and
  // closeWindows tells a waiting client that nothing was saved.
  if (outcome_.code < 0) {
    // The waiting client learns at once that no picture comes, before the photographer has
    // read why.
    refuseWithAlert(processFailureText(outcome_.code));
  } else if (outcome_.result && outcome_.result->bitsPerSample() == 16) {
    // Moved, not copied, into shared ownership, so the in-place hand-off can give the same pixels
    // to the document.
    auto result = std::make_shared<BitmapRep>(std::move(*outcome_.result));
    outcome_.result.reset();
    switch (automationSave(*result)) {
      case ClientSave::Saved:
        // The picture is in the client's file: nothing unsaved is left in the document.
        doc_.dropKeptResult();
        doc_.updateChangeCount(2);
        break;
      case ClientSave::Failed:
        // The client has been told; the photographer keeps the workspace and the image.
        keepWorkspaceOpen();
        // Returns before closeWindows, so the panel stays open for another try.
        if (onEnded_) onEnded_();
        return;
      case ClientSave::NotForClient:
        if (snap_.isLargeFileProc) largeFileSave(*result);
        else inPlaceHandOff(std::move(result));
        break;
    }
  }
  outcome_.result.reset();
  closeWindows();
  if (onEnded_) onEnded_();
}

// JPEG stores 8-bit samples here whatever was asked, so "a.JPG" with 16 gives 8. For other paths
// only an exact 8 gives 8; 12 or no depth at all gives 16.
int ProcessRun::automationBits(const QString& outputPath, const QVariant& outputDepth) {
  const QString ext = QFileInfo(outputPath).suffix().toLower();
  if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return 8;
  return outputDepth.isValid() && outputDepth.toInt() == 8 ? 8 : 16;
}

QString ProcessRun::uniqueOutputPath(const QString& outputPath) {
  // A dangling link is no free name: writing through it would put the file wherever it leads.
  const auto taken = [](const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); };
  if (!taken(outputPath)) return outputPath;
  const QFileInfo fi(outputPath);
  const QString ext = fi.suffix();
  // Cuts off the last extension with its dot: "/d/photo.jpg" has 12 characters, 12 - 3 - 1 leaves
  // "/d/photo", and the first candidate is "/d/photo_1.jpg". Only the last extension counts, so
  // "a.tar.gz" leads to "a.tar_1.gz".
  const QString stem = ext.isEmpty() ? outputPath : outputPath.left(outputPath.size() - ext.size() - 1);
  for (int n = 1;; ++n) {
    const QString candidate = stem + QStringLiteral("_%1").arg(n) + (ext.isEmpty() ? QString() : QStringLiteral(".") + ext);
    if (!taken(candidate)) return candidate;
  }
}

// Decides whether the result is the client's, and writes it if so. Without a waiting client, a
// request record or an output path it returns before touching the document, and endProcess picks
// another destination.
ProcessRun::ClientSave ProcessRun::automationSave(BitmapRep& result) {
  if (!panel_.clientWaitsForAction() || !automationDico_) return ClientSave::NotForClient;
  const QVariantMap dico = automationDico_();
  const QString outputPath = dico.value(QStringLiteral("outputPath")).toString();
  if (outputPath.isEmpty()) return ClientSave::NotForClient;
  // The document's state before the save takes the automation depth: put back when the save
  // fails, so that the document keeps its own depth.
  const int bps = doc_.bps(), spp = doc_.spp(), w = doc_.wImage(), h = doc_.hImage();
  doc_.setBps(automationBits(outputPath, dico.value(QStringLiteral("outputDepth"))));
  doc_.setSpp(result.samplesPerPixel());
  doc_.setW(result.width());
  doc_.setH(result.height());
  // Taken from the snapshot, so the file records the settings the run used even if the panel has
  // changed since.
  const QVariantMap settings{
      {QStringLiteral("settingsMethod"), snap_.method},
      {QStringLiteral("settingsData"), QByteArray(reinterpret_cast<const char*>(&snap_.settings), sizeof snap_.settings)}};
  vt::app::FileUtils files;
  const QString path = uniqueOutputPath(outputPath);
  int reason = 0;
  const int written = files.saveProcessedImage(result, path, doc_, settings, &reason);
  if (written > 0) {
    doc_.freeMainObjects();
    // Marks the client as answered, which makes clientWaits false; closeWindows then sends no
    // second answer.
    panel_.clientAnswer().saved();
    return ClientSave::Saved;
  }
  doc_.setBps(bps);
  doc_.setSpp(spp);
  doc_.setW(w);
  doc_.setH(h);
  // The photographer learns where and why; the client learns that no picture comes.
  QString message = localized(QStringLiteral("Could not save file %@ \r\nError code: %d"))
                        .replace(QStringLiteral("%@"), path)
                        .replace(QStringLiteral("%d"), QString::number(written));
  if (reason != 0) message += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(reason)) + QStringLiteral(")");
  // The client learns at once, before the alert waits for the photographer.
  refuseWithAlert(message);
  return ClientSave::Failed;
}

void ProcessRun::keepWorkspaceOpen() {
  doc_.removeProgress(1);
  // No client waits on this workspace any more: its Process button processes in place.
  if (auto* controller = dynamic_cast<SettingsPanelController*>(panelWindow_))
    controller->setProcessButtonForClient(localized(QStringLiteral("Process")), QString());
  for (const QPointer<QWidget>& w : putAway_)
    if (w) w->show();
  putAway_.clear();
}

void ProcessRun::largeFileSave(const BitmapRep& result) {
  const auto& profile = doc_.profileData();
  // Zero stands for no profile, and the writer then gets a null pointer with it.
  const int iccLength = profile && profile->data() ? static_cast<int>(profile->size()) : 0;
  ImageWriteSpec spec{};
  spec[kSpecWidth] = result.width();
  spec[kSpecHeight] = result.height();
  spec[kSpecSpp] = result.samplesPerPixel();
  spec[kSpecBits] = is16to8_ ? 8 : 16;
  spec[kSpecDpiX] = doc_.dpi();
  spec[kSpecDpiY] = doc_.dpi();
  spec[kSpecIccLength] = iccLength;
  spec[kSpecFrom16] = is16to8_ ? 1 : 0;
  spec[kSpecOrientation] = doc_.orientation();
  // Row length of the output, not of the data passed in, which stays 16-bit: a 1200-byte row is
  // given as 600 when 8 bits are written.
  const std::int64_t bpr = result.bytesPerRow() / (is16to8_ ? 2 : 1);
  const MetadataBuf meta = recordOf<MetadataBuf>(doc_.exifInfo());
  const GpsInfo gps = recordOf<GpsInfo>(doc_.gpsData());
  const auto& iptc = doc_.iptcData();
  // The smaller of the recorded length and the block's size, so the writer is not sent past the
  // end of the block.
  const int iptcLength = iptc && iptc->data() ? std::min(doc_.iptcLength(), static_cast<int>(iptc->size())) : 0;
  const QString path = resultFileName_ + QStringLiteral(".tif");
  const QByteArray native = QFile::encodeName(path);
  const int r = buf2tif(result.data(), &spec, static_cast<int>(bpr), iccLength ? profile->data() : nullptr, &meta, &gps,
                        iptcLength, iptcLength ? iptc->data() : nullptr, snap_.method, &snap_.settings, 0, nullptr,
                        native.constData());
  if (r < 0) {
    showAlert(QStringLiteral("Error"), localized(QStringLiteral("Could not save file %@ \r\nError code: %d"))
                                           .replace(QStringLiteral("%@"), path)
                                           .replace(QStringLiteral("%d"), QString::number(r)));
    return;
  }
  const QFileInfo fi(path);
  showAlert(QStringLiteral("Information"),
            localized(QStringLiteral("Tone Mapping completed - Resulting image saved as %@ in %@"))
                .replace(QStringLiteral("%@ in %@"), fi.fileName() + QStringLiteral(" in ") + fi.absolutePath()));
}

QString ProcessRun::resultName(const QString& fileName, int method) {
  if (fileName.isEmpty()) return {};
  const QFileInfo fi(fileName);
  const QString ext = fi.suffix();
  // "/a/b.hdr" becomes "/a/b"; the name returned has no file extension.
  QString name = ext.isEmpty() ? fileName : fileName.left(fileName.size() - ext.size() - 1);
  Preferences& prefs = Preferences::standard();
  // "NO" outranks the suffix type below, so a custom suffix is ignored as well.
  if (prefs.exists(QStringLiteral("DocumentNameSuffixNeed")) &&
      prefs.stringForKey(QStringLiteral("DocumentNameSuffixNeed"), {}) == QLatin1String("NO"))
    return name;
  if (prefs.intForKey(QStringLiteral("DocumentNameSuffixType"), 0) == 1)
    return name + prefs.stringForKey(QStringLiteral("DocumentNameSuffixValue"), {});
  // Method numbers from kMethodFusionNatural upwards count as fusions, the same rule that names
  // the undo step.
  return name + localized(method >= kMethodFusionNatural ? QStringLiteral("_fused") : QStringLiteral("_tonemapped"));
}

void ProcessRun::inPlaceHandOff(std::shared_ptr<BitmapRep> result) {
  // One undo step that brings the document back as it was.
  struct Before {
    int origin, bps, spp, w, h, imagesCount;
    QString fileName, docType;
    bool hdr;
    MyDocument::DataBlockRef imageHDR;
    MyDocument::BitmapRef imageLDR;
    QImage screen;
  };
  // Must be filled before the setters below overwrite these values. The image blocks are held by
  // shared reference, so the undo step keeps the old pixels alive without copying them.
  const Before was{doc_.isResult(),   doc_.bps(),         doc_.spp(),         doc_.wImage(),       doc_.hImage(),
                   doc_.imagesCount(), doc_.fileName(),   doc_.docType(),     snap_.docType == kKindRgbe,
                   doc_.imageDataHDR(), doc_.imageDataLDR(), doc_.screenRepImage()};
  // The undo step captures the document and not this run, which may be gone when the photographer
  // undoes.
  MyDocument* doc = &doc_;
  // The new result replaces one a redo had set aside.
  doc_.dropKeptResult();
  doc_.undoManager().registerUndo([doc, was] {
    doc->setIsResult(vt::app::DocumentOrigin::kOrdinary);
    doc->setBps(was.bps);
    doc->setSpp(was.spp);
    doc->setW(was.w);
    doc->setH(was.h);
    doc->setFileName(was.fileName);
    doc->setFileType(was.docType);
    doc->setDocType(was.docType);
    // The result was put in the LDR slot, so a former HDR document needs that slot emptied and its
    // HDR block set again. Otherwise the old bitmap simply takes the result's place.
    if (was.hdr) {
      doc->setIsHdrType(1);
      doc->setImageDataHDR(was.imageHDR);
      doc->setImageDataLDR(nullptr);
    } else {
      doc->setImageDataLDR(was.imageLDR);
    }
    doc->setImagesCount(was.imagesCount);
    doc->setHdrProcessType(vt::app::HdrProcessState::kUnprocessed);
    doc->afficheImage(was.screen);
  });
  doc_.undoManager().setActionName(
      localized(snap_.method >= kMethodFusionNatural ? QStringLiteral("Fusion") : QStringLiteral("Tone Mapping")));

  doc_.setBps(16);
  doc_.setSpp(result->samplesPerPixel());
  doc_.setW(result->width());
  doc_.setH(result->height());
  doc_.setIsResult(vt::app::DocumentOrigin::kToneMapped);
  doc_.setIsHdrType(0);
  doc_.setHdrProcessType(vt::app::HdrProcessState::kToneMapped);
  doc_.setFileType(vt::app::DocumentTypeName::kTIFF);
  doc_.setDocType(vt::app::DocumentTypeName::kTIFF);
  doc_.setFileName(resultName(doc_.fileName(), snap_.method));
  // Made before the move below, which leaves result empty.
  const QImage shown = displayImageOf(*result);
  doc_.setImageDataLDR(std::move(result));

  auto* window = new vt::app::VTWindowController;
  doc_.addWindowController(window);
  window->showWindow();
  window->showImage(shown);

  doc_.setImagesCount(0);
  // The finishing touch, through the document's own command unless a test installed another.
  if (Preferences::standard().stringForKey(QStringLiteral("ShowPostProcessWindow"), {}) != QLatin1String("NO")) {
    if (finishingTouchOpener()) finishingTouchOpener()(doc_);
    else doc_.performPostProcess();
  }
}

// False once an answer is recorded, so the refusal and the closing path can both ask without the
// client being answered twice. An empty record also counts as no client.
bool ProcessRun::clientWaits() const {
  return !panel_.clientAnswer().answered() && panel_.clientWaitsForAction() && automationDico_ &&
         !automationDico_().isEmpty();
}

void ProcessRun::tellWaitingClientNothingSaved() {
  if (clientWaits()) panel_.clientAnswer().notSaved();
}

void ProcessRun::refuseWithAlert(const QString& message) {
  // The one-button alert is the refusal: the client is answered as it opens, once.
  vt::app::RefusalAnswersClient refusal(panel_.clientAnswer(), clientWaits());
  showAlert(QStringLiteral("Error"), message);
}

void ProcessRun::closeWindows() {
  doc_.removeProgress(1);
  // A run that ends without the client's picture has answered that client before the panel
  // closes: the close is then the workspace's own, not the client's, and asks nothing. (Its
  // question about the unsaved image would offer "Save", which runs the same failing
  // processing again, and again.)
  tellWaitingClientNothingSaved();
  if (panelWindow_) panelWindow_->performClose();
}

}  // namespace vt::app::tonemap
