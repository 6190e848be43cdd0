// Shared helpers of the preset tests: a private user folder with its presets folder, preset
// files written by the settings writer, and plain files.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstring>
#include <fstream>
#include <string>

#include "app/presets/preset_catalogue.h"
#include "files/xmp_writer.h"
#include "foundation/method_settings.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace vt::app::presets::test {

inline vt::MethodSettings defaultsOf(int method) {
  vt::MethodSettings s;
  std::memset(s.v, 0, sizeof(s.v));
  vt::tmparam_default(method, vt::kKindRgbe, &s);
  return s;
}

// A preset file of `method`: its defaults with slot `slot` set to `value` when slot >= 0.
inline void writePreset(const std::string& path, int method, int slot = -1, float value = 0) {
  vt::MethodSettings s = defaultsOf(method);
  if (slot >= 0) s[slot] = value;
  ASSERT_EQ(vt::write_xmp(path.c_str(), method, &s), 1) << path;
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline QString q(const std::string& s) { return QString::fromStdString(s); }

// Private XDG folders with the presets folder made.
class PresetFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(appDir().c_str(), 0700);
    ::mkdir(presets().c_str(), 0700);
  }
  std::string appDir() const { return folders_.dataHome() + "/VantoralPro"; }
  std::string presets() const { return appDir() + "/Presets"; }
  std::string presetPath(const std::string& rel) const { return presets() + "/" + rel; }
  std::string group(const std::string& name) const {
    const std::string g = presetPath(name);
    ::mkdir(g.c_str(), 0700);
    return g;
  }
  std::string elsewhere(const std::string& name) const { return other_.file(name); }

  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir other_;
};

}  // namespace vt::app::presets::test
