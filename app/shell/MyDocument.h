// The image document: one open image (a 32-bit RgbeImage or an 8/16-bit bitmap) with its
// metadata, the source material a merge leaves behind, and the small state codes that drive
// the menus, the workflow-shortcuts window and tone mapping. A model over the platform's
// document: it holds no widgets; its windows are found by their window-definition names.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "app/merge/MergeToHDR.h"
#include "platform/bitmap_rep.h"
#include "platform/document.h"
#include "platform/window_controller.h"

namespace vt::app {

// The type name kept in docType and given to the platform as the document's file type.
namespace DocumentTypeName {
inline const QString kRadianceRGBE = QStringLiteral("Radiance RGBE");  // every 32-bit image in memory
inline const QString kOpenEXR = QStringLiteral("OpenEXR");              // at open only
inline const QString kTIFF = QStringLiteral("TIFF");
inline const QString kJPEG = QStringLiteral("JPEG");
inline const QString kPNG = QStringLiteral("PNG");
inline const QString kPSD = QStringLiteral("PSD");                      // also PSB files
inline const QString kRAW = QStringLiteral("RAW");
}  // namespace DocumentTypeName

// Where the image came from (isResult).
namespace DocumentOrigin {
inline constexpr int kOrdinary = 0;     // an opened image, or any document while tone mapping is open
inline constexpr int kMergeResult = 2;  // a new merge result, until tone mapping opens
inline constexpr int kToneMapped = 4;   // a tone-mapped or fused result
}  // namespace DocumentOrigin

// How far the image went through processing (hdrProcessType).
namespace HdrProcessState {
inline constexpr int kUnprocessed = 0;
inline constexpr int kToneMapped = 1;          // tone-mapped or fused
inline constexpr int kFinishingClosed = 11;    // the finishing-touch window of the result was closed
inline constexpr int kSavePromptAnswered = -1; // the save prompt at closing was answered
}  // namespace HdrProcessState

// Corrections a fusion run applies to its 16-bit result (postProcessingFusedResult).
namespace FusionPostSteps {
inline constexpr int kNone = 0;
inline constexpr int kChromaticAberrations = 1;
inline constexpr int kNoise = 10;
inline constexpr int kBoth = 11;
}  // namespace FusionPostSteps

// What the document's menus may do (fenetreModaleEnCours).
namespace MenuAccessState {
inline constexpr int kFree = 0;
inline constexpr int kModalWindow = 1;  // a modal window of the document runs
inline constexpr int kToneMapping = 2;  // tone mapping is open on the document
}  // namespace MenuAccessState

// What a menu item shows, decided before its menu opens: the command's selector name and
// the enabled state, check mark and title that validation may change.
struct MenuItemState {
  QString action;
  bool enabled = true;
  bool checked = false;
  QString title;
};

class MyDocument;
struct ReductionResult;

// Where and how the document's image was last written, so that File > Save writes there
// again: the file, the index of its format in the save panel's list (the 32-bit list for a
// 32-bit image), the JPEG quality used, and the document's name and kind just after that
// save. A document renamed since (a tone-mapped result takes a name of its own) or of
// another kind now no longer holds what that file holds.
struct SavedFile {
  QString path;
  int formatIndex = 0;
  int jpegQuality = 100;
  bool hdr = false;
  QString documentName;
};

// What the document asks of its image window ("MyDocument"); the document window
// controller implements it.
class DocumentImageWindow {
 public:
  virtual ~DocumentImageWindow() = default;
  virtual void showImage(const QImage& image) = 0;  // in the window's image view
  virtual void createHDRViewer() = 0;
  // The zoom of the image view, its change, and the zoom that fits the screen.
  virtual float niveauZoom() const { return 1.0f; }
  virtual void scaleImageTo(float /*zoom*/) {}
  virtual float niveauZoomPourEcran() { return 1.0f; }
  // The image the view shows (null for none), and the rendering of the document's screen
  // image into the view.
  virtual QImage shownImage() { return {}; }
  virtual void formatAndSetScreenImageForDoc(MyDocument& /*doc*/) {}
  // A window made again when tone mapping closes shows no loading progress.
  virtual void setSkipProgress(bool /*value*/) {}
};

class MyDocument : public vt::platform::Document {
  Q_OBJECT
 public:
  using DataBlockRef = std::shared_ptr<DataBlock>;
  using BitmapRef = std::shared_ptr<vt::platform::BitmapRep>;

