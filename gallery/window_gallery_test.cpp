// The window gallery: every window of the application, the batch windows and the plug-in's
// window, opened from their real definitions through the controllers and commands the
// program uses, at their default size, on a merge of the still-life bracket. Each is written
// as a PNG under the build folder's window-gallery/ and its widget tree is checked (menu bar
// row, overlaps, controls outside their container, texts cut off, blank pop-ups, identifiers
// shown as words, lost "&").
#include "app/shell/application_wiring.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMenuBar>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <map>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <vector>

#include "VantoralPlugIn/FakeApertureHost.h"
#include "app/merge/qt/PreprocessingController.h"
#include "VantoralPlugIn/PlugInWindow.h"
#include "VantoralPlugIn/plugin_window_test_support.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/AttentionController.h"
#include "app/shell/HistoLumView.h"
#include "app/shell/HistoSettings.h"
#include "app/shell/LargeFileMessageController.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/dark_window.h"
#include "app/shell/MultipleDragMessage.h"
#include "app/shell/MyDocument.h"
#include "app/shell/ProgressController.h"
#include "app/shell/SingleImageMessageController.h"
#include "app/shell/UpdateListController.h"
#include "app/shell/app_windows_fixture.h"
#include "app/shell/window_checks.h"
#include "app/presets/qt/PresetPanelDriver.h"
#include "app/presets/qt/PresetThumbnails.h"
#include "app/presets/qt/thumbnail_runs_test_support.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "platform/document.h"
#include "platform/screen.h"
#include "platform/window_controller.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace vt::app {
namespace {

using vt::platform::DocumentController;
using vt::platform::WindowController;

// ---- What the rendered pixels show ---------------------------------------------------

// The relative luminance of a colour (sRGB), and the contrast ratio of two: 1 to 21.
double luminance(QRgb c) {
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double contrastRatio(QRgb a, QRgb b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Within `area` of `image`: the background (the most common colour) and the contrast of the
// pixel that stands out most from it, which for a text is the core of its strokes. 0 when
// the area holds one colour only.
std::pair<QRgb, double> inkContrast(const QImage& image, const QRect& area) {
  const QRect r = area.intersected(image.rect());
  std::map<QRgb, int> counts;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  if (counts.size() < 2) return {0, 0.0};
  const QRgb background =
      std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
  double most = 1.0;
  for (const auto& [colour, n] : counts) most = std::max(most, contrastRatio(colour, background));
  return {background, most};
}

// Where a control draws its text, in its own coordinates; empty when it draws none.
QRect textArea(QWidget* w) {
  if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->text().trimmed().isEmpty() || !l->pixmap().isNull()) return {};
    return l->contentsRect();
  }
  if (auto* g = qobject_cast<QGroupBox*>(w)) {
    if (g->title().isEmpty()) return {};
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxLabel;
    opt.textAlignment = g->alignment();
    if (g->isCheckable()) opt.subControls |= QStyle::SC_GroupBoxCheckBox;
    return g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    if (b->text().trimmed().isEmpty()) return {};
    if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = b->text();
      return b->style()->subElementRect(
          qobject_cast<QCheckBox*>(b) ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &opt, b);
    }
    // Inside a push or tool button's bevel.
    return b->rect().adjusted(4, 4, -4, -4);
  }
  return {};
}

// Every text of the window at a contrast of at least 4.5:1 against what lies behind it (3:1
// for a disabled control or a large heading), measured on the rendered picture; links in a
// label measured in the link colour against the label's background.
QStringList contrastProblems(QWidget* window, const QImage& image, bool rings = true) {
  QStringList problems;
  const qreal scale = image.width() / qreal(std::max(1, window->width()));
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || checks::detail::internal(w, window) || qobject_cast<QMenuBar*>(w->parentWidget()))
      continue;
    const QRect local = textArea(w);
    if (local.isEmpty()) continue;
    const QRect inWindow(w->mapTo(window, local.topLeft()), local.size());
    const QRect visible = inWindow.intersected(QRect(w->mapTo(window, QPoint()), w->visibleRegion().boundingRect().size()));
    if (visible.isEmpty()) continue;
    const QRect px(QPointF(visible.topLeft() * scale).toPoint(), QSizeF(visible.size() * scale).toSize());
    const auto [background, ratio] = inkContrast(image, px);
    if (ratio == 0.0) continue;
    const QFont f = w->font();
    const bool large = f.pointSizeF() >= 18 || (f.pointSizeF() >= 14 && f.bold());
    const double need = (!w->isEnabled() || large) ? 3.0 : 4.5;
    const QString text = checks::drawnText(qobject_cast<QGroupBox*>(w)     ? qobject_cast<QGroupBox*>(w)->title()
                                           : qobject_cast<QLabel*>(w)       ? qobject_cast<QLabel*>(w)->text()
                                                                            : qobject_cast<QAbstractButton*>(w)->text());
    if (ratio + 1e-9 < need)
      problems << QStringLiteral("\"%1\" (%2) at %3:1 contrast, below %4:1")
                      .arg(text.left(40), checks::detail::nameOf(w), QString::number(ratio, 'f', 2), QString::number(need));
    if (auto* l = qobject_cast<QLabel*>(w); l && l->text().contains(QLatin1String("<a "))) {
      const double link = contrastRatio(l->palette().color(QPalette::Link).rgb(), background);
      if (link < 4.5)
        problems << QStringLiteral("link in \"%1\" (%2) at %3:1 contrast, below 4.5:1")
                        .arg(text.left(40), checks::detail::nameOf(w), QString::number(link, 'f', 2));
    }
  }
  auto toPixels = [scale](const QRect& r) {
    return QRect(QPointF(r.topLeft() * scale).toPoint(), QSizeF(r.size() * scale).toSize());
  };
  // The menu titles of the window's menu bar.
  for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
    if (!bar->isVisibleTo(window)) continue;
    for (QAction* a : bar->actions()) {
      const QRect local = bar->actionGeometry(a);
      if (!a->isVisible() || local.isEmpty()) continue;
      const double ratio = inkContrast(image, toPixels(QRect(bar->mapTo(window, local.topLeft()), local.size()))).second;
      const double need = a->isEnabled() ? 4.5 : 3.0;
      if (ratio + 1e-9 < need)
        problems << QStringLiteral("menu \"%1\" at %2:1 contrast, below %3:1")
                        .arg(checks::drawnText(a->text()), QString::number(ratio, 'f', 2), QString::number(need));
    }
  }
  // The ring of each check box and radio button that acts, against what lies around it (3:1,
  // as for any control's outline): the band of two pixels along its box's edges.
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
    if (!rings || (!box && !qobject_cast<QRadioButton*>(b)) || !b->isEnabled() || !b->isVisibleTo(window) ||
        checks::detail::internal(b, window) || b->visibleRegion().isEmpty())
      continue;
    QStyleOptionButton opt;
    opt.initFrom(b);
    const QRect local = b->style()->subElementRect(box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &opt, b);
    const QRect ring = toPixels(QRect(b->mapTo(window, local.topLeft()), local.size())).intersected(image.rect());
    const QRect around = toPixels(QRect(b->mapTo(window, QPoint()), b->size())).intersected(image.rect());
    if (ring.width() < 6 || ring.height() < 6) continue;
    const QRgb behind = inkContrast(image, around).first;
    double most = 1.0;
    for (int y = ring.top(); y <= ring.bottom(); ++y)
      for (int x = ring.left(); x <= ring.right(); ++x)
        if (std::min({x - ring.left(), ring.right() - x, y - ring.top(), ring.bottom() - y}) < 2)
          most = std::max(most, contrastRatio(image.pixel(x, y), behind));
    if (most + 1e-9 < 3.0)
      problems << QStringLiteral("ring of %1 at %2:1 contrast, below 3:1")
                      .arg(checks::detail::nameOf(b), QString::number(most, 'f', 2));
  }
  // The titles of the selected rows of lists and tables, on the selection's colour.
  for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
    if (!view->isVisibleTo(window) || !view->selectionModel() || checks::detail::internal(view, window)) continue;
    int measured = 0;
    for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) {
      if (++measured > 8) break;
      if (index.data(Qt::DisplayRole).toString().trimmed().isEmpty()) continue;
      const QRect local = view->visualRect(index).intersected(view->viewport()->rect()).adjusted(2, 1, -2, -1);
      if (local.isEmpty()) continue;
      const double ratio =
          inkContrast(image, toPixels(QRect(view->viewport()->mapTo(window, local.topLeft()), local.size()))).second;
      if (ratio != 0.0 && ratio + 1e-9 < 4.5)
        problems << QStringLiteral("selected row \"%1\" of %2 at %3:1 contrast, below 4.5:1")
                        .arg(index.data().toString().left(40), checks::detail::nameOf(view), QString::number(ratio, 'f', 2));
    }
  }
  // The titles of tabs, each on its own face.
  for (QTabBar* bar : window->findChildren<QTabBar*>()) {
    if (!bar->isVisibleTo(window)) continue;
    for (int t = 0; t < bar->count(); ++t) {
      if (!bar->isTabVisible(t) || bar->tabText(t).isEmpty()) continue;
      const QRect local = bar->tabRect(t).adjusted(4, 4, -4, -4);
      const QRect inWindow(bar->mapTo(window, local.topLeft()), local.size());
      const QRect px(QPointF(inWindow.topLeft() * scale).toPoint(), QSizeF(inWindow.size() * scale).toSize());
      const double ratio = inkContrast(image, px).second;
      const double need = bar->isEnabled() && bar->isTabEnabled(t) ? 4.5 : 3.0;
      if (ratio != 0.0 && ratio + 1e-9 < need)
        problems << QStringLiteral("tab \"%1\" (%2) at %3:1 contrast, below %4:1")
                        .arg(checks::drawnText(bar->tabText(t)), checks::detail::nameOf(bar), QString::number(ratio, 'f', 2),
                             QString::number(need));
    }
  }
  return problems;
}

