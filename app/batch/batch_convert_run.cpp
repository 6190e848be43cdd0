/*
 * Turns a list of photos into tone-mapped images, one after another, and keeps a text report of
 * what happened. run() settles the folders, the method and the results folder first, then passes
 * the files in turn to processFile, which loads, prepares, tone-maps and saves one photo. Both
 * work on the settings, the report and the counts held in the object. A stop request is a flag
 * that processFile only reads and checkStop clears, so the stop line is written in one place. Each
 * return from run() is preceded by end(), which takes down the badge and writes the closing lines.
 */
#include "app/batch/batch_convert_run.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "app/batch/batch_file_checks.h"
#include "app/batch/batch_naming.h"
#include "app/batch/batch_run.h"
#include "app/batch/batch_saving.h"
#include "app/shell/FileUtils.h"
#include "app/tonemap/preview_levels.h"
#include "foundation/refusals.h"
#include "files/xmp_writer.h"
#include "platform/preferences.h"

namespace vt::app::batch {

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr char kConversionRoot[] = "VantoralConversion";

}  // namespace

// One short side is enough for a refusal: 9 x 400 gives a line, 40 x 30 gives none.
QString tooSmallPhotoLine(const QString& name, int width, int height) {
  if (!tonemap::tooSmallToToneMap(width, height)) return {};
  return QStringLiteral("## %1\r\n").arg(QString::fromStdString(
      vt::too_small_to_tone_map(name.toStdString(), width, height, tonemap::kMinToneMappingSide)));
}

QString convertSettingsFileName(int method) {
  switch (method) {
    case 1: return QStringLiteral("RuridezUvozozor.xmp");
    case 2: return QStringLiteral("VadaVororizara.xmp");
    case 3: return QStringLiteral("ZevadizuZuruvavuz.xmp");
    default: return {};
  }
}

// Alerts and badges do nothing here, and options returns a default ConvertOptions. Because
// processFile prefers this callback to the options in the job, a caller that wants the job's
// options has to replace or clear it.
ConvertRunHost defaultConvertRunHost() {
  ConvertRunHost h;
  h.alert = [](const QString&, const QString&) {};
  h.options = [] { return ConvertOptions{}; };
  h.saveSettings = [](const QString& source, const QString& dest) {
    auto& prefs = vt::platform::Preferences::standard();
    prefs.setArray(QStringLiteral("BatchSingleDefaultFolders"), QVariantList{source, dest});
    prefs.synchronize();
  };
  h.storeMethodSettings = [](int method, const QByteArray& data) {
    auto& prefs = vt::platform::Preferences::standard();
    prefs.setData(QStringLiteral("BatchLastSettingsMethod%1").arg(method), data);
    prefs.synchronize();
  };
  h.badge = [](const QString&) {};
  h.log = [](const QString& line) { std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData()); };
  h.copyMetadata = [](const QString& source, const QString& dest) {
    return vt::app::FileUtils().copyMetadataFrom(source, dest);
  };
  h.load = defaultConvertLoadServices();
  // Read once when the host is made; a later change of the preference does not reach a run that
  // already has its host.
  h.temporaryFolder =
      vt::platform::Preferences::standard().stringForKey(QStringLiteral("FolderTemporaryFiles"), QString());
  return h;
}

// The processor count is held between 1 and 32: 0 becomes 1 and 64 becomes 32.
ConvertRun::ConvertRun(ConvertJob job, ConvertMethodSettings settings, PresetList presets, int nbProc,
                       ConvertRunHost host)
    : job_(std::move(job)),
      settings_(settings),
      presets_(std::move(presets)),
      nbProc_(nbProc < 1 ? 1 : (nbProc > 32 ? 32 : nbProc)),
      host_(std::move(host)) {}

// Consumes the request: stop_ is cleared and stopped_ set, and end() relies on that pair to name
// the results folder without claiming completion. True tells the loop to break.
bool ConvertRun::checkStop() {
  if (!stop_.load()) return false;
  report_.append(QStringLiteral("*** Batch stopped by user\r\n"));
  report_.post();
  stop_.store(false);
  stopped_ = true;
  return true;
}

