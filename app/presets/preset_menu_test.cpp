// The preset pop-up: its items in each flavour, the last processing run, choices that act on
// what an item stands for, and the Save, Load and Delete commands with their panels, alerts
// and hostile files.
#include "app/presets/preset_menu.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <cmath>
#include <string>

#include "app/presets/presets_test_fixture.h"
#include "app/tonemap/SettingsAdjustments.h"
#include "files/xmp_reader.h"
#include "platform/preferences.h"
#include "testing/capture.h"
#include "testing/hostile_presets.h"
#include "testing/scripted_prompts.h"
#include "testing/write_failure.h"

namespace vt::app::presets {
namespace {

using namespace vt::app::presets::test;
using vt::app::tonemap::SettingsAdjustments;
using vt::app::tonemap::SettingsPanelHooks;
using vt::platform::Preferences;
using vt::platform::SavePanelAnswer;
using vt::testing::PromptRecord;
using vt::testing::ScriptedPrompts;

// Counts the refresh requests, so that a test can tell a click that took effect from one that did
// nothing.
struct RecordingHooks : SettingsPanelHooks {
  int refreshes = 0;
  void refreshPresetSelections() override { ++refreshes; }
};

// One entry of the menu as text: "-" a separator, "[x]" a disabled item, "Group>{a,b}" a
// submenu.
QStringList describe(const std::vector<PresetMenuItem>& items) {
  QStringList out;
  for (const PresetMenuItem& item : items) {
    // Groups are described by a recursive call, so separators and disabled items inside a submenu
    // show up too. The submenu's own enabled flag is not reported.
    if (item.kind == PresetMenuItem::Kind::Separator) out << "-";
    else if (item.kind == PresetMenuItem::Kind::Submenu) out << item.title + ">{" + describe(item.submenu).join(",") + "}";
    else out << (item.enabled ? item.title : "[" + item.title + "]");
  }
  return out;
}

// The built-in titles in the order the main window's menu must show them. They are compared as a
// sequence, so a swapped pair fails just as a missing title does.
const QStringList kShort{"Default", "Balanced", "Photographic", "Natural", "Painterly",
                         "Vibrant", "Enhanced", "Interior",     "Deep",    "Surreal",
                         "Grunge",  "Creative", "Soft",         "Smooth",  "Monochrome"};

class PresetMenuTest : public PresetFolderTest {
 protected:
  // The menu is not filled here, so fills_ is still 0 when a test starts. A test that looks up
  // items has to call populatePresetMenuList first.
  void SetUp() override {
    PresetFolderTest::SetUp();
    model_.setNibType(1);
    model_.setHooks(&hooks_);
    model_.buildInitialSettingValuesDico();
    menu_.setMenuChangedHandler([this](const PresetMenuModel&) { ++fills_; });
  }
  // Writes the preferences that a finished processing run is recognised by: the method number,
  // then that method's settings under a key ending in the number, 80 bytes for 20 floats. Slot 0
  // is set to 0.75 as a mark that a test can look for after the click.
  void storePrevious(int method, const QString& name = {}) {
    Preferences& p = Preferences::standard();
    p.setInt("PreviousProcessingMethod", method);
    vt::MethodSettings s = defaultsOf(method);
    s[0] = 0.75f;
    p.setData(QStringLiteral("PreviousSettingsMethod%1").arg(method),
              QByteArray(reinterpret_cast<const char*>(s.v), 80));
    // A null name leaves the key untouched and does not clear an earlier one. The nameless case
    // therefore has to be tested before a name is stored.
    if (!name.isNull()) p.setString("PreviousProcessingPreset", name);
  }
  // Returns null when no item has the title, which is how the tests check for absence. Look an
  // item up again after the menu is refilled rather than keeping the pointer.
  const PresetMenuItem* item(const QString& title) { return findPresetMenuItem(menu_.menu(), title); }
  const PresetMenuItem& command(PresetMenuAction a) {
    for (const PresetMenuItem& i : menu_.menu().items)
      if (i.action == a) return i;
    ADD_FAILURE() << "no command";
    return menu_.menu().items.front();
  }
  // The settings pointer is dereferenced unchecked, so ask only for a method the model holds
  // settings for.
  float slot(int method, int i) { return (*model_.settingsForMethod(method))[i]; }