// Each control that is off (itself, in a window part that is on) is drawn unlike the same
// control on: a person must see that a click on it does nothing.
QStringList disabledLookProblems(QWidget* window) {
  QStringList problems;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->isEnabled() || !w->isVisibleTo(window) || checks::detail::internal(w, window)) continue;
    if (w->parentWidget() && !w->parentWidget()->isEnabled()) continue;
    if (textArea(w).isEmpty() && !qobject_cast<QCheckBox*>(w) && !qobject_cast<QRadioButton*>(w) &&
        !qobject_cast<QComboBox*>(w))
      continue;
    // A text whose colour its window sets itself (greyed while its option is off) is drawn
    // by that window's rule, not by being off.
    if (w->styleSheet().contains(QLatin1String("color"))) continue;
    if (checks::offDrawnAsOn(w)) problems << QStringLiteral("%1 is off but drawn as when on").arg(checks::detail::nameOf(w));
  }
  return problems;
}

// The window's whole frame (title bar included) on the screen's available area, and no
// larger than that area.
QStringList placementProblems(QWidget* window, bool cornerIsItsPlace = false) {
  const QRect area = vt::platform::availableArea();
  const QRect frame = vt::platform::frameOf(window);
  // A window nothing placed lies in the screen's corner: under the desktop's panel's corner
  // and away from the window it belongs to.
  if (!cornerIsItsPlace && !area.isEmpty() && frame.topLeft() == area.topLeft() && frame.size() != area.size())
    return {QStringLiteral("opens unplaced in the corner of the screen, %1x%2 at %3,%4")
                .arg(frame.width()).arg(frame.height()).arg(frame.x()).arg(frame.y())};
  if (area.isEmpty() || area.contains(frame)) return {};
  return {QStringLiteral("frame %1,%2 %3x%4 is not within the screen's available area %5,%6 %7x%8")
              .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
              .arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height())};
}

// Lays `window` out as shown, writes its picture as `<name>.png` in the gallery and fails
// the running test with each problem its widget tree, its placement on the screen and the
// contrast of its rendered texts show.
void picture(QWidget* window, const QString& name) {
  ASSERT_NE(window, nullptr) << name.toStdString();
  if (!window->isVisible()) window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << name.toStdString();
  QCoreApplication::processEvents();
  QDir().mkpath(QStringLiteral(VT_GALLERY_DIR));
  const QImage image = window->grab().toImage();
  EXPECT_TRUE(image.save(QStringLiteral(VT_GALLERY_DIR "/") + name + QStringLiteral(".png")));
  QStringList problems = checks::problemsOf(window);
  // The edit plug-in's windows are shown by the host, in the host's look and places: their
  // rings, off controls and places are the plug-in's own business.
  const bool plugIn = name.startsWith(QLatin1String("PlugIn-"));
  // The first document window opens in the corner of the screen, where the documents cascade
  // from.
  if (!plugIn) problems << disabledLookProblems(window);
  problems << placementProblems(window, name.endsWith(QLatin1String("MyDocument")) || plugIn)
           << contrastProblems(window, image, !plugIn);
  EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ": " << problems.size() << " problems\n  "
                                  << problems.join(QStringLiteral("\n  ")).toStdString();
}

// Lets the preset column's thumbnail run finish and hand its pictures over.
bool thumbnailsDrawn(presets::PresetPanelDriver* column) {
  if (!column) return false;
  const auto drawn = [column] { return column->isThumbRefreshingInProgress() == 0 && !column->shownThumbnails().empty(); };
  if (!presets::test::pumpUntil(drawn)) return false;
  // The column is laid out again by calls queued as the run ends; the picture is of the column
  // as it stands once they have run.
  QTest::qWait(500);
  return presets::test::pumpUntil(drawn);
}

MyDocument* openedRadianceImage(ApplicationFrame& frame);
PreprocessingController* mergeOptionsWithDeghosting(vt::testing::ScriptedPrompts& prompts, ApplicationFrame& frame,
                                                    const std::function<void(WindowController&)>& atPhotos);

class WindowGallery : public test::AppWindowsTest {
 protected:
  void SetUp() override {
    AppWindowsTest::SetUp();
    snap_ = [](QWidget* w, const QString& name) { picture(w, name); };
  }
};

// ------------------------------------------------------------- the merge road's windows

TEST_F(WindowGallery, SourceImagesSelection) { ASSERT_NE(mergeBracket(Stop::LoadPhotos), nullptr); }
TEST_F(WindowGallery, PreprocessingOptions) { ASSERT_NE(mergeBracket(Stop::Options), nullptr); }
TEST_F(WindowGallery, DeghostingOptions) { ASSERT_NE(mergeBracket(Stop::Deghosting), nullptr); }

// "Load Bracketed Photos..." with its photos listed and the first one chosen: the chosen row's
// title on the selection's colour.
TEST_F(WindowGallery, SourceImagesSelectionWithPhotos) {
  PreprocessingController* options = mergeOptionsWithDeghosting(*prompts_, *frame_, [this](WindowController& wc) {
    auto* list = wc.window()->findChild<QAbstractItemView*>();
    ASSERT_NE(list, nullptr);
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    picture(wc.window(), QStringLiteral("SourceImagesSelection-photos"));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  ASSERT_NE(options, nullptr);
}

// Two photos of the set share one exposure, so the exposure values are asked for: "Load
// Bracketed Photos..." with the still life's EV -6 and EV -3 and a second shot at EV -3.
TEST_F(WindowGallery, ExposureValues) {
  vt::testing::TempDir dir;
  QStringList photos;
  for (const auto& [from, to] : {std::pair{"ev-6.tif", "ev-6.tif"}, {"ev-3.tif", "ev-3.tif"}, {"ev-3.tif", "ev-3b.tif"}}) {
    photos << QString::fromStdString(dir.file(to));
    ASSERT_TRUE(QFile::copy(test::kBracket + from, photos.last())) << to;
  }
  prompts_->expectModal([this](WindowController& wc) {
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
  });
  prompts_->expectOpenPanel(photos);
  expectModalPicture(QStringLiteral("InputWindow"));
  QAction* load = frame_->menu().action(QStringLiteral("radianceMap"));
  ASSERT_NE(load, nullptr);
  load->trigger();
  EXPECT_EQ(prompts_->unansweredCount(), 0);
}

TEST_F(WindowGallery, DocumentWindow) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  picture(imageWindow(doc), QStringLiteral("MyDocument"));
}

// ------------------------------------------------------------- the document's windows

TEST_F(WindowGallery, ImageProperties) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  command("getImageInfo", imageWindow(doc));
  picture(visibleWindow(QStringLiteral("ImageProperty")), QStringLiteral("ImageProperty"));
}

// The modal windows of a document's commands: the histograms need an 8/16-bit image and
// resizing and unwrapping a document without its photos, so those run on the result.
TEST_F(WindowGallery, Histogram) { modalOfCommand("viewHistogram", "HistogramWindow", processedResult()); }
TEST_F(WindowGallery, Histogram32) { modalOfCommand("viewHist32", "Hist32Window", mergeBracket()); }
TEST_F(WindowGallery, Resize) { modalOfCommand("resize", "ResizeWindow", processedResult()); }
TEST_F(WindowGallery, MirrorBall) { modalOfCommand("remap", "RemapWindow", processedResult()); }

TEST_F(WindowGallery, HDRViewer) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  command("showHDRViewer", imageWindow(doc));
  picture(visibleWindow(QStringLiteral("HDRViewer")), QStringLiteral("HDRViewer"));
}

// The HDR viewer's help disclosure: a click on it (as the desktop gives it) hides the help and
// its triangle then points right; a second click shows the help and it points down.
TEST_F(WindowGallery, HDRViewerHelpTriangleFollowsTheHelp) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  command("showHDRViewer", imageWindow(doc));
  QWidget* viewer = visibleWindow(QStringLiteral("HDRViewer"));
  ASSERT_NE(viewer, nullptr);
  auto* triangle = viewer->findChild<QToolButton*>(QStringLiteral("disclHDRHelp"));
  auto* help = viewer->findChild<QWidget*>(QStringLiteral("txtHDRHelp"));
  ASSERT_TRUE(triangle && help);
  for (int click = 0; click < 2; ++click) {
    const bool shown = help->isVisible();
    QTest::mouseClick(viewer->windowHandle(), Qt::LeftButton, {}, triangle->mapTo(viewer, triangle->rect().center()));
    QCoreApplication::processEvents();
    EXPECT_EQ(help->isVisible(), !shown) << click;
    EXPECT_EQ(triangle->arrowType(), help->isVisible() ? Qt::DownArrow : Qt::RightArrow) << click;
  }
  picture(viewer, QStringLiteral("HDRViewer-help"));
}

