// The processes a bracketed batch runs on every merged set: the preset catalogue the window
// offers (built-in presets with "Average" in place of the last row, the previous session,
// the user's presets), its category filter and pop-ups, the requested list and its editing,
// custom settings through the editor, and the enabling of the sheet's buttons.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/batch/BatchJob.h"

namespace vt::app::batch {

using PresetCatalogue = QList<PresetRecord>;

// generatePresetDicoArr: the catalogue. `userFolder` stands in for the user presets folder.
PresetCatalogue generatePresetDicoArr(const std::optional<QString>& userFolder = std::nullopt);
// The entries of a category title ("All" localised: the whole catalogue).
PresetCatalogue filteredPresetDicoList(const PresetCatalogue& catalogue, const QString& category);
// "All" and the categories of the catalogue.
QStringList categoryTitles(const PresetCatalogue& catalogue);

// One item of a preset pop-up: a title or a separator.
struct PopUpItem {
  QString title;
  bool separator = false;
};
// cmbPreset: the entries in order, with a separator before the first user preset and before
// the previous session when the pop-up is not empty.
QList<PopUpItem> singlePresetItems(const PresetCatalogue& entries);
// cmbMultSettingsPreset: every entry while the list is empty, else only built-in and user
// presets whose name is not listed yet.
QStringList sheetPresetTitles(const PresetCatalogue& entries, const BatchJob& job);

// The localised method titles of cmbMultSettingsCustom.
QStringList customMethodTitles();

// getPresetDicoForPresetName:settingType: a catalogue entry ("Preset") or a new custom
// entry ("Custom Settings", the name being a method title); nullopt otherwise.
std::optional<PresetRecord> getPresetDicoForPresetName(const QString& name, const QString& settingType,
                                                       const PresetCatalogue& catalogue, const BatchJob& job);

// The titles the list editing reads.
struct ListEditTitles {
  QString sheetPreset;   // cmbMultSettingsPreset
  QString customMethod;  // cmbMultSettingsCustom
  QString singlePreset;  // cmbPreset
};
// updateListRequestedHdrProcesses: "Set", "AddPreset", "AddCustom" or "Remove".
void updateListRequestedHdrProcesses(BatchJob& job, const QString& action, const ListEditTitles& titles,
                                     const QList<int>& selectedRows, const PresetCatalogue& catalogue);

// The custom-settings editor: shown with the method and its settings (none: the method's
// defaults); returns 1 when the user accepted, the settings then in `param`.
using SettingsEditor = std::function<int(int method, std::optional<QByteArray>& param)>;
// openSettingAdjustmentsPanelForMethod:withSettings:
int openSettingAdjustmentsPanelForMethod(BatchJob& job, int method, const std::optional<QByteArray>& settings,
                                         const SettingsEditor& editor);
// clickMultSettingsSetCustom: a new custom entry for a method title once the editor accepts.
bool addCustomSettings(BatchJob& job, const QString& methodTitle, const PresetCatalogue& catalogue,
                       const SettingsEditor& editor);
// clickMultSettingsUpdate: the one selected custom entry takes new settings from the editor.
bool updateCustomSettings(BatchJob& job, const QList<int>& selectedRows, const SettingsEditor& editor);
// refreshListedPreviousSession: the first "Previous Session" entry takes the settings last
// used outside the batch.
void refreshListedPreviousSession(BatchJob& job);

// enableDisableMultSettingsButtons and enableDisableChkSaveSettings.
QMap<QString, bool> multSettingsEnabled(const BatchJob& job, const QStringList& sheetPresetTitles,
                                        const QString& sheetPresetTitle, const QString& customTitle,
                                        const QList<int>& selectedRows);

// The table's "SettingType" column text.
QString settingTypeTitle(const PresetRecord& entry);

}  // namespace vt::app::batch