  // The order of these members matters: menu_ is constructed from model_ and hooks_, so both must
  // be declared before it. Destruction runs in reverse, so they also outlive it.
  RecordingHooks hooks_;
  SettingsAdjustments model_;
  PresetMenu menu_{model_, hooks_};
  int fills_ = 0;
};

// The files are spread over methods 1, 2 and 3, at the top level and in groups, so that one folder
// serves both the full menu and the menu filtered by method.
TEST_F(PresetMenuTest, MainWindowAndBatchEditorItems) {
  writePreset(presetPath("alpha.xmp"), 1);
  writePreset(group("Travel") + "/dusk.xmp", 1);
  writePreset(group("Travel") + "/harbour.xmp", 2);
  writePreset(group("Zoo") + "/lion.xmp", 3);
  writePreset(presetPath("zeta.xmp"), 2);
  menu_.populatePresetMenuList();
  // No earlier run is stored yet, so the section between the first two separators holds just the
  // disabled Unlisted item.
  QStringList want{"Load Preset...", "Save Preset...", "Delete Preset...", "-", "[Unlisted]", "-"};
  want << kShort << "-" << "Travel>{dusk,harbour}" << "Zoo>{lion}" << "alpha" << "zeta";
  // The walk lists names in order: "Travel" and "Zoo" sort before the lower-case files.
  EXPECT_EQ(describe(menu_.menu().items), want);
  EXPECT_EQ(fills_, 1);

  storePrevious(1);
  menu_.populatePresetMenuList();
  // The first seven entries are enough here: a stored run adds its item ahead of Unlisted and
  // leaves the commands where they were.
  EXPECT_EQ(describe(menu_.menu().items).mid(0, 7),
            (QStringList{"Load Preset...", "Save Preset...", "Delete Preset...", "-", "Previous Session", "[Unlisted]", "-"}));

  // The batch editor for method 2: no Save, Delete or Unlisted; the presets of its method.
  SettingsAdjustments batch;
  batch.setNibType(2);
  batch.setCurMethod(2);
  PresetMenu batchMenu(batch, hooks_);
  batchMenu.populatePresetMenuList();
  // The stored run was of method 1, so this editor for method 2 offers no Previous Session and two
  // separators stand side by side. Travel keeps harbour but loses dusk, and Zoo disappears
  // altogether because its one preset is of method 3.
  EXPECT_EQ(describe(batchMenu.menu().items),
            (QStringList{"Load Preset...", "-", "-", "Photographic", "Deep", "-", "Travel>{harbour}", "zeta"}));
  // Now the stored run has the editor's own method, and its item appears between the two
  // separators.
  storePrevious(2);
  batchMenu.populatePresetMenuList();
  EXPECT_EQ(describe(batchMenu.menu().items).mid(0, 4), (QStringList{"Load Preset...", "-", "Previous Session", "-"}));
}

TEST_F(PresetMenuTest, PreviousSessionRules) {
  // Method 10 is the fusion method, which the tone-mapping-only flavour must not offer even though
  // a complete earlier run is stored.
  storePrevious(10);
  menu_.setToneMappingOnly(true);
  menu_.populatePresetMenuList();
  EXPECT_EQ(item("Previous Session"), nullptr);
  menu_.setToneMappingOnly(false);
  // The preferences are the same as before; the flavour alone decides that the item comes back.
  menu_.populatePresetMenuList();
  ASSERT_NE(item("Previous Session"), nullptr);
  // Without stored settings for that method there is none.
  Preferences::standard().remove("PreviousSettingsMethod10");
  menu_.populatePresetMenuList();
  EXPECT_EQ(item("Previous Session"), nullptr);

  // Chosen without a stored name: the unlocalised "Previous Session".
  storePrevious(3);
  menu_.populatePresetMenuList();
  menu_.clickPreset(*item("Previous Session"));
  EXPECT_EQ(model_.currentPresetName(), "Previous Session");
  EXPECT_EQ(model_.tmMethod(), 3);
  // 0.75 is the mark left by storePrevious, so the stored bytes were applied and not the method's
  // defaults.
  EXPECT_FLOAT_EQ(slot(3, 0), 0.75f);
  EXPECT_GE(hooks_.refreshes, 1);
  // The menu is not filled again before the click, so the name has to be read from the preferences
  // at that moment and not kept from when the item was built.
  storePrevious(3, "Grunge");
  menu_.clickPreset(*item("Previous Session"));
  EXPECT_EQ(model_.currentPresetName(), "Grunge");
}

TEST_F(PresetMenuTest, ItemsActOnWhatTheyStandForNotOnTheirTitles) {
  // A user "Deep" in a group, a user file named like a command and one named "Previous Session".
  writePreset(group("Mine") + "/Deep.xmp", 2, 0, 3.5f);
  // Without its .xmp ending this file name is exactly the title of the Load command, so the title
  // cannot tell the two apart.
  writePreset(presetPath("Load Preset....xmp"), 1, 1, 42.0f);
  writePreset(group("Other") + "/Deep.xmp", 2, 0, -4.0f);
  menu_.populatePresetMenuList();
  ScriptedPrompts prompts;  // any panel or alert would fail the test

  const PresetMenuModel& m = menu_.menu();
  // These are copies because the first is clicked once more after a rebuild, when a pointer into
  // the old menu might no longer be valid. Groups come in name order, so index 0 is Mine with 3.5
  // and index 1 is Other with -4.
  std::vector<PresetMenuItem> userDeeps;
  for (const PresetMenuItem& i : m.items)
    if (i.kind == PresetMenuItem::Kind::Submenu) userDeeps.push_back(i.submenu.at(0));
  ASSERT_EQ(userDeeps.size(), 2u);
  menu_.clickPreset(userDeeps[0]);
  EXPECT_EQ(model_.tmMethod(), 2);
  EXPECT_FLOAT_EQ(slot(2, 0), 3.5f);
  menu_.clickPreset(userDeeps[1]);
  EXPECT_FLOAT_EQ(slot(2, 0), -4.0f);
  // The built-in "Deep" still applies the built-in file.
  menu_.clickPreset(*item("Deep"));
  // The expected value is read from the built-in file itself, so the check still holds if the
  // numbers in that file are changed.
  vt::MethodSettings builtin = defaultsOf(2);
  ASSERT_GT(vt::app::readPresetFile(builtInPresetPath("VadaDeep"), 2, &builtin), 0);
  EXPECT_FLOAT_EQ(slot(2, 0), builtin[0]);

  // The action field separates the user's file from the command of the same title. The pointer
  // refers into the menu, so it must be used before the rebuild below.
  const PresetMenuItem* fake = nullptr;
  for (const PresetMenuItem& i : m.items)
    if (i.title == "Load Preset..." && i.action == PresetMenuAction::Preset) fake = &i;
  ASSERT_NE(fake, nullptr);
  menu_.clickPreset(*fake);
  EXPECT_EQ(model_.tmMethod(), 1);
  EXPECT_FLOAT_EQ(slot(1, 1), 42.0f);
  EXPECT_EQ(model_.currentPresetName(), "Load Preset...");
  // No panel was opened, so the click applied the preset and did not run the Load command.
  EXPECT_TRUE(prompts.records().empty());
  // An item of a list that has since been rebuilt does nothing.
  const PresetMenuItem stale = userDeeps[0];
  menu_.discardPresetDicoArr();
  menu_.populatePresetMenuList();
  // Taken after the rebuild, so that the comparison covers the stale click alone.
  const int before = hooks_.refreshes;
  menu_.clickPreset(stale);
  EXPECT_EQ(hooks_.refreshes, before);
}

TEST_F(PresetMenuTest, ChoosingAPresetRecordsOneHistoryEntryNamedAfterIt) {
  writePreset(presetPath("look.xmp"), 1, 1, 7.0f);
  menu_.populatePresetMenuList();
  // Slot 1 is moved to 99 first, so that the 7 found after the click must have come from the
  // preset.
  vt::MethodSettings moved = *model_.settingsForMethod(1);
  moved[1] = 99.0f;  // as a slider would
  model_.updateSettingValuesDicoMethod(1, QByteArray(reinterpret_cast<const char*>(moved.v), 80));
  // Counted after the slider move, which may add history of its own. The click must then add
  // exactly one entry, although it changes both the settings and the preset name.
  const std::size_t before = model_.doneHistory().size();
  menu_.clickPreset(*item("look"));
  EXPECT_FLOAT_EQ(slot(1, 1), 7.0f);
  ASSERT_EQ(model_.doneHistory().size(), before + 1);
  EXPECT_EQ(model_.doneHistory().back().presetName, "look");
  EXPECT_EQ(model_.currentPresetName(), "look");
}

TEST_F(PresetMenuTest, ANanPresetNeverReachesTheSettings) {
  vt::MethodSettings s = defaultsOf(1);
  s[1] = std::nanf("");
  s[2] = INFINITY;
  // The writer has to accept NaN and infinity here, because it is the path back into the model
  // that is being tested.
  ASSERT_EQ(vt::write_xmp(presetPath("nan.xmp").c_str(), 1, &s), 1);
  menu_.populatePresetMenuList();
  ASSERT_NE(item("nan"), nullptr);
  menu_.clickPreset(*item("nan"));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isfinite(slot(1, i))) << i;
  ScriptedPrompts prompts;
  // The script works in advance: the answer is queued first, and the panel opened by the next call
  // takes it.
  prompts.expectOpenPanel(QStringList{q(presetPath("nan.xmp"))});
  menu_.setLoadSettings();
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isfinite(slot(1, i))) << i << " " << slot(1, i);

