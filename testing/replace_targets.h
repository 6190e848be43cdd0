// One table for every writer that replaces a file: the target is a plain file, a link to a
// file, a dangling link or a link to a named pipe. A save that fails part way (the disk fills
// up) leaves every byte of the old file and every link as it was, with no temporary behind;
// a save that succeeds writes the final target and leaves the link a link; a pipe is never
// written. A writer that can run in a child process is also ended by a signal while its
// temporary exists: the old file stays, with nothing beside it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "testing/support.h"
#include "testing/write_failure.h"

namespace vt::testing {

enum class SaveTarget { PlainFile, LinkToFile, DanglingLink, LinkToFifo };

// One save attempt handed to a writer's adapter.
struct SaveAttempt {
  std::string path;    // the name the writer is given; something (a file or a link) has it
  bool expectFailure;  // the write-failure hook is on, or the target is a pipe
  SaveTarget target;
};

// Every name in `folder`, hidden ones included.
inline std::set<std::string> names_in(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

inline std::string link_destination(const std::string& path) {
  char buf[4096];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

// Runs `save` against the four targets in fresh sub-folders of `root`. `fileName` is the name
// the writer is given (with the extension it expects); `failAfter` the bytes the failing save
// may write before the disk is full. `save` returns whether the writer reported success.
// With `endBySignal`, the save also runs in a child process that SIGTERM or SIGINT ends once the
// temporary exists (a plain file and a link to a file).
inline void check_replacing_writer(const std::string& root, const std::string& fileName,
                                   const std::function<bool(const SaveAttempt&)>& save,
                                   std::int64_t failAfter = 64, bool endBySignal = false) {
  const std::string old = "the previous picture, which must survive every failed save";
  struct Case {
    const char* name;
    SaveTarget target;
    int signal = 0;  // sent while the temporary exists
  } cases[] = {{"plain file", SaveTarget::PlainFile},
               {"link to a file", SaveTarget::LinkToFile},
               {"dangling link", SaveTarget::DanglingLink},
               {"link to a pipe", SaveTarget::LinkToFifo},
               {"plain file, SIGTERM while writing", SaveTarget::PlainFile, SIGTERM},
               {"link to a file, SIGINT while writing", SaveTarget::LinkToFile, SIGINT}};
  int round = 0;
  for (const Case& c : cases) {
    if (c.signal && !endBySignal) continue;
    SCOPED_TRACE(std::string(c.name) + " named " + fileName);
    const std::string here = root + "/case" + std::to_string(round) + "-here";
    const std::string there = root + "/case" + std::to_string(round) + "-there";
    ++round;
    std::filesystem::create_directories(here);
    std::filesystem::create_directories(there);
    const std::string path = here + "/" + fileName;
    const std::string dest = there + "/final-" + fileName;
    switch (c.target) {
      case SaveTarget::PlainFile:
        ASSERT_TRUE(write_file(path, old));
        ::chmod(path.c_str(), 0640);
        break;
      case SaveTarget::LinkToFile:
        ASSERT_TRUE(write_file(dest, old));
        ::chmod(dest.c_str(), 0640);
        ASSERT_EQ(::symlink(dest.c_str(), path.c_str()), 0);
        break;
      case SaveTarget::DanglingLink:
        ASSERT_EQ(::symlink(dest.c_str(), path.c_str()), 0);
        break;
      case SaveTarget::LinkToFifo:
        ASSERT_EQ(::mkfifo(dest.c_str(), 0600), 0);
        ASSERT_EQ(::symlink(dest.c_str(), path.c_str()), 0);
        break;
    }
    const std::string real = c.target == SaveTarget::PlainFile ? path : dest;
    const std::set<std::string> hereBefore = names_in(here), thereBefore = names_in(there);
    auto unchanged = [&] {
      EXPECT_EQ(names_in(here), hereBefore) << "nothing left behind beside the name";
      EXPECT_EQ(names_in(there), thereBefore) << "nothing left behind beside the final target";
      if (c.target != SaveTarget::PlainFile) {
        EXPECT_EQ(link_destination(path), dest) << "the link is kept";
      }
      struct stat st;
      if (c.target == SaveTarget::LinkToFifo) {
        ASSERT_EQ(::lstat(dest.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe is still a pipe";
      } else if (c.target == SaveTarget::DanglingLink) {
        EXPECT_NE(::lstat(dest.c_str(), &st), 0) << "nothing half-written at the link's destination";
      } else {
        EXPECT_EQ(read_file(real), old) << "the old bytes survive";
      }
    };

    if (c.signal) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        static int toRaise;
        toRaise = c.signal;
        hooks::set_temporary_created([](const char*) { ::raise(toRaise); });
        save({path, true, c.target});
        ::_exit(0);  // not reached: the signal ends the child
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
      unchanged();
      continue;
    }
    if (c.target == SaveTarget::LinkToFifo) {
      EXPECT_FALSE(save({path, true, c.target})) << "a pipe is refused";
      unchanged();
      continue;
    }
    {
      WriteFailureScope fullDisk(failAfter);
      EXPECT_FALSE(save({path, true, c.target}));
    }
    unchanged();

    EXPECT_TRUE(save({path, false, c.target}));
    EXPECT_EQ(names_in(here), hereBefore);
    const std::string written = read_file(real);
    EXPECT_GT(written.size(), 0u);
    EXPECT_NE(written, old);
    struct stat st;
    ASSERT_EQ(::lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    if (c.target != SaveTarget::DanglingLink) {
      EXPECT_EQ(st.st_mode & 0777, 0640u) << "the target keeps its permissions";
    }
    if (c.target != SaveTarget::PlainFile) {
      ASSERT_EQ(::lstat(path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
      EXPECT_EQ(link_destination(path), dest);
      std::set<std::string> thereAfter = thereBefore;
      thereAfter.insert("final-" + fileName);
      EXPECT_EQ(names_in(there), thereAfter);
    }
  }
}

}  // namespace vt::testing
