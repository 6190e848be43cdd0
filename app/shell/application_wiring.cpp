#include "app/shell/application_wiring.h"

#include "app/batch/BatchController.h"
#include "app/batch/qt/ConvertController.h"
#include "app/merge/qt/MergeControllers.h"
#include "app/merge/qt/RawController.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/FileUtils.h"
#include "app/shell/HDRViewerController.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MyDocument.h"
#include "app/shell/OverviewController.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/workspace_windows.h"

namespace vt::app {

ApplicationWiring::ApplicationWiring(ApplicationFrame& frame) {
  // A camera raw file opened as a document goes through the raw options dialog.
  installSingleRawLoader();
  // The merge launcher's dialogs: photo selection, exposure values and the merge options.
  mergeControllers_ = std::make_unique<MergeControllers>([&frame] { return frame.delegate().automationWaitAction(); });
  frame.delegate().services().mergeControllers = mergeControllers_.get();
  // The workflow-shortcuts window.
  frame.delegate().services().makeOverview = [&frame] { return new OverviewController(&frame.delegate()); };
  // Batch Processing...: a new batch window with its own job each time.
  frame.delegate().services().openBatch = [] { batch::BatchController::processBatch(); };
  frame.delegate().services().openBatchConvert = [] { batch::ConvertController::batchConvert(); };
  // The document's windows of other parts: the HDR viewer beside the image window, the
  // tone-mapping settings panel, its separate preview and the embedded settings by
  // window-definition name. The preset thumbnails and the finishing-touch panel have no
  // window yet.
  VTWindowController::setHDRViewerFactory(
      [](MyDocument&) -> vt::platform::WindowController* { return new HDRViewerController; });
  WorkspaceWindowServices workspace;
  workspace.automationRequestOf = [&frame](MyDocument& doc) { return frame.delegate().automationRequestOf(doc); };
  workspace.more = [](const QString&, MyDocument&) -> vt::platform::WindowController* { return nullptr; };
  MyDocument::setWorkspaceWindowFactory(workspaceWindowFactory(std::move(workspace)));
  // "Tone Map" of the HDR viewer and of the workflow-shortcuts window.
  HDRViewerController::setToneMappingHook([](MyDocument& doc) { doc.procToneMapping(); });
  OverviewController::setToneMappingHook([](MyDocument& doc) { doc.procToneMapping(); });
  // Files handed to the program or dropped on it: opened, or several photos merged.
  frame.delegate().services().receiveFilesToOpen = [&frame](const QStringList& paths) {
    return FileUtils().receiveFilesToOpen(FileUtils::receiverOf(frame.delegate()), paths) ? 1 : 0;
  };
}

ApplicationWiring::~ApplicationWiring() {
  MyDocument::setWorkspaceWindowFactory(nullptr);
  VTWindowController::setHDRViewerFactory(nullptr);
  HDRViewerController::setToneMappingHook(nullptr);
  OverviewController::setToneMappingHook(nullptr);
}

}  // namespace vt::app
