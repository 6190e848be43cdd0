/*
 * Drives the preset column through a real plug-in window, with a fake host and scripted prompts in
 * place of the outside world. The fixture merges a bracket and waits until the thumbnails are
 * rendered; the tests then act on the widgets as a user would and compare three places: the
 * widgets themselves, the session's state and the host's stored values. Widgets are found by
 * object name, so renaming one makes the lookups return null. The last test skips the merge,
 * because the column's start state depends only on the stored value.
 */
#include "VantoralPlugIn/PluginThumbColumn.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "VantoralPlugIn/plugin_test_wait.h"
#include "VantoralPlugIn/plugin_window_test_support.h"
#include "VantoralPlugIn/PlugInWindow.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/shell/MiscUtils.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"

namespace vt::plugin {
namespace {

using vt::app::presets::VTPresetThumbView;
using vt::platform::WindowController;

// Ends in a slash because the file names are appended to it directly.
const QString kStillLife = QString(VT_DATA_DIR) + "/bracket_stilllife/";

// The still-life bracket merged through the real window, its thumbnails rendered.
class PlugInThumbColumnRoad : public ::testing::Test {
 protected:
  // The order matters: the host has its files and the session its UI before initWithAPIManager,
  // and the answers to the merge's prompts are scripted before beginEditSession sets the merge
  // going.
  void SetUp() override {
    host.selectFiles({kStillLife + "ev-6.tif", kStillLife + "ev-3.tif", kStillLife + "ev+0.tif"});
    session.setUi(&window);
    ASSERT_TRUE(session.initWithAPIManager(&host));
    w = session.editWindow();
    ASSERT_NE(w, nullptr);
    test_support::expectMergeWithoutAlignment(prompts);
    session.beginEditSession();
    // Both halves are needed: a refresh count of 0 could also hold before rendering has begun, and
    // a first image alone would not show that the rest are finished.
    test_wait::serveMainThreadUntil([&] { return session.factoryViewArr() && !session.factoryViewArr()->front().image.isNull() &&
                                                session.thumbRefreshingInProgress() == 0; });
    session.waitForPreprocessing();
    column = window.thumbColumn();
    ASSERT_NE(column, nullptr);
  }
  // Searches hidden views as well as shown ones. An unknown label is recorded as a failure but
  // does not stop the test, so a caller that goes on to use the pointer has to check it for null.
  VTPresetThumbView* view(const QString& label) const {
    for (VTPresetThumbView* v : column->views())
      if (v && v->presetLabel() == label) return v;
    ADD_FAILURE() << label.toStdString();
    return nullptr;
  }
  // Keeps record order, so element 0 is the top row. isVisibleTo asks whether a view would show if
  // the box did, which works even when the window itself is not on screen.
  std::vector<VTPresetThumbView*> visibleViews() const {
    std::vector<VTPresetThumbView*> out;
    for (VTPresetThumbView* v : column->views())
      if (v && v->isVisibleTo(column->box())) out.push_back(v);
    return out;
  }