// File > Open of the sample camera raw file: its "RAW Processing Options" dialog and the
// white-balance quick view that its preview button opens over it.
TEST_F(WindowGallery, RawProcessingAndItsPreview) {
  prompts_->expectOpenPanel(QStringList{QStringLiteral(VT_DATA_DIR "/raw/IMG_5952.CR2")});
  prompts_->expectModal([this](WindowController& wc) {
    picture(wc.window(), QStringLiteral("RawProcessing"));
    // The options follow one another row by row; the room left over lies above the buttons.
    QWidget* above = nullptr;
    for (const char* name : {"cmbWB", "cmbOutColor", "chkCA", "chkNR", "chkEnableFusion"}) {
      auto* row = wc.window()->findChild<QWidget*>(QLatin1String(name));
      ASSERT_NE(row, nullptr) << name;
      if (above) EXPECT_LE(row->y() - above->geometry().bottom(), 12) << name;
      above = row;
    }
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnPreviewWB")));
    QDialog* sheet = nullptr;
    for (QDialog* d : wc.window()->findChildren<QDialog*>())
      if (d->isVisible()) sheet = d;
    ASSERT_NE(sheet, nullptr);
    picture(sheet, QStringLiteral("RawPreview"));
    press(sheet->findChild<QPushButton*>(QStringLiteral("btnPreviewCancel")));
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnCancel")));
  });
  // A cancelled conversion leaves no document and asks nothing more.
  QWidget anchor;
  command("openDocument", &anchor);
}

// ------------------------------------------------------------- tone mapping

TEST_F(WindowGallery, SettingsPanelSingleWindow) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  // The preset column as it stands once its thumbnails are drawn.
  ASSERT_TRUE(thumbnailsDrawn(dynamic_cast<presets::PresetPanelDriver*>(panel->panel().presetsController())));
  picture(panel->window(), QStringLiteral("PreviewAndAdjust"));
  // In lighting-effects mode the five lighting buttons take the slider's row, each with its
  // picture above its title.
  auto* mode = panel->outlet<QCheckBox>("chkCont");
  ASSERT_NE(mode, nullptr);
  mode->click();
  ASSERT_TRUE(panel->outlet<QAbstractButton>("btnSmoothingM")->isVisible());
  for (const char* name : {"btnSmoothingVH", "btnSmoothingH", "btnSmoothingM", "btnSmoothingL", "btnSmoothingVL"})
    EXPECT_TRUE(panel->outlet<QAbstractButton>(name)->property("pictureAboveTitle").toBool()) << name;
  picture(panel->window(), QStringLiteral("PreviewAndAdjust-lighting"));
}

// The single window for a radiance file opened alone: "Exposure Fusion" needs the photos of a
// merge, and is off.
TEST_F(WindowGallery, SettingsPanelOfASingleHDRImage) {
  MyDocument* doc = openedRadianceImage(*frame_);
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  QWidget* window = panel->window();
  auto* fusion = window->findChild<QRadioButton*>(QStringLiteral("mtrProcessRow1"));
  ASSERT_NE(fusion, nullptr);
  EXPECT_FALSE(fusion->isEnabled());
  picture(window, QStringLiteral("PreviewAndAdjust-single-HDR"));
  // A click on it changes nothing.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, fusion->mapTo(window, QPoint(8, fusion->height() / 2)));
  EXPECT_FALSE(fusion->isChecked());
}

TEST_F(WindowGallery, SettingsPanelAndPreviewWindows) {
  store(QStringLiteral("InterfaceMode"), 1);
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  picture(panel->window(), QStringLiteral("SettingsAdjustments"));
  picture(visibleWindow(QStringLiteral("ToneMappingPreview")), QStringLiteral("ToneMappingPreview"));
}

// A click on the single window's preview opens the loupe at full size over that spot.
TEST_F(WindowGallery, PreviewLoupe) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  QWidget* view = panel->outlet<QWidget>("previewView");
  ASSERT_NE(view, nullptr);
  const QPoint middle = view->rect().center();
  QTest::mouseMove(view, middle);
  QTest::mouseClick(view, Qt::LeftButton, {}, middle);
  ASSERT_TRUE(test::serveUntilDone([] { return WindowController::visibleControllerNamed(QStringLiteral("TMPreviewLoupe")); }));
  picture(visibleWindow(QStringLiteral("TMPreviewLoupe")), QStringLiteral("TMPreviewLoupe"));
}

// How far the picture a zoom button draws stands out from what lies under it: the lightness of
// the button's most common pixel (its face, or the window behind a flat button) against the
// pixel that differs most from it.
int inkOf(QWidget* button) {
  const QImage img = button->grab().toImage();
  std::vector<int> all;
  for (int y = 3; y < img.height() - 3; ++y)
    for (int x = 3; x < img.width() - 3; ++x) all.push_back(QColor(img.pixel(x, y)).lightness());
  std::vector<int> sorted = all;
  std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
  const int face = sorted[sorted.size() / 2];
  int most = 0;
  for (int l : all) most = std::max(most, std::abs(l - face));
  return most;
}

// The zoom buttons of `window` show their pictures clearly: strongly while a button acts,
// plainly but fainter once it cannot. Returns how many buttons were found off.
int expectZoomPicturesClear(QWidget* window) {
  std::optional<int> on, off;
  for (const char* name : {"btnZoomMinus", "btnZoomPlus"}) {
    auto* b = window->findChild<QAbstractButton*>(QLatin1String(name));
    EXPECT_NE(b, nullptr) << name;
    if (!b) continue;
    const int ink = inkOf(b);
    EXPECT_GE(ink, b->isEnabled() ? 150 : 50) << name << (b->isEnabled() ? " on" : " off");
    (b->isEnabled() ? on : off) = ink;
  }
  if (on && off) EXPECT_GE(*on - *off, 60) << "on " << *on << ", off " << *off;
  return off ? 1 : 0;
}

// The preview's zoom buttons: at the smallest preview, minus is off and plus on.
TEST_F(WindowGallery, ZoomButtonsAreClearlyDrawn) {
  store(QStringLiteral("InterfaceMode"), 1);
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  ASSERT_NE(toneMapping(doc), nullptr);
  QWidget* preview = visibleWindow(QStringLiteral("ToneMappingPreview"));
  ASSERT_NE(preview, nullptr);
  QCoreApplication::processEvents();
  EXPECT_FALSE(preview->findChild<QAbstractButton*>(QStringLiteral("btnZoomMinus"))->isEnabled());
  EXPECT_TRUE(preview->findChild<QAbstractButton*>(QStringLiteral("btnZoomPlus"))->isEnabled());
  EXPECT_EQ(expectZoomPicturesClear(preview), 1);
}

// The single window's zoom buttons start with their definition's pictures, both acting.
TEST_F(WindowGallery, ZoomButtonsOfTheSingleWindowShowTheirPictures) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(expectZoomPicturesClear(panel->window()), 0);
}

TEST_F(WindowGallery, PresetThumbnails) {
  store(QStringLiteral("InterfaceMode"), 1);
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  command("viewPresetThumbnails", panel->window());
  auto* thumbnails = dynamic_cast<presets::PresetThumbnails*>(
      WindowController::visibleControllerNamed(QStringLiteral("PresetThumbnails")));
  ASSERT_TRUE(thumbnailsDrawn(thumbnails));
  picture(visibleWindow(QStringLiteral("PresetThumbnails")), QStringLiteral("PresetThumbnails"));
}

TEST_F(WindowGallery, HistogramBesideTheSettingsPanel) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  command("viewHistogram", panel->window());
  QWidget* histogram = visibleWindow(QStringLiteral("HistoSettings"));
  picture(histogram, QStringLiteral("HistoSettings"));
  // It opens beside the settings window, over none of its controls.
  ASSERT_NE(histogram, nullptr);
  const QRect h = histogram->frameGeometry(), p = panel->window()->frameGeometry();
  EXPECT_FALSE(h.intersects(p)) << "histogram " << h.x() << "," << h.y() << " " << h.width() << "x" << h.height()
                                << ", settings " << p.x() << "," << p.y() << " " << p.width() << "x" << p.height();
}

TEST_F(WindowGallery, FinishingTouch) {
  store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("YES"));
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  press(panel->outlet<QAbstractButton>("btnProcess"));
  ASSERT_TRUE(test::serveUntilDone([] { return WindowController::visibleControllerNamed(QStringLiteral("FinalTouch")); }));
  QWidget* window = visibleWindow(QStringLiteral("FinalTouch"));
  picture(window, QStringLiteral("FinalTouch"));
  // The window is as high as its shown tab needs: the check box row follows the tab's bottom.
  ASSERT_NE(window, nullptr);
  auto* tab = window->findChild<QTabWidget*>(QStringLiteral("tabFinalTouch"));
  auto* show = window->findChild<QCheckBox*>(QStringLiteral("chkDoShow"));
  ASSERT_TRUE(tab && show);
  EXPECT_LE(show->mapTo(window, QPoint()).y() - tab->mapTo(window, QPoint(0, tab->height())).y(), 40);
}

// The settings stored in a processed image, shown by "Embedded Settings".
TEST_F(WindowGallery, EmbeddedSettings) {
  MyDocument* doc = processedResult();
  ASSERT_NE(doc, nullptr);
  command("getEmbeddedSettings", imageWindow(doc));
  picture(visibleWindow(QStringLiteral("EmbeddedSettings")), QStringLiteral("EmbeddedSettings"));
}

// ------------------------------------------------------------- the application's windows

TEST_F(WindowGallery, Preferences) {
  QWidget anchor;
  command("showPreferences", &anchor);
  QWidget* window = visibleWindow(QStringLiteral("Preferences"));
  picture(window, QStringLiteral("Preferences"));
  // The pop-up of what several files opened at once do is off while its box is.
  ASSERT_NE(window, nullptr);
  auto* bypass = window->findChild<QCheckBox*>(QStringLiteral("chkBypassDragDialog"));
  auto* what = window->findChild<QComboBox*>(QStringLiteral("cmbMultipleDragProcess"));
  ASSERT_TRUE(bypass && what);
  EXPECT_FALSE(bypass->isChecked());
  EXPECT_FALSE(what->isEnabled());
  // Each of its other tabs as well.
  auto* tabs = window->findChild<QTabWidget*>();
  ASSERT_NE(tabs, nullptr);
  for (int i = 1; i < tabs->count(); ++i) {
    tabs->setCurrentIndex(i);
    picture(window, QStringLiteral("Preferences-%1").arg(i));
  }
}

