// The job of one bracketed batch window as a copyable value: every option of the window,
// the source lists and their grouping into sets, the requested processes, the naming
// choices and the custom-settings blocks. The window fills it from its controls and back;
// the run works on a copy taken on the main thread. Also the rules that enable, disable and
// force controls, as functions of the job. QtCore only, no widgets.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <optional>

#include "foundation/method_settings.h"

namespace vt::app::batch {

using PresetRecord = QVariantMap;  // PresetName, PresetMethod, PresetParam, SettingType, PresetCategory

inline constexpr char kSettingTypePreset[] = "Preset";
inline constexpr char kSettingTypeUserPreset[] = "User Preset";
inline constexpr char kSettingTypeCustom[] = "Custom Settings";
inline constexpr char kSettingTypePreviousSession[] = "Previous Session";

// Item counts of the pop-ups whose items the window defines.
inline constexpr int kBracketItems = 19;        // "All", "2".."19"
inline constexpr int kSubfolderProcessItems = 2;
inline constexpr int kWhoNRItems = 3;
inline constexpr int kSaveHDRItems = 2;
inline constexpr int kSaveLDRItems = 3;         // "TIFF 16-bit", "TIFF 8-bit", "JPEG"
inline constexpr int kOutColorItems = 3;        // "sRGB", "Adobe RGB", "ProPhoto RGB"
inline constexpr int kWBItems = 8;
inline constexpr int kJpegIndex = 2;

// The methods that have a custom-settings block, in block order: tmParam1, tmParam2,
// tmParam3, adjustParam, intensiveParam, realisticParam.
inline constexpr std::array<int, 6> kCustomMethods = {1, 2, 3, 10, 11, 15};
// Index of a method's block, -1 for a method without one.
int customBlockIndex(int method);

struct BatchJob {
  // Source and grouping.
  int selectionType = 0;        // optSelectFiles: 0 folder, 1 hand-picked files
  bool processSubfolders = false;
  int subfolderProcess = 0;     // cmbSubfolderProcess: 0 each by itself, 1 sets across
  int filter = 0;               // cmbFilter
  bool advancedBrackets = false;
  int frameCount = 2;           // cmbBrackets index: 0 "All", k: k + 1 per set
  bool autoDetect = false;      // btnAdvancedAutoDetect (else partial frames)
  int advancedFramesNumber = 1; // cmbAdvancedFramesNumber: 2k + 3 frames per shot
  QList<int> selectedFrames;    // selected rows of tblAdvancedFramesSelected
  bool autoEven = false;        // chkAdvancedAutoEven
  int autoFrom = 3;             // the numbers shown by cmbAdvancedAutoFrom / To
  int autoTo = 3;
  int autoTimeDiff = 25;        // sldAdvancedAutoTimeDiff

  // Requested processes.
  int processType = 0;          // 0 one preset, 1 a list, -1 neither radio button on
  int lastSelectedPreset = 0;   // cmbPreset index
  int presetCategoryFilter = 0; // cmbFilterPresetsByCategory1 index
  std::optional<QList<PresetRecord>> listRequestedHdrProcesses;
  bool saveCustomSettings = false;

  // Merge and preprocessing.
  bool generateHDR = false;
  int saveFormatHDR = 0;
  bool skipTonemapping = false;
  bool align = true;
  int alignmentType = 0;        // 0 btnAlign1, 1 btnAlign2
  bool crop = true;
  bool perspective = false;
  int alignmentShift = 12;      // sldAlignmentShift, per cent
  bool ca = false;
  bool ghost = false;
  int deghostingStrength = 50;
  bool nr = false;
  int whoNR = 0;
  int nrStrength = 100;
  bool forceEV = false;
  int evMatrixTag = 0;
  int ev = 7;                   // cmbEV index ("2")
  int wb = 0;                   // cmbWB index
  QString temperatureText;      // txtTemperature
  int valTemperature = 0;
  int outColor = 1;             // cmbOutColor ("Adobe RGB")

  // Results.
  int contrastPreset = 0;
  int sharpenPreset = 0;
  int saveFormatLDR = kJpegIndex;
  int jpegQuality = 90;
  bool resize = false;
  int resizeWidth = 1000;
  int resizeHeight = 1000;
  int namingOption = 3;
  QString namingSuffix;
  int destinationType = 0;      // mtrSelectDest tag
  QString sourcePath;
  QString destPath;

  int nbProc = 1;
  std::array<vt::MethodSettings, 6> customParams{};  // see kCustomMethods

  // Source lists (see batch_sources.h).
  QStringList pathList;
  std::optional<QStringList> arrFolders;
  std::optional<QStringList> advancedSelectPathList;
  QList<int> advancedBracketList;  // set sizes of advancedSelectPathList
  std::optional<QStringList> filteredPathList;
  QList<int> bracketList;

  bool processOnce() const { return processType == 0; }
  bool processMultiple() const { return processType == 1; }
  bool subfoldersOneByOne() const { return processSubfolders && subfolderProcess == 0; }
};

// A job as a freshly loaded window holds it: the defaults of the option table, the custom
// blocks as the method defaults for an HDR image (tmParam2: 20 zeros), nbProc from the
// preference MaxNumberOfCores.
BatchJob defaultBatchJob();

// MaxNumberOfCores clamped to 1..32; 1 when missing.
int nbProcFromPreference(std::optional<int> maxNumberOfCores);

// --- Enabling rules --------------------------------------------------------------------
// The enabled state of every control the rules touch, by object name.
QMap<QString, bool> enabledControls(const BatchJob& job);
// changeAlign: alignment off forces cropping on.
void changeAlign(BatchJob& job);
// The maximum shift: the slider value, 1 when it is 0 or less.
float getMaxShift(const BatchJob& job);
// typeDeghostingStrength: the typed value clamped to 1..100.
int clampDeghostingStrength(int typed);
// The band name of a deghosting strength (English key, localise for display).
QString deghostingBandName(int v);
// Where the band label goes under a slider at x with width w.
struct LabelPlacement {
  enum Align { Left, Centre, Right } align;
  double x;  // left edge, centre or right edge
};
LabelPlacement deghostingLabelPlacement(int v, double x, double w);
// afficheTexte: the photos-per-set label for an index of cmbBrackets.
QString afficheTexte(int index);

// --- Automatic-detection controls ------------------------------------------------------
double autoTimeGap(int sliderValue);                  // g = 2^(s/25 - 1)
QString autoTimeGapText(int sliderValue);             // "%1.1f %@" / "%1.0f %@"
QStringList autoFromItems(bool even);                 // "2".."11" or "3","5",...,"11"
QStringList autoToItems(int minimum, bool even);

// --- White balance --------------------------------------------------------------------
int temperatureForWBIndex(int index);  // items 0..6; 0 for others
int indexWBfromTemperature(int t);

}  // namespace vt::app::batch
