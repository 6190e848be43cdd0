// Removal of the plug-in's temporary export folder: only that folder, only when safe.
#include "app/merge/export_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/support.h"

namespace vt {
namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

TEST(ExportFolder, NamePattern) {
  EXPECT_TRUE(is_export_folder_name("/x/temp_lrexport2vantoral_0123456789"));
  EXPECT_TRUE(is_export_folder_name("temp_lrexport2vantoral_abcdefghij/"));
  EXPECT_FALSE(is_export_folder_name("/x/temp_lrexport2vantoral_012345678"));
  EXPECT_FALSE(is_export_folder_name("/x/temp_lrexport2vantoral_0123456789a"));
  EXPECT_FALSE(is_export_folder_name("/x/Pictures"));
  EXPECT_EQ(folder_of("/a/b/c.tif"), "/a/b");
  EXPECT_EQ(folder_of("c.tif"), ".");
}

class ExportFolderTest : public ::testing::Test {
 protected:
  std::string make_folder(const std::string& name, const std::vector<std::string>& files) {
    const std::string f = dir_.file(name);
    EXPECT_EQ(::mkdir(f.c_str(), 0700), 0);
    for (const auto& n : files) EXPECT_TRUE(vt::testing::write_file(f + "/" + n, "pixels"));
    return f;
  }
  vt::testing::TempDir dir_;
};

TEST_F(ExportFolderTest, FolderHoldingOnlyTheInputsIsRemoved) {
  const std::string f = make_folder("temp_lrexport2vantoral_0123456789", {"a.tif", "b.tif"});
  EXPECT_TRUE(remove_export_folder(f, {f + "/a.tif", f + "/b.tif"}));
  EXPECT_FALSE(exists(f));
}

TEST_F(ExportFolderTest, UserFilesAndOtherFoldersSurvive) {
  // A folder that also holds a file that was not loaded is left whole.
  const std::string f = make_folder("temp_lrexport2vantoral_0123456789", {"a.tif", "b.tif", "notes.txt"});
  EXPECT_FALSE(remove_export_folder(f, {f + "/a.tif", f + "/b.tif"}));
  EXPECT_TRUE(exists(f + "/notes.txt"));
  EXPECT_TRUE(exists(f + "/a.tif"));
  // A folder whose name does not match is never removed, whatever it holds.
  const std::string user = make_folder("Pictures", {"c.tif"});
  EXPECT_FALSE(remove_export_folder(user, {user + "/c.tif"}));
  EXPECT_TRUE(exists(user + "/c.tif"));
}

TEST_F(ExportFolderTest, SymbolicLinksAreNeverFollowed) {
  // A link named like the export folder, pointing at a user's folder.
  const std::string user = make_folder("Pictures", {"a.tif"});
  const std::string link = dir_.file("temp_lrexport2vantoral_0123456789");
  ASSERT_EQ(::symlink(user.c_str(), link.c_str()), 0);
  EXPECT_FALSE(remove_export_folder(link, {link + "/a.tif"}));
  EXPECT_TRUE(exists(user + "/a.tif"));
  // An export folder reached through a linked parent.
  const std::string real = make_folder("real", {});
  const std::string inner = real + "/temp_lrexport2vantoral_abcdefghij";
  ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
  ASSERT_TRUE(vt::testing::write_file(inner + "/a.tif", "x"));
  const std::string via = dir_.file("via");
  ASSERT_EQ(::symlink(real.c_str(), via.c_str()), 0);
  const std::string viaInner = via + "/temp_lrexport2vantoral_abcdefghij";
  EXPECT_FALSE(remove_export_folder(viaInner, {viaInner + "/a.tif"}));
  EXPECT_TRUE(exists(inner + "/a.tif"));
  // An input that is itself a link to a user's file.
  const std::string f = make_folder("temp_lrexport2vantoral_ABCDEFGHIJ", {});
  ASSERT_EQ(::symlink((user + "/a.tif").c_str(), (f + "/a.tif").c_str()), 0);
  EXPECT_FALSE(remove_export_folder(f, {f + "/a.tif"}));
  EXPECT_TRUE(exists(user + "/a.tif"));
}


TEST_F(ExportFolderTest, LoadedExportFilesAreDeletedThenTheEmptyFolder) {
  const std::string f = make_folder("temp_lrexport2vantoral_0123456789", {"a.tif", "b.tif"});
  EXPECT_EQ(remove_temporary_export_files({f + "/a.tif", f + "/b.tif"}), 2);
  EXPECT_FALSE(exists(f));
}

TEST_F(ExportFolderTest, AFolderThatHoldsMoreIsKept) {
  // The result saved under the default output path stays, and so does its folder; only the
  // files that were loaded go.
  const std::string f = make_folder("temp_lrexport2vantoral_0123456789", {"a.tif", "b.tif", "a_HDR.tif"});
  EXPECT_EQ(remove_temporary_export_files({f + "/a.tif", f + "/b.tif"}), 2);
  EXPECT_FALSE(exists(f + "/a.tif"));
  EXPECT_FALSE(exists(f + "/b.tif"));
  EXPECT_TRUE(exists(f + "/a_HDR.tif"));
}

TEST_F(ExportFolderTest, OnlyFoldersOfTheExactNameAreTouched) {
  const std::string user = make_folder("Pictures", {"a.tif"});
  const std::string nine = make_folder("temp_lrexport2vantoral_012345678", {"a.tif"});
  const std::string eleven = make_folder("temp_lrexport2vantoral_0123456789a", {"a.tif"});
  EXPECT_EQ(remove_temporary_export_files({user + "/a.tif", nine + "/a.tif", eleven + "/a.tif", "a.tif"}), 0);
  EXPECT_TRUE(exists(user + "/a.tif"));
  EXPECT_TRUE(exists(nine + "/a.tif"));
  EXPECT_TRUE(exists(eleven + "/a.tif"));
  // A sub-folder of an export folder is not one.
  const std::string f = make_folder("temp_lrexport2vantoral_0123456789", {});
  const std::string sub = f + "/sub";
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  ASSERT_TRUE(vt::testing::write_file(sub + "/a.tif", "x"));
  EXPECT_EQ(remove_temporary_export_files({sub + "/a.tif", f + "/sub"}), 0);
  EXPECT_TRUE(exists(sub + "/a.tif"));
}

TEST_F(ExportFolderTest, TemporaryFilesAreNeverDeletedThroughALink) {
  const std::string user = make_folder("Pictures", {"a.tif"});
  // The export folder is a link to the user's folder.
  const std::string link = dir_.file("temp_lrexport2vantoral_0123456789");
  ASSERT_EQ(::symlink(user.c_str(), link.c_str()), 0);
  EXPECT_EQ(remove_temporary_export_files({link + "/a.tif"}), 0);
  // Its parent is a link.
  const std::string real = make_folder("real", {});
  const std::string inner = real + "/temp_lrexport2vantoral_abcdefghij";
  ASSERT_EQ(::mkdir(inner.c_str(), 0700), 0);
  ASSERT_TRUE(vt::testing::write_file(inner + "/a.tif", "x"));
  const std::string via = dir_.file("via");
  ASSERT_EQ(::symlink(real.c_str(), via.c_str()), 0);
  EXPECT_EQ(remove_temporary_export_files({via + "/temp_lrexport2vantoral_abcdefghij/a.tif"}), 0);
  EXPECT_TRUE(exists(inner + "/a.tif"));
  // The file is a link to the user's file: neither is deleted, so the folder stays.
  const std::string f = make_folder("temp_lrexport2vantoral_ABCDEFGHIJ", {});
  ASSERT_EQ(::symlink((user + "/a.tif").c_str(), (f + "/a.tif").c_str()), 0);
  EXPECT_EQ(remove_temporary_export_files({f + "/a.tif"}), 0);
  EXPECT_TRUE(exists(user + "/a.tif"));
  EXPECT_TRUE(exists(f + "/a.tif"));
}

}  // namespace
}  // namespace vt
