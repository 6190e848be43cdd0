// The Preferences window driven through its widgets; what it stores is read back from the
// preferences file on disk.
#include "app/shell/PrefController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>

#include "app/shell/shell_test_fixture.h"
#include "platform/prompts.h"

namespace vt::app::test {
namespace {

using vt::platform::Preferences;

// Drives the Preferences window through its widgets and compares two results: what the controls
// show and what the preferences file holds. A test usually stores some keys, calls open(), acts on
// controls found by object name, then reads a fresh onDisk(). The lookup helpers all go through
// the window of controller_, so open() has to run before them. reopen() reloads the same window,
// which tests the way from stored value to control, while the clicks and typing test the way from
// control to stored value.
class PrefWindowTest : public ShellTest {
 protected:
  // Opens the window on the preferences stored so far.
  void open() {
    // Built here and not in a set-up step, so that a test can store its keys before the window
    // exists.
    controller_ = std::make_unique<PrefController>();
    controller_->showWindow();
    // A failed ASSERT returns from open() only; the calling test still goes on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller_->window()));
  }
  // Shows the window again after a change of the stored preferences, as the application's
  // Preferences command does.
  void reopen() {
    // The controller and its window are kept, so widget pointers a test took before reopen() stay
    // valid after it.
    controller_->setValuesFromSavedPref();
    controller_->showWindow();
  }