TEST_F(WindowGallery, WorkflowShortcutsGuided) {
  ASSERT_EQ(prefs().intForKey(QStringLiteral("InterfaceMode"), 0), 0);
  frame_->delegate().showOverview();
  picture(visibleWindow(QStringLiteral("Overview")), QStringLiteral("Overview-guided"));
}

TEST_F(WindowGallery, WorkflowShortcuts) {
  store(QStringLiteral("InterfaceMode"), 1);
  QWidget anchor;
  command("showOverview", &anchor);
  picture(visibleWindow(QStringLiteral("Overview")), QStringLiteral("Overview"));
}

TEST_F(WindowGallery, Batch) {
  QWidget anchor;
  command("processBatch", &anchor);
  picture(visibleWindow(QStringLiteral("Batch")), QStringLiteral("Batch"));
}

// The batch window's four option sheets, each opened by its own button, and the settings
// editor that "Custom settings" opens from the process-list sheet.
TEST_F(WindowGallery, BatchSheetsAndSettingsEditor) {
  QWidget anchor;
  command("processBatch", &anchor);
  QWidget* batch = visibleWindow(QStringLiteral("Batch"));
  ASSERT_NE(batch, nullptr);
  const struct {
    const char* button;
    const char* sheet;
  } sheets[] = {{"btnMorePreprocessingOptions", "hdrPanel"},
                {"btnAdvancedOptions", "advancedPanel"},
                {"btnNaming", "namingPanel"},
                {"btnAddUpdateSettings", "adjustPanel"}};
  for (const auto& s : sheets) {
    auto* button = batch->findChild<QPushButton*>(QLatin1String(s.button));
    ASSERT_NE(button, nullptr) << s.button;
    button->setEnabled(true);  // some open only in a mode; the sheet is the same
    press(button);
    QDialog* sheet = nullptr;
    for (QDialog* d : batch->window()->findChildren<QDialog*>(QLatin1String(s.sheet)))
      if (d->isVisible()) sheet = d;
    ASSERT_NE(sheet, nullptr) << s.sheet;
    picture(sheet, QStringLiteral("Batch-") + QLatin1String(s.sheet));
    if (QLatin1String(s.sheet) == QLatin1String("adjustPanel")) {
      expectModalPicture(QStringLiteral("BatchSettingsAdjustment"));
      press(sheet->findChild<QPushButton*>(QStringLiteral("btnMultSettingsSetCustom")));
    }
    sheet->done(0);
  }
}

TEST_F(WindowGallery, BatchConvert) {
  QWidget anchor;
  command("batchConvert", &anchor);
  picture(visibleWindow(QStringLiteral("BatchConvert")), QStringLiteral("BatchConvert"));
}

// The progress window as an operation shows it: its text light on the dark window, the bar a
// track a shade lighter than the window with the done part in it.
TEST_F(WindowGallery, Progress) {
  ProgressController progress;
  progress.showWindow();
  progress.setProgress(QStringLiteral("Reducing noise..."), 40.0);
  QWidget* window = progress.window();
  picture(window, QStringLiteral("Progress"));
  auto* text = window->findChild<QLineEdit*>(QStringLiteral("txtProgress"));
  ASSERT_NE(text, nullptr);
  const int background = window->palette().color(QPalette::Window).lightness();
  EXPECT_GE(text->palette().color(QPalette::Text).lightness() - background, 100);
  EXPECT_LE(std::abs(text->palette().color(QPalette::Base).lightness() - background), 10);
}
TEST_F(WindowGallery, SeveralFiles) { showDirect<MultipleDragMessage>(QStringLiteral("MultipleDragMessage")); }
TEST_F(WindowGallery, LargeFile) { showDirect<LargeFileMessageController>(QStringLiteral("LargeFileMessage")); }
TEST_F(WindowGallery, SingleImage) { showDirect<SingleImageMessageController>(QStringLiteral("SingleImageMessage")); }
TEST_F(WindowGallery, CropAttention) { showDirect<AttentionController>(QStringLiteral("CropMessage")); }
TEST_F(WindowGallery, UpdateList) { showDirect<UpdateListController>(QStringLiteral("UpdateList")); }

// A 32-bit document of a small radiance file (400 x 313), opened as File > Open opens it.
MyDocument* openedRadianceImage(ApplicationFrame& frame) {
  if (!frame.delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Tigers.hdr"))) return nullptr;
  const auto docs = test::openAppDocuments();
  return docs.size() == 1 ? docs[0] : nullptr;
}

// ------------------------------------------------------------- Return and Esc

// "Load Bracketed Photos..." with the still-life bracket, `atPhotos` run in its window once
// the photos are listed (it ends the run): the merge options of the document it opened, set
// to merge without alignment and with deghosting; nullptr when none opened.
PreprocessingController* mergeOptionsWithDeghosting(vt::testing::ScriptedPrompts& prompts, ApplicationFrame& frame,
                                                    const std::function<void(WindowController&)>& atPhotos) {
  prompts.expectModal([atPhotos](WindowController& wc) {
    QTest::mouseClick(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")), Qt::LeftButton);
    atPhotos(wc);
  });
  prompts.expectOpenPanel(QStringList{test::kBracket + "ev+0.tif", test::kBracket + "ev-3.tif", test::kBracket + "ev-6.tif"});
  frame.menu().action(QStringLiteral("radianceMap"))->trigger();
  const auto docs = test::openAppDocuments();
  if (docs.size() != 1) return nullptr;
  auto* options = dynamic_cast<PreprocessingController*>(docs[0]->windowControllerNamed(QStringLiteral("PreprocessingOptions")));
  if (!options || !options->isWindowVisible()) return nullptr;
  options->window()->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(false);
  options->window()->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(true);
  return options;
}

// The deghosting options that the merge options open, `script` run in them (it ends their run),
// as the still-life bracket goes from "Load Bracketed Photos..." to the merge.
void runDeghostingOptions(vt::testing::ScriptedPrompts& prompts, ApplicationFrame& frame,
                          std::function<void(WindowController&)> script) {
  PreprocessingController* options = mergeOptionsWithDeghosting(prompts, frame, [](WindowController& wc) {
    QTest::mouseClick(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
  });
  ASSERT_NE(options, nullptr);
  prompts.expectModal(std::move(script));
  QTest::mouseClick(options->window()->findChild<QPushButton*>(QStringLiteral("btnOK")), Qt::LeftButton);
  EXPECT_TRUE(test::serveUntilDone([&] { return !options->running(); }));
}

// Which button `key`, sent to `window` through its window handle as the desktop sends a key
// (to the window's focus control, then up to the window), pressed: the button's object name;
// "closed" when the window closed without a button; empty when nothing happened.
QString answerToKey(QWidget* window, Qt::Key key) {
  if (!window || !window->windowHandle()) return QStringLiteral("no window");
  QString pressed;
  QObject guard;
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
    QObject::connect(b, &QAbstractButton::clicked, &guard, [&pressed, name = b->objectName()] {
      if (pressed.isEmpty()) pressed = name;
    });
  QPointer<QWidget> alive = window;
  // Only the press: the button acts on it, and the window may be gone before a release.
  QTest::keyEvent(QTest::Press, window->windowHandle(), key);
  QCoreApplication::processEvents();
  if (pressed.isEmpty() && (!alive || !alive->isVisible())) return QStringLiteral("closed");
  return pressed;
}

// A window of a modal run shown application-modal, as the program's modal runs show it (the
// scripted runs show it as it is).
void runAsTheProgramRunsIt(QWidget* window) {
  window->hide();
  window->setWindowModality(Qt::ApplicationModal);
  window->show();
  QTest::qWaitForWindowExposed(window);
}

const char* keyName(Qt::Key key) { return key == Qt::Key_Escape ? "Esc" : "Return"; }

class DialogKeys : public WindowGallery {
 protected:
  // The answer to `key` in the next modal run (the run is abandoned after, if it is still on).
  void expectKeyInRun(Qt::Key key, QString* answer) {
    prompts_->expectModal([this, key, answer](WindowController& wc) {
      runAsTheProgramRunsIt(wc.window());
      // Placed over the window it belongs to, whole on the screen.
      const QStringList where = placementProblems(wc.window());
      EXPECT_TRUE(where.isEmpty()) << wc.windowNibName().toStdString() << ": " << where.join(QStringLiteral("; ")).toStdString();
      *answer = answerToKey(wc.window(), key);
      prompts_->abortModal();  // the first stop of a run counts: a pressed button's stands
    });
  }
  static constexpr Qt::Key kKeys[] = {Qt::Key_Escape, Qt::Key_Return};

  // Each message the program runs modally: Return presses its default button, Esc its cancel
  // button (the only button of a message that has one).
  void messages() {
    const struct {
      const char* name;
      std::function<std::unique_ptr<WindowController>()> make;
      const char* onEsc;
      const char* onReturn;
    } cases[] = {
        {"MultipleDragMessage", [] { return std::make_unique<MultipleDragMessage>(); }, "btnCancel", "btnOK"},
        {"LargeFileMessage", [] { return std::make_unique<LargeFileMessageController>(); }, "btnNo", "btnYes"},
        {"SingleImageMessage", [] { return std::make_unique<SingleImageMessageController>(); }, "btnCancel", "btnOK"},
        {"CropMessage", [] { return std::make_unique<AttentionController>(); }, "btnOK", "btnOK"},
        {"UpdateList", [] { return std::make_unique<UpdateListController>(); }, "btnOK", "btnOK"},
    };
    for (const auto& c : cases) {
      for (Qt::Key key : kKeys) {
        std::unique_ptr<WindowController> wc = c.make();
        QString answer;
        expectKeyInRun(key, &answer);
        vt::platform::Prompts::current().runModal(*wc);
        EXPECT_EQ(answer.toStdString(), key == Qt::Key_Escape ? c.onEsc : c.onReturn) << c.name << " " << keyName(key);
      }
    }
  }

  // The modal windows of a document's commands, and its inspectors that Esc closes as Ctrl+W
  // does.
  void documentWindows() {
    MyDocument* doc = processedResult();
    ASSERT_NE(doc, nullptr);
    const struct {
      const char* command;
      const char* onEsc;
      const char* onReturn;  // nullptr: not pressed here (the command's work is not this test's)
    } modal[] = {{"viewHistogram", "histOK", "histOK"}, {"resize", "btnCancel", nullptr}, {"remap", "btnCancel", nullptr}};
    for (const auto& c : modal) {
      for (Qt::Key key : kKeys) {
        if (key == Qt::Key_Return && !c.onReturn) continue;
        QString answer;
        expectKeyInRun(key, &answer);
        command(c.command, imageWindow(doc));
        EXPECT_EQ(answer.toStdString(), key == Qt::Key_Escape ? c.onEsc : c.onReturn) << c.command << " " << keyName(key);
      }
    }
    for (const auto& [selector, nib] : {std::pair{"getImageInfo", "ImageProperty"}, {"getEmbeddedSettings", "EmbeddedSettings"}}) {
      command(selector, imageWindow(doc));
      EXPECT_EQ(answerToKey(visibleWindow(QLatin1String(nib)), Qt::Key_Escape).toStdString(), "closed") << nib;
    }
    // Return in the resize dialog resizes: its default button.
    QString answer;
    expectKeyInRun(Qt::Key_Return, &answer);
    command("resize", imageWindow(doc));
    EXPECT_EQ(answer.toStdString(), "btnOK") << "resize Return";
    EXPECT_TRUE(test::serveUntilDone([&] { return doc->fenetreModaleEnCours() == MenuAccessState::kFree; }));
  }
};

TEST_F(DialogKeys, Messages) { messages(); }
TEST_F(DialogKeys, DocumentWindows) { documentWindows(); }

// The same on a laptop's 1366 x 768 screen.
class SmallScreenDialogKeys : public DialogKeys {
 protected:
  void SetUp() override {
    DialogKeys::SetUp();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 740)}});
  }
};
TEST_F(SmallScreenDialogKeys, Messages) { messages(); }
TEST_F(SmallScreenDialogKeys, DocumentWindows) { documentWindows(); }

