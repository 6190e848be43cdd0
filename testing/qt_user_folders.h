// Points XDG_CONFIG_HOME and XDG_DATA_HOME at folders of the test's own temporary folder
// while alive (and forgets the standard preferences on both ends), so that a test never
// reads or writes the user's settings or presets.
#pragma once

#include "platform/preferences.h"
#include "testing/support.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace vt::testing {

class ScopedUserFolders {
 public:
  ScopedUserFolders() {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      const std::string dir = dir_.file(name);
      ::mkdir(dir.c_str(), 0700);
      ::setenv(name, dir.c_str(), 1);
    }
    vt::platform::Preferences::resetStandard();
  }
  ~ScopedUserFolders() {
    vt::platform::Preferences::resetStandard();
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
    }
  }
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

  std::string root() const { return dir_.path(); }
  std::string configHome() const { return dir_.file("XDG_CONFIG_HOME"); }
  std::string dataHome() const { return dir_.file("XDG_DATA_HOME"); }
  // Where the standard preferences live for this test.
  std::string preferencesFile() const { return configHome() + "/VantoralPro/VantoralPro.conf"; }

 private:
  TempDir dir_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace vt::testing
