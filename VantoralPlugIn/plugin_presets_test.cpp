/*
 * Checks the preset list, the pop-up items and the save paths through the free functions, without
 * a session or a window. The list tests write real XMP files into temporary folders and read them
 * back through pluginPresetList. One of them also points the resources folder elsewhere for a
 * while, so it has to put the environment variable back before it ends. The menu and save tests
 * use hand-made rows and plain path strings.
 */
#include "VantoralPlugIn/plugin_presets.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "files/xmp_writer.h"
#include "foundation/method_settings.h"
#include "platform/resources.h"
#include "testing/qt_user_folders.h"
#include "testing/hostile_presets.h"
#include "testing/support.h"

namespace vt::plugin {
namespace {

QStringList names(const vt::app::PresetList& list) {
  QStringList out;
  for (const auto& r : list) out << r.value("PresetName").toString();
  return out;
}

// The assertion ends only this helper when a write fails; the calling test goes on, and the path
// in the message tells which file was not written.
void writePreset(const std::string& path, int method) {
  vt::MethodSettings s;
  vt::tmparam_default(method, 0, &s);
  ASSERT_EQ(vt::write_xmp(path.c_str(), method, &s), 1) << path;
}

// The order matters, as the lists are compared item by item. There are 14 names, so index 13 is
// the last built-in and index 14 the first user preset.
const QStringList kBuiltIns = {"Default", "Balanced", "Photographic", "Natural", "Painterly", "Vibrant", "Enhanced",
                               "Deep",    "Surreal",  "Grunge",       "Creative", "Soft",   "Smooth",   "Monochrome"};

// Of the six files only "Blend" and "Painterly" are expected: "Wide" has a method that is not
// offered, and the last three hold no complete preset. "Blend" also shows that subfolders and an
// upper-case extension are accepted.
TEST(PluginPresetList, BuiltInsThenUserPresetsBySessionKind) {
  vt::testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.file("Presets"));
  QDir().mkpath(folder + "/Mine");
  writePreset(dir.file("Presets/Painterly.xmp"), 3);  // named like a built-in
  writePreset(dir.file("Presets/Mine/Blend.XMP"), 10);
  writePreset(dir.file("Presets/Wide.xmp"), 15);    // a method the plug-in does not offer
  std::ofstream(dir.file("Presets/foreign.xmp")) << "<x:xmpmeta xmlns:x=\"x\"><rdf:RDF/></x:xmpmeta>\n";
  std::ofstream(dir.file("Presets/empty.xmp"));
  std::ofstream(dir.file("Presets/cut.xmp")) << "<?xpacket begin";

  const vt::app::PresetList many = pluginPresetList(false, folder);
  // "Painterly" appears twice, once built in and once from the user's file: a shared name does not
  // replace or hide either row.
  EXPECT_EQ(names(many), (kBuiltIns + QStringList{"Blend", "Painterly"}));
  EXPECT_EQ(many[13].value("PresetMethod").toInt(), 1);
  EXPECT_EQ(many[14].value("SettingType").toString(), "User Preset");
  EXPECT_EQ(many[0].value("PresetParam").toByteArray().size(), 80);
  // A single version takes away one built-in, "Natural", and the user's "Blend" of method 10.
  QStringList withoutNatural = kBuiltIns;
  withoutNatural.removeAll("Natural");
  EXPECT_EQ(names(pluginPresetList(true, folder)), (withoutNatural + QStringList{"Painterly"}));
  EXPECT_FALSE(names(many).contains("Interior"));

