// The source list and its sets on temporary folders of small generated photos.
#include "app/batch/batch_sources.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstring>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "app/batch/batch_test_fixture.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace vt::app::batch {
namespace {

using test::Exposure;
using test::writePhoto;

// Reduces paths to bare file names, so expectations don't depend on the temporary folder. A
// missing list and an empty one both come back empty.
QStringList names(const std::optional<QStringList>& paths) {
  QStringList out;
  for (const QString& p : paths.value_or(QStringList())) out << QFileInfo(p).fileName();
  return out;
}

class BatchSourcesTest : public ::testing::Test {
 protected:
  // Writes a one-byte file that is no image, so tests built on it exercise names, order and
  // grouping, not photo contents. Returns the full path.
  std::string touch(const std::string& name) {
    const std::string p = dir_.file(name);
    vt::testing::write_file(p, "x");
    return p;
  }
  QString folder() const { return QString::fromStdString(dir_.path()); }

  // Members are built in this order, so users_ is in place before defaultSourceServices() runs,
  // and it is torn down last.
  vt::testing::ScopedUserFolders users_;
  vt::testing::TempDir dir_;
  SourceServices io_ = defaultSourceServices();
};

TEST_F(BatchSourcesTest, FolderListingIsSortedByNumberWithoutHiddenFinderFilesOrFolders) {
  // Created in an order that is neither the listing order nor the name order.
  for (const char* n : {"IMG_10.CR2", ".DS_Store", "IMG_9.CR2", "IMG_100.CR2", "IMG_2.CR2"}) touch(n);
  ::mkdir(dir_.file("IMG_5.CR2").c_str(), 0700);  // a folder with a photo's name
  ::symlink(dir_.file("IMG_2.CR2").c_str(), dir_.file("IMG_3.CR2").c_str());
  BatchJob job;
  job.frameCount = 0;
  getAndSetPathListFromFolder(job, folder(), io_);
  // The symbolic link IMG_3.CR2 is listed under its own name, while the folder IMG_5.CR2 and
  // .DS_Store are left out. Comparing as plain text would put IMG_10 and IMG_100 ahead of IMG_2.
  EXPECT_EQ(names(job.pathList), QStringList({"IMG_2.CR2", "IMG_3.CR2", "IMG_9.CR2", "IMG_10.CR2", "IMG_100.CR2"}));
}

TEST_F(BatchSourcesTest, FixedCountGroupingAndFilter) {
  for (int i = 1; i <= 10; ++i) touch("IMG_" + std::to_string(i) + ".CR2");
  touch("notes.txt");
  BatchJob job;  // "3" per set
  job.sourcePath = folder();
  // The job keeps its default frame count, so ten photos give 10 / 3 = 3 full sets with one left
  // over. notes.txt must not be counted.
  rereadSource(job, io_);
  EXPECT_EQ(job.filteredPathList->size(), 10);  // the tenth is listed...
  EXPECT_EQ(job.bracketList, QList<int>({3, 3, 3}));  // ...but belongs to no set
  job.frameCount = 0;  // "All"
  // Regroups the list that is already loaded; the folder isn't read again after the frame count
  // changes.
  filterFileList(job, io_);
  EXPECT_EQ(job.bracketList, QList<int>({10}));
  job.filter = 2;  // "JPEG" over raw files
  filterFileList(job, io_);
  EXPECT_TRUE(job.filteredPathList.value_or(QStringList()).isEmpty());
  EXPECT_TRUE(job.bracketList.isEmpty());
}

// Rows are file type, filter code and whether the file passes. Filter 0 takes the listed non-zero
// types and rejects type 0, while filter 4 takes 11 and 23 but not 3.
TEST_F(BatchSourcesTest, FilterCodes) {
  const struct {
    int type, filter;
    bool kept;
  } cases[] = {{1, 0, true},   {0, 0, false},  {11, 0, true}, {1, 1, true},  {2, 1, false}, {2, 2, true},
               {3, 3, true},   {11, 3, false}, {11, 4, true}, {23, 4, true}, {3, 4, false}, {19, 7, true}};
  // The streamed type and filter identify the failing row.
  for (const auto& c : cases) EXPECT_EQ(passesFilter(c.type, c.filter), c.kept) << c.type << " " << c.filter;
  EXPECT_EQ(determineTypeFichier("/a/b.rwl"), 17);
  // Type 0 marks an extension that isn't accepted, which ties in with the {0, 0, false} row above:
  // even filter 0 drops it.
  EXPECT_EQ(determineTypeFichier("/a/b.hdr"), 0);
  // An upper-case extension gives the same type as a lower-case one.
  EXPECT_EQ(determineTypeFichier("/a/b.JPG"), 2);
}

TEST_F(BatchSourcesTest, SetsAcrossSubfoldersInterleave) {
  // Photo counts in the order of sub[]: B has 5, A10 has 4 and A9 has 6.
  const int counts[] = {5, 4, 6};
  const char* sub[] = {"B", "A10", "A9"};  // sorted: A9, A10, B
  for (int f = 0; f < 3; ++f) {
    ::mkdir(dir_.file(sub[f]).c_str(), 0700);
    // Files are created from the highest number down, so creation order can't pass for sorted
    // order.
    for (int i = counts[f]; i >= 1; --i) touch(std::string(sub[f]) + "/P" + std::to_string(i) + ".jpg");
  }
  ::mkdir(dir_.file("empty").c_str(), 0700);
  BatchJob job;
  // Deliberately not the code for three per set: rereading must replace it with the one matching
  // the three folders that hold photos.
  job.frameCount = 5;
  job.processSubfolders = true;
  job.subfolderProcess = 1;
  job.sourcePath = folder();
  rereadSource(job, io_);
  // The shortest folder, A10 with 4 photos, limits the number of sets: 4 sets of 3 folders make 12
  // paths. The empty folder neither counts as a member nor brings that minimum down to 0.
  ASSERT_EQ(job.pathList.size(), 12);
  EXPECT_EQ(job.frameCount, 2);  // "3"
  QStringList rel;
  // File names repeat across the folders, so paths relative to the source are compared instead.
  for (const QString& p : job.pathList) rel << QDir(folder()).relativeFilePath(p);
  EXPECT_EQ(rel.mid(0, 6), QStringList({"A9/P1.jpg", "A10/P1.jpg", "B/P1.jpg", "A9/P2.jpg", "A10/P2.jpg", "B/P2.jpg"}));
  // P5 of B and P5 and P6 of A9 have no partner in A10 and are dropped.
  EXPECT_EQ(rel.last(), "B/P4.jpg");
  EXPECT_EQ(job.bracketList, QList<int>({3, 3, 3, 3}));

  // Each sub-folder by itself: the table lists the folders.
  job.subfolderProcess = 0;
  rereadSource(job, io_);
  // The empty folder is listed here, although it added nothing to the interleaved sets.
  EXPECT_EQ(names(job.filteredPathList), QStringList({"A9", "A10", "B", "empty"}));
}

TEST_F(BatchSourcesTest, PartialFrames) {
  // 17 photos at 5 per shot make 3 whole shots, with IMG_16 and IMG_17 left over.
  for (int i = 1; i <= 17; ++i) touch("IMG_" + std::to_string(i) + ".jpg");
  BatchJob job;
  job.advancedBrackets = true;
  job.advancedFramesNumber = 1;  // 5 per shot
  // Offsets within a shot, counted from 0 and deliberately out of order; the result must still
  // follow file order.
  job.selectedFrames = {4, 0, 2};
  job.sourcePath = folder();
  rereadSource(job, io_);
  // Offsets 0, 2 and 4 of the second shot, which starts at IMG_6, give IMG_6, IMG_8 and IMG_10.
  // IMG_16 sits at offset 0 of an incomplete shot, so it isn't picked.
  EXPECT_EQ(names(job.filteredPathList), QStringList({"IMG_1.jpg", "IMG_3.jpg", "IMG_5.jpg", "IMG_6.jpg", "IMG_8.jpg",
                                                      "IMG_10.jpg", "IMG_11.jpg", "IMG_13.jpg", "IMG_15.jpg"}));
  EXPECT_EQ(job.bracketList, QList<int>({3, 3, 3}));
}

// Automatic detection over a fake metadata source: each path names its record.
class AutoDetectTest : public ::testing::Test {
 protected:
  // One fake photo. The type only chooses the path's extension: 2 gives .jpg, and other values
  // give .tif, which the fake service reports as type 1.
  struct Photo {
    double ev;  // the photo's EV is ev + 10 (-10: exactly 0)
    int second;
    bool hasF = true;
    int type = 2;
  };
  // Builds a job and its metadata records from scratch, then runs detection, so a test can call it
  // repeatedly. The results stay in job_ for sets() and picked().
  void run(const std::vector<Photo>& photos, int from = 3, int to = 5, bool even = false) {
    job_ = BatchJob();
    job_.advancedBrackets = true;
    job_.autoDetect = true;
    job_.autoFrom = from;
    job_.autoTo = to;
    job_.autoEven = even;
    job_.autoTimeDiff = 50;  // 2 s
    records_.clear();
    for (std::size_t i = 0; i < photos.size(); ++i) {
      // The index in the name keeps paths unique and lets picked() report photos by their position
      // in the input.
      const QString p = QStringLiteral("/p/%1.%2").arg(i).arg(photos[i].type == 2 ? "jpg" : "tif");
      MetadataBuf m{};
      // EV = -log2(t · ISO / N²) with t = 1 s and ISO 100: N = 10 · 2^(EV/2).
      const double ev = photos[i].ev + 10;
      m.numExposure = m.denExposure = 1;
      if (photos[i].hasF) {
        // The f-number is stored in thousandths. For ev 0 the EV is 10, so the numerator is 10000
        // · 32 = 320000 and N is 320; N² / 100 = 1024 = 2^10 gives EV 10 back. Without hasF both
        // fields stay 0.
        m.numAperture = static_cast<std::int32_t>(std::lround(10000.0 * std::pow(2.0, ev / 2)));
        m.denAperture = 1000;
      }
      m.iso = 0;  // read as 100
      std::snprintf(m.date_time, sizeof m.date_time, "2024:05:01 10:00:%02d", photos[i].second);
      records_[p] = m;
      job_.pathList << p;
    }
    SourceServices io;
    io.fileType = [](const QString& p) { return p.endsWith(".jpg") ? 2 : p.endsWith(".tif") ? 1 : 0; };
    io.metadata = [this](MetadataBuf* m, GpsInfo*, int*, const QString& p, int) { *m = records_[p]; };
    // A fixed clock keeps the outcome independent of the day the test runs.
    io.now = 1800000000;
    updateFileListAutoDetect(job_, io);
  }
  QList<int> sets() const { return job_.bracketList; }
  // Input positions of the photos placed in sets, in the order detection stored them.
  QStringList picked() const {
    QStringList out;
    for (const QString& p : job_.advancedSelectPathList.value_or(QStringList())) out << QFileInfo(p).baseName();
    return out;
  }
  BatchJob job_;
  std::map<QString, MetadataBuf> records_;
};

TEST_F(AutoDetectTest, OddSizesBetweenThreeAndFive) {
  run({{-2, 0}, {0, 0}, {2, 1}, {4, 1}});
  EXPECT_TRUE(sets().isEmpty());  // a run of 4 is even
  run({{-2, 0}, {0, 0}, {2, 1}, {4, 1}, {6, 2}});
  EXPECT_EQ(sets(), QList<int>({5}));
  run({{-2, 0}, {0, 0}, {2, 1}, {4, 1}, {6, 2}, {8, 2}, {-4, 3}, {-6, 3}});
  EXPECT_EQ(sets(), QList<int>({5, 3}));  // the 6th photo opens the next group
  EXPECT_EQ(picked(), QStringList({"0", "1", "2", "3", "4", "5", "6", "7"}));
}

TEST_F(AutoDetectTest, CloseExposureValuesAndTimeGapsSplit) {
  // 0.1 EV apart: the 4th photo cannot join the first group.
  run({{0, 0}, {2, 0}, {-2, 0}, {0.1, 1}, {2.1, 1}, {-2.1, 1}});
  // The tolerance is about 0.2 EV, so 0.1 counts as a repeat of 0 and opens a second group, whose
  // 2.1 and -2.1 are far enough from 0.1.
  EXPECT_EQ(sets(), QList<int>({3, 3}));
  // 3 s apart with a gap of 2 s.
  run({{0, 0}, {2, 1}, {-2, 4}, {4, 5}, {-4, 5}});
  // The first two photos form a group below the minimum of 3 and are dropped; the photo at 4 s
  // starts the one that counts.
  EXPECT_EQ(sets(), QList<int>({3}));
  EXPECT_EQ(picked(), QStringList({"2", "3", "4"}));
}

TEST_F(AutoDetectTest, PhotosWithoutExposureDataEndTheGroup) {
  // Without an f-number.
  run({{0, 0}, {2, 0}, {-2, 0}, {4, 0, false}, {-4, 0}, {6, 0}});
  // The last two photos form a group too small to keep. Skipping the fourth without ending the
  // group would give a set of 5 from 0, 2, -2, -4 and 6.
  EXPECT_EQ(sets(), QList<int>({3}));
  // EV exactly 0 (t = 1/100 s at f/1, ISO 100).
  run({{1, 0}, {3, 0}, {-2, 0}, {-10, 0}, {5, 0}, {7, 0}, {9, 0}});
  EXPECT_EQ(sets(), QList<int>({3, 3}));  // without the break: one set of 5 and a photo left over
  // Photo 3 ends one group without joining the next.
  EXPECT_EQ(picked(), QStringList({"0", "1", "2", "4", "5", "6"}));
}

TEST_F(AutoDetectTest, ZeroExposureNumeratorIsNoExposureData) {
  job_ = BatchJob();
  job_.autoDetect = job_.advancedBrackets = true;
  job_.autoTimeDiff = 50;
  job_.pathList = {"/p/0.jpg", "/p/1.jpg", "/p/2.jpg", "/p/3.jpg", "/p/4.jpg"};
  SourceServices io;
  io.fileType = [](const QString&) { return 2; };
  io.metadata = [](MetadataBuf* m, GpsInfo*, int*, const QString& p, int) {
    const int i = QFileInfo(p).baseName().toInt();
    // Exposure times double with the index: 1/1000, 2/1000 and 4/1000 s, then 0/1000, then
    // 16/1000. Neighbours are 1 EV apart, so closeness can't be what splits them.
    m->numExposure = i == 3 ? 0 : (1 << i);
    m->denExposure = 1000;
    m->numAperture = m->denAperture = 1;
    std::strcpy(m->date_time, "2024:05:01 10:00:00");
  };
  io.now = 1800000000;
  updateFileListAutoDetect(job_, io);
  // Photo 4 is left alone after the break and forms no set.
  EXPECT_EQ(job_.bracketList, QList<int>({3}));  // the 0/1000 s photo ends the group of 0, 1, 2
}

TEST_F(AutoDetectTest, GroupOpenAtTheEndBehindSkippedEntriesIsKept) {
  // Leaves job_ and records_ filled for the second detection below, which reuses them with a
  // filter.
  run({{0, 0}, {2, 0}, {-2, 0}, {4, 0, true, 1}});  // the last entry fails the type test
  job_.filter = 2;
  SourceServices io;
  io.fileType = [](const QString& p) { return p.endsWith(".jpg") ? 2 : 1; };
  io.metadata = [this](MetadataBuf* m, GpsInfo*, int*, const QString& p, int) { *m = records_[p]; };
  io.now = 1800000000;
  updateFileListAutoDetect(job_, io);
  // The skipped last entry never reaches the grouping step, so the open group has to be closed
  // after the loop. A single 3 also shows that the second run replaces the earlier sets instead of
  // adding to them.
  EXPECT_EQ(job_.bracketList, QList<int>({3}));
}

TEST_F(AutoDetectTest, DifferentFileTypesDoNotShareAGroup) {
  run({{0, 0}, {2, 0}, {-2, 0, true, 1}, {4, 0, true, 1}, {-4, 0, true, 1}, {6, 0, true, 1}});
  EXPECT_EQ(sets(), QList<int>({}));  // 2 JPEGs, then 4 TIFFs: neither odd and at least 3
  run({{0, 0}, {2, 0}, {-2, 0}, {4, 0, true, 1}, {-4, 0, true, 1}, {6, 0, true, 1}});
  // The exposures alone would let the first five photos form one set of 5; the change of type
  // after the third splits them.
  EXPECT_EQ(sets(), QList<int>({3, 3}));
}

TEST_F(BatchSourcesTest, DetectionReadsRealExifAndSkipsHostileFiles) {
  // Three bracketed shots 1 s apart per frame, 2 EV apart, then a truncated and a hostile file.
  const char* dates[] = {"2024:05:01 10:00:00", "2024:05:01 10:00:01", "2024:05:01 10:00:01"};
  // 1/60, 1/15 and 1/250 s: the middle exposure, then about 2 EV brighter and 2 EV darker.
  const int dens[] = {60, 15, 250};
  for (int s = 0; s < 3; ++s)
    for (int f = 0; f < 3; ++f) {
      Exposure e;
      e.expDen = dens[f];
      // Characters 14 and 15 are the minutes, which become 10, 15 and 20. Shots are thus about
      // five minutes apart, far beyond the 2 s gap.
      e.date = std::string(dates[f]).replace(14, 2, std::to_string(10 + s * 5));
      writePhoto(dir_.file("IMG_" + std::to_string(s * 3 + f + 1) + ".jpg"), e);
    }
  const std::string good = test::exifJpeg(Exposure());
  vt::testing::write_file(dir_.file("IMG_20.jpg"), good.substr(0, good.size() / 2));
  std::string hostile = good;
  // The first 24 bytes stay as written and the following ones, up to byte 59, become 0xff.
  for (std::size_t i = 24; i < hostile.size() && i < 60; ++i) hostile[i] = '\xff';
  vt::testing::write_file(dir_.file("IMG_21.jpg"), hostile);
  BatchJob job;
  job.advancedBrackets = job.autoDetect = true;
  job.autoTimeDiff = 50;
  job.sourcePath = folder();
  rereadSource(job, io_);
  EXPECT_EQ(job.bracketList, QList<int>({3, 3, 3}));
  // Neither damaged file appears in the table, and the nine readable photos keep their sets.
  EXPECT_EQ(job.filteredPathList->size(), 9);
}

TEST_F(BatchSourcesTest, ChoosingFilesTwiceAppends) {
  const QString a = writePhoto(dir_.file("a.jpg")), b = writePhoto(dir_.file("b.jpg"));
  const QString c = writePhoto(dir_.file("c.jpg"));
  BatchJob job;
  job.selectionType = 1;
  job.frameCount = 0;
  // Two separate calls: the second must add to the list, not replace it.
  addChosenFiles(job, {a, b}, io_);
  addChosenFiles(job, {c}, io_);
  EXPECT_EQ(names(job.filteredPathList), QStringList({"a.jpg", "b.jpg", "c.jpg"}));
  // Choosing files also moves the source path to the folder that holds them.
  EXPECT_EQ(job.sourcePath, folder());
}

TEST_F(BatchSourcesTest, UnlistableSourceGivesAnEmptyTable) {
  // The parent folder holds enough photos for a full set, so falling back to it would show up as a
  // non-empty table.
  for (int i = 1; i <= 3; ++i) touch("IMG_" + std::to_string(i) + ".jpg");
  BatchJob job;
  job.sourcePath = folder() + "/gone";
  ::mkdir(job.sourcePath.toStdString().c_str(), 0700);
  ::rmdir(job.sourcePath.toStdString().c_str());
  rereadSource(job, io_);
  EXPECT_TRUE(job.filteredPathList.value_or(QStringList()).isEmpty());
  EXPECT_TRUE(job.bracketList.isEmpty());
  job.sourcePath = QString::fromStdString(dir_.file("IMG_1.jpg"));  // a file, not a folder
  rereadSource(job, io_);
  EXPECT_TRUE(job.filteredPathList.value_or(QStringList()).isEmpty());
}

TEST_F(BatchSourcesTest, RemovalAndFilterKeepAdvancedSetsAligned) {
  // Partial frames over 3 shots of 3 (all rows): sets [3, 3, 3].
  for (int i = 1; i <= 9; ++i) touch("IMG_" + std::to_string(i) + (i == 4 ? ".tif" : ".jpg"));
  BatchJob job;
  job.advancedBrackets = true;
  job.advancedFramesNumber = 0;
  job.selectedFrames = {0, 1, 2};
  job.sourcePath = folder();
  rereadSource(job, io_);
  // The later steps count rows from this layout, so the test stops here if it differs.
  ASSERT_EQ(job.bracketList, QList<int>({3, 3, 3}));
  // Removing row 1 shrinks the first set; the later sets keep their photos.
  removeImages(job, {1}, io_);
  EXPECT_EQ(job.bracketList, QList<int>({2, 3, 3}));
  // Rows 2 to 4 are now the second set. Had the sizes stayed at 3, IMG_4 would have slid into the
  // first.
  EXPECT_EQ(names(job.filteredPathList).mid(2, 3), QStringList({"IMG_4.tif", "IMG_5.jpg", "IMG_6.jpg"}));
  // JPEG only: the set led by the TIFF goes with all its photos.
  job.filter = 2;
  filterFileList(job, io_);
  EXPECT_EQ(job.bracketList, QList<int>({2, 3}));
  // IMG_5 and IMG_6 are JPEGs yet go with their set, since the type of its first photo decides for
  // the whole set.
  EXPECT_EQ(names(job.filteredPathList), QStringList({"IMG_1.jpg", "IMG_3.jpg", "IMG_7.jpg", "IMG_8.jpg", "IMG_9.jpg"}));
  // Removing a whole set makes it vanish.
  removeImages(job, {0, 1}, io_);
  // The emptied set leaves no zero-sized entry behind.
  EXPECT_EQ(job.bracketList, QList<int>({3}));
  int total = 0;
  for (int s : job.bracketList) total += s;
  // Sets cover consecutive rows, so their sizes may never add up to more than the table holds.
  EXPECT_LE(total, job.filteredPathList->size());
}

// 3.19 lies 0.19 from 3 and counts as taken, while just over 3.2 does not. The extra 1e-4 keeps
// the check off the exact limit, where float rounding would decide. With no earlier values,
// nothing is taken.
TEST(BatchSourcesRules, EvAlreadyTaken) {
  EXPECT_TRUE(evAlreadyTaken({1.0f, 3.0f}, 3.19f));
  EXPECT_FALSE(evAlreadyTaken({1.0f, 3.0f}, 3.2f + 1e-4f));
  EXPECT_FALSE(evAlreadyTaken({}, 0.0f));
}

}  // namespace
}  // namespace vt::app::batch
