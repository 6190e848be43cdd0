// The remembered job through the real preferences file of a test folder.
#include "app/batch/batch_settings.h"

#include "app/batch/batch_file_checks.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "platform/preferences.h"
#include "testing/qt_user_folders.h"

namespace vt::app::batch {
namespace {

using vt::platform::Preferences;

// Builds a PresetParam of the size processList demands. The differing first value lets the list
// comparison notice swapped or mixed-up blocks.
QByteArray block(float first) {
  vt::MethodSettings s{};
  s[0] = first;
  return QByteArray(reinterpret_cast<const char*>(s.v), 80);
}

// With 40 presets and 8 categories the last valid indices are 39 and 7.
const RestoreLimits kLimits{40, 8};

// Each test gets its own fixture object and so its own user folders, which keeps stored values
// from leaking between tests. The helpers either go through a full save and reload or plant a
// hand-made dictionary and restore it.
class BatchSettingsTest : public ::testing::Test {
 protected:
  // Fetched anew on every call, because roundTrip resets the standard object between writing and
  // reading.
  Preferences& prefs() { return Preferences::standard(); }
  // Saves, forgets the open preferences and restores into a fresh job.
  BatchJob roundTrip(const BatchJob& job) {
    saveBatchSettings(job, prefs());
    // Without this reset the values could come from the object still in memory, and the test would
    // say nothing about the file.
    Preferences::resetStandard();
    BatchJob back;
    readDefaultFolders(back, prefs());
    EXPECT_TRUE(restoreBatchSettings(back, prefs(), kLimits));
    return back;
  }
  void store(const QVariantMap& d) { prefs().setDictionary("BatchBracketedSettings", d); }
  // Restores into a fresh job, so a refused value shows up as the BatchJob default. The return
  // value is left to the tests that are about it.
  BatchJob restored() {
    BatchJob job;
    restoreBatchSettings(job, prefs(), kLimits);
    return job;
  }
  vt::testing::ScopedUserFolders users_;
};

// Values such as frame count 4 and quality 77 differ from the defaults 2 and 90, so a key lost on
// the way is noticed.
TEST_F(BatchSettingsTest, EveryKeyRoundTripsThroughTheFile) {
  BatchJob job;
  job.processType = 1;
  job.listRequestedHdrProcesses = QList<PresetRecord>{
      PresetRecord{{"PresetName", "Vibrant"}, {"PresetMethod", 3}, {"PresetParam", block(4)},
                   {"SettingType", "Preset"}, {"PresetCategory", QStringList{"Artistic"}}},
      PresetRecord{{"PresetName", "Ruridez Uvozozor Custom Settings 01"}, {"PresetMethod", 1},
                   {"PresetParam", block(9)}, {"SettingType", "Custom Settings"}}};
  job.saveCustomSettings = true;
  job.frameCount = 4;
  job.align = true;
  job.alignmentType = 1;
  job.crop = false;
  job.perspective = true;
  job.ca = true;
  job.nr = true;
  job.whoNR = 2;
  job.nrStrength = 120;
  job.ghost = true;
  job.deghostingStrength = 73;
  job.outColor = 2;
  job.generateHDR = true;
  // Survives only because generateHDR is also set; the restore drops it otherwise.
  job.skipTonemapping = true;
  job.selectionType = 1;
  job.processSubfolders = true;
  job.subfolderProcess = 1;
  job.destinationType = 1;
  job.saveFormatLDR = 0;
  job.saveFormatHDR = 1;
  job.jpegQuality = 77;
  // 4 would not round-trip, since the restore turns it into 2.
  job.namingOption = 5;
  job.resize = true;
  job.resizeWidth = 1600;
  job.resizeHeight = 1200;
  job.sourcePath = "/photos/in";
  job.destPath = "/photos/out";

  const BatchJob back = roundTrip(job);
  // Shows that the save reached the disk, not just the open preferences object.
  EXPECT_TRUE(QFileInfo(QString::fromStdString(users_.configHome()) + "/VantoralPro/VantoralPro.conf").isFile());
  EXPECT_EQ(back.processType, 1);
  ASSERT_TRUE(back.listRequestedHdrProcesses);
  EXPECT_EQ(*back.listRequestedHdrProcesses, *job.listRequestedHdrProcesses);
  EXPECT_TRUE(back.saveCustomSettings);
  EXPECT_EQ(back.frameCount, 4);
  EXPECT_TRUE(back.align);
  EXPECT_EQ(back.alignmentType, 1);
  EXPECT_FALSE(back.crop);
  EXPECT_TRUE(back.perspective);
  EXPECT_TRUE(back.ca);
  EXPECT_TRUE(back.nr);
  EXPECT_EQ(back.whoNR, 2);
  EXPECT_EQ(back.nrStrength, 120);
  EXPECT_TRUE(back.ghost);
  EXPECT_EQ(back.deghostingStrength, 73);
  EXPECT_EQ(back.outColor, 2);
  EXPECT_TRUE(back.generateHDR);
  EXPECT_TRUE(back.skipTonemapping);
  EXPECT_EQ(back.selectionType, 1);
  EXPECT_TRUE(back.processSubfolders);
  EXPECT_EQ(back.subfolderProcess, 1);
  EXPECT_EQ(back.destinationType, 1);
  EXPECT_EQ(back.saveFormatLDR, 0);
  EXPECT_EQ(back.saveFormatHDR, 1);
  EXPECT_EQ(back.jpegQuality, 77);
  EXPECT_EQ(back.namingOption, 5);
  EXPECT_TRUE(back.resize);
  EXPECT_EQ(back.resizeWidth, 1600);
  EXPECT_EQ(back.resizeHeight, 1200);
  EXPECT_EQ(back.sourcePath, "/photos/in");
  EXPECT_EQ(back.destPath, "/photos/out");

  // The stored forms of the composite keys.
  const QVariantMap d = prefs().dictionaryForKey("BatchBracketedSettings");
  // Both sub-folder switches are on: 1 + 2 = 3.
  EXPECT_EQ(d.value("ProcessSubfolders").toInt(), 3);
  job.processType = 0;
  // The job still holds its two presets, but a single-preset job stores the empty string in place
  // of the list.
  EXPECT_EQ(batchSettingsDictionary(job).value("ListHdrProcesses"), QVariant(QString()));
  job.processSubfolders = false;
  // With processSubfolders off only the second bit remains: 0 + 2 = 2.
  EXPECT_EQ(batchSettingsDictionary(job).value("ProcessSubfolders").toInt(), 2);

  // The single-preset side.
  BatchJob once;
  once.processType = 0;
  // 12 and 3 lie below the limits 40 and 8, so both come back.
  once.lastSelectedPreset = 12;
  once.presetCategoryFilter = 3;
  const BatchJob onceBack = roundTrip(once);
  EXPECT_EQ(onceBack.processType, 0);
  EXPECT_EQ(onceBack.lastSelectedPreset, 12);
  EXPECT_EQ(onceBack.presetCategoryFilter, 3);
  // The list key is not even read for a single-preset job.
  EXPECT_FALSE(onceBack.listRequestedHdrProcesses);
}

// Every store() replaces the whole dictionary, so each check sees only the keys it names and the
// BatchJob defaults for the rest.
TEST_F(BatchSettingsTest, RangeRules) {
  const auto noise = [&](int v) {
    store({{"NoiseSettings", QVariantMap{{"NeedNoiseReduction", 1}, {"NoiseReductionStrength", v}}}});
    return restored().nrStrength;
  };
  // 40 and 151 fall outside 50 to 150 and leave the default 100; the two limits themselves are
  // accepted.
  EXPECT_EQ(noise(40), 100);
  EXPECT_EQ(noise(151), 100);
  EXPECT_EQ(noise(50), 50);
  EXPECT_EQ(noise(150), 150);
  const auto quality = [&](int v) {
    store({{"SaveJpegQuality", v}});
    return restored().jpegQuality;
  };
  // The same pattern for quality: 9 and 101 leave the default 90, while the lower limit 10 is
  // taken.
  EXPECT_EQ(quality(9), 90);
  EXPECT_EQ(quality(101), 90);
  EXPECT_EQ(quality(10), 10);
  // The skip switch is stored as on, but it may not come back without the 32-bit output.
  store({{"SkipHdrProcessing", 1}, {"Create32bitHDR", 0}});
  EXPECT_FALSE(restored().skipTonemapping);
  const auto resize = [&](int w, int h) {
    store({{"BatchBracketedResizeOptions", QVariantMap{{"NeedResize", 1}, {"ResizeToWidth", w}, {"ResizeToHeight", h}}}});
    return restored();
  };
  // NeedResize is 1, yet this exact pair is treated as resizing not set.
  EXPECT_FALSE(resize(1000, 1000).resize);
  // The width 99 is under the minimum of 100, so the height 2000 is dropped with it. Resizing
  // still goes on, with the default 1000 by 1000.
  const BatchJob narrow = resize(99, 2000);
  EXPECT_TRUE(narrow.resize);
  EXPECT_EQ(narrow.resizeWidth, 1000);
  EXPECT_EQ(narrow.resizeHeight, 1000);
  // White balance and temperature are never restored.
  store({{"RawConversionSettings", QVariantMap{{"WB", 3}, {"Temperature", 6500}, {"OutputColorSpace", 0}}}});
  const BatchJob wb = restored();
  EXPECT_EQ(wb.wb, 0);
  EXPECT_TRUE(wb.temperatureText.isEmpty());
  EXPECT_EQ(wb.outColor, 0);
  store({{"NamingOption", 4}});
  EXPECT_EQ(restored().namingOption, 2);
  store({{"ProcessType", 1}, {"ListHdrProcesses", QString()}});
  const BatchJob emptyList = restored();
  EXPECT_TRUE(emptyList.processMultiple());
  // value_or lets an absent list and an empty one both satisfy the check.
  EXPECT_TRUE(emptyList.listRequestedHdrProcesses.value_or(QList<PresetRecord>()).isEmpty());
  // Both values equal their item counts, the first index past the end, and so fall back to 0.
  store({{"ProcessType", 0}, {"LastSelectedPreset", 40}, {"PresetCategoryFilter", 8}});
  EXPECT_EQ(restored().lastSelectedPreset, 0);
  EXPECT_EQ(restored().presetCategoryFilter, 0);
}

// Good keys sit among the bad ones: quality 55 and selection type 1 must arrive, which shows that
// a refused value does not stop the reading.
TEST_F(BatchSettingsTest, ValuesOfTheWrongKindAreIgnoredKeyByKey) {
  store({{"FrameCount", "five"},
         {"SaveJpegQuality", 55},
         {"NeedCAReduction", QVariantList{1}},
         {"ProcessType", 1},
         {"ListHdrProcesses", QVariantList{QVariantMap{{"PresetName", "x"}, {"PresetParam", QByteArray(40, 0)}}}},
         {"AlignmentSettings", "not a dictionary"},
         {"SelectionType", 1}});
  const BatchJob job = restored();
  EXPECT_EQ(job.frameCount, 2);
  EXPECT_EQ(job.jpegQuality, 55);
  EXPECT_FALSE(job.ca);
  EXPECT_FALSE(job.listRequestedHdrProcesses);  // a 40-byte PresetParam: the list is ignored
  // The text in place of the alignment dictionary skips the whole group, leaving the default true.
  EXPECT_TRUE(job.align);
  EXPECT_EQ(job.selectionType, 1);
  prefs().setString("BatchBracketedSettings", "junk");
  // The temporary job exists only to give the reference parameter an object; it lives until the
  // end of the statement. Junk under the main key must be reported as nothing restored.
  EXPECT_FALSE(restoreBatchSettings(*std::make_unique<BatchJob>(), prefs(), kLimits));
}

TEST_F(BatchSettingsTest, StickySettingsOffRestoresNothing) {
  BatchJob job;
  job.jpegQuality = 33;
  saveBatchSettings(job, prefs());
  prefs().setString("BatchStickySettings", "NO");
  BatchJob back;
  EXPECT_FALSE(restoreBatchSettings(back, prefs(), kLimits));
  // The stored 33 must not arrive; 90 is the default.
  EXPECT_EQ(back.jpegQuality, 90);
  EXPECT_TRUE(prefs().exists("BatchBracketedSettings"));  // still stored
}

TEST_F(BatchSettingsTest, DefaultFoldersKeepTheirPlaces) {
  BatchJob destOnly;
  destOnly.destPath = "/photos/out";
  saveBatchSettings(destOnly, prefs());
  // The unset source keeps its slot as an empty string, so the destination stays at index 1.
  EXPECT_EQ(prefs().arrayForKey("BatchDefaultFolders"), QVariantList({QString(), QString("/photos/out")}));
  BatchJob back;
  readDefaultFolders(back, prefs());
  EXPECT_TRUE(back.sourcePath.isEmpty());  // never read as the source
  EXPECT_EQ(back.destPath, "/photos/out");
  // A one-element array from earlier versions still means a source.
  prefs().setArray("BatchDefaultFolders", QVariantList{QString("/old/source")});
  BatchJob old;
  readDefaultFolders(old, prefs());
  EXPECT_EQ(old.sourcePath, "/old/source");
  EXPECT_TRUE(old.destPath.isEmpty());
  // Nothing stored: the first-start folder, one that exists.
  prefs().remove("BatchDefaultFolders");
  BatchJob first;
  readDefaultFolders(first, prefs());
  EXPECT_EQ(first.sourcePath, firstStartSourceFolder());
  // An empty path is allowed because the machine running the test may offer no such folder.
  EXPECT_TRUE(first.sourcePath.isEmpty() || QFileInfo(first.sourcePath).isDir());
}

}  // namespace
}  // namespace vt::app::batch
