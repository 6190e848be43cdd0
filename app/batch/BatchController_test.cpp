// The batch window through its real widgets, offscreen, every question answered by the
// scripted prompts.
#include "app/batch/BatchController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/batch/batch_naming.h"
#include "app/batch/batch_test_fixture.h"
#include "app/batch/qt/batch_qt_test_support.h"
#include "app/batch/qt/batch_window_test_fixture.h"
#include "platform/preferences.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"

namespace vt::app::batch {
namespace {

using vt::testing::PromptRecord;
using test::BatchWindowTest;

// Opens a window and touches nothing, so each value checked here is what a user meets at the first
// start. A change of a default in the job or in the window's controls shows up in this test first.
TEST_F(BatchWindowTest, LoadedWindowShowsItsDefaults) {
  BatchController* c = open();
  EXPECT_EQ(c->window()->windowTitle(), "Batch Processing");
  EXPECT_EQ(find<QComboBox>(c, "cmbBrackets")->currentText(), "3");
  EXPECT_EQ(find<QComboBox>(c, "cmbEV")->currentText(), "2");
  EXPECT_EQ(find<QComboBox>(c, "selSaveAs")->currentText(), "JPEG");
  EXPECT_EQ(find<QComboBox>(c, "cmbOutColor")->currentText(), "Adobe RGB");
  EXPECT_EQ(find<QComboBox>(c, "cmbAdvancedFramesNumber")->currentText(), "5");
  EXPECT_EQ(find<QComboBox>(c, "cmbWB")->currentText(), "As Shot");
  // The temperature field is enabled only when the job's wb is 7; "As Shot" is another index, so
  // the field stays empty and closed to typing.
  EXPECT_TRUE(find<QLineEdit>(c, "txtTemperature")->text().isEmpty());
  EXPECT_FALSE(find<QLineEdit>(c, "txtTemperature")->isEnabled());
  EXPECT_EQ(find<QLineEdit>(c, "txtAlignmentShift")->text(), "12%");
  // This is the sentence afficheTexte gives for index 2, since it prints the index plus one.
  EXPECT_EQ(find<QLabel>(c, "lblStandardBrackets")->text(), "Batch will merge 3 files at a time, from the Source list above.");
  EXPECT_EQ(find<QComboBox>(c, "cmbMultSettingsCustom")->count(), 6);
  // The first start offers a folder that exists: the home folder (no pictures folder here).
  EXPECT_EQ(c->currentJob().sourcePath, QString::fromStdString(home_.path()));
  // OK depends on having a source, which the home folder supplies here;
  // FirstStartWithoutAFolderWaitsForASource covers the opposite case.
  EXPECT_TRUE(find<QWidget>(c, "btnOK")->isEnabled());
  for (const char* name : {"tvwReport", "avancementIndicator", "btnOK", "btnCancel", "btnStop"})
    EXPECT_NE(c->window()->findChild<QWidget*>(name), nullptr) << name;
  // No run has been started, so there is nothing to stop.
  EXPECT_FALSE(find<QWidget>(c, "btnStop")->isEnabled());
  // Merely opening the window must not ask the user anything.
  EXPECT_EQ(prompts_.records().size(), 0u);
}

// Three windows take part: one left alone throughout, one that is changed and closed, and one
// opened afterwards that must start from what the second stored. The first shows that windows
// don't share a job.
TEST_F(BatchWindowTest, JobRemembersItsListNamingAndFoldersForTheNextWindow) {
  const QString source = photos();
  BatchController* untouched = open();
  const BatchJob before = untouched->currentJob();
  BatchController* c = open();

  // The answer is queued before the click, because the panel is asked for while the click is being
  // handled.
  prompts_.expectOpenPanel(QStringList{source});
  click(c, "btnChooseSource");
  choose(c, "cmbBrackets", "3");
  click(c, "optProcessMultiple");
  click(c, "btnAddUpdateSettings");
  ASSERT_TRUE(c->adjustPanel()->isVisible());
  // Window modality blocks the sheet's own window but not the other batch windows that may be
  // open.
  EXPECT_EQ(c->adjustPanel()->windowModality(), Qt::WindowModal);
  choose(c, "cmbMultSettingsPreset", "Vibrant");
  click(c, "btnMultSettingsAddPreset");
  choose(c, "cmbMultSettingsCustom", "Zevadizu Zuruvavuz");
  prompts_.expectModal([](vt::platform::WindowController& wc) {
    auto* field = wc.window()->findChild<QLineEdit*>("txtTM3Param0");
    ASSERT_NE(field, nullptr);
    // Selecting the whole text makes the typed 7 replace the old value instead of being added to
    // it, and Return commits it before OK is clicked.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "7");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnOK"), Qt::LeftButton);
  });
  click(c, "btnMultSettingsSetCustom");
  EXPECT_EQ(find<QTableWidget>(c, "tblMultSettings")->rowCount(), 2);
  click(c, "btnMultSettingsOK");
  EXPECT_FALSE(c->adjustPanel()->isVisible());
  // Entries keep the order in which they were added, so index 1 is the custom one after the
  // preset. Its bytes are kept to compare with what the next window reads back.
  const QByteArray custom = (*c->currentJob().listRequestedHdrProcesses)[1].value("PresetParam").toByteArray();
  vt::MethodSettings defaults{};
  vt::tmparam_default(3, 0, &defaults);
  // The block must differ from the defaults of method 3, which shows that the value typed in the
  // editor reached the list entry.
  EXPECT_NE(custom, QByteArray(reinterpret_cast<const char*>(defaults.v), 80));

  click(c, "btnNaming");
  click(c, "mtrNamingOptionRow1");
  find<QCheckBox>(c, "chkConcatenate")->setChecked(true);
  type(c, "txtSuffix", "_v1");
  click(c, "btnNamingOK");
  // The option is not simply the row number: row 1 together with chkConcatenate is stored as 3.
  EXPECT_EQ(c->currentJob().namingOption, 3);
  EXPECT_EQ(c->currentJob().namingSuffix, "_v1");

  // The destination row comes first, since btnChooseDest is enabled only while destinationType is
  // 1.
  click(c, "mtrSelectDestRow1");
  prompts_.expectOpenPanel(QStringList{QString::fromStdString(dest_.path())});
  click(c, "btnChooseDest");
  // Cancel is what stores the job for the next window; it abandons the run, not the settings.
  click(c, "btnCancel");
  // The closed window's controller is deleted through a posted event. Sending it now finishes that
  // before the next window opens, and c must not be used from here on.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  BatchController* next = open();
  const BatchJob job = next->currentJob();
  ASSERT_TRUE(job.listRequestedHdrProcesses);
  ASSERT_EQ(job.listRequestedHdrProcesses->size(), 2);
  EXPECT_EQ((*job.listRequestedHdrProcesses)[0].value("PresetName").toString(), "Vibrant");
  EXPECT_EQ((*job.listRequestedHdrProcesses)[1].value("PresetName").toString(), "Zevadizu Zuruvavuz Custom Settings 01");
  // The parameter bytes must survive storing and reading unchanged, not just the entry's name.
  EXPECT_EQ((*job.listRequestedHdrProcesses)[1].value("PresetParam").toByteArray(), custom);
  EXPECT_EQ(find<QTableWidget>(next, "tblMultSettings")->rowCount(), 2);
  EXPECT_EQ(job.namingOption, 3);
  EXPECT_TRUE(job.namingSuffix.isEmpty());  // the suffix is not remembered
  EXPECT_EQ(job.sourcePath, source);
  EXPECT_EQ(job.destPath, QString::fromStdString(dest_.path()));
  EXPECT_EQ(job.destinationType, 1);
  EXPECT_EQ(find<QLineEdit>(next, "txtDestPath")->text(), QString::fromStdString(dest_.path()));
  ASSERT_TRUE(job.filteredPathList);
  EXPECT_EQ(job.filteredPathList->size(), 10);
  // Ten photos in threes make three full sets; the tenth photo is left over and gets no set of its
  // own.
  EXPECT_EQ(job.bracketList, QList<int>({3, 3, 3}));
  SetNumbering numbering;
  const SetNaming set1 = numbering.next(1, job.filteredPathList->mid(0, 3));
  // The remembered naming at work: the numbers of the set's three photos are joined as IMG_1_2_3,
  // then comes the preset's name, and nothing follows it because the suffix was not remembered.
  EXPECT_EQ(resultFileName(job, set1, job.listRequestedHdrProcesses->first(), 2, ".jpg"), "IMG_1_2_3Vibrant.jpg");

  // The window left alone still holds its own job.
  const BatchJob still = untouched->currentJob();
  // The changes made and stored by the second window must not reach a window that was already
  // open.
  EXPECT_EQ(still.sourcePath, before.sourcePath);
  EXPECT_EQ(still.listRequestedHdrProcesses, before.listRequestedHdrProcesses);
  EXPECT_EQ(still.namingOption, before.namingOption);
  EXPECT_EQ(still.processType, before.processType);
}

// OK is tried with no frame, with one and with two. The first two tries each raise their own
// message and leave the sheet open for the user to correct the choice.
TEST_F(BatchWindowTest, AdvancedSheetNeedsTwoFrames) {
  BatchController* c = open();
  click(c, "btnAdvancedBrackets");
  click(c, "btnAdvancedOptions");
  ASSERT_TRUE(c->advancedPanel()->isVisible());
  prompts_.expectAlert(0);
  click(c, "btnOKAdvanced");
  prompts_.expectAlert(0);
  find<QTableWidget>(c, "tblAdvancedFramesSelected")->selectRow(2);
  click(c, "btnOKAdvanced");
  // This is an ASSERT because the lines below index the records and would read past the end if an
  // alert were missing.
  ASSERT_EQ(prompts_.records().size(), 2u);
  EXPECT_EQ(prompts_.records()[0].title, "Error");
  EXPECT_EQ(prompts_.records()[0].message,
            "No frame selected.  Please select the frames you would like to process.  To do this, hold down the "
            "Ctrl key while clicking on items in the table.");
  EXPECT_EQ(prompts_.records()[1].message,
            "Only one frame is selected.  Please select at least a second frame.  To do this, hold down the Ctrl "
            "key while clicking on another item in the table.");
  EXPECT_TRUE(c->advancedPanel()->isVisible());
  // Row 4 joins row 2, which stayed selected through the refused OK, so the job receives the
  // zero-based rows 2 and 4.
  find<QTableWidget>(c, "tblAdvancedFramesSelected")->selectRow(4);
  click(c, "btnOKAdvanced");
  EXPECT_FALSE(c->advancedPanel()->isVisible());
  EXPECT_EQ(c->currentJob().selectedFrames, QList<int>({2, 4}));
}

// The sheet's texts name the key this desktop has, and doing what they say works: Ctrl-clicks
// on the rows of the frames table choose those frames.
TEST_F(BatchWindowTest, AdvancedSheetFramesAreChosenByCtrlClicksAsItsNoteSays) {
  BatchController* c = open();
  click(c, "btnAdvancedBrackets");
  click(c, "btnAdvancedOptions");
  ASSERT_TRUE(c->advancedPanel()->isVisible());
  // The frames table is enabled only while automatic detection is off, so partial selection has to
  // be chosen before its rows can be clicked.
  click(c, "btnAdvancedPartialSelect");
  const QString note = find<QLabel>(c, "lblAdvancedNote")->text();
  EXPECT_TRUE(note.endsWith("\nHold down the Ctrl key to select the frames you want to include in the processed set."))
      << note.toStdString();
  EXPECT_FALSE(note.contains("Command", Qt::CaseInsensitive));
  auto* table = find<QTableWidget>(c, "tblAdvancedFramesSelected");
  // Starting from an empty selection makes the final list the result of the two clicks alone.
  table->clearSelection();
  for (int row : {1, 3}) {
    // A row outside the visible part of the table can't be hit by a click, so it is scrolled into
    // view before its rectangle is taken.
    table->scrollToItem(table->item(row, 0));
    // The click goes to the viewport because visualItemRect gives its rectangle in viewport
    // coordinates.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      table->visualItemRect(table->item(row, 0)).center());
  }
  click(c, "btnOKAdvanced");
  EXPECT_FALSE(c->advancedPanel()->isVisible());
  EXPECT_EQ(c->currentJob().selectedFrames, QList<int>({1, 3}));
}

// Every choose-box of the window and of its sheets tells apart two long names that differ
// only at their end ("... Custom Settings 01" and "02"), closed and open.
TEST_F(BatchWindowTest, EveryChooseBoxShowsLongNamesWhole) {
  BatchController* c = open();
  int boxes = 0;
  // The search is recursive and the sheets are loaded with the window, so their boxes are found
  // although no sheet has been opened.
  for (QComboBox* box : c->window()->findChildren<QComboBox*>()) {
    SCOPED_TRACE(box->objectName().toStdString());
    test::expectLongNamesToldApart(box);
    ++boxes;
  }
  // The fixed total keeps the loop from passing on too few boxes; adding or removing a choose-box
  // means updating it.
  EXPECT_EQ(boxes, 20);  // the window's 8, the sheets' 11 and the raw preview's
}

TEST_F(BatchWindowTest, NamingSheetSuffixRules) {
  BatchController* c = open();
  // One character over the limit of 32, the shortest suffix that raises the note.
  const QString longSuffix(33, 'a');
  click(c, "btnNaming");
  type(c, "txtSuffix", longSuffix);
  prompts_.expectAlert(0);  // OK
  click(c, "btnNamingOK");
  EXPECT_EQ(c->currentJob().namingSuffix, QString(32, 'a'));
  EXPECT_EQ(prompts_.records().back().title, "Note");
  EXPECT_EQ(prompts_.records().back().message, "Suffix will be shortened to first 32 characters\r\n");
  click(c, "btnNaming");
  type(c, "txtSuffix", longSuffix);
  prompts_.expectAlert(1);  // Cancel
  click(c, "btnNamingOK");
  // Answering Cancel leaves no suffix at all: neither the 33 characters typed nor the 32 stored by
  // the first OK remain.
  EXPECT_TRUE(c->currentJob().namingSuffix.isEmpty());
  // A separator is refused and the sheet stays open.
  click(c, "btnNaming");
  type(c, "txtSuffix", "../up");
  prompts_.expectAlert(0);
  click(c, "btnNamingOK");
  EXPECT_EQ(prompts_.records().back().title, "Error");
  EXPECT_EQ(prompts_.records().back().message, "The suffix can not contain the character \"/\".\r\n");
  EXPECT_TRUE(c->namingPanel()->isVisible());
  EXPECT_TRUE(c->currentJob().namingSuffix.isEmpty());
  // The sample follows the controls and the typed suffix.
  click(c, "mtrNamingOptionRow0");
  click(c, "chkShortName");
  click(c, "chkNamingNumberEnds");
  // The field is emptied so that the first sample shows the bare set name, and the next one shows
  // where the suffix goes.
  type(c, "txtSuffix", "");
  EXPECT_EQ(find<QLabel>(c, "lblNamingSample")->text(), "Set01.jpg");
  type(c, "txtSuffix", "_v2");
  EXPECT_EQ(find<QLabel>(c, "lblNamingSample")->text(), "Set01_v2.jpg");
  click(c, "mtrNamingOptionRow1");
  // Row 1 builds the name from the photos' numbers and the preset's name; the suffix stays last
  // before the extension in both rows.
  EXPECT_EQ(find<QLabel>(c, "lblNamingSample")->text(), "IMG_3421_2_3Ruridez_v2.jpg");
  click(c, "mtrNamingOptionRow0");
  type(c, "txtSuffix", "");
  click(c, "btnNamingOK");
  // Row 0 with the two boxes clicked above is stored as option 4.
  EXPECT_EQ(c->currentJob().namingOption, 4);
}

// Dismisses the source panel, the destination panel and the settings editor in turn, then compares
// the job with the copy taken after the one source that was really chosen.
TEST_F(BatchWindowTest, CancelledPanelsAndEditorChangeNothing) {
  const QString source = photos();
  BatchController* c = open();
  prompts_.expectOpenPanel(QStringList{source});
  click(c, "btnChooseSource");
  const BatchJob before = c->currentJob();
  // An empty optional scripts a panel closed without a choice.
  prompts_.expectOpenPanel(std::nullopt);
  click(c, "btnChooseSource");
  click(c, "mtrSelectDestRow1");
  prompts_.expectOpenPanel(std::nullopt);
  click(c, "btnChooseDest");
  click(c, "optProcessMultiple");
  click(c, "btnAddUpdateSettings");
  choose(c, "cmbMultSettingsCustom", "Ruridez Uvozozor");
  prompts_.expectModal([](vt::platform::WindowController& wc) {
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnCancel"), Qt::LeftButton);
  });
  click(c, "btnMultSettingsSetCustom");
  const BatchJob after = c->currentJob();
  EXPECT_EQ(after.filteredPathList, before.filteredPathList);
  EXPECT_EQ(after.bracketList, before.bracketList);
  EXPECT_EQ(after.sourcePath, before.sourcePath);
  EXPECT_TRUE(after.destPath.isEmpty());
  // A list that was never made and an empty one both count as no entry added.
  EXPECT_TRUE(after.listRequestedHdrProcesses.value_or(QList<PresetRecord>()).isEmpty());
  // The custom settings blocks are compared byte by byte, so even one parameter changed by the
  // cancelled editor would show.
  EXPECT_EQ(std::memcmp(after.customParams.data(), before.customParams.data(), sizeof before.customParams), 0);
}

TEST_F(BatchWindowTest, StrengthControlsAndRules) {
  BatchController* c = open();
  click(c, "btnMorePreprocessingOptions");
  find<QCheckBox>(c, "chkGhost")->setChecked(true);  // the strength is typed with its option on
  // Zero is below the range and is raised to 1 when Return commits it, which falls in the lowest
  // band, "Very Mild".
  type(c, "txtDeghostingStrength", "0");
  QTest::keyClick(find<QLineEdit>(c, "txtDeghostingStrength"), Qt::Key_Return);
  EXPECT_EQ(find<QLabel>(c, "lblDeghostingStrength")->text(), "Very Mild");
  EXPECT_EQ(c->currentJob().deghostingStrength, 1);
  // 250 is lowered to 100, and strengths from 80 up read "Very Strong".
  type(c, "txtDeghostingStrength", "250");
  QTest::keyClick(find<QLineEdit>(c, "txtDeghostingStrength"), Qt::Key_Return);
  EXPECT_EQ(find<QLabel>(c, "lblDeghostingStrength")->text(), "Very Strong");
  EXPECT_EQ(c->currentJob().deghostingStrength, 100);
  // Crop is cleared while it can still be changed, so finding it ticked afterwards proves that
  // turning alignment off ticked it.
  find<QCheckBox>(c, "chkCrop")->setChecked(false);
  click(c, "chkAlign");  // off
  EXPECT_TRUE(find<QCheckBox>(c, "chkCrop")->isChecked());
  EXPECT_FALSE(find<QCheckBox>(c, "chkCrop")->isEnabled());
  click(c, "chkGenerateHDR");
  // This box is enabled only while HDR files are generated, so the order of the two clicks
  // matters.
  click(c, "chkSkipTonemapping");
  EXPECT_FALSE(find<QWidget>(c, "selSaveAs")->isEnabled());
  // The quality field follows the chosen format alone. JPEG is still selected, so it stays enabled
  // although the format box is not.
  EXPECT_TRUE(find<QWidget>(c, "txtQuality")->isEnabled());
}

// Each sheet control follows the box or radio button of its option.
TEST_F(BatchWindowTest, SheetControlsFollowTheirOption) {
  BatchController* c = open();
  struct Case {
    const char* option;
    std::vector<const char*> controls;
  };
  const Case cases[] = {
      {"chkGhost", {"sldDeghostingStrength", "txtDeghostingStrength", "lblDeghostingStrength"}},
      {"chkNR", {"cmbWhoNR", "sldNR", "txtNR"}},
      {"chkAlign", {"btnAlign1", "btnAlign2", "chkCrop", "chkPerspective", "sldAlignmentShift", "txtAlignmentShift"}},
      {"chkForceEV", {"cmbEV", "mtrEV"}},
  };
  click(c, "btnMorePreprocessingOptions");
  for (const Case& k : cases) {
    auto* box = find<QCheckBox>(c, k.option);
    // On, off and on again passes through both changes, whichever state the box starts in.
    for (bool on : {true, false, true}) {
      // A click toggles the box, so it is sent only when the state has to change.
      if (box->isChecked() != on) click(c, k.option);
      for (const char* name : k.controls) EXPECT_EQ(find<QWidget>(c, name)->isEnabled(), on) << k.option << " " << name;
    }
  }
  click(c, "btnOKSettingsHDR");
  // The advanced sheet: the frames of the partial selection, or the automatic detection's bounds.
  click(c, "btnAdvancedBrackets");
  // The options button is enabled only after the advanced brackets have been chosen.
  click(c, "btnAdvancedOptions");
  for (bool autoDetect : {true, false}) {
    click(c, autoDetect ? "btnAdvancedAutoDetect" : "btnAdvancedPartialSelect");
    for (const char* name : {"cmbAdvancedFramesNumber", "tblAdvancedFramesSelected"})
      EXPECT_EQ(find<QWidget>(c, name)->isEnabled(), !autoDetect) << name;
    for (const char* name : {"cmbAdvancedAutoFrom", "cmbAdvancedAutoTo", "chkAdvancedAutoEven", "sldAdvancedAutoTimeDiff"})
      EXPECT_EQ(find<QWidget>(c, name)->isEnabled(), autoDetect) << name;
  }
}

// Two custom entries of the longest method title stay told apart by their numbers as the
// list draws them.
TEST_F(BatchWindowTest, CustomEntriesReadWholeInTheProcessList) {
  BatchController* c = open();
  click(c, "optProcessMultiple");
  click(c, "btnAddUpdateSettings");
  for (int i = 0; i < 2; ++i) {
    choose(c, "cmbMultSettingsCustom", "Fusion/Real-Estate");
    prompts_.expectModal([](vt::platform::WindowController& wc) {
      QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnOK"), Qt::LeftButton);
    });
    click(c, "btnMultSettingsSetCustom");
  }
  auto* table = find<QTableWidget>(c, "tblMultSettings");
  ASSERT_EQ(table->rowCount(), 2);
  // Lets pending layout work finish, so that the cell widths measured below are the ones on
  // screen.
  QCoreApplication::processEvents();
  QStringList drawn;
  for (int r = 0; r < 2; ++r) {
    const QString name = table->item(r, 0)->text();
    EXPECT_EQ(name, QString("Fusion/Real-Estate Custom Settings 0%1").arg(r + 1));
    // The text as the view draws it in its cell (less the cell's margins).
    const QRect cell = table->visualRect(table->model()->index(r, 0));
    ASSERT_GT(cell.width(), 0);
    // Shortens the name with the table's own font and elide mode. Cut at its end, the long title
    // would lose its number and both entries would look the same.
    drawn << table->fontMetrics().elidedText(name, table->textElideMode(), cell.width() - 8);
  }
  EXPECT_NE(drawn[0], drawn[1]);
  EXPECT_TRUE(drawn[0].endsWith("01")) << drawn[0].toStdString();
  EXPECT_TRUE(drawn[1].endsWith("02")) << drawn[1].toStdString();
  // The kind column shows its word whole beside it.
  EXPECT_GE(table->columnWidth(1), table->fontMetrics().horizontalAdvance(table->item(0, 1)->text()));
}

// Without any folder to offer, the window opens with no source and OK waits for one.
TEST_F(BatchWindowTest, FirstStartWithoutAFolderWaitsForASource) {
  ::setenv("HOME", (home_.path() + "/gone").c_str(), 1);
  // HOME has to point to the absent folder before this line, since the source to offer is settled
  // while the window opens.
  BatchController* c = open();
  EXPECT_TRUE(c->currentJob().sourcePath.isEmpty());
  EXPECT_FALSE(find<QWidget>(c, "btnOK")->isEnabled());
  prompts_.expectOpenPanel(QStringList{photos()});
  click(c, "btnChooseSource");
  // Choosing a folder is enough to enable OK in the same window.
  EXPECT_TRUE(find<QWidget>(c, "btnOK")->isEnabled());
}

}  // namespace
}  // namespace vt::app::batch
