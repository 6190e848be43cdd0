// Where new document windows and the workspaces of waiting clients open: a cascade within the
// screen's available area that leaves the start window in view where the screen has room.
#pragma once

class QWidget;

namespace vt::app {

// Places `window` (loaded, sized, not yet shown) at the next place of the cascade.
void placeInCascade(QWidget* window);

}  // namespace vt::app
