/*
 * Carries out the steps of a bracketed run by handing the job and the current set's data to the
 * loading, apply and saving functions. loadSet replaces the data of the set before, and noise
 * reduction, alignment, merging and the processes then work on it. process leaves its picture in
 * image_, and saveResult writes and clears it, so each result must be saved before the next
 * process starts. Report lines from merging and processing gather in pending_ until
 * takeReportLines collects them.
 */
#include "app/batch/batch_imaging_steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

#include "app/batch/batch_naming.h"
#include "app/batch/batch_saving.h"
#include "app/batch/batch_set_apply.h"
#include "app/batch/batch_set_data.h"
#include "app/batch/batch_set_loader.h"
#include "app/batch/batch_sources.h"

namespace vt::app::batch {

namespace {

// Holds one set's data at a time. Steps that need that data do nothing, or return an empty or
// failing result, when no set is loaded.
class BatchImagingSteps final : public BatchSetSteps {
 public:
  // The finishing data depends on the job's two presets alone, so it is worked out once and used
  // for every result.
  BatchImagingSteps(const BatchJob& job, BatchStepsHost host)
      : job_(job),
        host_(std::move(host)),
        finishing_(populateFinishingTouchData(job.contrastPreset, job.sharpenPreset)) {}

  int fileType(const QString& path) override { return determineTypeFichier(path); }

  void listFolder(BatchJob& job, const QString& folder) override {
    // The folder's own photos: the walk's folder list stays as the run took it.
    listWalkedFolder(job, folder, defaultSourceServices());
  }

  // Starts from new data and an empty picture, so nothing of the previous set can reach this one,
  // even if loading fails.
  BatchSetLoad loadSet(BatchSetInfo& set, QString& report) override {
    data_ = std::make_unique<BatchSetData>();
    image_ = BatchResultImage{};
    return loadBracketedSet(job_, set, *data_, report);
  }

  // The merged image has the stack's size, after any cropping by the alignment.
  QString whyNotProcessed(const BatchSetInfo& set) override {
    // An empty answer raises no objection; without a stack or a first file name there is no size
    // to judge or photo to name.
    if (!data_ || data_->stack.count < 1 || set.files.isEmpty()) return {};
    return tooSmallSetLine(QFileInfo(set.files.first()).fileName(), data_->stack.width, data_->stack.height);
  }

  void reduceNoise(BatchSetInfo&) override {
    if (data_) reduceNoiseInSet(job_, *data_);
  }

  bool align(BatchSetInfo&) override { return data_ ? alignSet(job_, *data_) : false; }

  BatchMergeResult mergeAndWriteHdr(BatchSetInfo& set, const QString& hdrExtension) override {
    if (!data_) return BatchMergeResult::NoImage;
    // The namespace is spelled out because the member of the same name hides the free function.
    return batch::mergeAndWriteHdr(job_, set, *data_, hdrExtension, pending_);
  }

  QString resultName(const BatchSetInfo& set, const PresetRecord& entry, const QString& ext) override {
    return QDir(set.resPath).filePath(resultFileName(job_, naming(set), entry, processCount(), ext));
  }

  BatchProcessResult process(BatchSetInfo&, const PresetRecord& entry, float evInfo) override {
    // Cleared before the work, so that a process that fails cannot leave the previous picture to
    // be saved under its name.
    image_ = BatchResultImage{};
    if (!data_) return {};
    return applyProcess(job_, *data_, entry, evInfo, pending_, &image_);
  }

  bool saveResult(BatchSetInfo& set, const PresetRecord& entry, const QString& path, int /*depth*/) override {
    // process gave no picture, so nothing is written and set.writeFailure stays as it was.
    if (!data_ || image_.pixels.empty()) return false;
    // The image carries its own depth; the save format decides whether it is written at 8 bits.
    BatchSaveInput in;
    in.path = path;
    // The one format setting serves twice: as this JPEG flag and, unchanged, as selSaveAs below.
    in.jpeg = job_.saveFormatLDR == kJpegIndex;
    in.quality = job_.jpegQuality;
    in.method = entry.value(QStringLiteral("PresetMethod")).toInt();
    in.settings = entry.value(QStringLiteral("PresetParam")).toByteArray();
    in.dpi = data_->resolution;
    in.orientation = data_->orientation;
    in.icc = data_->icc;
    in.exif = data_->exifSaved;
    in.gps = data_->gps;
    in.iptc = data_->iptc;
    in.selSaveAs = job_.saveFormatLDR;
    in.resize = job_.resize;
    in.resizeWidth = job_.resizeWidth;
    in.resizeHeight = job_.resizeHeight;
    in.medianImagePath = data_->medianImagePath;
    in.nbProc = job_.nbProc;
    // The saver gets pointers into the set, so a failed write or metadata copy is recorded where
    // the run can report it.
    const int status = saveResultImage(in, image_, finishing_, nullptr, &set.writeFailure, &set.metadataNotCopied);
    // Frees the pixels whether or not the save worked; a second save without a new process returns
    // false.
    image_ = BatchResultImage{};
    return status > 0;
  }

  bool saveCustomSettings(BatchSetInfo& set, const PresetRecord& entry) override {
    // Made on the first call, with that set's results folder, and kept for later calls.
    if (!settingsFiles_) settingsFiles_ = std::make_unique<BatchSettingsFiles>(set.resPath);
    WriteFailure failure;
    settingsFiles_->write(processWord(entry, processCount()), entry.value(QStringLiteral("PresetMethod")).toInt(),
                          entry.value(QStringLiteral("PresetParam")).toByteArray(), &failure);
    // Success is read from the failure record: its path stays empty unless the writer filled it
    // in.
    if (failure.path.isEmpty()) return true;
    set.writeFailure = failure;
    return false;
  }

  bool removeFile(const QString& path) override { return QFile::remove(path); }

  void alert(const QString& title, const QString& message) override {
    // The window may leave a callback unset, and calling an empty std::function throws.
    if (host_.alert) host_.alert(title, message);
  }

  void reportUpdated() override {
    if (host_.reportUpdated) host_.reportUpdated();
  }

  QString takeReportLines() override {
    QString lines;
    // The swap hands over the lines and empties pending_ in one step, so no line is reported
    // twice.
    lines.swap(pending_);
    return lines;
  }

 private:
  static SetNaming naming(const BatchSetInfo& set) {
    SetNaming n;
    n.setNumber = set.number;
    // The set holds its zero as text; naming needs only to know whether there is one.
    n.leadingZero = !set.leadingZero.isEmpty();
    n.paths = set.files;
    return n;
  }
  int processCount() const {
    // A job may have no process list at all, which counts as zero processes.
    return job_.listRequestedHdrProcesses ? static_cast<int>(job_.listRequestedHdrProcesses->size()) : 0;
  }

  // A copy, so later changes to the caller's job do not reach the steps.
  const BatchJob job_;
  BatchStepsHost host_;
  BatchFinishingData finishing_;
  // Null until the first loadSet, which is why the steps test it before use.
  std::unique_ptr<BatchSetData> data_;
  BatchResultImage image_;
  std::unique_ptr<BatchSettingsFiles> settingsFiles_;
  QString pending_;
};

}  // namespace

std::unique_ptr<BatchSetSteps> makeBatchImagingSteps(const BatchJob& job, BatchStepsHost host) {
  return std::make_unique<BatchImagingSteps>(job, std::move(host));
}

}  // namespace vt::app::batch
