// What the tests of the merge workflow's windows share: the open image documents, a named
// control of a window, and serving the event loop while a run hands over to the main thread.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "app/shell/MyDocument.h"
#include "platform/document.h"
#include "platform/window_controller.h"

namespace vt::app::test {

inline std::vector<MyDocument*> openDocuments() {
  std::vector<MyDocument*> docs;
  for (auto* d : vt::platform::DocumentController::shared().documents())
    if (auto* m = qobject_cast<MyDocument*>(d)) docs.push_back(m);
  return docs;
}

template <class W>
W* child(QWidget* window, const char* name) {
  W* w = window->findChild<W*>(QLatin1String(name));
  EXPECT_TRUE(w) << name;
  return w;
}
template <class W>
W* child(vt::platform::WindowController& wc, const char* name) {
  return child<W>(wc.window(), name);
}

// Serves the event loop until `done` holds, for ten minutes at the most.
inline bool serveUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 600000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  QCoreApplication::processEvents();
  return done();
}

}  // namespace vt::app::test
