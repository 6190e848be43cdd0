// Shared by the tests of the preset lists: the thumbnail runs finish on their own threads and
// hand their pictures to the main thread through queued calls.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace vt::app::presets::test {

// Lets queued calls run until the condition holds.
template <class F>
bool pumpUntil(F done) {
  // Bounded only so that a broken run fails instead of hanging; slow builds take long.
  for (int i = 0; i < 600000 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!done()) QThread::msleep(1);
  }
  QCoreApplication::processEvents();
  return done();
}

}  // namespace vt::app::presets::test
