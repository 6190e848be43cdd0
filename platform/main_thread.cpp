/*
 * Runs callbacks on the thread that owns the Qt application object, inline or through its event
 * queue.
 */
#include "platform/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <sys/syscall.h>
#include <unistd.h>

namespace vt::platform {

bool isMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    return QThread::currentThread() == app->thread();
  }
  // On Linux only the process's initial thread has a thread ID equal to the PID.
  return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

void performOnMain(std::function<void()> fn, bool wait) {
  if (!fn) return;
  QCoreApplication* app = QCoreApplication::instance();
  // A blocking queued call to the caller's own thread would deadlock, so that case runs inline;
  // with no app, fn runs on whichever thread called.
  if (!app || (wait && isMainThread())) {
    fn();
    return;
  }
  // Posted events are also delivered by nested event loops (modal runs, dialogs).
  QMetaObject::invokeMethod(app, std::move(fn),
                            wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

}  // namespace vt::platform
