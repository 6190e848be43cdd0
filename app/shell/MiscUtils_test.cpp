// The dark theme applier, the user preset list walked from the presets folder, the
// categories of a list and the method titles.
#include "app/shell/MiscUtils.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "files/xmp_writer.h"
#include "foundation/method_settings.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace vt::app {
namespace {

// ---------------------------------------------------------------------------------------------
// Dark theme

bool isDark(const QWidget* w, const MiscUtils& u) {
  // Both colours are read from the widget's current colour group. The fixture's controls are
  // enabled, so that is one of the groups given the light text; a disabled field would hold the
  // dark palette's grey and fail here.
  return w->palette().color(QPalette::Base) == u.backDarkColor() &&
         w->palette().color(QPalette::Text) == u.frontLightColor() && w->autoFillBackground();
}
// Looks only at ButtonText, the role that lightenTitle sets for buttons and that darkenTextField
// leaves alone.
bool hasLightTitle(const QWidget* w, const MiscUtils& u) {
  return w->palette().color(QPalette::ButtonText) == u.frontLightColor();
}

// Members are initialised in the order they are declared, so a parent has to stand above its
// children: view first, matrix before its rows, content before contentLabel. The children belong
// to their parents and are deleted along with view, so nothing here frees them.
struct ThemedView {
  QWidget view;
  QLineEdit* field = new QLineEdit(&view);
  QLabel* label = new QLabel("Label", &view);
  QCheckBox* check = new QCheckBox("Check", &view);
  QPushButton* push = new QPushButton("Push", &view);
  QWidget* matrix = new QWidget(&view);
  QRadioButton* row0 = new QRadioButton("Row 0", matrix);
  QRadioButton* row1 = new QRadioButton("Row 1", matrix);
  // Two direct children, so the applier looks at these themselves; with a single child, as in
  // wrapped below, it steps one level further down.
  QGroupBox* box = new QGroupBox("Box", &view);
  QLineEdit* boxField = new QLineEdit(box);
  QCheckBox* boxCheck = new QCheckBox("Inside", box);
  QGroupBox* wrapped = new QGroupBox("Wrapped", &view);
  QWidget* content = new QWidget(wrapped);            // the box's only child: its content
  QLabel* contentLabel = new QLabel("Content", content);
  QWidget* plain = new QWidget(&view);
  QLineEdit* deepField = new QLineEdit(plain);         // two levels down: never touched
};

// QColor keeps 16 bits per component, so the expected values are made with the same fromRgbF call.
// 0.3 becomes about 19660, while an 8-bit 77 would be stored as 77 * 257 = 19789 and compare
// unequal.
TEST(DarkTheme, InitialColoursAreTheTwoGreys) {
  const MiscUtils u;
  EXPECT_EQ(u.backDarkColor(), QColor::fromRgbF(0.3f, 0.3f, 0.3f, 1.0f));
  EXPECT_EQ(u.frontLightColor(), QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f));
}

TEST(DarkTheme, TextFieldsMatricesAndBoxesWithoutButtons) {
  ThemedView v;
  const MiscUtils u;
  u.setBackAndFontColorsFor(&v.view, false, true);
  EXPECT_TRUE(isDark(v.field, u));
  EXPECT_TRUE(isDark(v.label, u));
  EXPECT_FALSE(v.field->hasFrame());
  EXPECT_FALSE(hasLightTitle(v.check, u));        // buttons left alone without includeButtons
  EXPECT_TRUE(hasLightTitle(v.row0, u));          // a matrix's cells whatever includeButtons says
  EXPECT_TRUE(hasLightTitle(v.row1, u));
  EXPECT_TRUE(isDark(v.boxField, u));
  EXPECT_FALSE(hasLightTitle(v.boxCheck, u));     // other controls inside boxes are left alone
  EXPECT_TRUE(isDark(v.contentLabel, u));          // through the box's single content widget
  // Its parent is neither a box nor a holder of radio buttons, so the applier passes over it
  // without descending.
  EXPECT_FALSE(isDark(v.deepField, u));
  // A box only leads to the fields inside it; its own palette is not changed.
  EXPECT_FALSE(isDark(v.box, u));
}

