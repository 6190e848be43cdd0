// Regions and the loupe in the single window's preview, through the real settings panel of
// flavour 1 and its widgets (offscreen): selection mode from the window's own controls, a
// freehand square dragged with mouse events, the contextual menu of photos, the blend into the
// shown preview and its withdrawal, the regions handed to a full-size run, the loupe window
// opened and refreshed by clicks with the region blended in and its close reaching the panel,
// and a single image serving as its own photo in the preview and in the loupe.
#include "app/tonemap/qt/VTPreviewController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <cmath>
#include <memory>

#include "app/shell/MyDocument.h"
#include "app/tonemap/full_size_run.h"
#include "app/tonemap/qt/ProcessRun.h"
#include "app/tonemap/qt/SettingsPanelController.h"
#include "app/tonemap/qt/TMPreviewLoupe.h"
#include "app/tonemap/qt/ToneMappingPreview.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/region_controls.h"
#include "app/tonemap/qt/preview_window_test_support.h"
#include "app/tonemap/qt/region_test_fixture.h"
#include "platform/bitmap_rep.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"

namespace vt::app::tonemap {
namespace {

using namespace region_test;
using vt::platform::Preferences;

// A single 32-bit image of kW × kH with smooth gradients.
std::unique_ptr<MyDocument> singleHdrDocument() {
  std::vector<std::uint8_t> img(4ull * kW * kH);
  for (int y = 0; y < kH; ++y) {
    std::uint8_t* row = img.data() + 4ull * kW * y;
    for (int x = 0; x < kW; ++x) {
      row[x] = static_cast<std::uint8_t>(128 + (x * 127) / kW);
      row[kW + x] = static_cast<std::uint8_t>(128 + (y * 127) / kH);
      row[2 * kW + x] = 200;
      row[3 * kW + x] = 129;
    }
  }
  return test::rgbeDocument(kW, kH, img, 1);
}

// Photos derived from a single raw file: a 16-bit image (grey 200 throughout) with the three
// flat 8-bit photos of the merged document kept reduced and in a stack file.
std::unique_ptr<MyDocument> rawDerivedDocument(const std::string& stackPath) {
  auto doc = mergedDocument(stackPath);
  doc->setBps(16);
  doc->setImageDataHDR(nullptr);
  vt::platform::BitmapFormat f;
  f.width = kW, f.height = kH, f.bitsPerSample = 16, f.samplesPerPixel = 3, f.bitsPerPixel = 48;
  f.bytesPerRow = 6 * kW, f.colorSpaceName = "NSCalibratedRGBColorSpace";
  auto bmp = std::make_shared<vt::platform::BitmapRep>();
  if (vt::platform::BitmapRep::create(f, bmp.get()) != vt::platform::kDecodeOk) return nullptr;
  for (int y = 0; y < kH; ++y) {
    auto* row = reinterpret_cast<std::uint16_t*>(bmp->row(y));
    for (int i = 0; i < 3 * kW; ++i) row[i] = 200 << 8;
  }
  doc->setImageDataLDR(bmp);
  return doc;
}

struct SingleWindowRegions : test::SingleWindowTest {
  vt::testing::TempDir dir;

  void SetUp() override {
    SingleWindowTest::SetUp();
    installLoupeWindow();
  }
  void TearDown() override {
    SingleWindowTest::TearDown();
    ToneMappingPreview::setLoupeHooks({}, {});
    doc.reset();  // before the folder of its stack file goes
  }