TEST_F(DialogKeys, Histogram32) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  for (Qt::Key key : kKeys) {
    QString answer;
    expectKeyInRun(key, &answer);
    command("viewHist32", imageWindow(doc));
    EXPECT_EQ(answer.toStdString(), "histOK") << keyName(key);
  }
}

TEST_F(DialogKeys, Preferences) {
  QWidget anchor;
  command("showPreferences", &anchor);
  EXPECT_EQ(answerToKey(visibleWindow(QStringLiteral("Preferences")), Qt::Key_Escape).toStdString(), "closed");
}

// "Load Bracketed Photos...": Esc cancels it; with the photos chosen, Return presses OK (the
// default button once there are photos); the merge options' Return starts the merge, and Esc
// in the deghosting options that it opens presses their Cancel.
TEST_F(DialogKeys, MergeRoad) {
  QAction* load = frame_->menu().action(QStringLiteral("radianceMap"));
  ASSERT_NE(load, nullptr);
  QString answer;
  expectKeyInRun(Qt::Key_Escape, &answer);
  load->trigger();
  EXPECT_EQ(answer.toStdString(), "btnCancel") << "Load Bracketed Photos, Esc";
  EXPECT_TRUE(test::openAppDocuments().empty());

  answer.clear();
  PreprocessingController* options = mergeOptionsWithDeghosting(*prompts_, *frame_, [&](WindowController& wc) {
    answer = answerToKey(wc.window(), Qt::Key_Return);
    prompts_->abortModal();
  });
  EXPECT_EQ(answer.toStdString(), "btnOK") << "Load Bracketed Photos, Return";
  ASSERT_NE(options, nullptr);
  QString deghosting;
  expectKeyInRun(Qt::Key_Escape, &deghosting);
  EXPECT_EQ(answerToKey(options->window(), Qt::Key_Return).toStdString(), "btnOK") << "merge options, Return";
  EXPECT_TRUE(test::serveUntilDone([&] { return !options->running(); }));
  EXPECT_EQ(deghosting.toStdString(), "btnCancel") << "deghosting options, Esc";
}

// Finishing Touch: Return presses its "Done".
TEST_F(DialogKeys, FinishingTouch) {
  store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("YES"));
  MyDocument* doc = openedRadianceImage(*frame_);
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  press(panel->outlet<QAbstractButton>("btnProcess"));
  ASSERT_TRUE(test::serveUntilDone([] { return WindowController::visibleControllerNamed(QStringLiteral("FinalTouch")); }));
  EXPECT_EQ(answerToKey(visibleWindow(QStringLiteral("FinalTouch")), Qt::Key_Return).toStdString(), "btnDone");
  EXPECT_TRUE(test::serveUntilDone([&] {
    return doc->hasWinCtrl(QStringLiteral("Progress")) < 0 && doc->fenetreModaleEnCours() == MenuAccessState::kFree;
  }));
}

// The batch window: Esc presses its Cancel.
TEST_F(DialogKeys, Batch) {
  QWidget anchor;
  command("processBatch", &anchor);
  EXPECT_EQ(answerToKey(visibleWindow(QStringLiteral("Batch")), Qt::Key_Escape).toStdString(), "btnCancel");
}

// ------------------------------------------------------------- the checks themselves

// Tabs whose titles need more room than their row has scroll behind arrows: the check finds
// them, and the compact tabs the histogram and preset windows fall back to show them whole.
// ------------------------------------------------------------- a laptop's screen

// The windows that are largest at their default size, on a 1366 × 768 screen with a 28-point
// panel at the bottom: each is placed and sized to lie whole on the available area.
class SmallScreenGallery : public WindowGallery {
 protected:
  void SetUp() override {
    WindowGallery::SetUp();
    vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 740)}});
  }
};

