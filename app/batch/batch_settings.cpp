/*
 * Turns a BatchJob into a nested map for the user preferences and reads it back. Saving builds the
 * whole map from the job; restoring looks up each key, checks its kind and mostly its range, and
 * overwrites a field only when the stored value passes. The job handed to the restore therefore
 * supplies the fallback values. Order matters there: the process type is read before the fields
 * that depend on it, and the 32-bit switch before the one that needs it. The source and
 * destination folders travel under a separate key with their own reader.
 */
#include "app/batch/batch_settings.h"

#include "app/batch/batch_file_checks.h"

#include <QDir>

#include <cmath>
#include <optional>

#include "app/batch/batch_processes.h"
#include "platform/preferences.h"

namespace vt::app::batch {

namespace {

const QString kSettingsKey = QStringLiteral("BatchBracketedSettings");
const QString kFoldersKey = QStringLiteral("BatchDefaultFolders");

int state(bool on) { return on ? 1 : 0; }

// A stored whole number; nothing for a value of another kind (a text, a list, ...).
std::optional<int> intOf(const QVariant& v) {
  // The kind is checked before converting because QVariant would turn a text such as "12" into a
  // number by itself.
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Bool: {
      bool ok = false;
      const qlonglong x = v.toLongLong(&ok);
      // The comparison is made in 64 bits before narrowing, so a stored 2147483648 is refused
      // instead of wrapping to a negative int.
      if (!ok || x < INT32_MIN || x > INT32_MAX) return std::nullopt;
      return static_cast<int>(x);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      // 3.0 is accepted as 3, while 3.5, infinity and NaN give nothing. The range test must
      // precede the cast, since converting an out-of-range double to int is undefined.
      if (!std::isfinite(d) || d != std::floor(d) || d < INT32_MIN || d > INT32_MAX) return std::nullopt;
      return static_cast<int>(d);
    }
    default:
      return std::nullopt;
  }
}

// A missing key and a value of the wrong kind give the same empty result, so callers need one test
// to leave a field alone.
std::optional<int> intAt(const QVariantMap& d, const char* key) {
  const auto it = d.constFind(QString::fromLatin1(key));
  return it == d.constEnd() ? std::nullopt : intOf(*it);
}

std::optional<QVariantMap> dictAt(const QVariantMap& d, const char* key) {
  const auto it = d.constFind(QString::fromLatin1(key));
  if (it == d.constEnd() || it->typeId() != QMetaType::QVariantMap) return std::nullopt;
  return it->toMap();
}

// Accepts 0 to count - 1. A count of 0 refuses every index, which is what a default RestoreLimits
// does to the preset and category choices.
bool inRange(int v, int count) { return v >= 0 && v < count; }

// A stored requested-process list: every entry a dictionary whose PresetParam, when
// present, is 80 bytes.
std::optional<QList<PresetRecord>> processList(const QVariant& v) {
  // The empty string that stands for "no list" in the stored map ends here. One bad entry further
  // down discards the whole list, so a partial list is never returned.
  if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
  QList<PresetRecord> list;
  for (const QVariant& e : v.toList()) {
    if (e.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap r = e.toMap();
    const QVariant param = r.value(QStringLiteral("PresetParam"));
    if (param.isValid() && (param.typeId() != QMetaType::QByteArray ||
                            param.toByteArray().size() != static_cast<qsizetype>(sizeof(vt::MethodSettings))))
      return std::nullopt;
    list << r;
  }
  return list;
}

}  // namespace

QVariantMap batchSettingsDictionary(const BatchJob& job) {
  QVariantMap d;
  // Only two states are stored: a job that is not processMultiple() comes back with processType 0.
  d["ProcessType"] = state(job.processMultiple());
  d["LastSelectedPreset"] = job.lastSelectedPreset;
  d["PresetCategoryFilter"] = job.presetCategoryFilter;
  // An empty string takes the list's place otherwise. processList refuses it on reading, so the
  // restored job keeps whatever list it had.
  if (job.processMultiple() && job.listRequestedHdrProcesses) {
    QVariantList list;
    for (const PresetRecord& r : *job.listRequestedHdrProcesses) list << r;
    d["ListHdrProcesses"] = list;
  } else {
    d["ListHdrProcesses"] = QString();
  }
  d["SaveCustomSettingsXMP"] = state(job.saveCustomSettings);
  d["FrameCount"] = job.frameCount;
  d["AlignmentSettings"] = QVariantMap{{"NeedAlignment", state(job.align)},
                                       {"AlignmentType", job.alignmentType == 1 ? 1 : 0},
                                       {"Crop", state(job.crop)},
                                       {"WithPerspectiveCorrection", state(job.perspective)}};
  d["NeedCAReduction"] = state(job.ca);
  d["NoiseSettings"] = QVariantMap{{"NeedNoiseReduction", state(job.nr)},
                                   {"NoiseReductionWho", job.whoNR},
                                   {"NoiseReductionStrength", job.nrStrength}};
  d["GhostingSettings"] =
      QVariantMap{{"NeedGhostingReduction", state(job.ghost)}, {"DeghostingStrength", job.deghostingStrength}};
  // toInt() gives 0 for an empty or non-numeric temperature. WB and Temperature are written, but
  // restoreBatchSettings reads only the colour space.
  d["RawConversionSettings"] = QVariantMap{
      {"WB", job.wb}, {"Temperature", job.temperatureText.toInt()}, {"OutputColorSpace", job.outColor}};
  d["Create32bitHDR"] = state(job.generateHDR);
  d["SkipHdrProcessing"] = state(job.skipTonemapping);
  d["SelectionType"] = job.selectionType == 1 ? 1 : 0;
  // Two switches share one number: bit 0 is processSubfolders and bit 1 is set when
  // subfolderProcess is 1. Both on give 3; the second alone gives 2.
  d["ProcessSubfolders"] = state(job.processSubfolders) + (job.subfolderProcess == 1 ? 2 : 0);
  d["DestinationType"] = job.destinationType;
  d["SaveFormatLDR"] = job.saveFormatLDR;
  d["SaveFormatHDR"] = job.saveFormatHDR;
  d["SaveJpegQuality"] = job.jpegQuality;
  d["NamingOption"] = job.namingOption;
  d["BatchBracketedResizeOptions"] = QVariantMap{
      {"NeedResize", state(job.resize)}, {"ResizeToWidth", job.resizeWidth}, {"ResizeToHeight", job.resizeHeight}};
  return d;
}

QVariantList batchDefaultFolders(const BatchJob& job) {
  // Always both places, so a destination stored alone is never read back as the source.
  return QVariantList{job.sourcePath, job.destPath};
}

// Saving does not look at BatchStickySettings; that preference only stops the reading in
// restoreBatchSettings.
void saveBatchSettings(const BatchJob& job, vt::platform::Preferences& prefs) {
  prefs.setArray(kFoldersKey, batchDefaultFolders(job));
  prefs.setDictionary(kSettingsKey, batchSettingsDictionary(job));
  prefs.synchronize();
}

void readDefaultFolders(BatchJob& job, const vt::platform::Preferences& prefs) {
  const QVariantList folders = prefs.arrayForKey(kFoldersKey);
  // An index past the end or an element that is not text reads as an empty string, so a
  // one-element array yields a source and no destination.
  auto text = [&](qsizetype i) {
    return i < folders.size() && folders[i].typeId() == QMetaType::QString ? folders[i].toString() : QString();
  };
  if (folders.isEmpty()) {
    job.sourcePath = firstStartSourceFolder();
    return;
  }
  // The source is overwritten even by an empty string, whereas an empty destination leaves
  // job.destPath as it was.
  job.sourcePath = text(0);
  const QString dest = text(1);
  if (!dest.isEmpty()) job.destPath = dest;
}

bool restoreBatchSettings(BatchJob& job, const vt::platform::Preferences& prefs, const RestoreLimits& limits) {
  // Only the exact text "NO" turns restoring off; an unset preference leaves it on. All the early
  // returns come before the job is touched.
  if (prefs.stringForKey(QStringLiteral("BatchStickySettings"), QString()) == QLatin1String("NO")) return false;
  if (!prefs.exists(kSettingsKey)) return false;
  const QVariantMap d = prefs.dictionaryForKey(kSettingsKey);
  if (d.isEmpty()) return false;

  // Any number other than 0 or 1 becomes -1. This must run first because the branches below ask
  // the job for its mode; with no stored type, the mode the job already has decides.
  if (const auto v = intAt(d, "ProcessType")) job.processType = *v == 0 ? 0 : (*v == 1 ? 1 : -1);
  if (job.processOnce()) {
    // The limit is the caller's current item count, so an index saved when there were more presets
    // is dropped: with 40 items, 39 passes and 40 does not.
    if (const auto v = intAt(d, "LastSelectedPreset"); v && inRange(*v, limits.presetItems)) job.lastSelectedPreset = *v;
    if (const auto v = intAt(d, "PresetCategoryFilter"); v && inRange(*v, limits.categoryItems))
      job.presetCategoryFilter = *v;
  } else if (job.processMultiple()) {
    const QVariant list = d.value(QStringLiteral("ListHdrProcesses"));
    // The refresh runs only after a stored list was accepted and put in the job; a refused list
    // leaves the earlier one in place.
    if (const auto l = processList(list)) {
      job.listRequestedHdrProcesses = *l;
      refreshListedPreviousSession(job);
    }
    if (const auto v = intAt(d, "SaveCustomSettingsXMP")) job.saveCustomSettings = *v != 0;
  }
  if (const auto v = intAt(d, "FrameCount"); v && inRange(*v, kBracketItems)) job.frameCount = *v;
  if (const auto a = dictAt(d, "AlignmentSettings")) {
    if (const auto v = intAt(*a, "NeedAlignment")) job.align = *v != 0;
    if (const auto v = intAt(*a, "AlignmentType")) job.alignmentType = *v == 1 ? 1 : 0;
    if (const auto v = intAt(*a, "Crop")) job.crop = *v != 0;
    if (const auto v = intAt(*a, "WithPerspectiveCorrection")) job.perspective = *v != 0;
  }
  if (const auto v = intAt(d, "NeedCAReduction")) job.ca = *v != 0;
  if (const auto g = dictAt(d, "GhostingSettings")) {
    // The need flag gates the group: without it the stored strength is ignored too. Only 1 means
    // on here, while the alignment switches above take any non-zero number.
    if (const auto need = intAt(*g, "NeedGhostingReduction")) {
      job.ghost = *need == 1;
      if (const auto v = intAt(*g, "DeghostingStrength")) job.deghostingStrength = *v;
    }
  }
  if (const auto n = dictAt(d, "NoiseSettings")) {
    if (const auto need = intAt(*n, "NeedNoiseReduction")) {
      job.nr = *need == 1;
      if (const auto v = intAt(*n, "NoiseReductionWho"); v && inRange(*v, kWhoNRItems)) job.whoNR = *v;
      // Both ends are allowed: 50 and 150 are taken, 49 and 151 leave the job's strength.
      if (const auto v = intAt(*n, "NoiseReductionStrength"); v && *v >= 50 && *v <= 150) job.nrStrength = *v;
    }
  }
  if (const auto v = intAt(d, "Create32bitHDR")) job.generateHDR = *v == 1;
  // Needs generateHDR already settled by the line above: skipping is refused without a 32-bit
  // result, so a stored 1 with Create32bitHDR 0 gives false.
  if (const auto v = intAt(d, "SkipHdrProcessing")) job.skipTonemapping = *v == 1 && job.generateHDR;
  if (const auto r = dictAt(d, "RawConversionSettings")) {
    // Only the colour space: the white balance always starts "As Shot".
    if (const auto v = intAt(*r, "OutputColorSpace"); v && inRange(*v, kOutColorItems)) job.outColor = *v;
  }
  if (const auto v = intAt(d, "SelectionType"); v && (*v == 0 || *v == 1)) job.selectionType = *v;
  // Undoes the packing of the save: 2 gives processSubfolders false with subfolderProcess 1, and 3
  // gives both.
  if (const auto v = intAt(d, "ProcessSubfolders")) {
    job.processSubfolders = (*v & 1) != 0;
    job.subfolderProcess = (*v & 2) ? 1 : 0;
  }
  if (const auto v = intAt(d, "DestinationType"); v && (*v == 0 || *v == 1)) job.destinationType = *v;
  if (const auto v = intAt(d, "SaveFormatLDR"); v && inRange(*v, kSaveLDRItems)) job.saveFormatLDR = *v;
  if (const auto v = intAt(d, "SaveFormatHDR"); v && inRange(*v, kSaveHDRItems)) job.saveFormatHDR = *v;
  if (const auto v = intAt(d, "SaveJpegQuality"); v && *v >= 10 && *v <= 100) job.jpegQuality = *v;
  // A stored 4 is read as 2; other numbers pass unchanged.
  if (const auto v = intAt(d, "NamingOption")) job.namingOption = *v == 4 ? 2 : *v;
  if (const auto r = dictAt(d, "BatchBracketedResizeOptions")) {
    const auto need = intAt(*r, "NeedResize");
    const auto w = intAt(*r, "ResizeToWidth");
    const auto h = intAt(*r, "ResizeToHeight");
    // A stored pair of 1000 by 1000 counts as no resizing. Otherwise the switch goes on, but the
    // sizes are taken only together: 99 by 2000 turns resizing on and keeps both of the job's own
    // sizes. Nothing here ever switches resizing off.
    if (need && *need == 1 && w && h && !(*w == 1000 && *h == 1000)) {
      job.resize = true;
      if (*w >= 100 && *h >= 100) {
        job.resizeWidth = *w;
        job.resizeHeight = *h;
      }
    }
  }
  return true;
}

}  // namespace vt::app::batch