  void open(std::unique_ptr<MyDocument> d) {
    doc = std::move(d);
    makePanel();
    // As the workspace wires it: the loupe's open and close reach the panel.
    showWithPreview([this](bool closed) { panel->panel().loupeClosed(closed); });
  }
  RegionControls* controls() { return preview->regionControls(); }
  TMPreviewLoupe* loupe() {
    const int i = doc->hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
    return i < 0 ? nullptr : dynamic_cast<TMPreviewLoupe*>(doc->windowControllers()[static_cast<std::size_t>(i)]);
  }
  // A click on the view at `at` (the pointer moved there first): the loupe it opens or refreshes.
  TMPreviewLoupe* clickForLoupe(QPoint at) {
    QTest::mouseMove(view(), at);
    QTest::mouseClick(view(), Qt::LeftButton, {}, at);
    return loupe();
  }
  static QImage loupeImage(TMPreviewLoupe* l) {
    return l->window()->findChild<QLabel*>(QStringLiteral("loupeImageView"))->pixmap().toImage().convertToFormat(QImage::Format_RGB888);
  }
  // The loupe a click at `pos` of the view asks for, rendered directly with the given regions.
  QImage directLoupe(QPointF pos, std::span<const SelectedRegion> regions) {
    const QPointF p = view()->toPreviewPoint(pos);
    const CropOrigin origin = loupeCropOrigin(static_cast<float>(p.x()), static_cast<float>(p.y()),
                                              preview->previewSize().w, preview->previewSize().h, kW, kH);
    const auto img = controls()->loupe().calculateLoupeImage(origin, regions, controls()->selection().basePreviewSize());
    return img ? previewQImage(*img) : QImage();
  }
};

TEST_F(SingleWindowRegions, ASquareTakesTheDarkestPhotoInThePreviewAndReachesTheFullSizeRun) {
  open(mergedDocument(dir.file("stack.source.temp")));
  VTPreview* v = view();
  ASSERT_NE(controls(), nullptr);
  auto* chkSelective = outlet<QAbstractButton>("chkSelective");
  auto* cmbLasso = outlet<QComboBox>("cmbLasso");
  ASSERT_FALSE(cmbLasso->isVisibleTo(panel->window()));
  chkSelective->click();
  EXPECT_TRUE(cmbLasso->isVisibleTo(panel->window()));
  EXPECT_TRUE(cmbLasso->isEnabled());
  EXPECT_FALSE(outlet<QComboBox>("cmbMagnetRadius")->isEnabled());  // no region yet
  // The help button moves to the right of the lasso pop-up.
  EXPECT_EQ(outlet<QAbstractButton>("btnHelpSelective")->x(), cmbLasso->geometry().right() + 1 + 2);

  const QImage clean = v->image().copy();
  const double w = v->width(), h = v->height();
  const QRectF square(w * 0.3, h * 0.3, w * 0.4, h * 0.4);
  dragSquare(v, square);
  ASSERT_EQ(controls()->selection().selectedRegions().size(), 1u);
  EXPECT_TRUE(outlet<QComboBox>("cmbMagnetRadius")->isEnabled());
  // A drag in selection mode opens no loupe.
  EXPECT_LT(doc->hasWinCtrl(QStringLiteral("TMPreviewLoupe")), 0);

  EXPECT_EQ(rightClick(v, controls(), {w * 0.1, h * 0.1}), nullptr);  // outside every region
  ASSERT_TRUE(choose(v, controls(), square.center(), QStringLiteral("Replace with photo at EV  -2")));
  ASSERT_EQ(controls()->selection().selectedRegions()[0].indexPhoto, 0);
  const QColor in = shownAt(v, square.center());
  EXPECT_NEAR(in.red(), kColours[0][0], 12);
  EXPECT_NEAR(in.green(), kColours[0][1], 12);
  EXPECT_NEAR(in.blue(), kColours[0][2], 12);
  EXPECT_GT(std::abs(clean.pixelColor(clean.width() / 2, clean.height() / 2).green() - kColours[0][1]), 40);
  for (QPointF far : {QPointF(3, 3), QPointF(w - 4, h - 4), QPointF(3, h - 4)}) {
    const QColor was = clean.pixelColor(static_cast<int>(far.x() * clean.width() / w), static_cast<int>(far.y() * clean.height() / h));
    EXPECT_NEAR(shownAt(v, far).green(), was.green(), 4) << far.x() << "," << far.y();
  }
  // A new render (another method) keeps the region blended in.
  auto* methods = outlet<QComboBox>("cmbMethod");
  const int i = methods->findText(QStringLiteral("Ruridez Uvozozor"));
  ASSERT_GE(i, 0);
  methods->setCurrentIndex(i);
  emit methods->activated(i);
  EXPECT_NEAR(shownAt(v, square.center()).green(), kColours[0][1], 12);

  // The full-size run of this document takes the region.
  ProcessSnapshot s;
  takeSelectedRegions(doc.get(), &s);
  ASSERT_EQ(s.selectedRegions.size(), 1u);
  EXPECT_EQ(s.selectedRegions[0].indexPhoto, 0);
  EXPECT_EQ(s.regionsBaseSize, controls()->selection().basePreviewSize());

  // Withdrawn: the clean render of the current method comes back exactly.
  const QImage blended = v->image().copy();
  ASSERT_TRUE(choose(v, controls(), square.center(), QStringLiteral("Replace with photo at EV  -2")));
  EXPECT_NE(v->image(), blended);
  ASSERT_TRUE(choose(v, controls(), square.center(), QStringLiteral("Remove selection")));
  EXPECT_TRUE(controls()->selection().selectedRegions().empty());
  takeSelectedRegions(doc.get(), &s);
  EXPECT_TRUE(s.selectedRegions.empty());
}

TEST_F(SingleWindowRegions, AClickOutsideSelectionModeOpensTheLoupeWithTheRegionAndItsCloseReachesThePanel) {
  open(mergedDocument(dir.file("stack.source.temp")));
  VTPreview* v = view();
  auto* chkSelective = outlet<QAbstractButton>("chkSelective");
  chkSelective->click();
  const double w = v->width(), h = v->height();
  const QRectF square(w * 0.4, h * 0.4, w * 0.2, h * 0.2);
  dragSquare(v, square);
  ASSERT_TRUE(choose(v, controls(), square.center(), QStringLiteral("Replace with photo at EV  -2")));
  chkSelective->click();
  ASSERT_FALSE(controls()->selection().selectionMode());

  const QPoint first = square.center().toPoint();
  TMPreviewLoupe* l = clickForLoupe(first);
  ASSERT_NE(l, nullptr);
  const QImage shown = loupeImage(l);
  ASSERT_EQ(shown.size(), QSize(400, 400));
  EXPECT_EQ(shown, directLoupe(first, controls()->selection().selectedRegions()));
  const QImage plain = directLoupe(first, {});
  ASSERT_FALSE(plain.isNull());
  const int plainGreen = plain.pixelColor(200, 200).green();
  EXPECT_GT(std::abs(plainGreen - kColours[0][1]), 40);
  EXPECT_LT(std::abs(shown.pixelColor(200, 200).green() - kColours[0][1]), std::abs(plainGreen - kColours[0][1]) / 2);
  // The panel heard that a loupe is open: the loupe-only box is enabled.
  auto* chkRefresh = outlet<QAbstractButton>("chkRefresh");
  EXPECT_TRUE(chkRefresh->isEnabled());

  // A second click elsewhere refreshes the same window.
  const int index = doc->hasWinCtrl(QStringLiteral("TMPreviewLoupe"));
  const QPoint second = QPointF(w * 0.2, h * 0.2).toPoint();
  clickForLoupe(second);
  EXPECT_EQ(doc->hasWinCtrl(QStringLiteral("TMPreviewLoupe")), index);
  EXPECT_EQ(loupeImage(l), directLoupe(second, controls()->selection().selectedRegions()));
  EXPECT_NE(loupeImage(l), shown);

  // Closing it reaches the single window's panel: the loupe-only box goes off.
  l->performClose();
  EXPECT_FALSE(chkRefresh->isEnabled());
}

TEST_F(SingleWindowRegions, ASingleImageIsItsOwnPhotoInThePreviewAndInTheLoupe) {
  open(singleHdrDocument());
  VTPreview* v = view();
  ASSERT_NE(controls(), nullptr);
  outlet<QAbstractButton>("chkSelective")->click();
  const QImage clean = v->image().copy();
  const double w = v->width(), h = v->height();
  const QRectF square(w * 0.35, h * 0.35, w * 0.3, h * 0.3);
  dragSquare(v, square);
  ASSERT_EQ(controls()->selection().selectedRegions().size(), 1u);
  ASSERT_TRUE(choose(v, controls(), square.center(), QStringLiteral("Replace with original")));
  ASSERT_EQ(controls()->selection().selectedRegions()[0].indexPhoto, 0);

  // The preview's unprocessed view, the photo a single image's regions take.
  const PreviewRenderer& r = preview->renderer();
  const std::span<const std::uint8_t> original = r.inputs().sourcePhotos.bytes();
  const IntSize base = r.baseSize();
  ASSERT_EQ(original.size(), static_cast<std::size_t>(base.w) * base.h * 3);
  const QPointF mid = v->toPreviewPoint(square.center());
  const int bx = static_cast<int>(mid.x() * base.w / v->width()), by = base.h - 1 - static_cast<int>(mid.y() * base.h / v->height());
  const int originalGreen = original[(static_cast<std::size_t>(by) * base.w + bx) * 3 + 1];
  const int cleanGreen = clean.pixelColor(clean.width() / 2, clean.height() / 2).green();
  ASSERT_GT(std::abs(cleanGreen - originalGreen), 20);
  EXPECT_LT(std::abs(shownAt(v, square.center()).green() - originalGreen), std::abs(cleanGreen - originalGreen) / 2);

  // The loupe blends the unprocessed view of its crop in the middle of the region.
  outlet<QAbstractButton>("chkSelective")->click();
  const QPoint at = square.center().toPoint();
  TMPreviewLoupe* l = clickForLoupe(at);
  ASSERT_NE(l, nullptr);
  const QImage shown = loupeImage(l);
  const QImage plain = directLoupe(at, {});
  ASSERT_EQ(shown.size(), QSize(400, 400));
  const int plainGreen = plain.pixelColor(200, 200).green();
  ASSERT_GT(std::abs(plainGreen - originalGreen), 20);
  EXPECT_LT(std::abs(shown.pixelColor(200, 200).green() - originalGreen), std::abs(plainGreen - originalGreen) / 2);
}

TEST_F(SingleWindowRegions, PhotosDerivedFromASingleRawFileBlendFromTheImageItself) {
  auto derived = rawDerivedDocument(dir.file("stack.source.temp"));
  ASSERT_NE(derived, nullptr);
  open(std::move(derived));
  VTPreview* v = view();
  ASSERT_NE(controls(), nullptr);
  EXPECT_TRUE(panel->panel().hasExposuresDerivedFromSingleRaw());
  outlet<QAbstractButton>("chkSelective")->click();
  const double w = v->width(), h = v->height();
  const QRectF square(w * 0.3, h * 0.3, w * 0.4, h * 0.4);
  dragSquare(v, square);
  // No exposure list: the menu offers the original.
  QMenu* menu = rightClick(v, controls(), square.center());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(item(menu, QStringLiteral("Replace with photo at EV  -2")), nullptr);
  menu->close();
  ASSERT_TRUE(choose(v, controls(), square.center(), QStringLiteral("Replace with original")));
  // Inside, the picture comes from the image (grey 200), not from the darkest split photo.
  const QColor in = shownAt(v, square.center());
  EXPECT_LT(std::abs(in.green() - 200), std::abs(in.green() - kColours[0][1]));
  EXPECT_NEAR(in.green(), 200, 20);
  EXPECT_NEAR(in.red(), 200, 20);

  // The loupe does the same.
  outlet<QAbstractButton>("chkSelective")->click();
  const QPoint at = square.center().toPoint();
  TMPreviewLoupe* l = clickForLoupe(at);
  ASSERT_NE(l, nullptr);
  EXPECT_NEAR(loupeImage(l).pixelColor(200, 200).green(), 200, 20);

  // And the full-size run is told, so that it blends from the image too.
  const ProcessSnapshot s = ProcessRun::snapshot(panel->panel(), panel.get(), *doc);
  EXPECT_TRUE(s.exposuresFromSingleRaw);
  ASSERT_EQ(s.selectedRegions.size(), 1u);
}

// Shoelace area of a closed outline's points.
double outlineArea(const QPainterPath& path) {
  double a = 0;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPointF p = path.elementAt(i), q = path.elementAt((i + 1) % path.elementCount());
    a += p.x() * q.y() - q.x() * p.y();
  }
  return std::abs(a) / 2;
}

// The distinct vertices of an outline, in order (the closing line back to the start dropped).
std::vector<QPointF> outlineVertices(const QPainterPath& path) {
  std::vector<QPointF> v;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPointF p = path.elementAt(i);
    if (v.empty() || p != v.back()) v.push_back(p);
  }
  if (v.size() > 1 && v.back() == v.front()) v.pop_back();
  return v;
}

