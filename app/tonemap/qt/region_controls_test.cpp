// Regions through the separate preview window's real widgets, offscreen, on a document merged
// from a synthetic bracket of three flat photos: selection mode, a freehand square dragged with
// mouse events, the contextual menu of photos by exposure value, the blend into the shown
// preview and its withdrawal, the regions handed to a full-size run, the magnetic lasso on a
// picture with one strong edge, and the selection-mode controls.
#include "app/tonemap/qt/region_controls.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPixmap>
#include <QMenu>
#include <QMouseEvent>

#include <cmath>
#include <fstream>
#include <memory>

#include "app/shell/MyDocument.h"
#include "app/tonemap/full_size_run.h"
#include "app/tonemap/qt/TMPreviewLoupe.h"
#include "app/tonemap/qt/ToneMappingPreview.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/region_test_fixture.h"
#include "platform/preferences.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::Preferences;

using namespace region_test;

struct RegionWindow : ::testing::Test {
  vt::testing::ScopedUserFolders folders;
  vt::testing::ScriptedPrompts prompts;
  vt::testing::TempDir dir;

  void SetUp() override { Preferences::standard().setString(QStringLiteral("ShowHistogram"), QStringLiteral("NO")); }
  void TearDown() override { ToneMappingPreview::setLoupeHooks({}, {}); }

  ToneMappingPreview* open(MyDocument& doc) {
    auto* tp = new ToneMappingPreview(doc);
    doc.addWindowController(tp);
    tp->setSettingsSource(this);
    tp->window();
    return tp;
  }
  static RegionControls* controlsOf(ToneMappingPreview* tp) { return tp->window()->findChild<RegionControls*>(); }
  template <class T>
  static T* child(ToneMappingPreview* tp, const char* name) {
    return tp->window()->findChild<T*>(QString::fromLatin1(name));
  }
};

TEST_F(RegionWindow, AFreehandSquareTakesTheDarkestPhotoInThePreviewAndAtFullSize) {
  auto doc = mergedDocument(dir.file("stack.source.temp"));
  ToneMappingPreview* tp = open(*doc);
  VTPreview* view = tp->previewView();
  RegionControls* controls = controlsOf(tp);
  ASSERT_NE(controls, nullptr);
  auto* chkSelective = child<QAbstractButton>(tp, "chkSelective");
  auto* cmbLasso = child<QComboBox>(tp, "cmbLasso");
  ASSERT_FALSE(cmbLasso->isVisibleTo(tp->window()));
  chkSelective->click();
  EXPECT_TRUE(cmbLasso->isVisibleTo(tp->window()));
  EXPECT_TRUE(cmbLasso->isEnabled());
  EXPECT_FALSE(child<QAbstractButton>(tp, "chkRefresh")->isVisibleTo(tp->window()));
  cmbLasso->setCurrentIndex(0);

  const QImage clean = view->image().copy();
  const double w = view->width(), h = view->height();
  const QRectF square(w * 0.3, h * 0.3, w * 0.4, h * 0.4);
  dragSquare(view, square);
  ASSERT_EQ(controls->selection().selectedRegions().size(), 1u);
  EXPECT_TRUE(child<QComboBox>(tp, "cmbMagnetRadius")->isEnabled());  // a region exists

  // Outside every region: no menu.
  EXPECT_EQ(rightClick(view, controls, {w * 0.1, h * 0.1}), nullptr);
  QMenu* menu = rightClick(view, controls, square.center());
  ASSERT_NE(menu, nullptr);
  QAction* darkest = item(menu, QStringLiteral("Replace with photo at EV  -2"));
  ASSERT_NE(darkest, nullptr);
  ASSERT_NE(item(menu, QStringLiteral("Replace with photo at EV + 2")), nullptr);
  ASSERT_NE(item(menu, QStringLiteral("Remove selection")), nullptr);
  darkest->trigger();
  menu->close();
  ASSERT_EQ(controls->selection().selectedRegions()[0].indexPhoto, 0);

  // Inside the square the preview takes the photo's colour; far outside it stays as it was.
  const QColor in = shownAt(view, square.center());
  const QColor before = clean.pixelColor(clean.width() / 2, clean.height() / 2);
  EXPECT_NEAR(in.red(), kColours[0][0], 12);
  EXPECT_NEAR(in.green(), kColours[0][1], 12);
  EXPECT_NEAR(in.blue(), kColours[0][2], 12);
  EXPECT_GT(std::abs(before.green() - kColours[0][1]), 40);
  for (QPointF far : {QPointF(3, 3), QPointF(w - 4, h - 4), QPointF(3, h - 4)}) {
    const QColor now = shownAt(view, far);
    const QColor was = clean.pixelColor(static_cast<int>(far.x() * clean.width() / w), static_cast<int>(far.y() * clean.height() / h));
    EXPECT_NEAR(now.green(), was.green(), 4) << far.x() << "," << far.y();
  }

  // The full-size run takes the regions and blends the photo at full resolution.
  ProcessSnapshot s;
  s.method = kMethodVada;
  tmparam_default(s.method, kKindRgbe, &s.settings);
  s.docType = kKindRgbe;
  s.width = kW;
  s.height = kH;
  s.spp = 3;
  s.nbProc = 2;
  s.keepAlive = doc->imageDataHDR();
  s.image = doc->imageDataHDR()->data();
  s.imageBytes = doc->imageDataHDR()->size();
  s.imagesCount = 3;
  s.bpsSourcePhotos = 8;
  s.sourceImagesDumpPath = doc->sourceImagesDumpPath().toStdString();
  takeSelectedRegions(doc.get(), &s);
  ASSERT_EQ(s.selectedRegions.size(), 1u);
  ProcessRunHost host;
  const ProcessOutcome o = hdrProcessedRep(s, host);
  ASSERT_GE(o.code, 0);
  const auto at = [&](int x, int y, int c) { return reinterpret_cast<const std::uint16_t*>(o.result->row(y))[x * 3 + c]; };
  // The pyramid mixes the coarsest levels across the outline: the middle moves most of the way
  // to the photo's colour, the far corners keep the method's result.
  ProcessSnapshot plain = s;
  plain.selectedRegions.clear();
  const ProcessOutcome p0 = hdrProcessedRep(plain, host);
  ASSERT_GE(p0.code, 0);
  const auto unblended = [&](int x, int y, int c) { return reinterpret_cast<const std::uint16_t*>(p0.result->row(y))[x * 3 + c]; };
  for (int c = 0; c < 3; ++c) {
    const int want = kColours[0][c] * 256;
    EXPECT_LT(std::abs(at(kW / 2, kH / 2, c) - want), std::abs(unblended(kW / 2, kH / 2, c) - want) / 2) << c;
    EXPECT_NEAR(at(3, 3, c), unblended(3, 3, c), 3 * 256) << c;
    EXPECT_NEAR(at(kW - 3, kH - 3, c), unblended(kW - 3, kH - 3, c), 3 * 256) << c;
  }

  // Choosing the checked photo again withdraws it: the clean render comes back exactly.
  menu = rightClick(view, controls, square.center());
  ASSERT_NE(menu, nullptr);
  darkest = item(menu, QStringLiteral("Replace with photo at EV  -2"));
  ASSERT_TRUE(darkest->isChecked());
  darkest->trigger();
  menu->close();
  EXPECT_EQ(view->image(), clean);
}

