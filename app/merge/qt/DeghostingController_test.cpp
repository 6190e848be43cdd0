// The "Deghosting Options" dialog through its widgets (offscreen, scripted prompts): opening,
// the automatic controls, the selective workflow, the preview caches, zoom and placement.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QStyleOption>
#include <QScreen>
#include <QTabBar>
#include <QTextBrowser>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <array>
#include <map>

#include "app/merge/qt/DeghostingController.h"
#include "app/merge/qt/VTSelectionImageView.h"
#include "app/merge/qt/deghosting_test_scene.h"
#include "app/merge/qt/merge_dark_look.h"
#include "app/shell/VTSlider.h"
#include "app/shell/shell_test_fixture.h"
#include "foundation/alloc.h"
#include "platform/prompts.h"

namespace vt::app {
namespace {

using vt::platform::Prompts;
using vt::platform::WindowController;

class DeghostingDialogTest : public test::ShellTest {
 protected:
  // A dialog over a bracket of `width` × `height` photos at 1/4, 1 and 4 units of exposure,
  // the square moved in the last frame.
  void open(int width, int height, std::vector<QByteArray> records = {}, int count = 3) {
    std::vector<float> factors = {0.25f, 1.0f, 4.0f};
    factors.resize(static_cast<std::size_t>(count));
    std::vector<QRect> at(static_cast<std::size_t>(count), QRect(width / 6, height / 4, width / 6, height / 4));
    at.back() = QRect(width / 2, height / 3, width / 6, height / 4);
    bracket_ = test::ghostBracket(width, height, factors, at);
    dialog_ = std::make_unique<DeghostingController>();
    dialog_->setImageCount(count);
    dialog_->setDeltaT(factors);
    dialog_->setExifExpoArr(std::move(records));
    dialog_->setCamCurve(MergeToHDR().makeCurve(2.2f, 0));
    const std::int32_t dims[4] = {width, height, 3, 8};
    const std::int32_t box[4] = {DeghostingController::kPreviewBoxWidth, DeghostingController::kPreviewBoxHeight, 3, 8};
    ASSERT_EQ(dialog_->downsizeSourcePhotosForPreview(bracket_.stack, dims, box), count);
    if (!useScreen_) dialog_->setVisibleFrame(visible_);
    dialog_->window();
  }
  template <class W>
  W* child(const char* name) {
    W* w = dialog_->window()->findChild<W*>(QLatin1String(name));
    EXPECT_TRUE(w) << name;
    return w;
  }
  // A rectangle lasso on the selection view (widget coordinates).
  void lasso(QRect r) {
    VTSelectionImageView* v = dialog_->selectionImageView();
    QTest::mousePress(v, Qt::LeftButton, {}, r.topLeft());
    for (QPoint p : {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}) QTest::mouseMove(v, p);
    QTest::mouseRelease(v, Qt::LeftButton, {}, r.bottomLeft());
  }
  bool chooseMenu(QPoint at, const QString& title) {
    std::unique_ptr<QMenu> menu(dialog_->selectionImageView()->menuForPosition(at));
    if (!menu) return false;
    for (QAction* a : menu->actions())
      if (a->text() == title && a->isEnabled()) {
        a->trigger();
        return true;
      }
    return false;
  }