TEST_F(SingleWindowRegions, APolygonOfFiveClicksAndADoubleClickStoresEveryVertex) {
  open(mergedDocument(dir.file("stack.source.temp")));
  VTPreview* v = view();
  outlet<QAbstractButton>("chkSelective")->click();
  outlet<QComboBox>("cmbLasso")->setCurrentIndex(1);
  const double w = v->width(), h = v->height();
  const std::vector<QPointF> clicks = {{w * 0.2, h * 0.2}, {w * 0.7, h * 0.15}, {w * 0.8, h * 0.6},
                                       {w * 0.5, h * 0.85}, {w * 0.15, h * 0.6}};
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    send(v, QEvent::MouseMove, clicks[i], Qt::NoButton, Qt::NoButton);
    send(v, QEvent::MouseButtonPress, clicks[i], Qt::LeftButton, Qt::LeftButton);
    send(v, QEvent::MouseButtonRelease, clicks[i], Qt::LeftButton, Qt::NoButton);
    if (i + 1 < clicks.size()) {
      // While open, the dashed outline holds every vertex so far and the rubber band.
      const QPointF next = (clicks[i] + clicks[i + 1]) / 2;
      send(v, QEvent::MouseMove, next, Qt::NoButton, Qt::NoButton);
      const QPainterPath& open = controls()->selection().currentOutline();
      ASSERT_EQ(open.elementCount(), static_cast<int>(i) + 2) << i;
      EXPECT_EQ(QPointF(open.elementAt(open.elementCount() - 1)), v->toPreviewPoint(next));
      EXPECT_EQ(QPointF(open.elementAt(static_cast<int>(i))), v->toPreviewPoint(clicks[i]));
    }
  }
  // The second press of a double click on the last vertex closes the outline.
  send(v, QEvent::MouseButtonDblClick, clicks.back(), Qt::LeftButton, Qt::LeftButton);
  send(v, QEvent::MouseButtonRelease, clicks.back(), Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(controls()->selection().selectedRegions().size(), 1u);
  EXPECT_EQ(controls()->selection().dessineLasso(), 0);
  const QPainterPath& stored = controls()->selection().selectedRegions()[0].selectedBezierPath;
  const double zoom = controls()->selection().previewZoom();
  std::vector<QPointF> expected;
  for (QPointF c : clicks) expected.push_back(v->toPreviewPoint(c) / zoom);
  const std::vector<QPointF> got = outlineVertices(stored);
  ASSERT_EQ(got.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(got[i].x(), expected[i].x(), 1e-3) << i;
    EXPECT_NEAR(got[i].y(), expected[i].y(), 1e-3) << i;
  }
  QPainterPath polygon(expected[0]);
  for (std::size_t i = 1; i < expected.size(); ++i) polygon.lineTo(expected[i]);
  polygon.lineTo(expected[0]);
  EXPECT_NEAR(outlineArea(stored), outlineArea(polygon), 1e-3);
  EXPECT_GT(outlineArea(stored), 0.25 * w * h / (zoom * zoom));
  // The polygon takes a photo like any region.
  ASSERT_TRUE(choose(v, controls(), (clicks[0] + clicks[2]) / 2, QStringLiteral("Replace with photo at EV  -2")));
  EXPECT_EQ(controls()->selection().selectedRegions()[0].indexPhoto, 0);
}

