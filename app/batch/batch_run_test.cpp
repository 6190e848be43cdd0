// The run's control flow, counts and report over faked set steps, on temporary folders.
#include "app/batch/batch_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace vt::app::batch {
namespace {

// Holds the three keys that the run reads from an entry; tests remove a key to make a malformed
// one.
PresetRecord entry(const QString& name, int method, const QString& type = kSettingTypePreset) {
  PresetRecord r;
  r.insert(QStringLiteral("PresetName"), name);
  r.insert(QStringLiteral("PresetMethod"), method);
  r.insert(QStringLiteral("SettingType"), type);
  return r;
}

// Stands in for the imaging: each step records what it was asked and returns what the test
// configured. No photo is opened and no result is written, so file names in the tests need not
// exist.
struct FakeSteps : BatchSetSteps {
  std::map<QString, BatchProcessResult> results;  // by preset name; default: an image
  BatchSetLoad load;
  BatchMergeResult merge = BatchMergeResult::Written;
  bool writeOk = true;
  // Called from inside the merge or process step, which lets a test request a stop at an exact
  // point without a second thread.
  std::function<void()> duringMerge, duringProcess;
  QStringList alerts, saved, removed, processed, customSaved;
  QList<int> setNumbers, depths;
  QString resultsDir;
  // Folder name to its photo list and set sizes, served by listFolder() during a walk.
  std::map<QString, std::pair<QStringList, QList<int>>> folders;

  // Two codes are enough to make a mixed set: a .tif among .jpg files gets 0 against 1.
  int fileType(const QString& p) override { return p.endsWith(QLatin1String(".jpg")) ? 1 : 0; }
  void listFolder(BatchJob& job, const QString& folder) override {
    job.filteredPathList = folders[folder].first;
    job.bracketList = folders[folder].second;
  }
  BatchSetLoad loadSet(BatchSetInfo& set, QString&) override {
    // Recorded before the result is known, so sets that are abandoned after loading appear here
    // too.
    setNumbers << set.number;
    return load;
  }
  BatchMergeResult mergeAndWriteHdr(BatchSetInfo& set, const QString& ext) override {
    // The path is set before the hook runs, because a stop requested in the merge must still find
    // a file to remove.
    set.hdrPath = QStringLiteral("Set%1%2").arg(set.number).arg(ext);
    if (duringMerge) duringMerge();
    return merge;
  }
  QString resultName(const BatchSetInfo& set, const PresetRecord& e, const QString& ext) override {
    return QStringLiteral("Set%1%2%3").arg(set.number).arg(e.value("PresetName").toString()).arg(ext);
  }
  BatchProcessResult process(BatchSetInfo&, const PresetRecord& e, float) override {
    const QString name = e.value("PresetName").toString();
    processed << name;
    // The hook does not change the outcome: the image is still returned, so the run saves it
    // before it looks at the stop flag.
    if (duringProcess) duringProcess();
    // This name stands for a process that gives nothing; the default result has kind None. It is
    // tested before the results map, so an entry there would have no effect.
    if (name == QLatin1String("M13")) return {};
    auto it = results.find(name);
    // A preset with no configured result succeeds, so tests list only the failures.
    return it != results.end() ? it->second : BatchProcessResult{BatchProcessResult::Image, 0, 16};
  }
  bool saveResult(BatchSetInfo& set, const PresetRecord&, const QString& path, int depth) override {
    // Fills in path and reason as the interface asks, so the run reports these and not its own
    // fallback.
    if (!writeOk) {
      set.writeFailure = {path, QStringLiteral("No space left on device")};
      return false;
    }
    saved << path;
    depths << depth;
    return true;
  }
  bool saveCustomSettings(BatchSetInfo&, const PresetRecord& e) override {
    customSaved << e.value("PresetName").toString();
    return true;
  }
  bool removeFile(const QString& p) override {
    removed << p;
    return true;
  }
  void alert(const QString& title, const QString& message) override { alerts << title + "|" + message; }
};

// Each test gets its own temporary folder, but runs within one test share it, so their results
// folders count up from 1.
class BatchRunTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  // Two sets of three photos, saved beside the source as JPEG. Method 10 is outside the tone
  // mapping range, so no HDR file is merged unless a test asks for one. Alignment is off, which
  // keeps its line out of the report texts compared below.
  BatchJob job() const {
    BatchJob j = defaultBatchJob();
    j.sourcePath = dir.path();
    j.destinationType = 0;
    j.align = false;
    j.filteredPathList = QStringList{"a1.jpg", "a2.jpg", "a3.jpg", "b1.jpg", "b2.jpg", "b3.jpg"};
    j.bracketList = {3, 3};
    j.listRequestedHdrProcesses = QList<PresetRecord>{entry("Default", 10)};
    j.saveFormatLDR = kJpegIndex;
    return j;
  }
  QString res(int n) const { return dir.filePath(QStringLiteral("VantoralResults%1").arg(n)); }
};

