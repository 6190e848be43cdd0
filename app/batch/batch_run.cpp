/*
 * Drives a bracketed batch from its first checks to its closing lines. run() checks the source and
 * destination, settles the results folder, cuts each folder's photo list into sets and hands them
 * one at a time to runSet(). That method calls the set steps in a fixed order and adds to the
 * error and success counts. Each way out of run() passes through finish(), which picks the closing
 * text from those counts and the stop flag. The report is guarded by a mutex and the stop flag is
 * atomic, while the counts are plain integers.
 */
#include "app/batch/batch_run.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include "app/batch/batch_file_checks.h"
#include "app/batch/batch_naming.h"

namespace vt::app::batch {

namespace {

constexpr char kResultsRoot[] = "VantoralResults";
// Tail shared by the alerts for an empty and for a missing destination; it starts with " - "
// because it is joined straight onto the reason. The tests compare the whole text.
constexpr char kDestinationHint[] =
    " - Cannot run batch.\r\n\r\nPlease choose a destination location or check option Same as "
    "source.\r\n\r\n";

// A missing or null method gives 0 with *ok false. A value that does not convert to a number also
// gives 0 but leaves *ok true, so callers must still check the range.
int entryMethod(const PresetRecord& entry, bool* ok) {
  const QVariant v = entry.value(QStringLiteral("PresetMethod"));
  *ok = v.isValid() && !v.isNull();
  return *ok ? v.toInt() : 0;
}

// Methods 1 to 3 work from the set's merged HDR file, so one such entry makes runSet() merge even
// when no HDR file was asked for.
bool isToneMapping(int method) { return method >= 1 && method <= 3; }

// " - Could not save <path> - <reason>" after a failed write of the set, else nothing.
QString failureText(const BatchSetInfo& set) {
  return set.writeFailure.path.isEmpty() ? QString() : QStringLiteral(" - ") + set.writeFailure.text();
}

}  // namespace

QString destinationProblemLine(const QString& folder, const QString& reason) {
  // The two-argument arg() fills both places in one pass, so a folder name that itself contains
  // "%2" is not replaced by the reason.
  return QStringLiteral("## Error: Cannot write into the destination folder %1 - %2 - Batch not started\r\n")
      .arg(folder, reason);
}

QString destinationProblemAlert(const QString& folder, const QString& reason) {
  return QStringLiteral("Destination folder cannot be written - Cannot run batch.\r\n\r\n%1\r\n%2\r\n\r\n"
                        "Please choose a destination location or check option Same as source.\r\n\r\n")
      .arg(folder, reason);
}

QString sourceMissingLine(const QString& folder) {
  return QStringLiteral("## Error: Source folder does not exist: %1 - Batch not started\r\n").arg(folder);
}

QString sourceMissingAlert(const QString& folder) {
  return QStringLiteral("Source folder does not exist - Cannot run batch.\r\n\r\n%1\r\n\r\n"
                        "Please choose a source folder.\r\n\r\n")
      .arg(folder);
}

// The loaded bit depth matters only from method 10 up: index 1 with a 16-bit set gives 8 for
// method 2 but 16 for method 10. Index 0 gives 16 for both groups.
int batchSaveDepth(int selSaveAs, int setBps, int method) {
  if (method < 10) return selSaveAs == 0 ? 16 : 8;
  return (setBps == 16 || selSaveAs == 0) ? 16 : 8;
}

QString batchResultExtension(int selSaveAs) {
  return selSaveAs == kJpegIndex ? QStringLiteral(".jpg") : QStringLiteral(".tif");
}

QString nextResultsFolder(const QString& dest) { return nextResultsFolder(dest, QString::fromLatin1(kResultsRoot)); }

QString nextResultsFolder(const QString& dest, const QString& root) {
  // Gaps are reused: with folders 1 and 3 present the answer is 2. Nothing is created here, so the
  // name is free only at the moment of the test.
  for (int n = 1;; ++n) {
    const QString p = QDir(dest).filePath(QStringLiteral("%1%2").arg(root).arg(n));
    if (!QFileInfo(p).isDir()) return p;
  }
}

QString BatchRun::report() const {
  std::lock_guard<std::mutex> lock(reportLock_);
  return report_;
}

// The lock covers one piece of text and is released on return, so a listener told through
// reportUpdated() can call report() without blocking on it.
void BatchRun::append(const QString& text) {
  std::lock_guard<std::mutex> lock(reportLock_);
  report_ += text;
}

int BatchRun::run(BatchSetSteps& steps) {
  {
    // The inner scope ends the lock before the first append(), which takes the same non-recursive
    // mutex and would otherwise deadlock.
    std::lock_guard<std::mutex> lock(reportLock_);
    report_.clear();
  }
  // The stop flag is deliberately absent from this reset: a stop requested before run() is still
  // seen once the destination checks have passed.
  errors_ = successes_ = 0;
  stoppedByUser_ = false;
  if (!job_.sourcePath.isEmpty() && !QFileInfo(job_.sourcePath).isDir()) {
    // A missing source is named as the source, before the destination (often the same folder).
    append(sourceMissingLine(job_.sourcePath));
    steps.reportUpdated();
    steps.alert(QStringLiteral("Error"), sourceMissingAlert(job_.sourcePath));
    finish();
    return successes_;
  }
  // Type 0 means the results go beside the source. This overwrites the run's own copy of the job,
  // and with an empty source path the given destination stays.
  if (job_.destinationType == 0 && !job_.sourcePath.isEmpty()) job_.destPath = job_.sourcePath;
  if (job_.destPath.isEmpty()) {
    steps.alert(QStringLiteral("Error"),
                QStringLiteral("Destination folder empty") + QString::fromLatin1(kDestinationHint));
    finish();
    return successes_;
  }
  // The destination is checked for writing before any set is loaded: a run that could not
  // write its results does no work at all.
  const QString problem = folderWriteProblem(job_.destPath);
  if (!QFileInfo(job_.destPath).isDir() || !problem.isEmpty()) {
    // A path that is not a folder, including a plain file, gets the fixed "No such folder" reason;
    // the reason found by the write check is used when the folder exists.
    const bool missing = !QFileInfo(job_.destPath).isDir();
    append(destinationProblemLine(job_.destPath, missing ? QStringLiteral("No such folder") : problem));
    steps.reportUpdated();
    steps.alert(QStringLiteral("Error"),
                missing ? QStringLiteral("Destination folder does not exist") + QString::fromLatin1(kDestinationHint)
                        : destinationProblemAlert(job_.destPath, problem));
    finish();
    return successes_;
  }
  if (stop_.load()) {
    finish();
    return successes_;
  }
  // Results folder: straight into the destination with sub-folders or a chosen folder,
  // else a new numbered folder. A plain file of the free name makes the creation fail.
  if (job_.processSubfolders || job_.destinationType != 0) {
    resPath_ = job_.destPath;
  } else {
    const QString p = nextResultsFolder(job_.destPath);
    if (const QString problem = folderCreationProblem(p); !problem.isEmpty()) {
      append(QStringLiteral("## Could not create directory ") + p + QStringLiteral(" - ") + problem +
             QStringLiteral(" - Batch stopped\r\n"));
      errors_ = 1;
      finish();
      return successes_;
    }
    // Set only after the folder was created, so the path named in the closing lines exists.
    resPath_ = p;
  }
  const QList<PresetRecord> processes = job_.listRequestedHdrProcesses.value_or(QList<PresetRecord>{});
  tonemapRequested_ = std::any_of(processes.begin(), processes.end(), [](const PresetRecord& e) {
    bool ok = false;
    // The order around && matters: entryMethod() sets ok, so reading ok first would find it false
    // for each entry.
    return isToneMapping(entryMethod(e, &ok)) && ok;
  });

  QStringList folders;
  const bool walk = job_.subfoldersOneByOne() && job_.arrFolders.has_value();
  // Without a walk the job already holds its photo list, and the single empty name makes the loop
  // below run exactly once.
  if (walk) folders = *job_.arrFolders;
  else folders << QString();
  SetNumbering numbering;  // the leading zero goes for good from the first number of 10 or more
  bool stopped = false;
  for (int k = 0; k < folders.size() && !stopped; ++k) {
    // Refills job_.filteredPathList and job_.bracketList, so it has to come before both are read
    // below.
    if (walk) steps.listFolder(job_, folders[k]);
    const QStringList files = job_.filteredPathList.value_or(QStringList{});
    // A reference into job_, valid while the sets of this folder run because the lists are next
    // replaced at the following folder.
    const QList<int>& sizes = job_.bracketList;
    // Ends this folder only; a walk goes on with the next one and keeps its results.
    if (sizes.isEmpty() || sizes.first() <= 0) {
      append(QStringLiteral("## Error: No image files found.\r\n"));
      ++errors_;
      steps.reportUpdated();
      continue;
    }
    // Photos after the last whole set belong to no set: they are named, not processed.
    qsizetype grouped = 0;
    // Sizes of zero or less count as nothing. With 7 photos and sizes 3, 3 the sum is 6, so the
    // photo at index 6 is named as left over.
    for (int n : sizes) grouped += std::max(n, 0);
    for (qsizetype i = grouped; i < files.size(); ++i)
      append(QStringLiteral("## Note: %1 is not processed - it is left over after the last set of the folder\r\n")
                 .arg(QFileInfo(files[i]).fileName()));
    qsizetype start = 0;
    for (int s = 0; s < sizes.size() && !stopped; ++s) {
      const int n = sizes[s];
      // With 7 photos and sizes 4, 3, 3 the sets start at 0, 4 and 7; 7 + 3 exceeds 7, so the
      // third is skipped.
      if (n <= 0 || start + n > files.size()) {
        // A set that would read past the source list is skipped, never read.
        append(QStringLiteral("## Error: Set # %1 refers to files that are not in the source list - "
                              "set skipped.\r\n").arg(s + 1));
        ++errors_;
        steps.reportUpdated();
        start += std::max(n, 0);
        continue;
      }
      BatchSetInfo set;
      set.index = s;
      // In a walk the number is the folder's index from 0, shared by all sets of that folder;
      // without a walk, sub-folder processing uses 0. Otherwise sets count from 1.
      set.number = job_.processSubfolders ? (walk ? k : 0) : s + 1;
      set.files = files.mid(start, n);
      // The numbering keeps state between calls, so it is asked once per set, in order, and not
      // for skipped sets.
      set.leadingZero = numbering.next(set.number, set.files).leadingZero ? QStringLiteral("0") : QString();
      set.resPath = resPath_;
      start += n;
      append(QStringLiteral("> Set %1 of %2\r\n").arg(s + 1).arg(sizes.size()));
      steps.reportUpdated();
      stopped = runSet(steps, set) == SetEnd::StopRun;
    }
  }
  finish();
  return successes_;
}

// Takes one set through its steps. Next means go on, also after a set that failed, and StopRun
// ends both loops in run(). The caller passes at least one photo, which the first() calls rely on.
BatchRun::SetEnd BatchRun::runSet(BatchSetSteps& steps, BatchSetInfo& set) {
  const int n = static_cast<int>(set.files.size());
  set.type = steps.fileType(set.files.first());
  // Compares with the first photo and does not break off, so two odd photos give two lines and two
  // errors. The set is still loaded, which lets the loader report its own problems too, and is
  // dropped after that.
  for (int i = 1; i < n; ++i) {
    if (steps.fileType(set.files[i]) != set.type) {
      append(QStringLiteral("## Can not combine %1 images in set # %2 - Image files do not have the "
                            "same file extension.\r\n").arg(n).arg(set.index + 1));
      ++errors_;
      ++set.mismatches;
    }
  }
  QString base = QFileInfo(set.files.first()).completeBaseName();
  // Names of up to 16 characters stay whole; one of 20 is cut to its first 16.
  if (base.size() > 15) base = base.left(16);
  set.fromImageName = QStringLiteral("from_") + base;
  const QString first = QFileInfo(set.files.first()).fileName();
  append(set.type > 9 ? QStringLiteral("> Loading and decoding %1 RAW files starting from %2 \r\n").arg(n).arg(first)
                      : QStringLiteral("> Loading %1 images starting from %2 \r\n").arg(n).arg(first));
  steps.reportUpdated();

  QString loaderLines;
  const BatchSetLoad load = steps.loadSet(set, loaderLines);
  append(loaderLines);
  errors_ += load.errors;
  // Leaves before the merge, so there is no HDR file to remove yet.
  if (load.errors + set.mismatches > 0) return SetEnd::Next;
  if (!load.evFromExif && load.evStep == 0.f) {
    append(QStringLiteral("## Note: %1 - Exposure Values will be estimated.\r\n")
               .arg(load.exifAmbiguous
                        ? QStringLiteral("Two or more photos in the bracketed set have the same exposure information")
                        : QStringLiteral("Could not find EXIF data in source photos")));
  }
  if (job_.nr) {
    append(QStringLiteral("> Reducing noise...\r\n"));
    steps.reportUpdated();
    steps.reduceNoise(set);
  }
  if (job_.align) {
    append(QStringLiteral("> Aligning images...\r\n"));
    steps.reportUpdated();
    steps.align(set);  // a failed alignment only logs; the set goes on unaligned
  }
  // The HDR file merged only for the set's tone mapping ("Create 32-bit HDR file" unticked) is
  // not a result: removed when the set ends, also when the user stops the batch during it.
  const auto removeUnaskedHdr = [&] {
    if (tonemapRequested_ && !job_.generateHDR && !set.hdrPath.isEmpty() && !steps.removeFile(set.hdrPath))
      append(QStringLiteral("> Could not remove %1 \r\n").arg(set.hdrPath));
  };
  // An intermediate file is .hdr whatever HDR format the job names; .exr needs both format 1 and a
  // requested HDR file.
  const QString hdrExt = (job_.saveFormatHDR == 1 && job_.generateHDR) ? QStringLiteral(".exr")
                                                                      : QStringLiteral(".hdr");
  if (job_.generateHDR || tonemapRequested_) {
    if (job_.generateHDR) {
      append(QStringLiteral("> Merging %1 source images into HDR file...\r\n").arg(n));
      steps.reportUpdated();
    }
    // Cleared so that a failure below cannot be reported with the path of an earlier one.
    set.writeFailure = {};
    const BatchMergeResult merged = steps.mergeAndWriteHdr(set, hdrExt);
    append(steps.takeReportLines());
    // An intermediate HDR file counts as well, so one set with one tone mapped result adds 2.
    // NoImage changes neither count, and a failed write does not keep the processes from running.
    if (merged == BatchMergeResult::Written) {
      ++successes_;
    } else if (merged == BatchMergeResult::WriteFailed) {
      append(QStringLiteral("## Error when processing HDR merge") + failureText(set) + QStringLiteral("\r\n"));
      ++errors_;
    }
    steps.reportUpdated();
  }
  // The first look at the flag in a set, so loading, noise reduction and alignment finish first.
  // Clearing it here keeps finish() from taking its silent branch, and stoppedByUser_ then holds
  // back the completion line.
  if (stop_.exchange(false)) {
    // Stopped during the merge: the results written so far are still named.
    removeUnaskedHdr();
    append(QStringLiteral("*** Batch stopped by user\r\n"));
    stoppedByUser_ = true;
    return SetEnd::StopRun;
  }
  const QString ext = batchResultExtension(job_.saveFormatLDR);
  if (!(job_.generateHDR && job_.skipTonemapping)) {
    QList<PresetRecord> processes = job_.listRequestedHdrProcesses.value_or(QList<PresetRecord>{});
    // A set too small to be tone mapped gets one line for all its processes (its HDR file, when
    // asked for, is written above).
    if (const QString refused = processes.isEmpty() ? QString() : steps.whyNotProcessed(set); !refused.isEmpty()) {
      append(refused);
      ++errors_;
      steps.reportUpdated();
      // Empties this set's copy only. The code still reaches the HDR removal at the end, and the
      // next set starts with the full list.
      processes.clear();
    }
    for (const PresetRecord& entry : processes) {
      bool hasMethod = false;
      const int method = entryMethod(entry, &hasMethod);
      // Entries without a method or name, or with a method outside 1 to 15, are passed over with
      // no line and no error.
      if (!hasMethod || method < 1 || method > 15 || !entry.contains(QStringLiteral("PresetName"))) continue;
      const QString name = entry.value(QStringLiteral("PresetName")).toString();
      const QString saveFileName = steps.resultName(set, entry, ext);
      const bool preset = entry.value(QStringLiteral("SettingType")).toString() == QLatin1String(kSettingTypePreset);
      append(QStringLiteral("> Processing with%1 %2 ...\r\n").arg(preset ? QStringLiteral(" Preset") : QStringLiteral(" ")).arg(name));
      steps.reportUpdated();
      // -1 tells the process that the exposure values did not come from EXIF, even when a step was
      // forced; otherwise the step is passed, raised to 0 if negative.
      const float evInfo = load.evFromExif ? std::max(load.evStep, 0.f) : -1.f;
      const BatchProcessResult r = steps.process(set, entry, evInfo);
      append(steps.takeReportLines());
      // Code -4 is kept apart for the memory message. Either kind of failure counts one error and
      // the next process still runs.
      if (r.kind == BatchProcessResult::None ||
          (r.kind == BatchProcessResult::ErrorCode && r.code != -4)) {
        append(QStringLiteral("## Error when processing with %1\r\n").arg(name));
        ++errors_;
        steps.reportUpdated();
      } else if (r.kind == BatchProcessResult::ErrorCode) {
        append(QStringLiteral("## Not enough memory to process bracketed set # %1\r\n").arg(set.index + 1));
        ++errors_;
        steps.reportUpdated();
      } else {
        // A result counts only once its writer reports success.
        const int depth = method < 10 ? (job_.saveFormatLDR == 0 ? 16 : 8)
                                      : batchSaveDepth(job_.saveFormatLDR, load.bps, method);
        // Both fields outlive a single save, so they are emptied to keep an earlier result's text
        // off this one.
        set.writeFailure = {};
        set.metadataNotCopied.clear();
        if (steps.saveResult(set, entry, saveFileName, depth)) {
          ++successes_;
          if (!set.metadataNotCopied.isEmpty()) {
            // The result is written, but without the photos' EXIF and GPS: said, and counted.
            append(QStringLiteral("## ") + set.metadataNotCopied + QStringLiteral("\r\n"));
            ++errors_;
            steps.reportUpdated();
          }
          // Reached only after the image was written. If the settings file fails, the image stays
          // a success and one error is added.
          if (job_.saveCustomSettings &&
              entry.value(QStringLiteral("SettingType")).toString() == QLatin1String(kSettingTypeCustom) &&
              !steps.saveCustomSettings(set, entry)) {
            append(QStringLiteral("## ") + set.writeFailure.text() + QStringLiteral("\r\n"));
            ++errors_;
            steps.reportUpdated();
          }
        } else {
          // Gives the report a path and reason when the writer returned false without leaving any.
          if (set.writeFailure.path.isEmpty()) set.writeFailure = {saveFileName, writeFailureReason(saveFileName, 0)};
          append(QStringLiteral("## ") + set.writeFailure.text() + QStringLiteral("\r\n"));
          ++errors_;
          steps.reportUpdated();
        }
      }
      // Tested after saving, so the process that was running when the stop came still delivers its
      // result.
      if (stop_.load()) {
        // Stopped during a process: the flag stays set, so no summary follows.
        removeUnaskedHdr();
        append(QStringLiteral("*** Batch stopped by user\r\n"));
        return SetEnd::StopRun;
      }
    }
  }
  removeUnaskedHdr();
  return SetEnd::Next;
}

// Taking the stop flag also clears it, so the same object can run again. Zero successes covers
// both the early exits of run() and runs where every attempt failed.
void BatchRun::finish() {
  if (stop_.exchange(false)) {
    // no summary
  } else if (successes_ == 0) {
    append(QStringLiteral("*** Batch could not proceed\r\n"));
  } else {
    // A stopped run did not complete: it only says where its results are.
    if (!stoppedByUser_) {
      if (errors_ > 0)
        append(QStringLiteral("*** Batch completed - %1 error(s)  %2 warning(s)\r\n").arg(errors_).arg(0));
      else
        append(QStringLiteral("*** Batch successfully completed ***\r\n"));
    }
    append(QStringLiteral("Results are in:\r%1\r\n").arg(resPath_));
  }
}

}  // namespace vt::app::batch