  // A built-in whose bundled file is missing is left out; the four method defaults stay.
  vt::testing::TempDir resources;
  std::filesystem::create_directories(resources.file("presets"));
  // The bundled files are copied while the resources directory is still the original one; the
  // variable is changed only afterwards.
  for (const auto& e : std::filesystem::directory_iterator(vt::platform::resources_directory() + "/presets"))
    if (e.path().filename() != "Painterly.xmp")
      std::filesystem::copy_file(e.path(), resources.file("presets/" + e.path().filename().string()));
  const char* old = std::getenv("VT_RESOURCES_DIR");
  // Copied into a string because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::string saved = old ? old : "";
  ::setenv("VT_RESOURCES_DIR", resources.path().c_str(), 1);
  // The list has to be built between the two setenv calls, as only then is the folder without
  // "Painterly.xmp" in use.
  const QStringList without = names(pluginPresetList(false, folder));
  ::setenv("VT_RESOURCES_DIR", saved.c_str(), 1);
  EXPECT_EQ(without.count("Painterly"), 1);  // the user's file only
  EXPECT_EQ(without.mid(0, 4), kBuiltIns.mid(0, 4));
  // The full list has 14 built-ins and 2 user presets, 16 in all, so 15 remain without the
  // built-in "Painterly".
  EXPECT_EQ(without.size(), many.size() - 1);
}

// User presets whose values no control can show stay in the session's list with every value
// held within its control's range (the default for a value that is no number), and the
// operator renders them without an error.
TEST(PluginPresetList, HostileValuesAreHeldInRangeAndRender) {
  vt::testing::TempDir dir;
  const QString folder = QString::fromStdString(dir.file("Presets"));
  QDir().mkpath(folder);
  for (const auto& c : vt::testing::hostilePresetValues()) {
    const vt::MethodSettings s = vt::testing::hostilePresetSettings(c);
    // Each case gets a file named after it, and that name is how its row is found again below.
    // Writing must succeed even with these values, since the limits are checked on reading.
    ASSERT_EQ(vt::write_xmp(dir.file(std::string("Presets/") + c.name + ".xmp").c_str(), c.method, &s), 1);
  }
  const vt::app::PresetList list = pluginPresetList(false, folder);
  for (const auto& c : vt::testing::hostilePresetValues()) {
    if (c.method != 1 && c.method != 2 && c.method != 3 && c.method != 10) continue;  // not offered here
    SCOPED_TRACE(c.name);
    const vt::app::PresetRecord* row = nullptr;
    // The loop does not stop at a match, so the last row of that name is taken; user rows follow
    // the built-in ones.
    for (const auto& r : list)
      if (r.value("PresetName").toString() == c.name) row = &r;
    ASSERT_TRUE(row);
    const QByteArray block = row->value("PresetParam").toByteArray();
    // The size is asserted before the copy, so memcpy never reads from a block of another length.
    ASSERT_EQ(block.size(), 80);
    vt::MethodSettings s;
    std::memcpy(s.v, block.constData(), sizeof s.v);
    EXPECT_EQ(s[c.slot], vt::testing::expectedPresetValue(c));
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(std::isfinite(s[i])) << i;
    // Of the offered methods only 1 and 2 are rendered; for 3 and 10 the checks end with the
    // values.
    if (c.method <= 2) EXPECT_GE(vt::testing::renderSmallPhoto(c.method, s), 0);
  }
}

// The full menu comes first, then one condition is varied at a time. The "User Preset" row is what
// brings the separator before "Mine".
TEST(PluginPresetList, PopUpItems) {
  vt::app::PresetList list;
  for (const char* n : {"Default", "Balanced"}) list.append({{"PresetName", n}, {"SettingType", "Preset"}});
  list.append({{"PresetName", "Mine"}, {"SettingType", "User Preset"}});
  EXPECT_EQ(presetMenuItems(false, false, 1, true, &list),
            (QStringList{"Load Preset...", "Save Preset...", "-", "Delete Preset...", "-", "Previous Session", "Unlisted",
                         "-", "Default", "Balanced", "-", "Mine"}));
  // Without a delete command its separator goes too, and a null list adds none after "Unlisted".
  EXPECT_EQ(presetMenuItems(true, false, std::nullopt, false, nullptr),
            (QStringList{"Load Preset...", "Save Preset...", "-", "Unlisted"}));
  // A stored fusion method is hidden in a single-version session; without its settings too.
  EXPECT_FALSE(presetMenuItems(false, true, 10, true, nullptr).contains("Previous Session"));
  // The same stored method 10 as above, now with several versions, so the session kind alone
  // decides.
  EXPECT_TRUE(presetMenuItems(false, false, 10, true, nullptr).contains("Previous Session"));
  EXPECT_FALSE(presetMenuItems(false, false, 2, false, nullptr).contains("Previous Session"));
}

// Each row gives either a path or a refusal, with the other one empty. "Default" is refused in the
// presets folder, whether typed as a bare name or chosen as a full path, but accepted under
// "/elsewhere".
TEST(PluginPresetList, SaveTargets) {
  const QString f = "/data/Presets";
  struct Case {
    const char* chosen;
    bool sandboxed;
    const char* path;
    const char* refusal;
  } cases[] = {
      {"/data/Presets/Look", false, "/data/Presets/Look.xmp", ""},
      {"/data/Presets/Look.xmp", false, "/data/Presets/Look.xmp", ""},
      {"/data/Presets/Look.XMP", false, "/data/Presets/Look.XMP", ""},
      {"/data/Presets/Look.Xmp", false, "/data/Presets/Look.xmp", ""},
      {"/data/Presets/Look.tiff", false, "/data/Presets/Look.xmp", ""},
      {"/data/Presets/Default", false, "", "File name Default is reserved. Please choose another one.\r\n\r\n"},
      {"/data/Presets/Custom.xmp", false, "", "File name Custom is reserved. Please choose another one.\r\n\r\n"},
      {"/data/Presets/Previous Session.tiff", false, "",
       "File name Previous Session is reserved. Please choose another one.\r\n\r\n"},
      {"/elsewhere/Default", false, "/elsewhere/Default.xmp", ""},
      {"Look", true, "/data/Presets/Look.xmp", ""},
      {"Default", true, "", "File name Default is reserved. Please choose another one.\r\n\r\n"},
      {"../Look", true, "", "File name ../Look is not valid. Please choose another one.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const PresetSaveTarget t = presetSaveTarget(c.chosen, c.sandboxed, f);
    EXPECT_EQ(t.path, c.path) << c.chosen;
    EXPECT_EQ(t.refusal, c.refusal) << c.chosen;
  }
  // Joined from parts because a plain string literal would end at the nul and test only "Lo".
  const QString withNul = QString("Lo") + QChar(0) + "ok";
  EXPECT_FALSE(presetSaveTarget(withNul, true, f).refusal.isEmpty());
  EXPECT_TRUE(presetSaveTarget(withNul, true, f).path.isEmpty());
}

}  // namespace
}  // namespace vt::plugin