TEST_F(BatchRunTest, EndLinesAndResultsFolders) {
  FakeSteps steps;
  BatchRun first(job());
  // One result for each of the two sets.
  EXPECT_EQ(first.run(steps), 2);
  EXPECT_EQ(first.resPath(), res(1));
  EXPECT_TRUE(first.report().endsWith("*** Batch successfully completed ***\r\nResults are in:\r" + res(1) + "\r\n"));
  // Compared as one piece, which also proves that no exposure note, noise, alignment or merge line
  // comes between loading and processing.
  EXPECT_TRUE(first.report().contains("> Loading 3 images starting from a1.jpg \r\n> Processing with Preset Default ...\r\n"));

  // A second run over the same source makes the next folder; errors give the completion line.
  FakeSteps failing;
  BatchJob j = job();
  j.listRequestedHdrProcesses = QList<PresetRecord>{entry("Default", 10), entry("M13", 13, kSettingTypeCustom)};
  BatchRun second(j);
  EXPECT_EQ(second.run(failing), 2);
  EXPECT_EQ(second.resPath(), res(2));
  // M13 gives nothing in both sets, and Default still succeeds in both: 2 errors beside 2 files.
  EXPECT_EQ(second.errors(), 2);
  EXPECT_EQ(failing.processed, (QStringList{"Default", "M13", "Default", "M13"}));
  // The two spaces are expected: a custom entry puts a single space where a preset puts " Preset".
  EXPECT_TRUE(second.report().contains("> Processing with  M13 ...\r\n## Error when processing with M13\r\n"));
  EXPECT_TRUE(second.report().endsWith("*** Batch completed - 2 error(s)  0 warning(s)\r\nResults are in:\r" + res(2) + "\r\n"));

  // Nothing written.
  FakeSteps none;
  // Code -4 selects the memory message, once per set, and with no file written the closing line
  // changes as well.
  none.results["Default"] = {BatchProcessResult::ErrorCode, -4, 0};
  BatchRun third(job());
  EXPECT_EQ(third.run(none), 0);
  EXPECT_TRUE(third.report().contains("## Not enough memory to process bracketed set # 2\r\n"));
  EXPECT_TRUE(third.report().endsWith("*** Batch could not proceed\r\n"));
  EXPECT_EQ(third.errors(), 2);
}

TEST_F(BatchRunTest, AResultsFolderThatCannotBeCreatedStopsTheRun) {
  // A plain file takes the first name. The search for a free name looks for folders only, so it
  // still picks this one and the creation then fails.
  QFile f(res(1));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  FakeSteps steps;
  BatchRun run(job());
  EXPECT_EQ(run.run(steps), 0);
  // The whole report is compared, so no set was started. The reason is taken from strerror() to
  // match the wording of the system the test runs on.
  EXPECT_EQ(run.report(),
            "## Could not create directory " + res(1) + " - " + QString::fromLocal8Bit(std::strerror(EEXIST)) +
                " - Batch stopped\r\n*** Batch could not proceed\r\n");
  EXPECT_EQ(run.errors(), 1);
  EXPECT_TRUE(steps.processed.isEmpty());
}

