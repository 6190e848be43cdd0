// VantoralPro: the interactive application. It starts through its delegate (files named on
// the command line are opened or merged) and runs until it is asked to quit; SIGTERM and
// SIGINT (a session manager, a terminal's Ctrl-C) end it cleanly through the delegate's
// quit and the event loop, with exit status 0.
#include <QApplication>
#include <QSocketNotifier>

#include "app/batch/BatchController.h"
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

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

// The signal handler only writes one byte to this pipe; the event loop reads it and quits.
int quitPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(quitPipe[1], &byte, 1);
  errno = savedErrno;
}

bool installQuitSignals() {
  if (pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool signalsInstalled = installQuitSignals();

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("VantoralPro"));
  QApplication::setApplicationVersion(QStringLiteral(VT_PROGRAM_VERSION));
  // Windows stay open or closed as the user leaves them; the program ends on Quit.
  QApplication::setQuitOnLastWindowClosed(false);
  vt::app::ApplicationFrame frame;
  // A camera raw file opened as a document goes through the raw options dialog.
  vt::app::installSingleRawLoader();
  // The merge launcher's dialogs: photo selection, exposure values and the merge options.
  vt::app::MergeControllers mergeControllers([&frame] { return frame.delegate().automationWaitAction(); });
  frame.delegate().services().mergeControllers = &mergeControllers;
  // The workflow-shortcuts window.
  frame.delegate().services().makeOverview = [&frame] { return new vt::app::OverviewController(&frame.delegate()); };
  // Batch Processing...: a new batch window with its own job each time.
  frame.delegate().services().openBatch = [] { vt::app::batch::BatchController::processBatch(); };
  // The document's windows of other parts: the HDR viewer beside the image window, the
  // tone-mapping settings panel, its separate preview and the embedded settings by
  // window-definition name. The preset thumbnails and the finishing-touch panel have no
  // window yet.
  vt::app::VTWindowController::setHDRViewerFactory(
      [](vt::app::MyDocument&) -> vt::platform::WindowController* { return new vt::app::HDRViewerController; });
  vt::app::WorkspaceWindowServices workspace;
  workspace.automationWaitAction = [&frame] { return frame.delegate().automationWaitAction(); };
  workspace.setAutomationWaitAction = [&frame](int v) { frame.delegate().setAutomationWaitAction(v); };
  workspace.automationDico = [&frame] { return frame.delegate().automationDico(); };
  workspace.more = [](const QString&, vt::app::MyDocument&) -> vt::platform::WindowController* { return nullptr; };
  vt::app::MyDocument::setWorkspaceWindowFactory(vt::app::workspaceWindowFactory(std::move(workspace)));
  // "Tone Map" of the HDR viewer and of the workflow-shortcuts window.
  vt::app::HDRViewerController::setToneMappingHook([](vt::app::MyDocument& doc) { doc.procToneMapping(); });
  vt::app::OverviewController::setToneMappingHook([](vt::app::MyDocument& doc) { doc.procToneMapping(); });
  // Files handed to the program or dropped on it: opened, or several photos merged.
  frame.delegate().services().receiveFilesToOpen = [&frame](const QStringList& paths) {
    return vt::app::FileUtils().receiveFilesToOpen(vt::app::FileUtils::receiverOf(frame.delegate()), paths) ? 1 : 0;
  };

  std::unique_ptr<QSocketNotifier> quitNotifier;
  if (signalsInstalled) {
    quitNotifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, &app, [&frame] {
      char bytes[16];
      while (read(quitPipe[0], bytes, sizeof bytes) > 0) {
      }
      frame.delegate().terminate();
    });
  }
  QStringList paths = QCoreApplication::arguments();
  paths.removeFirst();
  frame.launch(paths);
  return app.exec();
}
