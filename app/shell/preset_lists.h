// The preset lists the windows offer: the built-in presets of the catalogue, the user's own
// preset files, the categories of a list, and the method titles. No widgets: the batch runs
// call these on their background threads.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

#include "foundation/method_settings.h"

namespace vt::app {

// A preset as the lists build it: "PresetName", "PresetMethod" (int), "PresetFileName" (the
// bundled file's base name, absent for the rows that stand for their method's defaults; the
// full path for a user preset), "PresetCategory" (QStringList) and, for user presets only,
// "UserPresetFolder". Users of a list add keys of their own to their copies.
using PresetRecord = QVariantMap;
using PresetList = QList<PresetRecord>;

inline constexpr char kPresetNameKey[] = "PresetName";
inline constexpr char kPresetMethodKey[] = "PresetMethod";
inline constexpr char kPresetFileNameKey[] = "PresetFileName";
inline constexpr char kPresetCategoryKey[] = "PresetCategory";
inline constexpr char kUserPresetFolderKey[] = "UserPresetFolder";
// "UserPresetFolder" of a preset lying directly in a folder named "Presets".
inline constexpr char kUserPresetMainFolder[] = "UserPresetVantoralMainFolder";

// Preset files are a few kilobytes; a larger file is not read as a preset.
inline constexpr std::int64_t kMaxPresetFileSize = 1 << 20;

// Reads a candidate preset file and parses it as parse_xmp does (mode -1: the method; a
// method number: its settings over its defaults). Only a regular file of at most
// kMaxPresetFileSize bytes is read: -1 for anything else or a file that cannot be opened,
// -2 for a short read, -4 when memory runs out.
// With a method number the values read are kept within what the method's controls can show
// (keepPresetSettingsInRange), so that a preset never hands the operators a value they
// cannot use.
int readPresetFile(const QString& path, int mode, vt::MethodSettings* settings);
// Holds the settings of `method` read from a preset within the ranges of its controls: a
// value beyond a limit, an infinity included, becomes that limit; a value that is no number,
// and any slot without a control that holds no finite number, takes the method's default.
// Values within range are left as they are.
void keepPresetSettingsInRange(int method, vt::MethodSettings* settings);
// The bytes of a candidate preset file under the same rules, with a nul added after them;
// the error code of readPresetFile when it cannot be read.
int readPresetFileBytes(const QString& path, QByteArray* bytes);

// The 34 built-in presets in catalogue order, names and categories localised anew on every
// call.
PresetList factoryPresetsList();

// The user's presets: every settings file with the extension "xmp" (any case) under `folder`
// (the user presets folder when none is given), in name order, each subfolder's presets at
// its place in that order. Files that the settings reader does not accept (unreadable,
// foreign, empty, not a regular file) are skipped without a message. Symbolic links to
// folders are not entered and links that lead out of the folder, or nowhere, are skipped,
// so a link loop cannot make the walk go on. nullopt when no folder can be formed or the
// folder cannot be listed.
std::optional<PresetList> userPresetsList(const std::optional<QString>& folder = std::nullopt);

// "All" (localised) followed by the distinct non-empty categories of the list in first-seen
// order; presets without a list of categories are passed over.
QStringList categoriesInPresetList(const PresetList& list);

// The ProcessingMethod whose localised title is `title`; 0 when none is.
int hdrProcessingMethodFromTitle(const QString& title);
// The method's title (not localised); nullopt for methods without one (12, 13 and 14 among
// them).
std::optional<QString> customSettingRootNameForMethod(int method);

}  // namespace vt::app