  // Members are destroyed in reverse order: the window goes before the session it points to, and
  // the session before the host, the prompts and the user folders.
  vt::testing::ScopedUserFolders folders;
  vt::testing::ScriptedPrompts prompts;
  FakeApertureHost host;
  VantoralEditPlugIn session;
  PlugInWindow window{&session};
  QWidget* w = nullptr;
  PluginThumbColumn* column = nullptr;
};

TEST_F(PlugInThumbColumnRoad, TheColumnShowsEveryThumbnailLaidOutFromTheTop) {
  ASSERT_EQ(column->views().size(), 32u);
  const std::vector<VTPresetThumbView*> shown = visibleViews();
  ASSERT_EQ(shown.size(), 32u);
  // 1240 × 846: frames 120 × 82, pitch 98; the box grew to 32 rows and its first row moved up.
  EXPECT_EQ(column->box()->height(), 32 * (98 + 11));
  EXPECT_EQ(column->yFirstThumb(), 11);
  EXPECT_EQ(shown[0]->geometry(), QRect(6, 11, 120, 82));
  // One row down is the pitch plus the spacing: 98 + 11 = 109, so the second frame starts at 120.
  EXPECT_EQ(shown[1]->geometry(), QRect(6, 11 + 109, 120, 82));
  // The label is aligned by its lower edge, which falls at 11 + 82 + 16 = 109. That is where the
  // 98-pixel pitch of the first row ends, leaving the 11 pixels of spacing before the next frame.
  EXPECT_EQ(column->labels()[0]->geometry().top(), 11 + 82 + 16 - column->labels()[0]->height());
  auto* scroll = w->findChild<QScrollArea*>("scrollThumbnails");
  // The scroller comes with a box higher than the scroll view; the top row is visible.
  EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_GT(column->box()->height(), scroll->viewport()->height());
  EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
  for (VTPresetThumbView* v : shown) {
    EXPECT_FALSE(v->image().isNull()) << v->presetLabel().toStdString();
    EXPECT_FALSE(v->isHighlighted()) << v->presetLabel().toStdString();
  }
  // The captions are light on the column's dark background, as the window's other texts.
  const vt::app::MiscUtils colours;
  for (QLabel* label : column->labels()) {
    EXPECT_EQ(label->palette().color(QPalette::WindowText), colours.frontLightColor()) << label->text().toStdString();
    EXPECT_EQ(label->palette().color(QPalette::Window), colours.backDarkColor()) << label->text().toStdString();
  }
}

TEST_F(PlugInThumbColumnRoad, AClickAppliesThePresetWithItsMethodRowAndFrame) {
  auto* preset = w->findChild<QPushButton*>("cmbPreset");
  VTPresetThumbView* painterly = view("Painterly");
  ASSERT_NE(painterly, nullptr);
  QTest::mouseClick(painterly, Qt::LeftButton);
  // The row number does not follow from the method number: method 1 is in row 0, while method 2,
  // clicked further down, is in row 2.
  EXPECT_EQ(session.curMethod(), 1);
  EXPECT_TRUE(w->findChild<QRadioButton*>("mtrMethodRow0")->isChecked());
  EXPECT_EQ(session.settingValuesDico().at("Method1"), painterly->presetParam());
  EXPECT_EQ(preset->text(), "Painterly");
  EXPECT_TRUE(painterly->isHighlighted());
  test_support::expectHistogramAcrossItsRow(w, 1);
  // With Preview off a click does nothing.
  VTPresetThumbView* deep = view("Deep");
  ASSERT_NE(deep, nullptr);
  w->findChild<QCheckBox*>("chkPreview")->click();
  QTest::mouseClick(deep, Qt::LeftButton);
  EXPECT_EQ(session.curMethod(), 1);
  EXPECT_EQ(preset->text(), "Painterly");
  // The same thumbnail is clicked again with Preview on, which shows that the check box, not the
  // preset, held the first click back.
  w->findChild<QCheckBox*>("chkPreview")->click();
  QTest::mouseClick(deep, Qt::LeftButton);
  EXPECT_EQ(session.curMethod(), 2);
  EXPECT_TRUE(w->findChild<QRadioButton*>("mtrMethodRow2")->isChecked());
  EXPECT_EQ(preset->text(), "Deep");
  EXPECT_TRUE(deep->isHighlighted());
  EXPECT_FALSE(painterly->isHighlighted());
  // Each preset's histogram, and the first method's again once its preset is clicked, is
  // drawn across its whole row.
  test_support::expectHistogramAcrossItsRow(w, 2);
  QTest::mouseClick(painterly, Qt::LeftButton);
  EXPECT_EQ(session.curMethod(), 1);
  test_support::expectHistogramAcrossItsRow(w, 1);
}

TEST_F(PlugInThumbColumnRoad, TheCategoryFiltersAndTheCheckBoxHidesTheColumn) {
  auto* category = w->findChild<QComboBox*>("cmbPresetCategory");
  ASSERT_EQ(category->count(), 6);
  EXPECT_EQ(category->currentText(), "All");
  const int bw = category->findText("Black & White");
  category->setCurrentIndex(bw);
  // Qt emits activated only for a choice made by the user, so after setCurrentIndex the test has
  // to emit it itself.
  emit category->activated(bw);
  EXPECT_EQ(host.store.value("ThumbListCategory").toString(), "Black & White");
  const std::vector<VTPresetThumbView*> shown = visibleViews();
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.size(), 32u);
  // The first view that passes the filter moves up to the first row; the hidden ones leave no gap.
  EXPECT_EQ(shown[0]->geometry().top(), column->yFirstThumb());
  for (const ThumbnailRecord& r : *session.factoryViewArr())
    EXPECT_EQ(view(r.label)->isVisibleTo(column->box()), r.categories.contains("Black & White")) << r.label.toStdString();

  auto* scroll = w->findChild<QScrollArea*>("scrollThumbnails");
  auto* box = w->findChild<QCheckBox*>("chkShowThumbnails");
  // Both widths are read before the click, since the window is expected to shrink by exactly the
  // scroll view's width and later to return to its old size.
  const int width = w->width(), columnWidth = scroll->width();
  box->click();
  EXPECT_FALSE(scroll->isVisibleTo(w));
  EXPECT_FALSE(category->isVisibleTo(w));
  EXPECT_EQ(w->width(), width - columnWidth);
  EXPECT_EQ(host.store.value("ShowPresetThumbnails").toInt(), 0);
  box->click();
  EXPECT_TRUE(scroll->isVisibleTo(w));
  EXPECT_EQ(w->width(), width);
  EXPECT_EQ(host.store.value("ShowPresetThumbnails").toInt(), 1);
}

TEST(PlugInThumbColumn, AStoredHiddenColumnStartsHidden) {
  vt::testing::ScopedUserFolders folders;
  FakeApertureHost host;
  // Stored before the window and its column exist, because the column takes its start state from
  // this value when it is set up.
  host.store["ShowPresetThumbnails"] = 0;
  VantoralEditPlugIn session;
  PlugInWindow window(&session);
  session.setUi(&window);
  ASSERT_TRUE(session.initWithAPIManager(&host));
  QWidget* w = session.editWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->findChild<QCheckBox*>("chkShowThumbnails")->isChecked());
  EXPECT_FALSE(w->findChild<QScrollArea*>("scrollThumbnails")->isVisibleTo(w));
}

}  // namespace
}  // namespace vt::plugin