  QRectF visible_{0, 0, 2400, 1600};
  bool useScreen_ = false;  // the real screen's area instead of visible_
  test::GhostBracket bracket_;
  std::unique_ptr<DeghostingController> dialog_;
};

TEST_F(DeghostingDialogTest, OpeningBuildsThePhotoListAndThePlainPreview) {
  MetadataBuf r{};
  r.numAperture = 80;
  r.denAperture = 10;
  r.iso = 100;
  r.numExposure = 1;
  r.denExposure = 125;
  const QByteArray record(reinterpret_cast<const char*>(&r), sizeof r);
  open(240, 160, {record, record, QByteArray(240, '\0')});
  EXPECT_EQ(dialog_->window()->windowTitle(), QStringLiteral("Deghosting Options"));
  EXPECT_EQ(child<QTabWidget>("tabDeghostingMethod")->currentIndex(), 0);
  EXPECT_EQ(child<QTabWidget>("tabDeghostingMethod")->tabText(1), QStringLiteral("Automatic"));
  auto* table = child<QTableWidget>("tblSourcePhotoThumbnails");
  ASSERT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("F/8, 100, 1/125s."));
  EXPECT_EQ(table->item(2, 1)->text(), QStringLiteral("+2  EV"));  // no usable metadata
  EXPECT_EQ(table->selectedItems().first()->row(), 1);
  EXPECT_EQ(dialog_->valIndexBasePhoto(), 1);
  EXPECT_FALSE(table->item(0, 0)->data(Qt::DecorationRole).isNull());
  // The first preview is the plain merge, shown at the base size (photos never enlarged).
  EXPECT_EQ(dialog_->model().mergeCount(), 1);
  EXPECT_EQ(dialog_->previewSize(), QSize(240, 160));
  EXPECT_FALSE(dialog_->selectionImageView()->image().isNull());
  EXPECT_FALSE(child<QPushButton>("btnPreview")->isEnabled());
  EXPECT_EQ(child<QLabel>("txtPreviewZoom")->text(), QStringLiteral("100%"));
  EXPECT_FALSE(child<QLabel>("txtRefresh")->isVisible());
  // Two photos: the middle entry is the second, shown at 0 EV.
  open(240, 160, {}, 2);
  ASSERT_EQ(child<QTableWidget>("tblSourcePhotoThumbnails")->rowCount(), 2);
  EXPECT_EQ(child<QTableWidget>("tblSourcePhotoThumbnails")->item(1, 1)->text(), QStringLiteral("0  EV"));
  EXPECT_EQ(child<QTableWidget>("tblSourcePhotoThumbnails")->item(0, 1)->text(), QStringLiteral("-2  EV"));
  EXPECT_EQ(dialog_->valIndexBasePhoto(), 1);
}

TEST_F(DeghostingDialogTest, AutomaticStrengthBaseAndCachedStates) {
  store(QStringLiteral("DeghostingMode"), 1);
  open(240, 160);
  EXPECT_TRUE(child<QRadioButton>("optDeghostAutomatic")->isChecked());
  EXPECT_FALSE(child<QRadioButton>("optDeghostSelective")->isChecked());
  EXPECT_EQ(child<QTabWidget>("tabDeghostingMethod")->currentIndex(), 1);
  auto* field = child<QLineEdit>("txtDeghostingStrength");
  auto* label = child<QLabel>("lblDeghostingStrength");
  auto* box = child<QCheckBox>("chkPreviewDeghosting");
  auto* slider = child<VTSlider>("sldDeghostingStrength");
  EXPECT_EQ(label->text(), QStringLiteral("None "));
  EXPECT_FALSE(box->isEnabled());

  type(field, QStringLiteral("150"));
  EXPECT_EQ(field->text(), QStringLiteral("100"));
  EXPECT_EQ(label->text(), QStringLiteral("Very Strong"));
  EXPECT_EQ(slider->value(), 100);
  EXPECT_TRUE(box->isEnabled());
  EXPECT_EQ(label->geometry().right(), slider->geometry().right());
  type(field, QStringLiteral("-5"));
  EXPECT_EQ(field->text(), QStringLiteral("0"));
  EXPECT_EQ(label->text(), QStringLiteral("None "));
  EXPECT_FALSE(box->isEnabled());
  EXPECT_EQ(label->x(), slider->x());

  // A drag shows each value at once and merges once, on release.
  const int before = dialog_->model().mergeCount();
  slider->setSliderDown(true);
  slider->setValue(30);
  EXPECT_EQ(label->text(), QStringLiteral("Mild"));
  slider->setValue(50);
  EXPECT_EQ(field->text(), QStringLiteral("50"));
  EXPECT_EQ(dialog_->model().mergeCount(), before);
  slider->setSliderDown(false);
  EXPECT_EQ(dialog_->model().mergeCount(), before + 1);
  const QImage deghosted = dialog_->selectionImageView()->image();

  // A new base photo merges again; a row out of range is ignored.
  auto* table = child<QTableWidget>("tblSourcePhotoThumbnails");
  table->selectRow(0);
  EXPECT_EQ(dialog_->valIndexBasePhoto(), 0);
  EXPECT_EQ(dialog_->model().mergeCount(), before + 2);
  EXPECT_FALSE(dialog_->model().selectRow(7));
  EXPECT_EQ(dialog_->valIndexBasePhoto(), 0);

  // The preview box off and on: cached bitmaps, no merge; the controls follow the box.
  const int merges = dialog_->model().mergeCount();
  click(box);
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(slider->isEnabled());
  EXPECT_FALSE(table->isEnabled());
  const QImage plain = dialog_->selectionImageView()->image();
  EXPECT_NE(plain, deghosted);
  click(box);
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_EQ(dialog_->model().mergeCount(), merges);
  // Brightness re-renders without merging.
  child<QSlider>("sldExpoPreview")->setValue(30);
  EXPECT_EQ(dialog_->model().mergeCount(), merges);
  EXPECT_NE(dialog_->selectionImageView()->image(), plain);
}

TEST_F(DeghostingDialogTest, OkAndCancel) {
  // Cancel writes nothing.
  open(240, 160);
  prompts_->expectModal([&](WindowController&) { press(child<QPushButton>("btnCancel")); });
  EXPECT_EQ(Prompts::current().runModal(*dialog_), 0);
  EXPECT_FALSE(prefs().exists(QStringLiteral("DeghostingMode")));
  // OK in the automatic method with the preview box off hands strength 0 to the merge.
  open(240, 160);
  prompts_->expectModal([&](WindowController&) {
    click(child<QRadioButton>("optDeghostAutomatic"));
    type(child<QLineEdit>("txtDeghostingStrength"), QStringLiteral("60"));
    click(child<QCheckBox>("chkPreviewDeghosting"));
    press(child<QPushButton>("btnOK"));
  });
  EXPECT_EQ(Prompts::current().runModal(*dialog_), 1);
  EXPECT_EQ(dialog_->deghostingMethod(), 1);
  EXPECT_EQ(dialog_->valSldDeghostingStrength(), 0);
  EXPECT_EQ(onDisk()->intForKey(QStringLiteral("DeghostingMode"), -1), 1);
  // OK writes the mode even when nothing changed: selective, 0.
  open(240, 160);
  EXPECT_EQ(child<QTabWidget>("tabDeghostingMethod")->currentIndex(), 1);
  prompts_->expectModal([&](WindowController&) {
    click(child<QRadioButton>("optDeghostSelective"));
    press(child<QPushButton>("btnOK"));
  });
  EXPECT_EQ(Prompts::current().runModal(*dialog_), 1);
  EXPECT_EQ(dialog_->deghostingMethod(), 0);
  EXPECT_EQ(onDisk()->intForKey(QStringLiteral("DeghostingMode"), -1), 0);
}

// The method is one choice: the radio pair is its only control (the pages show no tab bar),
// the pages follow every click, and what is shown is what OK stores and what the merge runs.
TEST_F(DeghostingDialogTest, TheMethodShownIsTheMethodStoredAndMerged) {
  open(240, 160);
  auto* tabs = child<QTabWidget>("tabDeghostingMethod");
  auto* automatic = child<QRadioButton>("optDeghostAutomatic");
  auto* selective = child<QRadioButton>("optDeghostSelective");
  dialog_->window()->show();
  EXPECT_FALSE(tabs->tabBar()->isVisible());
  EXPECT_TRUE(automatic->isVisible() && selective->isVisible());
  auto agree = [&] {
    EXPECT_NE(automatic->isChecked(), selective->isChecked());
    EXPECT_EQ(tabs->currentIndex(), automatic->isChecked() ? 1 : 0);
  };
  agree();
  // Automatic, strength 100: mode 1 stored, the merge's ghost argument automatic at level 45.
  prompts_->expectModal([&](WindowController&) {
    click(automatic);
    agree();
    type(child<QLineEdit>("txtDeghostingStrength"), QStringLiteral("100"));
    press(child<QPushButton>("btnOK"));
  });
  EXPECT_EQ(Prompts::current().runModal(*dialog_), 1);
  EXPECT_EQ(onDisk()->intForKey(QStringLiteral("DeghostingMode"), -1), 1);
  EXPECT_EQ(ghostParamsFor(dialog_->answerAfterOk()), (std::array<std::int32_t, 2>{2, 45}));

  // The next dialog opens on the automatic page; the selective radio with one marked region:
  // mode 0 stored, the merge's ghost argument the marked regions.
  open(240, 160);
  EXPECT_EQ(child<QTabWidget>("tabDeghostingMethod")->currentIndex(), 1);
  prompts_->expectModal([&](WindowController&) {
    click(child<QRadioButton>("optDeghostSelective"));
    EXPECT_EQ(child<QTabWidget>("tabDeghostingMethod")->currentIndex(), 0);
    lasso(QRect(100, 40, 60, 50));
    EXPECT_TRUE(chooseMenu(QPoint(130, 65), QStringLiteral("Mark selection as ghosted area")));
    press(child<QPushButton>("btnOK"));
  });
  EXPECT_EQ(Prompts::current().runModal(*dialog_), 1);
  EXPECT_EQ(onDisk()->intForKey(QStringLiteral("DeghostingMode"), -1), 0);
  const DeghostingAnswer marked = dialog_->answerAfterOk();
  EXPECT_EQ(marked.ghostedMasks.size(), 1u);
  EXPECT_EQ(ghostParamsFor(marked), (std::array<std::int32_t, 2>{1, 0}));

  // A page chosen with the keyboard's page keys moves the radios with it, except while the
  // selective preview locks the method.
  open(240, 160);
  tabs = child<QTabWidget>("tabDeghostingMethod");
  automatic = child<QRadioButton>("optDeghostAutomatic");
  selective = child<QRadioButton>("optDeghostSelective");
  click(selective);
  agree();
  tabs->setCurrentIndex(1);
  EXPECT_TRUE(automatic->isChecked());
  agree();
  tabs->setCurrentIndex(0);
  EXPECT_TRUE(selective->isChecked());
  agree();
  lasso(QRect(100, 40, 60, 50));
  ASSERT_TRUE(chooseMenu(QPoint(130, 65), QStringLiteral("Mark selection as ghosted area")));
  press(child<QPushButton>("btnPreview"));  // the selective preview
  EXPECT_FALSE(automatic->isEnabled());
  tabs->setCurrentIndex(1);
  EXPECT_TRUE(selective->isChecked());
  agree();
}

// Reads a window's grab: the background of `r` (its commonest colour) and the colour that
// stands out most from it (the text's).
std::pair<QColor, QColor> backgroundAndInk(const QImage& shot, QRect r) {
  std::map<QRgb, int> counts;
  r = r.intersected(shot.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y)];
  QRgb back = 0;
  int most = -1;
  for (auto [c, n] : counts)
    if (n > most) back = c, most = n;
  QColor ink = QColor(back);
  double best = 1;
  for (auto [c, n] : counts)
    if (contrastRatio(QColor(c), QColor(back)) > best) best = contrastRatio(QColor(c), QColor(back)), ink = QColor(c);
  return {QColor(back), ink};
}

