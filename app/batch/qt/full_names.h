// Choose-boxes that show their names whole. A batch window's boxes are narrow and their
// names can be long (user presets, "... Custom Settings 01" and "02"): the open list widens
// to the longest name, as far as the screen allows, and a name still too long, in the list
// or in the closed box, loses its middle rather than its end.
#pragma once

class QComboBox;
class QWidget;

namespace vt::app::batch {

// For one box; its list follows the box's items as they change.
void showFullNames(QComboBox* box);
// For every box in `window` (a window or one of its sheets).
void showFullNamesIn(QWidget* window);

}  // namespace vt::app::batch
