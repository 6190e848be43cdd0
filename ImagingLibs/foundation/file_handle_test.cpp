/*
 * Checks open_nofollow against real files in a temporary folder: what each accepted mode does to
 * the contents, which arguments are refused, and that a symbolic link is never followed. Refusals
 * are followed by a look at the file on disk, since a null handle alone would not show that
 * nothing was truncated or created.
 */
#include "foundation/file_handle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/support.h"

namespace vt {
namespace {

// Each handle lives in its own block, so that closing it flushes the data before the next step
// looks at the file.
TEST(OpenNofollow, ModesCreateReadAndTruncate) {
  testing::TempDir dir;
  const std::string path = dir.file("run.temp");
  {
    UniqueFile f = open_nofollow(path.c_str(), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite("abcdef", 1, 6, f.get()), 6u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // created private, whatever the umask allows
  {
    UniqueFile f = open_nofollow(path.c_str(), "rb");
    ASSERT_TRUE(f);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f.get()), 6u);
    EXPECT_EQ(std::string(buf, 6), "abcdef");
    EXPECT_EQ(std::fwrite("x", 1, 1, f.get()), 0u);  // read only
  }
  {
    UniqueFile f = open_nofollow(path.c_str(), "w+b");  // truncates, then reads back
    ASSERT_TRUE(f);
    ASSERT_EQ(std::fwrite("xyz", 1, 3, f.get()), 3u);
    // C requires a reposition between writing and reading on one update stream.
    std::rewind(f.get());
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f.get()), 3u);
    EXPECT_EQ(std::string(buf, 3), "xyz");
  }
  EXPECT_EQ(testing::read_file(path), "xyz");
  // Refused: other modes, null arguments, a missing file to read.
  for (const char* mode : {"r", "w", "ab", "r+b", ""}) EXPECT_FALSE(open_nofollow(path.c_str(), mode)) << mode;
  EXPECT_FALSE(open_nofollow(nullptr, "rb"));
  EXPECT_FALSE(open_nofollow(path.c_str(), nullptr));
  EXPECT_FALSE(open_nofollow(dir.file("missing").c_str(), "rb"));
  EXPECT_EQ(testing::read_file(path), "xyz");
}

TEST(OpenNofollow, PlantedLinkIsRefusedInEveryMode) {
  testing::TempDir dir;
  const std::string victim = dir.file("victim"), link = dir.file("run.temp");
  ASSERT_TRUE(testing::write_file(victim, "keep me"));
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  // Following the link in either write mode would truncate the victim, which the read below would
  // show as lost text.
  for (const char* mode : {"rb", "wb", "w+b"}) EXPECT_FALSE(open_nofollow(link.c_str(), mode)) << mode;
  EXPECT_EQ(testing::read_file(victim), "keep me");
  // A dangling link is not followed to create its target either.
  const std::string dangling = dir.file("dangling"), target = dir.file("created-through-link");
  ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
  EXPECT_FALSE(open_nofollow(dangling.c_str(), "wb"));
  // access fails only if the link's target was not created.
  EXPECT_NE(::access(target.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace vt