  // Makes the window controller of a window-definition name for a document. The document
  // window's issue installs the real one; without it a bare controller of that name with an
  // empty window stands in.
  using WindowControllerFactory = std::function<vt::platform::WindowController*(const QString& nibName, MyDocument&)>;
  static void setWindowControllerFactory(WindowControllerFactory factory);
  // Makes the windows of the other parts of the application by window-definition name: the
  // tone-mapping settings panel ("SettingsAdjustments" or "PreviewAndAdjust"), its preview
  // ("ToneMappingPreview"), "PresetThumbnails", "EmbeddedSettings" and "FinalTouch". A name
  // it does not know gives nullptr, and the command that wanted the window does nothing.
  static void setWorkspaceWindowFactory(WindowControllerFactory factory);
  // Replaces the whole tone-mapping command (tests of the parts that call it).
  static void setToneMappingStarter(std::function<void(MyDocument&)> starter);
  // The noise reduction of a document (the document edits install it).
  static void setNoiseReductionCommand(std::function<void(MyDocument&)> command);
  // Whether this document has agreed to close: a second close request is then not asked
  // again. Cleared whenever the document makes its window controllers.
  bool closeAgreed() const { return closeAgreed_; }
  void setCloseAgreed(bool value) { closeAgreed_ = value; }

  MyDocument();
  ~MyDocument() override;  // drops its undo actions, frees its contents

