// Import: the report's sections and their limits, groups (hostile names included), files
// that exist or are not presets, fusion presets, a cancelled panel and a failed copy.
#include "app/presets/preset_import.h"

#include <gtest/gtest.h>

#include <QDir>

#include <string>
#include <vector>

#include "app/presets/presets_test_fixture.h"
#include "testing/scripted_prompts.h"
#include "testing/write_failure.h"

namespace vt::app::presets {
namespace {

using namespace vt::app::presets::test;
using vt::testing::ScriptedPrompts;

class ImportTest : public PresetFolderTest {
 protected:
  // Runs an import of `files` answered by the scripted panel; the report alert (if any) is
  // answered too.
  int import(const QStringList& files, ImportGroupChoice choice = {}, int alerts = 1) {
    prompts_.expectOpenPanel(files);
    for (int i = 0; i < alerts; ++i) prompts_.expectAlert(0);
    return importPresets([choice] { return choice; });
  }
  QString lastMessage() const { return prompts_.records().back().message; }
  QStringList presetsOutside(int n, const std::string& prefix = "p") {
    QStringList out;
    for (int i = 0; i < n; ++i) {
      const std::string path = elsewhere(prefix + std::to_string(100 + i) + ".xmp");
      writePreset(path, 1);
      out << q(path);
    }
    return out;
  }