// One dark look: dark pages, and every text at 4.5:1 against what is behind it (disabled
// ones at 3:1), in both methods; links with nothing to open are disabled.
TEST_F(DeghostingDialogTest, EveryTextReadsOnTheDarkPages) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    store(QStringLiteral("DeghostingMode"), mode);
    open(240, 160);
    QWidget* w = dialog_->window();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    const QImage shot = w->grab().toImage();
    // The page shown is dark where it holds no control.
    QWidget* page = child<QTabWidget>("tabDeghostingMethod")->currentWidget();
    const QPoint empty = page->mapTo(w, QPoint(page->width() - 6, page->height() - 6));
    EXPECT_LT(QColor(shot.pixel(empty)).lightnessF(), 0.4);
    int checked = 0;
    for (QWidget* c : w->findChildren<QWidget*>()) {
      if (!c->isVisibleTo(w)) continue;
      // What shows of it (a help text may run on below its scroll view).
      const QRect shown = c->visibleRegion().boundingRect();
      QRect r(c->mapTo(w, shown.topLeft()), shown.size());
      QString text;
      if (auto* l = qobject_cast<QLabel*>(c)) text = l->text();
      else if (auto* b = qobject_cast<QAbstractButton*>(c)) text = b->text();
      if (text.trimmed().isEmpty() || qobject_cast<QTableWidget*>(c)) continue;
      if (qobject_cast<QCheckBox*>(c) || qobject_cast<QRadioButton*>(c)) {
        // The title beside the box or circle.
        QStyleOptionButton o;
        o.initFrom(c);
        const QRect contents = c->style()->subElementRect(
            qobject_cast<QCheckBox*>(c) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &o, c);
        r = QRect(c->mapTo(w, contents.topLeft()), contents.size()).intersected(r);
      } else if (qobject_cast<QPushButton*>(c) && !static_cast<QPushButton*>(c)->isFlat()) {
        r = r.adjusted(4, 4, -4, -4);  // inside the button's border
      }
      const auto [back, ink] = backgroundAndInk(shot, r);
      const double needed = c->isEnabled() ? 4.5 : 3.0;
      EXPECT_GE(contrastRatio(back, ink), needed)
          << c->objectName().toStdString() << " " << text.toStdString() << " " << back.name().toStdString() << " "
          << ink.name().toStdString();
      ++checked;
    }
    EXPECT_GT(checked, 6);
    // The help box's title.
    auto* box = child<QGroupBox>("boxHelp");
    QStyleOptionGroupBox o;
    o.initFrom(box);
    o.text = box->title();
    o.subControls = QStyle::SC_GroupBoxLabel;
    const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &o, QStyle::SC_GroupBoxLabel, box);
    const auto [back, ink] = backgroundAndInk(shot, QRect(box->mapTo(w, title.topLeft()), title.size()));
    EXPECT_GE(contrastRatio(back, ink), 4.5);
    // The video tutorial has nothing to open; the quick tutorial opens its installed page.
    EXPECT_FALSE(child<QPushButton>("btnTutorialVideo")->isEnabled());
    w->hide();
  }
  auto* html = child<QPushButton>("btnTutorialHtml");
  ASSERT_TRUE(QFile::exists(DeghostingController::tutorialPath())) << DeghostingController::tutorialPath().toStdString();
  EXPECT_TRUE(html->isEnabled());
  press(html);
  ASSERT_TRUE(dialog_->htmlView());
  EXPECT_TRUE(dialog_->htmlView()->toPlainText().contains(QStringLiteral("Removing ghosts")));
  dialog_->htmlView()->window()->close();
}