  // Accessors of the fields.
  const DataBlockRef& imageDataHDR() const { return imageDataHDR_; }
  void setImageDataHDR(DataBlockRef v) { imageDataHDR_ = std::move(v); }
  const BitmapRef& imageDataLDR() const { return imageDataLDR_; }
  void setImageDataLDR(BitmapRef v) { imageDataLDR_ = std::move(v); }
  int bps() const { return bps_; }
  void setBps(int v) { bps_ = v; }
  int spp() const { return spp_; }
  void setSpp(int v) { spp_ = v; }
  int wImage() const { return wImage_; }
  void setW(int v) { wImage_ = v; }
  int hImage() const { return hImage_; }
  void setH(int v) { hImage_ = v; }
  int iccLength() const { return iccLength_; }
  void setIccLength(int v) { iccLength_ = v; }
  int iptcLength() const { return iptcLength_; }
  void setIptcLength(int v) { iptcLength_ = v; }
  int xmpOrigLength() const { return xmpOrigLength_; }
  void setXmpOrigLength(int v) { xmpOrigLength_ = v; }
  int xmpFinalLength() const { return xmpFinalLength_; }
  void setXmpFinalLength(int v) { xmpFinalLength_ = v; }
  int processingMethod() const { return processingMethod_; }
  void setProcessingMethod(int v) { processingMethod_ = v; }
  int dpi() const { return dpi_; }
  void setDPI(int v) { dpi_ = v; }
  int orientation() const { return orientation_; }
  void setOrientation(int v) { orientation_ = v; }
  int isRaw() const { return isRaw_; }
  void setIsRaw(int v) { isRaw_ = v; }
  int imagesCount() const { return imagesCount_; }
  void setImagesCount(int v) { imagesCount_ = v; }
  int bpsSourcePhotos() const { return bpsSourcePhotos_; }
  void setBpsSourcePhotos(int v) { bpsSourcePhotos_ = v; }
  int flipOrig() const { return flipOrig_; }
  void setFlipOrig(int v) { flipOrig_ = v; }
  const QString& docType() const { return docType_; }
  void setDocType(const QString& v) { docType_ = v; }
  const DataBlockRef& exifInfo() const { return exifInfo_; }
  void setExifInfo(DataBlockRef v) { exifInfo_ = std::move(v); }
  const DataBlockRef& profileData() const { return profileData_; }
  void setProfileData(DataBlockRef v) { profileData_ = std::move(v); }
  const DataBlockRef& iptcData() const { return iptcData_; }
  void setIptcData(DataBlockRef v) { iptcData_ = std::move(v); }
  const DataBlockRef& gpsData() const { return gpsData_; }
  void setGpsData(DataBlockRef v) { gpsData_ = std::move(v); }
  const DataBlockRef& xmpOrigData() const { return xmpOrigData_; }
  void setXmpOrigData(DataBlockRef v) { xmpOrigData_ = std::move(v); }
  const DataBlockRef& xmpFinalData() const { return xmpFinalData_; }
  void setXmpFinalData(DataBlockRef v) { xmpFinalData_ = std::move(v); }
  const DataBlockRef& histo32() const { return histo32_; }
  void setHisto32(DataBlockRef v) { histo32_ = std::move(v); }
  const QImage& screenRepImage() const { return screenRepImage_; }
  void setScreenRepImage(const QImage& v) { screenRepImage_ = v; }
  float pixMin() const { return pixMin_; }
  void setPixMin(float v) { pixMin_ = v; }
  float pixMax() const { return pixMax_; }
  void setPixMax(float v) { pixMax_ = v; }
  float pixMoy() const { return pixMoy_; }
  void setPixMoy(float v) { pixMoy_ = v; }
  float estimatedDynamicRange() const { return estimatedDynamicRange_; }
  void setEstimatedDynamicRange(float v) { estimatedDynamicRange_ = v; }
  int isResult() const { return isResult_; }
  void setIsResult(int v) { isResult_ = v; }
  int isHdrType() const { return isHdrType_; }
  void setIsHdrType(int v) { isHdrType_ = v; }
  void setNoMenuAccess(int v) { fenetreModaleEnCours_ = v; }
  int hdrProcessType() const { return hdrProcessType_; }
  // Stores the code and posts "RefreshStateShortcutButtons" {"ActiveDocumentState":
  // "ChangedProcessStatus"} with the document as sender, even when the code is unchanged.
  void setHdrProcessType(int v);
  float exposureLevel() const { return exposureLevel_; }
  void setExposureLevel(float v) { exposureLevel_ = v; }
  int postProcessingFusedResult() const { return postProcessingFusedResult_; }
  void setPostProcessingFusedResult(int v) { postProcessingFusedResult_ = v; }
  const DataBlockRef& lowResSourceImages() const { return lowResSourceImages_; }
  void setLowResSourceImages(DataBlockRef v) { lowResSourceImages_ = std::move(v); }
  const QString& sourceImagesDumpPath() const { return sourceImagesDumpPath_; }
  void setSourceImagesDumpPath(const QString& v) { sourceImagesDumpPath_ = v; }
  const DataBlockRef& orderedPhotosArr() const { return orderedPhotosArr_; }
  void setOrderedPhotosArr(DataBlockRef v) { orderedPhotosArr_ = std::move(v); }
  const QStringList& sourceFilePaths() const { return sourceFilePaths_; }
  void setSourceFilePaths(const QStringList& v) { sourceFilePaths_ = v; }
  // Files an automation request had exported into a temporary folder for this document:
  // freeMainObjects deletes them (only inside a real export folder), then that folder when
  // nothing else is left in it.
  const QStringList& temporaryExportFiles() const { return temporaryExportFiles_; }
  void setTemporaryExportFiles(const QStringList& v) { temporaryExportFiles_ = v; }
  const std::shared_ptr<GhostingMaskInfo>& ghostingMaskInfo() const { return ghostingMaskInfo_; }
  void setGhostingMaskInfo(std::shared_ptr<GhostingMaskInfo> v) { ghostingMaskInfo_ = std::move(v); }
  const DataBlockRef& deltaT() const { return deltaT_; }
  void setDeltaT(DataBlockRef v) { deltaT_ = std::move(v); }
  const DataBlockRef& hslMap() const { return hslMap_; }
  void setHslMap(DataBlockRef v) { hslMap_ = std::move(v); }

  // Window look-ups by window-definition name (main thread).
  int hasWinCtrl(const QString& nibName) const;  // index of the last match, -1 for none
  int hasHDRViewer() const;                     // hasWinCtrl("HDRViewer")
  void removeHDRViewer(int index);              // closes that window as its close button would
  vt::platform::WindowController* vtController() const;  // the last "MyDocument" controller
  void removeProgress(int flag);
  void afficheImage(const QImage& image);       // in the image window; nothing without one
  bool hasImageData() const { return imageDataHDR_ || imageDataLDR_; }
  // The index of the representation with the most pixels (a later one only when strictly
  // larger); -1 for none, or when no representation has pixels.
  static int indexBestRep(const std::vector<vt::platform::BitmapRep>& reps);

  // Resets the state codes and makes the image window (not shown).
  void makeWindowControllers() override;
  // Deletes the source dump file and releases the contents.
  void freeMainObjects();

