/*
 * Checks the problem texts against real files and folders made in a temporary directory, so the
 * errno values come from the system itself. The photo cases feed fileLoadProblem text, empty, cut
 * and signature-only files, then pass decoder codes to decodeProblem by hand. Permission cases
 * come last in their tests, because root passes such checks and the skip must not drop the rest.
 * The last test points HOME and XDG_CONFIG_HOME at its own folders and puts the old values back at
 * its end.
 */
#include "app/batch/batch_file_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "platform/image_decoder.h"
#include "testing/support.h"

namespace vt::app::batch {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

TEST(BatchFileChecksTest, WhyAFolderCannotTakeResults) {
  vt::testing::TempDir dir;
  ASSERT_TRUE(vt::testing::write_file(dir.file("plain"), "x"));
  EXPECT_EQ(folderWriteProblem(q(dir.path())), QString());
  EXPECT_EQ(folderWriteProblem(q(dir.file("missing"))), "No such folder");
  // A path that runs through a plain file fails with ENOTDIR, not ENOENT; both must give the same
  // text.
  EXPECT_EQ(folderWriteProblem(q(dir.file("plain") + "/below")), "No such folder");
  EXPECT_EQ(folderWriteProblem(QString()), "No such folder");
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where permission checks pass";
  // Mode 0500 allows reading and searching but not writing, so the W_OK part of the check fails.
  ASSERT_EQ(::mkdir(dir.file("locked").c_str(), 0500), 0);
  EXPECT_EQ(folderWriteProblem(q(dir.file("locked"))), "Permission denied");
  ::chmod(dir.file("locked").c_str(), 0700);
}

TEST(BatchFileChecksTest, WhyAPhotoCannotBeLoaded) {
  vt::testing::TempDir dir;
  const std::string jpeg = vt::testing::read_file(vt::testing::data_path("bracket_stilllife/ev+0.jpg"));
  // Makes sure the sample photo was really read; otherwise its half could be empty and repeat the
  // "empty.jpg" case.
  ASSERT_GT(jpeg.size(), 1000u);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // All the names end in .jpg, so the differing reasons can come only from the content. The text
  // matches no signature, the empty file stops at the zero-length read, the half photo reaches the
  // decoder, and the bare "8BPS" is a known kind with nothing behind it.
  const Case cases[] = {{"text.jpg", "these are words, not a photo", "not a supported image"},
                        {"empty.jpg", "", "truncated"},
                        {"half.jpg", jpeg.substr(0, jpeg.size() / 2), "truncated"},
                        {"psd.jpg", "8BPS", "damaged or not a supported image"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(vt::testing::write_file(dir.file(c.name), c.bytes));
    EXPECT_EQ(fileLoadProblem(q(dir.file(c.name))), c.reason) << c.name;
  }
  EXPECT_EQ(fileLoadProblem(q(dir.file("missing.jpg"))), "No such file");
  // For an unreadable file the given "x" is ignored and the file itself is examined.
  EXPECT_EQ(decodeProblem(q(dir.file("text.jpg")), vt::platform::kDecodeUnreadable, "x"), "not a supported image");
  EXPECT_EQ(decodeProblem(q(dir.file("half.jpg")), vt::platform::kDecodeCorrupt, "x"), "truncated");
  // This code has no case of its own, so the fallback comes back unchanged.
  EXPECT_EQ(decodeProblem(q(dir.file("half.jpg")), vt::platform::kDecodeNoMemory, "no memory"), "no memory");
  // A layout the decoder does not read: in its words, when it gave them.
  EXPECT_EQ(decodeProblem(q(dir.file("half.jpg")), vt::platform::kDecodeUnsupported, "TIFF YCbCr layout not supported"),
            "TIFF YCbCr layout not supported");
  // With no reason from the decoder, the general refusal takes its place.
  EXPECT_EQ(decodeProblem(q(dir.file("half.jpg")), vt::platform::kDecodeUnsupported, ""), "not a supported image");
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where permission checks pass";
  // Mode 0 makes the open itself fail, before any content is looked at.
  ASSERT_EQ(::chmod(dir.file("half.jpg").c_str(), 0), 0);
  EXPECT_EQ(fileLoadProblem(q(dir.file("half.jpg"))), "Permission denied");
}

TEST(BatchFileChecksTest, WhyAWriteFailedAndHowTheReportNamesIt) {
  vt::testing::TempDir dir;
  const QString inDir = q(dir.file("a.jpg"));
  // The writer's errno first; without one, what the folder shows.
  EXPECT_EQ(writeFailureReason(inDir, ENOSPC), "No space left on device");
  // An error of 0 means the writer left no errno, so the missing folder supplies the reason.
  EXPECT_EQ(writeFailureReason(q(dir.file("gone") + "/a.jpg"), 0), "No such folder");
  // The folder is writable and its disk has room, which leaves the general text.
  EXPECT_EQ(writeFailureReason(inDir, 0), "the file could not be written");
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((WriteFailure{inDir, "No space left on device"}.text()),
            "Could not save " + inDir + " - No space left on device");
}

// The folder a window offers on its first start always exists, or is empty.
TEST(BatchFileChecksTest, FirstStartSourceIsAFolderThatExists) {
  vt::testing::TempDir dir;
  const std::string home = dir.file("home"), config = dir.file("config");
  ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
  // Copies the value, since the pointer from getenv may not survive the setenv calls below. An
  // empty optional records that the variable was unset, which differs from set but empty.
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto savedHome = saved("HOME"), savedConfig = saved("XDG_CONFIG_HOME");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  EXPECT_EQ(firstStartSourceFolder(), q(home));  // no pictures folder yet
  ASSERT_EQ(::mkdir((home + "/Pictures").c_str(), 0700), 0);
  EXPECT_EQ(firstStartSourceFolder(), q(home + "/Pictures"));
  // The desktop's own name for the pictures folder, when it exists.
  ASSERT_TRUE(vt::testing::write_file(config + "/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
  // Pictures still exists here, but the desktop's setting replaces it as the candidate, so the
  // choice falls to the home folder.
  EXPECT_EQ(firstStartSourceFolder(), q(home));  // the desktop names Bilder, which does not exist yet
  ASSERT_EQ(::mkdir((home + "/Bilder").c_str(), 0700), 0);
  EXPECT_EQ(firstStartSourceFolder(), q(home + "/Bilder"));
  ::setenv("HOME", dir.file("nobody").c_str(), 1);
  // Neither the new home nor a pictures folder below it exists, so both candidates fail.
  EXPECT_EQ(firstStartSourceFolder(), QString());

  // The environment belongs to the whole process, so later tests would otherwise see these
  // folders.
  for (auto [name, value] : {std::pair{"HOME", savedHome}, std::pair{"XDG_CONFIG_HOME", savedConfig}}) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
}

}  // namespace
}  // namespace vt::app::batch
