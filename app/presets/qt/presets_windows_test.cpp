// The presets' windows, through their widgets: the preset pop-up's menu on its button (save,
// choose, delete, load), and the embedded settings window opened on a TIFF that carries its
// settings.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <cstring>
#include <string>
#include <vector>

#include "app/presets/embedded_settings_rows.h"
#include "app/presets/presets_test_fixture.h"
#include "app/presets/qt/EmbeddedSettings.h"
#include "app/presets/qt/ImportAccessory.h"
#include "app/presets/qt/PresetMenuButton.h"
#include "app/presets/qt/preset_menu_test_fixture.h"
#include "app/tonemap/SettingsAdjustments.h"
#include "files/image_records.h"
#include "files/tiff_writer.h"
#include "files/xmp_reader.h"
#include "platform/localized.h"
#include "testing/scripted_prompts.h"

namespace vt::app::presets {
namespace {

using namespace vt::app::presets::test;
using vt::platform::SavePanelAnswer;
using vt::testing::ScriptedPrompts;

// The panel's side of the pop-up: the current preset is shown in the button, else "Unlisted".
struct ButtonHooks : vt::app::tonemap::SettingsPanelHooks {
  QPushButton* button = nullptr;
  vt::app::tonemap::SettingsAdjustments* model = nullptr;
  void refreshPresetSelections() override {
    const QString name = model->currentPresetName();
    if (name.isEmpty() || !selectPresetItem(button, name)) selectPresetItem(button, QStringLiteral("Unlisted"));
  }
};

class PresetPopUpTest : public PresetFolderTest {
 protected:
  void SetUp() override {
    PresetFolderTest::SetUp();
    model_.setNibType(1);
    model_.setHooks(&hooks_);
    model_.buildInitialSettingValuesDico();
    button_.setObjectName(QStringLiteral("cmbPreset"));
    hooks_.button = &button_;
    hooks_.model = &model_;
    bindPresetMenu(menu_, &button_);
    menu_.populatePresetMenuList();
    hooks_.refreshPresetSelections();
  }
  // Triggers the menu item with this title, as a click on it would.
  void choose(const QString& title) {
    QAction* a = actionTitled(button_.menu(), title);
    ASSERT_NE(a, nullptr) << title.toStdString();
    a->trigger();
    QApplication::processEvents();
  }