  // Numbers past the float range, loaded and chosen.
  writePreset(presetPath("huge.xmp"), 2);
  // The text is edited by hand because a float setting cannot hold such numbers: 1e39 is past the
  // float limit of about 3.4e38, and -1e400 is past the range of a double as well.
  std::string text = readText(presetPath("huge.xmp"));
  // The ASSERT leaves just the lambda, so after a miss the test is marked as failed but still runs
  // on with unchanged text.
  const auto replace = [&](const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("<vttm:Brightness>0.0<", "<vttm:Brightness>1e39<");
  replace("<vttm:Compression>0.0<", "<vttm:Compression>-1e400<");
  writeText(presetPath("huge.xmp"), text);
  prompts.expectOpenPanel(QStringList{q(presetPath("huge.xmp"))});
  menu_.setLoadSettings();
  ASSERT_EQ(model_.tmMethod(), 2);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isfinite(slot(2, i))) << i << " " << slot(2, i);
  // huge.xmp was written after the first fill, so the old list is dropped before the menu is
  // filled again.
  menu_.discardPresetDicoArr();
  menu_.populatePresetMenuList();
  ASSERT_NE(item("huge"), nullptr);
  menu_.clickPreset(*item("huge"));
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isfinite(slot(2, i))) << i;

  // A method this program does not know: not listed, and refused when loaded.
  replace("<vttm:Method>Vada Vororizara<", "<vttm:Method>Mystery Method<");
  writeText(presetPath("mystery.xmp"), text);
  menu_.discardPresetDicoArr();
  menu_.populatePresetMenuList();
  EXPECT_EQ(item("mystery"), nullptr);
  prompts.expectOpenPanel(QStringList{q(presetPath("mystery.xmp"))});
  prompts.expectAlert(0);
  menu_.setLoadSettings();
  EXPECT_EQ(prompts.records().back().message, "Error found when reading XMP file.\r\n\r\n");
}

