// The plug-in's presets: the session's preset list (the short-listed built-in presets and the
// user's presets of the shared presets folder), the items of the preset pop-up, and the
// path and name rules of saving a preset. Plain C++ over QtCore; the commands themselves
// are operations of the session (plugin_presets.cpp).
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

#include "app/presets/preset_catalogue.h"

namespace vt::plugin {

// The separator among pop-up items.
inline constexpr char kPresetMenuSeparator[] = "-";

// The session's preset list: the short-listed built-in rows of the catalogue, then the user
// presets under `presetFolder`; without the fusion presets in a single-version session, and
// only of the methods the plug-in offers (1, 2, 3, 10).
vt::app::PresetList pluginPresetList(bool singleVersion, const QString& presetFolder);

// The items of the preset pop-up in order; separators as kPresetMenuSeparator.
// `previousMethod`: the stored "PreviousProcessingMethod"; `hasPreviousSettings`: whether its
// "PreviousSettingsMethod%d" is stored.
QStringList presetMenuItems(bool sandboxed, bool singleVersion, std::optional<int> previousMethod,
                            bool hasPreviousSettings, const vt::app::PresetList* list);

// Where "Save Preset..." writes: a full path (a bare name, joined to the presets folder, when
// sandboxed) with the extension made ".xmp" unless it is exactly "xmp" or "XMP". A refusal
// (the alert's message) when a sandboxed name holds "/" or a nul, or when a reserved base
// name ("Default", "Custom", "Previous Session") goes directly into the presets folder.
struct PresetSaveTarget {
  QString path;
  QString refusal;  // non-empty: nothing is written
};
PresetSaveTarget presetSaveTarget(const QString& chosen, bool sandboxed, const QString& presetFolder);

// The items of the category pop-up: "All", "Short List", "Artistic", "Realistic",
// "Black & White", and "Fusion" when several versions are selected.
QStringList presetCategoryItems(bool singleVersion);
// The title the category pop-up selects: the stored "ThumbListCategory" when it is one of
// the items, else the first ("All").
QString selectedPresetCategory(const QStringList& items, const QVariant& stored);

}  // namespace vt::plugin
