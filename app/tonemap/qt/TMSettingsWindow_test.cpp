// The three window definitions of the settings panel: each loads and holds every outlet
// its flavour names, the method tabs carry their identifiers and end at their lowest
// control, and the window's close asks its controller.
#include "app/tonemap/qt/TMSettingsWindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>

#include "app/shell/VTSlider.h"
#include "app/tonemap/panel_geometry.h"
#include "app/tonemap/setting_controls.h"

namespace vt::app::tonemap {
namespace {

// Widget names looked up in all three window definitions.
const QStringList kCommon = {"scrollView", "tabMethod", "boxLS", "boxAdditional", "boxAdvanced", "btnAdditional",
                             "btnAdvanced", "disclAdditional", "disclAdvanced", "lblSmoothing", "chkPano",
                             "chkTM3Pano360", "chkAdjust360", "chkRealistic360", "chkCont", "disclHelp", "btnHelp",
                             "scrollHelp", "tvwHelp", "btnDefault", "btnUndo", "btnRedo", "cmbPreset", "boxSettings",
                             "horizLine2", "btnSmoothingVH", "btnSmoothingH", "btnSmoothingM", "btnSmoothingL",
                             "btnSmoothingVL"};
// Added for flavours 0 and 1. The batch window, flavour 2, is checked below for lacking some of
// these.
const QStringList kMainWindows = {"mtrProcess", "cmbMethod", "btnProcess", "tblFileList1", "tblFileList2",
                                  "imageView1", "imageView2", "lblImage1", "lblImage2", "panelHelpSelective",
                                  "htmlView", "accessorySaveView", "lblSavePreset1"};
// Added for flavour 1 alone, the definition that holds the preview and the presets in the same
// window.
const QStringList kPreviewAndPresets = {
    "scrollPreview", "previewView", "chkPreview", "txtRefresh", "chkRefresh", "sldPreviewZoom", "txtPreviewZoom",
    "btnFitToScreen", "btnZoomMinus", "btnZoomPlus", "boxSelectionMode", "chkSelective", "cmbLasso", "chkAutoMagnet",
    "cmbMagnetRadius", "cmbMagnetContrast", "lblMagnusContrast", "btnHelpSelective", "scrollThumbnails",
    "boxThumbnails", "cmbPresetCategory", "btnZoomThumbs", "btnTwoColumns", "tabPresetType", "imvTmDef", "lblTmDef",
    "accessoryImportView", "chkImportGroup", "txtImportGroup", "txtNoPreset"};

// Builds the list for one flavour: the common names, the controls of the settings table, then the
// names particular to that flavour. Flavour 0, for example, gets kCommon, the table and
// kMainWindows.
QStringList outletsOf(int flavour) {
  QStringList names = kCommon;
  for (const SettingControlRow& row : settingControlTable()) {
    names << QString::fromLatin1(row.control);
    // An empty text field name marks a row without one, so its first character is tested before
    // the name is added.
    if (*row.textField) names << QString::fromLatin1(row.textField);
  }
  if (flavour != 2) names << kMainWindows;
  if (flavour == 1) names << kPreviewAndPresets;
  if (flavour == 2) names << "btnOK" << "btnCancel";
  return names;
}

// Looks up names as QWidget first, which proves presence, then checks the rows of the settings
// table again by concrete type. A control renamed in one form fails with its flavour and name in
// the message.
TEST(TMSettingsWindow, EveryDefinitionHoldsTheOutletsOfItsFlavour) {
  for (int flavour : {0, 1, 2}) {
    TMSettingsWindow window(flavour);
    for (const QString& name : outletsOf(flavour))
      EXPECT_NE(window.findChild<QWidget*>(name), nullptr) << "flavour " << flavour << ": " << name.toStdString();
    // Controls of the setting rows have the kinds the binding expects.
    for (const SettingControlRow& row : settingControlTable()) {
      // A slider row needs both a VTSlider and a line edit for its number. Rows of other kinds
      // pass with any button class, such as a check box or a push button.
      if (row.kind == SettingControlRow::Kind::Slider) {
        EXPECT_NE(window.findChild<vt::app::VTSlider*>(row.control), nullptr) << row.control;
        EXPECT_NE(window.findChild<QLineEdit*>(row.textField), nullptr) << row.textField;
      } else {
        EXPECT_NE(window.findChild<QAbstractButton*>(row.control), nullptr) << row.control;
      }
    }
    // Absence is tested too, so that a definition loaded for the wrong flavour does not pass
    // merely by holding more widgets.
    if (flavour == 2) {
      for (const char* absent : {"mtrProcess", "btnProcess", "previewView"})
        EXPECT_EQ(window.findChild<QWidget*>(absent), nullptr) << absent;
    }
    if (flavour == 0) EXPECT_EQ(window.findChild<QWidget*>("previewView"), nullptr);
  }
  // The name follows the flavour after the constructor has checked it: 7 is outside 0 to 2,
  // becomes 0 and gives the classic name.
  EXPECT_EQ(TMSettingsWindow(1).windowNibName(), QStringLiteral("PreviewAndAdjust"));
  EXPECT_EQ(TMSettingsWindow(7).windowNibName(), QStringLiteral("SettingsAdjustments"));
}

TEST(TMSettingsWindow, MethodTabsCarryTheirIdentifierAndEndAtTheirLowestControl) {
  TMSettingsWindow window(0);
  auto* tabs = window.findChild<QTabWidget*>("tabMethod");
  ASSERT_NE(tabs, nullptr);
  // isHidden() reports an explicit hide(), so it can be tested although the window has not been
  // shown. isVisible() would be false here in either case.
  EXPECT_TRUE(tabs->tabBar()->isHidden());
  QList<int> ids;
  for (int i = 0; i < tabs->count(); ++i) {
    QWidget* page = tabs->widget(i);
    // A page without the property converts to 0, which then shows up in the list compared at the
    // end.
    const int m = page->property("identifier").toString().toInt();
    ids << m;
    if (m == 1) EXPECT_EQ(tabs->tabText(i), QStringLiteral("RU"));
    const char* lowest = lowestControlOfTab(m);
    // Tabs for which no lowest control is named are left out of the geometry check, but their
    // identifier has already been recorded.
    if (!lowest) continue;
    auto* control = page->findChild<QWidget*>(lowest);
    ASSERT_NE(control, nullptr) << lowest;
    // Direct children are compared because geometry() is relative to the parent widget, and the
    // children of nested boxes would be measured from another origin.
    for (QWidget* other : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      EXPECT_LE(other->geometry().bottom(), control->geometry().bottom()) << lowest << " vs "
                                                                          << other->objectName().toStdString();
  }
  // Fixes the order of the pages as well as the set of methods. Numbers 4 to 9 have no tab.
  EXPECT_EQ(ids, (QList<int>{1, 2, 3, 10, 11, 12, 13, 14, 15}));
}

// Covers a refused close followed by an allowed one on the same window.
TEST(TMSettingsWindow, CloseAsksTheController) {
  TMSettingsWindow window(0);
  window.show();
  int asked = 0;
  bool allow = false;
  // Captures by reference, so changing allow later changes the answer without installing a new
  // function.
  window.setShouldClose([&] {
    ++asked;
    return allow;
  });
  // close() returns false when the close event was ignored, and the window must then still be
  // visible.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  allow = true;
  EXPECT_TRUE(window.close());
  // Two close requests, one question for each: the refused request counts as well.
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace vt::app::tonemap
