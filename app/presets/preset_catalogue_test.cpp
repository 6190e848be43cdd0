// The preset lists: the catalogue's short list and filters, the bundled preset files, the walk
// of the presets folder with its groups, and files that are not presets.
#include "app/presets/preset_catalogue.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "app/presets/presets_test_fixture.h"
#include "app/shell/FactoryPresetTable.h"
#include "files/xmp_reader.h"
#include "platform/resources.h"
#include "testing/hostile_presets.h"

namespace vt::app::presets {
namespace {

using namespace vt::app::presets::test;

// Keeps the list's order, so comparing with an expected list checks the sequence as well as the
// members.
QStringList names(const PresetList& list) {
  QStringList out;
  for (const PresetRecord& r : list) out << r.value(QStringLiteral("PresetName")).toString();
  return out;
}

// Written in the order the built-in rows come out. "Natural" and "Interior" are the two fusion
// presets among them.
const QStringList kShortList{"Default", "Balanced", "Photographic", "Natural", "Painterly",
                             "Vibrant", "Enhanced", "Interior",     "Deep",    "Surreal",
                             "Grunge",  "Creative", "Soft",         "Smooth",  "Monochrome"};

using CatalogueTest = PresetFolderTest;

TEST_F(CatalogueTest, ShortListRowsWithoutFilesAndFilters) {
  ASSERT_EQ(vt::app::factoryPresetsList().size(), 34);
  for (int row : {1, 2, 3, 4, 13})
    EXPECT_EQ(vt::app::kFactoryPresetTable[static_cast<std::size_t>(row - 1)].fileName, nullptr) << row;
  int withFile = 0;
  // Each comparison adds 0 or 1, so this counts the rows that have a file: 34 rows less the 5
  // above gives 29.
  for (const auto& row : vt::app::kFactoryPresetTable) withFile += row.fileName != nullptr;
  EXPECT_EQ(withFile, 29);

  // The default filter keeps presets of each method. The exact match also shows that the fixture's
  // folder starts without user presets.
  const PresetList main = generatePresetDicoArr({});
  EXPECT_EQ(names(main), kShortList);
  for (const PresetRecord& r : main) {
    EXPECT_EQ(r.value("SettingType").toString(), "Preset");
    // The block is 20 floats of 4 bytes each.
    EXPECT_EQ(r.value("PresetParam").toByteArray().size(), 80);
  }

  // Tone-mapping only: the fusion rows 4, 9, 13, 14, 17, 26 and 34 are gone everywhere.
  const PresetList thumbs = builtInThumbnailPresets(true);
  // 34 rows less the 7 fusion rows.
  EXPECT_EQ(thumbs.size(), 27);
  const QStringList thumbNames = names(thumbs);
  // Rows are numbered from 1 and the table from 0, hence the row - 1.
  for (int row : {4, 9, 13, 14, 17, 26, 34})
    EXPECT_FALSE(thumbNames.contains(vt::app::kFactoryPresetTable[static_cast<std::size_t>(row - 1)].name)) << row;
  EXPECT_EQ(builtInThumbnailPresets(false).size(), 34);
  QStringList tmShort = kShortList;
  tmShort.removeAll("Natural");
  tmShort.removeAll("Interior");
  // The filter's fields are batch panel, method and tone-mapping only. The method 1 has no effect
  // here because the batch flag is off, so presets of other methods remain in the expected list.
  EXPECT_EQ(names(generatePresetDicoArr({false, 1, true})), tmShort);

  // With the batch flag on, only the short-listed presets of method 2 are left.
  EXPECT_EQ(names(generatePresetDicoArr({true, 2, false})), (QStringList{"Photographic", "Deep"}));
}

TEST_F(CatalogueTest, EveryBundledFileReadsInItsRowsMethod) {
  for (const PresetRecord& r : vt::app::factoryPresetsList()) {
    // Rows without a file stand for their method's defaults, so there is nothing to read for them.
    if (!r.contains("PresetFileName")) continue;
    const QString path = builtInPresetPath(r.value("PresetFileName").toString());
    const int method = r.value("PresetMethod").toInt();
    EXPECT_EQ(vt::app::readPresetFile(path, vt::kXmpReadMethod, nullptr), method) << path.toStdString();
    const auto s = presetSettings(r, true);
    ASSERT_TRUE(s) << path.toStdString();
    for (float v : s->v) EXPECT_TRUE(std::isfinite(v));
    // Values within the controls' ranges come through the range rule untouched.
    vt::MethodSettings raw = defaultsOf(method);
    ASSERT_GE(vt::parse_xmp(QFile::encodeName(path).constData(), method, &raw), 0);
    // A comparison of bytes is stricter than one of floats: it would notice even a 0 that turned
    // into -0.
    EXPECT_EQ(std::memcmp(raw.v, s->v, sizeof raw.v), 0) << path.toStdString();
  }
  // The defaults must pass the range rule unchanged as well, since they fill in for what a preset
  // file doesn't give.
  for (int method : {1, 2, 3, 10, 11, 15}) {
    vt::MethodSettings s = defaultsOf(method);
    vt::app::keepPresetSettingsInRange(method, &s);
    const vt::MethodSettings d = defaultsOf(method);
    EXPECT_EQ(std::memcmp(d.v, s.v, sizeof d.v), 0) << method;
  }
}

TEST_F(CatalogueTest, MissingBundledFileDropsItsRowSilently) {
  // A resources folder with every preset file but "VadaDeep.xmp".
  vt::testing::TempDir resources;
  // The folder name and the extension used below have to match what builtInPresetPath puts
  // together; otherwise each row that has a file would be dropped, not just one.
  const std::string presetsDir = resources.file("presets");
  ::mkdir(presetsDir.c_str(), 0700);
  for (const auto& row : vt::app::kFactoryPresetTable) {
    if (!row.fileName || std::string(row.fileName) == "VadaDeep") continue;
    // The source path is formed while the resources variable still has its old value, so the
    // copies come from the real bundle.
    const QString from = builtInPresetPath(QString::fromLatin1(row.fileName));
    ASSERT_TRUE(QFile::copy(from, q(presetsDir + "/" + row.fileName + ".xmp")));
  }
  const char* old = std::getenv("VT_RESOURCES_DIR");
  // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
  // pointer only tells whether the variable was set.
  const std::string saved = old ? old : "";
  ::setenv("VT_RESOURCES_DIR", resources.path().c_str(), 1);
  // Both lists are built while the variable points at the incomplete folder; it is restored before
  // the checks, so later tests see the usual resources.
  const PresetList list = generatePresetDicoArr({});
  const PresetList batch = generatePresetDicoArr({true, 2, false});
  if (old) ::setenv("VT_RESOURCES_DIR", saved.c_str(), 1); else ::unsetenv("VT_RESOURCES_DIR");
  QStringList want = kShortList;
  want.removeAll("Deep");
  EXPECT_EQ(names(list), want);
  // "Deep" is the other short-listed preset of method 2, so the batch list shrinks from two names
  // to one.
  EXPECT_EQ(names(batch), QStringList{"Photographic"});
}

using WalkTest = PresetFolderTest;

TEST_F(WalkTest, NamesGroupsAndFilesThatAreNotPresets) {
  // The upper-case extension must be accepted too.
  writePreset(presetPath("portrait.XMP"), 1);
  writePreset(group("Travel") + "/dusk.xmp", 2);
  writePreset(group("Travel") + "/harbour.xmp", 10);
  // A group without presets adds nothing to either list.
  group("Deep");
  writePreset(group("Deep/Inner") + "/cave.xmp", 3);
  writePreset(presetPath("soft.xmp"), 15);
  writeText(presetPath("notes.xmp"), "just some text, not settings at all, long enough to be read");
  writeText(presetPath("empty.xmp"), "");
  writeText(presetPath("nosettings.xmp"),
            "<?xpacket begin=\"\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF></rdf:RDF></x:xmpmeta>");
  // Hostile entries: an oversized preset, a link loop, a folder named like a preset, a
  // dangling link and a link to a preset outside the folder.
  std::string big = readText(presetPath("portrait.XMP"));
  // Padding a valid preset with spaces to 2 MiB leaves its size as the only reason to refuse it.
  big.resize(2u << 20, ' ');
  writeText(presetPath("big.xmp"), big);
  // The link leads back to the folder itself, so a walk that followed it would meet the same
  // presets again and again.
  ASSERT_EQ(::symlink(".", presetPath("loop").c_str()), 0);
  ::mkdir(presetPath("folder.xmp").c_str(), 0700);
  ASSERT_EQ(::symlink("/nonexistent/x.xmp", presetPath("dangling.xmp").c_str()), 0);
  writePreset(elsewhere("outside.xmp"), 1);
  // The target is a valid method 1 preset, so following the link would raise the count below to 6.
  ASSERT_EQ(::symlink(elsewhere("outside.xmp").c_str(), presetPath("outlink.xmp").c_str()), 0);

  UserPresetLists lists;
  // Accepted are portrait, dusk and cave for tone mapping, and harbour and soft for fusion.
  EXPECT_EQ(listUserPresets(&lists, false), 5);
  EXPECT_EQ(lists.tmPresetList.size(), 3);
  EXPECT_EQ(lists.fusionPresetList.size(), 2);

  const PresetList users = userThumbnailPresets(lists);
  ASSERT_EQ(users.size(), 5);
  std::map<QString, QStringList> categories;
  for (const PresetRecord& r : users) categories[r.value("PresetName").toString()] = r.value("PresetCategory").toStringList();
  EXPECT_EQ(categories.at("portrait"), QStringList{""});
  EXPECT_EQ(categories.at("dusk"), QStringList{"Travel"});
  EXPECT_EQ(categories.at("cave"), QStringList{"Inner"});
  EXPECT_EQ(categories.at("harbour"), (QStringList{"Travel", "Fusion"}));
  EXPECT_EQ(categories.at("soft"), (QStringList{"", "Fusion"}));

  // The pop-up's list gives the group of each user preset.
  std::map<QString, QString> groups;
  for (const PresetRecord& r : generatePresetDicoArr({}))
    if (r.value("SettingType") == "User Preset") groups[r.value("PresetName").toString()] = r.value("UserPresetFolder").toString();
  // Presets directly in the folder carry a fixed marker here, where the thumbnail records have an
  // empty category. The empty group "Deep" doesn't appear.
  EXPECT_EQ(groups, (std::map<QString, QString>{{"portrait", "UserPresetVantoralMainFolder"},
                                                {"dusk", "Travel"},
                                                {"harbour", "Travel"},
                                                {"cave", "Inner"},
                                                {"soft", "UserPresetVantoralMainFolder"}}));

  // Tone-mapping only: the fusion presets are not counted.
  EXPECT_EQ(listUserPresets(&lists, true), 3);
  // The same lists object held two fusion paths a moment ago, so this also shows that the walk
  // replaces them.
  EXPECT_TRUE(lists.fusionPresetList.isEmpty());
}

TEST_F(WalkTest, EveryWalkReplacesBothListsEvenWhenEmpty) {
  writePreset(presetPath("a.xmp"), 1);
  writePreset(presetPath("f.xmp"), 10);
  UserPresetLists lists;
  EXPECT_EQ(listUserPresets(&lists, false), 2);
  ASSERT_EQ(lists.fusionPresetList.size(), 1);
  // The last fusion preset goes: the fusion list is emptied, not kept.
  ASSERT_EQ(::unlink(presetPath("f.xmp").c_str()), 0);
  EXPECT_EQ(listUserPresets(&lists, false), 1);
  EXPECT_TRUE(lists.fusionPresetList.isEmpty());
  EXPECT_EQ(userThumbnailPresets(lists).size(), 1);
  // A missing folder: 0, and both lists empty.
  ASSERT_EQ(::unlink(presetPath("a.xmp").c_str()), 0);
  // rmdir only removes an empty folder, which is why the last preset is deleted first.
  ASSERT_EQ(::rmdir(presets().c_str()), 0);
  EXPECT_EQ(listUserPresets(&lists, false), 0);
  EXPECT_TRUE(lists.tmPresetList.isEmpty());
  // Without a presets folder the pop-up still offers the 15 short-listed built-in presets.
  EXPECT_TRUE(generatePresetDicoArr({}).size() == 15);
}

TEST_F(WalkTest, IncludeXmpFileAndTheSizeCap) {
  writePreset(presetPath("f.xmp"), 10);
  int m = 0;
  EXPECT_TRUE(includeXmpFile(q(presetPath("f.xmp")), &m, false));
  EXPECT_EQ(m, 10);
  EXPECT_FALSE(includeXmpFile(q(presetPath("f.xmp")), &m, true));
  // The method is reported even though the file was refused, so a caller can tell a fusion preset
  // from an unreadable file.
  EXPECT_EQ(m, 10);
  std::string text = readText(presetPath("f.xmp"));
  // Padded to exactly the cap, which is still accepted; the one space added below makes it too
  // large and the code becomes -1.
  text.resize(static_cast<std::size_t>(vt::app::kMaxPresetFileSize), ' ');
  writeText(presetPath("cap.xmp"), text);
  EXPECT_TRUE(includeXmpFile(q(presetPath("cap.xmp")), &m, false));
  text.push_back(' ');
  writeText(presetPath("over.xmp"), text);
  EXPECT_FALSE(includeXmpFile(q(presetPath("over.xmp")), &m, false));
  EXPECT_EQ(m, -1);
  EXPECT_FALSE(includeXmpFile(q(presetPath("missing.xmp")), &m, false));
  // Truncated and binary files are not presets.
  writeText(presetPath("trunc.xmp"), readText(presetPath("f.xmp")).substr(0, 120));
  EXPECT_FALSE(includeXmpFile(q(presetPath("trunc.xmp")), &m, false));
  // The explicit length 5 keeps the leading nul, at which a plain C string would end.
  writeText(presetPath("bin.xmp"), std::string("\0\x01\x02\xff\xfe", 5) + std::string(300, '\0'));
  EXPECT_FALSE(includeXmpFile(q(presetPath("bin.xmp")), &m, false));
  // Opening a pipe for reading normally waits for a writer, so returning at all is part of what
  // this checks.
  ASSERT_EQ(::mkfifo(presetPath("pipe.xmp").c_str(), 0600), 0);
  EXPECT_FALSE(includeXmpFile(q(presetPath("pipe.xmp")), &m, false));
}

// A preset whose values no control can show is still listed; wherever it is read (the
// pop-up's list, the thumbnails' settings) each value comes back held within its control's
// range, a value that is no number as the method's default, and its settings render.
TEST_F(WalkTest, ValuesBeyondTheControlsAreHeldInRangeWhereverAPresetIsRead) {
  const auto& cases = vt::testing::hostilePresetValues();
  for (const auto& c : cases) {
    const vt::MethodSettings s = vt::testing::hostilePresetSettings(c);
    ASSERT_EQ(vt::write_xmp(presetPath(std::string(c.name) + ".xmp").c_str(), c.method, &s), 1);
  }

  UserPresetLists lists;
  // Out-of-range values don't hide a preset: each file written above must be listed.
  ASSERT_EQ(listUserPresets(&lists, false), static_cast<int>(cases.size()));
  // Two routes to the same files: the thumbnail records are read through presetSettings below,
  // while the pop-up records already carry their block.
  std::map<QString, PresetRecord> thumbs, menu;
  for (const PresetRecord& r : userThumbnailPresets(lists)) thumbs[r.value("PresetName").toString()] = r;
  for (const PresetRecord& r : generatePresetDicoArr({}))
    if (r.value("SettingType") == "User Preset") menu[r.value("PresetName").toString()] = r;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must hold before the lookups below, because at() throws for a missing name.
    ASSERT_TRUE(thumbs.count(c.name) && menu.count(c.name));
    const std::optional<vt::MethodSettings> thumb = presetSettings(thumbs.at(c.name), false);
    ASSERT_TRUE(thumb);
    const QByteArray block = menu.at(c.name).value("PresetParam").toByteArray();
    // The size is checked first, since the memcpy below reads a whole block from it.
    ASSERT_EQ(block.size(), 80);
    vt::MethodSettings listed;
    std::memcpy(listed.v, block.constData(), sizeof listed.v);
    for (const vt::MethodSettings& s : {*thumb, listed}) {
      EXPECT_EQ(s[c.slot], vt::testing::expectedPresetValue(c));
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isfinite(s[i])) << i;
    }
    // Only methods 1 and 2 are rendered here; a negative result would mean that the values held in
    // range still can't be used.
    if (c.method <= 2) EXPECT_GE(vt::testing::renderSmallPhoto(c.method, listed), 0);
  }
}

TEST(PresetFolders, AppFolderFollowsXdgDataHome) {
  // Points the user folders at a place of the test's own, so the expected paths don't depend on
  // the account that runs it.
  vt::testing::ScopedUserFolders folders;
  EXPECT_EQ(appFolder().toStdString(), folders.dataHome() + "/VantoralPro");
  EXPECT_EQ(presetFolder().toStdString(), folders.dataHome() + "/VantoralPro/Presets");
  EXPECT_FALSE(QFileInfo::exists(appFolder()));  // nothing is created
}

}  // namespace
}  // namespace vt::app::presets
