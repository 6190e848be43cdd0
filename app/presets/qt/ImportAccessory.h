// The import panel's accessory on Qt: the state of its check box chkImportGroup and text
// field txtImportGroup, read once the panel has been answered.
#pragma once

#include "app/presets/preset_import.h"

class QWidget;

namespace vt::app::presets {

// The choice held by `accessoryImportView`; no group when a control is missing.
ImportGroupChoice importGroupChoiceFrom(const QWidget* accessoryImportView);

}  // namespace vt::app::presets
