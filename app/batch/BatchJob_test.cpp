// The job's defaults and the window's enabling rules, as tables over the model.
#include "app/batch/BatchJob.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/preferences.h"
#include "testing/qt_user_folders.h"

namespace vt::app::batch {
namespace {

// The missing case has to come first, because the key holds a value from the first setInt to the
// end of the test. The loop builds a new job after each store, since nbProc is read from the
// preference when the job is built.
TEST(BatchJobTest, WorkerCountComesFromTheCorePreference) {
  vt::testing::ScopedUserFolders folders;
  auto& prefs = vt::platform::Preferences::standard();
  EXPECT_EQ(defaultBatchJob().nbProc, 1);  // missing
  const struct {
    int stored, expected;
  } cases[] = {{64, 32}, {0, 1}, {-3, 1}, {4, 4}};
  for (const auto& c : cases) {
    prefs.setInt(QStringLiteral("MaxNumberOfCores"), c.stored);
    EXPECT_EQ(defaultBatchJob().nbProc, c.expected) << c.stored;
  }
}

TEST(BatchJobTest, LoadedWindowDefaults) {
  vt::testing::ScopedUserFolders folders;
  const BatchJob job = defaultBatchJob();
  // Index k means k + 1 photos per set, so index 2 shows "3".
  EXPECT_EQ(job.frameCount, 2);  // "3"
  EXPECT_EQ(job.ev, 7);          // "2"
  EXPECT_EQ(job.saveFormatLDR, 2);
  EXPECT_EQ(job.outColor, 1);
  EXPECT_EQ(job.advancedFramesNumber, 1);  // "5"
  EXPECT_EQ(job.wb, 0);
  EXPECT_TRUE(job.temperatureText.isEmpty());
  // operator[] on a QMap yields false for a name it doesn't hold, so the control name must match
  // the spelling used by the rules.
  EXPECT_FALSE(enabledControls(job)["txtTemperature"]);
  EXPECT_EQ(getMaxShift(job), 12.0f);
  EXPECT_EQ(job.namingOption, 3);
  EXPECT_TRUE(job.namingSuffix.isEmpty());
  // tmParam2 starts empty; the others hold their method's defaults for an HDR image.
  for (float v : job.customParams[1].v) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(job.customParams[0][1], 70.0f);
  // Index 1 is left out because that block belongs to method 2 and holds zeros, as checked above.
  // The comparison is bytewise, so d is zeroed first to give any bytes the defaults leave
  // untouched a known value.
  for (std::size_t i : {0u, 2u, 3u, 4u, 5u}) {
    vt::MethodSettings d{};
    vt::tmparam_default(kCustomMethods[i], 0, &d);
    EXPECT_EQ(std::memcmp(&d, &job.customParams[i], sizeof d), 0) << i;
  }
}

// A typed 0 is clamped to 1 and so reads "Very Mild"; "None" needs a strength of 0 that hasn't
// gone through the clamp. The table takes both sides of each border, such as 19 and 20.
TEST(BatchJobTest, DeghostingStrengthBandsAndLabelPlace) {
  EXPECT_EQ(clampDeghostingStrength(0), 1);
  EXPECT_EQ(deghostingBandName(clampDeghostingStrength(0)), "Very Mild");
  EXPECT_EQ(clampDeghostingStrength(250), 100);
  EXPECT_EQ(deghostingBandName(clampDeghostingStrength(250)), "Very Strong");
  const struct {
    int v;
    const char* band;
  } edges[] = {{0, "None"},    {1, "Very Mild"}, {19, "Very Mild"}, {20, "Mild"},   {39, "Mild"},
               {40, "Medium"}, {59, "Medium"},   {60, "Strong"},    {79, "Strong"}, {80, "Very Strong"}};
  for (const auto& e : edges) EXPECT_EQ(deghostingBandName(e.v), e.band) << e.v;

  // With the slider spanning 100 to 300, the inner bands are centred at 10, 30, 50 and 70 per cent
  // of its width: strength 20 gives 100 + 0.3 * 200 = 160. Strengths 0 and 80 use the slider's
  // edges instead.
  const double x = 100, w = 200;
  EXPECT_EQ(deghostingLabelPlacement(0, x, w).align, LabelPlacement::Left);
  EXPECT_EQ(deghostingLabelPlacement(0, x, w).x, 100);
  EXPECT_EQ(deghostingLabelPlacement(80, x, w).align, LabelPlacement::Right);
  EXPECT_EQ(deghostingLabelPlacement(80, x, w).x, 300);
  const struct {
    int v;
    double centre;
  } centres[] = {{1, 120}, {19, 120}, {20, 160}, {50, 200}, {79, 240}};
  for (const auto& c : centres) {
    EXPECT_EQ(deghostingLabelPlacement(c.v, x, w).align, LabelPlacement::Centre) << c.v;
    EXPECT_DOUBLE_EQ(deghostingLabelPlacement(c.v, x, w).x, c.centre) << c.v;
  }
}

TEST(BatchJobTest, EnablingRules) {
  BatchJob job;
  job.align = false;
  job.crop = false;
  changeAlign(job);
  EXPECT_TRUE(job.crop);  // alignment off forces cropping on
  job.align = true;
  changeAlign(job);
  EXPECT_TRUE(job.crop);  // and it stays on when alignment returns
  EXPECT_TRUE(enabledControls(job)["chkCrop"]);

  job.generateHDR = true;
  job.skipTonemapping = true;
  job.saveFormatLDR = 2;
  // The map is a snapshot of the job at the time of the call, so it is fetched again after every
  // change to the job.
  auto on = enabledControls(job);
  EXPECT_FALSE(on["selSaveAs"]);
  EXPECT_TRUE(on["txtQuality"]);  // the quality still follows the selected item
  job.saveFormatLDR = 0;
  on = enabledControls(job);
  EXPECT_FALSE(on["txtQuality"]);
  EXPECT_FALSE(on["stpQuality"]);
  job.skipTonemapping = false;
  EXPECT_TRUE(enabledControls(job)["selSaveAs"]);

  // The job's source path is still empty here, which keeps the choice of destination disabled
  // until a folder is set.
  EXPECT_FALSE(enabledControls(job)["mtrSelectDest"]);
  job.sourcePath = "/photos";
  EXPECT_TRUE(enabledControls(job)["mtrSelectDest"]);

  job.alignmentShift = 0;
  EXPECT_EQ(getMaxShift(job), 1.0f);

  job.processType = 0;
  on = enabledControls(job);
  EXPECT_TRUE(on["cmbPreset"]);
  EXPECT_FALSE(on["btnAddUpdateSettings"]);
  job.processType = 1;
  on = enabledControls(job);
  EXPECT_FALSE(on["cmbPreset"]);
  EXPECT_TRUE(on["btnAddUpdateSettings"]);
}

TEST(BatchJobTest, GroupingLabel) {
  // The label sits under the source list: it points up to it.
  EXPECT_EQ(afficheTexte(0), "Batch will merge ALL the files listed in the Source list above into one image.");
  EXPECT_EQ(afficheTexte(3), "Batch will merge 4 files at a time, from the Source list above.");
}

// The gap doubles every 25 slider steps: 0 gives 2^-1 = 0.5, 25 gives 1 and 50 gives 2. Whole
// values are shown without a decimal.
TEST(BatchJobTest, AutomaticDetectionControls) {
  EXPECT_DOUBLE_EQ(autoTimeGap(25), 1.0);
  EXPECT_DOUBLE_EQ(autoTimeGap(50), 2.0);
  EXPECT_DOUBLE_EQ(autoTimeGap(0), 0.5);
  EXPECT_EQ(autoTimeGapText(0), "0.5 seconds");
  EXPECT_EQ(autoTimeGapText(50), "2 seconds");
  EXPECT_EQ(autoTimeGapText(25), "1 second");  // 2^0: singular
  EXPECT_EQ(autoTimeGapText(40), "1.5 seconds");  // 2^0.6 = 1.516
  EXPECT_EQ(autoTimeGapText(110), "11 seconds");  // 2^3.4 = 10.56: above 9, no decimal
  EXPECT_EQ(autoFromItems(true), QStringList({"2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
  EXPECT_EQ(autoFromItems(false), QStringList({"3", "5", "7", "9", "11"}));
  // A minimum of 2 starts the upper list at 3, while a minimum of 5 with odd counts is itself
  // offered.
  EXPECT_EQ(autoToItems(2, true), QStringList({"3", "4", "5", "6", "7", "8", "9", "10", "11"}));
  EXPECT_EQ(autoToItems(5, false), QStringList({"5", "7", "9", "11"}));
}

// The mapping isn't symmetrical: 5000 belongs to no fixed item and lands on index 7, the last of
// the kWBItems entries, for which temperatureForWBIndex gives 0.
TEST(BatchJobTest, WhiteBalanceTemperatures) {
  EXPECT_EQ(temperatureForWBIndex(2), 5500);
  EXPECT_EQ(indexWBfromTemperature(0), 0);
  EXPECT_EQ(indexWBfromTemperature(-1), 1);
  EXPECT_EQ(indexWBfromTemperature(6500), 3);
  EXPECT_EQ(indexWBfromTemperature(5000), 7);
}

}  // namespace
}  // namespace vt::app::batch
