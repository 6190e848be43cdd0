// The preset lists the windows offer: the built-in presets of the catalogue, the user's own
// preset files, the categories of a list, and the method titles. No widgets: the batch runs
// call these on their background threads.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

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