int ConvertRun::run() {
  start_ = now();
  // Done before the checks, so that they and the test for writing apply to the folder really used.
  if (job_.destSameAsSource) job_.destPath = job_.sourcePath;
  const QString kCannot = QStringLiteral("Cannot run batch.\r\n\r\n");
  const QString kChoose = QStringLiteral("Please choose a destination location or check option Same as source.\r\n\r\n");
  QString problem;
  if (job_.sourcePath.isEmpty())
    problem = QStringLiteral("Source folder not found - ") + kCannot;
  else if (!QFileInfo(job_.sourcePath).isDir())
    // A missing source is named as the source, before the destination (often the same folder).
    problem = sourceMissingAlert(job_.sourcePath);
  else if (job_.destPath.isEmpty())
    problem = QStringLiteral("Destination folder empty - ") + kCannot + kChoose;
  else if (!QFileInfo(job_.destPath).isDir())
    problem = QStringLiteral("Destination folder does not exist - ") + kCannot + kChoose;
  // The destination is checked for writing before any photo is loaded.
  const QString cannotWrite = job_.destPath.isEmpty() || !problem.isEmpty()
                                  ? QString()
                                  : folderWriteProblem(job_.destPath);
  // cannotWrite is filled only when the chain above found no problem, so this never replaces an
  // earlier message.
  if (!cannotWrite.isEmpty()) problem = destinationProblemAlert(job_.destPath, cannotWrite);
  // The alert covers each problem, but a report line needs a folder to name: with an empty source
  // or destination path nothing is added here.
  if (!job_.sourcePath.isEmpty() && !QFileInfo(job_.sourcePath).isDir()) {
    report_.append(sourceMissingLine(job_.sourcePath));
    report_.post();
  } else if (!job_.destPath.isEmpty() && !job_.sourcePath.isEmpty() && !problem.isEmpty()) {
    report_.append(destinationProblemLine(
        job_.destPath, cannotWrite.isEmpty() ? QStringLiteral("No such folder") : cannotWrite));
    report_.post();
  }
  if (!problem.isEmpty()) {
    if (host_.alert) host_.alert(QStringLiteral("Error"), problem);
    end();
    return results_;
  }
  if (host_.saveSettings) host_.saveSettings(job_.sourcePath, job_.destPath);

  // The method and its settings.
  if (!job_.processCustom) {
    // An unknown title or a method outside 1 to 9 changes nothing: the settings given to the
    // constructor stay in force and presetName_ stays empty, so the report line is worded without
    // a preset.
    const auto entry = convertPresetForName(presets_, job_.presetTitle);
    bool ok = false;
    const int method = entry ? entry->value(QString::fromLatin1(kPresetMethodKey)).toInt(&ok) : 0;
    if (entry && ok && method >= 1 && method <= 9) {
      settings_.curMethod = method;
      presetName_ = entry->value(QString::fromLatin1(kPresetNameKey)).toString();
      const auto param = entry->find(QString::fromLatin1(kPresetParamKey));
      if (param != entry->end()) settings_.setFromData(method, param->toByteArray());
    }
  } else {
    // Translates the job's index into a method number, for example index 1 into method 3; 0 means
    // no method and keeps the current one.
    const int method = customSettingsMethod(job_.customIndex);
    if (method != 0) settings_.curMethod = method;
  }

  const QStringList files = filesOfRun(job_.fileList, job_.selectedRows);
  // Tested before a results folder is made, so an empty list leaves no empty folder behind. The
  // badge goes up here too, and end() clears it.
  if (files.isEmpty()) {
    report_.append(QStringLiteral("Did not find any  %1  files\r\n").arg(QString()));
    report_.post();
    if (host_.badge) host_.badge(QStringLiteral("Batching"));
    badgeSet_ = true;
    end();
    return results_;
  }
  if (!job_.destSameAsSource) {
    resPath_ = job_.destPath;
  } else {
    // Results kept with their sources go into a numbered subfolder: VantoralConversion1 for the
    // first run, VantoralConversion2 for the next.
    const QString p = nextResultsFolder(job_.destPath, QString::fromLatin1(kConversionRoot));
    if (const QString problem = folderCreationProblem(p); !problem.isEmpty()) {
      report_.append(QStringLiteral("## Could not create directory ") + p + QStringLiteral(" - ") + problem +
                     QStringLiteral(" - Batch stopped.\r\n"));
      report_.post();
      errors_ = 1;
      end();
      return results_;
    }
    resPath_ = p;
  }
  if (host_.badge) host_.badge(QStringLiteral("Batching"));
  badgeSet_ = true;

  for (int k = 0; k < files.size(); ++k) {
    bool check = true;
    // Running out of memory costs one photo, not the batch: it counts as an error, check stays
    // true and the loop goes on unless a stop was asked for.
    try {
      check = processFile(k, files.at(k));
    } catch (const std::bad_alloc&) {
      errors_++;
    }
    if (check && checkStop()) break;
  }
  end();
  return results_;
}