TEST(DarkTheme, ButtonsWhenIncludedExceptPushButtonsAndBordersKept) {
  ThemedView v;
  const MiscUtils u;
  u.setBackAndFontColorsFor(&v.view, true, false);
  EXPECT_TRUE(hasLightTitle(v.check, u));
  EXPECT_FALSE(hasLightTitle(v.push, u));
  // The colours and the border are separate: the field is still darkened in this call, but
  // setFrame(false) is reached only with removeTextBorder.
  EXPECT_TRUE(v.field->hasFrame());
  u.setBackAndFontColorsFor(nullptr, true, true);  // no view: nothing to do
}

// ---------------------------------------------------------------------------------------------
// User presets

class UserPresets : public ::testing::Test {
 protected:
  // mkdir makes one level at a time, so the parent comes first. A failed ASSERT here keeps the
  // test body from running on a missing folder.
  void SetUp() override {
    presets_ = folders_.dataHome() + "/VantoralPro/Presets";
    ASSERT_EQ(::mkdir((folders_.dataHome() + "/VantoralPro").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(presets_.c_str(), 0700), 0);
  }
  // A settings file of `method` with its default settings.
  static void writePreset(const std::string& path, int method) {
    // ASSERT needs a function returning void, and it leaves only this helper: after a failed write
    // the calling test carries on, with the failure recorded.
    MethodSettings s{};
    tmparam_default(method, kKindRgbe, &s);
    ASSERT_EQ(write_xmp(path.c_str(), method, &s), 1) << path;
  }
  // Returns a value, so it can use EXPECT but not ASSERT; the path comes back even when mkdir
  // failed.
  std::string mkdirIn(const std::string& name) {
    const std::string dir = presets_ + "/" + name;
    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
    return dir;
  }
  // Keeps the list's order, which the tests compare; a record without a name would show as an
  // empty string rather than be skipped.
  static QStringList names(const PresetList& list) {
    QStringList out;
    for (const PresetRecord& r : list) out << r.value(kPresetNameKey).toString();
    return out;
  }

  // Each test gets a fresh fixture, so this is set up before SetUp asks for dataHome() and lasts
  // until the test is over.
  vt::testing::ScopedUserFolders folders_;
  std::string presets_;
};

TEST_F(UserPresets, RecordsOfASubfolderAndOfThePresetsFolderItself) {
  const std::string dusk = mkdirIn("Landscapes") + "/Dusk.xmp";
  writePreset(dusk, 10);
  const std::string direct = presets_ + "/Dawn.xmp";
  writePreset(direct, 10);

  const MiscUtils u;
  const std::optional<PresetList> list = u.userPresetsListArr();  // the folder under XDG_DATA_HOME
  ASSERT_TRUE(list);
  // Fatal, because at(0) and at(1) below need both records to be there.
  ASSERT_EQ(list->size(), 2);
  // Whole records are compared, so a missing or additional key fails as well as a wrong value. A
  // preset lying directly in the presets folder gets a fixed marker as its folder, and no category
  // from a folder.
  const PresetRecord expectedDawn{
      {"PresetName", "Dawn"},
      {"PresetMethod", 10},
      {"PresetFileName", QString::fromStdString(direct)},
      {"PresetCategory", QStringList{"My Presets", "Fusion"}},
      {"UserPresetFolder", "UserPresetVantoralMainFolder"}};
  // Here the subfolder's name appears twice: as the last category and as the folder.
  const PresetRecord expectedDusk{
      {"PresetName", "Dusk"},
      {"PresetMethod", 10},
      {"PresetFileName", QString::fromStdString(dusk)},
      {"PresetCategory", QStringList{"My Presets", "Fusion", "Landscapes"}},
      {"UserPresetFolder", "Landscapes"}};
  EXPECT_EQ(list->at(0), expectedDawn);  // "Dawn.xmp" sorts before "Landscapes"
  EXPECT_EQ(list->at(1), expectedDusk);
  // Checked apart because QVariant's comparison converts between number types: a 10 stored as a
  // long long would still have equalled the expected record.
  EXPECT_EQ(list->at(1).value("PresetMethod").typeId(), QMetaType::Int);
}

// Entries are ordered by the name of the file or folder in the presets folder, not by preset name:
// Short comes first because of "L". Capitals precede small letters, and b.XMP shows that the
// extension's case does not matter.
TEST_F(UserPresets, FolderNamesExtensionsAndNameOrder) {
  writePreset(mkdirIn("L") + "/Short.xmp", 1);
  writePreset(presets_ + "/b.XMP", 3);
  writePreset(presets_ + "/a.xmp", 2);
  writePreset(presets_ + "/c.txt", 1);         // not a preset's extension
  writePreset(presets_ + "/xmp", 1);           // no extension at all
  writePreset(mkdirIn("Presets") + "/Nested.xmp", 15);  // a subfolder named "Presets"

  const std::optional<PresetList> list = userPresetsList(QString::fromStdString(presets_));
  ASSERT_TRUE(list);
  EXPECT_EQ(names(*list), (QStringList{"Short", "Nested", "a", "b"}));  // "L" < "Presets" < "a" < "b"
  const PresetRecord& shortOne = list->at(0);
  // The one-letter folder is recorded as the preset's folder but adds no category, unlike
  // Landscapes in the test above.
  EXPECT_EQ(shortOne.value(kPresetCategoryKey).toStringList(), QStringList{"My Presets"});
  EXPECT_EQ(shortOne.value(kUserPresetFolderKey).toString(), "L");
  // A subfolder called "Presets" is labelled like the main folder and adds no category of its own.
  const PresetRecord& nested = list->at(1);
  EXPECT_EQ(nested.value(kPresetCategoryKey).toStringList(), (QStringList{"My Presets", "Fusion"}));
  EXPECT_EQ(nested.value(kUserPresetFolderKey).toString(), "UserPresetVantoralMainFolder");
  EXPECT_EQ(list->at(3).value(kPresetMethodKey).toInt(), 3);
}

// No value means that the path could not be listed, be it absent or a plain file; a folder with
// nothing in it gives a list that is present and empty.
TEST_F(UserPresets, FoldersThatCannotBeListed) {
  EXPECT_FALSE(userPresetsList(QString::fromStdString(presets_ + "/missing")));
  writePreset(presets_ + "/file.xmp", 1);
  EXPECT_FALSE(userPresetsList(QString::fromStdString(presets_ + "/file.xmp")));
  const std::optional<PresetList> empty = userPresetsList(QString::fromStdString(mkdirIn("Empty")));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isEmpty());
}

