// The zoomable image view: the fit-to-screen zoom, the zoom applied to the view's size, the
// scroll bars of the overflowing axis only, and the Control-drag rectangle driven with mouse
// events on the real widget.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "app/shell/VTImageView.h"
#include "platform/screen.h"

namespace vt::app {
namespace {

struct ScreenOverride {
  explicit ScreenOverride(QRect frame) { vt::platform::setScreenOverrideForTesting({{frame, frame}}); }
  ~ScreenOverride() { vt::platform::setScreenOverrideForTesting(std::nullopt); }
};

TEST(VTImageViewZoom, FitsTheScreenByTheLongSideAtTwoThirds) {
  // The limit is the float 0.667 of the screen side: 1920 × 0.667f = 1280.64 as a float.
  const float limit = static_cast<float>(1920.0 * 0.667f);
  EXPECT_FLOAT_EQ(limit, 1280.64f);
  EXPECT_FLOAT_EQ(fitToScreenZoom(6000, 4000, 1920, 1200), limit / 6000.0f);
  EXPECT_NEAR(fitToScreenZoom(6000, 4000, 1920, 1200), 0.2134, 1e-4);
  EXPECT_EQ(fitToScreenZoom(1000, 800, 1920, 1200), 1.0f);
  // A square image is measured against the screen height, as is a portrait one.
  EXPECT_FLOAT_EQ(fitToScreenZoom(2000, 2000, 1920, 1200), static_cast<float>(1200.0 * 0.667f) / 2000.0f);
  EXPECT_FLOAT_EQ(fitToScreenZoom(4000, 6000, 1920, 1200), static_cast<float>(1200.0 * 0.667f) / 6000.0f);
  // Never above 1.
  EXPECT_EQ(fitToScreenZoom(10, 10, 1920, 1200), 1.0f);
}

TEST(VTImageViewZoom, UsesTheMainScreenAndAppliesTheZoomToItsSize) {
  ScreenOverride screen(QRect(0, 0, 1920, 1200));
  VTImageView view;
  view.setTailleImage(QSizeF(6000, 4000));
  EXPECT_FLOAT_EQ(view.niveauZoomPourEcran(), 1280.64f / 6000.0f);
  view.appliqueTransform(0.5f);
  EXPECT_EQ(view.size(), QSize(3000, 2000));
}

class VTImageViewDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    scroll_.setFrameShape(QFrame::NoFrame);
    scroll_.resize(600, 500);
    view_ = new VTImageView;
    view_->setTailleImage(QSizeF(400, 300));
    view_->appliqueTransform(1.0f);
    scroll_.setWidget(view_);
    scroll_.show();
  }
  // A drag of the left button through `points` (Qt widget positions), the last the release.
  void drag(Qt::KeyboardModifiers modifiers, QPoint press, const std::vector<QPoint>& moves) {
    QTest::mousePress(view_, Qt::LeftButton, modifiers, press);
    for (std::size_t i = 0; i + 1 < moves.size(); ++i) QTest::mouseMove(view_, moves[i]);
    QTest::mouseRelease(view_, Qt::LeftButton, modifiers, moves.back());
  }

  QScrollArea scroll_;
  VTImageView* view_ = nullptr;
};

TEST_F(VTImageViewDrag, ControlDragGivesTheRectangleFromTheTopLeftInBothDirections) {
  // View coordinates have y upwards: widget y 60 is view y 240 in a view 300 high.
  drag(Qt::ControlModifier, {50, 50}, {{60, 60}, {120, 100}, {200, 150}, {200, 150}});
  EXPECT_EQ(view_->origNew(), QPointF(60, 60));
  EXPECT_EQ(view_->sizeNew(), QPointF(140, 90));
  EXPECT_EQ(view_->origPt(), QPointF(0, 0));
  EXPECT_FALSE(view_->dessineRect());

  drag(Qt::ControlModifier, {250, 200}, {{200, 150}, {100, 100}, {60, 60}, {60, 60}});
  EXPECT_EQ(view_->origNew(), QPointF(60, 60));
  EXPECT_EQ(view_->sizeNew(), QPointF(140, 90));
}

TEST_F(VTImageViewDrag, TheRectangleIsDrawnOnlyWhileTheDragRuns) {
  QTest::mousePress(view_, Qt::LeftButton, Qt::ControlModifier, {10, 10});
  QTest::mouseMove(view_, {20, 20});
  EXPECT_FALSE(view_->dessineRect());  // the first drag event only fixes the anchor
  EXPECT_EQ(view_->origPt(), QPointF(20, 280));
  QTest::mouseMove(view_, {40, 50});
  EXPECT_TRUE(view_->dessineRect());
  EXPECT_EQ(view_->currentPt(), QPointF(40, 250));
  QTest::mouseRelease(view_, Qt::LeftButton, Qt::ControlModifier, {40, 50});
  EXPECT_FALSE(view_->dessineRect());
}

