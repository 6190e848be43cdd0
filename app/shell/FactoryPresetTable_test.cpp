// The built-in preset catalogue as the lists build it, and its 29 bundled settings files:
// found through the resources folder, read back for their row's method with the settings
// they were written from, inside the controls' ranges, grey for the black-and-white rows.
#include "app/shell/FactoryPresetTable.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>

#include "app/shell/MiscUtils.h"
#include "files/xmp_reader.h"
#include "platform/resources.h"
#include "resources/factory_preset_settings.h"

namespace vt::app {
namespace {

TEST(FactoryPresets, ListOfThirtyFourRecords) {
  const PresetList list = MiscUtils().factoryPresetsListArr();
  ASSERT_EQ(list.size(), 34);
  EXPECT_EQ(list.front().value(kPresetNameKey).toString(), "Default");
  EXPECT_EQ(list.back().value(kPresetNameKey).toString(), "B&W Natural");

  std::map<int, int> perMethod;
  int shortList = 0, blackAndWhite = 0, fusion = 0, withoutFile = 0;
  for (qsizetype i = 0; i < list.size(); ++i) {
    const PresetRecord& r = list[i];
    const FactoryPresetRow& row = kFactoryPresetTable[static_cast<std::size_t>(i)];
    SCOPED_TRACE(row.name);
    // Without a translation every name and category is its English key.
    EXPECT_EQ(r.value(kPresetNameKey).toString(), QString(row.name));
    EXPECT_EQ(r.value(kPresetMethodKey).typeId(), QMetaType::Int);
    EXPECT_FALSE(r.contains(kUserPresetFolderKey));
    const QStringList categories = r.value(kPresetCategoryKey).toStringList();
    EXPECT_EQ(categories.size() == 4, row.name == std::string("Monochrome"));
    ++perMethod[r.value(kPresetMethodKey).toInt()];
    shortList += categories.contains("Short List");
    blackAndWhite += categories.contains("Black & White");
    fusion += categories.contains("Fusion");
    if (!r.contains(kPresetFileNameKey)) ++withoutFile;
    if (categories.contains("Black & White")) {
      EXPECT_GE(i, 28);
    }
  }
  EXPECT_EQ(shortList, 15);
  EXPECT_EQ(blackAndWhite, 6);
  EXPECT_EQ(fusion, 7);
  EXPECT_EQ(withoutFile, 5);
  EXPECT_EQ(perMethod, (std::map<int, int>{{1, 19}, {2, 3}, {3, 5}, {10, 5}, {15, 2}}));

  // Rows 1-4 and 13 stand for their method's defaults: no file key at all.
  for (int row : {0, 1, 2, 3, 12}) EXPECT_FALSE(list[row].contains(kPresetFileNameKey)) << row;
  const PresetRecord& mono = list[28];
  EXPECT_EQ(mono.value(kPresetNameKey).toString(), "Monochrome");
  EXPECT_EQ(mono.value(kPresetCategoryKey).toStringList(),
            (QStringList{"Short List", "Black & White", "Realistic", "Ruridez Uvozozor"}));
  EXPECT_EQ(list[14].value(kPresetFileNameKey).toString(), "VadaDeep");
}

std::string presetPath(const char* fileName) {
  return vt::platform::resources_directory() + "/" + kFactoryPresetFolder + "/" + fileName + "." +
         kPresetExtension;
}

// How closely a slot comes back: the gamma of method 1 is stored with two decimals, the
// clips of method 3 in their control form with three.
float tolerance(int method, int slot) {
  if (method == 1 && slot == 8) return 0.5f;
  if (method == 3 && (slot == 3 || slot == 4)) return 0.01f;
  return 1e-4f;
}

TEST(FactoryPresets, EveryFileReadsBackForItsMethod) {
  int files = 0;
  for (const FactoryPresetRow& row : kFactoryPresetTable) {
    if (!row.fileName) continue;
    SCOPED_TRACE(row.fileName);
    ++files;
    const std::string path = presetPath(row.fileName);
    ASSERT_EQ(parse_xmp(path.c_str(), kXmpReadMethod, nullptr), row.method);
    MethodSettings read{};
    ASSERT_GE(parse_xmp(path.c_str(), row.method, &read), 0);
    const resources::PresetSettings* table = resources::preset_settings_for(row.fileName);
    ASSERT_NE(table, nullptr);
    const MethodSettings expected = resources::composed_settings(*table);
    for (int slot = 0; slot < 20; ++slot)
      EXPECT_NEAR(read[slot], expected[slot], tolerance(row.method, slot)) << "slot " << slot;
  }
  EXPECT_EQ(files, 29);

  // The folder holds those files and nothing else.
  int inFolder = 0;
  if (DIR* dir = ::opendir((vt::platform::resources_directory() + "/" + kFactoryPresetFolder).c_str())) {
    while (const dirent* e = ::readdir(dir)) inFolder += std::string(e->d_name).ends_with(".xmp");
    ::closedir(dir);
  }
  EXPECT_EQ(inFolder, 29);
}

TEST(FactoryPresets, SettingsInsideTheControlsRangesAndGreyForBlackAndWhite) {
  for (const resources::PresetSettings& p : resources::kFactoryPresetSettings) {
    SCOPED_TRACE(p.fileName);
    for (const resources::SlotValue& c : p.changes) {
      if (c.slot < 0) continue;
      const auto range = std::find_if(std::begin(resources::kPresetSlotRanges), std::end(resources::kPresetSlotRanges),
                                      [&](const resources::SlotRange& r) { return r.method == p.method && r.slot == c.slot; });
      ASSERT_NE(range, std::end(resources::kPresetSlotRanges)) << "no control for slot " << c.slot;
      EXPECT_GE(c.value, range->min) << "slot " << c.slot;
      EXPECT_LE(c.value, range->max) << "slot " << c.slot;
    }
  }
  // The saturation that makes the picture grey: 0 for method 1, -10 for the others.
  for (const FactoryPresetRow& row : kFactoryPresetTable) {
    const bool mono = std::any_of(row.categories.begin(), row.categories.end(),
                                  [](const char* c) { return c && std::string_view(c) == "Black & White"; });
    if (!mono) continue;
    SCOPED_TRACE(row.name);
    const MethodSettings s = resources::composed_settings(*resources::preset_settings_for(row.fileName));
    switch (row.method) {
      case 1: EXPECT_EQ(s[2], 0.0f); break;
      case 2: case 3: EXPECT_EQ(s[13], -10.0f); break;
      case 10: EXPECT_EQ(s[3], -10.0f); break;
      default: ADD_FAILURE() << "method " << row.method;
    }
  }
}

}  // namespace
}  // namespace vt::app
