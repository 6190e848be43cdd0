/*
 * Tests temporary files and their private folder on the real file system, looking at what lies on
 * disk with lstat as well as at what the objects report. The first three tests put a
 * PrivateTempFolder inside a TempDir of their own and hand it to TempFile::create; the last goes
 * through the folder shared by the process and so has to change TMPDIR. Declaration order matters:
 * TempDir first, then the private folder, then the files, so that destruction removes files before
 * the folder that holds them.
 */
#include "platform/temp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/method_settings.h"
#include "testing/support.h"

namespace vt::platform {
namespace {

using vt::testing::TempDir;

// Gives the mode of a symbolic link itself, not of its target. The mask drops the file type bits:
// 040700 for a folder becomes 0700. A failed lstat gives 0, which matches none of the modes
// expected here.
mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A dangling symbolic link counts as existing, since lstat does not follow it.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(TempFiles, PrivateFolderIs0700AndFilesAre0600) {
  TempDir dir;
  std::string folder;
  {
    PrivateTempFolder priv(dir.path());
    std::string err;
    ASSERT_TRUE(priv.path(&folder, &err)) << err;
    // rfind with position 0 can match only at the start, so 0 means the path has this prefix.
    EXPECT_EQ(folder.rfind(dir.path() + "/" + kTempFilePrefix + ".", 0), 0u) << folder;
    EXPECT_EQ(mode_of(folder), 0700u);
    struct stat st;
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());

    TempFile a = TempFile::create("", ".exr.temp", kTempFilePrefix, priv, &err);
    ASSERT_TRUE(a.ok()) << err;
    EXPECT_EQ(a.path(), folder + "/" + kTempFilePrefix + ".exr.temp");
    EXPECT_EQ(mode_of(a.path()), 0600u);
    ASSERT_EQ(::write(a.fd(), "abc", 3), 3);

    // The name is taken: a random decimal number follows it.
    TempFile b = TempFile::create("", ".exr.temp", kTempFilePrefix, priv, &err);
    ASSERT_TRUE(b.ok()) << err;
    const std::string stem = folder + "/" + kTempFilePrefix + ".exr.temp";
    ASSERT_GT(b.path().size(), stem.size());
    EXPECT_EQ(b.path().compare(0, stem.size(), stem), 0);
    // The search starts just past the stem, so npos means digits only. An empty tail would give
    // npos too, which is why the size is checked first.
    EXPECT_EQ(b.path().find_first_not_of("0123456789", stem.size()), std::string::npos) << b.path();
    EXPECT_EQ(mode_of(b.path()), 0600u);
    // The second creation neither truncated nor replaced the first file.
    EXPECT_EQ(vt::testing::read_file(a.path()), "abc");

    // remove() reports and deletes; keep() leaves the file; the destructor removes the rest.
    const std::string aPath = a.path();
    EXPECT_TRUE(a.remove());
    EXPECT_FALSE(exists(aPath));
    TempFile c = TempFile::create("", ".source.temp", kTempFilePrefix, priv, &err);
    ASSERT_TRUE(c.ok()) << err;
    // Copies, because path() returns a reference to the object's own string and b is moved from
    // below.
    const std::string cPath = c.path(), bPath = b.path();
    c.keep();
    { TempFile gone = std::move(b); }
    // Ownership went with the move: the file is gone although b itself is still alive.
    EXPECT_FALSE(exists(bPath));
    EXPECT_TRUE(exists(cPath));
    ::unlink(cPath.c_str());
  }
  EXPECT_FALSE(exists(folder)) << "the empty private folder stays behind";
}

TEST(TempFiles, APlantedSymbolicLinkIsNeverFollowed) {
  TempDir dir;
  const std::string given = dir.file("chosen");  // the preference FolderTemporaryFiles
  ASSERT_EQ(::mkdir(given.c_str(), 0700), 0);
  const std::string victim = dir.file("victim");
  ASSERT_TRUE(vt::testing::write_file(victim, "keep me"));
  // Nothing exists under this name. Opening a link to it with O_CREAT but without O_EXCL would
  // create the target.
  const std::string dangling = dir.file("would-be-created");
  const std::string name = std::string(kTempFilePrefix) + ".exr.temp";
  ASSERT_EQ(::symlink(victim.c_str(), (given + "/" + name).c_str()), 0);
  ASSERT_EQ(::symlink(dangling.c_str(), (given + "/" + std::string(kTempFilePrefix) + ".source.temp").c_str()), 0);

  PrivateTempFolder priv(dir.path());
  for (const char* suffix : {".exr.temp", ".source.temp"}) {
    SCOPED_TRACE(suffix);
    std::string err;
    TempFile f = TempFile::create(given, suffix, kTempFilePrefix, priv, &err);
    ASSERT_TRUE(f.ok()) << err;
    EXPECT_EQ(f.path().rfind(given + "/", 0), 0u);  // in the given folder, under another name
    EXPECT_NE(base_name(f.path()), std::string(kTempFilePrefix) + suffix);
    struct stat st;
    ASSERT_EQ(::lstat(f.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Had the link been followed, this byte would show up in the victim or in the dangling target
    // checked below.
    ASSERT_EQ(::write(f.fd(), "x", 1), 1);
  }
  EXPECT_EQ(vt::testing::read_file(victim), "keep me");
  EXPECT_FALSE(exists(dangling));
  EXPECT_TRUE(priv.current().empty()) << "the given folder was used, no private one made";

  // A given folder that does not exist falls back on the private folder.
  std::string err;
  TempFile g = TempFile::create(dir.file("none"), ".exr.temp", kTempFilePrefix, priv, &err);
  ASSERT_TRUE(g.ok()) << err;
  EXPECT_EQ(g.path().rfind(priv.current() + "/", 0), 0u);
  // Names with a folder in them are refused.
  EXPECT_FALSE(TempFile::create(given, "/../x.temp", kTempFilePrefix, priv, &err).ok());
  EXPECT_FALSE(TempFile::create(given, ".temp", "../x", priv, &err).ok());
  EXPECT_FALSE(TempFile::create(given, ".temp", "", priv, &err).ok());
}

TEST(TempFiles, AFolderOpenToOthersOrNotOursIsRefusedAndNotUsed) {
  TempDir dir;
  PrivateTempFolder priv(dir.path());
  std::string folder, err;
  ASSERT_TRUE(priv.path(&folder, &err)) << err;

  struct Case {
    const char* what;
    mode_t mode;
  };
  // Any single bit under 077 is enough: 0750 leaves 050 and 0704 leaves only 04.
  for (const Case& c : {Case{"open to all", 0777}, Case{"open to the group", 0750}, Case{"readable by others", 0704}}) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    std::string got;
    EXPECT_FALSE(priv.path(&got, &err));
    EXPECT_NE(err.find("open to other users"), std::string::npos) << err;
    TempFile f = TempFile::create("", ".exr.temp", kTempFilePrefix, priv, &err);
    EXPECT_FALSE(f.ok());
    EXPECT_FALSE(exists(folder + "/" + kTempFilePrefix + ".exr.temp"));
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // A refusal does not stick: the same object accepts the folder once its mode is 0700 again.
  EXPECT_TRUE(priv.path(nullptr, &err)) << err;

  if (::geteuid() == 0) {  // only root can give the folder away
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(priv.path(nullptr, &err));
    EXPECT_NE(err.find("belongs to another user"), std::string::npos) << err;
    EXPECT_FALSE(TempFile::create("", ".exr.temp", kTempFilePrefix, priv, &err).ok());
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  }

  // The folder swapped for a symbolic link to another folder: refused.
  const std::string elsewhere = dir.file("elsewhere");
  // Owned by this user with mode 0700, so it would pass if the link were followed; only the link
  // itself can cause the refusal.
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::rename(folder.c_str(), dir.file("moved").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), folder.c_str()), 0);
  EXPECT_FALSE(priv.path(nullptr, &err));
  EXPECT_FALSE(TempFile::create("", ".exr.temp", kTempFilePrefix, priv, &err).ok());
  EXPECT_FALSE(exists(elsewhere + "/" + kTempFilePrefix + ".exr.temp"));

  // A folder that has gone is made again, under a new name.
  ASSERT_EQ(::unlink(folder.c_str()), 0);
  std::string again;
  ASSERT_TRUE(priv.path(&again, &err)) << err;
  EXPECT_NE(again, folder);
  EXPECT_EQ(mode_of(again), 0700u);
}

TEST(TempFiles, TheProcessFolderLivesUnderTmpdir) {
  TempDir dir;
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the string getenv returned; `old` then serves only to
  // tell unset from empty.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);
  std::string err;
  // The process folder is made on first use, so TMPDIR must be set before this call.
  TempFile f = TempFile::create("", ".source.temp", &err);
  // Restored ahead of the assertions, since a failing ASSERT_TRUE returns at once and would leave
  // TMPDIR changed.
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  ASSERT_TRUE(f.ok()) << err;
  EXPECT_EQ(f.path().rfind(dir.path() + "/" + kTempFilePrefix + ".", 0), 0u) << f.path();
  EXPECT_EQ(base_name(f.path()), std::string(kTempFilePrefix) + ".source.temp");
  // The file must go first, because rmdir takes only an empty folder.
  EXPECT_TRUE(f.remove());
  ::rmdir(process_temp_folder().current().c_str());
}

}  // namespace
}  // namespace vt::platform
