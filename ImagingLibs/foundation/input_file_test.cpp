/*
 * Checks the opening of inputs, the refusal texts, the memory limit and the size texts against
 * real files and real process limits. Each file test builds its own temporary folder with a
 * regular file, a pipe, a socket, a folder and links, then compares results and errno with what
 * that kind must give. The memory test lowers its limit in a forked child, so the other tests keep
 * theirs.
 */
#include "foundation/input_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/support.h"

namespace vt {
namespace {

TEST(InputFile, OnlyRegularFilesOpenAndNothingBlocks) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_file(dir.file("a.tif"), "abc"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("a.tif").c_str(), dir.file("link.tif").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("fifo").c_str(), dir.file("link-to-fifo").c_str()), 0);
  ASSERT_TRUE(testing::make_socket_file(dir.file("socket")));
  ASSERT_EQ(symlink(dir.file("socket").c_str(), dir.file("link-to-socket").c_str()), 0);
  alarm(30);  // an open that blocks ends the program here instead of hanging it
  struct Case {
    const char* name;
    int error;  // 0: opens
  };
  for (const Case& c : {Case{"a.tif", 0}, Case{"link.tif", 0}, Case{"fifo", EINVAL}, Case{"link-to-fifo", EINVAL},
                        Case{"socket", EINVAL}, Case{"link-to-socket", EINVAL}, Case{"folder", EISDIR},
                        Case{"missing", ENOENT}}) {
    SCOPED_TRACE(c.name);
    // Cleared so that a value left by the previous case cannot pass for this one's error.
    errno = 0;
    const int fd = open_regular_file(dir.file(c.name).c_str());
    if (c.error == 0) {
      EXPECT_GE(fd, 0);
      if (fd < 0) continue;
      // Blocking again, so that readers see ordinary reads.
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      // One byte larger than the file, so a result of 3 shows that the read stopped at the end of
      // the data.
      char buf[4] = {};
      EXPECT_EQ(read(fd, buf, sizeof buf), 3);
      close(fd);
      // The first descriptor is closed by now, so this is a separate open through the C file
      // route.
      UniqueFile f = fopen_regular(dir.file(c.name).c_str());
      EXPECT_TRUE(f);
      if (f) EXPECT_EQ(std::fgetc(f.get()), 'a');
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
      EXPECT_FALSE(fopen_regular(dir.file(c.name).c_str()));
    }
  }
  alarm(0);
}

// What is not a regular file is named for what it is, through links too; a regular file and a
// path that is not there give no text.
TEST(InputFile, FilesThatAreNotRegularAreNamedForWhatTheyAre) {
  testing::TempDir dir;
  ASSERT_TRUE(testing::write_file(dir.file("a.tif"), "abc"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  ASSERT_TRUE(testing::make_socket_file(dir.file("socket")));
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink(dir.file("socket").c_str(), dir.file("link").c_str()), 0);
  char real[PATH_MAX];
  // The message holds the fully resolved target, and the temporary folder may itself lie behind a
  // link, so the expected text is resolved the same way.
  ASSERT_NE(realpath(dir.file("socket").c_str(), real), nullptr);
  EXPECT_EQ(non_regular_file_text(dir.file("a.tif")), "");
  EXPECT_EQ(non_regular_file_text(dir.file("missing")), "");
  EXPECT_EQ(non_regular_file_text(dir.file("fifo")), dir.file("fifo") + " is a named pipe, not a regular file");
  EXPECT_EQ(non_regular_file_text(dir.file("socket")), dir.file("socket") + " is a socket, not a regular file");
  EXPECT_EQ(non_regular_file_text(dir.file("folder")), dir.file("folder") + " is a folder, not a regular file");
  EXPECT_EQ(non_regular_file_text(dir.file("link")),
            dir.file("link") + " leads to " + real + ", which is a socket, not a regular file");
  EXPECT_EQ(non_regular_file_text("/dev/null"), "/dev/null is a device, not a regular file");
}

TEST(InputFile, MemoryFitFollowsPhysicalMemoryAndTheAddressSpaceLimit) {
  // An upper bound rather than the expected value, since the test may itself run under a lower
  // address-space limit.
  const std::int64_t physical = std::int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE);
  EXPECT_LE(usable_memory_bytes(), physical);
  EXPECT_TRUE(fits_in_memory(1 << 20));
  EXPECT_FALSE(fits_in_memory(physical + 1));
  // A negative count, such as a failed size calculation could give, must not pass as small.
  EXPECT_FALSE(fits_in_memory(-1));
#ifndef VT_ADDRESS_SANITIZER
  // A child under a 1 GiB address-space limit refuses 2 GiB (not with the address sanitizer,
  // whose shadow memory an address-space limit breaks).
  const pid_t pid = fork();
  if (pid == 0) {
    // Both the soft and the hard limit are lowered, and an ordinary process cannot raise the hard
    // one again; hence the child.
    rlimit l{rlim_t{1} << 30, rlim_t{1} << 30};
    if (setrlimit(RLIMIT_AS, &l) != 0) _exit(2);
    // _exit skips the exit handlers and buffers inherited from the parent. Status 0 means all
    // three checks held, 1 that one failed, 2 that the limit could not be set. The equality needs
    // a machine with at least 1 GiB of memory.
    _exit(usable_memory_bytes() == (std::int64_t{1} << 30) && !fits_in_memory(std::int64_t{2} << 30) &&
                  fits_in_memory(std::int64_t{1} << 29)
              ? 0
              : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST(InputFile, SizesInMessages) {
  EXPECT_EQ(byte_size_text(512), "512 bytes");
  EXPECT_EQ(byte_size_text(12'345), "12 KB");
  EXPECT_EQ(byte_size_text(730'000'000), "730 MB");
  // The product is 4,107,000,000, beyond a signed 32-bit int, so the first factor is widened
  // before multiplying.
  EXPECT_EQ(byte_size_text(std::int64_t{37000} * 37000 * 3), "4.1 GB");
  const std::string text = too_large_text(37000, 37000, std::int64_t{37000} * 37000 * 3);
  // rfind from position 0 tests the beginning alone, because the memory figure that follows
  // differs between machines.
  EXPECT_EQ(text.rfind("image of 37000 x 37000 pixels needs 4.1 GB, more than the memory of this computer (", 0), 0u)
      << text;
}

}  // namespace
}  // namespace vt
