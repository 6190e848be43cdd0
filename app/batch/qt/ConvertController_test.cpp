// The single-photo batch window through its real widgets: its outlets and menus, the
// settings it restores and stores, the file table, the preset pop-up with its category
// filter, the custom-settings pop-up and the batch settings editor, and the options copy the
// run reads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include <cstring>

#include "app/batch/qt/ConvertWindowTest.h"
#include "app/batch/qt/batch_qt_test_support.h"
#include "app/shell/VTSlider.h"

namespace vt::app::batch {
namespace {

using test::ConvertWindowTest;

QByteArray settingsBytes(float first) {
  MethodSettings s{};
  for (int i = 0; i < 20; ++i) s.v[i] = first + static_cast<float>(i);
  return QByteArray(reinterpret_cast<const char*>(&s), sizeof s);
}

QStringList items(QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

TEST_F(ConvertWindowTest, OpensWithEveryOutletAndItsMenus) {
  ConvertController* c = open();
  for (const char* name :
       {"txtSourcePath", "txtDestPath", "mtrSelectDest", "btnChooseDest", "tblFileList", "optProcessPreset",
        "optProcessCustomSettings", "cmbPreset", "cmbFilterPresetsByCategory", "cmbCustomSettings",
        "btnSetCustomSettings", "chkSaveCustomSettings", "chkNR", "sldNR", "txtNR", "chkCA", "cmbWB", "cmbOutColor",
        "cmbSaveLDR", "stpQuality", "txtQuality", "lblQuality", "txtSuffix", "tvwReport", "avancementIndicator",
        "btnOK", "btnCancel", "btnStop"})
    find<QWidget>(c, name);
  // The list's header is a word, not the column's identifier.
  EXPECT_EQ(find<QTableWidget>(c, "tblFileList")->horizontalHeaderItem(0)->text(), "File");
  EXPECT_EQ(items(find<QComboBox>(c, "cmbCustomSettings")),
            (QStringList{"Ruridez Uvozozor", "Zevadizu Zuruvavuz", "Vada Vororizara"}));
  EXPECT_EQ(items(find<QComboBox>(c, "cmbSaveLDR")), (QStringList{"TIFF 16-bit", "TIFF 8-bit", "JPEG"}));
  EXPECT_EQ(items(find<QComboBox>(c, "cmbWB")), (QStringList{"As Shot", "Auto", "Daylight", "Cloudy", "Shade",
                                                             "Tungsten", "Fluorescent", "Custom"}));
  EXPECT_EQ(items(find<QComboBox>(c, "cmbOutColor")), (QStringList{"sRGB", "Adobe RGB", "ProPhoto RGB"}));
  EXPECT_EQ(find<QComboBox>(c, "cmbSaveLDR")->currentText(), "JPEG");
  EXPECT_EQ(find<QComboBox>(c, "cmbWB")->currentText(), "As Shot");
  EXPECT_EQ(find<QComboBox>(c, "cmbOutColor")->currentText(), "Adobe RGB");
  EXPECT_EQ(find<QComboBox>(c, "cmbFilterPresetsByCategory")->itemText(0), "All");
  EXPECT_TRUE(find<QCheckBox>(c, "chkNR")->isChecked());
  EXPECT_EQ(find<QLineEdit>(c, "txtNR")->text(), "100%");
  EXPECT_EQ(find<vt::app::VTSlider>(c, "sldNR")->defaultValue(), 100.f);
  EXPECT_TRUE(find<QSpinBox>(c, "stpQuality")->isEnabled());

  // The first start: a folder that exists (no pictures folder here: the home folder), shown
  // disabled; no destination.
  EXPECT_EQ(c->sourcePath(), QString::fromStdString(home_.path()));
  EXPECT_TRUE(find<QPushButton>(c, "btnOK")->isEnabled());
  EXPECT_EQ(find<QLineEdit>(c, "txtSourcePath")->text(), c->sourcePath());
  EXPECT_FALSE(find<QLineEdit>(c, "txtSourcePath")->isEnabled());
  EXPECT_FALSE(find<QLineEdit>(c, "txtDestPath")->isEnabled());
  EXPECT_TRUE(find<QLineEdit>(c, "txtDestPath")->text().isEmpty());
  EXPECT_FALSE(find<QProgressBar>(c, "avancementIndicator")->isVisible());
  EXPECT_FALSE(find<QPushButton>(c, "btnStop")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(c, "btnStop")->isFlat());
  EXPECT_EQ(c->curMethod(), 1);
  EXPECT_EQ(c->nbProc(), 1);

  // The preset pop-up: the built-ins, a separator before the first user preset (none here).
  const QStringList menu = presetMenuItems(c->presetDicoArr());
  ASSERT_FALSE(menu.isEmpty());
  EXPECT_EQ(items(find<QComboBox>(c, "cmbPreset")), menu);
  // The preset option: its pop-ups on, the custom settings' controls off.
  EXPECT_TRUE(find<QComboBox>(c, "cmbPreset")->isEnabled());
  EXPECT_FALSE(find<QComboBox>(c, "cmbCustomSettings")->isEnabled());
  EXPECT_FALSE(find<QPushButton>(c, "btnSetCustomSettings")->isEnabled());
  EXPECT_FALSE(find<QCheckBox>(c, "chkSaveCustomSettings")->isEnabled());

  // Each command opens a new window; the thread count comes from MaxNumberOfCores.
  prefs().setInt("MaxNumberOfCores", 64);
  ConvertController* second = open();
  EXPECT_NE(second, c);
  EXPECT_EQ(second->nbProc(), 32);
}

// Every choose-box of the window tells apart two long names that differ only at their end,
// closed and open; also under a style whose lists open no wider than their box.
TEST_F(ConvertWindowTest, EveryChooseBoxShowsLongNamesWhole) {
  const QString appStyle = QApplication::style()->name();
  for (const char* style : {"", "Windows"}) {
    SCOPED_TRACE(style);
    if (*style) QApplication::setStyle(QString::fromLatin1(style));
    ConvertController* c = open();
    const QList<QComboBox*> boxes = c->window()->findChildren<QComboBox*>();
    EXPECT_EQ(boxes.size(), 6);
    for (QComboBox* box : boxes) {
      SCOPED_TRACE(box->objectName().toStdString());
      test::expectLongNamesToldApart(box);
    }
  }
  QApplication::setStyle(appStyle);
}

TEST_F(ConvertWindowTest, StoredSettingsAreRestoredWithTheirRangeRules) {
  const QByteArray tm3 = settingsBytes(7.f);
  QVariantMap stored{{"ProcessType", 1},
                     {"LastSelectedPreset", 2},
                     {"PresetCategoryFilter", 1},
                     {"CustomSettingsMethod", 1},
                     {"CustomSettingsParam", tm3},
                     {"SaveFormatLDR", 0},
                     {"SaveJpegQuality", 5},
                     {"NeedNoiseReduction", 0},
                     {"NeedCAReduction", 1},
                     {"RawConversionSettings", QVariantMap{{"WB", 3}, {"OutputColorSpace", 2}}},
                     {"SaveCustomSettingsXMP", 1}};
  prefs().setDictionary("BatchSingleSettings", stored);
  ConvertController* c = open();
  EXPECT_TRUE(find<QRadioButton>(c, "optProcessCustomSettings")->isChecked());
  EXPECT_FALSE(find<QRadioButton>(c, "optProcessPreset")->isChecked());
  EXPECT_EQ(find<QComboBox>(c, "cmbCustomSettings")->currentText(), "Zevadizu Zuruvavuz");
  EXPECT_EQ(c->curMethod(), 3);
  EXPECT_EQ(c->methodSettings().data(3), tm3);
  EXPECT_EQ(c->methodSettings().data(1), ConvertMethodSettings{}.data(1));
  EXPECT_EQ(find<QComboBox>(c, "cmbSaveLDR")->currentIndex(), 0);
  EXPECT_EQ(find<QSpinBox>(c, "stpQuality")->value(), 90) << "a quality of 5 is ignored";
  EXPECT_FALSE(find<QCheckBox>(c, "chkNR")->isChecked());
  EXPECT_FALSE(find<QWidget>(c, "sldNR")->isEnabled());
  EXPECT_TRUE(find<QCheckBox>(c, "chkCA")->isChecked());
  EXPECT_EQ(find<QComboBox>(c, "cmbWB")->currentIndex(), 0) << "the white balance is not restored";
  EXPECT_EQ(find<QComboBox>(c, "cmbOutColor")->currentIndex(), 2);
  EXPECT_TRUE(find<QCheckBox>(c, "chkSaveCustomSettings")->isChecked());
  // The restored category does not refill the presets: the index applies to the full list.
  EXPECT_EQ(find<QComboBox>(c, "cmbFilterPresetsByCategory")->currentIndex(), 1);
  EXPECT_EQ(items(find<QComboBox>(c, "cmbPreset")), presetMenuItems(c->presetDicoArr()));
  EXPECT_EQ(find<QComboBox>(c, "cmbPreset")->currentIndex(), 2);
  // The options copy follows the restored controls.
  EXPECT_FALSE(c->options().nr);
  EXPECT_TRUE(c->options().ca);
  EXPECT_EQ(c->options().saveFormat, 0);
  EXPECT_EQ(c->options().outColorIndex, 2);

  // Quality 100 is restored; settings shorter than 80 bytes are ignored; a preset index out
  // of range leaves the first.
  stored["SaveJpegQuality"] = 100;
  stored["CustomSettingsParam"] = tm3.left(79);
  stored["LastSelectedPreset"] = 100000;
  stored["ProcessType"] = 0;
  prefs().setDictionary("BatchSingleSettings", stored);
  ConvertController* d = open();
  EXPECT_EQ(find<QSpinBox>(d, "stpQuality")->value(), 100);
  EXPECT_EQ(find<QLineEdit>(d, "txtQuality")->text(), "100");
  EXPECT_EQ(d->curMethod(), 1);
  EXPECT_EQ(d->methodSettings().data(3), ConvertMethodSettings{}.data(3));
  EXPECT_EQ(find<QComboBox>(d, "cmbPreset")->currentIndex(), 0);
  // With the preset option on, the settings-file box stays off.
  EXPECT_FALSE(find<QCheckBox>(d, "chkSaveCustomSettings")->isChecked());

  // "BatchStickySettings" NO: JPEG, As Shot, Adobe RGB and noise reduction on.
  prefs().setString("BatchStickySettings", "NO");
  ConvertController* e = open();
  EXPECT_EQ(find<QComboBox>(e, "cmbSaveLDR")->currentText(), "JPEG");
  EXPECT_EQ(find<QComboBox>(e, "cmbWB")->currentText(), "As Shot");
  EXPECT_EQ(find<QComboBox>(e, "cmbOutColor")->currentText(), "Adobe RGB");
  EXPECT_TRUE(find<QCheckBox>(e, "chkNR")->isChecked());
  EXPECT_FALSE(find<QCheckBox>(e, "chkCA")->isChecked());
}

TEST_F(ConvertWindowTest, FileTableListsThePhotosOfTheChosenFolder) {
  vt::testing::TempDir folder;
  ASSERT_TRUE(vt::testing::write_file(folder.file("b.jpg"), "x"));
  ASSERT_TRUE(vt::testing::write_file(folder.file("A10.hdr"), "x"));
  ASSERT_TRUE(vt::testing::write_file(folder.file("A9.exr"), "x"));
  ASSERT_TRUE(vt::testing::write_file(folder.file("notes.txt"), "x"));
  ASSERT_TRUE(vt::testing::write_file(folder.file(".DS_Store"), "x"));
  ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder.file("sub.jpg"))));
  ConvertController* c = open();
  EXPECT_TRUE(c->fileList().isEmpty());
  prompts_.expectOpenPanel(QStringList{QString::fromStdString(folder.path())});
  click(c, "btnChooseSource");
  const auto& panel = prompts_.records().back().openPanel;
  EXPECT_EQ(prompts_.records().back().title, "Select folder containing source images");
  EXPECT_EQ(prompts_.records().back().message, "Select");
  EXPECT_FALSE(panel.canChooseFiles);
  EXPECT_TRUE(panel.canChooseDirectories);
  EXPECT_EQ(panel.directory, QString::fromStdString(home_.path()));
  const QStringList expected{"A9.exr", "A10.hdr", "b.jpg"};
  EXPECT_EQ(c->fileList(), expected);
  auto* table = find<QTableWidget>(c, "tblFileList");
  ASSERT_EQ(table->rowCount(), 3);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(table->item(r, 0)->text(), expected[r]);
  EXPECT_TRUE(find<QLineEdit>(c, "txtSourcePath")->isEnabled());
  EXPECT_EQ(find<QLineEdit>(c, "txtSourcePath")->text(), QString::fromStdString(folder.path()));