TEST_F(BatchRunTest, DestinationChecks) {
  const QString hint = " - Cannot run batch.\r\n\r\nPlease choose a destination location or check option Same as source.\r\n\r\n";
  struct Case { QString dest; QString message; } cases[] = {
      {QString(), "Destination folder empty" + hint},
      {dir.filePath("missing"), "Destination folder does not exist" + hint},
  };
  QFile plain(dir.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  for (const Case& c : cases) {
    // The missing folder is tried a second time as an existing plain file, which must give the
    // same message since it is no folder either. The empty destination simply runs twice.
    for (const QString& dest : {c.dest, c.dest.isEmpty() ? c.dest : plain.fileName()}) {
      BatchJob j = job();
      // With no source path the source check is skipped, and type 1 keeps the given destination
      // from being replaced.
      j.sourcePath.clear();
      j.destinationType = 1;
      j.destPath = dest;
      FakeSteps steps;
      BatchRun run(j);
      EXPECT_EQ(run.run(steps), 0);
      EXPECT_EQ(steps.alerts, QStringList{"Error|" + c.message});
      EXPECT_TRUE(steps.processed.isEmpty());
      // A folder that does not exist is named in the report with the reason.
      EXPECT_EQ(run.report(), (dest.isEmpty() ? QString()
                                              : "## Error: Cannot write into the destination folder " + dest +
                                                    " - No such folder - Batch not started\r\n") +
                                  "*** Batch could not proceed\r\n");
    }
  }
}

TEST_F(BatchRunTest, StopDuringAProcessOrAMerge) {
  {
    FakeSteps steps;
    BatchJob j = job();
    j.listRequestedHdrProcesses = QList<PresetRecord>{entry("Default", 10), entry("Other", 11)};
    BatchRun run(j);
    // Fires in the first process of set 1. That result is saved, then neither the second entry nor
    // set 2 starts.
    steps.duringProcess = [&] { run.requestStop(); };
    EXPECT_EQ(run.run(steps), 1);
    EXPECT_EQ(steps.saved, QStringList{"Set1Default.jpg"});  // finished and saved
    // A stop during a process leaves the flag set for finish(), so nothing follows this line, not
    // even the results folder.
    EXPECT_TRUE(run.report().endsWith("> Processing with Preset Default ...\r\n*** Batch stopped by user\r\n"));
    // finish() has taken the flag, so a later run of the same object would not stop at once.
    EXPECT_FALSE(run.stopRequested());
  }
  {
    FakeSteps steps;
    BatchJob j = job();
    j.generateHDR = true;
    BatchRun run(j);
    steps.duringMerge = [&] { run.requestStop(); };
    // The merge had already reported a written file when the stop was seen, so it counts and the
    // results folder is named.
    EXPECT_EQ(run.run(steps), 1);  // the HDR file
    EXPECT_TRUE(steps.processed.isEmpty());
    // A stopped run names its results but never says it completed.
    EXPECT_TRUE(run.report().endsWith("> Merging 3 source images into HDR file...\r\n*** Batch stopped by user\r\n"
                                      "Results are in:\r" + res(2) + "\r\n"));  // the first block made 1
    EXPECT_FALSE(run.report().contains("completed"));
  }
  // Without "Create 32-bit HDR file" the set's HDR file is no result: a stop during the merge
  // or during a process removes it, as the set's end does.
  for (const bool duringMerge : {true, false}) {
    SCOPED_TRACE(duringMerge);
    FakeSteps steps;
    BatchJob j = job();
    j.generateHDR = false;
    // Methods 1 and 2 are tone mapping, which forces a merge although no HDR file was requested.
    j.listRequestedHdrProcesses = QList<PresetRecord>{entry("Default", 1), entry("Other", 2)};
    BatchRun run(j);
    (duringMerge ? steps.duringMerge : steps.duringProcess) = [&] { run.requestStop(); };
    run.run(steps);
    EXPECT_TRUE(run.report().contains("*** Batch stopped by user\r\n")) << run.report().toStdString();
    // Comparing the whole list also shows that the file is removed once, not again at the set's
    // end.
    EXPECT_EQ(steps.removed, QStringList{"Set1.hdr"});
  }
}

TEST_F(BatchRunTest, SetChecks) {
  {
    BatchJob j = job();
    j.filteredPathList = QStringList{"a1.jpg", "a2.jpg", "a3.jpg", "a4.tif", "b1.jpg", "b2.jpg", "b3.jpg"};
    // Sizes 4, 3, 3 over 7 photos: the first set is mixed because of a4.tif, the second is good,
    // and the third would start at 7, past the end.
    j.bracketList = {4, 3, 3};
    FakeSteps steps;
    BatchRun run(j);
    EXPECT_EQ(run.run(steps), 1);
    const QString r = run.report();
    EXPECT_EQ(r.count("## Can not combine"), 1);
    EXPECT_TRUE(r.contains("## Can not combine 4 images in set # 1 - Image files do not have the same file extension.\r\n"
                           "> Loading 4 images starting from a1.jpg \r\n"));
    EXPECT_EQ(steps.setNumbers, (QList<int>{1, 2}));  // the mixed set is loaded, then abandoned
    EXPECT_EQ(steps.processed.size(), 1);
    EXPECT_TRUE(r.contains("## Error: Set # 3 refers to files that are not in the source list - set skipped.\r\n"));
    // One error for the odd photo and one for the skipped set.
    EXPECT_EQ(run.errors(), 2);
  }
  {
    BatchJob j = job();
    j.filteredPathList = QStringList{};
    j.bracketList = {};
    FakeSteps steps;
    BatchRun run(j);
    EXPECT_EQ(run.run(steps), 0);
    // An empty list is reported once and loads nothing.
    EXPECT_EQ(run.report(), "## Error: No image files found.\r\n*** Batch could not proceed\r\n");
    EXPECT_EQ(run.errors(), 1);
  }
}

TEST_F(BatchRunTest, MalformedEntriesAreSkippedSilently) {
  PresetRecord noMethod = entry("A", 10), noName = entry("B", 10);
  noMethod.remove("PresetMethod");
  noName.remove("PresetName");
  BatchJob j = job();
  // One set of three leaves the other three photos over; they are noted in the report but add no
  // error, which the zero count below relies on.
  j.bracketList = {3};
  // Missing method, missing name, then 0 and 16 just outside the range; 15 is the highest method
  // that runs.
  j.listRequestedHdrProcesses = QList<PresetRecord>{noMethod, noName, entry("C", 0), entry("D", 16), entry("E", 15)};
  FakeSteps steps;
  BatchRun run(j);
  EXPECT_EQ(run.run(steps), 1);
  EXPECT_EQ(steps.processed, QStringList{"E"});
  EXPECT_EQ(run.errors(), 0);
}

TEST_F(BatchRunTest, SaveDepthAndExtension) {
  // The second row stays at 8 bits despite a 16-bit set because its method is below 10; the third
  // gets 16 from the set, since its method is 10.
  struct Case { int selSaveAs, bps, method, depth; const char* ext; } cases[] = {
      {0, 8, 1, 16, ".tif"}, {1, 16, 2, 8, ".tif"}, {2, 16, 10, 16, ".jpg"}, {1, 8, 11, 8, ".tif"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(batchSaveDepth(c.selSaveAs, c.bps, c.method), c.depth) << c.selSaveAs << " " << c.method;
    EXPECT_EQ(batchResultExtension(c.selSaveAs), QString(c.ext));
    BatchJob j = job();
    j.bracketList = {3};
    j.saveFormatLDR = c.selSaveAs;
    j.listRequestedHdrProcesses = QList<PresetRecord>{entry("P", c.method)};
    FakeSteps steps;
    steps.load.bps = c.bps;
    BatchRun run(j);
    run.run(steps);
    // The run works out the depth for methods below 10 with its own expression, so it is checked
    // apart from batchSaveDepth(). Both must change together.
    EXPECT_EQ(steps.depths, QList<int>{c.depth});
    EXPECT_EQ(steps.saved, QStringList{QString("Set1P") + c.ext});
  }
}

TEST_F(BatchRunTest, HdrFileKindAndIntermediateRemoval) {
  // The middle row asks for format 1 without a requested HDR file: the intermediate is still .hdr
  // and is removed afterwards.
  struct Case { bool generate; int format; const char* hdr; bool removed; } cases[] = {
      {true, 1, "Set1.exr", false}, {false, 1, "Set1.hdr", true}, {true, 0, "Set1.hdr", false},
  };
  for (const Case& c : cases) {
    BatchJob j = job();
    j.bracketList = {3};
    j.generateHDR = c.generate;
    j.saveFormatHDR = c.format;
    j.listRequestedHdrProcesses = QList<PresetRecord>{entry("Default", 2)};
    FakeSteps steps;
    BatchRun run(j);
    // The HDR file and the tone mapped image. The count is the same in each row, so a file that is
    // removed later still counts.
    EXPECT_EQ(run.run(steps), 2);
    EXPECT_EQ(steps.removed, c.removed ? QStringList{c.hdr} : QStringList{});
  }
}

TEST_F(BatchRunTest, HdrOnlyJobWritesTheHdrFiles) {
  BatchJob j = job();
  j.generateHDR = true;
  // Processes are left out when this flag and generateHDR are both set; here the list is empty as
  // well.
  j.skipTonemapping = true;
  j.listRequestedHdrProcesses = QList<PresetRecord>{};
  FakeSteps steps;
  BatchRun run(j);
  // One HDR file per set, enough for the run to close as completed without any process.
  EXPECT_EQ(run.run(steps), 2);
  EXPECT_TRUE(steps.processed.isEmpty());
  EXPECT_TRUE(run.report().contains("*** Batch successfully completed ***\r\n"));
}

TEST_F(BatchRunTest, FailedWritesAreErrorsNotSuccesses) {
  BatchJob j = job();
  j.saveCustomSettings = true;
  j.listRequestedHdrProcesses = QList<PresetRecord>{entry("Natural", 10, kSettingTypeCustom)};
  FakeSteps steps;
  steps.writeOk = false;
  BatchRun run(j);
  EXPECT_EQ(run.run(steps), 0);
  // One failed write per set, each an error and none a success.
  EXPECT_EQ(run.errors(), 2);
  EXPECT_TRUE(run.report().contains("## Could not save Set1Natural.jpg - No space left on device\r\n"));
  // Custom settings are saved only after their image, so a failed image leaves no settings call.
  EXPECT_TRUE(steps.customSaved.isEmpty());
  EXPECT_TRUE(run.report().endsWith("*** Batch could not proceed\r\n"));
}

TEST_F(BatchRunTest, SubfoldersOneByOneNumberSetsByFolder) {
  BatchJob j = job();
  j.processSubfolders = true;
  j.subfolderProcess = 0;
  j.destinationType = 1;
  j.destPath = dir.path();
  // The walk replaces the photo list from job() with each folder's own, so the six default photos
  // play no part.
  j.arrFolders = QStringList{"f0", "f1", "f2"};
  FakeSteps steps;
  steps.folders["f0"] = {QStringList{"a.jpg", "b.jpg", "c.jpg", "d.jpg"}, {2, 2}};
  // An empty folder in the middle gives one error, and the walk goes on to f2.
  steps.folders["f1"] = {QStringList{}, {}};
  steps.folders["f2"] = {QStringList{"e.jpg", "f.jpg"}, {2}};
  BatchRun run(j);
  EXPECT_EQ(run.run(steps), 3);
  // Both sets of f0 share number 0, and f2 keeps its index 2 although f1 ran no set.
  EXPECT_EQ(steps.setNumbers, (QList<int>{0, 0, 2}));
  // With sub-folder processing the results go straight into the destination, with no numbered
  // folder.
  EXPECT_EQ(run.resPath(), dir.path());
  EXPECT_EQ(run.report().count("## Error: No image files found.\r\n"), 1);
}

}  // namespace
}  // namespace vt::app::batch