TEST_F(PresetMenuTest, ValuesBeyondTheControlsAreHeldInRangeWhenChosenOrLoaded) {
  const auto& cases = vt::testing::hostilePresetValues();
  for (const auto& c : cases) {
    // A case gives a method, a slot and an extreme value. One file is written for each case, and
    // the menu is then filled once for them all.
    const vt::MethodSettings s = vt::testing::hostilePresetSettings(c);
    ASSERT_EQ(vt::write_xmp(presetPath(std::string(c.name) + ".xmp").c_str(), c.method, &s), 1);
  }
  menu_.populatePresetMenuList();
  ScriptedPrompts prompts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(item(c.name), nullptr);
    menu_.clickPreset(*item(c.name));
    ASSERT_EQ(model_.tmMethod(), c.method);
    // Compared exactly rather than approximately, because a value held at a limit has to be that
    // limit.
    EXPECT_EQ(slot(c.method, c.slot), vt::testing::expectedPresetValue(c));
    // Puts the settings back to their defaults, so that the value left by the click cannot make
    // the load check pass.
    model_.setDefault();
    prompts.expectOpenPanel(QStringList{q(presetPath(std::string(c.name) + ".xmp"))});
    menu_.setLoadSettings();
    EXPECT_EQ(slot(c.method, c.slot), vt::testing::expectedPresetValue(c));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isfinite(slot(c.method, i))) << i;
  }
}

