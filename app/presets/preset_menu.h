// The settings panel's preset pop-up: the menu it shows (commands, the last processing run,
// the short-listed built-in presets and the user's presets, grouped by folder in submenus),
// what a choice does, and the three file commands Load, Save and Delete with their panels and
// alerts. Every item carries what it stands for, so a user file named like a command or like
// another preset applies its own settings. Plain C++ over QtCore: the panel shows the menu
// model in its button and hands the chosen item back; dialogs go through Prompts. Main
// thread only.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app/presets/preset_catalogue.h"

namespace vt::app::tonemap {
class SettingsAdjustments;
class SettingsPanelHooks;
}  // namespace vt::app::tonemap

class QWidget;

namespace vt::app::presets {

enum class PresetMenuAction { None, LoadPreset, SavePreset, DeletePreset, PreviousSession, Preset };

struct PresetMenuItem {
  enum class Kind { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  QString title;
  bool enabled = true;
  PresetMenuAction action = PresetMenuAction::None;
  int recordIndex = -1;                  // Preset: its record in presetDicoArr
  int generation = 0;                    // the list the index refers to
  std::vector<PresetMenuItem> submenu;   // Submenu: a group's presets
};

struct PresetMenuModel {
  std::vector<PresetMenuItem> items;
};

// What decides the menu besides the list.
struct PresetMenuState {
  bool isMainAdjustmentWindow = true;
  bool isBatchSettingsPanel = false;
  bool isToneMappingOnly = false;
  int curMethod = 1;
  std::optional<int> previousProcessingMethod;  // "PreviousProcessingMethod"
  bool hasPreviousSettings = false;             // "PreviousSettingsMethod%d" of that method exists
};

// The menu for a list (none: not built yet) in a state; items of presets carry `generation`.
PresetMenuModel buildPresetMenu(const std::optional<PresetList>& presetDicoArr, const PresetMenuState& state,
                                int generation);

// The first item (submenus searched in order) bearing `title`, commands and separators aside.
const PresetMenuItem* findPresetMenuItem(const PresetMenuModel& model, const QString& title);

// A file's name with the extension ".xmp": none appended, any other replaced.
QString presetPathWithXmpExtension(const QString& path);

// Reads a preset file as parse_xmp does; tests may stand in for the reader.
using PresetFileReader = std::function<int(const QString& path, int mode, vt::MethodSettings* settings)>;

class PresetMenu {
 public:
  // `model` is the panel's settings model; `hooks` its panel (refreshPresetSelections).
  PresetMenu(vt::app::tonemap::SettingsAdjustments& model, vt::app::tonemap::SettingsPanelHooks& hooks);

  void setToneMappingOnly(bool on) { toneMappingOnly_ = on; }
  bool isToneMappingOnly() const { return toneMappingOnly_; }
  // The document's file (empty when it has none): the proposed name of a saved preset.
  void setDocumentFileName(const QString& path) { documentFileName_ = path; }
  // The save panel's accessory view (accessorySaveView); none: the panel shows none.
  void setSaveAccessoryView(QWidget* view) { saveAccessory_ = view; }
  // The window of the pop-up: its panels and alerts open over it and give it the keyboard back.
  void setPromptWindow(QWidget* window) { promptWindow_ = window; }
  void setPresetFileReader(PresetFileReader reader);
  // Called with the new menu after every fill; the panel shows it in its button.
  void setMenuChangedHandler(std::function<void(const PresetMenuModel&)> handler) { onMenu_ = std::move(handler); }

  // Builds presetDicoArr when none, then the menu; returns it (also through the handler).
  const PresetMenuModel& populatePresetMenuList();
  const PresetMenuModel& menu() const { return menu_; }
  const std::optional<PresetList>& presetDicoArr() const { return presetDicoArr_; }
  void discardPresetDicoArr() { presetDicoArr_.reset(); }

  // The pop-up's action with the chosen item.
  void clickPreset(const PresetMenuItem& item);
  void setLoadSettings();
  void setSaveSettings();
  void setDeleteSettings();

 private:
  PresetMenuState state() const;
  bool applyPreviousSession();
  bool applyRecord(const PresetMenuItem& item);
  bool insidePresetFolder(const QString& path, bool asHolder) const;

  vt::app::tonemap::SettingsAdjustments& model_;
  vt::app::tonemap::SettingsPanelHooks& hooks_;
  bool toneMappingOnly_ = false;
  QString documentFileName_;
  QWidget* saveAccessory_ = nullptr;
  QWidget* promptWindow_ = nullptr;
  PresetFileReader reader_;
  std::function<void(const PresetMenuModel&)> onMenu_;
  std::optional<PresetList> presetDicoArr_;
  int generation_ = 0;
  PresetMenuModel menu_;
};

}  // namespace vt::app::presets
