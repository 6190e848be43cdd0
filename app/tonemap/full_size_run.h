// The full-size run of the tone-mapping workspace: the chosen method applied to the whole
// image (or the whole source stack) into a 16-bit result bitmap. Plain C++ over a snapshot of
// the document and the panel taken on the main thread, so that the run needs nothing else of
// them while it works on its own thread (and tests can call it without threads).
#pragma once

#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tonemap/region_replacement.h"
#include "files/image_records.h"
#include "foundation/method_settings.h"
#include "platform/bitmap_rep.h"

namespace vt::app::tonemap {

// The largest image the workspace processes: 65535 pixels per side and 2^30 pixels in all.
// Sizes read from file headers beyond them end the run with kRunSizeRefused.
inline constexpr int kMaxProcessSide = 65535;
inline constexpr std::int64_t kMaxProcessPixels = std::int64_t{1} << 30;

// Run codes of the workspace itself (engine and reader codes are passed on unchanged).
inline constexpr int kRunSizeRefused = -2;
inline constexpr int kRunNoSourceStack = -5;
inline constexpr int kRunBadSourceStack = -6;

// What the run reads of the document and the panel, copied on the main thread.
struct ProcessSnapshot {
  int method = 1;               // curMethod
  vt::MethodSettings settings{};  // the method's block of settingValuesDico
  QString presetName;           // currentPresetName (empty without one)
  int docType = 0;              // ImageKind: 0 RgbeImage, 1 16-bit, 2 8-bit
  int width = 0, height = 0, spp = 3;  // the document's image
  int rowStride = 0;            // of the document's bitmap, in samples (8/16-bit)
  int nbProc = 1;
  // The document's pixels: its RgbeImage or its bitmap data (kept alive by `keepAlive`).
  std::shared_ptr<const void> keepAlive;
  const std::uint8_t* image = nullptr;
  std::uint64_t imageBytes = 0;
  // A document opened downsized: the full-size input is read from its file.
  bool isLargeFileProc = false;
  std::string fileName;
  QString tempFolder;           // the preference FolderTemporaryFiles
  // Fusion inputs.
  std::string sourceImagesDumpPath;
  int imagesCount = 0;
  int bpsSourcePhotos = 8;
  int flipOrig = 0;             // 4, 5, 6: the stack lies a quarter turn from the document
  std::vector<std::uint8_t> ghostMask;
  std::vector<std::int32_t> indexFixedExpo;
  float estimatedDynamicRange = 0;
  bool wrap360 = false;         // chkAdjust360 (method 10) or chkRealistic360 (method 15)
  int postProcessingFusedResult = 0;
  // The result's colour and the XMP history.
  std::vector<std::uint8_t> iccProfile;
  std::vector<std::uint8_t> xmpOrigData;  // the source file's packet (last byte a nul), or empty
  // Region replacement: the preview's regions with their masks at the base-preview size
  // (enlarged to the run's size when the run ends), and whether the photos were derived from
  // a single raw file (the image then serves as its own photo).
  std::vector<SelectedRegion> selectedRegions;
  QSizeF regionsBaseSize;
  bool exposuresFromSingleRaw = false;
};

// The outcome of one run.
struct ProcessOutcome {
  int code = 0;  // 0 or more: done; negative: the failure (see processFailureText)
  std::optional<vt::platform::BitmapRep> result;  // packed rows of width × spp 16-bit samples
  int width = 0, height = 0, spp = 0;             // the full-size geometry the run used
  float percentileWhitePoint = 0;
  // The XMP history: the document's new packet and method, when the method has settings.
  std::optional<std::vector<std::uint8_t>> xmpFinalData;
  std::optional<int> processingMethod;
};

// What the run reports while it works: its progress posts and log lines.
class ProcessRunHost {
 public:
  virtual ~ProcessRunHost();
  virtual void postProgress(const QString& /*text*/, double /*status*/) {}
  virtual void log(const std::string& /*line*/) {}
  // An error alert (title "Error", one button "OK") shown on the main thread; the run waits.
  virtual void alert(const QString& /*message*/) {}
};

// The body of the run: the run record, the XMP history, the full-size input, the method's
// engine, the region step and the chromatic-aberration step.
ProcessOutcome hdrProcessedRep(const ProcessSnapshot& snap, ProcessRunHost& host);

// Writes PreviousProcessingMethod, PreviousSettingsMethod%d and PreviousProcessingPreset.
void recordRun(int method, const vt::MethodSettings& settings, const QString& presetName);

// The new XMP packet of a run: the settings block inserted into the source packet (index
// n + 1 after n blocks when 1 <= n <= 19, else 1), or a fresh packet with a trailing nul.
// Methods without settings (Fusion/Auto, Fusion/2 images, Average) always get a fresh packet,
// whose settings block holds the Version line alone. Nothing when no packet can be made.
std::optional<std::vector<std::uint8_t>> xmpHistoryPacket(int method, const vt::MethodSettings& settings,
                                                          const std::vector<std::uint8_t>& xmpOrig);

// The linearising table of n entries: t[0] = 0, t[i] = (i / (n − 1))^2.2 × (n − 1).
std::vector<float> linearizingTable(int n);

// Bytes of an image of width × height × samples × bytesPerSample, or -1 when a side is not
// positive or the image exceeds kMaxProcessSide / kMaxProcessPixels.
std::int64_t checkedImageBytes(std::int64_t width, std::int64_t height, std::int64_t samples,
                               std::int64_t bytesPerSample);

// Reads the SourceStack file whole: its length must equal count × width × height × spp ×
// bits / 8 exactly. 0, kRunNoSourceStack (no path), kRunBadSourceStack (missing, unreadable or
// of another length), kRunSizeRefused, or -4.
int readSourceStack(const std::string& path, int count, int width, int height, int spp, int bits,
                    std::vector<std::uint8_t>* out);

// Reads an 8/16-bit image file into `buffer` with packed rows (width × spp samples; *rowStride
// is set to that). `info` gives the expected width, height and samples per pixel (slots 0, 1,
// and 3), `bits` the expected depth. Returns the rows copied, -1 (another size), -3 (other
// samples or depth: nothing copied), -4 (no bitmap: unreadable or no memory).
int loadUsingRep(const std::string& path, const vt::ImageFileInfo& info, int bits,
                 std::vector<std::uint8_t>* buffer, int* rowStride);

// The alert text of a failed run: the memory text for -4, else the failure with its code.
QString processFailureText(int code);

// Held by a full-size run's thread around its work: two full-size runs never overlap (a second
// waits). Previews and thumbnails do not take it.
std::mutex& fullSizeRunLock();

// The engines' progress callbacks: "progressReportUpdated" for the run registered on the
// calling thread (vt::current_run), {progressText, progressStatus: fraction × 100}.
void UpdateProgressToneMappingProc(int* stop, float fraction);
void UpdateProgressFusionProc(int* stop, float fraction);

// Where a starting run finds the regions of a document's preview: the preview that holds them
// registers itself (nothing when none is registered or it holds no region with a photo).
using SelectedRegionsProvider = std::function<bool(const void* document, std::vector<SelectedRegion>* regions,
                                                   QSizeF* baseSize)>;
void setSelectedRegionsProvider(SelectedRegionsProvider provider);
// Fills the snapshot's regions from the registered provider.
void takeSelectedRegions(const void* document, ProcessSnapshot* snap);

// The run's full-size input of a single image (pixels in document orientation): an RgbeImage
// (docType 0) or an 8/16-bit bitmap whose rows lie rowStride samples apart. Null pixels: the
// image is read again from the snapshot's file.
struct RunInputImage {
  const std::uint8_t* pixels = nullptr;
  std::uint64_t bytes = 0;
  int width = 0, height = 0, spp = 3;
  int rowStride = 0;
};

// Region replacement's full-size step: every region of the snapshot that has a photo is blended
// from that photo (the source stack turned into document orientation, or the image itself) into
// the result, at the result's size. Returns 0 when the result is blended or there is nothing to
// blend, else the failure (also alerted through the host), leaving the result unblended.
int replaceSelectedRegionsIfAny(vt::platform::BitmapRep& result, const ProcessSnapshot& snap,
                                const RunInputImage& input, float percentileWhitePoint, ProcessRunHost& host);

}  // namespace vt::app::tonemap