// On the real screen, once shown and framed by the window manager, the whole frame lies in the
// screen's available area (offscreen, 800 × 600; under a desktop at 1366 × 768 as well), with
// photos larger than the screen.
TEST_F(DeghostingDialogTest, TheShownFrameLiesOnTheScreen) {
  useScreen_ = true;
  open(1000, 750);
  QWidget* w = dialog_->window();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  const QRect area = w->screen()->availableGeometry();
  EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(w->frameGeometry()); }, 3000))
      << area.width() << "x" << area.height() << " " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
      << w->frameGeometry().width() << "x" << w->frameGeometry().height();
  // Small enough for a 1366 x 768 screen with a title bar, every control inside the window.
  EXPECT_LE(w->minimumHeight(), 768 - 32 - 40);
  for (QWidget* c : w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (c->isVisibleTo(w)) EXPECT_LE(c->geometry().bottom(), w->height()) << c->objectName().toStdString();
  w->hide();
}

TEST_F(DeghostingDialogTest, SelectiveMarkingPreviewAndTheNote) {
  open(240, 160);
  auto* preview = child<QPushButton>("btnPreview");
  VTSelectionImageView* view = dialog_->selectionImageView();
  ASSERT_EQ(view->size(), QSize(240, 160));
  // The moved square of the last frame: x 120..159, y 53..92 (rows from the top).
  lasso(QRect(QPoint(115, 48), QPoint(165, 98)));
  ASSERT_TRUE(chooseMenu(QPoint(140, 70), QStringLiteral("Mark selection as ghosted area")));
  EXPECT_TRUE(preview->isEnabled());
  // The best photo of the box: the two photos without the square tie (every pixel mid-tone)
  // and the lower index wins; the last one has the square clipped there.
  EXPECT_EQ(view->regions().photoAssignedSelectedRects(), std::vector<int>{0});
  // Preview: masks at base size, merged with mode 1; the view is locked.
  const int merges = dialog_->model().mergeCount();
  press(preview);
  EXPECT_FALSE(preview->isChecked());
  EXPECT_EQ(preview->text(), QStringLiteral("Return to selection mode"));
  EXPECT_EQ(dialog_->model().mergeCount(), merges + 1);
  ASSERT_EQ(dialog_->ghostedMasks().size(), 1u);
  EXPECT_EQ(dialog_->photoAssignedGhostedRects(), std::vector<int>{0});
  EXPECT_TRUE(view->regions().previewMode());
  EXPECT_FALSE(child<QRadioButton>("optDeghostAutomatic")->isEnabled());
  EXPECT_EQ(view->menuForPosition(QPoint(140, 70)), nullptr);
  press(preview);
  EXPECT_TRUE(preview->isChecked());
  EXPECT_EQ(preview->text(), QStringLiteral("Preview deghosting"));
  EXPECT_EQ(dialog_->model().mergeCount(), merges + 1);

  // Regions left but none marked: the note, nothing merged, the masks kept.
  lasso(QRect(10, 10, 30, 30));
  ASSERT_TRUE(chooseMenu(QPoint(140, 70), QStringLiteral("Remove selection")));
  ASSERT_EQ(view->regions().selectedBezierPaths().size(), 1u);
  EXPECT_TRUE(preview->isEnabled());
  prompts_->expectAlert(0);
  press(preview);
  ASSERT_FALSE(prompts_->records().empty());
  EXPECT_EQ(prompts_->records().back().title, QStringLiteral("Note"));
  EXPECT_EQ(prompts_->records().back().message, QStringLiteral("No selection marked as ghosted."));
  EXPECT_EQ(dialog_->model().mergeCount(), merges + 1);
  EXPECT_EQ(dialog_->ghostedMasks().size(), 1u);
  press(preview);
  // Quick selection is stored and marks as the lasso closes (the unmarked region goes).
  click(child<QCheckBox>("chkQuickSelection"));
  EXPECT_EQ(onDisk()->intForKey(QStringLiteral("DeghostingQuickSelectionMode"), -1), 1);
  lasso(QRect(QPoint(115, 48), QPoint(165, 98)));
  EXPECT_EQ(view->regions().photoAssignedSelectedRects(), std::vector<int>{0});
  EXPECT_TRUE(preview->isEnabled());
  // Removing the last region disables the preview button.
  ASSERT_TRUE(chooseMenu(QPoint(140, 70), QStringLiteral("Remove selection")));
  EXPECT_TRUE(view->regions().selectedBezierPaths().empty());
  EXPECT_FALSE(preview->isEnabled());
}