  // Opening a file (DocumentOpening.cpp): the reader of the document type name fills the
  // image, its statistics, histogram and metadata; false when the document holds no image.
  bool readFromFile(const QString& path, const QString& type, QString* error) override;
  bool readFromURL(const QString& path, const QString& type);
  // The RgbeImage of a Radiance file, reduced to the preview size when the file has more than
  // `threshold` pixels and the user asks for it; sets the size and statistics. Null on failure.
  DataBlockRef loadRadianceFile(const QString& path, std::int64_t threshold);
  // Reads the metadata of the document's file into its fields.
  void extractExifInfo();

  // Decides what a menu item of a document command shows (enabled state, check mark, title).
  virtual bool validateMenuItem(MenuItemState& item);

  // Called by a tone-mapping window about to close: closes the other tone-mapping windows
  // and brings the image window back once both (or the single window) have closed.
  void gereClosePourFenetre(vt::platform::WindowController* window);
  // The close request: asks to save unsaved changes and always answers through `done`.
  void canCloseDocument(std::function<void(bool shouldClose)> done) override;
  // The finishing-touch panel.
  void performPostProcess();
  // A window of the document that leaves it (and is deleted) once it has closed.
  void releaseWhenClosed(vt::platform::WindowController* wc);

  // "Redo with Other Settings" (DocumentRedo.cpp). `undoSteps` undoes the processing steps on
  // top of the undo stack; the result they had made is kept aside as it was: its image, name,
  // state codes, picture, undo steps, and whether it was saved (the document stays unsaved
  // exactly when that result was, so that no ending passes it over). A new result handed
  // off in place drops it; a tone mapping that ends without one gives it back.
  void keepResultWhileUndoing(const std::function<void()>& undoSteps);
  bool hasKeptResult() const { return keptResult_ != nullptr; }
  // A new result replaces the kept one: the document's saved state is then that of the
  // image the undoing left.
  void dropKeptResult();
  // After the tone-mapping command: when no tone mapping opened (and no noise reduction runs
  // before one), the kept result comes back at once, in the image window.
  void giveBackKeptResultUnlessToneMapping();

 public slots:
  // The menu commands of a document (found by name by the menus).
  void zoomIn();
  void zoomOut();
  void zoom100();
  void zoomNormal();
  void viewPresetThumbnails();
  void togglePresetOrientation();
  void viewHistogram();
  void viewHist32();
  void getImageInfo();
  void getEmbeddedSettings();
  void postProcess();
  // Hands the document to the tone-mapping workspace.
  void procToneMapping();
  void saveDocumentAs();
  // Writes the document again to its own file and format, else Save As.
  void saveDocument();
  void saveTMSettings();
  // The document edits (DocumentEdits.cpp): each replaces the image with a new one and
  // registers one undo step that gives back the exact previous image; none can be redone.
  void rotate90();
  void rotate270();
  void rotateSubmenu() {}  // the item holding the rotations; validation enables it with them
  void crop();
  void resize();
  void remap();
  void exposureUp();
  void exposureDown();
  // Chromatic-aberration and noise reduction on the document's background thread.
  void reduceCA();
  // The installed command when there is one (tests), else the noise run.
  void reduceNoise();
  // Undoes the last edit (nothing while a modal window or a run keeps the menus off).
  void undo();

 public:
  void rotate(int angle);  // 90 clockwise, 270 counter-clockwise
  void exposureAdjust(float factor);
  // Whether a chromatic-aberration or noise run is working for the document.
  bool reductionRunning() const { return reductionThread_.joinable(); }
  // The end step of a run, on the main thread.
  void endReduceCA(const ReductionResult& result);

  // Fields only this class and its commands use.
  int keywordAdded_ = 0;
  int singleRawStatus_ = 0;
  bool couldNotOpenShown_ = false;  // the last read ended with its "Could not open" alert
  int nrBeforeTmStatus_ = 0;
  int needLrReimport_ = 0;
  int hasClosedToneMapping_ = 0;
  int openDownsized_ = 0;
  SavedFile lastSave_;  // empty path: not saved since it was opened or made
  int fenetreModaleEnCours() const { return fenetreModaleEnCours_; }

