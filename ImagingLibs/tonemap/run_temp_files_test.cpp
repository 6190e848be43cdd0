/*
 * Checks RunTempFiles on the real file system: the names, order and modes of its files, the
 * fallback to TMPDIR, refused names, and removal with its log text. Each test works under a
 * TempDir declared before the RunTempFiles objects, so that it is destroyed after them. Where the
 * destructor's own work is checked, an inner scope ends the object early and the checks follow.
 */
#include "tonemap/run_temp_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/capture.h"
#include "testing/support.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// lstat does not follow links, so a symbolic link in place of a file would fail the S_ISREG check.
mode_t mode_of(const std::string& p) {
  struct stat st;
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST(RunTempFiles, SixPrivateFilesInOrderRemovedAfterwards) {
  testing::TempDir base;
  // Declared outside the scope below because they are read after files is destroyed.
  std::string dir, first;
  {
    RunTempFiles files;
    ASSERT_EQ(files.create(base.path().c_str(), "com.example.run"), 0);
    ASSERT_EQ(files.count(), 6u);
    dir = files.folder();
    EXPECT_EQ(fs::path(dir).parent_path(), fs::path(base.path()));
    EXPECT_EQ(mode_of(dir) & 0777, 0700u);
    EXPECT_TRUE(S_ISDIR(mode_of(dir)));
    for (std::size_t i = 0; i < 6; ++i) {
      const std::string p = files.path(i);
      EXPECT_EQ(fs::path(p).parent_path(), fs::path(dir));
      EXPECT_EQ(fs::path(p).filename().string(), std::string("com.example.run") + kRunTempSuffixes[i]);
      EXPECT_TRUE(S_ISREG(mode_of(p)));
      EXPECT_EQ(mode_of(p) & 0777, 0600u);
    }
    OptimParam op{};
    // Set beforehand to show that fill leaves unrelated fields alone.
    op.nThreads = 4;
    files.fill(&op);
    EXPECT_EQ(op.useTempFiles, 1);
    EXPECT_EQ(op.nThreads, 4);
    EXPECT_EQ(op.sourceFile, nullptr);  // the source file is the caller's own
    const char* fields[6] = {op.uncompFileIn, op.tempPath1, op.tempPath2, op.tempPath3, op.tempPath4, op.tempPath5};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(fields[i], files.path(static_cast<std::size_t>(i)));
    first = files.path(0);
    // The engine writes into the files by path.
    std::ofstream(first, std::ios::binary) << "data";
  }
  EXPECT_FALSE(fs::exists(first));
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::is_empty(base.path()));
}

TEST(RunTempFiles, TwoRunsNeverShareNames) {
  testing::TempDir base;
  RunTempFiles a, b;
  ASSERT_EQ(a.create(base.path().c_str()), 0);
  ASSERT_EQ(b.create(base.path().c_str()), 0);
  EXPECT_NE(a.folder(), b.folder());
  EXPECT_TRUE(ends_with(a.path(0), std::string(kTempFilePrefix) + ".tm10.temp"));
  EXPECT_STRNE(a.path(5), b.path(5));
}

TEST(RunTempFiles, MissingFolderFallsBackToTmpdir) {
  testing::TempDir tmp;
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", tmp.path().c_str(), 1);
  RunTempFiles files;
  const int r = files.create((tmp.path() + "/no-such-folder").c_str(), "p");
  // Runs while TMPDIR still points at tmp. The folder of other is compared inside the lambda,
  // since the object is destroyed there.
  const int r2 = [&] {
    RunTempFiles other;
    return other.create(nullptr, "q") == 0 && fs::path(other.folder()).parent_path() == fs::path(tmp.path()) ? 0 : -1;
  }();
  // Restored before the assertions, because a failing ASSERT_EQ returns from the test and would
  // leave TMPDIR changed for later ones.
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  ASSERT_EQ(r, 0);
  EXPECT_EQ(r2, 0);
  EXPECT_EQ(fs::path(files.folder()).parent_path(), fs::path(tmp.path()));
}

TEST(RunTempFiles, RefusesPrefixesThatLeaveTheFolder) {
  testing::TempDir base;
  for (const char* prefix : {"../evil", "a/b", "", "..", "."}) {
    RunTempFiles files;
    EXPECT_EQ(files.create(base.path().c_str(), prefix), -1) << prefix;
    EXPECT_EQ(files.count(), 0u);
  }
  RunTempFiles files;
  EXPECT_EQ(files.create(base.path().c_str(), nullptr), -1);
  // p.ok is created before the suffix with a slash is refused, so this covers the removal of a
  // half-made set.
  EXPECT_EQ(files.create(base.path().c_str(), "p", {".ok", "/../x"}), -1);
  EXPECT_TRUE(fs::is_empty(base.path()));  // nothing left behind
}

TEST(RunTempFiles, OwnSuffixesAndLoggedFailedRemoval) {
  testing::TempDir base;
  RunTempFiles files;
  ASSERT_EQ(files.create(base.path().c_str(), "p", {".source.temp", ".fusion1.temp", ".fusion2.temp"}), 0);
  OptimParam op{};
  files.fill(&op);
  EXPECT_EQ(op.useTempFiles, 0);  // fewer than six files: the caller decides
  EXPECT_STREQ(op.tempPath2, files.path(2));
  EXPECT_EQ(op.tempPath3, nullptr);
  // A stray file in the private folder keeps it from being removed: the failure is logged.
  const std::string stray = files.folder() + "/stray";
  std::ofstream(stray) << "x";
  const std::string dir = files.folder();
  testing::CaptureFd err(2);
  files.remove();
  const std::string text = err.finish();
  // The exact match also proves that the three files went without a message: only the folder's
  // line was written.
  EXPECT_EQ(text, "Tried but failed to remove temporary file: " + dir + "\n");
  EXPECT_FALSE(fs::exists(dir + "/p.source.temp"));
}

}  // namespace
}  // namespace vt
