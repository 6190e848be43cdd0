/*
 * Holds the batch window's rules as plain functions of the job and of slider, list and typed
 * values, without touching a widget. A job starts from the defaults made here; after a change,
 * enabledControls works out afresh which named controls may be used, keeping no state between
 * calls. The other functions turn control values into the numbers the job works with, or into the
 * texts and list items shown. Corrections to the job, such as changeAlign, are separate from the
 * enabling map, which only reads it.
 */
#include "app/batch/BatchJob.h"

#include <cmath>

#include "foundation/method_settings.h"
#include "platform/localized.h"
#include "platform/preferences.h"

namespace vt::app::batch {

// The index is valid for customParams too, because defaultBatchJob fills that array in the order
// of kCustomMethods. A method without a block gives -1, so check before indexing.
int customBlockIndex(int method) {
  for (std::size_t i = 0; i < kCustomMethods.size(); ++i)
    if (kCustomMethods[i] == method) return static_cast<int>(i);
  return -1;
}

BatchJob defaultBatchJob() {
  BatchJob job;
  for (std::size_t i = 0; i < kCustomMethods.size(); ++i) {
    vt::MethodSettings s{};
    // The Vada Vororizara's block starts empty; the others hold their method's defaults
    // for an HDR image.
    if (kCustomMethods[i] != 2) vt::tmparam_default(kCustomMethods[i], 0, &s);
    job.customParams[i] = s;
  }
  job.nbProc = vt::platform::engineThreadCount();
  return job;
}

QMap<QString, bool> enabledControls(const BatchJob& job) {
  QMap<QString, bool> on;
  on["cmbPreset"] = job.processOnce();
  on["cmbFilterPresetsByCategory1"] = job.processOnce();
  on["btnAddUpdateSettings"] = job.processMultiple();

  on["btnAdvancedOptions"] = job.advancedBrackets;
  on["cmbBrackets"] = !job.advancedBrackets;
  on["lblStandardBrackets"] = !job.advancedBrackets;
  // Each advanced mode's controls follow its radio button.
  for (const char* name : {"cmbAdvancedFramesNumber", "lblFramesNumber", "tblAdvancedFramesSelected"})
    on[name] = !job.autoDetect;
  for (const char* name : {"cmbAdvancedAutoFrom", "lblAutoFrom", "cmbAdvancedAutoTo", "lblAutoTo", "chkAdvancedAutoEven",
                           "lblAutoTime", "sldAdvancedAutoTimeDiff", "txtAdvancedAutoTimeDiff"})
    on[name] = job.autoDetect;

  on["selSaveHDR"] = job.generateHDR;
  on["chkSkipTonemapping"] = job.generateHDR;
  // Skipping tone mapping counts only together with HDR output; a tick left over after generateHDR
  // is turned off doesn't disable the format.
  on["selSaveAs"] = !(job.generateHDR && job.skipTonemapping);
  const bool jpeg = job.saveFormatLDR == kJpegIndex;
  on["txtQuality"] = jpeg;
  on["stpQuality"] = jpeg;
  on["lblQuality"] = jpeg;

  on["cmbEV"] = job.forceEV;
  on["mtrEV"] = job.forceEV;
  // The sheet's strengths and choices follow the box of their option.
  for (const char* name : {"btnAlign1", "btnAlign2", "chkCrop", "chkPerspective", "lblAlignmentShift", "sldAlignmentShift",
                           "txtAlignmentShift"})
    on[name] = job.align;
  for (const char* name : {"sldDeghostingStrength", "txtDeghostingStrength", "lblDeghostingStrength"}) on[name] = job.ghost;
  for (const char* name : {"cmbWhoNR", "sldNR", "txtNR"}) on[name] = job.nr;
  // 7 is the index indexWBfromTemperature gives a temperature that is not in its table.
  on["txtTemperature"] = job.wb == 7;
  on["txtResizeToWidth"] = job.resize;
  on["txtResizeToHeight"] = job.resize;

  on["btnChooseDest"] = job.destinationType == 1;
  on["mtrSelectDest"] = !job.sourcePath.isEmpty();
  on["chkSubfolder"] = job.selectionType == 0;
  on["cmbSubfolderProcess"] = job.selectionType == 0 && job.processSubfolders;
  on["cmbFilter"] = !job.subfoldersOneByOne();
  return on;
}

// Works one way only: turning alignment off forces crop on while its box is disabled, and turning
// it on again leaves crop as it is.
void changeAlign(BatchJob& job) {
  if (!job.align) job.crop = true;
}

float getMaxShift(const BatchJob& job) {
  return job.alignmentShift <= 0 ? 1.0f : static_cast<float>(job.alignmentShift);
}

int clampDeghostingStrength(int typed) { return typed < 1 ? 1 : (typed > 100 ? 100 : typed); }

QString deghostingBandName(int v) {
  if (v < 1) return QStringLiteral("None");
  if (v < 20) return QStringLiteral("Very Mild");
  if (v < 40) return QStringLiteral("Mild");
  if (v < 60) return QStringLiteral("Medium");
  if (v < 80) return QStringLiteral("Strong");
  return QStringLiteral("Very Strong");
}

// Places the label along a track that starts at x and is w wide, in five bands of 20. With x = 0,
// w = 100 and v = 50, the band is 2 and the centre is 2.5 * 100 / 5 = 50. The lowest and highest
// positions are anchored to the track's ends instead.
LabelPlacement deghostingLabelPlacement(int v, double x, double w) {
  if (v < 1) return {LabelPlacement::Left, x};
  if (v >= 80) return {LabelPlacement::Right, x + w};
  return {LabelPlacement::Centre, x + (std::floor(v / 20) + 0.5) * w / 5.0};
}

QString afficheTexte(int index) {
  using vt::platform::localized;
  if (index <= 0) return localized(QStringLiteral("Batch will merge ALL the files listed in the Source list above into one image."));
  // The text is looked up with its %d still in place, so one translation serves every number;
  // index 2 then reads 3 files.
  return localized(QStringLiteral("Batch will merge %d files at a time, from the Source list above."))
      .replace(QStringLiteral("%d"), QString::number(index + 1));
}

// The gap doubles every 25 slider steps: 0 gives 0.5 s, 25 gives 1 s, 50 gives 2 s and 100 gives 8
// s.
double autoTimeGap(int sliderValue) { return std::pow(2.0, sliderValue / 25.0 - 1.0); }

QString autoTimeGapText(int sliderValue) {
  const double g = autoTimeGap(sliderValue);
  const bool fractional = g != std::floor(g);
  // One second is singular; every other gap (0.5, 1.5, 2 ...) is plural.
  const QString unit = vt::platform::localized(g == 1.0 ? QStringLiteral("second") : QStringLiteral("seconds"));
  // Gaps below 10 that aren't whole show one decimal: slider 40 gives about 1.516 and reads "1.5
  // seconds".
  if (std::floor(g) <= 9 && fractional) return QString::asprintf("%1.1f ", g) + unit;
  return QString::asprintf("%1.0f ", g) + unit;
}

QStringList autoFromItems(bool even) {
  QStringList items;
  // Without even counts the items are 3, 5, 7, 9, 11; with them, every number from 2 to 11.
  for (int n = even ? 2 : 3; n <= 11; n += even ? 1 : 2) items << QString::number(n);
  return items;
}

QStringList autoToItems(int minimum, bool even) {
  QStringList items;
  // The maximum never equals a minimum of 2: sets have at least 3 photos at their largest.
  for (int n = minimum; n <= 11; n += even ? 1 : 2)
    if (n >= 3) items << QString::number(n);
  return items;
}

int temperatureForWBIndex(int index) {
  static constexpr int kTemps[] = {0, -1, 5500, 6500, 7500, 2850, 3800};
  // An index outside the table gives 0, the same as index 0.
  return index >= 0 && index < 7 ? kTemps[index] : 0;
}

// Finds the table entry with exactly this temperature: 5500 gives 2, while 5000 gives 7. Index 7
// doesn't convert back, so a typed temperature has to be kept apart from the index.
int indexWBfromTemperature(int t) {
  for (int i = 0; i < 7; ++i)
    if (temperatureForWBIndex(i) == t) return i;
  return 7;
}

}  // namespace vt::app::batch