TEST_F(PresetMenuTest, SavedNamesAlwaysEndInXmp) {
  EXPECT_EQ(presetPathWithXmpExtension("/p/look.XMP"), "/p/look.xmp");
  EXPECT_EQ(presetPathWithXmpExtension("/p/look.txt"), "/p/look.xmp");
  EXPECT_EQ(presetPathWithXmpExtension("/p/look"), "/p/look.xmp");
  // The dot belongs to the folder, not to the file name, so nothing may be cut off at it.
  EXPECT_EQ(presetPathWithXmpExtension("/p.d/look"), "/p.d/look.xmp");

  ScriptedPrompts prompts;
  for (const char* typed : {"look.XMP", "look.txt", "look"}) {
    prompts.expectSavePanel(SavePanelAnswer{true, q(presetPath(typed))});
    menu_.setSaveSettings();
    // The file is removed at the end of each round, so finding it here shows that this round's
    // save wrote it.
    EXPECT_TRUE(exists(presetPath("look.xmp"))) << typed;
    EXPECT_FALSE(exists(presetPath(typed)) && std::string(typed) != "look.xmp") << typed;
    ::unlink(presetPath("look.xmp").c_str());
  }
  // The proposed names.
  ASSERT_EQ(prompts.records().size(), 3u);
  EXPECT_EQ(prompts.records()[0].savePanel.nameFieldValue, "MySettings.xmp");
  EXPECT_EQ(prompts.records()[0].savePanel.directory.toStdString(), presets());
  EXPECT_EQ(prompts.records()[0].title, "Saving current settings as Preset");
  menu_.setDocumentFileName("/photos/beach.tif");
  // A default answer is enough, since only the name that the panel proposed is checked.
  prompts.expectSavePanel(SavePanelAnswer{});
  menu_.setSaveSettings();
  EXPECT_EQ(prompts.records().back().savePanel.nameFieldValue, "beach.xmp");
}

TEST_F(PresetMenuTest, SaveWritesTheSettingsAndListsTheNewPreset) {
  menu_.populatePresetMenuList();
  vt::MethodSettings s = *model_.settingsForMethod(1);
  s[1] = 61.0f;
  model_.updateSettingValuesDicoMethod(1, QByteArray(reinterpret_cast<const char*>(s.v), 80));
  ScriptedPrompts prompts;
  prompts.expectSavePanel(SavePanelAnswer{true, q(presetPath("mine"))});
  menu_.setSaveSettings();
  // Reading back starts from the defaults, so the 61 in slot 1 can come from nowhere but the saved
  // file.
  vt::MethodSettings back = defaultsOf(1);
  ASSERT_GT(vt::parse_xmp(presetPath("mine.xmp").c_str(), 1, &back), 0);
  for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(back[i], s[i]) << i;
  EXPECT_NE(item("mine"), nullptr);
  // One fill came from the call at the top, the second from the save itself.
  EXPECT_EQ(fills_, 2);

  // Into a group folder: written, but the pop-up is not rebuilt.
  group("Travel");
  prompts.expectSavePanel(SavePanelAnswer{true, q(presetPath("Travel/grouped"))});
  menu_.setSaveSettings();
  EXPECT_TRUE(exists(presetPath("Travel/grouped.xmp")));
  EXPECT_EQ(fills_, 2);
  EXPECT_EQ(item("grouped"), nullptr);
}

TEST_F(PresetMenuTest, ReservedNamesOnlyInThePresetsFolder) {
  ScriptedPrompts prompts;
  for (const char* name : {"Unlisted", "Previous Session"}) {
    prompts.expectSavePanel(SavePanelAnswer{true, q(presetPath(std::string(name) + ".xmp"))});
    prompts.expectAlert(0);
    menu_.setSaveSettings();
    EXPECT_FALSE(exists(presetPath(std::string(name) + ".xmp")));
    EXPECT_EQ(prompts.records().back().title, "Error");
    EXPECT_EQ(prompts.records().back().message,
              QString("File name %1 is reserved. Please choose another one.\r\n\r\n").arg(name));
  }
  // Presets saved outside the folder do not appear in the menu, so the name cannot clash with an
  // item there.
  prompts.expectSavePanel(SavePanelAnswer{true, q(elsewhere("Unlisted"))});
  menu_.setSaveSettings();
  EXPECT_TRUE(exists(elsewhere("Unlisted.xmp")));
}