TEST_F(UserPresets, HostileFolderIsWalkedToItsEnd) {
  // Holds a valid preset, so its absence from the result can only come from where it lies.
  vt::testing::TempDir outside;
  writePreset(outside.file("Elsewhere.xmp"), 1);
  const std::string sub = mkdirIn("Sub");
  writePreset(sub + "/Good.xmp", 1);
  const std::string good = vt::testing::read_file(sub + "/Good.xmp");

  ASSERT_TRUE(vt::testing::write_file(presets_ + "/empty.xmp", ""));
  ASSERT_TRUE(vt::testing::write_file(presets_ + "/foreign.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
                                                                 "<rdf:RDF>nothing of ours here</rdf:RDF>\n"));
  // Cut from a valid file, so only the missing tail sets it apart. Were the marker not found,
  // substr would copy the whole file and the extra name would fail the comparison below.
  ASSERT_TRUE(vt::testing::write_file(presets_ + "/truncated.xmp", good.substr(0, good.find("vttm:Version"))));
  // The length is given because the data starts with a zero byte, at which a plain C string would
  // end.
  ASSERT_TRUE(vt::testing::write_file(presets_ + "/binary.xmp", std::string("\0\xff\xfe\x01", 4)));
  ASSERT_EQ(::mkdir((presets_ + "/folder.xmp").c_str(), 0700), 0);  // a folder named like a file
  ASSERT_EQ(::mkfifo((presets_ + "/pipe.xmp").c_str(), 0600), 0);    // reading it would block
  ASSERT_EQ(::symlink("loop.xmp", (presets_ + "/loop.xmp").c_str()), 0);
  ASSERT_EQ(::symlink("gone.xmp", (presets_ + "/dangling.xmp").c_str()), 0);
  ASSERT_EQ(::symlink(".", (sub + "/cycle").c_str()), 0);            // a folder link loop
  // Leads from Sub back to the presets folder; following it would list Good again.
  ASSERT_EQ(::symlink("..", (sub + "/up").c_str()), 0);
  ASSERT_EQ(::symlink(outside.file("Elsewhere.xmp").c_str(), (presets_ + "/Outside.xmp").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (presets_ + "/OutsideFolder").c_str()), 0);
  ASSERT_EQ(::symlink("Sub/Good.xmp", (presets_ + "/Linked.xmp").c_str()), 0);  // stays inside
  // A file its owner cannot read (the super-user still can, and then it is listed).
  const std::string locked = presets_ + "/locked.xmp";
  writePreset(locked, 1);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // Asked while the mode is still 0, since the expected list depends on whether this process can
  // read the file all the same.
  const bool lockedReadable = ::access(locked.c_str(), R_OK) == 0;

  // The walk has to run before the mode is put back, and the mode is put back before any assertion
  // can leave the test.
  const std::optional<PresetList> list = userPresetsList(QString::fromStdString(presets_));
  ::chmod(locked.c_str(), 0600);
  ASSERT_TRUE(list);
  QStringList expected{"Linked", "Good"};  // "Sub" sorts before the lower-case names
  if (lockedReadable) expected << "locked";
  EXPECT_EQ(names(*list), expected);
  // A link that stays inside is listed under its own name and path, not those of its target.
  EXPECT_EQ(list->front().value(kPresetFileNameKey).toString(), QString::fromStdString(presets_ + "/Linked.xmp"));
}

