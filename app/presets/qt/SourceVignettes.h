// The settings panel's vignettes of the source photos, shown beside its two photo lists for the
// two-images fusion method: made from the document's reduced photos when the panel's window
// loads, the first photo in imageView1 and the second in imageView2. Main thread only.
#pragma once

#include <QImage>

#include <vector>

class QWidget;

namespace vt::app {
class MyDocument;
}

namespace vt::app::presets {

// Makes the vignettes for the width of the window's imageView1 and shows photos 0 and 1; returns
// them (none without reduced photos or without that view).
std::vector<QImage> showSourceVignettes(QWidget* panelWindow, const MyDocument& document);

}  // namespace vt::app::presets
