// VantoralPro: the interactive application. It starts through its delegate (files named on
// the command line are opened or merged) and runs until it is asked to quit; SIGTERM and
// SIGINT (a session manager, a terminal's Ctrl-C) end it cleanly through the delegate's
// quit without questions, even while a modal window is up, with exit status 0.
#include <QApplication>
#include <QSocketNotifier>

#include "app/shell/AppDelegate.h"
#include "app/shell/allocator_settings.h"
#include "app/shell/MainMenu.h"
#include "app/shell/application_wiring.h"
#include "app/shell/automation_endpoint.h"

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
  // Before any thread or window: freed image buffers are kept for the next merge.
  vt::app::applyAllocatorSettings();
  const bool signalsInstalled = installQuitSignals();

  QApplication app(argc, argv);
  // The product's one name: the window manager shows it for a window without a title of its
  // own. The desktop entry (and the folders of the program's files) keep the one-word name.
  QApplication::setApplicationName(vt::app::AppDelegate::programName());
  QGuiApplication::setDesktopFileName(QStringLiteral("VantoralPro"));
  QApplication::setApplicationVersion(QStringLiteral(VT_PROGRAM_VERSION));
  // Windows stay open or closed as the user leaves them; the program ends on Quit.
  QApplication::setQuitOnLastWindowClosed(false);
  vt::app::ApplicationFrame frame;
  // The windows and services of the other parts, reached through the frame's and the
  // documents' factories and hooks.
  vt::app::ApplicationWiring wiring(frame);
  // Requests of the Lightroom client over the local channel (none when the channel's folder
  // is refused).
  vt::app::AutomationEndpoint automation(frame.delegate());
  automation.start();

  std::unique_ptr<QSocketNotifier> quitNotifier;
  if (signalsInstalled) {
    quitNotifier = std::make_unique<QSocketNotifier>(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(quitNotifier.get(), &QSocketNotifier::activated, &app, [&frame] {
      char bytes[16];
      while (read(quitPipe[0], bytes, sizeof bytes) > 0) {
      }
      // A signal cannot wait for answers: the program ends without questions, also while
      // a modal window runs its own loop.
      frame.delegate().terminateWithoutQuestions();
    });
  }
  QStringList paths = QCoreApplication::arguments();
  paths.removeFirst();
  frame.launch(paths);
  // A quit during the launch (a signal while the list of what is new was up) ends here.
  const int status = frame.delegate().quitRequested() ? 0 : app.exec();
  // The documents closed by the quit go now, and with them their temporary files.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return status;
}