TEST_F(DeghostingDialogTest, InitialZoomAndPlacement) {
  // 1500 × 1000 photos: a 1125 × 750 preview; the area beside the controls is 1012.5 wide.
  open(1500, 1000);
  const Margins m = dialog_->margins();
  visible_ = QRectF(0, 20, 1012.5 + m.left + m.right, 1400);
  open(1500, 1000);
  EXPECT_EQ(child<QLabel>("txtPreviewZoom")->text(), QStringLiteral("90%"));
  EXPECT_EQ(child<VTSlider>("sldPreviewZoom")->value(), -10);
  EXPECT_FLOAT_EQ(dialog_->previewZoom(), 0.9f);
  EXPECT_EQ(dialog_->previewSize(), QSize(1012, 674));
  // No stored place: the bottom-left corner at the visible frame's.
  const QRect frame = dialog_->window()->geometry();
  EXPECT_EQ(frame.x(), 0);
  EXPECT_EQ(frame.y() + frame.height(), 1420);
  // A stored place outside the visible frame is not used; one inside is.
  prefs().setDictionary(QStringLiteral("WindowDimDeghostingOptions"),
                        {{QStringLiteral("TopLeftX"), 5000.0}, {QStringLiteral("TopLeftY"), 100.0}});
  open(1500, 1000);
  EXPECT_EQ(dialog_->window()->geometry().x(), 0);
  prefs().setDictionary(QStringLiteral("WindowDimDeghostingOptions"),
                        {{QStringLiteral("TopLeftX"), 50.0}, {QStringLiteral("TopLeftY"), 100.0}});
  open(1500, 1000);
  EXPECT_EQ(dialog_->window()->geometry().topLeft(), QPoint(50, 100));
}

