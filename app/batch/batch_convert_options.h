// The single-photo batch's model apart from its run: the file kinds it takes, the listing of
// its source folder, the menu rules (white balance, custom-settings method), the options a
// run reads for every file, the window's stored settings "BatchSingleSettings" and the
// preset list with its category filter. Plain C++ over QtCore; the window fills and reads it.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

#include "app/batch/BatchJob.h"
#include "app/batch/batch_naming.h"
#include "app/merge/file_kinds.h"
#include "app/shell/preset_lists.h"
#include "foundation/method_settings.h"

namespace vt::app::batch {

// The photo groups of the batch (TIFF 1, JPEG 2, PSD 3, raw 11..23) followed by the HDR
// groups ("hdr"/"HDR" 100, "exr"/"EXR" 101).
vt::FileKindTable convertFileKinds();
// determineTypeFichier over convertFileKinds (the TifAsRaw preference decides whether TIFF
// files are identified as raw).
int convertFileType(const QString& path);
// Types the table lists: 1..3, 10..99, 100 and 101.
bool isConvertListedType(int type);
// A photo, not an HDR image (the types whose results get the source's EXIF copied).
inline bool isConvertPhotoType(int type) { return (type >= 1 && type <= 3) || (type >= 10 && type <= 99); }
inline bool isConvertRawType(int type) { return type >= 10 && type <= 99; }

// The names of the listed files of a folder, sorted by name (numbers in names compared as
// numbers); empty when the folder cannot be listed.
QStringList convertFileList(const QString& folder, const std::function<int(const QString&)>& fileType = convertFileType);

// White-balance menu index → raw conversion temperature: 1 → −1 (the decoder's own),
// 2 → 5500, 3 → 6500, 4 → 7500, 5 → 2850, 6 → 3800, anything else (As Shot, Custom) → 0.
int colorTemperature(int wbIndex);
// Custom-settings menu index → method: 0 → 1, 1 → 3, 2 → 2; 0 for any other index.
int customSettingsMethod(int index);
// The reverse: method → menu index, −1 for other methods.
int customSettingsIndex(int method);
// The ICC length asked for the output colour space of a raw file: sRGB 1076, Adobe RGB 560,
// ProPhoto RGB 940; 0 for other indexes.
int outputSpaceIccLength(int index);

// The name suffix rule: at most kMaxSuffixLength (32, the naming sheet's) characters, no "/".
bool suffixIsAcceptable(const QString& suffix);

// What the run reads of the window for every file. The window keeps one copy under a lock,
// updated whenever a control changes; the run takes a copy before each file.
struct ConvertOptions {
  bool nr = true;            // chkNR
  int nrStrength = 100;      // sldNR, percent
  bool ca = false;           // chkCA
  int wbIndex = 0;           // cmbWB
  int outColorIndex = 1;     // cmbOutColor
  int saveFormat = 2;        // cmbSaveLDR: 0 TIFF 16-bit, 1 TIFF 8-bit, 2 JPEG
  int quality = 100;         // stpQuality
  QString suffix;            // txtSuffix
};

// The whole job of one run: the options plus what is fixed when OK is pressed.
struct ConvertJob {
  QString sourcePath;
  QString destPath;
  bool destSameAsSource = true;   // the destination cell with tag 0
  QStringList fileList;
  QList<int> selectedRows;
  bool processCustom = false;     // optProcessCustomSettings
  QString presetTitle;            // title of cmbPreset's selected item
  int customIndex = 0;            // cmbCustomSettings
  bool saveCustomSettings = false;  // chkSaveCustomSettings
  ConvertOptions options;
};

// The files of a run: the selected entries in list order, else all of them.
QStringList filesOfRun(const QStringList& fileList, const QList<int>& selectedRows);

// The three methods' settings and the current method, as the window keeps them.
struct ConvertMethodSettings {
  int curMethod = 1;
  MethodSettings tm[3];  // tmParam1..3: Ruridez Uvozozor, Vada Vororizara, Zevadizu Zuruvavuz
  ConvertMethodSettings();  // Vada Vororizara all 0, the two others their HDR defaults
  MethodSettings* forMethod(int method) { return method >= 1 && method <= 3 ? &tm[method - 1] : nullptr; }
  const MethodSettings* forMethod(int method) const {
    return method >= 1 && method <= 3 ? &tm[method - 1] : nullptr;
  }
  // Stores 80 bytes of data as a method's settings; false (nothing changed) for another
  // method or shorter data.
  bool setFromData(int method, const QByteArray& data);
  QByteArray data(int method) const;  // empty for methods outside 1..3
};

// The window's controls as "BatchSingleSettings" holds them.
struct ConvertWindowState {
  int processType = 0;           // 1 custom settings, 0 preset
  int lastSelectedPreset = 0;
  int presetCategoryFilter = 0;
  int customSettingsMethod = 0;  // index of cmbCustomSettings
  int saveFormat = 2;
  int quality = 100;
  bool nr = true;
  bool ca = false;
  int wbIndex = 0;
  int outColorIndex = 1;
  bool saveCustomSettingsXMP = false;
};
// The item counts of the pop-ups a restore checks its indexes against.
struct ConvertMenuCounts {
  int presets = 0;
  int categories = 1;
  int customSettings = 3;
  int saveFormats = 3;
  int outColors = 3;
};

QVariantMap encodeBatchSingleSettings(const ConvertWindowState& state, const ConvertMethodSettings& settings);
// Restores what the dictionary holds over `state` and `settings`, key by key, with the range
// rules of each key; missing or malformed values leave the defaults.
void restoreBatchSingleSettings(const QVariantMap& dict, const ConvertMenuCounts& counts, ConvertWindowState& state,
                                ConvertMethodSettings& settings);

// ---------------------------------------------------------------- the preset list

inline constexpr char kPresetParamKey[] = "PresetParam";
inline constexpr char kSettingTypeKey[] = "SettingType";

// Reads a preset file's settings for a method (parse_xmp's rule); below 0 when unreadable.
using PresetFileReader = std::function<int(const QString& path, int method, MethodSettings* settings)>;

// The built-in presets (without the "Fusion" ones; settings from the bundled file
// resourceFolder/<PresetFileName>.xmp, or the method's HDR defaults without a file name)
// followed by the user presets whose method is below 10 and whose file reads.
PresetList generateConvertPresetList(const PresetList& factory, const std::optional<PresetList>& user,
                                 const QString& resourceFolder, const PresetFileReader& read);
// The same over the application's lists, bundled presets and preset reader.
PresetList generateConvertPresetList();

// The entries matching the filter title: all of them for "All"; else a string category equal
// to the title, a list holding it, or a category value of any other kind.
PresetList filteredConvertPresetList(const PresetList& list, const QString& filterTitle);
// The first entry of the list named `name` (of either setting type).
std::optional<PresetRecord> convertPresetForName(const PresetList& list, const QString& name);
// The items of cmbPreset: the built-in names, then (before the first user preset) an empty
// string standing for the separator, then the user names.
QStringList presetMenuItems(const PresetList& list);

}  // namespace vt::app::batch
