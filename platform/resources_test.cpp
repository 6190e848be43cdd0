/*
 * These tests run the lookups against the real process: its executable link, the loaded C library
 * and the password database. The environment belongs to the whole process, so each change goes
 * through a scope object that puts the old value back, even when a fatal assertion leaves the test
 * early. Expected paths are worked out separately with a small helper rather than with the code
 * under test.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testing/support.h"

namespace vt::platform {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class EnvScope {
 public:
  // The old value is copied before setenv or unsetenv can invalidate the pointer from getenv. The
  // name is kept only as a pointer, so it must outlive the scope; the tests pass literals.
  EnvScope(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // A variable that was unset before is unset again, not left as an empty string.
  ~EnvScope() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A folder directly under the root gives an empty string, so "/bin" plus "/resources" becomes
// "/resources", the same result the code under test reaches through its root case.
std::string parent(const std::string& p) { return p.substr(0, p.rfind('/')); }

TEST(Resources, TheVariableWinsElseTheFolderBesideTheExecutables) {
  const std::string exe = executable_directory();
  ASSERT_FALSE(exe.empty());
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(exe, parent(std::string(self, static_cast<std::size_t>(n))));
  {
    EnvScope set("VT_RESOURCES_DIR", std::string("/some/where/resources"));
    EXPECT_EQ(resources_directory(), "/some/where/resources");
    EXPECT_EQ(resources_directory_for(reinterpret_cast<const void*>(&::getpid)), "/some/where/resources");
  }
  // Unset and set-but-empty must both fall back to the folder beside the executable's.
  for (std::optional<std::string> unset : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    EnvScope clear("VT_RESOURCES_DIR", unset);
    EXPECT_EQ(resources_directory(), parent(exe) + "/resources");
    EXPECT_EQ(resources_directory().find(".."), std::string::npos);
  }
}

TEST(Resources, ALibraryFindsItsOwnFolder) {
  EnvScope clear("VT_RESOURCES_DIR", std::nullopt);
  // getpid lives in the C library, a shared library in a folder of its own.
  const std::string lib = library_directory(reinterpret_cast<const void*>(&::getpid));
  ASSERT_FALSE(lib.empty());
  struct stat st;
  // Finding the C library's file there shows that the folder is the real one and not merely a
  // non-empty string.
  EXPECT_EQ(::stat((lib + "/libc.so.6").c_str(), &st), 0) << lib;
  EXPECT_EQ(resources_directory_for(reinterpret_cast<const void*>(&::getpid)), parent(lib) + "/resources");
  // Code linked into the executable answers with the executable's folder.
  EXPECT_EQ(library_directory(reinterpret_cast<const void*>(&executable_directory)), executable_directory());
  EXPECT_EQ(library_directory(nullptr), "");
}

TEST(Resources, ProgramsFolder) {
  {
    EnvScope set("VT_BIN_DIR", std::string("/opt/vt/bin"));
    EXPECT_EQ(programs_directory(), "/opt/vt/bin");
  }
  // Cleared explicitly, since the shell that starts the tests may have set it.
  EnvScope clear("VT_BIN_DIR", std::nullopt);
  EXPECT_EQ(programs_directory(), executable_directory());
}

TEST(Resources, UserDataFollowsXdgDataHome) {
  vt::testing::TempDir dir;
  struct Case {
    std::optional<std::string> xdg, home;
    std::string want;
  };
  const Case cases[] = {
      {dir.file("data"), dir.path(), dir.file("data") + "/VantoralPro"},
      {std::string("relative/data"), dir.path(), dir.path() + "/.local/share/VantoralPro"},  // not absolute: ignored
      {std::string(""), dir.path(), dir.path() + "/.local/share/VantoralPro"},
      {std::nullopt, dir.path(), dir.path() + "/.local/share/VantoralPro"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Both scopes end with each pass, so no case sees the values of the one before.
    EnvScope xdg("XDG_DATA_HOME", c.xdg);
    EnvScope home("HOME", c.home);
    EXPECT_EQ(user_data_directory(), c.want);
    EXPECT_EQ(user_presets_directory(), c.want + "/Presets");
  }
  // Without HOME the password database gives the home folder.
  EnvScope xdg("XDG_DATA_HOME", std::nullopt);
  EnvScope home("HOME", std::nullopt);
  const std::string data = user_data_directory();
  ASSERT_FALSE(data.empty());
  // Only the ending is compared, because the part before it depends on the account running the
  // test.
  EXPECT_EQ(data.substr(data.size() - std::string("/.local/share/VantoralPro").size()), "/.local/share/VantoralPro");
}

}  // namespace
}  // namespace vt::platform
