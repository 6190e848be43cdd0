// The colours of the merge workflow's dark windows (the deghosting dialog), kept in one place:
// the dark background and light text of MiscUtils, with the shades every text on them needs
// to reach a contrast of 4.5:1 (disabled controls 3:1).
#pragma once

#include <QColor>
#include <QPalette>

class QWidget;

namespace vt::app {

struct MergeDarkLook {
  static QColor background();    // MiscUtils' backDarkColor, grey 0.3
  static QColor text();          // MiscUtils' frontLightColor, grey 0.9 (6.9:1)
  static QColor secondaryText(); // grey 0.78, box titles and notes (5:1)
  static QColor disabledText();  // grey 0.65 (3.5:1)
  static QColor field();         // text fields and lists, grey 0.2
  static QColor button();        // push-button faces, grey 0.26 (the style draws them lighter)
  static QColor link();          // link titles, a light blue (4.9:1)
  static QColor busyText();      // "Refreshing...", a light green (5:1)
  static QColor highlight();     // the selected row
  // The whole palette of a dark window: every role of the active, inactive and disabled groups.
  static QPalette palette();
  // Gives `window` and every widget inside it the palette (widgets that set their own colours
  // keep them; pages and panes are filled with the background).
  static void apply(QWidget* window);
};

// The contrast ratio of two colours (1 to 21), from their relative luminances.
double contrastRatio(const QColor& a, const QColor& b);

}  // namespace vt::app
