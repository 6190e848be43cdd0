// The windows of the tone-mapping workspace and of the presets that an image document opens
// by window-definition name: the settings panel ("SettingsAdjustments" for the separate
// windows, "PreviewAndAdjust" for the single window) on the document, answering the
// document's operations, handing its close to the document and processing the full-size
// image with its Process button, the separate preview ("ToneMappingPreview") of the
// document, the preset thumbnails ("PresetThumbnails", and the single window's preset list)
// and the embedded settings window. Other names come from `more`.
#pragma once

#include <QVariantMap>

#include <functional>

#include "app/shell/MyDocument.h"

namespace vt::app {

struct WorkspaceWindowServices {
  // The application delegate's automationWaitAction (a waiting Lightroom request).
  std::function<int()> automationWaitAction;
  std::function<void(int)> setAutomationWaitAction;
  // The application delegate's automationDico (where a waiting client wants its result).
  std::function<QVariantMap()> automationDico;
  // Every other window name; nullptr for one it cannot make.
  MyDocument::WindowControllerFactory more;
};

// The factory to install with MyDocument::setWorkspaceWindowFactory.
MyDocument::WindowControllerFactory workspaceWindowFactory(WorkspaceWindowServices services);

}  // namespace vt::app
