// Texts that must be read whole, in windows as the program builds them (main menu installed,
// scripted prompts answering, pointer events through the window): the batch's Advanced
// grouping note fits its label at both screen sizes; the workflow-shortcuts palette shows
// every shortcut and every menu of its bar, Help included, without the bar's overflow button;
// the region-selection "Contrast" label
// reaches 4.5:1 on the dark window while it is off, and looks on when the magnetic lasso
// turns its pop-ups on.
#include "app/shell/app_windows_fixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenuBar>
#include <QToolButton>

#include "app/shell/MiscUtils.h"
#include "app/shell/window_checks.h"

namespace vt::app {
namespace {

using checks::problemsOf;
using test::Ink;
using test::inkOn;
using checks::detail::textCutOff;
using vt::platform::WindowController;

// A click at the centre of `w` (or at `local`), given to its window at window coordinates.
void clickOn(QWidget* w, std::optional<QPoint> local = std::nullopt) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {},
                    w->mapTo(w->window(), local.value_or(w->rect().center())));
  QCoreApplication::processEvents();
}

// Item `item` of a pop-up list chosen as a person does: a click on the pop-up, then on the
// item in the list it opens.
void chooseItem(QComboBox* box, int item) {
  ASSERT_NE(box, nullptr);
  ASSERT_LT(item, box->count());
  clickOn(box);
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
  const QRect row = list->visualRect(list->model()->index(item, 0));
  QTest::mouseClick(list->window()->windowHandle(), Qt::LeftButton, {},
                    list->viewport()->mapTo(list->window(), row.center()));
  QCoreApplication::processEvents();
  EXPECT_EQ(box->currentIndex(), item);
}

class ReadableTextsRoadTest : public test::AppWindowsTest {
 protected:
  void TearDown() override {
    vt::platform::setFrameMarginsForTesting(std::nullopt);
    AppWindowsTest::TearDown();
  }
  void useScreen(const QSize& size) {
    vt::platform::setScreenOverrideForTesting(
        {{QRect(QPoint(0, 0), size), QRect(0, 0, size.width(), size.height() - 40)}});
  }
};

