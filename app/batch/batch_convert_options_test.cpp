/*
 * Checks the rules behind batch conversion: which files of a folder are listed, how menu positions
 * become values, how window settings survive encoding and restoring, and how built-in and user
 * presets merge into one list. The file tests build small folders that hold one-byte files, so
 * names and types decide the outcome and not image contents. The settings tests pass a QVariantMap
 * through encodeBatchSingleSettings and restoreBatchSingleSettings, or hand the restorer a map
 * with bad values. Two helpers, filled and preset, make the settings and preset records that the
 * later tests compare.
 */
#include "app/batch/batch_convert_options.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QByteArray>

#include <cstring>

#include "testing/support.h"

namespace vt::app::batch {
namespace {

TEST(ConvertFileKinds, TypesBySpellingAndListing) {
  struct Case {
    const char* name;
    int type;
  };
  // Extensions match in the listed spellings and not without regard to case: "a.tif" and "a.TIFF"
  // give 1, but the mixed "a.Tif" gives 0, the same as an unknown extension.
  for (const Case& c : {Case{"a.tif", 1}, Case{"a.TIFF", 1}, Case{"a.jpe", 2}, Case{"a.PSD", 3}, Case{"a.CR2", 11},
                        Case{"a.rwl", 17}, Case{"a.3FR", 23}, Case{"a.hdr", 100}, Case{"a.HDR", 100},
                        Case{"a.exr", 101}, Case{"a.EXR", 101}, Case{"a.Tif", 0}, Case{"a.Hdr", 0}, Case{"a.txt", 0}}) {
    SCOPED_TRACE(c.name);
    vt::FileKindOptions o;
    o.tifAsRaw = false;
    EXPECT_EQ(vt::determineTypeFichier(c.name, convertFileKinds(), o), c.type);
  }
  // The tested values put the edges of the listed types at 3 and 4, 9 and 10, and 101 and 102.
  // Type 0, the result for an unknown name, must stay outside.
  for (int t : {1, 2, 3, 10, 11, 23, 99, 100, 101}) EXPECT_TRUE(isConvertListedType(t)) << t;
  for (int t : {0, 4, 9, 102}) EXPECT_FALSE(isConvertListedType(t)) << t;
}

TEST(ConvertFileList, OnlyListedRegularFilesSorted) {
  vt::testing::TempDir dir;
  for (const char* n : {"b10.jpg", "b9.jpg", "notes.txt", ".DS_Store", "photo.Tif", "x.hdr"})
    ASSERT_TRUE(vt::testing::write_file(dir.file(n), "x"));
  ::mkdir(dir.file("sub.jpg").c_str(), 0700);
  const auto type = [](const QString& p) {
    vt::FileKindOptions o;
    o.tifAsRaw = false;
    return vt::determineTypeFichier(p.toStdString(), convertFileKinds(), o);
  };
  // Numbers inside names sort by value, so b9 comes before b10; a plain character comparison would
  // put "b10" first because '1' is less than '9'.
  EXPECT_EQ(convertFileList(QString::fromStdString(dir.path()), type),
            (QStringList{QStringLiteral("b9.jpg"), QStringLiteral("b10.jpg"), QStringLiteral("x.hdr")}));
  vt::testing::TempDir empty;
  EXPECT_TRUE(convertFileList(QString::fromStdString(empty.path()), type).isEmpty());
  // A folder that does not exist gives an empty list, the same as an empty folder, so callers get
  // no separate error.
  EXPECT_TRUE(convertFileList(QString::fromStdString(empty.file("gone")), type).isEmpty());
}

TEST(ConvertMenus, WhiteBalanceMethodsAndProfiles) {
  // The position in this table is the menu index: 2 gives 5500 and 5 gives 2850. Index 1 gives the
  // special value -1, and an index below the menu gives 0, like the first entry.
  const int wb[] = {0, -1, 5500, 6500, 7500, 2850, 3800, 0, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(colorTemperature(i), wb[i]) << i;
  EXPECT_EQ(colorTemperature(-1), 0);
  // Menu order and method numbers differ: positions 0, 1 and 2 stand for methods 1, 3 and 2, and
  // position 3 gives 0. customSettingsIndex goes the other way, so method 3 leads back to position
  // 1.
  EXPECT_EQ(customSettingsMethod(0), 1);
  EXPECT_EQ(customSettingsMethod(1), 3);
  EXPECT_EQ(customSettingsMethod(2), 2);
  EXPECT_EQ(customSettingsMethod(3), 0);
  EXPECT_EQ(customSettingsIndex(3), 1);
  EXPECT_EQ(customSettingsIndex(2), 2);
  EXPECT_EQ(outputSpaceIccLength(0), 1076);
  EXPECT_EQ(outputSpaceIccLength(1), 560);
  EXPECT_EQ(outputSpaceIccLength(2), 940);
  // The longest accepted suffix has 32 characters. A slash is refused whatever the length, since
  // it would turn part of the file name into a folder.
  EXPECT_TRUE(suffixIsAcceptable(QString(32, QLatin1Char('a'))));
  EXPECT_FALSE(suffixIsAcceptable(QString(33, QLatin1Char('a'))));
  EXPECT_FALSE(suffixIsAcceptable(QStringLiteral("_a/b")));
}

TEST(ConvertFiles, SelectedRowsInListOrder) {
  const QStringList list{QStringLiteral("a.jpg"), QStringLiteral("b.jpg"), QStringLiteral("c.jpg")};
  // No selected rows means the whole list.
  EXPECT_EQ(filesOfRun(list, {}), list);
  EXPECT_EQ(filesOfRun(list, {2, 0}), (QStringList{QStringLiteral("a.jpg"), QStringLiteral("c.jpg")}));
  // A row past the end is dropped, and the result stays empty; it must not fall back to the whole
  // list as an empty selection does.
  EXPECT_EQ(filesOfRun(list, {7}), QStringList{});
}

// Gives every float the same value, so a test can look at whichever index it likes to tell whether
// the whole block was carried over.
MethodSettings filled(float v) {
  MethodSettings s;
  for (float& f : s.v) f = v;
  return s;
}

TEST(BatchSingleSettings, DefaultsAndRoundTrip) {
  const ConvertMethodSettings defaults;
  EXPECT_EQ(defaults.curMethod, 1);
  for (float f : defaults.tm[1].v) EXPECT_EQ(f, 0.f);
  MethodSettings ref;
  // Settings of method n sit at tm[n - 1], so the defaults of method 3 are compared with tm[2].
  vt::tmparam_default(3, 0, &ref);
  EXPECT_EQ(0, std::memcmp(&defaults.tm[2], &ref, sizeof ref));

  ConvertWindowState s;
  s.processType = 1;
  s.lastSelectedPreset = 4;
  s.presetCategoryFilter = 2;
  s.customSettingsMethod = 1;
  s.saveFormat = 0;
  s.quality = 55;
  s.nr = false;
  s.ca = true;
  s.wbIndex = 3;
  s.outColorIndex = 2;
  s.saveCustomSettingsXMP = true;
  ConvertMethodSettings m;
  m.curMethod = 3;
  m.tm[2] = filled(7.f);
  const QVariantMap d = encodeBatchSingleSettings(s, m);
  // The settings are stored as a raw block of 80 bytes, the size the restorer checks for in the
  // next test.
  EXPECT_EQ(d.value(QStringLiteral("CustomSettingsParam")).toByteArray().size(), 80);
  EXPECT_EQ(d.value(QStringLiteral("RawConversionSettings")).toMap().value(QStringLiteral("WB")).toInt(), 3);

  ConvertWindowState r;
  ConvertMethodSettings rm;
  restoreBatchSingleSettings(d, ConvertMenuCounts{10, 3, 3, 3, 3}, r, rm);
  EXPECT_EQ(r.processType, 1);
  EXPECT_EQ(r.lastSelectedPreset, 4);
  EXPECT_EQ(r.presetCategoryFilter, 2);
  EXPECT_EQ(r.customSettingsMethod, 1);
  EXPECT_EQ(r.saveFormat, 0);
  EXPECT_EQ(r.quality, 55);
  EXPECT_FALSE(r.nr);
  EXPECT_TRUE(r.ca);
  EXPECT_EQ(r.wbIndex, 0) << "white balance is not restored";
  EXPECT_EQ(r.outColorIndex, 2);
  EXPECT_TRUE(r.saveCustomSettingsXMP);
  EXPECT_EQ(rm.curMethod, 3);
  EXPECT_EQ(rm.tm[2].v[5], 7.f);
}

TEST(BatchSingleSettings, RangeRules) {
  // "CustomSettingsMethod" 1 with 80 bytes: the Zevadizu Zuruvavuz and its settings.
  const MethodSettings seven = filled(7.f);
  QVariantMap d{{QStringLiteral("CustomSettingsMethod"), 1},
                {QStringLiteral("CustomSettingsParam"), QByteArray(reinterpret_cast<const char*>(&seven), 80)},
                {QStringLiteral("SaveJpegQuality"), 5},
                {QStringLiteral("SaveFormatLDR"), 3},
                {QStringLiteral("LastSelectedPreset"), 9},
                {QStringLiteral("ProcessType"), 0},
                {QStringLiteral("SaveCustomSettingsXMP"), 1}};
  ConvertWindowState s;
  ConvertMethodSettings m;
  restoreBatchSingleSettings(d, ConvertMenuCounts{9, 1, 3, 3, 3}, s, m);
  EXPECT_EQ(s.customSettingsMethod, 1);
  EXPECT_EQ(m.curMethod, 3);
  EXPECT_EQ(m.tm[2].v[0], 7.f);
  EXPECT_EQ(s.quality, 100) << "quality 5 is ignored";
  EXPECT_EQ(s.saveFormat, 2);
  EXPECT_EQ(s.lastSelectedPreset, 0);
  // ProcessType is 0 here; the round trip above, with processType 1, does restore the same flag.
  EXPECT_FALSE(s.saveCustomSettingsXMP) << "only restored with the custom-settings option";
  d[QStringLiteral("SaveJpegQuality")] = 100;
  // One byte short of a full block: the method number must not change either, so curMethod keeps
  // its default 1 although the map asks for menu position 1.
  d[QStringLiteral("CustomSettingsParam")] = QByteArray(79, '\1');
  ConvertMethodSettings shortData;
  restoreBatchSingleSettings(d, ConvertMenuCounts{9, 1, 3, 3, 3}, s, shortData);
  EXPECT_EQ(s.quality, 100);
  EXPECT_EQ(shortData.curMethod, 1) << "shorter data is ignored";
  ConvertWindowState junk;
  ConvertMethodSettings jm;
  // Values of the wrong kind, text for a number and a number for a map, must leave usable settings
  // behind.
  restoreBatchSingleSettings({{QStringLiteral("SaveFormatLDR"), QStringLiteral("many")},
                              {QStringLiteral("RawConversionSettings"), 4}},
                             ConvertMenuCounts{}, junk, jm);
  EXPECT_EQ(junk.saveFormat, 2);
  EXPECT_EQ(junk.outColorIndex, 1);
}

// The file key is left out when no file is given, which differs from an empty value and lets a
// test describe a preset without a settings file.
PresetRecord preset(const QString& name, int method, const QVariant& category, const QString& file = {}) {
  PresetRecord r{{QStringLiteral("PresetName"), name}, {QStringLiteral("PresetMethod"), method},
                 {QStringLiteral("PresetCategory"), category}};
  if (!file.isEmpty()) r.insert(QStringLiteral("PresetFileName"), file);
  return r;
}

TEST(ConvertPresetList, BuiltInsUsersAndFilter) {
  vt::testing::TempDir res;
  ASSERT_TRUE(vt::testing::write_file(res.file("soft.xmp"), "x"));
  // One entry per rule: "Soft" has its file in the folder, "Gone" names a missing one, "Blend" has
  // method 10, "Plain" has no file, and the last has no method. The first and fourth survive.
  const PresetList factory{
      preset(QStringLiteral("Soft"), 3, QStringList{QStringLiteral("Natural")}, QStringLiteral("soft")),
      preset(QStringLiteral("Gone"), 3, QStringList{QStringLiteral("Natural")}, QStringLiteral("missing")),
      preset(QStringLiteral("Blend"), 10, QStringList{QStringLiteral("Fusion")}),
      preset(QStringLiteral("Plain"), 2, QStringLiteral("Natural")),
      PresetRecord{{QStringLiteral("PresetName"), QStringLiteral("NoMethod")}}};
  const PresetList user{preset(QStringLiteral("Soft"), 1, QStringList{QStringLiteral("Mine")}, QStringLiteral("/u/soft.xmp")),
                        preset(QStringLiteral("Fuse"), 11, QStringList{QStringLiteral("Mine")}, QStringLiteral("/u/f.xmp")),
                        preset(QStringLiteral("Bad"), 1, QStringList{QStringLiteral("Mine")}, QStringLiteral("/u/bad.xmp")),
                        preset(QStringLiteral("Odd"), 2, 42, QStringLiteral("/u/odd.xmp"))};
  const auto read = [](const QString& path, int method, MethodSettings* s) {
    // A negative result from the reader removes the preset, which is why "Bad" is missing from the
    // names below.
    if (path.endsWith(QStringLiteral("bad.xmp"))) return -1;
    *s = filled(static_cast<float>(method));
    return 0;
  };
  const PresetList list = generateConvertPresetList(factory, user, QString::fromStdString(res.path()), read);
  QStringList names;
  for (const auto& e : list) names << e.value(QStringLiteral("PresetName")).toString();
  EXPECT_EQ(names, (QStringList{QStringLiteral("Soft"), QStringLiteral("Plain"), QStringLiteral("Soft"),
                                QStringLiteral("Odd")}));
  EXPECT_EQ(list[0].value(QStringLiteral("SettingType")).toString(), QStringLiteral("Preset"));
  EXPECT_EQ(list[2].value(QStringLiteral("SettingType")).toString(), QStringLiteral("User Preset"));
  EXPECT_EQ(list[1].value(QStringLiteral("PresetParam")).toByteArray().size(), 80);
  // The empty string between "Plain" and the second "Soft" separates built-in from user presets,
  // so menu positions after it are one higher than list positions.
  EXPECT_EQ(presetMenuItems(list), (QStringList{QStringLiteral("Soft"), QStringLiteral("Plain"), QString(),
                                                QStringLiteral("Soft"), QStringLiteral("Odd")}));
  // The name finds the built-in one first.
  const auto found = convertPresetForName(list, QStringLiteral("Soft"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value(QStringLiteral("PresetMethod")).toInt(), 3);
  EXPECT_FALSE(convertPresetForName(list, QStringLiteral("Nothing")));

  const auto filteredNames = [&](const QString& title) {
    QStringList out;
    for (const auto& e : filteredConvertPresetList(list, title)) out << e.value(QStringLiteral("PresetName")).toString();
    return out;
  };
  EXPECT_EQ(filteredNames(QStringLiteral("All")).size(), 4);
  // A string equal to the title, a list holding it, or a value of another kind.
  EXPECT_EQ(filteredNames(QStringLiteral("Natural")),
            (QStringList{QStringLiteral("Soft"), QStringLiteral("Plain"), QStringLiteral("Odd")}));
  // "Odd" has the number 42 as its category, so it passes this filter as well as "Natural".
  EXPECT_EQ(filteredNames(QStringLiteral("Mine")), (QStringList{QStringLiteral("Soft"), QStringLiteral("Odd")}));
}

}  // namespace
}  // namespace vt::app::batch
