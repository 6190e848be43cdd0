// Result names as a table over the set IMG_3421/22/23, and the naming sheet's rules.
#include "app/batch/batch_naming.h"

#include <gtest/gtest.h>

namespace vt::app::batch {
namespace {

// Fills just the name, method and type keys. The records carry no settings block, so the expected
// words below come from these three values alone.
PresetRecord entry(const QString& name, int method, const char* type) {
  return PresetRecord{{"PresetName", name}, {"PresetMethod", method}, {"SettingType", QString::fromLatin1(type)}};
}

// Consecutive numbers, so the three names share IMG_342. Options 3 and 5 put image names into the
// result, and their expected values rest on these paths.
const QStringList kSet = {"/in/IMG_3421.JPG", "/in/IMG_3422.JPG", "/in/IMG_3423.JPG"};
const PresetRecord kCustom01 = entry("Ruridez Uvozozor Custom Settings 01", 1, kSettingTypeCustom);

TEST(BatchNamingTest, NamesOfTheFirstSet) {
  BatchJob job;
  SetNumbering numbering;
  // Set 1 is below ten, so the number reads 01 in each name that starts with Set.
  const SetNaming set = numbering.next(1, kSet);
  const struct {
    int option;
    const char* result;
    const char* hdr;
  } cases[] = {
      {1, "Set01Ruridez013from_IMG_3421.jpg", "Set013from_IMG_3421.hdr"},
      {2, "Set01Ruridez01.jpg", "Set01.hdr"},
      {3, "IMG_3421_2_3Ruridez01.jpg", "IMG_3421_2_3.hdr"},
      {4, "Set01.jpg", "Set01.hdr"},
      {5, "IMG_3421And2moreRuridez01.jpg", "IMG_3421And2more.hdr"},
  };
  // Option 1 shows the parts side by side: Set01, then Ruridez01, then the photo count 3, then
  // from_IMG_3421, which is why the digits run together as 013. The HDR name leaves out the
  // process word, so options 2 and 4 share Set01.hdr.
  for (const auto& c : cases) {
    job.namingOption = c.option;
    EXPECT_EQ(resultFileName(job, set, kCustom01, 1, ".jpg"), c.result) << c.option;
    EXPECT_EQ(hdrFileName(job, set, ".hdr"), c.hdr) << c.option;
  }
  // The suffix follows the process word and stands directly before the extension.
  job.namingOption = 3;
  job.namingSuffix = "_x";
  EXPECT_EQ(resultFileName(job, set, kCustom01, 1, ".tif"), "IMG_3421_2_3Ruridez01_x.tif");
}

TEST(BatchNamingTest, SetNumbersLoseTheirLeadingZeroFromTen) {
  BatchJob job;
  job.namingOption = 4;
  // The numbering remembers what it has named, so the order of the next() calls is part of the
  // test: 9 gives 09, 12 gives 12, and after that 0 stays 0.
  SetNumbering numbering;
  EXPECT_EQ(hdrFileName(job, numbering.next(9, kSet), ".hdr"), "Set09.hdr");
  EXPECT_EQ(hdrFileName(job, numbering.next(12, kSet), ".hdr"), "Set12.hdr");
  // After a set numbered 10 or more, no set gets the zero again.
  EXPECT_EQ(hdrFileName(job, numbering.next(0, kSet), ".hdr"), "Set0.hdr");
  // A fresh object has not reached ten yet, so the same set number 0 gets its zero back.
  SetNumbering subfolders;
  EXPECT_EQ(hdrFileName(job, subfolders.next(0, kSet), ".hdr"), "Set00.hdr");
}

TEST(BatchNamingTest, ImageNamePart) {
  QStringList eight;
  for (int i = 1; i <= 8; ++i) eight << QStringLiteral("/a/IMG_%1.tif").arg(i);
  // The first name is followed by the count of the others, 8 - 1 = 7.
  EXPECT_EQ(nomHDRI(eight, 3), "IMG_1And7more");
  // DSC_0001 and PICT_0002 have no common beginning, so even two photos fall back to the counted
  // form.
  EXPECT_EQ(nomHDRI({"/a/DSC_0001.jpg", "/a/PICT_0002.jpg"}, 3), "DSC_0001And1more");
  EXPECT_EQ(nomHDRI({"/a/IMG_1.jpg", "/a/IMG_1234567890.jpg"}, 3), "IMG_1And1more");
  // Sorted by path, case aside.
  EXPECT_EQ(nomHDRI({"/c/IMG_0013.jpg", "/B/IMG_0011.jpg", "/a/IMG_0012.jpg"}, 3), "IMG_0012_1_3");
  // IMG_ has four characters, which meets the minimum of 2. With a minimum of 0 an empty beginning
  // is a match, and that differs from no match at all.
  EXPECT_EQ(debutCommun("IMG_1", "IMG_2", 2), std::optional<QString>("IMG_"));
  EXPECT_FALSE(debutCommun("DSC", "PICT", 2));
  EXPECT_EQ(debutCommun("DSC", "PICT", 0), std::optional<QString>(""));
}

TEST(BatchNamingTest, ProcessWords) {
  // A lone preset adds no word, while two processes need one to keep their result names apart.
  EXPECT_EQ(processWord(entry("Painterly 2", 1, kSettingTypePreset), 1), "");
  EXPECT_EQ(processWord(entry("Painterly 2", 1, kSettingTypePreset), 2), "Painterly2");
  EXPECT_EQ(processWord(entry("B&W Photographic", 2, kSettingTypePreset), 2), "B&W_Photographic");
  EXPECT_EQ(processWord(entry("My/Own 7", 1, kSettingTypeUserPreset), 2), "MyOwn7");
  EXPECT_EQ(processWord(entry("Previous Session (non-batch)", 1, kSettingTypePreviousSession), 3), "");
  // Custom entries get a word even when they run alone. It joins part of the method title to the
  // entry's number, here the part after the slash and 12.
  EXPECT_EQ(processWord(entry("Fusion/Real-Estate Custom Settings 12", 15, kSettingTypeCustom), 1), "Real-Estate12");
  EXPECT_EQ(processWord(entry("Zevadizu Zuruvavuz Custom Settings 03", 3, kSettingTypeCustom), 1), "Zevadizu03");
  // The number is found whatever the translated words before it are.
  EXPECT_EQ(processWord(entry("Ruridez Uvozozor Réglages personnalisés 04", 1, kSettingTypeCustom), 1), "Ruridez04");
}

TEST(BatchNamingTest, FirstPhotoPart) {
  // Twenty letters are cut to the first sixteen, A to P, while fifteen letters stay whole.
  EXPECT_EQ(fromImageName("/a/ABCDEFGHIJKLMNOPQRST.jpg"), "from_ABCDEFGHIJKLMNOP");
  EXPECT_EQ(fromImageName("/a/ABCDEFGHIJKLMNO.jpg"), "from_ABCDEFGHIJKLMNO");
}

TEST(BatchNamingTest, SheetControlsAndOptions) {
  // The braces fill row, shortName, numberEnds and concatenate in that order; concatenateEnabled
  // keeps its default of true.
  const struct {
    NamingControls c;
    int option;
  } cases[] = {{{1, false, false, true}, 3}, {{1, true, true, false}, 5}, {{0, false, true, true}, 1},
               {{0, true, false, true}, 2},  {{0, true, true, true}, 4}};
  for (const auto& c : cases) EXPECT_EQ(namingOptionFromControls(c.c), c.option);
  // Options 2 and 4 have the same row and shortName and differ in numberEnds, so the round trip
  // passes true for option 4 alone.
  for (int option = 1; option <= 5; ++option)
    EXPECT_EQ(namingOptionFromControls(namingControlsForOption(option, option == 4)), option);
  // Out of range: 3.
  EXPECT_EQ(namingOptionFromControls(namingControlsForOption(9, false)), 3);
  EXPECT_EQ(namingOptionFromControls(namingControlsForOption(0, false)), 3);
  // The sample's process word has no number, so the 3 after Ruridez is the photo count.
  EXPECT_EQ(namingSample(1), "Set01Ruridez3from_IMG_3421.jpg");
  EXPECT_EQ(namingSample(4), "Set01.jpg");
  EXPECT_EQ(namingSample(5), "IMG_3421And3moreRuridez.jpg");
  // The typed suffix stands before the extension, cut to the 32 characters names keep.
  EXPECT_EQ(namingSample(4, "_hdr"), "Set01_hdr.jpg");
  EXPECT_EQ(namingSample(3, QString(40, 'x')), "IMG_3421_2_3Ruridez" + QString(32, 'x') + ".jpg");
}

TEST(BatchNamingTest, SuffixWithAPathSeparatorIsRefused) {
  EXPECT_EQ(suffixRefusal("../x"), std::optional<QString>("The suffix can not contain the character \"/\".\r\n"));
  // The NUL is appended as a QChar because a plain C string would end at it and the check would
  // see only the letter.
  EXPECT_TRUE(suffixRefusal(QString("a") + QChar(0)));
  EXPECT_FALSE(suffixRefusal("_final"));
}

}  // namespace
}  // namespace vt::app::batch