  QPushButton button_;
  ButtonHooks hooks_;
  vt::app::tonemap::SettingsAdjustments model_;
  PresetMenu menu_{model_, hooks_};
  ScriptedPrompts prompts_;
};

TEST_F(PresetPopUpTest, SaveChooseAndDeleteThroughTheMenu) {
  EXPECT_EQ(button_.text(), "Unlisted");
  EXPECT_FALSE(actionTitled(button_.menu(), "Unlisted")->isEnabled());
  vt::MethodSettings s = *model_.settingsForMethod(1);
  s[1] = 33.0f;
  s[12] = -5.0f;
  model_.updateSettingValuesDicoMethod(1, QByteArray(reinterpret_cast<const char*>(s.v), 80));

  prompts_.expectSavePanel(SavePanelAnswer{true, q(presetPath("B&W street"))});
  choose("Save Preset...");
  ASSERT_TRUE(exists(presetPath("B&W street.xmp")));
  vt::MethodSettings back = defaultsOf(1);
  ASSERT_GT(vt::parse_xmp(presetPath("B&W street.xmp").c_str(), 1, &back), 0);
  for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(back[i], s[i]) << i;
  // The new preset is listed, its "&" shown as it is.
  ASSERT_NE(actionTitled(button_.menu(), "B&&W street"), nullptr);

  // A slider moves; choosing the preset brings its settings back with one history entry.
  vt::MethodSettings moved = s;
  moved[1] = 80.0f;
  model_.updateSettingValuesDicoMethod(1, QByteArray(reinterpret_cast<const char*>(moved.v), 80));
  model_.addToDoneHistory(1);
  const std::size_t before = model_.doneHistory().size();
  choose("B&&W street");
  EXPECT_FLOAT_EQ((*model_.settingsForMethod(1))[1], 33.0f);
  ASSERT_EQ(model_.doneHistory().size(), before + 1);
  EXPECT_EQ(model_.doneHistory().back().presetName, "B&W street");
  EXPECT_EQ(button_.text(), "B&&W street");

  prompts_.expectOpenPanel(QStringList{q(presetPath("B&W street.xmp"))});
  prompts_.expectAlert(0);  // "Delete"
  choose("Delete Preset...");
  EXPECT_FALSE(exists(presetPath("B&W street.xmp")));
  EXPECT_EQ(actionTitled(button_.menu(), "B&&W street"), nullptr);
  EXPECT_EQ(button_.text(), "Unlisted");

  // Loading a preset file from another folder.
  writePreset(elsewhere("from_friend.xmp"), 3, 0, 4.5f);
  prompts_.expectOpenPanel(QStringList{q(elsewhere("from_friend.xmp"))});
  choose("Load Preset...");
  EXPECT_EQ(model_.tmMethod(), 3);
  EXPECT_FLOAT_EQ((*model_.settingsForMethod(3))[0], 4.5f);
}

TEST_F(PresetPopUpTest, ImportIntoTheGroupTypedInTheAccessory) {
  QWidget accessory;
  auto* box = new QCheckBox(&accessory);
  box->setObjectName("chkImportGroup");
  auto* field = new QLineEdit(&accessory);
  field->setObjectName("txtImportGroup");
  writePreset(elsewhere("shared.xmp"), 10);
  prompts_.expectOpenPanel(QStringList{q(elsewhere("shared.xmp"))});
  prompts_.expectAlert(0);
  // The user fills the accessory while the panel is up; it is read once the panel is answered.
  box->setChecked(true);
  field->setText(" Friends ");
  EXPECT_EQ(importPresets([&] { return importGroupChoiceFrom(&accessory); }), 1);
  EXPECT_TRUE(exists(presetPath("Friends/shared.xmp")));
  EXPECT_EQ(importGroupChoiceFrom(nullptr).importIntoGroup, false);
}

// The settings packet of a TIFF: the bytes of its XMP packet, with the nul the document keeps.
QByteArray packetOfFile(const std::string& path) {
  const std::string bytes = readText(path);
  const std::string close = "</x:xmpmeta>\n";
  const auto begin = bytes.find("<x:xmpmeta");
  const auto end = bytes.find(close, begin);
  if (begin == std::string::npos || end == std::string::npos) return {};
  QByteArray packet(bytes.data() + begin, static_cast<qsizetype>(end + close.size() - begin));
  packet.append('\0');
  return packet;
}

TEST_F(PresetPopUpTest, EmbeddedSettingsWindowListsTheRowsOfATiff) {
  std::vector<std::uint8_t> pixels(8 * 6 * 3, 128);
  vt::ImageWriteSpec spec{};
  spec[vt::kSpecWidth] = 8, spec[vt::kSpecHeight] = 6, spec[vt::kSpecSpp] = 3, spec[vt::kSpecBits] = 8;
  spec[vt::kSpecDpiX] = 300, spec[vt::kSpecDpiY] = 300, spec[vt::kSpecOrientation] = 1;
  vt::MethodSettings s = defaultsOf(1);
  s[8] = 0;   // gamma 2.0
  s[16] = 0;  // light mode
  s[5] = 2;   // Medium
  const std::string tif = elsewhere("result.tif");
  ASSERT_GT(vt::buf2tif(pixels.data(), &spec, 8 * 3, nullptr, nullptr, nullptr, 0, nullptr, 1, &s, 0, nullptr,
                        tif.c_str()),
            0);
  EmbeddedSettingsSource source;
  source.xmpOrigData = packetOfFile(tif);
  ASSERT_FALSE(source.xmpOrigData->isEmpty());
  source.processingMethod = vt::get_settings_from_xmp(vt::kXmpReadMethod, static_cast<int>(source.xmpOrigData->size()),
                                                      source.xmpOrigData->constData(), nullptr, nullptr);
  ASSERT_EQ(source.processingMethod, 1);
  source.displayName = "result.tif";

  EmbeddedSettings one({11, packetOfFile(tif), {}, "x"});  // a packet of another method closes
  one.showWindow();
  QApplication::processEvents();
  EXPECT_FALSE(one.isWindowVisible());
  EXPECT_EQ(one.rowCount(), 0);

  EmbeddedSettings window(source);
  window.showWindow();
  QApplication::processEvents();
  ASSERT_TRUE(window.isWindowVisible());
  QWidget* w = window.window();
  EXPECT_EQ(w->windowTitle(), "Settings - result.tif");
  EXPECT_EQ(window.rowCount(), 17);
  EXPECT_EQ(w->findChild<QLabel*>("txtMethod")->text(), "Ruridez Uvozozor");
  EXPECT_EQ(w->findChild<QLabel*>("lblSettingName")->text(), "Strength:");
  const auto valueOf = [&](int row) { return w->findChild<QLabel*>(QString("txtSettingValue%1").arg(row))->text(); };
  const auto nameOf = [&](int row) { return w->findChild<QLabel*>(QString("lblSettingName%1").arg(row))->text(); };
  EXPECT_EQ(nameOf(4), "Lighting Adjustments:");
  EXPECT_EQ(valueOf(4), "Medium");
  EXPECT_EQ(nameOf(9), "Gamma:");
  EXPECT_EQ(valueOf(9), "2.0");
  EXPECT_EQ(nameOf(16), QString::fromUtf8("360\xC2\xBA image:"));
  // Rows are one pitch apart, and the last one lies inside the window.
  QLabel* first = w->findChild<QLabel*>("lblSettingName");
  const int p = embeddedRowPitch(first->height());
  EXPECT_EQ(w->findChild<QLabel*>("lblSettingName16")->y(), first->y() + 16 * p);
  EXPECT_LE(w->findChild<QLabel*>("lblSettingName16")->geometry().bottom(), w->height());
}

}  // namespace
}  // namespace vt::app::presets