TEST_F(RegionWindow, RemovingTheOnlyAssignedRegionBesideAnOpenOneRestoresTheCleanPreview) {
  auto doc = mergedDocument(dir.file("stack.source.temp"));
  ToneMappingPreview* tp = open(*doc);
  VTPreview* view = tp->previewView();
  RegionControls* controls = controlsOf(tp);
  child<QAbstractButton>(tp, "chkSelective")->click();
  const QImage clean = view->image().copy();
  const double w = view->width(), h = view->height();
  const QRectF a(w * 0.1, h * 0.1, w * 0.3, h * 0.3);
  dragSquare(view, a);
  QMenu* menu = rightClick(view, controls, a.center());
  item(menu, QStringLiteral("Replace with photo at EV + 2"))->trigger();
  menu->close();
  EXPECT_NE(view->image(), clean);
  // A second, unassigned outline; then the assigned one is removed.
  const QRectF b(w * 0.6, h * 0.6, w * 0.3, h * 0.3);
  dragSquare(view, b);
  ASSERT_EQ(controls->selection().selectedRegions().size(), 2u);
  menu = rightClick(view, controls, a.center());
  item(menu, QStringLiteral("Remove selection"))->trigger();
  menu->close();
  ASSERT_EQ(controls->selection().selectedRegions().size(), 1u);
  EXPECT_EQ(view->image(), clean);
}

