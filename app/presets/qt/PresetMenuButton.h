// The settings panel's preset pop-up on Qt: a button with a menu (a combo box has no
// submenus), a push button or a tool button. The menu is made from the pop-up's model; every action carries its item, so a
// choice hands back what the item stands for, never its title. The button shows the title of
// the selected item.
#pragma once

#include <QString>

#include <functional>

#include "app/presets/preset_menu.h"

class QAbstractButton;

namespace vt::app::presets {

// Replaces the menu of `cmbPreset` by the model's items; a chosen item goes to `choose`
// (usually PresetMenu::clickPreset). The button text is kept when its item is still there.
void showPresetMenu(QAbstractButton* cmbPreset, const PresetMenuModel& model,
                    std::function<void(const PresetMenuItem&)> choose);

// Selects the first item (submenus included) whose title is `title`: the button shows it.
// False when no item has it.
bool selectPresetItem(QAbstractButton* cmbPreset, const QString& title);

// Shows `title` in the button though no item of the menu has it (a state the pop-up offers
// no choice for); the next fill of the menu clears it.
void showPresetTitle(QAbstractButton* cmbPreset, const QString& title);

// Connects a PresetMenu to its button: every fill of the menu shows it in the button, and
// a choice goes back to the menu's clickPreset.
void bindPresetMenu(PresetMenu& menu, QAbstractButton* cmbPreset);

}  // namespace vt::app::presets