// The deghosting options' table of photos at its default size: the three photos of the set
// show whole, with no scroll bar.
TEST_F(WindowGallery, DeghostingPhotoTableShowsThreePhotosWhole) {
  runDeghostingOptions(*prompts_, *frame_, [this](WindowController& wc) {
    QWidget* dialog = wc.window();
    press(dialog->findChild<QRadioButton*>(QStringLiteral("optDeghostAutomatic")));
    auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("tblSourcePhotoThumbnails"));
    ASSERT_NE(table, nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(table->rowCount(), 3);
    const QRect last = table->visualRect(table->model()->index(2, 0));
    EXPECT_LE(last.bottom(), table->viewport()->height() - 1) << "third row cut at " << table->viewport()->height();
    EXPECT_FALSE(table->verticalScrollBar()->isVisible());
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    press(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")));
  });
}

// The deghosting options' "Quick Tutorial", opened while the options run modally as the
// program runs them: it opens beside the dialog on a 1366 x 768 screen (covering none of it,
// its OK and Cancel included) and Esc in it closes it while the dialog stays.
TEST_F(SmallScreenGallery, DeghostingTutorialBesideItsDialog) {
  runDeghostingOptions(*prompts_, *frame_, [this](WindowController& wc) {
    QWidget* dialog = wc.window();
    runAsTheProgramRunsIt(dialog);
    auto* open = dialog->findChild<QPushButton*>(QStringLiteral("btnTutorialHtml"));
    ASSERT_TRUE(open && open->isEnabled());
    QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, open->mapTo(dialog, open->rect().center()));
    QWidget* help = nullptr;
    for (QWidget* w : QApplication::allWidgets())
      if (w->isWindow() && w->isVisible() && w->objectName() == QLatin1String("panelHelp")) help = w;
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
    QCoreApplication::processEvents();
    const QRect h = vt::platform::frameOf(help), d = vt::platform::frameOf(dialog);
    EXPECT_FALSE(h.intersects(d)) << "tutorial " << h.x() << "," << h.y() << " " << h.width() << "x" << h.height()
                                  << ", dialog " << d.x() << "," << d.y() << " " << d.width() << "x" << d.height();
    EXPECT_TRUE(placementProblems(help).isEmpty()) << placementProblems(help).join(QStringLiteral("; ")).toStdString();
    QTest::keyEvent(QTest::Press, help->windowHandle(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(help->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    help->close();
    press(dialog->findChild<QPushButton*>(QStringLiteral("btnCancel")));
  });
}

TEST_F(SmallScreenGallery, WorkflowShortcutsGuided) {
  frame_->delegate().showOverview();
  picture(visibleWindow(QStringLiteral("Overview")), QStringLiteral("1366x768-Overview-guided"));
}

TEST_F(SmallScreenGallery, DocumentAndSingleToneMappingWindow) {
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  picture(imageWindow(doc), QStringLiteral("1366x768-MyDocument"));
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  picture(panel->window(), QStringLiteral("1366x768-PreviewAndAdjust"));
}

TEST_F(SmallScreenGallery, SettingsPreviewPresetsAndFinishingTouch) {
  store(QStringLiteral("InterfaceMode"), 1);
  store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("YES"));
  MyDocument* doc = mergeBracket();
  ASSERT_NE(doc, nullptr);
  tonemap::SettingsPanelController* panel = toneMapping(doc);
  ASSERT_NE(panel, nullptr);
  picture(panel->window(), QStringLiteral("1366x768-SettingsAdjustments"));
  picture(visibleWindow(QStringLiteral("ToneMappingPreview")), QStringLiteral("1366x768-ToneMappingPreview"));
  command("viewPresetThumbnails", panel->window());
  if (auto* thumbnails = dynamic_cast<presets::PresetThumbnails*>(
          WindowController::visibleControllerNamed(QStringLiteral("PresetThumbnails")))) {
    ASSERT_TRUE(thumbnailsDrawn(thumbnails));
    picture(visibleWindow(QStringLiteral("PresetThumbnails")), QStringLiteral("1366x768-PresetThumbnails"));
  }
  press(panel->outlet<QAbstractButton>("btnProcess"));
  ASSERT_TRUE(test::serveUntilDone([] { return WindowController::visibleControllerNamed(QStringLiteral("FinalTouch")); }));
  picture(visibleWindow(QStringLiteral("FinalTouch")), QStringLiteral("1366x768-FinalTouch"));
}


// On a desktop (the window manager's title bar of 28 and borders of 1, a top panel of 27),
// on a large and on a small screen: each window that keeps its frame between openings is
// opened and closed five times in a row through the program's own commands. Its whole frame
// lies on the available area, no larger than it, and neither its size nor its place drifts.
TEST_F(WindowGallery, WindowsKeepTheirFrameOverFiveOpenings) {
  const QMargins titleBar(1, 28, 1, 1);
  vt::platform::setFrameMarginsForTesting(titleBar);
  store(QStringLiteral("InterfaceMode"), 1);
  store(QStringLiteral("ShowPostProcessWindow"), QStringLiteral("NO"));
  struct Row {
    const char* name;
    std::function<QWidget*()> open;
    std::function<void(QWidget*)> close;
  };
  MyDocument* doc = nullptr;
  tonemap::SettingsPanelController* panel = nullptr;
  const auto closeWindow = [](QWidget* w) { EXPECT_TRUE(w->close()); };
  const Row rows[] = {
      {"document window",
       [this]() -> QWidget* {
         if (!frame_->delegate().openFile(test::kBracket + QStringLiteral("ev-3.jpg"))) return nullptr;
         const auto docs = test::openAppDocuments();
         return docs.size() == 1 ? imageWindow(docs[0]) : nullptr;
       },
       [](QWidget*) {
         for (MyDocument* d : test::openAppDocuments()) d->close();
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
       }},
      {"merge options",
       [this]() -> QWidget* {
         prompts_->expectModal([this](WindowController& wc) {
           press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnLoad")));
           press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
         });
         prompts_->expectOpenPanel(QStringList{test::kBracket + "ev+0.jpg", test::kBracket + "ev-3.jpg", test::kBracket + "ev-6.jpg"});
         frame_->menu().action(QStringLiteral("radianceMap"))->trigger();
         return visibleWindow(QStringLiteral("PreprocessingOptions"));
       },
       [](QWidget* w) {
         w->close();
         for (MyDocument* d : test::openAppDocuments()) delete d;
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
       }},
      {"Adjustments",
       [&]() -> QWidget* {
         panel = toneMapping(doc);
         return panel ? panel->window() : nullptr;
       },
       closeWindow},
      {"Preview",
       [&]() -> QWidget* {
         panel = toneMapping(doc);
         return visibleWindow(QStringLiteral("ToneMappingPreview"));
       },
       [&](QWidget*) { closeWindow(panel->window()); }},
      {"Presets",
       [&]() -> QWidget* {
         panel = toneMapping(doc);
         command("viewPresetThumbnails", panel->window());
         auto* thumbnails = dynamic_cast<presets::PresetThumbnails*>(
             WindowController::visibleControllerNamed(QStringLiteral("PresetThumbnails")));
         // Once its thumbnails are drawn the panel is laid out again, by calls queued as the
         // run ends.
         const auto drawn = [thumbnails] {
           return thumbnails->isThumbRefreshingInProgress() == 0 && !thumbnails->shownThumbnails().empty();
         };
         if (!thumbnails || !presets::test::pumpUntil(drawn)) return nullptr;
         QCoreApplication::processEvents();
         return thumbnails->window();
       },
       [&](QWidget* w) {
         closeWindow(w);
         closeWindow(panel->window());
       }},
      {"Finishing Touch",
       [&]() -> QWidget* {
         command("postProcess", imageWindow(doc));
         return visibleWindow(QStringLiteral("FinalTouch"));
       },
       closeWindow},
  };
  const struct {
    QRect screen, available;
  } screens[] = {{{0, 0, 1920, 1200}, {0, 27, 1920, 1173}}, {{0, 0, 1366, 768}, {0, 27, 1366, 741}}};
  for (const auto& sc : screens) {
    vt::platform::setScreenOverrideForTesting(std::pair{sc.screen, sc.available});
    for (const Row& row : rows) {
      SCOPED_TRACE(QString("%1x%2 %3").arg(sc.screen.width()).arg(sc.screen.height()).arg(row.name).toStdString());
      // The tone-mapping windows work on a small radiance image; Finishing Touch on its result.
      if (QLatin1String(row.name) == QLatin1String("Adjustments")) doc = openedRadianceImage(*frame_);
      if (QLatin1String(row.name) == QLatin1String("Finishing Touch")) doc = processed(doc);
      const bool onDocument = QLatin1String(row.name) != QLatin1String("document window") &&
                              QLatin1String(row.name) != QLatin1String("merge options");
      if (onDocument) ASSERT_NE(doc, nullptr);
      QRect first;
      for (int opening = 0; opening < 5; ++opening) {
        SCOPED_TRACE(opening);
        QWidget* w = row.open();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QCoreApplication::processEvents();
        const QRect frame = w->geometry().marginsAdded(titleBar);
        EXPECT_TRUE(sc.available.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        if (opening == 0) first = frame;
        EXPECT_EQ(frame.size(), first.size()) << frame.width() << "x" << frame.height();
        EXPECT_EQ(frame.topLeft(), first.topLeft()) << frame.x() << "," << frame.y();
        row.close(w);
        QCoreApplication::processEvents();
      }
      if (QLatin1String(row.name) == QLatin1String("Finishing Touch")) {
        for (MyDocument* d : test::openAppDocuments()) delete d;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        doc = nullptr;
      }
    }
    // The deghosting window runs modally from the merge options: measured while it runs, then
    // cancelled, which abandons the merge.
    SCOPED_TRACE(QString("%1x%2 deghosting").arg(sc.screen.width()).arg(sc.screen.height()).toStdString());
    QRect first;
    for (int opening = 0; opening < 5; ++opening) {
      SCOPED_TRACE(opening);
      QWidget* options = rows[1].open();
      ASSERT_NE(options, nullptr);
      options->findChild<QCheckBox*>(QStringLiteral("chkAlign"))->setChecked(false);
      options->findChild<QCheckBox*>(QStringLiteral("chkGhost"))->setChecked(true);
      std::optional<QRect> seen;
      prompts_->expectModal([&](WindowController& wc) {
        QWidget* w = wc.window();
        if (QTest::qWaitForWindowExposed(w)) {
          QCoreApplication::processEvents();
          seen = w->geometry().marginsAdded(titleBar);
        }
        press(w->findChild<QPushButton*>(QStringLiteral("btnCancel")));
      });
      press(options->findChild<QPushButton*>(QStringLiteral("btnOK")));
      ASSERT_TRUE(test::serveUntilDone([&] { return seen.has_value() && prompts_->unansweredCount() == 0; }));
      EXPECT_TRUE(sc.available.contains(*seen)) << seen->x() << "," << seen->y() << " " << seen->width() << "x" << seen->height();
      if (opening == 0) first = *seen;
      EXPECT_EQ(*seen, first) << seen->x() << "," << seen->y() << " " << seen->width() << "x" << seen->height();
      for (MyDocument* d : test::openAppDocuments()) delete d;
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  vt::platform::setFrameMarginsForTesting(std::nullopt);
}

// The contrast check measures the rendered text: dark text on the dark windows' grey is
// found, light text passes, and a disabled control needs only 3:1.
TEST(WindowChecks, ContrastOfRenderedTexts) {
  QWidget window;
  window.resize(300, 120);
  applyDarkPalette(&window);
  auto* readable = new QLabel(QStringLiteral("Region selection"), &window);
  readable->setGeometry(10, 10, 200, 24);
  auto* dark = new QLabel(QStringLiteral("Curve"), &window);
  dark->setGeometry(10, 40, 200, 24);
  QPalette black = dark->palette();
  black.setColor(QPalette::WindowText, QColor(0x10, 0x10, 0x60));
  dark->setPalette(black);
  auto* off = new QCheckBox(QStringLiteral("Options"), &window);
  off->setGeometry(10, 70, 200, 24);
  off->setEnabled(false);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QStringList problems = contrastProblems(&window, window.grab().toImage());
  ASSERT_EQ(problems.size(), 1) << problems.join('\n').toStdString();
  EXPECT_TRUE(problems[0].startsWith(QStringLiteral("\"Curve\""))) << problems[0].toStdString();
  EXPECT_NEAR(contrastRatio(qRgb(0, 0, 0), qRgb(255, 255, 255)), 21.0, 1e-9);
  EXPECT_NEAR(contrastRatio(qRgb(0x4d, 0x4d, 0x4d), qRgb(0x4d, 0x4d, 0x4d)), 1.0, 1e-9);
}

// Tab titles are measured on their own faces: the dark windows' light grey text on the chosen
// tab's lighter face is found, and the dark palette's tab titles pass.
TEST(WindowChecks, ContrastOfTabTitles) {
  QWidget window;
  window.resize(300, 80);
  auto* tabs = new QTabWidget(&window);
  tabs->setGeometry(10, 10, 280, 60);
  tabs->addTab(new QWidget, QStringLiteral("Contrast"));
  tabs->addTab(new QWidget, QStringLiteral("Colors"));
  applyDarkPalette(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(contrastProblems(&window, window.grab().toImage()).isEmpty());
  QPalette faint = tabs->tabBar()->palette();
  faint.setColor(QPalette::WindowText, MiscUtils().frontLightColor());
  faint.setColor(QPalette::ButtonText, MiscUtils().frontLightColor());
  tabs->tabBar()->setPalette(faint);
  const QStringList problems = contrastProblems(&window, window.grab().toImage());
  ASSERT_FALSE(problems.isEmpty());
  EXPECT_TRUE(problems[0].startsWith(QStringLiteral("tab \"Contrast\""))) << problems.join('\n').toStdString();
}

TEST(WindowChecks, TabTitlesThatDoNotFitTheirRow) {
  QWidget window;
  window.setObjectName(QStringLiteral("window"));
  window.resize(260, 120);
  auto* tabs = new QTabWidget(&window);
  tabs->setObjectName(QStringLiteral("tabChannel"));
  for (const char* title : {"Luminance", "Red", "Green", "Blue"}) tabs->addTab(new QWidget, QString::fromLatin1(title));
  const int natural = tabs->tabBar()->sizeHint().width();
  tabs->setGeometry(0, 0, natural - 20, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(checks::problemsOf(&window).contains(QStringLiteral("tabChannel has its text cut off")));
  fitTabTitles(tabs);
  QCoreApplication::processEvents();
  EXPECT_TRUE(checks::problemsOf(&window).isEmpty()) << checks::problemsOf(&window).join(QStringLiteral("; ")).toStdString();
  tabs->setGeometry(0, 0, natural, 100);  // room enough: the check is quiet
  EXPECT_TRUE(checks::problemsOf(&window).isEmpty());
}

// A pop-up that shows nothing is found; once it shows its choice the check is quiet.
TEST(WindowChecks, BlankPopUps) {
  QWidget window;
  window.resize(300, 100);
  auto* button = new QToolButton(&window);
  button->setObjectName(QStringLiteral("cmbPreset"));
  button->setGeometry(10, 10, 120, 24);
  button->setMenu(new QMenu(button));
  button->menu()->addAction(QStringLiteral("Load Preset..."));
  auto* list = new QComboBox(&window);
  list->setObjectName(QStringLiteral("cmbEV"));
  list->setGeometry(150, 10, 120, 24);
  list->addItems({QStringLiteral("1"), QStringLiteral("2")});
  list->setCurrentIndex(-1);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(checks::problemsOf(&window),
            (QStringList{QStringLiteral("cmbPreset is a blank pop-up"), QStringLiteral("cmbEV is a blank pop-up")}));
  button->setText(QStringLiteral("Unlisted"));
  list->setCurrentIndex(0);
  EXPECT_TRUE(checks::problemsOf(&window).isEmpty()) << checks::problemsOf(&window).join(QStringLiteral("; ")).toStdString();
}

// A control hidden in a box that places its children itself leaves an empty row unless a shown
// control shares its rows; rows at the box's edge and a second hidden control of the same row
// are not reported again.
TEST(WindowChecks, EmptyRowsWhereHiddenControlsSit) {
  const struct {
    const char* name;
    int hiddenY;       // top of the hidden row (each row is 20 high)
    bool overlay;      // a shown control sits in the hidden row
    QStringList expected;
  } cases[] = {
      {"between two shown rows", 40, false, {QStringLiteral("sldHidden leaves an empty row in box")}},
      {"under a shown control", 40, true, {}},
      {"below every shown row", 130, false, {}},
  };
  for (const auto& c : cases) {
    QWidget window;
    window.resize(300, 200);
    auto* box = new QWidget(&window);
    box->setObjectName(QStringLiteral("box"));
    box->setGeometry(0, 0, 300, 160);
    auto* top = new QLabel(QStringLiteral("Lighting Adjustments"), box);
    top->setGeometry(10, 10, 200, 20);
    auto* bottom = new QCheckBox(QStringLiteral("Lighting Effects"), box);
    bottom->setGeometry(10, 70, 200, 20);
    auto* hidden = new QLabel(QStringLiteral("Strength"), box);
    hidden->setObjectName(QStringLiteral("sldHidden"));
    hidden->setGeometry(10, c.hiddenY, 100, 20);
    auto* twin = new QLabel(QStringLiteral("70"), box);  // the same row's value, hidden too
    twin->setGeometry(200, c.hiddenY, 60, 20);
    if (c.overlay) (new QPushButton(QStringLiteral("Surreal"), box))->setGeometry(120, c.hiddenY - 4, 80, 28);
    window.show();
    hidden->hide();
    twin->hide();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(checks::problemsOf(&window), c.expected) << c.name;
  }
}

// Two buttons with faces side by side and no room between them read as one button; a radio
// button's title ends with its text, so it may reach the next control.
TEST(WindowChecks, ButtonsThatTouch) {
  QWidget window;
  window.resize(300, 100);
  auto* preset = new QPushButton(QStringLiteral("Unlisted"), &window);
  preset->setObjectName(QStringLiteral("cmbPreset"));
  preset->setGeometry(10, 10, 120, 24);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), &window);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  cancel->setGeometry(130, 10, 64, 24);
  auto* option = new QRadioButton(QStringLiteral("Files"), &window);
  option->setGeometry(10, 50, 120, 24);
  auto* choose = new QPushButton(QStringLiteral("Choose..."), &window);
  choose->setGeometry(130, 50, 80, 24);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(checks::problemsOf(&window), QStringList{QStringLiteral("cmbPreset touches btnCancel")});
  cancel->move(136, 10);
  EXPECT_TRUE(checks::problemsOf(&window).isEmpty()) << checks::problemsOf(&window).join(QStringLiteral("; ")).toStdString();
}

// A button that draws its picture above its title needs the height of both: too low, its
// title counts as cut off.
TEST(WindowChecks, PictureAboveTitleNeedsRoomForBoth) {
  QWidget window;
  window.resize(200, 100);
  auto* button = new QPushButton(QStringLiteral("Surreal"), &window);
  button->setObjectName(QStringLiteral("btnSmoothingH"));
  QPixmap disc(14, 14);
  disc.fill(Qt::gray);
  button->setIcon(QIcon(disc));
  button->setIconSize(QSize(14, 14));
  button->setProperty("pictureAboveTitle", true);
  button->setGeometry(10, 10, 80, 26);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(checks::problemsOf(&window), QStringList{QStringLiteral("btnSmoothingH has its text cut off")});
  button->setGeometry(10, 10, 80, 40);
  EXPECT_TRUE(checks::problemsOf(&window).isEmpty()) << checks::problemsOf(&window).join(QStringLiteral("; ")).toStdString();
}

// A progress bar or a text field with its light track straight on a dark window reads as an
// empty white box: found, and quiet once the window has the dark progress look; a light field
// on a light window is no problem.
TEST(WindowChecks, LightFieldsOnADarkWindow) {
  QWidget window;
  window.resize(300, 80);
  QPalette dark = window.palette();
  dark.setColor(QPalette::Window, QColor(60, 60, 60));
  window.setPalette(dark);
  auto* bar = new QProgressBar(&window);
  bar->setObjectName(QStringLiteral("progressBar"));
  bar->setGeometry(10, 10, 200, 20);
  QPalette light = bar->palette();
  light.setColor(QPalette::Base, Qt::white);
  bar->setPalette(light);
  auto* text = new QLineEdit(&window);
  text->setObjectName(QStringLiteral("txtProgress"));
  text->setGeometry(10, 40, 200, 22);
  text->setPalette(light);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(checks::problemsOf(&window), (QStringList{QStringLiteral("progressBar is a light field on the dark window"),
                                                      QStringLiteral("txtProgress is a light field on the dark window")}));
  applyDarkProgressLook(&window);
  EXPECT_TRUE(checks::problemsOf(&window).isEmpty()) << checks::problemsOf(&window).join(QStringLiteral("; ")).toStdString();
  QPalette white = window.palette();
  white.setColor(QPalette::Window, QColor(236, 236, 236));
  window.setPalette(white);
  bar->setPalette(light);
  text->setPalette(light);
  EXPECT_TRUE(checks::problemsOf(&window).isEmpty()) << checks::problemsOf(&window).join(QStringLiteral("; ")).toStdString();
}

// A default button needs 12 pixels beside its title on each side; other buttons are left to
// the text check.
TEST(WindowChecks, DefaultButtonsGiveTheirTitleRoom) {
  const struct {
    bool isDefault;
    int room;  // width beyond the title's
    bool found;
  } cases[] = {{true, 8, true}, {true, 23, true}, {true, 24, false}, {false, 8, false}};
  for (const auto& c : cases) {
    QWidget window;
    window.resize(300, 80);
    auto* button = new QPushButton(QStringLiteral("Merge to HDR"), &window);
    button->setObjectName(QStringLiteral("btnOK"));
    button->setDefault(c.isDefault);
    button->setGeometry(10, 10, button->fontMetrics().horizontalAdvance(button->text()) + c.room, 32);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(checks::problemsOf(&window).contains(QStringLiteral("btnOK gives its title little room")), c.found)
        << "default " << c.isDefault << ", room " << c.room;
  }
}

// A tab whose shown page has its controls in the upper half only is found; a control lower
// down makes the check quiet.
TEST(WindowChecks, HalfEmptyTabs) {
  QWidget window;
  window.resize(300, 320);
  auto* tabs = new QTabWidget(&window);
  tabs->setObjectName(QStringLiteral("tabMethod"));
  tabs->setGeometry(10, 10, 280, 300);
  auto* page = new QWidget;
  tabs->addTab(page, QStringLiteral("Selective"));
  auto* top = new QCheckBox(QStringLiteral("Quick selection"), page);
  top->setGeometry(10, 10, 200, 22);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(checks::problemsOf(&window), QStringList{QStringLiteral("tabMethod leaves the lower half of its shown tab empty")});
  auto* lower = new QPushButton(QStringLiteral("Preview deghosting"), page);
  lower->setGeometry(10, page->height() / 2, 200, 28);
  lower->show();
  EXPECT_TRUE(checks::problemsOf(&window).isEmpty()) << checks::problemsOf(&window).join(QStringLiteral("; ")).toStdString();
}

// ------------------------------------------------------------- the plug-in

QStringList copyStillLife(const vt::testing::TempDir& dir) {
  QStringList files;
  for (const char* name : {"ev-6.tif", "ev-3.tif", "ev+0.tif"}) {
    const QString copy = QString::fromStdString(dir.file(name));
    EXPECT_TRUE(QFile::copy(test::kBracket + name, copy)) << name;
    files << copy;
  }
  return files;
}

// The plug-in runs inside its host: no application menu bar.
class PlugInGallery : public ::testing::Test {
 protected:
  // The photographer's desktop: a 1920 × 1200 screen.
  void SetUp() override { vt::platform::setScreenOverrideForTesting({{QRect(0, 0, 1920, 1200), QRect(0, 0, 1920, 1160)}}); }
  void TearDown() override { vt::platform::setScreenOverrideForTesting(std::nullopt); }
  void begin(std::function<void(WindowController&)> atOptions = {}) {
    host_.selectFiles(copyStillLife(dir_));
    session_.setUi(&window_);
    ASSERT_TRUE(session_.initWithAPIManager(&host_));
    prompts_.expectModal([atOptions](WindowController& wc) {
      if (atOptions) atOptions(wc);
      wc.window()->findChild<QCheckBox*>("chkAlign")->click();
      wc.window()->findChild<QPushButton*>("btnMerge")->click();
    });
    // The host asks for the window before it starts the session, as the photo library does.
    ASSERT_NE(session_.editWindow(), nullptr);
    vt::plugin::test_support::beginAndWaitForPreview(session_);
  }
  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir dir_;
  vt::testing::ScriptedPrompts prompts_;
  vt::plugin::FakeApertureHost host_;
  vt::plugin::VantoralEditPlugIn session_;
  vt::plugin::PlugInWindow window_{&session_};
};

TEST_F(PlugInGallery, EditWindow) {
  begin();
  // The preset column as it stands once its thumbnails are drawn.
  vt::plugin::test_wait::serveMainThreadUntil([&] {
    return session_.factoryViewArr() && !session_.factoryViewArr()->front().image.isNull() &&
           session_.thumbRefreshingInProgress() == 0;
  });
  QCoreApplication::processEvents();
  picture(session_.editWindow(), QStringLiteral("PlugIn-VantoralEditPlugIn"));
  // The five lighting-effect titles each have the room the style's margins want, in one row
  // inside the lighting box.
  QWidget* box = session_.editWindow()->findChild<QWidget*>(QStringLiteral("boxLS"));
  ASSERT_NE(box, nullptr);
  int right = 0;
  for (const char* name : {"btnSmoothingVH", "btnSmoothingH", "btnSmoothingM", "btnSmoothingL", "btnSmoothingVL"}) {
    auto* b = box->findChild<QPushButton*>(QLatin1String(name));
    ASSERT_NE(b, nullptr) << name;
    const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b);
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 2 * margin) << name;
    EXPECT_FALSE(b->icon().isNull()) << name;
    EXPECT_GT(b->x(), right) << name;
    EXPECT_EQ(b->y(), box->findChild<QPushButton*>(QStringLiteral("btnSmoothingVH"))->y()) << name;
    right = b->geometry().right();
  }
  EXPECT_LT(right, box->width());
  // The histogram's lines span its whole row, though it was first drawn before the window
  // was shown.
  auto* histogram = session_.editWindow()->findChild<HistoLumView*>(QStringLiteral("histView1"));
  ASSERT_NE(histogram, nullptr);
  ASSERT_FALSE(histogram->curHistoPath().empty());
  qreal farthest = 0;
  for (const QLineF& line : histogram->curHistoPath()) farthest = std::max({farthest, line.x1(), line.x2()});
  EXPECT_GE(farthest, histogram->width() - 2);
  // Its zoom buttons, flat on the dark window, show their pictures clearly too.
  expectZoomPicturesClear(session_.editWindow());
  // The lighting-effects mode check box follows the row that is shown (the slider now, the
  // buttons in lighting-effects mode) without an empty row between them.
  auto* mode = session_.editWindow()->findChild<QCheckBox*>(QStringLiteral("chkCont"));
  ASSERT_NE(mode, nullptr);
  const auto gapAboveMode = [&](const char* row) {
    return mode->y() - box->findChild<QWidget*>(QLatin1String(row))->geometry().bottom();
  };
  EXPECT_LE(gapAboveMode("sldSmoothingCont"), 20);
  // In lighting-effects mode the five buttons show, each with its picture above its title.
  mode->click();
  ASSERT_TRUE(box->findChild<QPushButton*>(QStringLiteral("btnSmoothingM"))->isVisible());
  EXPECT_LE(gapAboveMode("btnSmoothingM"), 10);
  for (const char* name : {"btnSmoothingVH", "btnSmoothingH", "btnSmoothingM", "btnSmoothingL", "btnSmoothingVL"})
    EXPECT_TRUE(box->findChild<QPushButton*>(QLatin1String(name))->property("pictureAboveTitle").toBool()) << name;
  picture(session_.editWindow(), QStringLiteral("PlugIn-VantoralEditPlugIn-lighting"));
  // At its minimum size, where the picture's area has the least room beside its buttons.
  session_.editWindow()->resize(session_.editWindow()->minimumSize());
  picture(session_.editWindow(), QStringLiteral("PlugIn-VantoralEditPlugIn-minimum"));
}

// The progress panel as the merge of the session's photos shows it.
TEST_F(PlugInGallery, ProgressPanel) {
  host_.selectFiles(copyStillLife(dir_));
  session_.setUi(&window_);
  ASSERT_TRUE(session_.initWithAPIManager(&host_));
  vt::plugin::test_support::expectMergeWithoutAlignment(prompts_);
  // The host asks for the window before it starts the session, as the photo library does.
  ASSERT_NE(session_.editWindow(), nullptr);
  session_.beginEditSession();
  QWidget* panel = window_.progressPanel();
  ASSERT_NE(panel, nullptr);
  auto* text = panel->findChild<QLabel*>(QStringLiteral("txtProgress"));
  ASSERT_NE(text, nullptr);
  // As it reads once the merge has said what it is doing.
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible() && !text->text().isEmpty(); }, 60000));
  picture(panel, QStringLiteral("PlugIn-panelProgress"));
  vt::plugin::test_wait::serveMainThreadUntil(
      [&] { return session_.tonemappedImageData().has_value() || session_.cntError() != 0; });
  session_.waitForPreprocessing();
}