// The note under automatic detection: every line of it in its label, at both screen sizes,
// and the partial-frames note likewise.
TEST_F(ReadableTextsRoadTest, AdvancedGroupingNoteFitsItsLabel) {
  for (const QSize screen : {QSize(1920, 1200), QSize(1366, 768)}) {
    SCOPED_TRACE(screen.width());
    useScreen(screen);
    QWidget anchor;
    command("processBatch", &anchor);
    QWidget* batch = visibleWindow(QStringLiteral("Batch"));
    ASSERT_NE(batch, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(batch));
    clickOn(batch->findChild<QRadioButton*>(QStringLiteral("btnAdvancedBrackets")));
    auto* options = batch->findChild<QPushButton*>(QStringLiteral("btnAdvancedOptions"));
    ASSERT_NE(options, nullptr);
    ASSERT_TRUE(options->isEnabled());
    clickOn(options);
    QDialog* sheet = nullptr;
    for (QDialog* d : batch->findChildren<QDialog*>(QStringLiteral("advancedPanel")))
      if (d->isVisible()) sheet = d;
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    auto* note = sheet->findChild<QLabel*>(QStringLiteral("lblAdvancedNote"));
    ASSERT_NE(note, nullptr);
    for (const char* choice : {"btnAdvancedAutoDetect", "btnAdvancedPartialSelect", "btnAdvancedAutoDetect"}) {
      SCOPED_TRACE(choice);
      clickOn(sheet->findChild<QRadioButton*>(QLatin1String(choice)));
      ASSERT_FALSE(note->text().isEmpty());
      EXPECT_TRUE(note->isVisible());
      EXPECT_FALSE(textCutOff(note)) << note->heightForWidth(note->width()) << " > " << note->height();
      // Inside the sheet, clear of the OK button under it.
      EXPECT_TRUE(sheet->rect().contains(note->geometry()));
      auto* ok = sheet->findChild<QPushButton*>(QStringLiteral("btnOKAdvanced"));
      EXPECT_FALSE(note->geometry().intersects(ok->geometry()));
      EXPECT_TRUE(sheet->rect().contains(ok->geometry()));
      EXPECT_TRUE(problemsOf(sheet).isEmpty()) << problemsOf(sheet).join(QLatin1Char('\n')).toStdString();
    }
    sheet->done(0);
    batch->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The palette of advanced mode, opened in that mode or switched to from the guided window,
// framed as a window manager frames it (a title bar and a border of 1 on each side): every
// shortcut shown, and every title of its menu bar in the bar, none behind the overflow button.
TEST_F(ReadableTextsRoadTest, WorkflowShortcutsPaletteShowsEveryMenuAndShortcut) {
  vt::platform::setFrameMarginsForTesting(QMargins(1, 20, 1, 1));
  for (const QSize screen : {QSize(1920, 1200), QSize(1366, 768)})
  for (const bool switched : {false, true}) {
    SCOPED_TRACE(std::to_string(screen.width()) + (switched ? " switched from guided mode" : " opened in advanced mode"));
    useScreen(screen);
    store(QStringLiteral("InterfaceMode"), switched ? 0 : 1);
    QWidget anchor;
    if (switched) frame_->delegate().showOverview();  // the guided window, as at launch
    else command("showOverview", &anchor);
    QWidget* palette = visibleWindow(QStringLiteral("Overview"));
    ASSERT_NE(palette, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(palette));
    if (switched) {
      // A click on the radio button's ring (the row is as wide as the window, its title short).
      auto* advanced = palette->findChild<QRadioButton*>(QStringLiteral("mtrInterfaceModeRow1"));
      ASSERT_NE(advanced, nullptr);
      clickOn(advanced, QPoint(8, advanced->height() / 2));
      ASSERT_TRUE(advanced->isChecked());
    }
    QCoreApplication::processEvents();
    auto* bar = palette->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(bar, nullptr);
    QStringList titles;
    for (QAction* a : bar->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      titles << a->text();
      const QRect at = bar->actionGeometry(a);
      EXPECT_FALSE(at.isEmpty()) << a->text().toStdString();
      EXPECT_TRUE(bar->rect().contains(at)) << a->text().toStdString();
    }
    EXPECT_TRUE(titles.contains(QStringLiteral("&Help"))) << titles.join(u' ').toStdString();
    for (auto* overflow : bar->findChildren<QToolButton*>()) EXPECT_FALSE(overflow->isVisible());
    for (const char* name : {"btnLoadBracketed", "btnLoadSingle", "btnTM", "btnRedo", "btnSaveImage", "btnSaveSettings",
                             "btnViewSettings", "btnBatchMultiple", "btnBatchSingle", "btnCheckUpdates", "btnTutorial"}) {
      auto* b = palette->findChild<QPushButton*>(QLatin1String(name));
      ASSERT_NE(b, nullptr) << name;
      EXPECT_TRUE(b->isVisible()) << name;
      EXPECT_TRUE(palette->rect().contains(QRect(b->mapTo(palette, QPoint(0, 0)), b->size()))) << name;
      EXPECT_FALSE(textCutOff(b)) << name;
    }
    palette->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// Region selection on: the "Contrast" label of the magnet pop-ups, off while they are off,
// still reads at 4.5:1 on the window; the magnetic lasso turns the pop-ups on and the label
// with them, drawn in the window's light text colour. In the single window and in the
// separate preview window.
TEST_F(ReadableTextsRoadTest, RegionSelectionContrastLabelReadsAndFollowsItsPopUps) {
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "separate preview window" : "single window");
    store(QStringLiteral("InterfaceMode"), separate ? 1 : 0);
    ASSERT_TRUE(frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Desk.exr")));
    const auto docs = test::openAppDocuments();
    ASSERT_EQ(docs.size(), 1u);
    tonemap::SettingsPanelController* panel = toneMapping(docs[0]);
    ASSERT_NE(panel, nullptr);
    QWidget* window = separate ? visibleWindow(QStringLiteral("ToneMappingPreview")) : panel->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* selective = window->findChild<QAbstractButton*>(QStringLiteral("chkSelective"));
    auto* lasso = window->findChild<QComboBox*>(QStringLiteral("cmbLasso"));
    auto* contrast = window->findChild<QComboBox*>(QStringLiteral("cmbMagnetContrast"));
    auto* label = window->findChild<QLabel*>(QStringLiteral("lblMagnusContrast"));
    ASSERT_TRUE(selective && lasso && contrast && label);
    clickOn(selective);
    ASSERT_TRUE(selective->isChecked());
    ASSERT_TRUE(label->isVisible());

    // Off: no region yet, the pop-ups off.
    EXPECT_FALSE(contrast->isEnabled());
    const Ink off = inkOn(label);
    EXPECT_GE(off.ratio, 4.5) << off.ink.name().toStdString() << " on " << off.ground.name().toStdString();

    // The magnetic lasso: the pop-ups on, the label drawn as an enabled label is.
    chooseItem(lasso, 2);  // "Magnetic lasso"
    ASSERT_TRUE(contrast->isEnabled());
    const Ink on = inkOn(label);
    EXPECT_EQ(on.ink.rgb(), MiscUtils().frontLightColor().rgb()) << on.ink.name().toStdString();
    EXPECT_GT(on.ratio, off.ratio);

    // Back to the freehand lasso without a region: off again.
    chooseItem(lasso, 0);  // "Freehand lasso"
    EXPECT_FALSE(contrast->isEnabled());
    EXPECT_EQ(inkOn(label).ink.rgb(), off.ink.rgb());

    for (MyDocument* d : test::openAppDocuments()) delete d;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace
}  // namespace vt::app