  // A cancelled panel changes nothing; an empty folder empties the table.
  table->selectRow(1);
  prompts_.expectOpenPanel(std::nullopt);
  click(c, "btnChooseSource");
  EXPECT_EQ(table->rowCount(), 3);
  vt::testing::TempDir empty;
  prompts_.expectOpenPanel(QStringList{QString::fromStdString(empty.path())});
  click(c, "btnChooseSource");
  EXPECT_EQ(table->rowCount(), 0);
  EXPECT_TRUE(table->selectionModel()->selectedRows().isEmpty());
}

TEST_F(ConvertWindowTest, DestinationMatrixAndChosenFolder) {
  ConvertController* c = openOn();
  auto* dest = find<QLineEdit>(c, "txtDestPath");
  click(c, "mtrSelectDestRow1");
  EXPECT_TRUE(find<QPushButton>(c, "btnChooseDest")->isEnabled());
  EXPECT_TRUE(dest->isEnabled());
  prompts_.expectOpenPanel(QStringList{QString::fromStdString(dest_.path())});
  click(c, "btnChooseDest");
  EXPECT_EQ(prompts_.records().back().title, "Select destination folder for batch results");
  EXPECT_EQ(prompts_.records().back().openPanel.directory, QString::fromStdString(source_.path()));
  EXPECT_EQ(c->destPath(), QString::fromStdString(dest_.path()));
  EXPECT_EQ(dest->text(), c->destPath());
  click(c, "mtrSelectDestRow0");
  EXPECT_FALSE(find<QPushButton>(c, "btnChooseDest")->isEnabled());
  EXPECT_FALSE(dest->isEnabled());
  EXPECT_EQ(dest->text(), QString::fromStdString(source_.path()));
}