// The noise question of a single photo's session, beside the edit window.
TEST_F(PlugInGallery, StartQuestion) {
  begin();
  prompts_.expectModal([this](WindowController& wc) {
    picture(wc.window(), QStringLiteral("PlugIn-StartQuestion"));
    wc.window()->findChild<QPushButton*>(QStringLiteral("btnNo"))->click();
  });
  EXPECT_EQ(window_.askYesNo(QStringLiteral("Do you want to reduce noise?"),
                             QStringLiteral("Click 'Yes' to apply a high quality noise reduction to your photo before "
                                            "tone mapping. This is particularly recommended if your photo is "
                                            "underexposed.\r\n\r\n(Note: You can choose not to show this prompt via "
                                            "the Preferences accessible from the plug-in)")),
            std::optional<bool>(false));
}

// The progress panel while Done's result is written, when a close can no longer cancel.
TEST_F(PlugInGallery, ProgressPanelWhileWriting) {
  begin();
  window_.showWritingResult();
  QWidget* panel = window_.progressPanel();
  ASSERT_NE(panel, nullptr);
  picture(panel, QStringLiteral("PlugIn-panelProgress-writing"));
  panel->hide();
}

TEST_F(PlugInGallery, MergeOptions) {
  begin([this](WindowController& wc) {
    picture(wc.window(), QStringLiteral("PlugIn-MergeToHDROptions"));
    // The edit window behind the options, before the merge, at its minimum size.
    QWidget* edit = session_.editWindow();
    edit->resize(edit->minimumSize());
    picture(edit, QStringLiteral("PlugIn-VantoralEditPlugIn-minimum-unmerged"));
  });
}

TEST_F(PlugInGallery, SavePreset) {
  vt::plugin::SavePresetSheet sheet;
  sheet.showWindow();
  picture(sheet.window(), QStringLiteral("PlugIn-panelSavePreset"));
}

// The preferences sheet as its button opens it: the stored choices, or the defaults.
TEST_F(PlugInGallery, Preferences) {
  begin();
  prompts_.expectModal([](WindowController& wc) {
    picture(wc.window(), QStringLiteral("PlugIn-panelPref"));
    wc.window()->findChild<QPushButton*>(QStringLiteral("btnPrefClose"))->click();
  });
  session_.editWindow()->findChild<QPushButton*>(QStringLiteral("btnPreferences"))->click();
}

}  // namespace
}  // namespace vt::app