TEST_F(SingleWindowRegions, TheMagneticLassoOnAnEdgeClosesAtItsStart) {
  open(mergedDocument(dir.file("stack.source.temp"), true));
  VTPreview* v = view();
  outlet<QAbstractButton>("chkSelective")->click();
  outlet<QComboBox>("cmbLasso")->setCurrentIndex(2);
  ASSERT_TRUE(controls()->selection().magnetMask());
  const double w = v->width(), h = v->height();
  const double edgeX = w / 2;
  const QPointF start(edgeX - 5, h * 0.2);
  send(v, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  for (int i = 0; i <= 40; ++i) send(v, QEvent::MouseMove, {edgeX - 5, h * (0.2 + 0.6 * i / 40)}, Qt::NoButton, Qt::LeftButton);
  for (int i = 0; i <= 40; ++i) send(v, QEvent::MouseMove, {edgeX - 5 - w * 0.2 * i / 40, h * 0.8}, Qt::NoButton, Qt::LeftButton);
  for (int i = 0; i <= 40; ++i) send(v, QEvent::MouseMove, {edgeX - 5 - w * 0.2, h * (0.8 - 0.6 * i / 40)}, Qt::NoButton, Qt::LeftButton);
  for (int i = 0; i <= 40; ++i) send(v, QEvent::MouseMove, {edgeX - 5 - w * 0.2 * (1 - i / 40.0), h * 0.2}, Qt::NoButton, Qt::LeftButton);
  EXPECT_TRUE(controls()->selection().selectedRegions().empty());  // still open while the button is down
  send(v, QEvent::MouseButtonRelease, start + QPointF(2, 1), Qt::LeftButton, Qt::NoButton);
  ASSERT_EQ(controls()->selection().selectedRegions().size(), 1u);
  EXPECT_EQ(controls()->selection().dessineLasso(), 0);
  const QPainterPath& outline = controls()->selection().selectedRegions()[0].selectedBezierPath;
  const int n = outline.elementCount();
  ASSERT_GT(n, 8);
  // Closed: it ends where it began.
  EXPECT_EQ(QPointF(outline.elementAt(n - 1)), QPointF(outline.elementAt(0)));
  // The side drawn 5 points beside the edge clings to it.
  const double baseEdge = controls()->selection().basePreviewSize().width() / 2;
  int onEdge = 0;
  for (int i = 1; i < n - 1; ++i) onEdge += std::abs(outline.elementAt(i).x - baseEdge) <= 2;
  EXPECT_GE(onEdge, 4);
}

TEST_F(SingleWindowRegions, ChangingTheToolMidOutlineDiscardsItAndTheNewToolDraws) {
  open(mergedDocument(dir.file("stack.source.temp"), true));
  VTPreview* v = view();
  outlet<QAbstractButton>("chkSelective")->click();
  auto* cmbLasso = outlet<QComboBox>("cmbLasso");
  cmbLasso->setCurrentIndex(1);
  const double w = v->width(), h = v->height();
  const QImage before = v->grab().toImage();
  // Two polygon vertices, the rubber band following the pointer.
  for (QPointF c : {QPointF(w * 0.2, h * 0.2), QPointF(w * 0.6, h * 0.3)}) {
    send(v, QEvent::MouseButtonPress, c, Qt::LeftButton, Qt::LeftButton);
    send(v, QEvent::MouseButtonRelease, c, Qt::LeftButton, Qt::NoButton);
  }
  send(v, QEvent::MouseMove, {w * 0.5, h * 0.7}, Qt::NoButton, Qt::NoButton);
  ASSERT_NE(v->grab().toImage(), before);  // the dashed outline shows
  cmbLasso->setCurrentIndex(2);
  EXPECT_EQ(controls()->selection().dessineLasso(), 0);
  EXPECT_TRUE(controls()->selection().currentOutline().isEmpty());
  EXPECT_EQ(v->grab().toImage(), before);  // nothing of it is left on the preview
  // The magnetic lasso then draws and closes its own outline.
  const QRectF square(w * 0.3, h * 0.3, w * 0.3, h * 0.3);
  dragSquare(v, square);
  ASSERT_EQ(controls()->selection().selectedRegions().size(), 1u);
  EXPECT_TRUE(controls()->selection().selectedRegions()[0].selectedBezierPath.boundingRect().width() > 0);
  // Selection mode off and on also discards an open outline.
  cmbLasso->setCurrentIndex(1);
  send(v, QEvent::MouseButtonPress, {w * 0.1, h * 0.1}, Qt::LeftButton, Qt::LeftButton);
  send(v, QEvent::MouseButtonRelease, {w * 0.1, h * 0.1}, Qt::LeftButton, Qt::NoButton);
  outlet<QAbstractButton>("chkSelective")->click();
  outlet<QAbstractButton>("chkSelective")->click();
  EXPECT_EQ(controls()->selection().dessineLasso(), 0);
  EXPECT_TRUE(controls()->selection().currentOutline().isEmpty());
}

}  // namespace
}  // namespace vt::app::tonemap
