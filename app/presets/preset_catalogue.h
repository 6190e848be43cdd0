// The presets the windows offer: the folders of the user's presets, the test that decides
// whether a file is a preset, the walk of the presets folder into the thumbnail panels'
// two user lists, the built-in and user lists of the thumbnail panels, the settings of a
// preset, and the list behind the settings panel's preset pop-up. Plain C++ over QtCore.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/shell/preset_lists.h"
#include "foundation/method_settings.h"

class QWidget;

namespace vt::app::presets {

using vt::app::PresetList;
using vt::app::PresetRecord;

inline constexpr char kPresetParamKey[] = "PresetParam";  // the 80-byte MethodSettings block
inline constexpr char kSettingTypeKey[] = "SettingType";
inline constexpr char kSettingTypePreset[] = "Preset";
inline constexpr char kSettingTypeUserPreset[] = "User Preset";

// The application folder ($XDG_DATA_HOME/VantoralPro) and its presets folder ("Presets").
// Neither is created here; empty when no path can be formed.
QString appFolder();
QString presetFolder();

// Reads the file's method (the candidate preset reader, mode -1) into *procMethod (the method,
// or the error code); true when it is above 0 and either fusion is available or the method
// is a tone-mapping one (below 10).
bool includeXmpFile(const QString& path, int* procMethod, bool toneMappingOnly);

// The thumbnail panels' user lists: full paths of the tone-mapping presets (method below 10)
// and of the fusion presets, in walk order.
struct UserPresetLists {
  QStringList tmPresetList;
  QStringList fusionPresetList;
};

// Walks the presets folder (`folder` stands in for it when given) and replaces both lists by
// what it found; they are emptied when it found nothing of a kind or the folder cannot be
// walked. Returns the number of presets accepted, -1 when no folder path can be formed and 0
// when the folder cannot be walked.
int listUserPresets(UserPresetLists* lists, bool toneMappingOnly, const std::optional<QString>& folder = {});

// The thumbnail panels' lists. Built-in: the catalogue in table order, without the fusion
// rows in tone-mapping-only mode. User: the tone-mapping paths then the fusion paths, each
// {PresetName, PresetMethod, PresetFileName (the path), PresetCategory: [the holding folder's
// name, "" for the presets folder itself; then "Fusion" for a fusion preset]}; a file that
// is no longer a preset is left out.
PresetList builtInThumbnailPresets(bool toneMappingOnly);
PresetList userThumbnailPresets(const UserPresetLists& lists);

// The full path of a built-in preset's file among the bundled resources.
QString builtInPresetPath(const QString& fileName);

// The settings of a thumbnail list's record: the method's 32-bit defaults, then the file's
// values read over them (the bundled file of a built-in row, the path of a user row).
// nullopt when the record has no method or its file cannot be read as a preset of its method
// (a built-in row whose bundled file is missing is dropped so).
std::optional<vt::MethodSettings> presetSettings(const PresetRecord& record, bool builtIn);

// The settings panel's list (presetDicoArr): the short-listed built-in presets, then the
// user presets, each with its PresetParam and SettingType; only the presets of `curMethod`
// in the batch editor, no fusion presets in tone-mapping-only mode. `folder` stands in for
// the presets folder when given.
struct PresetDicoFilter {
  bool isBatchSettingsPanel = false;
  int curMethod = 1;
  bool isToneMappingOnly = false;
};
PresetList generatePresetDicoArr(const PresetDicoFilter& filter, const std::optional<QString>& folder = {});

// Helpers of the preset commands.
// Fills the "%@" placeholders of `format` in order with literal texts (a value holding "%@"
// or "%1" stays as it is).
QString fillObjects(const QString& format, const QStringList& values);
// The alert "Error" with `message` and the button "OK".
void showError(const QString& message, QWidget* about = nullptr);
// The canonical path (links resolved); empty when the path does not lead to anything.
QString realPathOf(const QString& path);
// Whether `path` lies below `root` (or is it, with orEqual); both canonical.
bool pathInside(const QString& path, const QString& root, bool orEqual);
// Creates one folder (0755) unless a folder stands there; true when one does afterwards.
bool makeFolder(const QString& path);
// Creates the application folder and the presets folder when missing, with the user's data
// folder above them; the presets folder.
QString ensurePresetFolder();

}  // namespace vt::app::presets