TEST_F(DeghostingDialogTest, RegionsDrawnAtTheLargestZoomLandOnThePixelsOfZoomOne) {
  // 1200 × 800 photos: a 1125 × 750 preview, which may grow by 6% at most.
  open(1200, 800);
  auto* zoom = child<VTSlider>("sldPreviewZoom");
  zoom->setValue(100);
  EXPECT_EQ(zoom->value(), 6);
  EXPECT_EQ(child<QLabel>("txtPreviewZoom")->text(), QStringLiteral("106%"));
  EXPECT_EQ(dialog_->previewSize(), QSize(1192, 794));
  VTSelectionImageView* view = dialog_->selectionImageView();
  EXPECT_EQ(view->size(), QSize(1192, 794));
  const float shown = 1192.0f / 1125.0f;
  EXPECT_FLOAT_EQ(view->regions().previewZoom(), shown);
  // The base-preview box (300, 200)–(500, 400) drawn on screen at the shown scale.
  auto onScreen = [&](double v) { return static_cast<int>(std::lround(v * shown)); };
  view->regions().setQuickSelectionMode(true);
  lasso(QRect(QPoint(onScreen(300), onScreen(200)), QPoint(onScreen(500), onScreen(400))));
  ASSERT_EQ(view->regions().selectedBezierPaths().size(), 1u);
  const QRectF atLargest = view->regions().selectedBezierPaths()[0].boundingRect();
  dialog_->extractGhostingMask();
  const std::vector<SelectionMask> largest = dialog_->ghostedMasks();
  // Zoom 1.
  view->regions().setSelectedBezierPaths({});
  view->regions().setPhotoAssignedSelectedRects({});
  zoom->setValue(0);
  EXPECT_FLOAT_EQ(view->regions().previewZoom(), 1.0f);
  lasso(QRect(QPoint(300, 200), QPoint(500, 400)));
  const QRectF atOne = view->regions().selectedBezierPaths()[0].boundingRect();
  EXPECT_NEAR(atLargest.left(), atOne.left(), 1.0);
  EXPECT_NEAR(atLargest.top(), atOne.top(), 1.0);
  EXPECT_NEAR(atLargest.right(), atOne.right(), 1.0);
  EXPECT_NEAR(atLargest.bottom(), atOne.bottom(), 1.0);
  dialog_->extractGhostingMask();
  ASSERT_EQ(largest.size(), 1u);
  ASSERT_EQ(dialog_->ghostedMasks().size(), 1u);
  std::size_t differing = 0, set = 0;
  for (std::size_t i = 0; i < largest[0].size(); ++i) {
    differing += static_cast<std::size_t>(__builtin_popcount(largest[0][i] ^ dialog_->ghostedMasks()[0][i]));
    set += static_cast<std::size_t>(__builtin_popcount(dialog_->ghostedMasks()[0][i]));
  }
  EXPECT_GT(set, 200u * 200u);
  EXPECT_LT(differing, set / 50);  // the same pixels but for a rim of a pixel or two
}

TEST_F(DeghostingDialogTest, NoPreviewStackMeansNoPreviewAndNoCrash) {
  dialog_ = std::make_unique<DeghostingController>();
  dialog_->setImageCount(2);
  dialog_->setDeltaT({1.0f, 4.0f});
  vt::hooks::set_alloc_failures(1);
  const std::vector<std::uint8_t> px(64 * 64 * 3 * 2, 100);
  const std::int32_t dims[4] = {64, 64, 3, 8};
  const std::int32_t box[4] = {1125, 843, 3, 8};
  EXPECT_EQ(dialog_->downsizeSourcePhotosForPreview(px, dims, box), -4);
  vt::hooks::set_alloc_failures(0);
  dialog_->setVisibleFrame(visible_);
  dialog_->window();
  EXPECT_TRUE(dialog_->selectionImageView()->image().isNull());
  type(child<QLineEdit>("txtDeghostingStrength"), QStringLiteral("40"));
  lasso(QRect(1, 1, 5, 5));
  EXPECT_TRUE(dialog_->selectionImageView()->image().isNull());
}

}  // namespace
}  // namespace vt::app
