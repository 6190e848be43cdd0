// The merge options without widgets: the stored settings, the OK title, the enabling rules,
// the white-balance table and temperature checks, and the run's small rules.
#include <gtest/gtest.h>

#include "app/merge/qt/preprocessing_options.h"

namespace vt::app {
namespace {

// One set of choices is built both ways, so the raw section can differ only through isRaw. Most of
// the values set here differ from the defaults, which shows that they come from the choices.
TEST(PreprocessingOptions, SettingsHoldEveryKeyAndRawOnlyForRaw) {
  PreprocessingChoices c;
  c.alignmentType = 1;
  c.maxShift = 0;  // stored as at least 1
  c.needNoiseReduction = 1;
  c.noiseReductionWho = 2;
  c.noiseReductionStrength = 130;
  c.wb = 7;
  c.temperature = 4200;
  c.outputColorSpace = 2;
  const QVariantMap plain = buildPreprocessingSettings(c, false);
  EXPECT_FALSE(plain.contains(QStringLiteral("RawConversionSettings")));
  const QVariantMap a = plain.value(QStringLiteral("AlignmentSettings")).toMap();
  EXPECT_EQ(a.value(QStringLiteral("NeedAlignment")).toInt(), 1);
  EXPECT_EQ(a.value(QStringLiteral("AlignmentType")).toInt(), 1);
  EXPECT_EQ(a.value(QStringLiteral("Crop")).toInt(), 1);
  EXPECT_EQ(a.value(QStringLiteral("WithPerspectiveCorrection")).toInt(), 0);
  EXPECT_EQ(a.value(QStringLiteral("MaxShift")).toInt(), 1);
  EXPECT_EQ(plain.value(QStringLiteral("NeedGhostRemoval")).toInt(), 0);
  EXPECT_EQ(plain.value(QStringLiteral("NeedCAReduction")).toInt(), 0);
  const QVariantMap n = plain.value(QStringLiteral("NoiseSettings")).toMap();
  EXPECT_EQ(n.value(QStringLiteral("NeedNoiseReduction")).toInt(), 1);
  EXPECT_EQ(n.value(QStringLiteral("NoiseReductionWho")).toInt(), 2);
  EXPECT_EQ(n.value(QStringLiteral("NoiseReductionStrength")).toInt(), 130);
  // The white-balance entry and the typed temperature are stored side by side as given; building
  // does not derive one from the other.
  const QVariantMap r = buildPreprocessingSettings(c, true).value(QStringLiteral("RawConversionSettings")).toMap();
  EXPECT_EQ(r.value(QStringLiteral("WB")).toInt(), 7);
  EXPECT_EQ(r.value(QStringLiteral("Temperature")).toInt(), 4200);
  EXPECT_EQ(r.value(QStringLiteral("OutputColorSpace")).toInt(), 2);
}

// Each case starts from fresh choices, so a value that is ignored shows up as the default:
// strength 100 and who 0.
TEST(PreprocessingOptions, RestoreIgnoresOutOfRangeValuesButClampsTheShift) {
  const PreprocessingLimits limits{1, 50, 3, 3};
  struct Case {
    int strength, shift, who, expectStrength, expectShift, expectWho;
  };
  // The cases stand on and just beyond the limits. Strength 160 and 49 are ignored while 150 and
  // 50 are kept; who 3 and -1 fall outside the three entries; shift 80 is cut to 50 and 0 raised
  // to 1.
  for (const Case k : {Case{160, 80, 3, 100, 50, 0}, Case{150, 0, 2, 150, 1, 2}, Case{49, 20, -1, 100, 20, 0},
                       Case{50, 12, 1, 50, 12, 1}}) {
    PreprocessingChoices c;
    // NeedNoiseReduction has to be in the map, since who and strength are not read without it.
    const QVariantMap stored{
        {QStringLiteral("AlignmentSettings"), QVariantMap{{QStringLiteral("MaxShift"), k.shift}}},
        {QStringLiteral("NoiseSettings"),
         QVariantMap{{QStringLiteral("NeedNoiseReduction"), 1},
                     {QStringLiteral("NoiseReductionWho"), k.who},
                     {QStringLiteral("NoiseReductionStrength"), k.strength}}}};
    restorePreprocessingSettings(stored, false, limits, &c);
    EXPECT_EQ(c.noiseReductionStrength, k.expectStrength) << k.strength;
    EXPECT_EQ(c.maxShift, k.expectShift) << k.shift;
    EXPECT_EQ(c.noiseReductionWho, k.expectWho) << k.who;
    EXPECT_EQ(c.needNoiseReduction, 1);
  }
  // NeedNoiseReduction other than 1 inside NoiseSettings switches it off; a stored raw colour
  // space is taken only for raw brackets, and the stored white balance never.
  PreprocessingChoices c;
  // Switched on beforehand, so that the 0 expected below can only come from restoring.
  c.needNoiseReduction = 1;
  const QVariantMap stored{
      {QStringLiteral("NoiseSettings"), QVariantMap{{QStringLiteral("NeedNoiseReduction"), 2}}},
      {QStringLiteral("RawConversionSettings"),
       QVariantMap{{QStringLiteral("WB"), 3}, {QStringLiteral("Temperature"), 6000}, {QStringLiteral("OutputColorSpace"), 0}}}};
  restorePreprocessingSettings(stored, false, limits, &c);
  EXPECT_EQ(c.needNoiseReduction, 0);
  // This is the default, still in place because the bracket is not raw.
  EXPECT_EQ(c.outputColorSpace, 1);
  // The same map goes into the same choices again, now as raw: only the colour space may follow
  // it, from 1 to 0, while entry 3 and 6000 stay out.
  restorePreprocessingSettings(stored, true, limits, &c);
  EXPECT_EQ(c.outputColorSpace, 0);
  EXPECT_EQ(c.wb, 0);
  EXPECT_EQ(c.temperature, 0);
}

TEST(PreprocessingOptions, OkTitleAndEnabling) {
  EXPECT_EQ(okButtonTitle(true, true), QStringLiteral("Align & Show Deghosting"));
  EXPECT_EQ(okButtonTitle(false, true), QStringLiteral("Show Deghosting Options"));
  EXPECT_EQ(okButtonTitle(true, false), QStringLiteral("Align & Merge to HDR"));
  EXPECT_EQ(okButtonTitle(false, false), QStringLiteral("Merge to HDR"));
  // Feature matching is passed as true here to show that perspective still needs alignment itself;
  // with alignment off, crop is disabled and forced on at once.
  const AlignmentEnabling off = alignmentEnabling(false, true);
  EXPECT_FALSE(off.method || off.crop || off.shift || off.perspective);
  EXPECT_TRUE(off.forceCropOn);
  const AlignmentEnabling translation = alignmentEnabling(true, false);
  EXPECT_TRUE(translation.method && translation.crop && translation.shift);
  EXPECT_FALSE(translation.perspective || translation.forceCropOn);
  // Perspective is the one control that depends on both arguments.
  EXPECT_TRUE(alignmentEnabling(true, true).perspective);
}

TEST(PreprocessingOptions, WhiteBalanceTable) {
  // The values are written out again rather than read from the table, so a changed or reordered
  // entry fails here.
  const int expected[] = {0, -1, 5500, 6500, 7500, 2850, 3800};
  const char* titles[] = {"As Shot", "Auto", "Daylight", "Cloudy", "Shade", "Tungsten", "Fluorescent", "Custom"};
  // Runs over the seven entries that have a table value and checks both directions; the way back
  // works only while no two temperatures are equal.
  for (int e = 0; e < 7; ++e) {
    EXPECT_EQ(whiteBalanceTemperature(e), expected[e]);
    EXPECT_EQ(whiteBalanceEntryFor(expected[e]), e);
  }
  // The titles have one entry more, Custom, so this loop goes to 8.
  for (int e = 0; e < 8; ++e) EXPECT_STREQ(whiteBalanceTitles()[static_cast<std::size_t>(e)], titles[e]);
  // 4200 lies between Fluorescent and Daylight: only exact matches count, and the nearest entry is
  // not chosen.
  EXPECT_EQ(whiteBalanceEntryFor(4200), kWhiteBalanceCustom);
}

TEST(PreprocessingOptions, TemperatureChecks) {
  // A number that is too low is not an error: it stays valid, becomes 2000 and comes with a note
  // that quotes the 1500 typed.
  TemperatureCheck low = checkTemperature(kWhiteBalanceCustom, QStringLiteral("1500"));
  EXPECT_TRUE(low.valid);
  EXPECT_EQ(low.value, 2000);
  EXPECT_EQ(low.title, QStringLiteral("Note"));
  EXPECT_EQ(low.message, QStringLiteral("Temperature can not be lower than 2000.  1500 has been replaced by 2000\r\n\r\n"));
  TemperatureCheck high = checkTemperature(kWhiteBalanceCustom, QStringLiteral("60000"));
  EXPECT_EQ(high.value, 50000);
  EXPECT_EQ(high.message,
            QStringLiteral("Temperature can not be higher than 50000.  60000 has been replaced by 50000\r\n\r\n"));
  // Two ways to fail: the empty text and "abc" are not numbers, while "0" and "-5" are numbers
  // below 1. None of them is raised to 2000.
  for (const char* bad : {"", "0", "-5", "abc"}) {
    TemperatureCheck r = checkTemperature(kWhiteBalanceCustom, QString::fromLatin1(bad));
    EXPECT_FALSE(r.valid) << bad;
    EXPECT_EQ(r.title, QStringLiteral("Error"));
    EXPECT_TRUE(r.message.startsWith(QStringLiteral("Invalid value for temperature.\r\n\r\nPlease enter a numeric value "
                                                    "between 2000 and 50000")));
  }
  // Within the range the number passes unchanged, and the empty title means that no alert is
  // shown.
  TemperatureCheck ok = checkTemperature(kWhiteBalanceCustom, QStringLiteral("4200"));
  EXPECT_TRUE(ok.valid);
  EXPECT_EQ(ok.value, 4200);
  EXPECT_TRUE(ok.title.isEmpty());
}

TEST(PreprocessingOptions, RunRules) {
  // 30 characters become 7 + 3 + 10 = 20.
  EXPECT_EQ(shortenedFileName(QStringLiteral("abcdefghijklmnopqrstuvwxyz0123")), QStringLiteral("abcdefg...uvwxyz0123"));
  // Exactly 21 characters is the longest name that stays whole.
  EXPECT_EQ(shortenedFileName(QStringLiteral("exactly_21_chars.tiff")), QStringLiteral("exactly_21_chars.tiff"));
  EXPECT_EQ(noiseReductionCount(0, 5), 2);
  EXPECT_EQ(noiseReductionCount(1, 5), 3);
  EXPECT_EQ(noiseReductionCount(2, 5), 5);
  // A rule number other than 0 and 1 treats all exposures, so 7 acts like 2.
  EXPECT_EQ(noiseReductionCount(7, 5), 5);
  // Four and five threads stand on either side of the change in tile size.
  EXPECT_EQ(noiseReductionTile(4), 1024);
  EXPECT_EQ(noiseReductionTile(5), 512);
  // The strengths lie at the ends of the three lines, where a wrong bound or slope would show. 24
  // gives 160 - 57.6 = 102.4, cut to 102; 25 gives 130 - 30 = 100; 49 gives 130 - 58.8 = 71.2, cut
  // to 71; 50 gives 95 - 25 = 70.
  const std::pair<float, int> levels[] = {{1, 157}, {24, 102}, {25, 100}, {49, 71}, {50, 70}, {100, 45}};
  for (const auto& [s, level] : levels) EXPECT_EQ(deghostingDetectionLevel(s), level) << s;
}

}  // namespace
}  // namespace vt::app
