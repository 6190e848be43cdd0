// The dark look of the progress windows: the window's background in the dark colour, its text
// fields and button titles light (borders kept), and each progress bar's track a shade lighter
// than the background, so that an empty bar reads as a bar, not as a white text field.
#pragma once

#include <QPalette>
#include <QProgressBar>
#include <QWidget>

#include "app/shell/MiscUtils.h"

namespace vt::app {

inline void applyDarkProgressLook(QWidget* window) {
  if (!window) return;
  MiscUtils colours;
  applyDarkPalette(window);
  colours.setBackAndFontColorsFor(window, true, false);
  for (auto* bar : window->findChildren<QProgressBar*>(QString(), Qt::FindDirectChildrenOnly)) {
    QPalette track = bar->palette();
    track.setColor(QPalette::Base, colours.backDarkColor().lighter(140));
    track.setColor(QPalette::Window, colours.backDarkColor());
    bar->setPalette(track);
  }
}

}  // namespace vt::app