TEST_F(VTImageViewDrag, AControlClickRunsFromTheViewOriginToTheClick) {
  drag(Qt::ControlModifier, {100, 100}, {{100, 100}});
  // From the bottom-left corner (0, 0) to view point (100, 200).
  EXPECT_EQ(view_->sizeNew(), QPointF(100, 200));
  EXPECT_EQ(view_->origNew(), QPointF(0, 100));
}

TEST_F(VTImageViewDrag, AFirstDragEventAtTheOriginTakesTheNextAsAnchor) {
  // Widget (0, 300) is the view's origin (0, 0): the anchor stays unset.
  drag(Qt::ControlModifier, {5, 5}, {{0, 300}, {100, 100}, {150, 150}, {150, 150}});
  EXPECT_EQ(view_->sizeNew(), QPointF(50, 50));
  EXPECT_EQ(view_->origNew(), QPointF(100, 100));
}

TEST_F(VTImageViewDrag, APlainDragChangesNothing) {
  drag(Qt::ControlModifier, {50, 50}, {{60, 60}, {200, 150}, {200, 150}});
  drag(Qt::NoModifier, {10, 10}, {{20, 20}, {300, 250}, {300, 250}});
  EXPECT_FALSE(view_->dessineRect());
  EXPECT_EQ(view_->origPt(), QPointF(0, 0));
  EXPECT_EQ(view_->origNew(), QPointF(60, 60));
  EXPECT_EQ(view_->sizeNew(), QPointF(140, 90));
}

TEST_F(VTImageViewDrag, ADragLeavingTheViewGivesCoordinatesOutsideIt) {
  drag(Qt::ControlModifier, {50, 50}, {{100, 100}, {450, 350}, {450, 350}});
  EXPECT_EQ(view_->sizeNew(), QPointF(350, 250));
  EXPECT_EQ(view_->origNew(), QPointF(100, 100));
}

TEST_F(VTImageViewDrag, OnlyTheOverflowingAxisShowsItsScrollBar) {
  scroll_.resize(300, 400);  // narrower than the view (400), taller than it (300)
  view_->validateScrollers();  // as every drawing starts
  EXPECT_EQ(scroll_.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(scroll_.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  view_->appliqueTransform(2.0f);  // 800 × 600: both overflow
  view_->validateScrollers();  // as every drawing starts
  EXPECT_EQ(scroll_.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  view_->appliqueTransform(0.5f);  // 200 × 150: neither
  view_->validateScrollers();  // as every drawing starts
  EXPECT_EQ(scroll_.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(scroll_.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(VTImageViewScrollBars, ABarCountsTheRoomTheOtherTakes) {
  struct Row {
    QSize view;
    bool h, v;
  } const rows[] = {
      {{600, 500}, false, false},  // exactly the area
      {{601, 480}, true, false},   // wider only, and still fits below the horizontal bar (500 - 20)
      {{601, 481}, true, true},    // wider, and too tall once the horizontal bar is shown
      {{580, 501}, false, true},   // taller only, fits beside the vertical bar (600 - 20)
      {{581, 501}, true, true},    // taller, and too wide once the vertical bar is shown
      {{900, 900}, true, true},
  };
  for (const Row& r : rows) {
    const ScrollBars bars = scrollBarsNeeded(r.view, QSize(600, 500), 20, 20);
    EXPECT_EQ(bars.horizontal, r.h) << r.view.width() << " x " << r.view.height();
    EXPECT_EQ(bars.vertical, r.v) << r.view.width() << " x " << r.view.height();
  }
}

TEST_F(VTImageViewDrag, AtHundredSixtyPercentEveryPixelCanBeScrolledTo) {
  // Just wider than the area at 160 % (605 points in 600), and 495 points high: the
  // horizontal bar leaves less than 495 points, so the vertical bar shows as well.
  view_->setTailleImage(QSizeF(378.125, 309.375));
  view_->appliqueTransform(1.6f);
  ASSERT_EQ(view_->size(), QSize(605, 495));
  view_->validateScrollers();  // as every drawing starts
  EXPECT_EQ(scroll_.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(scroll_.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCoreApplication::processEvents();
  // Scrolled to the end, the last column and the last row lie within the viewport.
  QScrollBar* h = scroll_.horizontalScrollBar();
  QScrollBar* v = scroll_.verticalScrollBar();
  h->setValue(h->maximum());
  v->setValue(v->maximum());
  const QPoint lastPixel = view_->mapTo(scroll_.viewport(), QPoint(view_->width() - 1, view_->height() - 1));
  EXPECT_TRUE(scroll_.viewport()->rect().contains(lastPixel)) << lastPixel.x() << ", " << lastPixel.y();
}

TEST(VTImageViewDragFinish, IsMeasuredFromTheFrameTop) {
  // Pure form: frame at (10, 20), 300 high; anchor (110, 220), release (30, 120).
  const DragRectangle r = finishDrag({110, 220}, {30, 120}, {10, 20}, 300);
  EXPECT_EQ(r.origNew, QPointF(20, 100));
  EXPECT_EQ(r.wNew, 80.0f);
  EXPECT_EQ(r.hNew, 100.0f);
}

}  // namespace
}  // namespace vt::app