TEST_F(PresetMenuTest, AFailedWriteShowsItsPathAndCode) {
  ScriptedPrompts prompts;
  struct Case {
    std::string path;
    int code;
  };
  writeText(elsewhere("afile"), "x");
  // The first path lies in a folder that does not exist, and the second treats a plain file as a
  // folder. The third can be created but fails while writing; its percent signs must reach the
  // message unchanged.
  const Case cases[] = {{elsewhere("missing/dir/p"), -1}, {elsewhere("afile/p"), -1}, {presetPath("%d %@ full"), -3}};
  for (const Case& c : cases) {
    prompts.expectSavePanel(SavePanelAnswer{true, q(c.path)});
    prompts.expectAlert(0);
    if (c.code == -3) {
      // The scope object lives for this block, which limits the simulated failure to the one save.
      vt::testing::WriteFailureScope full(0);
      menu_.setSaveSettings();
    } else {
      menu_.setSaveSettings();
    }
    const QString path = q(c.path + ".xmp");
    EXPECT_EQ(prompts.records().back().title, "Error");
    EXPECT_EQ(prompts.records().back().message,
              "Could not save file " + path + " \r\nError code: " + QString::number(c.code));
    // For the third case this means that a write which breaks off must not leave a partial file
    // behind.
    EXPECT_FALSE(exists(c.path + ".xmp"));
  }
}

TEST_F(PresetMenuTest, LoadMessagesAndResults) {
  writePreset(elsewhere("fusion.xmp"), 10, 0, 1.5f);
  writePreset(elsewhere("vada.xmp"), 2, 0, 2.5f);
  writeText(elsewhere("text.xmp"), "not a preset at all, but long enough to be looked at by the reader");
  std::string big = readText(elsewhere("vada.xmp"));
  // A valid preset padded with spaces to 2 MiB (2 << 20 = 2,097,152 bytes), so its size is the one
  // thing that can get it refused.
  big.resize(2u << 20, ' ');
  writeText(elsewhere("big.xmp"), big);
  ScriptedPrompts prompts;

  // Any window: a preset of another method is applied; the preset name stays.
  model_.setCurrentPresetName("Kept");
  prompts.expectOpenPanel(QStringList{q(elsewhere("vada.xmp"))});
  menu_.setLoadSettings();
  EXPECT_EQ(model_.tmMethod(), 2);
  EXPECT_FLOAT_EQ(slot(2, 0), 2.5f);
  EXPECT_EQ(model_.currentPresetName(), "Kept");
  EXPECT_EQ(prompts.records().back().title, "Loading Preset from XMP file");
  EXPECT_EQ(prompts.records().back().openPanel.fileTypes, (QStringList{"xmp", "XMP"}));

  // Queues a file and an alert answer, runs Load and returns the alert's text. Use it only for
  // loads that must fail.
  const auto loadAndRead = [&](const std::string& path) {
    prompts.expectOpenPanel(QStringList{q(path)});
    prompts.expectAlert(0);
    menu_.setLoadSettings();
    EXPECT_EQ(prompts.records().back().title, "Error");
    return prompts.records().back().message;
  };
  menu_.setToneMappingOnly(true);
  EXPECT_EQ(loadAndRead(elsewhere("fusion.xmp")),
            "The preset you selected is an Exposure Fusion preset.  Exposure Fusion is not available when a single "
            "image is loaded.  You will need to load bracketed photos to use this preset.");
  menu_.setToneMappingOnly(false);
  EXPECT_EQ(loadAndRead(elsewhere("text.xmp")), "Error found when reading XMP file.\r\n\r\n");
  EXPECT_EQ(loadAndRead(elsewhere("big.xmp")), "Error found when reading XMP file.\r\n\r\n");
  EXPECT_EQ(loadAndRead(elsewhere("none.xmp")), "Error found when reading XMP file.\r\n\r\n");
  menu_.setPresetFileReader([](const QString&, int mode, vt::MethodSettings*) { return mode < 0 ? 1 : -10; });
  EXPECT_EQ(loadAndRead(elsewhere("vada.xmp")), "XMP file does not contain Tone Mapping settings.\r\n\r\n");
  menu_.setPresetFileReader({});

  // The batch editor for the Ruridez Uvozozor.
  SettingsAdjustments batch;
  batch.setNibType(2);
  // A batch editor is tied to its method, so it refuses the preset of method 10, whereas the main
  // menu above switched to the preset's method.
  batch.setCurMethod(1);
  batch.buildInitialSettingValuesDico();
  PresetMenu batchMenu(batch, hooks_);
  prompts.expectOpenPanel(QStringList{q(elsewhere("fusion.xmp"))});
  prompts.expectAlert(0);
  batchMenu.setLoadSettings();
  EXPECT_EQ(prompts.records().back().message,
            "The preset you selected belongs to the method Fusion/Natural while the settings you are customizing "
            "belongs to the method Ruridez Uvozozor.\n\nTo load this preset, please click on the OK button, and "
            "select Fusion/Natural on the list of Custom Settings.");
  prompts.expectOpenPanel(QStringList{q(elsewhere("text.xmp"))});
  prompts.expectAlert(0);
  batchMenu.setLoadSettings();
  EXPECT_EQ(prompts.records().back().message, "Error found when reading XMP file.\r\n\r\n");
  // Cancelled: nothing.
  prompts.expectOpenPanel(std::nullopt);
  const std::size_t n = prompts.records().size();
  menu_.setLoadSettings();
  // The one new record is the panel itself, so no alert followed the cancel.
  EXPECT_EQ(prompts.records().size(), n + 1);
}

