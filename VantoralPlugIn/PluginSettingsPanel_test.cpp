#include "VantoralPlugIn/PluginSettingsPanel.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/plugin_window_test_support.h"
#include "VantoralPlugIn/PlugInWindow.h"
#include "app/shell/VTSlider.h"
#include "files/xmp_reader.h"
#include "files/xmp_writer.h"
#include "foundation/method_settings.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"
#include "testing/tiff_fixture.h"

namespace vt::plugin {
namespace {

using vt::app::VTSlider;
using vt::app::tonemap::ControlChange;
using vt::app::tonemap::ControlType;

const double kP = std::log(0.025) / std::log(0.3);

// The window, counting the renderings it is asked to show.
class CountingWindow : public PlugInWindow {
 public:
  using PlugInWindow::PlugInWindow;
  void showRendering(const RenderedBitmap& bitmap, int w, int h) override {
    ++renders;
    PlugInWindow::showRendering(bitmap, w, h);
  }
  int renders = 0;
};

// A session on small synthetic versions through the real window, ready for previews.
class SettingsPanelTest : public ::testing::Test {
 protected:
  void start(int versions = 2, const QVariantMap& store = {}) {
    QStringList files;
    for (int i = 0; i < versions; ++i) {
      const std::string path = dir.file("v" + std::to_string(i) + ".tif");
      ASSERT_TRUE(vt::testing::write_tiff_fixture(path, vt::testing::tiff_page(400, 300, 3, 8)));
      files << QString::fromStdString(path);
    }
    host.selectFiles(files);
    for (auto it = store.begin(); it != store.end(); ++it) host.store[it.key()] = it.value();
    if (versions == 1)
      host.store["Preferences"] = QVariantMap{{"ApplyNoiseReduction", 1}, {"ApplyCAReduction", 1}};
    session.setUi(&window);
    ASSERT_TRUE(session.initWithAPIManager(&host));
    w = session.editWindow();
    ASSERT_NE(w, nullptr);
    if (versions > 1) test_support::expectMergeWithoutAlignment(prompts);
    test_support::beginAndWaitForPreview(session);
  }
  template <class T>
  T* get(const char* name) {
    return test_support::namedChild<T>(w, name);
  }
  float stored(int method, int slot) { return test_support::storedSetting(session, method, slot); }
  vt::app::tonemap::SettingsAdjustments& model() { return window.settingsPanel().model(); }
  void type(const char* field, const QString& text) {
    auto* f = get<QLineEdit>(field);
    f->setText(text);
    f->setModified(true);
    emit f->editingFinished();
  }
  // A slider moved without a drag (keyboard, wheel): stored from the main thread's queue.
  void move(const char* slider, int value) {
    get<VTSlider>(slider)->setValue(value);
    QCoreApplication::processEvents();
  }
  // Chooses a preset pop-up item by its title; false when there is none.
  bool pick(const QString& title) {
    QMenu* menu = get<QPushButton>("cmbPreset")->menu();
    if (!menu) return false;
    for (QAction* a : menu->actions())
      if (a->text() == title && a->isEnabled()) {
        a->trigger();
        return true;
      }
    return false;
  }
  QStringList menuTitles() {
    QStringList out;
    for (QAction* a : get<QPushButton>("cmbPreset")->menu()->actions()) out << (a->isSeparator() ? "-" : a->text());
    return out;
  }
  void choose(int row) { get<QRadioButton>(QString("mtrMethodRow%1").arg(row).toLatin1().constData())->click(); }

