// Preferences and temporary files of a benchmark's own: the user's folders point at a private
// temporary folder, and the engine gets every processor (MaxNumberOfCores), as the
// application's first start stores it.
#pragma once

#include <QString>

#include <cstdlib>

#include "platform/preferences.h"
#include "testing/support.h"

namespace vt::bench {

inline void privateFolders() {
  static vt::testing::TempDir folders;
  static bool done = [] {
    setenv("XDG_CONFIG_HOME", folders.file("config").c_str(), 1);
    setenv("XDG_DATA_HOME", folders.file("data").c_str(), 1);
    vt::platform::Preferences::resetStandard();
    vt::platform::Preferences::standard().setInt(QStringLiteral("MaxNumberOfCores"), vt::platform::processorCount());
    return true;
  }();
  (void)done;
}

}  // namespace vt::bench
