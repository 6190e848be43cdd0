#include "platform/workspace.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "testing/support.h"

namespace vt::platform {
namespace {

using vt::testing::TempDir;

// A stand-in program in the test's own folder that writes its name and arguments, one a
// line, to the file named by $VT_STANDIN_LOG, and exits with $VT_STANDIN_STATUS.
void write_standin(const std::string& path) {
  ASSERT_TRUE(vt::testing::write_file(
      path, "#!/bin/sh\n{ basename \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$VT_STANDIN_LOG\"\n"
            "exit \"${VT_STANDIN_STATUS:-0}\"\n"));
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

// Puts the test's bin folder first on PATH and points the stand-in at its log for the scope.
class StandinScope {
 public:
  StandinScope(const TempDir& dir, int status) {
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    ::setenv("PATH", (dir.file("bin") + ":" + oldPath_).c_str(), 1);
    ::setenv("VT_STANDIN_LOG", dir.file("log").c_str(), 1);
    ::setenv("VT_STANDIN_STATUS", std::to_string(status).c_str(), 1);
  }
  ~StandinScope() {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("VT_STANDIN_LOG");
    ::unsetenv("VT_STANDIN_STATUS");
  }

 private:
  std::string oldPath_;
};

TEST(Workspace, DefaultApplicationGoesThroughXdgOpenWithOneArgument) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("bin").c_str(), 0755), 0);
  write_standin(dir.file("bin/xdg-open"));
  struct Case {
    std::string target, argument;
    int status;
  };
  const Case cases[] = {
      {"/photos/a b; rm -rf ~.tif", "/photos/a b; rm -rf ~.tif", 0},
      {"https://example.org/?q=$(id)", "https://example.org/?q=$(id)", 0},
      {"-manual.tif", "./-manual.tif", 0},  // never read as an option
      {"/photos/unknown.xyz", "/photos/unknown.xyz", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    StandinScope scope(dir, c.status);
    Child child = open_with_default_application(c.target);
    ASSERT_TRUE(child.started());
    const ChildStatus s = child.wait();
    EXPECT_EQ(s.outcome, ChildOutcome::Exited);
    EXPECT_EQ(s.code, c.status);
    EXPECT_EQ(vt::testing::read_file(dir.file("log")), "xdg-open\n" + c.argument + "\n");
  }
}

TEST(Workspace, AChosenProgramGetsTheFile) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("bin").c_str(), 0755), 0);
  write_standin(dir.file("bin/photo-editor"));
  StandinScope scope(dir, 0);
  // By path and by name on PATH.
  for (const std::string& program : {dir.file("bin/photo-editor"), std::string("photo-editor")}) {
    SCOPED_TRACE(program);
    Child child = open_with_program(program, "/photos/it's here.tif");
    ASSERT_TRUE(child.started());
    EXPECT_TRUE(child.wait().succeeded());
    EXPECT_EQ(vt::testing::read_file(dir.file("log")), "photo-editor\n/photos/it's here.tif\n");
  }
}

TEST(Workspace, AMissingProgramIsReported) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("bin").c_str(), 0755), 0);
  StandinScope scope(dir, 0);
  ::setenv("PATH", dir.file("bin").c_str(), 1);  // only the empty folder: no xdg-open
  Child a = open_with_default_application("/photos/a.tif");
  EXPECT_FALSE(a.started());
  EXPECT_EQ(a.startStatus().outcome, ChildOutcome::Missing);
  Child b = open_with_program(dir.file("bin/none"), "/photos/a.tif");
  EXPECT_FALSE(b.started());
  EXPECT_EQ(b.wait().outcome, ChildOutcome::Missing);
}

}  // namespace
}  // namespace vt::platform
