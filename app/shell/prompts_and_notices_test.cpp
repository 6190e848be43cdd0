// The four prompts and notices, each run modally with the scripted double clicking its
// real widgets.
#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBrowser>

#include "app/shell/LargeFileMessageController.h"
#include "app/shell/MultipleDragMessage.h"
#include "app/shell/SingleImageMessageController.h"
#include "app/shell/UpdateListController.h"
#include "app/shell/shell_test_fixture.h"

namespace vt::app::test {
namespace {

using vt::platform::Prompts;
using vt::platform::WindowController;
using vt::testing::PromptRecord;

// A function that returns a value cannot use ASSERT, so a missing widget is reported by name and
// null goes back to the caller.
template <typename T>
T* child(WindowController& wc, const char* name) {
  T* widget = wc.window()->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

// A script that clicks the named button of the window.
std::function<void(WindowController&)> clickButton(const char* name) {
  // The script keeps the pointer and not a copy of the text, so the name must outlive the modal
  // run; string literals do.
  return [name](WindowController& wc) {
    EXPECT_TRUE(wc.window()->isVisible());
    QTest::mouseClick(child<QPushButton>(wc, name), Qt::LeftButton);
  };
}

using PromptsTest = ShellTest;

TEST_F(PromptsTest, LargeFilePromptShowsMegapixelsAndAnswersYesOrNo) {
  {
    LargeFileMessageController prompt;
    EXPECT_EQ(prompt.resolution(), 40);
    EXPECT_EQ(prompt.windowNibName(), "LargeFileMessage");
    // Integer division drops the half megapixel: 60,500,000 / 1,000,000 gives 60, which the label
    // must show without rounding up.
    prompt.setResolution(static_cast<int>(60'500'000LL / 1'000'000LL));
    prompts_->expectModal(clickButton("btnYes"));
    EXPECT_EQ(Prompts::current().runModal(prompt), 1);
    EXPECT_EQ(child<QLabel>(prompt, "txtResolution")->text(), "60 MegaPixels.");
  }
  {
    // No resolution is set here, so the label must show the 40 that a new controller starts with.
    LargeFileMessageController prompt;
    prompts_->expectModal(clickButton("btnNo"));
    EXPECT_EQ(Prompts::current().runModal(prompt), 0);
    EXPECT_EQ(child<QLabel>(prompt, "txtResolution")->text(), "40 MegaPixels.");
  }
  // Fatal on a mismatch, because the lines below index the first record.
  ASSERT_EQ(prompts_->records().size(), 2u);
  EXPECT_EQ(prompts_->records()[0].kind, PromptRecord::Kind::Modal);
  EXPECT_EQ(prompts_->records()[0].windowNibName, "LargeFileMessage");
}

// Each case runs a new dialog against a prepared preference. OK stores the row but returns its
// tag: row 2 is stored as 2 and answers 200. Cancel answers 0 and leaves the preference as it was,
// even after a row was clicked. A stored 1 opens on row 1, while a stored 2 opens on row 0.
TEST_F(PromptsTest, SeveralFilesDialogStoresTheRowAndReturnsTheCellsTag) {
  const struct {
    std::optional<int> stored;  // MultipleDrag before the dialog
    int preselected;
    int chosen;    // row clicked, -1: none
    bool ok;
    int code;      // of the modal run
    int process;   // selectedProcess after it
    std::optional<int> storedAfter;
  } cases[] = {
      {std::nullopt, 0, 2, true, 1, 200, 2},
      {std::nullopt, 0, -1, true, 1, 0, 0},
      {1, 1, -1, true, 1, 100, 1},
      {2, 0, 1, true, 1, 100, 1},
      {std::nullopt, 0, 2, false, 0, 0, std::nullopt},
      {2, 0, 1, false, 0, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "stored " << c.stored.value_or(-1) << " chosen " << c.chosen
                                    << (c.ok ? " OK" : " Cancel"));
    // Clears what the previous case stored, so that a case without a stored value really starts
    // with none.
    prefs().remove("MultipleDrag");
    if (c.stored) store("MultipleDrag", *c.stored);
    MultipleDragMessage dialog;
    int preselected = -1;
    prompts_->expectModal([&](WindowController& wc) {
      // The container and its button group share one name; the type asked for tells them apart.
      auto* matrix = child<QWidget>(wc, "mtrProcess")->findChild<QButtonGroup*>("mtrProcess");
      ASSERT_NE(matrix, nullptr);
      // Read before the click below, which would replace the row the dialog opened with.
      preselected = matrix->checkedId();
      if (c.chosen >= 0) {
        auto* cell = matrix->button(c.chosen);
        // Aims near the left edge, where the indicator sits; the centre of a wide cell can lie
        // beyond its label, where a click does not count.
        QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(8, cell->height() / 2));
      }
      QTest::mouseClick(child<QPushButton>(wc, c.ok ? "btnOK" : "btnCancel"), Qt::LeftButton);
    });
    EXPECT_EQ(Prompts::current().runModal(dialog), c.code);
    EXPECT_EQ(preselected, c.preselected);
    EXPECT_EQ(dialog.selectedProcess(), c.process);
    auto disk = onDisk();
    EXPECT_EQ(disk->exists("MultipleDrag"), c.storedAfter.has_value());
    if (c.storedAfter) {
      // The fallback of -1 is no valid row, so a value that cannot be read fails the comparison.
      EXPECT_EQ(disk->intForKey("MultipleDrag", -1), *c.storedAfter);
    }
  }
}

TEST_F(PromptsTest, SeveralFilesDialogCellsCarryTheCodesOfTheChoices) {
  MultipleDragMessage dialog;
  const int tags[] = {0, 100, 200};
  for (int row = 0; row < 3; ++row) {
    // The temporary string lives until the end of this full expression, long enough for the lookup
    // to use its characters.
    auto* cell = child<QRadioButton>(dialog, ("mtrProcessRow" + std::to_string(row)).c_str());
    EXPECT_EQ(cell->property("tag").toInt(), tags[row]);
  }
}

// The button decides the modal code alone; the box decides what is stored, and ticking it stores
// NO because the key says whether to show the notice.
TEST_F(PromptsTest, SingleImageNoticeStoresTheBoxWhicheverButton) {
  const struct {
    bool notAgain;
    const char* button;
    int code;
    const char* stored;
  } cases[] = {{true, "btnOK", 1, "NO"}, {true, "btnCancel", 0, "NO"},
               {false, "btnOK", 1, "YES"}, {false, "btnCancel", 0, "YES"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.button) + (c.notAgain ? " with the box on" : " with the box off"));
    SingleImageMessageController notice;
    prompts_->expectModal([&](WindowController& wc) {
      auto* box = child<QCheckBox>(wc, "chkNotAgain");
      // Clicks only when the box differs from the wanted state, since a click toggles it and an
      // earlier case has already stored a choice.
      if (box->isChecked() != c.notAgain) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
      QTest::mouseClick(child<QPushButton>(wc, c.button), Qt::LeftButton);
    });
    EXPECT_EQ(Prompts::current().runModal(notice), c.code);
    // The empty fallback matches neither YES nor NO, so a key that was never written fails here.
    EXPECT_EQ(onDisk()->stringForKey("ShowSingleImageMessage", ""), c.stored);
  }
}

TEST_F(PromptsTest, WhatIsNewListStoresTheBoxOnOK) {
  for (const bool notAgain : {false, true}) {
    SCOPED_TRACE(notAgain);
    UpdateListController list;
    prompts_->expectModal([&](WindowController& wc) {
      EXPECT_FALSE(child<QTextBrowser>(wc, "txtUpdateList")->toPlainText().isEmpty());
      auto* box = child<QCheckBox>(wc, "chkNotAgain");
      // Relies on the box starting unticked: one click ticks it, and the pass without a click
      // expects YES.
      if (notAgain) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
      QTest::mouseClick(child<QPushButton>(wc, "btnOK"), Qt::LeftButton);
    });
    EXPECT_EQ(Prompts::current().runModal(list), 1);
    EXPECT_EQ(onDisk()->stringForKey("ShowUpdateList", ""), notAgain ? "NO" : "YES");
  }
}

}  // namespace
}  // namespace vt::app::test