  vt::testing::ScopedUserFolders folders;
  vt::testing::TempDir dir;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  VantoralEditPlugIn session;
  CountingWindow window{&session};
  QWidget* w = nullptr;
};

TEST(PluginSettingsFormats, FieldFormatsAndMatrixRows) {
  QLocale::setDefault(QLocale::c());
  struct Case {
    const char* field;
    double v;
    const char* text;
  } cases[] = {{"txtDRI", 0.0, "0"},         {"txtDRI", 1.25, "1.3"},     {"txtDRI", -2.0, "-2.0"},
               {"txtStrength", 70.0, "70"},  {"txtStrength", 0.0, "0"},   {"txtWP", 0.25, "0.250"},
               {"txtBP", 0.0, "0.000"},      {"txtGamma", 1.0, "1.00"},   {"txtGamma", 1234.5, "1,234.50"},
               {"txtGamma", 0.0, "0"},       {"txtTM3BP", 3.0, "3.0"},    {"txtTM3Param0", 50.0, "50"}};
  for (const Case& c : cases)
    EXPECT_EQ(formatSettingValue(c.v, settingFieldFormat(c.field)), c.text) << c.field << " " << c.v;
  const int rows[][2] = {{0, 1}, {1, 3}, {2, 2}, {3, 10}};
  for (const auto& r : rows) {
    EXPECT_EQ(methodForMatrixRow(r[0]), r[1]);
    EXPECT_EQ(matrixRowForMethod(r[1]), r[0]);
  }
  EXPECT_EQ(methodForMatrixRow(7), 1);
  EXPECT_EQ(matrixRowForMethod(15), 0);
}

TEST_F(SettingsPanelTest, FactoryValuesConversionsAndTypedValues) {
  QLocale::setDefault(QLocale::c());
  start();
  EXPECT_EQ(w->windowTitle(), "Vantoral HDR Plug-In - Version 2.3.0");
  ASSERT_EQ(session.curMethod(), 1);
  // Method 1: white point 0.25 at slider 30, "0.250"; gamma 50 shows "1.00".
  EXPECT_EQ(get<VTSlider>("sldWP")->value(), 30);
  EXPECT_EQ(get<QLineEdit>("txtWP")->text(), "0.250");
  EXPECT_EQ(get<QLineEdit>("txtGamma")->text(), "1.00");
  EXPECT_EQ(get<QLineEdit>("txtStrength")->text(), "70");
  // Every slider's double-click default is its slot's factory value.
  for (const auto& row : vt::app::tonemap::settingControlTable()) {
    if (row.kind != vt::app::tonemap::SettingControlRow::Kind::Slider || row.method > 10 ||
        (row.method > 3 && row.method != 10))
      continue;
    vt::MethodSettings f;
    vt::tmparam_default(row.method, 0, &f);
    if (auto* s = w->findChild<VTSlider*>(row.control)) EXPECT_EQ(s->defaultValue(), f[row.slot]) << row.control;
  }
  // Typed gamma 2 stores 0; typed 999 in the white point stores the slider maximum's value.
  type("txtGamma", "2");
  EXPECT_FLOAT_EQ(stored(1, 8), 0.0f);
  type("txtWP", "999");
  EXPECT_FLOAT_EQ(stored(1, 3), 10.0f);
  EXPECT_EQ(get<VTSlider>("sldWP")->value(), 100);
  EXPECT_EQ(get<QLineEdit>("txtWP")->text(), "10.000");
  // Refused: a gamma of 0 or less has no internal value; both controls show the stored one.
  for (const char* text : {"0", "-1", "abc"}) {
    type("txtGamma", text);
    EXPECT_FLOAT_EQ(stored(1, 8), 0.0f) << text;
    EXPECT_EQ(get<QLineEdit>("txtGamma")->text(), "2.00") << text;
  }
  // A field of a method not shown changes nothing.
  const float m2Before = stored(2, 0);
  type("txtBrightness", "5");
  EXPECT_FLOAT_EQ(stored(2, 0), m2Before);

  // Method 3 (row 1): black clip 0.25 at 30 and "3.0"; white clip 0.6 at about 39.92.
  choose(1);
  ASSERT_EQ(session.curMethod(), 3);
  EXPECT_EQ(get<VTSlider>("sldTM3BP")->value(), 30);
  EXPECT_EQ(get<QLineEdit>("txtTM3BP")->text(), "3.0");
  const auto wp = model().controlValuesFromInternalSettingValue(0.6, 3, 3);
  ASSERT_TRUE(wp);
  EXPECT_NEAR(wp->first, 39.92, 0.01);
  EXPECT_EQ(get<VTSlider>("sldTM3WP")->value(), 40);
  type("txtTM3BP", "5");
  EXPECT_NEAR(stored(3, 4), 10.0 * std::pow(0.5, kP), 1e-5);
  EXPECT_NEAR(stored(3, 4), 1.1958, 1e-4);
  type("txtTM3BP", "-1");  // a negative clip has no internal value
  EXPECT_NEAR(stored(3, 4), 1.1958, 1e-4);
  EXPECT_EQ(get<QLineEdit>("txtTM3BP")->text(), "5.0");
  // Same core: a clip change keeps it, a strength change does not.
  move("sldTM3WP", 50);
  EXPECT_TRUE(session.isSameCoreTm3Param());
  move("sldTM3Param0", 60);
  EXPECT_FALSE(session.isSameCoreTm3Param());

  // Method 2 (row 2): white clip slider 25 stores 2.5 and shows "2.5".
  choose(2);
  move("sldWP2", 25);
  EXPECT_FLOAT_EQ(stored(2, 3), 2.5f);
  EXPECT_EQ(get<QLineEdit>("txtWP2")->text(), "2.5");
}

TEST_F(SettingsPanelTest, LightingModesDoubleClickAndSlotRange) {
  start();
  auto* cont = get<QCheckBox>("chkCont");
  ASSERT_FALSE(cont->isChecked());  // factory slot 16 = 1: slider mode
  cont->click();
  EXPECT_FLOAT_EQ(stored(1, 16), 0.0f);
  EXPECT_TRUE(get<QPushButton>("btnSmoothingH")->isVisibleTo(w));
  EXPECT_FALSE(get<VTSlider>("sldSmoothingCont")->isVisibleTo(w));
  cont->click();
  EXPECT_FLOAT_EQ(stored(1, 16), 1.0f);
  EXPECT_FALSE(get<QPushButton>("btnSmoothingH")->isVisibleTo(w));
  EXPECT_TRUE(get<VTSlider>("sldSmoothingCont")->isVisibleTo(w));
  cont->click();
  // A lighting button: slot 5 and the preview change, the history does not.
  const auto entries = model().doneHistory().size();
  const int renders = window.renders;
  get<QPushButton>("btnSmoothingVL")->click();
  EXPECT_FLOAT_EQ(stored(1, 5), 4.0f);
  EXPECT_EQ(window.renders, renders + 1);
  EXPECT_EQ(model().doneHistory().size(), entries);
  EXPECT_EQ(get<QPushButton>("btnSmoothingVL")->property("pictureName").toString(), "SmoothingGrey");
  EXPECT_EQ(get<QPushButton>("btnSmoothingH")->property("pictureName").toString(), "SmoothingWhite");

  // A double-click stores the factory value unconverted and puts the slider at its place.
  move("sldWP", 60);
  EXPECT_NEAR(stored(1, 3), 10.0 * std::pow(0.6, kP), 1e-5);
  auto* wp = get<VTSlider>("sldWP");
  QTest::mouseDClick(wp, Qt::LeftButton, {}, wp->rect().center());
  QCoreApplication::processEvents();
  EXPECT_FLOAT_EQ(stored(1, 3), 0.25f);
  EXPECT_EQ(wp->value(), 30);
  EXPECT_EQ(get<QLineEdit>("txtWP")->text(), "0.250");

  // Slot 20 lies past the 20 slots of a block: ignored.
  const QByteArray before = session.settingValuesDico().at("Method1");
  const auto historyBefore = model().doneHistory().size();
  model().handleSettingControlChangeFor(ControlChange{1, 20, ControlType::SliderDoubleClicked, 5.0});
  EXPECT_EQ(session.settingValuesDico().at("Method1"), before);
  EXPECT_EQ(model().doneHistory().size(), historyBefore);
}

TEST_F(SettingsPanelTest, ADragStoresAndRendersOnceAtRelease) {
  start();
  auto* strength = get<VTSlider>("sldStrength");
  const int renders = window.renders;
  strength->setSliderDown(true);
  strength->setValue(40);
  strength->setValue(55);
  QCoreApplication::processEvents();
  EXPECT_FLOAT_EQ(stored(1, 1), 70.0f);
  EXPECT_EQ(window.renders, renders);
  EXPECT_EQ(get<QLineEdit>("txtStrength")->text(), "55");  // the text twin follows
  strength->setValue(62);
  strength->setSliderDown(false);  // let go
  QCoreApplication::processEvents();
  EXPECT_FLOAT_EQ(stored(1, 1), 62.0f);
  EXPECT_EQ(window.renders, renders + 1);
  EXPECT_EQ(model().doneHistory().size(), 1u);

  // With "RefreshContinuously" every move renders.
  host.store["Preferences"] = QVariantMap{{"RefreshContinuously", 1}};
  strength->setSliderDown(true);
  strength->setValue(20);
  strength->setValue(25);
  EXPECT_FLOAT_EQ(stored(1, 1), 25.0f);
  EXPECT_EQ(window.renders, renders + 3);
  strength->setSliderDown(false);
}

TEST_F(SettingsPanelTest, UndoRedoAndMethodSwitches) {
  start();
  auto* undo = get<QPushButton>("btnUndo");
  auto* redo = get<QPushButton>("btnRedo");
  EXPECT_TRUE(model().doneHistory().empty());  // the opening settings are not recorded
  move("sldStrength", 50);
  EXPECT_FALSE(undo->isEnabled());
  move("sldStrength", 60);
  EXPECT_TRUE(undo->isEnabled());
  undo->click();
  EXPECT_FLOAT_EQ(stored(1, 1), 50.0f);
  EXPECT_EQ(get<VTSlider>("sldStrength")->value(), 50);
  EXPECT_TRUE(redo->isEnabled());
  EXPECT_FALSE(undo->isEnabled());
  // A new change, then Redo: the undone state comes back on top.
  move("sldSaturation", 10);
  redo->click();
  EXPECT_FLOAT_EQ(stored(1, 1), 60.0f);
  EXPECT_FALSE(redo->isEnabled());

  // Vada Vororizara, a moved slider, Ruridez Uvozozor, Vada Vororizara again: the factory
  // settings and the default name; Undo brings the moved value back.
  choose(2);
  EXPECT_EQ(session.curMethod(), 2);
  EXPECT_EQ(session.currentPresetName().value_or("?"), "Photographic");
  move("sldBrightness", 4);
  EXPECT_EQ(session.currentPresetName().value_or("?"), "");
  choose(0);
  EXPECT_EQ(session.currentPresetName().value_or("?"), "Default");
  EXPECT_EQ(get<QTabWidget>("tabMethod")->currentWidget()->property("identifier").toString(), "1");
  choose(2);
  EXPECT_FLOAT_EQ(stored(2, 0), 0.0f);
  EXPECT_EQ(get<VTSlider>("sldBrightness")->value(), 0);
  undo->click();  // back to the Ruridez Uvozozor, its panel and its name
  EXPECT_EQ(session.curMethod(), 1);
  EXPECT_TRUE(get<QRadioButton>("mtrMethodRow0")->isChecked());
  EXPECT_EQ(session.currentPresetName().value_or("?"), "Default");
  undo->click();  // the moved value, recorded without a preset name
  EXPECT_EQ(session.curMethod(), 2);
  EXPECT_FLOAT_EQ(stored(2, 0), 4.0f);
  EXPECT_EQ(get<VTSlider>("sldBrightness")->value(), 4);
  EXPECT_EQ(session.currentPresetName().value_or("?"), "");
  EXPECT_EQ(get<QTabWidget>("tabMethod")->currentWidget()->property("identifier").toString(), "2");
  // Default names of the other two rows.
  choose(1);
  EXPECT_EQ(session.currentPresetName().value_or("?"), "Balanced");
  choose(3);
  EXPECT_EQ(session.curMethod(), 10);
  EXPECT_EQ(session.currentPresetName().value_or("?"), "Natural");
}

TEST_F(SettingsPanelTest, BulkUpdatesAtSessionStartRecordNothing) {
  start();
  const int renders = window.renders;
  // Outside the start a bulk update renders and records; the start's did neither.
  EXPECT_TRUE(model().doneHistory().empty());
  window.settingsPanel().handleBulkSettingsUpdateForMethod(1, true);
  EXPECT_EQ(window.renders, renders + 1);
  EXPECT_EQ(model().doneHistory().size(), 1u);
}

TEST_F(SettingsPanelTest, OneVersionKeepsFusionDisabled) {
  start(1);
  EXPECT_TRUE(session.isToneMappingOnly());
  window.settingsPanel().enableSettings(true);
  EXPECT_FALSE(get<QRadioButton>("mtrMethodRow3")->isEnabled());
  EXPECT_TRUE(get<QRadioButton>("mtrMethodRow2")->isEnabled());
  window.settingsPanel().enableSettings(false);
  EXPECT_FALSE(get<VTSlider>("sldStrength")->isEnabled());
  EXPECT_FALSE(get<QPushButton>("btnUndo")->isEnabled());
}

TEST_F(SettingsPanelTest, BoxesMoveTheControlsBelowAndTheTabFrameFollows) {
  start();
  PluginSettingsPanel& panel = window.settingsPanel();
  auto* tabs = get<QTabWidget>("tabMethod");
  auto* scroll = get<QScrollArea>("scrollSettings");
  auto* additional = get<QWidget>("boxAdditional");
  auto* advancedBox = get<QWidget>("boxAdvanced");
  auto* advancedButton = get<QWidget>("btnAdvanced");
  const int h = additional->height();
  const int tabHeight = tabs->height();
  const int boxY = advancedBox->y(), buttonY = advancedButton->y();
  ASSERT_GT(tabHeight, scroll->height());
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Scrolled, then the Additional box closes: the visible part stays where it was.
  scroll->verticalScrollBar()->setValue(40);
  get<QAbstractButton>("btnAdditional")->click();
  EXPECT_FALSE(panel.additionalBoxOpened());
  EXPECT_EQ(tabs->height(), tabHeight - h);
  EXPECT_EQ(advancedBox->y(), boxY - h);
  EXPECT_EQ(advancedButton->y(), buttonY - h);
  if (tabs->height() > scroll->height()) EXPECT_EQ(scroll->verticalScrollBar()->value(), 40);
  // Closing Advanced too: the tab fits and the scroller goes.
  get<QAbstractButton>("btnAdvanced")->click();
  EXPECT_LE(tabs->height(), scroll->height());
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  const int small = tabs->height();
  // Leaving the Ruridez Uvozozor and coming back restores the smaller frame.
  choose(2);
  EXPECT_NE(tabs->height(), small);
  choose(0);
  EXPECT_EQ(tabs->height(), small);
  // Opening Additional moves Advanced down by its height.
  get<QAbstractButton>("btnAdditional")->click();
  EXPECT_EQ(advancedBox->y(), boxY);
  EXPECT_EQ(advancedButton->y(), buttonY);
  bool help = true, add = false, adv = true;
  window.boxStates(&help, &add, &adv);
  EXPECT_TRUE(add);
  EXPECT_FALSE(adv);
}

TEST_F(SettingsPanelTest, PresetsChooseSaveLoadAndDelete) {
  start();
  const QString folder = session.presetFolder();
  EXPECT_FALSE(pick("Custom"));
  EXPECT_FALSE(pick("Unlisted"));  // shown, never chosen
  EXPECT_EQ(menuTitles().mid(0, 7),
            (QStringList{"Load Preset...", "Save Preset...", "-", "Delete Preset...", "-", "Unlisted", "-"}));
  // A built-in preset: its method, its settings with a history entry, its name on the pop-up.
  choose(0);
  ASSERT_TRUE(pick("Balanced"));
  EXPECT_EQ(session.curMethod(), 3);
  EXPECT_EQ(session.currentPresetName().value_or("?"), "Balanced");
  EXPECT_EQ(get<QPushButton>("cmbPreset")->text(), "Balanced");
  EXPECT_TRUE(get<QRadioButton>("mtrMethodRow1")->isChecked());
  const float strength = stored(3, 0);
  // A drag renders once at release; Undo brings the preset's strength back.
  auto* slider = get<VTSlider>("sldTM3Param0");
  const int renders = window.renders;
  slider->setSliderDown(true);
  slider->setValue(static_cast<int>(strength) == 10 ? 20 : 10);
  slider->setSliderDown(false);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.renders, renders + 1);
  EXPECT_EQ(get<QPushButton>("cmbPreset")->text(), "Unlisted");
  get<QPushButton>("btnUndo")->click();
  EXPECT_FLOAT_EQ(stored(3, 0), strength);
  EXPECT_EQ(get<QPushButton>("cmbPreset")->text(), "Balanced");

