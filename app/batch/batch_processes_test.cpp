// The preset catalogue, the requested list and its editing, the custom-settings editor.
#include "app/batch/batch_processes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/preferences.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace vt::app::batch {
namespace {

// Keeps order and duplicates, so comparing the result also checks the order of the list.
QStringList namesOf(const QList<PresetRecord>& list) {
  QStringList out;
  for (const PresetRecord& r : list) out << r.value("PresetName").toString();
  return out;
}

// Puts a recognisable number in the first value so that tests can tell blocks apart. The 80 bytes
// have to equal the size of vt::MethodSettings, or previousSession would ignore the data.
QByteArray block(float first) {
  vt::MethodSettings s{};
  s[0] = first;
  return QByteArray(reinterpret_cast<const char*>(s.v), 80);
}

class BatchProcessesTest : public ::testing::Test {
 protected:
  // The user presets folder is pointed at a "none" path below the scoped root, so the base
  // catalogue holds built-in entries alone.
  void SetUp() override { catalogue_ = generatePresetDicoArr(QString::fromStdString(users_.root() + "/none")); }
  vt::platform::Preferences& prefs() { return vt::platform::Preferences::standard(); }
  // Writes both preferences that a previous session needs: the method number, and a block under
  // the key made from that number.
  void setPrevious(int method) {
    prefs().setInt("PreviousProcessingMethod", method);
    prefs().setData(QStringLiteral("PreviousSettingsMethod%1").arg(method), block(7));
  }

