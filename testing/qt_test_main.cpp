// The main of the Qt test programs: a QApplication (offscreen unless QT_QPA_PLATFORM says
// otherwise) and the user's folders pointed at a private folder of the process, so that no
// test reads or writes the user's settings even before it sets its own folders; the
// desktop's session bus is left out of reach.
#include "testing/support.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  vt::testing::TempDir home;
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const std::string dir = home.file(name);
    ::mkdir(dir.c_str(), 0700);
    ::setenv(name, dir.c_str(), 1);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (!runtime || ::stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    const std::string dir = home.file("runtime");
    ::mkdir(dir.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  // The desktop's session bus is not the tests' either: a test that needs one starts its own.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
