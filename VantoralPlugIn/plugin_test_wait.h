// Serving the main thread in the plug-in's tests while a session's thread works.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace vt::plugin::test_wait {

// Serves the main thread's events until `done()` holds, asleep between them rather than
// polling: a thread's hand-over is an event posted to the main thread, which wakes the wait,
// and a 10 ms timer wakes it as well for conditions that change without one.
template <class Done>
void serveMainThreadUntil(Done done) {
  QTimer tick;
  tick.start(10);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace vt::plugin::test_wait