bool ConvertRun::processFile(int k, const QString& name) {
  const QString curFic = QDir(job_.sourcePath).filePath(name);
  QString saveFileName = QDir(resPath_).filePath(QFileInfo(name).completeBaseName());
  // The options as the window shows them now: a change during the run applies from here on.
  ConvertOptions o = host_.options ? host_.options() : job_.options;
  // A suffix typed during the run that breaks the name rule (too long, or a "/" that would
  // write outside the results folder) never reaches a file name: the one OK accepted stays.
  auto nameSafe = [](const QString& suffix) { return suffixIsAcceptable(suffix) && !suffixRefusal(suffix); };
  // Falls back in two steps: to the suffix the job started with, then to no suffix if that one
  // breaks the rule too.
  if (!nameSafe(o.suffix)) o.suffix = nameSafe(job_.options.suffix) ? job_.options.suffix : QString();
  const int type = host_.fileType(curFic);
  const int method = settings_.curMethod;

  ConvertPhoto photo;
  const ConvertLoad loaded = loadConvertPhoto(curFic, type, method == 1, o, host_.load, photo, report_);
  if (loaded == ConvertLoad::Unidentified) return false;  // no error, and no stop check
  if (loaded == ConvertLoad::Failed) {
    errors_++;
    report_.post();
    return true;
  }
  // The operators work on at least 10 pixels each way: a smaller photo is refused before any
  // work, with one line of its own, as the application refuses to tone map it.
  if (const QString line = tooSmallPhotoLine(name, photo.width(), photo.height()); !line.isEmpty()) {
    report_.append(line);
    errors_++;
    report_.post();
    return true;
  }
  std::string tempPath;
  // Method 1 works from a file on disk. The copy has to be deleted on the way out, both when a
  // stop cuts the work short and after tone mapping.
  if (method == 1) {
    tempPath = writeTemporaryCopy(photo, k, host_.temporaryFolder, report_);
    if (tempPath.empty()) {
      errors_++;
      report_.post();
      return true;
    }
  }
  if (o.ca) reduceAberrations(photo, report_);
  if (o.nr) reduceNoise(photo, o.nrStrength, nbProc_, report_);
  // Last point where a stop spares the tone mapping; a later request lets this photo be finished
  // and saved. The flag is left set for checkStop.
  if (stop_.load()) {
    if (!tempPath.empty()) QFile::remove(QFile::decodeName(tempPath.c_str()));
    return true;  // the caller writes the stop line
  }

  // Tone mapping and saving.
  saveFileName += o.saveFormat == 2 ? QStringLiteral(".jpg") : QStringLiteral(".tif");
  // The range test also keeps the index inside stored_, which has four entries with 0 unused.
  if (method >= 1 && method <= 3 && !stored_[method]) {
    stored_[method] = true;
    settings_.curMethod = method;
    if (host_.storeMethodSettings) host_.storeMethodSettings(method, settings_.data(method));
    if (job_.saveCustomSettings && job_.processCustom) {
      // Written once per run, and never over a settings file that was there before.
      const QString xmp = untakenPath(QDir(resPath_).filePath(convertSettingsFileName(method)));
      // Cleared first, so that a failure is not explained by an error left over from an earlier
      // call.
      errno = 0;
      const int written = vt::write_xmp(QFile::encodeName(xmp).constData(), method, settings_.forMethod(method));
      // A settings file that could not be created or written is named with the reason.
      if (written == -1 || written == -3) {
        report_.append(QStringLiteral("## ") + WriteFailure{xmp, writeFailureReason(xmp, errno)}.text() +
                       QStringLiteral("\r\n"));
        errors_++;
      }
    }
  }
  const bool withPreset = !job_.processCustom && !presetName_.isEmpty();
  if (withPreset)
    report_.append(QStringLiteral("%1 %2: %3")
                       .arg(method == 1 ? QStringLiteral("Tone mapping with Preset") : QStringLiteral("Tone mapping with preset"),
                            presetName_, name));
  else if (method == 1)
    report_.append(QStringLiteral("Tone mapping with Ruridez Uvozozor: %1").arg(name));
  else if (method == 3)
    report_.append(QStringLiteral("Tone mapping with Zevadizu Zuruvavuz: %1").arg(name));
  else if (method == 2)
    report_.append(QStringLiteral("Tone mapping with Vada Vororizara: %1\r\n").arg(name));
  report_.post();

  // Stays empty when tone mapping fails and also for a method outside 1 to 3; both end as an error
  // below. The settings are indexed by method minus one.
  std::optional<ConvertResult> result;
  if (method == 1) {
    result = ruridezTonemapped(tempPath, photo, settings_.tm[0], o.saveFormat, nbProc_, report_);
    // A failed removal is logged only if the file is still there, and it does not count as an
    // error.
    if (!QFile::remove(QFile::decodeName(tempPath.c_str())) && QFileInfo::exists(QFile::decodeName(tempPath.c_str())) &&
        host_.log)
      host_.log(QStringLiteral("Tried but failed to remove temporary file: %1").arg(QFile::decodeName(tempPath.c_str())));
  } else if (method == 2) {
    result = vadaTonemapped(photo, settings_.tm[1], o.saveFormat, nbProc_, report_);
  } else if (method == 3) {
    result = zevadizuTonemapped(photo, settings_.tm[2], o.saveFormat, nbProc_, report_);
  }
  int status = 0;
  WriteFailure failure;
  if (result) {
    ConvertSaveInput in;
    // The path has the extension but no suffix, which is passed separately: a.tif with suffix _tm
    // and format 2 is saved as a_tm.jpg.
    in.path = saveFileName;
    in.saveFormat = o.saveFormat;
    in.quality = o.quality;
    in.suffix = o.suffix;
    in.method = method;
    in.settings = settings_.forMethod(method);
    in.sourcePath = curFic;
    in.sourceType = type;
    in.copyMetadata = host_.copyMetadata;
    status = saveResultImage(in, photo, *result, nullptr, &failure);
    // Only a written result counts.
    if (status > 0) results_++;
  }
  report_.append(QStringLiteral("\r\n"));
  if (!result || status <= 0) {
    report_.append(QStringLiteral("\r\n## Error when tone mapping %1 \r\n").arg(name));
    // A result that was not written: which file, and the system's reason.
    if (!failure.path.isEmpty()) report_.append(QStringLiteral("## ") + failure.text() + QStringLiteral("\r\n"));
    errors_++;
  }
  report_.post();
  return true;
}

// results_ decides first: with nothing written the batch could not proceed, whatever the cause,
// and no folder is named. One result and three errors give a completed batch with 3 error(s).
void ConvertRun::end() {
  if (badgeSet_ && host_.badge) host_.badge(QString());
  if (results_ <= 0) {
    report_.append(QStringLiteral("*** Batch could not proceed\r\n"));
  } else if (!stop_.load()) {
    // A stopped run did not complete: it only says where its results are.
    if (!stopped_) {
      if (errors_ > 0)
        report_.append(
            QStringLiteral("*** Batch completed - %1 error(s)  %2 warning(s)\r\n").arg(errors_.load()).arg(0));
      else
        report_.append(QStringLiteral("*** Batch successfully completed ***\r\n"));
    }
    report_.append(QStringLiteral("Results are in:\r%1\r\n").arg(resPath_));
  }
  report_.post();
  if (host_.log && host_.logTiming)
    host_.log(QStringLiteral("Batch Single Photo VTP 2.3 took  %1  seconds").arg(now() - start_, 0, 'f', 2));
}

}  // namespace vt::app::batch
