// The windows of the tone-mapping workspace and of the presets that an image document opens
// by window-definition name: the settings panel ("SettingsAdjustments" for the separate
// windows, "PreviewAndAdjust" for the single window) on the document, answering the
// document's operations, handing its close to the document and processing the full-size
// image with its Process button (a panel serving a waiting client closes with its document,
// which is asked about unsaved changes first), the separate preview ("ToneMappingPreview") of the
// document, the preset thumbnails ("PresetThumbnails", and the single window's preset list)
// and the embedded settings window. Other names come from `more`.
#pragma once

#include <QVariantMap>

#include <functional>

#include "app/shell/MyDocument.h"
#include "app/shell/automation_context.h"

namespace vt::app {

struct WorkspaceWindowServices {
  // The waiting Lightroom request a document serves (the application delegate's
  // automationRequestOf), null when none: its wait state and where its client wants the
  // result. Each document's panel takes and answers its own request.
  std::function<AutomationContextRef(MyDocument&)> automationRequestOf;
  // Every other window name; nullptr for one it cannot make.
  MyDocument::WindowControllerFactory more;
};

// The factory to install with MyDocument::setWorkspaceWindowFactory.
MyDocument::WindowControllerFactory workspaceWindowFactory(WorkspaceWindowServices services);

}  // namespace vt::app
