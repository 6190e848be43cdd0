/*
 * Exercises the plug-in's rules through direct calls, with no window or host needed. Several tests
 * run a table of cases through one loop and print the input on failure. Validation, merge and
 * preview messages are compared as full strings, so a change of wording must be made here too,
 * while result messages are checked by their parts. The settings tests build their blocks with
 * blockWith and put a map behind a lambda in place of the host's store. Each test creates its own
 * data, so their order does not matter.
 */
#include "VantoralPlugIn/plugin_rules.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <cstring>

namespace vt::plugin {
namespace {

// Covers a count inside the range, one above the cap, a missing one and two below 1. The machine's
// own count varies, so sessionWorkerCount is only held to the limits.
TEST(PlugInRules, WorkerCountIsTheProcessorCountWithinOneToThirtyTwo) {
  EXPECT_EQ(workerCountFor(16), 16);
  EXPECT_EQ(workerCountFor(48), 32);
  EXPECT_EQ(workerCountFor(std::nullopt), 1);
  EXPECT_EQ(workerCountFor(0), 1);
  EXPECT_EQ(workerCountFor(-3), 1);
  EXPECT_GE(sessionWorkerCount(), 1);
  EXPECT_LE(sessionWorkerCount(), 32);
}

// The second path has both names with another folder between them, and the third ends at
// Containers, where no next component exists. The last one starts at the root, which shows that
// the leading slash adds no component of its own.
TEST(PlugInRules, SandboxNeedsContainersFollowedByTheHostId) {
  const QString host = "com.example.photohost";
  struct Case {
    const char* path;
    bool sandboxed;
  } cases[] = {
      {"/home/u/Library/Containers/com.example.photohost/Data/share", true},
      {"/home/u/Containers/other.app/com.example.photohost", false},
      {"/home/u/Containers", false},
      {"/home/u/.local/share", false},
      {"/Containers/com.example.photohost", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isSandboxedPath(c.path, host), c.sandboxed) << c.path;
  EXPECT_EQ(appFolderFor("/d", true), "/d/Plug-Ins/VantoralPro");
  EXPECT_EQ(appFolderFor("/d", false), "/d/VantoralPro");
}

// Neighbours such as 880 and 881, 1520 and 1521, or 700 and 701 sit on the two sides of a limit,
// so changing a <= to < would fail here. The 1024 x 1024 case fixes the treatment of squares: they
// use the portrait limits for maxLevel but may still reach -3.
TEST(PlugInRules, PreviewLevelBoundsFollowTheThresholds) {
  struct Case {
    int w, h, min, max;
  } cases[] = {
      {3000, 2000, -3, 4}, {2000, 3000, -2, 4}, {600, 400, -2, 0},   {880, 500, -2, 0},
      {881, 500, -2, 1},   {1056, 500, -3, 1},  {1267, 500, -3, 2},  {1520, 500, -3, 3},
      {1521, 500, -3, 4},  {500, 700, -2, 0},   {500, 701, -2, 1},   {500, 840, -2, 1},
      {500, 1008, -2, 2},  {500, 1209, -2, 3},  {500, 1210, -2, 4},  {300, 511, -1, 0},  {200, 255, 0, 0},
      {1024, 1024, -3, 3},
  };
  for (const Case& c : cases) {
    const PreviewLevels b = previewLevelBounds(c.w, c.h);
    EXPECT_EQ(b.minLevel, c.min) << c.w << "x" << c.h;
    EXPECT_EQ(b.maxLevel, c.max) << c.w << "x" << c.h;
  }
  // Portrait input never goes below -2.
  EXPECT_EQ(previewLevelBounds(2000, 3000).minLevel, -2);
  // The bounds of 600 x 400 are -2 and 0, so a stored 3 is cut to 0.
  EXPECT_EQ(startPreviewLevel(3, previewLevelBounds(600, 400)), 0);
  EXPECT_EQ(startPreviewLevel(QVariant(), previewLevelBounds(600, 400)), 0);
  // Too low a value is raised to the lower bound, which is -3 for 3000 x 2000.
  EXPECT_EQ(startPreviewLevel(-9, previewLevelBounds(3000, 2000)), -3);
}

// Calls that leave out the photo or the reason check the fallback wording. Code -9 has no case of
// its own and stands for the default branch.
TEST(PlugInRules, ValidationMessagesByCode) {
  EXPECT_EQ(validationMessage(-3), "Images do not have the same width and height. Can not merge into HDR image");
  EXPECT_EQ(validationMessage(-5), "Images do not have the same bit depth. Can not merge into HDR image");
  // The photo that differs, and how, after the message.
  EXPECT_EQ(validationMessage(-5, "d.tif", "d.tif has 16 bits per channel; the first photo, c.tif, has 8"),
            "Images do not have the same bit depth. Can not merge into HDR image: d.tif has 16 bits per channel; the "
            "first photo, c.tif, has 8");
  EXPECT_EQ(validationMessage(-6),
            "Images do not have the same number or color channels. Can not merge into HDR image");
  // Too small: the photo's size and the least the tone mapping takes.
  EXPECT_EQ(validationMessage(-7, "a.tif", "a.tif is 9 x 400 pixels; each side must be at least 10 pixels"),
            "Images are too small: a.tif is 9 x 400 pixels; each side must be at least 10 pixels");
  // Without a photo the message has a text of its own instead of a size.
  EXPECT_EQ(validationMessage(-7), "Images are too small: there is no photo to read");
  // Loading failures name the photo, say what went wrong, then their code.
  EXPECT_EQ(validationMessage(-2, "f.tif", "TIFF with 32-bit floating point samples not supported"),
            "Error while loading - f.tif is neither an 8-bit nor a 16-bit image (TIFF with 32-bit floating point "
            "samples not supported) - error code: -2");
  // No reason is given, so the stock explanation appears; the next call replaces it with the
  // decoder's words.
  EXPECT_EQ(validationMessage(-4, "x.tif"),
            "Error while loading - x.tif could not be read: it is damaged or not a supported image - error code: -4");
  EXPECT_EQ(validationMessage(-4, "lab.tif", "TIFF in Lab colour not supported"),
            "Error while loading - lab.tif could not be read: TIFF in Lab colour not supported - error code: -4");
  // With no name either, the text says "a photo".
  EXPECT_EQ(validationMessage(-4),
            "Error while loading - a photo could not be read: it is damaged or not a supported image - error code: -4");
  EXPECT_EQ(validationMessage(-8), "Error while loading - the host gave no editable file for a photo - error code: -8");
  EXPECT_EQ(validationMessage(-9), "Error while loading - error code: -9");
}

// A failed merge or preview says what failed, then its code.
TEST(PlugInRules, MergeAndPreviewErrorMessagesSayWhatFailed) {
  // The messages are made while the table is built, and the loop only compares. Alignment appears
  // three times because its words depend on the code, with -1 standing for codes that have none of
  // their own. PhotoUnreadable and PhotosChanged are given -4 to show that this code does not
  // bring in memory wording for them.
  const struct {
    QString message, expected;
  } cases[] = {
      {mergeErrorMessage(MergeFailure::PhotoUnreadable, -4),
       "Error while merging into HDR - a photo could no longer be read - error code: -4"},
      {mergeErrorMessage(MergeFailure::PhotosChanged, -4),
       "Error while merging into HDR - a photo no longer has the size it had when it was checked - error code: -4"},
      {mergeErrorMessage(MergeFailure::NoMemoryForPhotos, -4),
       "Error while merging into HDR - there is not enough memory to hold the photos - error code: -4"},
      {mergeErrorMessage(MergeFailure::Alignment, -4),
       "Error while merging into HDR - there is not enough memory to align the photos - error code: -4"},
      {mergeErrorMessage(MergeFailure::Alignment, -5),
       "Error while merging into HDR - the aligned photos have no area in common - error code: -5"},
      {mergeErrorMessage(MergeFailure::Alignment, -1),
       "Error while merging into HDR - the photos could not be aligned - error code: -1"},
      {mergeErrorMessage(MergeFailure::Merge, -3),
       "Error while merging into HDR - the photos could not be merged into one HDR image - error code: -3"},
      {previewErrorMessage(-4, true, false),
       "Error while generating initial preview - there is not enough memory for the preview - error code: -4"},
      {previewErrorMessage(-1, true, true),
       "Error while generating initial preview for pseudo-HDR - the full-size image is missing or incomplete - "
       "error code: -1"},
      {previewErrorMessage(-4, false, false),
       "Error while generating preview - there is not enough memory for the preview - error code: -4"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

// A full-size rendering that gave no result says that nothing was saved, why in words, then
// its code, for every code the rendering or the aberration reduction after it can give: memory
// is named for -4 alone, each of the fusion's kept-photo faults by a reason of its own, and
// every other code of a method as a method that gave no image.
TEST(PlugInRules, ResultErrorMessagesSayNothingWasSavedAndWhy) {
  const QString head = "The result could not be made and was not saved - ";
  // The reason of a message that says nothing was saved and ends with its code.
  const auto reasonOf = [&](RenderFailure stage, int code) {
    // Cuts the reason out from between the fixed opening and the code.
    const QString m = resultErrorMessage(stage, code);
    const QString tail = QString(" - error code: %1").arg(code);
    EXPECT_TRUE(m.startsWith(head)) << m.toStdString();
    EXPECT_TRUE(m.endsWith(tail)) << m.toStdString();
    // EXPECT does not stop the lambda, and the ASSERT macros cannot be used in one that returns a
    // value. So a malformed message is turned into an empty reason, which the ASSERT in the loop
    // below catches.
    if (!m.startsWith(head) || !m.endsWith(tail)) return QString();
    return m.mid(head.size(), m.size() - head.size() - tail.size());
  };
  // Code -1 has no special words, so its reason is the reference for the other codes without any.
  const QString noImage = reasonOf(RenderFailure::Method, -1);
  EXPECT_TRUE(noImage.contains("no image")) << noImage.toStdString();
  // Collects the reasons for -5, -6 and -7, so that a repeated one is noticed.
  QStringList fusionReasons;
  for (const RenderFailure stage : {RenderFailure::Method, RenderFailure::AberrationReduction}) {
    // The long range also covers codes that have no wording of their own.
    for (int code = -1; code >= -1000; --code) {
      SCOPED_TRACE(code);
      const QString why = reasonOf(stage, code);
      // Ends the test at the first empty reason; carrying on could repeat the same failure for up
      // to 2000 codes.
      ASSERT_FALSE(why.trimmed().isEmpty());
      EXPECT_FALSE(why.contains("error code"));
      // Compares two booleans, so the word is required for -4 and forbidden for the other codes.
      EXPECT_EQ(why.contains("memory"), code == -4) << why.toStdString();
      if (stage == RenderFailure::AberrationReduction) {
        EXPECT_TRUE(why.contains("chromatic aberrations")) << why.toStdString();
      } else if (code >= -7 && code <= -5) {
        EXPECT_TRUE(why.contains("fusion")) << why.toStdString();
        EXPECT_FALSE(fusionReasons.contains(why)) << why.toStdString();
        fusionReasons << why;
      } else if (code != -4) {
        EXPECT_EQ(why, noImage);
      }
    }
  }
  // Both mention memory, but each must say which step ran short of it.
  EXPECT_NE(reasonOf(RenderFailure::Method, -4), reasonOf(RenderFailure::AberrationReduction, -4));
  // The code passed here must not show up in the text, which the last check confirms.
  const QString gone = resultErrorMessage(RenderFailure::NoSource, 0);
  EXPECT_TRUE(gone.startsWith(head) && gone.contains("no longer available")) << gone.toStdString();
  EXPECT_FALSE(gone.contains("error code"));
}

// The first title is asked for with needAlign set, to show that a single version takes precedence
// over it. The panel lands at x = 350 and y = 590.
TEST(PlugInRules, ProgressPanelTitleAndPlace) {
  EXPECT_EQ(progressPanelTitle(1, true), "Preprocessing");
  EXPECT_EQ(progressPanelTitle(3, true), "Aligning & Merging");
  EXPECT_EQ(progressPanelTitle(3, false), "Merging");
  const QPointF p = progressPanelOrigin(QRectF(100, 50, 800, 600), QSizeF(300, 80));
  EXPECT_DOUBLE_EQ(p.x(), 100 + (800 - 300) / 2.0);
  EXPECT_DOUBLE_EQ(p.y(), 50 + 0.9 * 600);
}

// The five strengths reach all three pieces of the formula: 20 falls in the first, 35 in the
// second and 50, 65 and 80 in the third. Only 65 has a fraction to lose, 62.5 becoming 62.
TEST(PlugInRules, DeghostingLevelsAndMode) {
  const int levels[5] = {112, 88, 70, 62, 55};
  for (int i = 0; i < 5; ++i) {
    const int strength = ghostStrengthForIndex(i);
    EXPECT_EQ(strength, 20 + 15 * i);
    const GhostChoice g = ghostParamsFor(1, strength);
    EXPECT_EQ(g.mode, 2);
    EXPECT_EQ(g.level, levels[i]) << strength;
    // Turning deghosting off gives mode 0 whatever the strength.
    EXPECT_EQ(ghostParamsFor(0, strength).mode, 0);
  }
  // Strength 0 gives mode 0 even with deghosting on.
  EXPECT_EQ(ghostParamsFor(1, 0).mode, 0);
}

// Every option is set away from its default, so a field that is not read back shows up as the
// default value.
TEST(PlugInRules, PreprocessingSettingsRoundTripAndWhatIsIgnored) {
  MergeOptions o;
  o.needAlign = 0;
  o.alignType = 0;
  o.cropAlignedImages = 0;
  o.includePerspectiveCorrection = 0;
  o.needDeghost = 1;
  o.ghostDetection = 80;
  o.needReduceNoise = 1;
  o.nrInclusion = 2;
  o.needReduceCA = 1;
  const QVariantMap stored = preprocessingSettingsFrom(o);
  // The strength is written to storage, even though reading it back is left out on purpose of the
  // check further down.
  EXPECT_EQ(stored.value("GhostRemovalSettings").toMap().value("DeghostingStrength").toInt(), 80);
  MergeOptions back;
  readPreprocessingOptions(stored, &back);
  EXPECT_EQ(back.needAlign, 0);
  EXPECT_EQ(back.alignType, 0);
  EXPECT_EQ(back.cropAlignedImages, 0);
  EXPECT_EQ(back.includePerspectiveCorrection, 0);
  EXPECT_EQ(back.needDeghost, 1);
  EXPECT_EQ(back.ghostDetection, 50);  // the strength is not restored
  EXPECT_EQ(back.needReduceNoise, 1);
  EXPECT_EQ(back.nrInclusion, 2);
  EXPECT_EQ(back.needReduceCA, 1);

  // Choice 5 is out of range, so the default 0 stays while the on/off value is still taken.
  MergeOptions who5;
  readPreprocessingOptions({{"NoiseSettings", QVariantMap{{"NeedNoiseReduction", 1}, {"NoiseReductionWho", 5}}}}, &who5);
  EXPECT_EQ(who5.nrInclusion, 0);
  EXPECT_EQ(who5.needReduceNoise, 1);
  // A valid choice is ignored when the on/off value is missing.
  MergeOptions noNeed;
  readPreprocessingOptions({{"NoiseSettings", QVariantMap{{"NoiseReductionWho", 2}}}}, &noNeed);
  EXPECT_EQ(noNeed.nrInclusion, 0);
}

// A stored alignment type is one of the two methods: 1 feature matching, any other value the
// shifts the merge then runs; a missing or unreadable one keeps the default (features).
TEST(PlugInRules, StoredAlignmentTypeIsOneOfTheTwoMethods) {
  // The text "1" converts to a number and counts like the integer, while "hand-held" does not and
  // leaves the default of 1.
  const struct {
    QVariant stored;
    int type;
  } cases[] = {{0, 0}, {1, 1}, {2, 0}, {-1, 0}, {"1", 1}, {"hand-held", 1}, {QVariant(), 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toString().toStdString());
    MergeOptions o;
    QVariantMap align;
    // An invalid variant stands for a missing key, so nothing is inserted for it.
    if (c.stored.isValid()) align["AlignmentType"] = c.stored;
    readPreprocessingOptions({{"AlignmentSettings", align}}, &o);
    EXPECT_EQ(o.alignType, c.type);
  }
}

// The first three cases vary the noise setting alone, and the last three vary the aberration
// setting with noise fixed at 1. The fourth leaves both out: noise is then asked about,
// aberrations are not. Invalid variants mark keys that are left out of the map.
TEST(PlugInRules, SingleVersionQuestions) {
  struct Case {
    QVariant nr, ca;
    int reduceNoise;
    bool askNoise;
    int reduceCA;
    bool askCA;
  } cases[] = {
      {0, QVariant(), 1, false, 0, false}, {1, QVariant(), 0, false, 0, false}, {2, QVariant(), 0, true, 0, false},
      {QVariant(), QVariant(), 0, true, 0, false}, {1, 0, 0, false, 1, false},  {1, 1, 0, false, 0, false},
      {1, 2, 0, false, 0, true},
  };
  for (const Case& c : cases) {
    QVariantMap prefs;
    if (c.nr.isValid()) prefs["ApplyNoiseReduction"] = c.nr;
    if (c.ca.isValid()) prefs["ApplyCAReduction"] = c.ca;
    const SingleVersionChoice s = singleVersionChoice(prefs);
    EXPECT_EQ(s.reduceNoise, c.reduceNoise);
    EXPECT_EQ(s.askNoise, c.askNoise);
    EXPECT_EQ(s.reduceCA, c.reduceCA);
    EXPECT_EQ(s.askCA, c.askCA);
  }
}

// The first two sizes come to 60,000,000 and 48,000,000 samples, one on each side of the
// 50,000,000 limit. The third is over the limit too, but photos that already have 8 bits stay as
// they are.
TEST(PlugInRules, StackLayoutAndNoiseChoices) {
  EXPECT_EQ(stackBits(5000, 4000, 3, 16), 8);
  EXPECT_EQ(stackBits(4000, 4000, 3, 16), 16);
  EXPECT_EQ(stackBits(5000, 4000, 3, 8), 8);
  // The product is 115,200,000,000, which a 32-bit multiplication could not hold.
  EXPECT_EQ(stackBits(60000, 60000, 32, 16), 8);  // beyond 32 bits
  EXPECT_EQ(stackSamples(4), 3);
  EXPECT_EQ(stackSamples(2), 1);
  EXPECT_EQ(stackSamples(3), 3);
  // Five photos show the rounding, up for choice 1 and down for choice 0; with four photos the two
  // choices agree.
  EXPECT_EQ(denoisedPhotoCount(5, 1), 3);
  EXPECT_EQ(denoisedPhotoCount(4, 1), 2);
  EXPECT_EQ(denoisedPhotoCount(5, 0), 2);
  EXPECT_EQ(denoisedPhotoCount(4, 0), 2);
  EXPECT_EQ(denoisedPhotoCount(5, 2), 5);
  // Four and five workers are the two sides of the switch in tile size.
  EXPECT_EQ(denoiseTileSize(4), 1024);
  EXPECT_EQ(denoiseTileSize(5), 512);
}

// Samples a low entry, one further up, the middle and the last of each table; for 8 bits these are
// 1, 100, 128 and 255.
TEST(PlugInRules, PseudoHdrTable) {
  for (int bits : {8, 16}) {
    const std::vector<float> t = pseudoHdrTable(bits);
    const double top = (1 << bits) - 1;
    ASSERT_EQ(t.size(), static_cast<std::size_t>(1) << bits);
    // Compared exactly, since entry 0 is assigned rather than computed.
    EXPECT_EQ(t[0], 0.0f);
    // The constants are written as size_t because a braced list in a range-for needs one common
    // type.
    for (std::size_t i : {std::size_t{1}, std::size_t{100}, t.size() / 2, t.size() - 1})
      EXPECT_FLOAT_EQ(t[i], static_cast<float>(top * std::pow(i / top, 2.2)));
  }
}

TEST(PlugInRules, StartMethodAndPreset) {
  // Sticky with a stored fusion method and one version: method 1, "Default".
  StartMethod s = startMethodFor(true, 10, "Natural", 1);
  EXPECT_EQ(s.method, 1);
  EXPECT_EQ(s.presetName, "Default");
  // The same stored values with three versions are kept, so it is the single version that causes
  // the fallback above.
  s = startMethodFor(true, 10, "Natural", 3);
  EXPECT_EQ(s.method, 10);
  EXPECT_EQ(s.presetName, "Natural");
  // A missing preset leaves the name empty rather than "Default".
  s = startMethodFor(true, 3, QVariant(), 3);
  EXPECT_EQ(s.method, 3);
  EXPECT_EQ(s.presetName, "");
  // Without sticky settings both stored values are ignored.
  s = startMethodFor(false, 3, "Mine", 3);
  EXPECT_EQ(s.method, 1);
  EXPECT_EQ(s.presetName, "Default");
}

// Returns a method's factory block with one float replaced. Slot n starts at byte 4 x n, so slot
// 15 is at byte 60, and the slot must stay within 0..19 to fit the 80 bytes.
QByteArray blockWith(int method, int slot, float value) {
  QByteArray b = getDefaultParam(method, 0);
  std::memcpy(b.data() + 4 * slot, &value, 4);
  return b;
}

// Method 1 has a stored block as well, to show that it is passed over when the previous method is
// 3.
TEST(PlugInRules, OnlyThePreviousMethodGetsItsStoredSettingsBack) {
  const QByteArray stored3 = blockWith(3, 0, 77.0f);
  const QByteArray stored1 = blockWith(1, 1, 12.0f);
  QVariantMap store{{"PreviousProcessingMethod", 3}, {"PreviousSettingsMethod3", stored3},
                    {"PreviousSettingsMethod1", stored1}};
  // Captures the map by reference, so the change made to the store near the end is seen by the
  // same reader.
  auto reader = [&](const QString& k) { return store.value(k); };
  SettingValuesDico d = buildInitialSettingValuesDico(true, reader);
  // Checked before the lookups, because operator[] on a map would add a missing key.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d["Method3"], stored3);
  EXPECT_EQ(d["Method1"], getDefaultParam(1));
  EXPECT_EQ(d["Method2"], getDefaultParam(2));
  EXPECT_EQ(d["Method10"], getDefaultParam(10));
  d = buildInitialSettingValuesDico(false, reader);
  EXPECT_EQ(d["Method3"], getDefaultParam(3));
  // A stored block of the wrong length is not taken.
  store["PreviousSettingsMethod3"] = QByteArray(12, 'x');
  EXPECT_EQ(buildInitialSettingValuesDico(true, reader)["Method3"], getDefaultParam(3));
}

// Each block differs from the dictionary's factory settings in one slot, so that slot alone
// decides the result.
TEST(PlugInRules, SameCoreComparesSlotsZeroOneTwoSixFifteen) {
  SettingValuesDico d = buildInitialSettingValuesDico(false, [](const QString&) { return QVariant(); });
  const QByteArray same = blockWith(3, 3, 0.9f);  // slot 3 is not part of the core
  EXPECT_TRUE(sameCoreTm3Param(d, &same));
  // Relies on 123 not being the factory value of any of these slots.
  for (int slot : {0, 1, 2, 6, 15}) {
    const QByteArray other = blockWith(3, slot, 123.0f);
    EXPECT_FALSE(sameCoreTm3Param(d, &other)) << slot;
  }
  const QByteArray nan = blockWith(3, 0, std::nanf(""));
  // Starts as true, so the false expected below can only come from the call.
  bool isSame = true;
  // Compares with the factory settings first and then stores the NaN block, so the next check
  // finds identical bytes on both sides.
  updateSettingValuesDico(&d, 3, nan, &isSame);
  EXPECT_FALSE(isSame);
  EXPECT_FALSE(sameCoreTm3Param(d, &nan));  // NaN never matches, not even itself
  EXPECT_FALSE(sameCoreTm3Param(d, nullptr));
  // Without a "Method3" entry there is nothing to compare with, and the answer is false.
  SettingValuesDico empty;
  EXPECT_FALSE(sameCoreTm3Param(empty, &same));
}

// Follows the sheet's values from the defaults through showing and storing to which controls are
// enabled.
TEST(PlugInRules, PreferencesSheetDefaultsShowAndStore) {
  const PrefSheetValues def = prefSheetDefaults();
  EXPECT_EQ(def.settingsRow, 0);
  EXPECT_EQ(def.needNR, 2);
  EXPECT_EQ(def.reduceCA, 1);
  EXPECT_EQ(def.refreshRow, 0);
  EXPECT_EQ(def.saveFormat, 0);
  EXPECT_EQ(def.quality, 100);
  EXPECT_EQ(def.reimport, 1);
  EXPECT_EQ(def.stackWithSource, 0);
  EXPECT_EQ(def.fileSuffix, "_HDR");
  EXPECT_EQ(def.keyword, "");

  // Mixes values within range with two outside it, a noise choice of 7 and a quality of 5. The
  // keyword is left out, so the session's "kw" must remain, while the stored suffix replaces
  // "_HDR".
  QVariantMap stored{{"StickySettings", 0},    {"RefreshContinuously", 1}, {"ApplyNoiseReduction", 7},
                     {"SaveFileFormat", 2},    {"SaveJpegQuality", 5},     {"ReimportSavedImage", 0},
                     {"StackWithSource", 1},   {"FileSuffix", "_x"}};
  PrefSheetValues v = prefSheetShown(stored, "kw", "_HDR");
  EXPECT_EQ(v.settingsRow, 1);
  EXPECT_EQ(v.refreshRow, 1);
  EXPECT_EQ(v.needNR, 2);     // out of range: not shown
  EXPECT_EQ(v.saveFormat, 2);
  EXPECT_EQ(v.quality, 100);  // 5 is not shown
  EXPECT_EQ(v.reimport, 0);
  EXPECT_EQ(v.stackWithSource, 1);
  EXPECT_EQ(v.keyword, "kw");
  EXPECT_EQ(v.fileSuffix, "_x");

  // Shows the sheet with nothing stored and stores it at once: all ten keys are written, including
  // an empty keyword, and row 0 becomes a sticky flag of 1.
  const QVariantMap out = prefSheetStored(prefSheetShown(QVariant(), "", "_HDR"));
  EXPECT_EQ(out.size(), 10);
  EXPECT_TRUE(out.contains("Keyword"));
  EXPECT_EQ(out.value("Keyword").toString(), "");
  EXPECT_EQ(out.value("StickySettings").toInt(), 1);
  EXPECT_EQ(out.value("RefreshContinuously").toInt(), 0);

  // The format is still 0 here, so quality is disabled by re-import alone.
  PrefSheetValues off = def;
  off.reimport = 0;
  const PrefSheetEnabling e = prefSheetEnabling(off);
  EXPECT_FALSE(e.format || e.stacking || e.suffix || e.quality);
  // Any format other than 0 turns off quality but leaves the format choice enabled.
  PrefSheetValues tiff = def;
  tiff.saveFormat = 1;
  EXPECT_FALSE(prefSheetEnabling(tiff).quality);
  EXPECT_TRUE(prefSheetEnabling(tiff).format);
}

}  // namespace
}  // namespace vt::plugin
