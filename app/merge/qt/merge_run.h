// The merge run of the application without windows: loads every exposure into one
// SourceStack, reduces noise, aligns, merges through the merge front and prepares what the
// merged document receives. It runs on a background thread and works only on its own state
// and a snapshot of the options taken on the main thread when the run started.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/merge/MergeToHDR.h"
#include "app/merge/qt/preprocessing_options.h"
#include "platform/bitmap_rep.h"

namespace vt::app {

// The options of one run, fixed when it starts.
struct MergeRunOptions {
  PreprocessingChoices choices;
  int nbProc = 1;
  int orientation = 0;   // the document's orientation, from the reference exposure
  float trc = 2.2f;
  int isRaw = 0;          // camera raw exposures
  int valTemperature = 0; // their white balance: 0 as shot, -1 automatic, else kelvin
  QStringList filePaths;
  std::vector<float> deltaT;
  std::vector<QByteArray> exifExpoArr;  // each exposure's MetadataBuf record, as the run was given it
  // Each path's ImageFileType, found on the main thread before the run starts (the run's thread
  // then reads no preferences while the main thread writes them); empty: the run finds them.
  std::vector<int> fileTypes;
};

// What the run reports: alerts (shown on the main thread while the run waits), progress
// posts carrying the run as their object, and log lines.
class MergeRunHost : public MergeAlerts {
 public:
  virtual void log(const std::string& line) = 0;
};

class MergeRun {
 public:
  MergeRun(MergeRunOptions options, int width, int height, int spp, int bps, MergeRunHost* host);
  ~MergeRun();  // removes a dump file that no document took
  MergeRun(const MergeRun&) = delete;
  MergeRun& operator=(const MergeRun&) = delete;

  // Loading: 0 when no image was turned, 1 when raw exposures were turned a quarter after
  // their conversion, 2 when TIFF or JPEG exposures were turned (the exposures are now jMax
  // wide), -1 for a file that could not be loaded or a stack that could not be allocated
  // (after its alert), -4 without memory. Camera raw files are converted with the run's white
  // balance and output colour space, PSD files read through the PSD reader.
  int loadImagesBufData();
  void doNR();
  // Returns the engine's result; a negative one leaves the stack as loaded and keeps the
  // note alignmentNote() for the user.
  int doAlign();
  // Merges with `ghost` (null, or {mode, level}); stores radianceMap and the statistics.
  bool merge(const std::int32_t* ghost = nullptr, MergeToHDR* front = nullptr);
  // Prepares a MergeToHDR as every merge of the run does.
  void prepareFront(MergeToHDR& front) const;
  // The merge thread's steps after the merge: turn a leftover flip, histogram, dynamic range.
  void postMergeSteps();
  // The raw tone curve on every image of the stack, for raw sources (before their reduced
  // copies and dump are made).
  void enhanceRawStack();
  // What the merged document receives from the sources, made on the merge thread once the
  // image is merged (nothing without a merged image): the raw tone curve on the stack for raw
  // sources, then the reduced copies for previews and the dump file for full-size fusion.
  void prepareSourceCopies();
  // The stack's description for ProcessUtils ("wImage", "hImage", "sppImage", "bpsImage",
  // "imagesCount", "Flip").
  QVariantMap sourceImagesInfo() const;
  const std::optional<QString>& sourceDumpPath() const { return sourceDumpPath_; }
  // The dump's path, handed over to the document (the run no longer removes the file).
  std::optional<QString> takeSourceDumpPath() { return std::exchange(sourceDumpPath_, std::nullopt); }

  // Run state.
  int iMax, jMax, spp, bps;
  int kMax = 0;
  int flip = 0;
  // The merged image was stood upright after the merge (the exposures could not be turned
  // while loading): the document then holds orientation 1, as after a turn while loading.
  bool mergedStoodUp = false;
  float trc;                       // 1.8 once raw files are converted into ProPhoto RGB
  float rawColorScalingNoHL = 0;   // 1 once a raw file was converted: the stack gets the raw tone curve
  std::vector<std::uint8_t> profileData;  // the raw output colour space's profile
  float imMin = 0, imMax = 0, imMoy = 0;
  LoadedStack stack;
  std::shared_ptr<DataBlock> radianceMap;
  std::shared_ptr<DataBlock> histo32;
  std::optional<float> dynamicRange;
  std::shared_ptr<GhostingMaskInfo> ghostingMaskInfo;
  QString alignmentNote;
  int denoisedCount = 0;  // images the last doNR treated
  std::shared_ptr<DataBlock> lowResSourceImages;  // from prepareSourceCopies
  bool sourceDumpFailed = false;                 // the dump could not be written
  const MergeRunOptions& options() const { return options_; }

 private:
  void progress(const QString& text);
  MergeRunOptions options_;
  MergeRunHost* host_;
  std::optional<QString> sourceDumpPath_;
};

// The bits of the stack for n exposures of width × height at bps bits: 16-bit sets of more than
// 120,000,000 pixels in all are held at 8 bits (the high byte of every sample).
int stackBitsFor(std::int64_t width, std::int64_t height, std::int64_t n, int bps);

// Writes the stack, exactly as held in memory, to a new file "<prefix>.source.temp" created
// exclusively in the private temporary folder. Every byte checked; on failure the file is
// removed and nothing is returned.
std::optional<QString> writeSourceDump(std::span<const std::uint8_t> stack, std::string* error = nullptr);

// A PSD or PSB file's composite (bmpFromPSD): null when its header cannot be read.
std::unique_ptr<vt::platform::BitmapRep> bmpFromPSD(const QString& path);

}  // namespace vt::app