  vt::testing::ScopedUserFolders users_;
  PresetCatalogue catalogue_;
};

TEST_F(BatchProcessesTest, CatalogueEndsWithAverage) {
  ASSERT_FALSE(catalogue_.isEmpty());
  // Average is last here because no previous session is stored and there are no user presets to
  // follow the built-in rows.
  const PresetRecord last = catalogue_.last();
  EXPECT_EQ(last.value("PresetName").toString(), "Average");
  EXPECT_EQ(last.value("PresetMethod").toInt(), 14);
  EXPECT_EQ(last.value("PresetCategory").toStringList(), QStringList({"Realistic", "Fusion"}));
  // The Average row is created without settings, so a full block shows that they were fetched
  // while the catalogue was built.
  EXPECT_EQ(last.value("PresetParam").toByteArray().size(), 80);
  EXPECT_FALSE(namesOf(catalogue_).contains("B&W Natural"));
  // Average takes the place of a factory row and is not added to them, so it does not raise this
  // count.
  EXPECT_EQ(catalogue_.size(), 34);
  for (const PresetRecord& r : catalogue_) EXPECT_EQ(r.value("SettingType").toString(), "Preset");
}

TEST_F(BatchProcessesTest, RowsWithoutTheirPresetFileAreLeftOut) {
  vt::testing::TempDir empty;
  const char* old = std::getenv("VT_RESOURCES_DIR");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  const std::string saved = old ? old : "";
  ::setenv("VT_RESOURCES_DIR", empty.path().c_str(), 1);
  // Built while the resources folder is empty. The variable is put back before the check, so a
  // failing comparison cannot leave it changed for later tests.
  const PresetCatalogue c = generatePresetDicoArr(QString::fromStdString(users_.root() + "/none"));
  if (old) ::setenv("VT_RESOURCES_DIR", saved.c_str(), 1); else ::unsetenv("VT_RESOURCES_DIR");
  // These six still get settings without a bundled file; the other built-in rows drop out one by
  // one and the order of the rest is kept.
  EXPECT_EQ(namesOf(c), QStringList({"Default", "Balanced", "Photographic", "Natural", "Interior", "Average"}));
}

TEST_F(BatchProcessesTest, PreviousSessionOnlyForItsMethods) {
  // Method 13 is the one that must not be listed. Its block is stored just like the others, so it
  // is the method number that keeps it out.
  for (int m : {1, 2, 3, 10, 11, 12, 14, 15, 13}) {
    setPrevious(m);
    const PresetCatalogue c = generatePresetDicoArr(QString::fromStdString(users_.root() + "/none"));
    const bool listed = namesOf(c).contains("Previous Session (non-batch)");
    EXPECT_EQ(listed, m != 13) << m;
    if (!listed) continue;
    // Looked up by name, so the check does not depend on the entry's place in the catalogue.
    const PresetRecord r = c[namesOf(c).indexOf("Previous Session (non-batch)")];
    const char* category = m == 1 ? "Ruridez Uvozozor" : m == 2 ? "Vada Vororizara" : m == 3 ? "Zevadizu Zuruvavuz" : "Fusion";
    EXPECT_EQ(r.value("PresetCategory").toStringList(), QStringList({category})) << m;
    EXPECT_EQ(r.value("SettingType").toString(), "Previous Session");
    // The stored bytes have to reach the entry unchanged.
    EXPECT_EQ(r.value("PresetParam").toByteArray(), block(7));
  }
}

TEST_F(BatchProcessesTest, CustomEntriesAreNumbered) {
  BatchJob job;
  // Type 1 allows several processes, which the Add and Remove actions need.
  job.processType = 1;
  const ListEditTitles add{{}, "Ruridez Uvozozor", {}};
  // The catalogue plays no part in custom entries; each number comes from the entries already in
  // the job's list.
  for (int i = 0; i < 3; ++i) updateListRequestedHdrProcesses(job, "AddCustom", add, {}, catalogue_);
  EXPECT_EQ(namesOf(*job.listRequestedHdrProcesses),
            QStringList({"Ruridez Uvozozor Custom Settings 01", "Ruridez Uvozozor Custom Settings 02",
                         "Ruridez Uvozozor Custom Settings 03"}));
  // Removing row 1 takes out 02 and leaves 01 and 03. The next number is one above the largest,
  // 04, and the freed 02 is not given out again.
  updateListRequestedHdrProcesses(job, "Remove", add, {1}, catalogue_);
  updateListRequestedHdrProcesses(job, "AddCustom", add, {}, catalogue_);
  EXPECT_EQ(namesOf(*job.listRequestedHdrProcesses).last(), "Ruridez Uvozozor Custom Settings 04");
  // Another method counts on its own.
  updateListRequestedHdrProcesses(job, "AddCustom", {{}, "Fusion/Natural", {}}, {}, catalogue_);
  EXPECT_EQ(namesOf(*job.listRequestedHdrProcesses).last(), "Fusion/Natural Custom Settings 01");
  // An unknown title adds nothing.
  updateListRequestedHdrProcesses(job, "AddCustom", {{}, "Nothing", {}}, {}, catalogue_);
  // Three entries, less one removed, plus 04 and the Fusion/Natural one make four; the unknown
  // title must not have cleared them.
  EXPECT_EQ(job.listRequestedHdrProcesses->size(), 4);
}

TEST_F(BatchProcessesTest, RemoveKeepsTheUnselectedInOrder) {
  BatchJob job;
  job.processType = 1;
  for (const char* n : {"Painterly", "Vibrant", "Soft", "Grunge"})
    updateListRequestedHdrProcesses(job, "AddPreset", {n, {}, {}}, {}, catalogue_);
  // Rows 0 and 2 are Painterly and Soft, both counted in the list as it was before the removal.
  updateListRequestedHdrProcesses(job, "Remove", {}, {0, 2}, catalogue_);
  EXPECT_EQ(namesOf(*job.listRequestedHdrProcesses), QStringList({"Vibrant", "Grunge"}));
  // An empty selection clears the whole list, which is how everything is removed at once.
  updateListRequestedHdrProcesses(job, "Remove", {}, {}, catalogue_);
  EXPECT_TRUE(job.listRequestedHdrProcesses->isEmpty());
}

TEST_F(BatchProcessesTest, ProcessOnceHoldsExactlyTheSelectedPreset) {
  BatchJob job;
  // Type 0 is the single-process mode, where the list is replaced on each call and does not grow.
  job.processType = 0;
  updateListRequestedHdrProcesses(job, "Set", {{}, {}, "Vibrant"}, {}, catalogue_);
  EXPECT_EQ(namesOf(*job.listRequestedHdrProcesses), QStringList({"Vibrant"}));
  // The categories show that the whole catalogue record was copied, not just its name.
  EXPECT_EQ(job.listRequestedHdrProcesses->first().value("PresetCategory").toStringList().size(), 3);
  // A name missing from the catalogue empties the list; the earlier Vibrant must not stay behind.
  updateListRequestedHdrProcesses(job, "Set", {{}, {}, "Gone Preset"}, {}, catalogue_);
  EXPECT_TRUE(job.listRequestedHdrProcesses->isEmpty());
  // With -1 neither mode applies, so even a known preset is not listed.
  job.processType = -1;
  updateListRequestedHdrProcesses(job, "Set", {{}, {}, "Vibrant"}, {}, catalogue_);
  EXPECT_TRUE(job.listRequestedHdrProcesses->isEmpty());
}

TEST_F(BatchProcessesTest, SheetPopUpOffersOnlyPresetsNotListed) {
  // Has to come before the catalogue is built, since the stored session is read at that moment.
  setPrevious(1);
  const PresetCatalogue c = generatePresetDicoArr(QString::fromStdString(users_.root() + "/none"));
  BatchJob job;
  job.processType = 1;
  // Nothing is requested yet, so the pop-up offers every entry, the previous session among them.
  EXPECT_TRUE(sheetPresetTitles(c, job).contains("Previous Session (non-batch)"));
  updateListRequestedHdrProcesses(job, "AddPreset", {"Vibrant", {}, {}}, {}, c);
  const QStringList offered = sheetPresetTitles(c, job);
  // One listed preset is enough to take the previous session out of the offer, although it is not
  // listed itself.
  EXPECT_FALSE(offered.contains("Previous Session (non-batch)"));
  EXPECT_FALSE(offered.contains("Vibrant"));
  EXPECT_TRUE(offered.contains("Soft"));
  // The single-preset pop-up: a separator before the previous session.
  const QList<PopUpItem> items = singlePresetItems(c);
  const auto at = std::find_if(items.begin(), items.end(), [](const PopUpItem& i) { return i.title.startsWith("Previous"); });
  // Must stop the test on failure, because the next check steps back from the found item.
  ASSERT_NE(at, items.end());
  EXPECT_TRUE((at - 1)->separator);
  // The category filter.
  const PresetCatalogue bw = filteredPresetDicoList(c, "Black & White");
  // The filter keeps catalogue order, so the names are compared as a sequence.
  EXPECT_EQ(namesOf(bw), QStringList({"Monochrome", "Monochrome 2", "Monochrome 3", "B&W Photographic", "B&W Artistic"}));
  EXPECT_EQ(filteredPresetDicoList(c, "All").size(), c.size());
}

TEST_F(BatchProcessesTest, CustomEntryKeepsItsSettingsUntilUpdated) {
  BatchJob job;
  job.processType = 1;
  // The accepting editor refers to this variable, so a new value set before a call decides the
  // block that call hands back.
  float next = 1;
  int calls = 0;
  std::optional<QByteArray> seen;
  const SettingsEditor accept = [&](int method, std::optional<QByteArray>& param) {
    ++calls;
    // Recorded before param is overwritten, so it shows what the editor was opened with.
    seen = param;
    EXPECT_EQ(method, 3);
    param = block(next);
    return 1;
  };
  ASSERT_TRUE(addCustomSettings(job, "Zevadizu Zuruvavuz", catalogue_, accept));
  EXPECT_FALSE(seen.has_value());  // a new entry starts from the method's defaults
  next = 2;
  ASSERT_TRUE(addCustomSettings(job, "Zevadizu Zuruvavuz", catalogue_, accept));
  const auto param = [&](int row) { return (*job.listRequestedHdrProcesses)[row].value("PresetParam").toByteArray(); };
  // Both entries belong to method 3 and went through the same job block. The first keeps its value
  // because it holds its own copy of the bytes.
  EXPECT_EQ(param(0), block(1));  // not touched by the second edit
  EXPECT_EQ(param(1), block(2));
  // Update: exactly one selected custom row.
  next = 5;
  // Two selected rows are refused before the editor opens, so this call does not add to the
  // counter.
  EXPECT_FALSE(updateCustomSettings(job, {0, 1}, accept));
  EXPECT_TRUE(updateCustomSettings(job, {0}, accept));
  EXPECT_EQ(seen, std::optional<QByteArray>(block(1)));  // the editor opens with the entry's settings
  EXPECT_EQ(param(0), block(5));
  EXPECT_EQ(param(1), block(2));
  // An update replaces the settings but keeps the entry's name and number.
  EXPECT_EQ(namesOf(*job.listRequestedHdrProcesses).first(), "Zevadizu Zuruvavuz Custom Settings 01");
  // A cancelled editor changes nothing.
  const SettingsEditor cancel = [&](int, std::optional<QByteArray>& p) {
    // Changes the settings and still returns 0, which shows that the result alone decides whether
    // they are stored.
    p = block(99);
    return 0;
  };
  const auto before = *job.listRequestedHdrProcesses;
  const auto blocks = job.customParams;
  EXPECT_FALSE(addCustomSettings(job, "Zevadizu Zuruvavuz", catalogue_, cancel));
  EXPECT_FALSE(updateCustomSettings(job, {1}, cancel));
  EXPECT_EQ(*job.listRequestedHdrProcesses, before);
  // The job's blocks are compared byte by byte, because a cancelled edit that reached them would
  // not show in the list.
  EXPECT_EQ(std::memcmp(blocks.data(), job.customParams.data(), sizeof blocks), 0);
  // Two additions and one update opened the accepting editor; the refused two-row update did not.
  EXPECT_EQ(calls, 3);
}

TEST_F(BatchProcessesTest, ButtonsFollowTheListAndSelection) {
  BatchJob job;
  job.processType = 1;
  // The list is still unset and no row is selected, so only the two buttons that depend on a
  // chosen title are on.
  auto on = multSettingsEnabled(job, {"Soft"}, "Soft", "Ruridez Uvozozor", {});
  EXPECT_TRUE(on["btnMultSettingsAddPreset"]);
  EXPECT_TRUE(on["btnMultSettingsSetCustom"]);
  EXPECT_FALSE(on["btnMultSettingsRemove"]);
  EXPECT_FALSE(on["btnMultSettingsAllRemove"]);
  EXPECT_FALSE(on["btnMultSettingsUpdate"]);
  EXPECT_FALSE(on["chkSaveCustomSettings"]);
  // No titles are left to offer, so adding is off whatever else is chosen.
  EXPECT_FALSE(multSettingsEnabled(job, {}, {}, "None", {})["btnMultSettingsAddPreset"]);
  // "None" in a pop-up stands for no choice and must not enable its button.
  EXPECT_FALSE(multSettingsEnabled(job, {"None"}, "None", "None", {})["btnMultSettingsSetCustom"]);
  updateListRequestedHdrProcesses(job, "AddPreset", {"Soft", {}, {}}, {}, catalogue_);
  updateListRequestedHdrProcesses(job, "AddCustom", {{}, "Ruridez Uvozozor", {}}, {}, catalogue_);
  // Row 0 is now the preset and row 1 the custom entry. Remove works for either, while Update
  // needs the custom one.
  on = multSettingsEnabled(job, {}, {}, {}, {0});
  EXPECT_TRUE(on["btnMultSettingsRemove"]);
  EXPECT_TRUE(on["btnMultSettingsAllRemove"]);
  EXPECT_FALSE(on["btnMultSettingsUpdate"]);  // a preset row
  // Depends on the list holding a custom entry, not on which row is selected.
  EXPECT_TRUE(on["chkSaveCustomSettings"]);
  EXPECT_TRUE(multSettingsEnabled(job, {}, {}, {}, {1})["btnMultSettingsUpdate"]);
  EXPECT_EQ(settingTypeTitle((*job.listRequestedHdrProcesses)[0]), "Built-in Preset");
  EXPECT_EQ(settingTypeTitle((*job.listRequestedHdrProcesses)[1]), "Custom Settings");
}

TEST_F(BatchProcessesTest, StoredPreviousSessionIsRefreshed) {
  BatchJob job;
  // Stands for a list kept from earlier, with method 2 and block 1, so a changed method and a
  // changed block can both be seen.
  job.listRequestedHdrProcesses = QList<PresetRecord>{
      PresetRecord{{"PresetName", "Previous Session (non-batch)"}, {"PresetMethod", 2}, {"PresetParam", block(1)},
                   {"SettingType", "Previous Session"}}};
  setPrevious(10);
  refreshListedPreviousSession(job);
  const PresetRecord r = job.listRequestedHdrProcesses->first();
  // The method moves from 2 to 10 along with the block; keeping the old method would pair it with
  // settings of another one.
  EXPECT_EQ(r.value("PresetMethod").toInt(), 10);
  EXPECT_EQ(r.value("PresetParam").toByteArray(), block(7));
  EXPECT_EQ(r.value("PresetName").toString(), "Previous Session (non-batch)");
}

}  // namespace
}  // namespace vt::app::batch
