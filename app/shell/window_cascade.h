// Where new document windows and the workspaces of waiting clients open: a cascade within the
// screen's available area that leaves the start window in view where the screen has room.
#pragma once

#include <QSize>

class QWidget;

namespace vt::app {

// Places `window` (loaded, sized, not yet shown) at the next place of the cascade. A window
// that opens with a companion against its left side (a document's HDR viewer, of frame size
// `besideLeft`) takes the place with its companion: the two cascade as one frame, the window
// at its right, so that the companion's place is the cascade's.
void placeInCascade(QWidget* window, QSize besideLeft = {});

}  // namespace vt::app