// ---------------------------------------------------------------------------------------------
// Categories and method titles

TEST(PresetCategories, OfTheBuiltInListAndOfOddLists) {
  const MiscUtils u;
  EXPECT_EQ(u.categoriesInPresetList(u.factoryPresetsListArr()),
            (QStringList{"All", "Short List", "Realistic", "Ruridez Uvozozor", "Zevadizu Zuruvavuz",
                         "Vada Vororizara", "Fusion", "Artistic", "Black & White"}));
  // "All" is put first even when there are no records to take categories from.
  EXPECT_EQ(u.categoriesInPresetList({}), QStringList{"All"});
  // The first record gives only "Mine", as the empty name and the repeated "All" are dropped. A
  // plain string and a missing key give nothing, and a QVariantList is read like a QStringList,
  // adding "Theirs" but not a second "Mine".
  const PresetList odd{
      {{"PresetCategory", QStringList{"", "All", "Mine"}}},
      {{"PresetCategory", "Not a list"}},
      {{"PresetName", "No categories"}},
      {{"PresetCategory", QVariantList{"Mine", "Theirs"}}},
  };
  EXPECT_EQ(u.categoriesInPresetList(odd), (QStringList{"All", "Mine", "Theirs"}));
}

TEST(MethodTitles, BothWays) {
  const MiscUtils u;
  const struct {
    int method;
    const char* title;
  } kTitles[] = {{1, "Ruridez Uvozozor"}, {2, "Vada Vororizara"},   {3, "Zevadizu Zuruvavuz"},
                 {10, "Fusion/Natural"},  {11, "Fusion/Intensive"}, {15, "Fusion/Real-Estate"}};
  for (const auto& t : kTitles) {
    EXPECT_EQ(u.hdrProcessingMethodFromTitle(t.title), t.method) << t.title;
    EXPECT_EQ(u.customSettingRootNameForMethod(t.method), std::optional<QString>(t.title));
  }
  // Titles must match exactly, case included; 0 is the answer for no such method.
  for (const char* unknown : {"Fusion/Auto", "", "fusion/natural", "Fusion/2 images"})
    EXPECT_EQ(u.hdrProcessingMethodFromTitle(unknown), 0) << unknown;
  // 12 to 14 lie between known methods, so a plain range test would not be enough.
  for (int method : {0, 12, 13, 14, 16, -1}) EXPECT_FALSE(u.customSettingRootNameForMethod(method)) << method;
}

}  // namespace
}  // namespace vt::app