  template <typename T>
  T* get(const char* name) const {
    T* widget = controller_->window()->findChild<T*>(QString::fromLatin1(name));
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. The name in the message tells which widget is missing.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QLineEdit* field(const char* name) const { return get<QLineEdit>(name); }
  QCheckBox* box(const char* name) const { return get<QCheckBox>(name); }
  QComboBox* popUp(const char* name) const { return get<QComboBox>(name); }
  // Row buttons are named after their group: "mtrInterfaceMode" with row 1 looks up
  // "mtrInterfaceModeRow1".
  QRadioButton* cell(const char* matrix, int row) const {
    return get<QRadioButton>((std::string(matrix) + "Row" + std::to_string(row)).c_str());
  }
  int row(const char* matrix) const {
    // The button group has the same object name as the widget that holds it, so the widget is
    // found first and the group is then searched for among its children by type.
    auto* group = get<QWidget>(matrix)->findChild<QButtonGroup*>(QString::fromLatin1(matrix));
    EXPECT_NE(group, nullptr) << matrix;
    // checkedId() gives -1 when no button is checked, so -2 keeps a missing group apart from a
    // group without a selection.
    return group ? group->checkedId() : -2;
  }

  // Held by pointer so that a test can replace it with a new controller and start from a newly
  // built window.
  std::unique_ptr<PrefController> controller_;
};

TEST_F(PrefWindowTest, WithNoPreferencesEveryControlShowsItsFallback) {
  open();
  EXPECT_EQ(row("mtrInterfaceMode"), 0);
  EXPECT_EQ(field("txtGeneralQuality")->text(), "100");
  EXPECT_FALSE(box("chkShowHDRViewer")->isChecked());
  EXPECT_EQ(row("mtrRefreshWhenSliderStopped"), 0);
  EXPECT_TRUE(box("chkShowNRPrompt")->isChecked());
  EXPECT_TRUE(box("chkShowPostProcess")->isChecked());
  EXPECT_EQ(field("txtSizeThreshold")->text(), "200");
  const int processors = vt::platform::processorCount();
  EXPECT_EQ(field("txtCoresMax")->text(), QString::number(processors));
  EXPECT_EQ(get<QLabel>("lblCores")->text(), QStringLiteral("CPUs  (from %1 available)").arg(processors));
  EXPECT_EQ(row("mtrTemporaryDir"), 0);
  // The button follows the folder row: with row 0 selected there is no folder to choose.
  EXPECT_FALSE(get<QPushButton>("btnChooseTemporaryDir")->isEnabled());
  EXPECT_EQ(popUp("cmbDefSaveFileFormatHDR")->currentText(), "Radiance RGBE (.hdr)");
  EXPECT_EQ(popUp("cmbDefSaveFileFormatHDR")->count(), 3);
  EXPECT_TRUE(box("chkSaveExrWithMacAPI")->isChecked());
  EXPECT_EQ(row("mtrStartSettings"), 0);
  EXPECT_EQ(row("mtrDocumentNameRoot"), 0);
  EXPECT_TRUE(box("chkDocumentNameSuffix")->isChecked());
  EXPECT_EQ(row("mtrDocumentNameSuffix"), 0);
  EXPECT_TRUE(field("txtDocumentNameSuffix")->isEnabled());
  EXPECT_EQ(popUp("cmbPresetsPanelOrientation")->itemText(1), "same as image orientation");
  // The multiple-drop pop-up lists the choices in the order of their codes 0, 100, 200.
  EXPECT_EQ(popUp("cmbMultipleDragProcess")->count(), 3);
  // Showing the window stores nothing.
  EXPECT_FALSE(onDisk()->exists("GeneralQuality"));
  EXPECT_FALSE(onDisk()->exists("MaxNumberOfCores"));
}

// The first round stores values the window must not show as they are, the second the outermost
// accepted values or ones above the shown limit, such as 64 cores.
TEST_F(PrefWindowTest, StoredValuesOutOfRangeOrOfAnotherKindShowTheFallback) {
  store("GeneralQuality", 150);
  store("ResolutionThreshold", 0);
  store("MaxNumberOfCores", -3);
  store("DefaultSaveFileFormatHDR", 7);
  // Text under a key that is read as a number: it does not count as 1, so the row stays 0.
  store("InterfaceMode", "advanced");
  store("RefreshContinuously", 2);
  open();
  EXPECT_EQ(field("txtGeneralQuality")->text(), "100");
  EXPECT_EQ(field("txtSizeThreshold")->text(), "200");
  // A stored count below 1 is raised to 1; it does not fall back to the processor count as an
  // absent key does.
  EXPECT_EQ(field("txtCoresMax")->text(), "1");
  EXPECT_EQ(popUp("cmbDefSaveFileFormatHDR")->currentIndex(), 0);
  EXPECT_EQ(row("mtrInterfaceMode"), 0);
  EXPECT_EQ(row("mtrRefreshWhenSliderStopped"), 0);

  // The lower limits are inclusive: 20 and 1 are shown unchanged, not replaced by 100 and 200.
  store("GeneralQuality", 20);
  store("ResolutionThreshold", 1);
  store("MaxNumberOfCores", 64);
  store("DefaultSaveFileFormatHDR", 2);
  store("RefreshContinuously", 1);
  reopen();
  EXPECT_EQ(field("txtGeneralQuality")->text(), "20");
  EXPECT_EQ(field("txtSizeThreshold")->text(), "1");
  EXPECT_EQ(field("txtCoresMax")->text(), "32");
  EXPECT_EQ(popUp("cmbDefSaveFileFormatHDR")->currentIndex(), 2);
  EXPECT_EQ(row("mtrRefreshWhenSliderStopped"), 1);
}

// Typing corrects differently from loading. A typed quality of 10 moves to the nearest limit, 20,
// while a stored value outside the range shows the fallback 100. In the same way a typed threshold
// of -5 becomes 1, while a stored 0 shows 200.
TEST_F(PrefWindowTest, NumberFieldsCorrectAndStoreWhatIsTyped) {
  open();
  const struct {
    const char* field;
    const char* key;
    const char* typed;
    const char* shown;
    int stored;
  } cases[] = {
      {"txtGeneralQuality", "GeneralQuality", "10", "20", 20},
      {"txtGeneralQuality", "GeneralQuality", "150", "100", 100},
      {"txtGeneralQuality", "GeneralQuality", "85", "85", 85},
      {"txtCoresMax", "MaxNumberOfCores", "0", "1", 1},
      {"txtCoresMax", "MaxNumberOfCores", "64", "64", 64},
      {"txtSizeThreshold", "ResolutionThreshold", "-5", "1", 1},
      {"txtSizeThreshold", "ResolutionThreshold", "75", "75", 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " typed " + c.typed);
    // type() presses Return unless told otherwise, and that commits the field, so the text and the
    // file can be checked right after it.
    type(field(c.field), QString::fromLatin1(c.typed));
    EXPECT_EQ(field(c.field)->text(), QString::fromLatin1(c.shown));
    // The default -1000 equals none of the expected numbers, so a key that was not written fails
    // the check.
    EXPECT_EQ(onDisk()->intForKey(QString::fromLatin1(c.key), -1000), c.stored);
  }
  // 64 cores stay stored as typed; the next showing limits them to 32.
  reopen();
  EXPECT_EQ(field("txtCoresMax")->text(), "32");
  EXPECT_EQ(onDisk()->intForKey("MaxNumberOfCores", 0), 64);
}

TEST_F(PrefWindowTest, ChecksRowsAndPopUpsStoreTheirKeys) {
  open();
  // Each click moves a control away from its fallback: the viewer box starts off and stores "YES",
  // the next three start on and store "NO". A value that was never written therefore cannot pass
  // for a stored one.
  click(box("chkShowHDRViewer"));
  click(box("chkShowNRPrompt"));
  click(box("chkShowPostProcess"));
  click(box("chkSaveExrWithMacAPI"));
  click(cell("mtrInterfaceMode", 1));
  click(cell("mtrRefreshWhenSliderStopped", 1));
  click(cell("mtrDocumentNameRoot", 1));
  click(cell("mtrDocumentNameSuffix", 1));
  choose(popUp("cmbDefSaveFileFormatHDR"), 2);
  choose(popUp("cmbOpenDirectory"), 1);
  // Read once after the last action, so this also shows that later writes leave the earlier keys
  // in place.
  auto disk = onDisk();
  EXPECT_EQ(disk->stringForKey("ShowHDRViewer", ""), "YES");
  EXPECT_EQ(disk->stringForKey("ShowSingleImageMessage", ""), "NO");
  EXPECT_EQ(disk->stringForKey("ShowPostProcessWindow", ""), "NO");
  EXPECT_EQ(disk->stringForKey("WriteExrViaMacAPI", ""), "NO");
  EXPECT_EQ(disk->intForKey("InterfaceMode", -1), 1);
  EXPECT_EQ(disk->intForKey("RefreshContinuously", -1), 1);
  EXPECT_EQ(disk->intForKey("DocumentNameRoot", -1), 1);
  EXPECT_EQ(disk->intForKey("DocumentNameSuffixType", -1), 1);
  EXPECT_EQ(disk->intForKey("DefaultSaveFileFormatHDR", -1), 2);
  EXPECT_EQ(disk->intForKey("OpenDirectoryDefault", -1), 1);

  // The stored values come back on the next showing of a new window.
  controller_ = std::make_unique<PrefController>();
  // The new window has no state left from the old one, so the values checked below can only come
  // from the preferences. No explicit reload is made: showing the window is enough.
  controller_->showWindow();
  EXPECT_TRUE(box("chkShowHDRViewer")->isChecked());
  EXPECT_FALSE(box("chkShowNRPrompt")->isChecked());
  EXPECT_FALSE(box("chkShowPostProcess")->isChecked());
  EXPECT_FALSE(box("chkSaveExrWithMacAPI")->isChecked());
  EXPECT_EQ(row("mtrInterfaceMode"), 1);
  EXPECT_EQ(row("mtrRefreshWhenSliderStopped"), 1);
  EXPECT_EQ(row("mtrDocumentNameRoot"), 1);
  EXPECT_EQ(row("mtrDocumentNameSuffix"), 1);
  EXPECT_EQ(popUp("cmbDefSaveFileFormatHDR")->currentIndex(), 2);
  EXPECT_EQ(popUp("cmbOpenDirectory")->currentIndex(), 1);
}

TEST_F(PrefWindowTest, StartSettingsAreStoredAsOneMinusTheRow) {
  open();
  // Row 1 goes first because row 0 is already selected when the key is absent. Row 1 stores 1 - 1
  // = 0 and row 0 stores 1 - 0 = 1.
  click(cell("mtrStartSettings", 1));
  EXPECT_EQ(onDisk()->intForKey("ToneMappingInitSettings", -1), 0);
  click(cell("mtrStartSettings", 0));
  EXPECT_EQ(onDisk()->intForKey("ToneMappingInitSettings", -1), 1);
  // The last click left 1 in the preferences, so 0 is stored again to check the reverse mapping,
  // from 0 back to row 1.
  store("ToneMappingInitSettings", 0);
  reopen();
  EXPECT_EQ(row("mtrStartSettings"), 1);
}

TEST_F(PrefWindowTest, TemporaryFolderIsStoredOnlyWhenChosen) {
  open();
  // Selecting row 1 only enables the button; no key is written until a folder has been picked.
  click(cell("mtrTemporaryDir", 1));
  EXPECT_TRUE(get<QPushButton>("btnChooseTemporaryDir")->isEnabled());
  // The panel is answered without a choice, so the folder key must stay absent.
  prompts_->expectOpenPanel(std::nullopt);
  press(get<QPushButton>("btnChooseTemporaryDir"));
  // Fatal, because the next line takes the first record and needs it to exist.
  ASSERT_EQ(prompts_->records().size(), 1u);
  const auto& panel = prompts_->records()[0].openPanel;
  EXPECT_EQ(panel.title, "Select directory for writing temporary files when processing large files");
  EXPECT_EQ(panel.prompt, "Select");
  EXPECT_FALSE(panel.canChooseFiles);
  EXPECT_TRUE(panel.canChooseDirectories);
  EXPECT_FALSE(panel.allowsMultipleSelection);
  EXPECT_FALSE(onDisk()->exists("FolderTemporaryFiles"));
  // Row 1 is not remembered by itself: it is derived from a stored folder, so without one the
  // reload goes back to row 0.
  reopen();
  EXPECT_EQ(row("mtrTemporaryDir"), 0);
  EXPECT_FALSE(get<QPushButton>("btnChooseTemporaryDir")->isEnabled());

  const QString folder = QString::fromStdString(dir_.file("scratch"));
  // Needed again, since the reload above selected row 0 and disabled the button.
  click(cell("mtrTemporaryDir", 1));
  prompts_->expectOpenPanel(QStringList{folder});
  press(get<QPushButton>("btnChooseTemporaryDir"));
  EXPECT_EQ(onDisk()->stringForKey("FolderTemporaryFiles", ""), folder);
  EXPECT_EQ(get<QLabel>("lblTemporaryDir")->text(), folder);
  reopen();
  EXPECT_EQ(row("mtrTemporaryDir"), 1);
  EXPECT_EQ(get<QLabel>("lblTemporaryDir")->text(), folder);

  // Going back to row 0 drops the folder for good: the key is removed and the label is cleared.
  click(cell("mtrTemporaryDir", 0));
  EXPECT_FALSE(onDisk()->exists("FolderTemporaryFiles"));
  EXPECT_TRUE(get<QLabel>("lblTemporaryDir")->text().isEmpty());
}

TEST_F(PrefWindowTest, GuidedModeDisablesAndSkipsTheSeparateWindowsControls) {
  // Stored values that would change the controls if they were read.
  store("ShowMainTools", "NO");
  store("ShowPresetThumbnails", "NO");
  store("PresetsPanelOrientation", 2);
  // No InterfaceMode is stored, so the window opens in guided mode.
  open();
  QCheckBox* shortcuts = box("chkFirstScreen");
  QCheckBox* thumbnails = box("chkShowPresetThumbnails");
  QComboBox* orientation = popUp("cmbPresetsPanelOrientation");
  // Set from code because the boxes are disabled and would ignore a click. Checked is the opposite
  // of the stored "NO", so a reload that read these keys would show.
  shortcuts->setChecked(true);
  thumbnails->setChecked(true);
  reopen();
  EXPECT_FALSE(shortcuts->isEnabled());
  EXPECT_FALSE(thumbnails->isEnabled());
  EXPECT_FALSE(orientation->isEnabled());
  EXPECT_TRUE(shortcuts->isChecked());
  EXPECT_TRUE(thumbnails->isChecked());
  // Still 0 although 2 is stored: the pop-up was not loaded either.
  EXPECT_EQ(orientation->currentIndex(), 0);

  // Choosing advanced mode stores it; the controls follow at the next showing.
  click(cell("mtrInterfaceMode", 1));
  EXPECT_EQ(onDisk()->intForKey("InterfaceMode", -1), 1);
  EXPECT_FALSE(shortcuts->isEnabled());
  reopen();
  EXPECT_TRUE(shortcuts->isEnabled());
  // In advanced mode the reload reads the stored "NO", which replaces the check mark set by hand
  // above.
  EXPECT_FALSE(shortcuts->isChecked());
  EXPECT_FALSE(thumbnails->isChecked());
  EXPECT_EQ(orientation->currentIndex(), 2);
  click(shortcuts);
  choose(orientation, 1);
  EXPECT_EQ(onDisk()->stringForKey("ShowMainTools", ""), "YES");
  EXPECT_EQ(onDisk()->intForKey("PresetsPanelOrientation", -1), 1);
}

TEST_F(PrefWindowTest, SeveralFilesChoiceFollowsTheBypassBox) {
  open();
  QCheckBox* bypass = box("chkBypassDragDialog");
  QComboBox* choice = popUp("cmbMultipleDragProcess");
  click(bypass);
  EXPECT_TRUE(choice->isEnabled());
  EXPECT_EQ(onDisk()->stringForKey("BypassDragDialog", ""), "YES");
  // Ticking the box also stores the pop-up's current choice, although the pop-up was not touched.
  // The expected value is taken from the widget because the pop-up keeps its own state when the
  // key is absent.
  EXPECT_EQ(onDisk()->intForKey("MultipleDrag", -1), choice->currentIndex());
  choose(choice, 2);
  EXPECT_EQ(onDisk()->intForKey("MultipleDrag", -1), 2);
  click(bypass);
  EXPECT_FALSE(choice->isEnabled());
  EXPECT_EQ(onDisk()->stringForKey("BypassDragDialog", ""), "NO");
  // Unticking disables the pop-up but does not remove or reset the choice stored under its key.
  EXPECT_EQ(onDisk()->intForKey("MultipleDrag", -1), 2);

  // Written past the controls to check loading by itself: the box, the pop-up's enabled state and
  // its index must all follow from the stored keys.
  store("BypassDragDialog", "YES");
  store("MultipleDrag", 1);
  reopen();
  EXPECT_TRUE(bypass->isChecked());
  EXPECT_TRUE(choice->isEnabled());
  EXPECT_EQ(choice->currentIndex(), 1);
}

TEST_F(PrefWindowTest, SuffixControlsFollowTheirCheckBox) {
  open();
  QCheckBox* need = box("chkDocumentNameSuffix");
  type(field("txtDocumentNameSuffix"), "_mine");
  EXPECT_EQ(onDisk()->stringForKey("DocumentNameSuffixValue", ""), "_mine");
  click(need);
  EXPECT_FALSE(field("txtDocumentNameSuffix")->isEnabled());
  EXPECT_FALSE(cell("mtrDocumentNameSuffix", 1)->isEnabled());
  EXPECT_EQ(onDisk()->stringForKey("DocumentNameSuffixNeed", ""), "NO");
  click(need);
  auto disk = onDisk();
  EXPECT_EQ(disk->stringForKey("DocumentNameSuffixNeed", ""), "YES");
  // No suffix row is clicked in this test, so the stored 0 shows that another suffix action writes
  // the selected row as well. A missing key would read -1.
  EXPECT_EQ(disk->intForKey("DocumentNameSuffixType", -1), 0);
  EXPECT_EQ(disk->stringForKey("DocumentNameSuffixValue", ""), "_mine");
}

// A blank keyword: the field's own action removes the key, while closing the window keeps
// the field's text exactly as typed (its readers treat a blank keyword as absent).
TEST_F(PrefWindowTest, KeywordIsRemovedWhenBlankAndStoredAsTypedOnClose) {
  open();
  QLineEdit* keyword = field("txtTagKeyword");
  type(keyword, "sunset");
  EXPECT_EQ(onDisk()->stringForKey("TagKeyword", ""), "sunset");
  for (const char* blank : {"  ", " ", ""}) {
    // Puts the key back before each blank; otherwise the second and third pass would find it
    // already removed and prove nothing.
    type(keyword, "sunset");
    type(keyword, QString::fromLatin1(blank));
    EXPECT_FALSE(onDisk()->exists("TagKeyword")) << '"' << blank << '"';
  }
  type(keyword, "two words");
  EXPECT_EQ(onDisk()->stringForKey("TagKeyword", ""), "two words");

  // Closing while the keyword field is still being edited.
  type(field("txtDocumentNameSuffix"), "_v2", /*pressReturn=*/false);
  // Without Return the new text is only in the field, and the file still holds "two words" until
  // the window closes.
  type(keyword, "", /*pressReturn=*/false);
  // The case depends on the keyword field being in the middle of an edit, so the test stops here
  // if it has no focus.
  ASSERT_TRUE(keyword->hasFocus());
  controller_->performClose();
  EXPECT_FALSE(controller_->window()->isVisible());
  auto disk = onDisk();
  // Tells an empty string that was stored from a key that was removed; the default "absent" in the
  // next check does the same.
  ASSERT_TRUE(disk->exists("TagKeyword"));
  EXPECT_EQ(disk->stringForKey("TagKeyword", "absent"), "");
  EXPECT_EQ(disk->stringForKey("DocumentNameSuffixValue", ""), "_v2");

  controller_->showWindow();
  type(keyword, "  ", /*pressReturn=*/false);
  // Uses close() where the step above used performClose(): both ways of closing must commit the
  // field.
  controller_->close();
  EXPECT_EQ(onDisk()->stringForKey("TagKeyword", "absent"), "  ");
  reopen();
  EXPECT_EQ(keyword->text(), "  ");
}

// Each tab takes the height at which its last control ends 17 points (tabs 0 and 1) or 40
// points (tab 2) above the bottom of its page; the window grows and shrinks with it.
TEST_F(PrefWindowTest, TabHeightsEndAFixedMarginBelowTheLastControl) {
  open();
  auto* tabView = get<QTabWidget>("tabPref");
  QWidget* w = controller_->window();
  // The height of the window around the tab view. It must stay the same on every tab, which shows
  // that the window grows by exactly as much as the tab view.
  const int chrome = w->height() - tabView->height();
  // The order makes each click a real change of tab, starting from tab 0. Tab 2 is reached once
  // from tab 1 and once from tab 0, so its height must not depend on the tab shown before.
  const struct {
    int tab;
    const char* last;
    int margin;
  } tabs[] = {{1, "txtDocumentNameSuffix", 17}, {2, "txtSizeThreshold", 40},
              {0, "cmbPresetsPanelOrientation", 17}, {2, "txtSizeThreshold", 40}};
  // The window starts on tab 0.
  EXPECT_EQ(tabView->currentIndex(), 0);
  for (const auto& t : tabs) {
    SCOPED_TRACE(t.last);
    QTabBar* bar = tabView->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(t.tab).center());
    ASSERT_EQ(tabView->currentIndex(), t.tab);
    QWidget* page = tabView->currentWidget();
    QWidget* last = get<QWidget>(t.last);
    // The last control's lower edge in page coordinates. y grows downwards, so the page height
    // minus this value is the free space below the control.
    const int bottom = last->mapTo(page, QPoint(0, last->height())).y();
    EXPECT_EQ(page->height() - bottom, t.margin);
    // The frames are kept in floating point while widget heights are whole numbers, hence the
    // rounding.
    EXPECT_EQ(tabView->height(), qRound(controller_->tabFrame(t.tab).height()));
    EXPECT_EQ(w->height() - tabView->height(), chrome);
    EXPECT_EQ(tabView->y(), 10);  // the top edge stays
  }
  // Showing the window again returns to tab 0 and its size.
  reopen();
  // The loop ended on tab 2, so being on tab 0 here is the work of the reload.
  EXPECT_EQ(tabView->currentIndex(), 0);
  EXPECT_EQ(tabView->height(), qRound(controller_->tabFrame(0).height()));
}

}  // namespace
}  // namespace vt::app::test
