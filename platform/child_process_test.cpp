#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testing/support.h"

namespace vt::platform {
namespace {

using vt::testing::TempDir;

TEST(ChildProcess, ExitStatusesAndSignalsAreReported) {
  struct Case {
    std::vector<std::string> args;
    ChildOutcome outcome;
    int code;
  };
  const Case cases[] = {
      {{"-c", "exit 0"}, ChildOutcome::Exited, 0},
      {{"-c", "exit 3"}, ChildOutcome::Exited, 3},
      {{"-c", "exit 255"}, ChildOutcome::Exited, 255},
      {{"-c", "kill -TERM $$"}, ChildOutcome::Signalled, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ChildStatus s = run_child("/bin/sh", c.args);
    EXPECT_EQ(s.outcome, c.outcome);
    EXPECT_EQ(s.code, c.code);
    EXPECT_EQ(s.succeeded(), c.outcome == ChildOutcome::Exited && c.code == 0);
  }
}

TEST(ChildProcess, AMissingProgramIsToldApartFromAFailingOne) {
  TempDir dir;
  for (const std::string& program : {dir.file("no-such-program"), dir.file("no-folder/program"), std::string()}) {
    SCOPED_TRACE(program);
    const ChildStatus s = run_child(program, {"x"});
    EXPECT_EQ(s.outcome, ChildOutcome::Missing);
    EXPECT_FALSE(s.succeeded());
  }
  ChildOptions onPath;
  onPath.searchPath = true;
  EXPECT_EQ(run_child("vt-no-such-program-on-path", {}, onPath).outcome, ChildOutcome::Missing);
  // A file that exists but cannot be run is not missing.
  const std::string plain = dir.file("not-executable");
  ASSERT_TRUE(vt::testing::write_file(plain, "#!/bin/sh\nexit 0\n"));
  ::chmod(plain.c_str(), 0644);
  const ChildStatus s = run_child(plain, {});
  EXPECT_EQ(s.outcome, ChildOutcome::Failed);  // without any execute bit not even root runs it
  EXPECT_EQ(s.code, EACCES);
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  TempDir dir;
  const std::string out = dir.file("args");
  const std::string marker = dir.file("marker");
  // Each argument is written on its own line; shell syntax in them must stay text.
  const std::vector<std::string> args = {"a b", "$(touch " + marker + ")", "; touch " + marker, "*", "", "-n"};
  std::vector<std::string> all = {"-c", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0\"", out};
  all.insert(all.end(), args.begin(), args.end());
  ASSERT_TRUE(run_child("/bin/sh", all).succeeded());
  std::string want;
  for (const auto& a : args) want += a + "\n";
  EXPECT_EQ(vt::testing::read_file(out), want);
  struct stat st;
  EXPECT_NE(::stat(marker.c_str(), &st), 0) << "an argument was run as a command";
}

TEST(ChildProcess, AStartedChildIsWaitedForOnce) {
  Child c = Child::start("/bin/sh", {"-c", "exit 7"});
  ASSERT_TRUE(c.started());
  EXPECT_GT(c.pid(), 0);
  EXPECT_EQ(c.wait().code, 7);
  EXPECT_EQ(c.wait().code, 7);  // the same status again
  Child missing = Child::start("/nonexistent/program", {});
  EXPECT_FALSE(missing.started());
  EXPECT_EQ(missing.startStatus().outcome, ChildOutcome::Missing);
  EXPECT_EQ(missing.wait().outcome, ChildOutcome::Missing);

  // Moving hands the child over; the moved-from object no longer owns it.
  Child a = Child::start("/bin/sh", {"-c", "exit 4"});
  Child b = std::move(a);
  EXPECT_FALSE(a.started());
  EXPECT_EQ(b.wait().code, 4);

  // A dropped child goes on; the background waiter collects it.
  { Child d = Child::start("/bin/sh", {"-c", "exit 0"}); }
}

}  // namespace
}  // namespace vt::platform
