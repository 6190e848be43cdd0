// Handing work to the main (GUI) thread.
#pragma once

#include <functional>

namespace vt::platform {

// True on the thread of the QCoreApplication (also when none exists yet and this is the
// thread that will make it: the process's first thread).
bool isMainThread();
// Runs fn on the main thread: queued when wait is false; blocking (or inline when already on
// the main thread) when wait is true. Also runs while the main thread sits in a nested
// modal loop. Without a QCoreApplication fn runs at once on the calling thread.
void performOnMain(std::function<void()> fn, bool wait);

}  // namespace vt::platform
