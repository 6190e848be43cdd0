#include "app/batch/batch_file_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>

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
  EXPECT_EQ(folderWriteProblem(q(dir.file("plain") + "/below")), "No such folder");
  EXPECT_EQ(folderWriteProblem(QString()), "No such folder");
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where permission checks pass";
  ASSERT_EQ(::mkdir(dir.file("locked").c_str(), 0500), 0);
  EXPECT_EQ(folderWriteProblem(q(dir.file("locked"))), "Permission denied");
  ::chmod(dir.file("locked").c_str(), 0700);
}

TEST(BatchFileChecksTest, WhyAPhotoCannotBeLoaded) {
  vt::testing::TempDir dir;
  const std::string jpeg = vt::testing::read_file(vt::testing::data_path("bracket_stilllife/ev+0.jpg"));
  ASSERT_GT(jpeg.size(), 1000u);
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {{"text.jpg", "these are words, not a photo", "not a supported image"},
                        {"empty.jpg", "", "truncated"},
                        {"half.jpg", jpeg.substr(0, jpeg.size() / 2), "truncated"},
                        {"psd.jpg", "8BPS", "damaged or not a supported image"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(vt::testing::write_file(dir.file(c.name), c.bytes));
    EXPECT_EQ(fileLoadProblem(q(dir.file(c.name))), c.reason) << c.name;
  }
  EXPECT_EQ(fileLoadProblem(q(dir.file("missing.jpg"))), "No such file");
  EXPECT_EQ(decodeProblem(q(dir.file("text.jpg")), vt::platform::kDecodeUnreadable, "x"), "not a supported image");
  EXPECT_EQ(decodeProblem(q(dir.file("half.jpg")), vt::platform::kDecodeCorrupt, "x"), "truncated");
  EXPECT_EQ(decodeProblem(q(dir.file("half.jpg")), vt::platform::kDecodeNoMemory, "no memory"), "no memory");
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where permission checks pass";
  ASSERT_EQ(::chmod(dir.file("half.jpg").c_str(), 0), 0);
  EXPECT_EQ(fileLoadProblem(q(dir.file("half.jpg"))), "Permission denied");
}

}  // namespace
}  // namespace vt::app::batch