  // Fusion/Natural saved as "MyLook" into the presets folder: a method-10 file, listed after
  // the separator.
  choose(3);
  prompts.expectSavePanel({true, folder + "/MyLook"});
  ASSERT_TRUE(pick("Save Preset..."));
  vt::MethodSettings s{};
  const std::string written = (folder + "/MyLook.xmp").toStdString();
  EXPECT_EQ(vt::parse_xmp(written.c_str(), -1, &s), 10);
  const QStringList titles = menuTitles();
  EXPECT_EQ(titles.mid(titles.size() - 2), (QStringList{"-", "MyLook"}));
  // Reserved in the presets folder: refused, nothing written.
  prompts.expectSavePanel({true, folder + "/Default.xmp"});
  prompts.expectAlert(0);
  ASSERT_TRUE(pick("Save Preset..."));
  EXPECT_EQ(prompts.records().back().message, "File name Default is reserved. Please choose another one.\r\n\r\n");
  EXPECT_FALSE(QFile::exists(folder + "/Default.xmp"));

  // Loading: a file without settings, then a good one (the name stays).
  const std::string foreign = dir.file("foreign.xmp");
  std::ofstream(foreign) << "<x:xmpmeta xmlns:x=\"x\"><rdf:RDF><rdf:Description/></rdf:RDF></x:xmpmeta>\n";
  prompts.expectOpenPanel(QStringList{QString::fromStdString(foreign)});
  prompts.expectAlert(0);
  ASSERT_TRUE(pick("Load Preset..."));
  EXPECT_EQ(prompts.records().back().message, "XMP file does not contain Tone Mapping settings.\r\n\r\n");
  const QString before = session.currentPresetName().value_or("?");
  prompts.expectOpenPanel(QStringList{QString::fromStdString(written)});
  ASSERT_TRUE(pick("Load Preset..."));
  EXPECT_EQ(session.curMethod(), 10);
  EXPECT_EQ(session.currentPresetName().value_or("?"), before);