TEST_F(PresetMenuTest, DeleteAsksAndRemovesOnlyPresetsOfTheFolder) {
  writePreset(presetPath("old.xmp"), 1);
  menu_.populatePresetMenuList();
  ASSERT_NE(item("old"), nullptr);
  ScriptedPrompts prompts;
  prompts.expectOpenPanel(QStringList{q(presetPath("old.xmp"))});
  prompts.expectAlert(1);  // Cancel
  menu_.setDeleteSettings();
  EXPECT_TRUE(exists(presetPath("old.xmp")));
  // Read before the next prompt is recorded, since a growing list may move its entries.
  const PromptRecord& confirm = prompts.records().back();
  EXPECT_EQ(confirm.title, "");
  EXPECT_EQ(confirm.message, "Are you sure you want to delete old.xmp? \r\n\r\n");
  EXPECT_EQ(confirm.buttons, (QStringList{"Delete", "Cancel"}));
  EXPECT_EQ(prompts.records()[0].openPanel.directory.toStdString(), presets());
  EXPECT_EQ(prompts.records()[0].title, "Delete Preset");

  prompts.expectOpenPanel(QStringList{q(presetPath("old.xmp"))});
  prompts.expectAlert(0);
  menu_.setDeleteSettings();
  EXPECT_FALSE(exists(presetPath("old.xmp")));
  // The test does not refill the menu after the deletion, so the command has to do that itself.
  EXPECT_EQ(item("old"), nullptr);

  // Refused and kept: a sidecar elsewhere, a link in the folder to it, a non-preset .xmp in the
  // folder.
  writePreset(elsewhere("IMG_1.xmp"), 1);
  ASSERT_EQ(::symlink(elsewhere("IMG_1.xmp").c_str(), presetPath("link.xmp").c_str()), 0);
  writeText(presetPath("notes.xmp"), "some notes that are not settings of any method at all");
  for (const std::string& path : {elsewhere("IMG_1.xmp"), presetPath("link.xmp"), presetPath("notes.xmp")}) {
    prompts.expectOpenPanel(QStringList{q(path)});
    // Two alerts are queued: the first answer, button 0, confirms the deletion, and the second
    // closes the message that it failed.
    prompts.expectAlert(0);
    prompts.expectAlert(0);
    menu_.setDeleteSettings();
    EXPECT_TRUE(exists(path)) << path;
    EXPECT_EQ(prompts.records().back().message, "Could not delete " + q(path));
  }
  // Checked once more after the link was tried, because deleting through the link must not reach
  // its target either.
  EXPECT_TRUE(exists(elsewhere("IMG_1.xmp")));

  // No presets folder.
  ASSERT_EQ(::unlink(presetPath("link.xmp").c_str()), 0);
  ASSERT_EQ(::unlink(presetPath("notes.xmp").c_str()), 0);
  ASSERT_EQ(::rmdir(presets().c_str()), 0);
  // No panel is queued: without the folder the command must stop at the alert.
  prompts.expectAlert(0);
  menu_.setDeleteSettings();
  EXPECT_EQ(prompts.records().back().message, "Presets folder does not exist.\r\n\r\n");
}

}  // namespace
}  // namespace vt::app::presets