 private:
  static WindowControllerFactory& workspaceWindowFactory();
  static std::function<void(MyDocument&)>& toneMappingStarter();
  static std::function<void(MyDocument&)>& noiseReductionCommand();
  // The image window's controller (not yet added to the document).
  vt::platform::WindowController* makeImageWindowController();
  // A window of another part made by the workspace factory, nullptr without one.
  vt::platform::WindowController* makeWorkspaceWindow(const QString& nibName);
  // Runs a histogram window of the document modally (the menus stay off meanwhile), then
  // releases it.
  void runModalWindow(vt::platform::WindowController* wc);
  void openToneMapping();
  bool closeToneMappingWindow(const QString& nibName);
  // The result kept by a redo, put back as it was; the picture its image window shows
  // (nothing when no result is kept).
  std::optional<QImage> giveBackKeptResult();
  // Before the document is asked to close: a tone mapping open on a kept result ends first,
  // so that the result is back and is what the question is about. False while the
  // tone-mapping windows stay open (their preset list finishes first, then closes them).
  bool endRedoBeforeClosing();
  // The edits' shared steps: the HDR viewer closed, then one undo step registered under
  // `actionName` that puts back the shown screen image, the image block, the size, the
  // view's size at the fitting zoom and the exposure level, and with `withStats` the
  // statistics and histogram of a 32-bit image, with `withOrientation` the orientation.
  void beginEditStep(const QString& actionName, bool withStats, bool withOrientation);
  // A new image block made from the current one: `hdr` for a 32-bit image, `ldr` for a
  // bitmap (which then gets the old bitmap's ICC profile). Null when it could not be made;
  // a failed allocation also shows the memory alert.
  struct EditedImage {
    DataBlockRef hdr;
    BitmapRef ldr;
    explicit operator bool() const { return hdr || ldr; }
  };
  EditedImage makeEditedImage(const std::function<DataBlockRef(const DataBlock&)>& hdr,
                              const std::function<BitmapRef(const vt::platform::BitmapRep&)>& ldr);
  // The edit step around a new image of w × h pixels: registered, installed, the statistics
  // of a 32-bit image recomputed when `withStats`.
  void installEdit(const QString& actionName, const EditedImage& image, int w, int h, bool withStats,
                   bool withOrientation);
  // Recomputes pixMin, pixMax, pixMoy and histo32 of the 32-bit image.
  void refreshHdrStatistics();
  // The screen image of the document's image at the current exposure (null when it cannot
  // be made).
  QImage screenImageForEdit();
  void startReduction(bool noise);
  bool closeAgreed_ = false;
  std::thread reductionThread_;
  DataBlockRef imageDataHDR_;
  BitmapRef imageDataLDR_;
  int bps_ = 0;
  int spp_ = 0;
  int wImage_ = 0;
  int hImage_ = 0;
  int iccLength_ = 0;
  int iptcLength_ = 0;
  int xmpOrigLength_ = 0;
  int xmpFinalLength_ = 0;
  int processingMethod_ = 0;
  int dpi_ = 0;
  int orientation_ = 0;
  int isRaw_ = 0;
  int imagesCount_ = 0;
  int bpsSourcePhotos_ = 0;
  int flipOrig_ = 0;
  QString docType_;
  DataBlockRef exifInfo_;
  DataBlockRef profileData_;
  DataBlockRef iptcData_;
  DataBlockRef gpsData_;
  DataBlockRef xmpOrigData_;
  DataBlockRef xmpFinalData_;
  DataBlockRef histo32_;
  QImage screenRepImage_;
  float pixMin_ = 0, pixMax_ = 0, pixMoy_ = 0;
  float estimatedDynamicRange_ = 0;
  int isResult_ = 0;
  int isHdrType_ = 0;
  int fenetreModaleEnCours_ = 0;
  int hdrProcessType_ = 0;
  float exposureLevel_ = 1.0f;
  int postProcessingFusedResult_ = 0;
  DataBlockRef lowResSourceImages_;
  QString sourceImagesDumpPath_;
  DataBlockRef orderedPhotosArr_;
  QStringList sourceFilePaths_;
  QStringList temporaryExportFiles_;
  std::shared_ptr<GhostingMaskInfo> ghostingMaskInfo_;
  DataBlockRef deltaT_;
  DataBlockRef hslMap_;
  struct KeptResult;
  std::shared_ptr<KeptResult> keptResult_;
  bool endingRedo_ = false;
};

// A data block holding a copy of `bytes` (null for none).
MyDocument::DataBlockRef makeDataBlock(const QByteArray& bytes);

}  // namespace vt::app