  // Deleting: confirmed, the file goes and the pop-up follows; a file gone meanwhile.
  prompts.expectOpenPanel(QStringList{QString::fromStdString(written)});
  prompts.expectAlert(0);
  ASSERT_TRUE(pick("Delete Preset..."));
  EXPECT_EQ(prompts.records().back().message, "Are you sure you want to delete MyLook.xmp? \r\n\r\n");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(written)));
  EXPECT_FALSE(menuTitles().contains("MyLook"));
  prompts.expectOpenPanel(QStringList{QString::fromStdString(written)});
  prompts.expectAlert(0);
  prompts.expectAlert(0);
  ASSERT_TRUE(pick("Delete Preset..."));
  EXPECT_EQ(prompts.records().back().message, "Could not delete " + QString::fromStdString(written));
  // No presets folder at all.
  QDir(folder).removeRecursively();
  prompts.expectAlert(0);
  ASSERT_TRUE(pick("Delete Preset..."));
  EXPECT_EQ(prompts.records().back().message, "Presets folder does not exist.\r\n\r\n");
  EXPECT_EQ(prompts.unansweredCount(), 0);
}

TEST_F(SettingsPanelTest, OneVersionRefusesFusionPresetFiles) {
  start(1);
  EXPECT_FALSE(menuTitles().contains("Natural"));
  const std::string fusion = dir.file("f.xmp");
  vt::MethodSettings s;
  vt::tmparam_default(10, 0, &s);
  ASSERT_EQ(vt::write_xmp(fusion.c_str(), 10, &s), 1);
  prompts.expectOpenPanel(QStringList{QString::fromStdString(fusion)});
  prompts.expectAlert(0);
  ASSERT_TRUE(pick("Load Preset..."));
  EXPECT_EQ(prompts.records().back().message,
            "The preset you selected is an Exposure Fusion preset.  Exposure Fusion is not available when a single "
            "image is loaded.  You will need to load bracketed photos to use this preset.");
  EXPECT_EQ(session.curMethod(), 1);
}

}  // namespace
}  // namespace vt::plugin