TEST_F(ConvertWindowTest, ProcessTypeQualityAndNoiseRules) {
  ConvertController* c = open();
  click(c, "optProcessCustomSettings");
  EXPECT_TRUE(find<QRadioButton>(c, "optProcessCustomSettings")->isChecked());
  EXPECT_FALSE(find<QRadioButton>(c, "optProcessPreset")->isChecked());
  EXPECT_FALSE(find<QComboBox>(c, "cmbPreset")->isEnabled());
  EXPECT_FALSE(find<QComboBox>(c, "cmbFilterPresetsByCategory")->isEnabled());
  EXPECT_TRUE(find<QComboBox>(c, "cmbCustomSettings")->isEnabled());
  EXPECT_TRUE(find<QPushButton>(c, "btnSetCustomSettings")->isEnabled());
  click(c, "chkSaveCustomSettings");
  EXPECT_TRUE(find<QCheckBox>(c, "chkSaveCustomSettings")->isChecked());
  // Clicking the chosen option again keeps it on.
  click(c, "optProcessCustomSettings");
  EXPECT_TRUE(find<QRadioButton>(c, "optProcessCustomSettings")->isChecked());
  click(c, "optProcessPreset");
  EXPECT_TRUE(find<QComboBox>(c, "cmbPreset")->isEnabled());
  EXPECT_FALSE(find<QCheckBox>(c, "chkSaveCustomSettings")->isChecked());
  EXPECT_FALSE(find<QCheckBox>(c, "chkSaveCustomSettings")->isEnabled());

  // Quality only for JPEG; the stepper shows its value in the field.
  choose(c, "cmbSaveLDR", "TIFF 8-bit");
  EXPECT_FALSE(find<QSpinBox>(c, "stpQuality")->isEnabled());
  EXPECT_FALSE(find<QLineEdit>(c, "txtQuality")->isEnabled());
  EXPECT_FALSE(find<QLabel>(c, "lblQuality")->styleSheet().isEmpty());
  choose(c, "cmbSaveLDR", "JPEG");
  EXPECT_TRUE(find<QSpinBox>(c, "stpQuality")->isEnabled());
  EXPECT_TRUE(find<QLabel>(c, "lblQuality")->styleSheet().isEmpty());
  find<QSpinBox>(c, "stpQuality")->setValue(77);
  EXPECT_EQ(find<QLineEdit>(c, "txtQuality")->text(), "77");

  // Noise reduction: the slider with the box, its value as a percentage.
  click(c, "chkNR");
  EXPECT_FALSE(find<QWidget>(c, "sldNR")->isEnabled());
  EXPECT_FALSE(find<QLineEdit>(c, "txtNR")->styleSheet().isEmpty());
  click(c, "chkNR");
  find<vt::app::VTSlider>(c, "sldNR")->setValue(130);
  EXPECT_EQ(find<QLineEdit>(c, "txtNR")->text(), "130%");
  // A double-click puts the default back, and the run's copy follows.
  auto* slider = find<vt::app::VTSlider>(c, "sldNR");
  QTest::mouseDClick(slider, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(slider->value(), 100);
  EXPECT_EQ(find<QLineEdit>(c, "txtNR")->text(), "100%");
  EXPECT_EQ(c->options().nrStrength, 100);
}

// Every option control updates the copy the run reads before each file.
TEST_F(ConvertWindowTest, OptionsCopyFollowsEveryControl) {
  ConvertController* c = open();
  click(c, "chkCA");
  click(c, "chkNR");
  find<vt::app::VTSlider>(c, "sldNR")->setValue(60);
  choose(c, "cmbWB", "Daylight");
  choose(c, "cmbOutColor", "sRGB");
  choose(c, "cmbSaveLDR", "TIFF 16-bit");
  find<QSpinBox>(c, "stpQuality")->setValue(55);
  type(c, "txtSuffix", "_tm");
  const ConvertOptions o = c->options();
  EXPECT_TRUE(o.ca);
  EXPECT_FALSE(o.nr);
  EXPECT_EQ(o.nrStrength, 60);
  EXPECT_EQ(o.wbIndex, 2);
  EXPECT_EQ(colorTemperature(o.wbIndex), 5500);
  EXPECT_EQ(o.outColorIndex, 0);
  EXPECT_EQ(o.saveFormat, 0);
  EXPECT_EQ(o.quality, 55);
  EXPECT_EQ(o.suffix, "_tm");
}

TEST_F(ConvertWindowTest, CategoryFilterRefillsThePresets) {
  ConvertController* c = open();
  auto* filter = find<QComboBox>(c, "cmbFilterPresetsByCategory");
  ASSERT_GT(filter->count(), 1);
  const QString category = filter->itemText(1);
  choose(c, "cmbFilterPresetsByCategory", category);
  QStringList names;
  for (const PresetRecord& e : filteredConvertPresetList(c->presetDicoArr(), category))
    names << e.value("PresetName").toString();
  ASSERT_FALSE(names.isEmpty());
  EXPECT_LT(names.size(), c->presetDicoArr().size());
  EXPECT_EQ(items(find<QComboBox>(c, "cmbPreset")), names);
  EXPECT_EQ(find<QComboBox>(c, "cmbPreset")->currentIndex(), 0);
  choose(c, "cmbFilterPresetsByCategory", "All");
  EXPECT_EQ(find<QComboBox>(c, "cmbPreset")->count(), c->presetDicoArr().size());
}

// The batch settings editor on the window: Cancel keeps every method's settings and makes
// the opening method current; OK stores the edited settings as that method's.
TEST_F(ConvertWindowTest, SettingsEditorSheet) {
  ConvertController* c = open();
  click(c, "optProcessCustomSettings");
  const ConvertMethodSettings before = c->methodSettings();
  choose(c, "cmbCustomSettings", "Vada Vororizara");
  prompts_.expectModal([c](vt::platform::WindowController& wc) {
    EXPECT_EQ(wc.window()->parentWidget(), c->window());
    EXPECT_EQ(wc.window()->windowModality(), Qt::WindowModal);
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnCancel"), Qt::LeftButton);
  });
  click(c, "btnSetCustomSettings");
  EXPECT_EQ(c->curMethod(), 2);
  for (int m = 1; m <= 3; ++m) EXPECT_EQ(c->methodSettings().data(m), before.data(m)) << m;

  choose(c, "cmbCustomSettings", "Zevadizu Zuruvavuz");
  prompts_.expectModal([](vt::platform::WindowController& wc) {
    auto* field = wc.window()->findChild<QLineEdit*>("txtTM3Param0");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "4");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnOK"), Qt::LeftButton);
  });
  click(c, "btnSetCustomSettings");
  EXPECT_EQ(c->curMethod(), 3);
  EXPECT_FLOAT_EQ(c->methodSettings().tm[2].v[0], 4.f);
  EXPECT_EQ(c->methodSettings().data(1), before.data(1));
  EXPECT_EQ(c->methodSettings().data(2), before.data(2));
  // Settings are stored when a run starts, not when the window closes.
  click(c, "btnCancel");
  EXPECT_FALSE(prefs().exists("BatchSingleSettings"));
}

// Without a folder to offer (no home, no pictures folder) the source is empty and OK waits
// for a chosen one; with a pictures folder, that is the source.
TEST_F(ConvertWindowTest, FirstStartOffersAFolderThatExistsOrNone) {
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home_.path()) + "/Pictures"));
  ConvertController* pictures = open();
  EXPECT_EQ(pictures->sourcePath(), QString::fromStdString(home_.path()) + "/Pictures");
  EXPECT_TRUE(find<QPushButton>(pictures, "btnOK")->isEnabled());

  ::setenv("HOME", (home_.path() + "/gone").c_str(), 1);
  ConvertController* c = open();
  EXPECT_TRUE(c->sourcePath().isEmpty());
  EXPECT_TRUE(find<QLineEdit>(c, "txtSourcePath")->text().isEmpty());
  EXPECT_FALSE(find<QPushButton>(c, "btnOK")->isEnabled());
  prompts_.expectOpenPanel(QStringList{QString::fromStdString(source_.path())});
  click(c, "btnChooseSource");
  EXPECT_TRUE(find<QPushButton>(c, "btnOK")->isEnabled());
}

}  // namespace
}  // namespace vt::app::batch