TEST_F(RegionWindow, TheMagneticLassoStoresAnOutlineOnTheEdge) {
  auto doc = mergedDocument(dir.file("stack.source.temp"), true);
  ToneMappingPreview* tp = open(*doc);
  VTPreview* view = tp->previewView();
  RegionControls* controls = controlsOf(tp);
  child<QAbstractButton>(tp, "chkSelective")->click();
  auto* cmbLasso = child<QComboBox>(tp, "cmbLasso");
  cmbLasso->setCurrentIndex(2);
  EXPECT_TRUE(child<QComboBox>(tp, "cmbMagnetRadius")->isEnabled());
  EXPECT_FALSE(child<QAbstractButton>(tp, "chkAutoMagnet")->isEnabled());
  ASSERT_TRUE(controls->selection().magnetMask());
  // A line drawn 6 pixels left of the middle edge, down and back up, closed at its start.
  const double w = view->width(), h = view->height();
  const double edgeX = w / 2;
  send(view, QEvent::MouseButtonPress, {edgeX - 6, h * 0.2}, Qt::LeftButton, Qt::LeftButton);
  for (int i = 0; i <= 60; ++i) send(view, QEvent::MouseMove, {edgeX - 6, h * (0.2 + 0.6 * i / 60)}, Qt::NoButton, Qt::LeftButton);
  for (int i = 0; i <= 60; ++i) send(view, QEvent::MouseMove, {edgeX - 6 - (i % 2), h * (0.8 - 0.6 * i / 60)}, Qt::NoButton, Qt::LeftButton);
  send(view, QEvent::MouseButtonRelease, {edgeX - 5, h * 0.2 + 1}, Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(controls->selection().selectedRegions().size(), 1u);
  const QPainterPath& outline = controls->selection().selectedRegions()[0].selectedBezierPath;
  // Every snapped point lies on the edge (the boundary columns of the map), not on the pointer.
  const double baseEdge = controls->selection().basePreviewSize().width() / 2;
  int onEdge = 0;
  for (int i = 1; i < outline.elementCount() - 1; ++i) onEdge += std::abs(outline.elementAt(i).x - baseEdge) <= 2;
  EXPECT_GE(onEdge, outline.elementCount() - 3);
  EXPECT_GT(outline.elementCount(), 5);
}

TEST_F(RegionWindow, AClickOutsideSelectionModeOpensTheLoupeWithTheRegionBlendedIn) {
  installLoupeWindow();
  auto doc = mergedDocument(dir.file("stack.source.temp"));
  ToneMappingPreview* tp = open(*doc);
  VTPreview* view = tp->previewView();
  RegionControls* controls = controlsOf(tp);
  auto* chkSelective = child<QAbstractButton>(tp, "chkSelective");
  chkSelective->click();
  const double w = view->width(), h = view->height();
  const QRectF square(w * 0.4, h * 0.4, w * 0.2, h * 0.2);
  dragSquare(view, square);
  QMenu* menu = rightClick(view, controls, square.center());
  item(menu, QStringLiteral("Replace with photo at EV  -2"))->trigger();
  menu->close();
  chkSelective->click();
  ASSERT_FALSE(controls->selection().selectionMode());

  // A click in the middle: one loupe window with the crop around it.
  const QPointF click = square.center();
  send(view, QEvent::MouseMove, click, Qt::NoButton, Qt::NoButton);
  send(view, QEvent::MouseButtonPress, click, Qt::LeftButton, Qt::LeftButton);
  send(view, QEvent::MouseButtonRelease, click, Qt::LeftButton, Qt::NoButton);
  const int i = doc->hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
  ASSERT_GE(i, 0);
  auto* loupe = dynamic_cast<TMPreviewLoupe*>(doc->windowControllers()[static_cast<std::size_t>(i)]);
  ASSERT_NE(loupe, nullptr);
  auto* imageView = loupe->window()->findChild<QLabel*>(QStringLiteral("loupeImageView"));
  const QImage shown = imageView->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
  ASSERT_EQ(shown.size(), QSize(400, 400));
  const QPointF p = view->toPreviewPoint(click);
  const CropOrigin origin = loupeCropOrigin(static_cast<float>(p.x()), static_cast<float>(p.y()), tp->previewSize().w,
                                            tp->previewSize().h, kW, kH);
  const auto direct = controls->loupe().calculateLoupeImage(origin, controls->selection().selectedRegions(),
                                                            controls->selection().basePreviewSize());
  ASSERT_TRUE(direct);
  EXPECT_EQ(shown, previewQImage(*direct));
  // The middle of the loupe lies in the region: it moves most of the way to the darkest photo's
  // colour (the pyramid mixes its coarsest levels with the surroundings).
  const auto plain = controls->loupe().calculateLoupeImage(origin, {}, controls->selection().basePreviewSize());
  ASSERT_TRUE(plain);
  const int plainGreen = previewQImage(*plain).pixelColor(200, 200).green();
  EXPECT_GT(std::abs(plainGreen - kColours[0][1]), 40);
  EXPECT_LT(std::abs(shown.pixelColor(200, 200).green() - kColours[0][1]), std::abs(plainGreen - kColours[0][1]) / 2);

  // A second click elsewhere refreshes the same window.
  const QPointF second(w * 0.2, h * 0.2);
  send(view, QEvent::MouseMove, second, Qt::NoButton, Qt::NoButton);
  send(view, QEvent::MouseButtonPress, second, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(doc->hasWinCtrl(QStringLiteral("TMPreviewLoupe")), i);
  EXPECT_NE(imageView->pixmap().toImage().convertToFormat(QImage::Format_RGB888), shown);

  // The note: method 2 has none (the window loses its height), method 1 brings it back.
  const int full = loupe->window()->height();
  auto* note = loupe->window()->findChild<QLabel*>(QStringLiteral("lblNote"));
  loupe->afficheLoupeImage(shown, 2);
  EXPECT_FALSE(note->isVisibleTo(loupe->window()));
  EXPECT_EQ(loupe->window()->height(), full - note->height());
  loupe->afficheLoupeImage(shown, 1);
  EXPECT_EQ(loupe->window()->height(), full);
  EXPECT_EQ(loupe->windowTitleForDocumentDisplayName(QStringLiteral("a")), QStringLiteral("Loupe - a"));

  // Closing it tells the preview: the loupe-only box goes off.
  auto* chkRefresh = child<QAbstractButton>(tp, "chkRefresh");
  loupe->performClose();
  EXPECT_FALSE(chkRefresh->isEnabled());
}

}  // namespace
}  // namespace vt::app::tonemap