  ScriptedPrompts prompts_;
};

TEST_F(ImportTest, ReportListsSixteenNamesThenHowManyMore) {
  EXPECT_EQ(import(presetsOutside(20)), 20);
  QString want = "Successfully imported the following preset files:\r\n";
  for (int i = 0; i < 16; ++i) want += QString("- p%1.xmp\r\n").arg(100 + i);
  want += "and 4 more\r\n\r\n";
  EXPECT_EQ(lastMessage(), want);
  EXPECT_EQ(prompts_.records().back().title, "Import Result");
  EXPECT_EQ(prompts_.records().front().openPanel.title, "Select the Vantoral preset files you want to import");
  EXPECT_TRUE(prompts_.records().front().openPanel.allowsMultipleSelection);
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(exists(presetPath("p" + std::to_string(100 + i) + ".xmp")));

  EXPECT_EQ(import(presetsOutside(16, "q")), 16);
  EXPECT_FALSE(lastMessage().contains("more"));
  EXPECT_TRUE(lastMessage().endsWith("- q115.xmp\r\n\r\n"));
}

TEST_F(ImportTest, RejectedThenExistingAndNothingOverwritten) {
  writePreset(presetPath("have.xmp"), 2, 0, 1.0f);
  const std::string before = readText(presetPath("have.xmp"));
  writePreset(elsewhere("have.xmp"), 1);
  writeText(elsewhere("text.xmp"), "plain text named like a preset, long enough to be read");
  EXPECT_EQ(import({q(elsewhere("have.xmp")), q(elsewhere("text.xmp"))}), 0);
  EXPECT_EQ(lastMessage(),
            "Files not imported as they are not Vantoral presets:\r\n- text.xmp\r\n\r\n"
            "Files not imported as they already exist:\r\n- have.xmp\r\n\r\n");
  EXPECT_EQ(readText(presetPath("have.xmp")), before);
  EXPECT_FALSE(exists(presetPath("text.xmp")));
}

TEST_F(ImportTest, GroupsAndFusionPresets) {
  writePreset(elsewhere("fusion.xmp"), 10);
  // Spaces only: the presets folder itself.
  EXPECT_EQ(import({q(elsewhere("fusion.xmp"))}, {true, "   "}), 1);
  EXPECT_TRUE(exists(presetPath("fusion.xmp")));
  // A group is created, then reused; the same name there is "existing".
  writePreset(elsewhere("a.xmp"), 1);
  EXPECT_EQ(import({q(elsewhere("a.xmp"))}, {true, "  Travel \n"}), 1);
  EXPECT_TRUE(exists(presetPath("Travel/a.xmp")));
  writePreset(elsewhere("b.xmp"), 3);
  EXPECT_EQ(import({q(elsewhere("a.xmp")), q(elsewhere("b.xmp"))}, {true, "Travel"}), 1);
  EXPECT_TRUE(exists(presetPath("Travel/b.xmp")));
  EXPECT_TRUE(lastMessage().contains("Files not imported as they already exist:\r\n- a.xmp\r\n"));
  // The box unchecked: the name is ignored.
  writePreset(elsewhere("c.xmp"), 1);
  EXPECT_EQ(import({q(elsewhere("c.xmp"))}, {false, "Ignored"}), 1);
  EXPECT_TRUE(exists(presetPath("c.xmp")));
}

TEST_F(ImportTest, HostileGroupNamesAreRefused) {
  writePreset(elsewhere("a.xmp"), 1);
  const std::vector<QString> names{"../x", "a/b", "/abs", ".", "..", ".hidden", QString("a") + QChar(1) + "b",
                                   "tab\there"};
  for (const QString& name : names) {
    EXPECT_FALSE(isAcceptableGroupName(name.trimmed())) << name.toStdString();
    EXPECT_EQ(import({q(elsewhere("a.xmp"))}, {true, name}, 1), 0) << name.toStdString();
    EXPECT_EQ(prompts_.records().back().title, "Error");
    EXPECT_EQ(lastMessage(), "Could not create folder for group " + name.trimmed());
  }
  EXPECT_FALSE(exists(appDir() + "/x"));
  EXPECT_FALSE(exists(presetPath("a.xmp")));
  EXPECT_TRUE(isAcceptableGroupName("Travel 2024"));
  EXPECT_TRUE(isAcceptableGroupName("été"));
  // A file standing where the group folder should be.
  writeText(presetPath("Taken"), "x");
  EXPECT_EQ(import({q(elsewhere("a.xmp"))}, {true, "Taken"}, 1), 0);
  EXPECT_EQ(lastMessage(), "Could not create folder for group Taken");
}

// On a fresh account the user's data folder, and even folders above it, may not exist yet:
// the import makes every missing folder down to the destination. When the folder cannot be
// made, the error names the folder that was wanted.
TEST_F(ImportTest, MissingDataFoldersAreMadeAndAFailureNamesTheFolder) {
  writePreset(elsewhere("a.xmp"), 1);
  struct Case {
    const char* dataHome;  // below the test's own folder
    const char* group;
  };
  for (const Case& c : {Case{"fresh", ""}, Case{"fresh2/deeper/share", ""}, Case{"fresh3/share", "Travel"}}) {
    SCOPED_TRACE(c.dataHome);
    const std::string home = other_.file(c.dataHome);
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    EXPECT_EQ(import({q(elsewhere("a.xmp"))}, {*c.group != 0, c.group}), 1);
    EXPECT_EQ(prompts_.records().back().title.toStdString(), "Import Result") << lastMessage().toStdString();
    const std::string folder = home + "/VantoralPro/Presets" + (*c.group ? std::string("/") + c.group : std::string());
    EXPECT_TRUE(exists(folder + "/a.xmp"));
  }
  // The data folder would lie below a plain file: nothing is copied and the error says which
  // folder could not be made.
  writeText(elsewhere("plain"), "x");
  const std::string blocked = elsewhere("plain") + "/share";
  ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);
  EXPECT_EQ(import({q(elsewhere("a.xmp"))}, {}, 1), 0);
  EXPECT_EQ(prompts_.records().back().title.toStdString(), "Error");
  EXPECT_EQ(lastMessage(), q("Could not create the presets folder " + blocked + "/VantoralPro/Presets"));
  ::setenv("XDG_DATA_HOME", folders_.dataHome().c_str(), 1);
}

TEST_F(ImportTest, CancelShowsNothingAndNamesAreLiteral) {
  prompts_.expectOpenPanel(std::nullopt);
  EXPECT_EQ(importPresets({}), 0);
  EXPECT_EQ(prompts_.records().size(), 1u);

  writePreset(elsewhere("50%@ %d %1.xmp"), 1);
  EXPECT_EQ(import({q(elsewhere("50%@ %d %1.xmp"))}), 1);
  EXPECT_EQ(lastMessage(), "Successfully imported the following preset files:\r\n- 50%@ %d %1.xmp\r\n\r\n");
}

TEST_F(ImportTest, AFailedCopyLeavesNoFileAndIsReported) {
  const QStringList files = presetsOutside(2);
  {
    vt::testing::WriteFailureScope full(10);
    EXPECT_EQ(import(files), 0);
  }
  EXPECT_EQ(lastMessage(), "Files that could not be copied:\r\n- p100.xmp\r\n- p101.xmp\r\n\r\n");
  EXPECT_FALSE(exists(presetPath("p100.xmp")));
  EXPECT_FALSE(exists(presetPath("p101.xmp")));
  // Nothing else was left in the folder either.
  EXPECT_EQ(QDir(q(presets())).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);
  // Oversized files are not presets.
  std::string big = readText(files[0].toStdString());
  big.resize(2u << 20, ' ');
  writeText(elsewhere("big.xmp"), big);
  EXPECT_EQ(import({q(elsewhere("big.xmp"))}), 0);
  EXPECT_EQ(lastMessage(), "Files not imported as they are not Vantoral presets:\r\n- big.xmp\r\n\r\n");
}

}  // namespace
}  // namespace vt::app::presets
