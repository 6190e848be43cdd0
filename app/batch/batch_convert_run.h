// The single-photo batch run: the checks before any work, the results folder, the walk over
// the files with the stop check points, the method and settings of the run, the counts and
// the report with its closing lines. Runs on the window's worker thread; everything it needs
// of the window comes through ConvertRunHost, and the options are copied afresh before each
// file so that changes made during the run apply to the files that follow.
#pragma once

#include <QString>

#include <atomic>
#include <functional>

#include "app/batch/batch_convert_options.h"
#include "app/batch/batch_convert_photo.h"

namespace vt::app::batch {

// The settings file of a method: "RuridezUvozozor.xmp", "VadaVororizara.xmp" or
// "ZevadizuZuruvavuz.xmp"; empty for other methods.
QString convertSettingsFileName(int method);

// The report line refusing a photo of width × height pixels that is too small to be tone
// mapped (a side below 10 pixels), naming it by `name`; empty for a photo large enough.
QString tooSmallPhotoLine(const QString& name, int width, int height);

struct ConvertRunHost {
  // An alert with the title, the message and the button "OK" (the window's thread shows it).
  std::function<void(const QString& title, const QString& message)> alert;
  // The window's current options (a copy taken under its lock).
  std::function<ConvertOptions()> options;
  // Stores "BatchSingleDefaultFolders" and the window's settings (when the checks passed).
  std::function<void(const QString& source, const QString& dest)> saveSettings;
  // Stores "BatchLastSettingsMethod%d" (the first time a method tone-maps in the run).
  std::function<void(int method, const QByteArray& settings)> storeMethodSettings;
  std::function<void(const QString& label)> badge;          // "Batching", then empty
  std::function<void(const QString& line)> log;             // the system log; stderr by default
  // Whether the run writes its own "... took ... seconds" line (a window's run host writes it
  // for the runs it drives).
  bool logTiming = true;
  std::function<int(const QString& path)> fileType = convertFileType;
  std::function<int(const QString& source, const QString& dest)> copyMetadata;
  ConvertLoadServices load;
  QString temporaryFolder;  // the FolderTemporaryFiles preference
};
// The host of a run without a window: preferences, FileUtils, the decoders, stderr.
ConvertRunHost defaultConvertRunHost();

class ConvertRun {
 public:
  ConvertRun(ConvertJob job, ConvertMethodSettings settings, PresetList presets, int nbProc, ConvertRunHost host);

  // The whole run; returns the number of results written.
  int run();

  void requestStop() { stop_.store(true); }
  ConvertReport& report() { return report_; }
  const ConvertReport& report() const { return report_; }
  QString resPath() const { return resPath_; }
  int errors() const { return errors_.load(); }
  int results() const { return results_.load(); }
  // The method and settings after the run (the window keeps them for the next run).
  const ConvertMethodSettings& settings() const { return settings_; }

 private:
  void end();
  bool checkStop();
  // One file; false when the stop flag is not to be checked after it.
  bool processFile(int k, const QString& name);

  ConvertJob job_;
  ConvertMethodSettings settings_;
  PresetList presets_;
  int nbProc_;
  ConvertRunHost host_;
  ConvertReport report_;
  std::atomic<bool> stop_{false};
  std::atomic<int> errors_{0};
  std::atomic<int> results_{0};
  QString resPath_;
  QString presetName_;
  bool stored_[4] = {false, false, false, false};
  bool badgeSet_ = false;
  bool stopped_ = false;  // the user's stop was honoured
  double start_ = 0;
};

}  // namespace vt::app::batch
