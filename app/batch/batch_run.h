// The unattended run of a bracketed batch over a copy of the window's job: the results
// folder, the walk over folders and sets, the order of the steps of each set, the error and
// success counts, the stop flag and the report with its closing lines. The work on one set
// (loading, merging, each process, saving) goes through BatchSetSteps, so the run's control
// flow and its report are the same whatever does the imaging. Plain C++ over QtCore.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>

#include "app/batch/BatchJob.h"
#include "app/batch/batch_file_checks.h"

namespace vt::app::batch {

// What one set is while the run works on it.
struct BatchSetInfo {
  int index = 0;           // s, counted from 0
  int number = 1;          // the set number used in names
  QString leadingZero;     // "0" until a number of 10 or more was used, then empty
  QStringList files;       // the set's photos
  int type = 0;            // ImageFileType of the first photo
  int mismatches = 0;
  QString fromImageName;   // "from_<first 16 characters of the first name>"
  QString hdrPath;         // the set's HDR file, set by the merge step
  QString resPath;         // the run's results folder
  WriteFailure writeFailure;  // the last failed write of the set: its file and the system's reason
  QString metadataNotCopied;  // the report text of the last saved result whose metadata copy failed
};

// What loading a set gave.
struct BatchSetLoad {
  int errors = 0;          // lines already reported by the loader
  int bps = 8;             // bits per sample of the loaded stack
  bool evFromExif = true;  // exposure values taken from EXIF
  bool exifAmbiguous = false;  // EXIF present but two photos share their exposure
  float evStep = 0.f;      // forced exposure-value step, 0 when none
};

// What merging and writing the HDR file gave.
enum class BatchMergeResult { Written, WriteFailed, NoImage };

// What one process gave: nothing, an error code (at most 64 bytes of result), or an image
// carrying its own depth.
struct BatchProcessResult {
  enum Kind { None, ErrorCode, Image } kind = None;
  int code = 0;
  int depth = 8;
};

// The work on a set. The real implementation decodes and merges; tests fake it.
class BatchSetSteps {
 public:
  virtual ~BatchSetSteps() = default;
  virtual int fileType(const QString& path) = 0;
  // Lists and filters the files of one folder of a sub-folder walk into job.filteredPathList
  // and job.bracketList.
  virtual void listFolder(BatchJob& job, const QString& folder) = 0;
  virtual BatchSetLoad loadSet(BatchSetInfo& set, QString& report) = 0;
  virtual void reduceNoise(BatchSetInfo&) {}
  virtual bool align(BatchSetInfo&) { return true; }
  virtual BatchMergeResult mergeAndWriteHdr(BatchSetInfo& set, const QString& hdrExtension) = 0;
  virtual QString resultName(const BatchSetInfo& set, const PresetRecord& entry, const QString& ext) = 0;
  virtual BatchProcessResult process(BatchSetInfo& set, const PresetRecord& entry, float evInfo) = 0;
  // After the merge: the report line that refuses all the set's processes (its image is too
  // small to be tone mapped), or nothing when they can run.
  virtual QString whyNotProcessed(const BatchSetInfo&) { return {}; }
  // Writes the image of the last process; true on a positive writer status. A failed write
  // (here, of the HDR file and of a settings file) leaves its file and reason in
  // set.writeFailure; a written result whose metadata could not be copied from the median
  // photo leaves the report text in set.metadataNotCopied.
  virtual bool saveResult(BatchSetInfo& set, const PresetRecord& entry, const QString& path,
                          int depth) = 0;
  virtual bool saveCustomSettings(BatchSetInfo&, const PresetRecord&) { return true; }
  virtual bool removeFile(const QString& path) = 0;
  virtual void alert(const QString& title, const QString& message) = 0;
  virtual void reportUpdated() {}
  // Report lines the merge or a process wrote since the last call; the run appends them.
  virtual QString takeReportLines() { return {}; }
};

// The report line and the alert message of a destination folder a run cannot write into.
QString destinationProblemLine(const QString& folder, const QString& reason);
QString destinationProblemAlert(const QString& folder, const QString& reason);

// The report line and the alert message of a source folder that does not exist.
QString sourceMissingLine(const QString& folder);
QString sourceMissingAlert(const QString& folder);

// Output depth and result extension for a `selSaveAs` index, the set's bits and a method.
int batchSaveDepth(int selSaveAs, int setBps, int method);
QString batchResultExtension(int selSaveAs);
// dest/"VantoralResults<n>" for the smallest n from 1 up with no folder of that name.
QString nextResultsFolder(const QString& dest);
// The same under another root name (the single-photo batch's "VantoralConversion").
QString nextResultsFolder(const QString& dest, const QString& root);

class BatchRun {
 public:
  explicit BatchRun(BatchJob job) : job_(std::move(job)) {}

  // The whole run; returns the number of files written.
  int run(BatchSetSteps& steps);

  void requestStop() { stop_.store(true); }
  bool stopRequested() const { return stop_.load(); }
  QString report() const;
  QString resPath() const { return resPath_; }
  int errors() const { return errors_; }
  int successes() const { return successes_; }

 private:
  enum class SetEnd { Next, StopRun };
  SetEnd runSet(BatchSetSteps& steps, BatchSetInfo& set);
  void append(const QString& text);
  void finish();

  BatchJob job_;
  mutable std::mutex reportLock_;
  QString report_;
  std::atomic<bool> stop_{false};
  QString resPath_;
  int errors_ = 0;
  int successes_ = 0;
  bool tonemapRequested_ = false;
  bool stoppedByUser_ = false;  // stopped after a merge: the summary names the results only
};

}  // namespace vt::app::batch
