// The ghost selection view: its region model (parallel arrays, marking, removal, replacement,
// quick selection, the menu as data, EV texts) and lassos drawn with mouse events on the widget.
#include <gtest/gtest.h>

#include <QImage>
#include <QMenu>
#include <QTest>

#include <cstring>

#include "app/merge/qt/VTSelectionImageView.h"
#include "platform/notification_center.h"

namespace vt::app {
namespace {

using vt::platform::Notification;
using vt::platform::NotificationCenter;

TEST(EvFormatted, SignDecimalsAndWord) {
  const struct {
    float x;
    const char* text;
  } cases[] = {{2.0f, "+2 EV photo"},    {0.0f, "0 EV photo"},        {-1.0f, "-1 EV photo"},
               {0.5f, "+0.5 EV photo"},  {1.0f / 3, "+0.33 EV photo"}, {2.0f / 3, "+0.67 EV photo"},
               {-1.5f, "-1.50 EV photo"}, {0.25f, "+0.25 EV photo"},  {-0.25f, "-0.25 EV photo"},
               {1.5f, "+1.5 EV photo"}};
  for (const auto& c : cases) EXPECT_EQ(evFormatted(c.x), QString::fromLatin1(c.text)) << c.x;
}

// A view of 400 × 300 points shown on its own, with a stand-in for the dialog that answers
// every "selectionMarked" with a best photo and records what was posted.
class SelectionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_.resize(400, 300);
    view_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view_));
    view_.regions().setOrderedExposures(entries(3));
    NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("selectionMarked"), &view_,
                                                    [this](const Notification& n) {
                                                      posts_.push_back(n.userInfo);
                                                      if (n.userInfo.value(QStringLiteral("areaMarked")) == QStringLiteral("Yes"))
                                                        NotificationCenter::defaultCenter().post(
                                                            QStringLiteral("bestExpoCalculated"), this,
                                                            {{QStringLiteral("indexBestExposure"), best_}});
                                                    });
  }
  void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

  static std::vector<OrderedExposureEntry> entries(int n) {
    std::vector<OrderedExposureEntry> list;
    for (int p = 0; p < n; ++p) {
      OrderedExposureEntry e;
      e.indexOrderedEV = n - 1 - p;  // source order reversed
      e.displayedEV = static_cast<float>(p - n / 2);
      list.push_back(e);
    }
    return list;
  }

  // A lasso through `points` (widget coordinates, top-left origin): press, one move per
  // point, release.
  void lasso(const std::vector<QPoint>& points) {
    QTest::mousePress(&view_, Qt::LeftButton, {}, points.front());
    for (const QPoint& p : points) QTest::mouseMove(&view_, p);
    QTest::mouseRelease(&view_, Qt::LeftButton, {}, points.back());
  }
  void rectangleLasso(QRect r) { lasso({r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()}); }

  // Runs the menu item titled `title` at `pos`.
  bool choose(QPoint pos, const QString& title) {
    std::unique_ptr<QMenu> menu(view_.menuForPosition(pos));
    if (!menu) return false;
    for (QAction* a : menu->actions()) {
      if (a->text() == title && a->isEnabled()) {
        a->trigger();
        return true;
      }
    }
    return false;
  }

  VTSelectionImageView view_;
  std::vector<QVariantMap> posts_;
  int best_ = 1;
};

TEST_F(SelectionViewTest, RegionsAreStoredAtBasePreviewScaleAndDrawnAtTheZoom) {
  view_.regions().setPreviewZoom(2.0f);
  // 200 × 100 view points, from (50, 50) to (250, 150) with the origin at the bottom left.
  rectangleLasso(QRect(QPoint(50, 150), QPoint(250, 250)));
  const auto& paths = view_.regions().selectedBezierPaths();
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].boundingRect(), QRectF(25, 25, 100, 50));
  EXPECT_EQ(view_.regions().photoAssignedSelectedRects(), std::vector<int>{-1});
  // Unmarked regions are not outlined; once marked it is drawn over 200 × 100 again.
  EXPECT_TRUE(view_.regions().markedOutlinesInView().empty());
  ASSERT_TRUE(choose(QPoint(150, 200), QStringLiteral("Mark selection as ghosted area")));
  const auto outlines = view_.regions().markedOutlinesInView();
  ASSERT_EQ(outlines.size(), 1u);
  EXPECT_EQ(outlines[0].boundingRect(), QRectF(50, 50, 200, 100));
  // Marking told the dialog the box in base-preview coordinates: left, top, right, bottom.
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0].value(QStringLiteral("areaMarked")).toString(), QStringLiteral("Yes"));
  const QByteArray coords = posts_[0].value(QStringLiteral("coordData")).toByteArray();
  ASSERT_EQ(coords.size(), 16);
  float box[4];
  std::memcpy(box, coords.constData(), 16);
  EXPECT_EQ(box[0], 25.0f);
  EXPECT_EQ(box[1], 75.0f);
  EXPECT_EQ(box[2], 125.0f);
  EXPECT_EQ(box[3], 25.0f);
  // The dialog's answer became the region's photo.
  EXPECT_EQ(view_.regions().photoAssignedSelectedRects(), std::vector<int>{1});
}

TEST_F(SelectionViewTest, ANewLassoRemovesUnmarkedRegionsAndASingleStepClosesNone) {
  rectangleLasso(QRect(10, 10, 50, 50));
  ASSERT_TRUE(choose(QPoint(30, 30), QStringLiteral("Mark selection as ghosted area")));
  rectangleLasso(QRect(100, 100, 50, 50));  // closed, never marked
  ASSERT_EQ(view_.regions().selectedBezierPaths().size(), 2u);
  rectangleLasso(QRect(200, 100, 50, 50));
  EXPECT_EQ(view_.regions().photoAssignedSelectedRects(), (std::vector<int>{1, -1}));
  EXPECT_EQ(view_.regions().regionAt(QPointF(125, 300 - 125)), -1);  // the unmarked one went
  EXPECT_EQ(view_.regions().regionAt(QPointF(225, 300 - 125)), 1);
  // Press, one move and release: no region, and the next lasso works.
  QTest::mousePress(&view_, Qt::LeftButton, {}, QPoint(300, 20));
  QTest::mouseMove(&view_, QPoint(320, 40));
  QTest::mouseRelease(&view_, Qt::LeftButton, {}, QPoint(320, 40));
  EXPECT_EQ(view_.regions().lassoState(), SelectionRegions::kIdle);
  EXPECT_EQ(view_.regions().selectedBezierPaths().size(), 1u);  // the unmarked one went, none added
  rectangleLasso(QRect(300, 20, 40, 40));
  EXPECT_EQ(view_.regions().selectedBezierPaths().size(), 2u);
  // A click without a drag changes nothing.
  QTest::mouseClick(&view_, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(view_.regions().selectedBezierPaths().size(), 2u);
}

// A finished lasso is drawn on the picture whether it is marked or not; in preview mode no
// outline is drawn.
TEST_F(SelectionViewTest, AFinishedLassoIsDrawnMarkedOrNot) {
  QImage black(400, 300, QImage::Format_RGB32);
  black.fill(Qt::black);
  view_.setImage(black);
  const QRect r(100, 80, 120, 90);
  auto whiteOnEdges = [&] {
    const QImage shot = view_.grab().toImage();
    int white = 0;
    for (int x = r.left() + 2; x < r.right() - 2; ++x) {
      white += shot.pixelColor(x, r.top()).lightness() > 200;
      white += shot.pixelColor(x, r.bottom()).lightness() > 200;
    }
    return white;
  };
  EXPECT_EQ(whiteOnEdges(), 0);
  rectangleLasso(r);
  ASSERT_EQ(view_.regions().photoAssignedSelectedRects(), std::vector<int>{-1});
  EXPECT_GT(whiteOnEdges(), r.width() / 2);  // dashed: about half of each edge
  ASSERT_TRUE(choose(r.center(), QStringLiteral("Mark selection as ghosted area")));
  EXPECT_GT(whiteOnEdges(), 2 * r.width() - 20);  // solid once marked
  view_.regions().setPreviewMode(true);
  EXPECT_EQ(whiteOnEdges(), 0);
  view_.regions().setPreviewMode(false);
}

TEST_F(SelectionViewTest, MenuItemsAndTheirStates) {
  rectangleLasso(QRect(10, 10, 100, 100));
  EXPECT_EQ(view_.menuForPosition(QPoint(300, 250)), nullptr);  // outside every region
  {
    const auto items = view_.regions().menuForPoint(QPointF(50, 250));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].title, QStringLiteral("Mark selection as ghosted area"));
    EXPECT_TRUE((*items)[0].enabled);
    EXPECT_EQ((*items)[1].title, QStringLiteral("Remove selection"));
    EXPECT_FALSE((*items)[1].enabled);
  }
  best_ = 2;
  ASSERT_TRUE(choose(QPoint(50, 50), QStringLiteral("Mark selection as ghosted area")));
  {
    const auto items = view_.regions().menuForPoint(QPointF(50, 250));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 4u);
    EXPECT_FALSE((*items)[0].enabled);
    EXPECT_TRUE((*items)[0].checked);
    EXPECT_TRUE((*items)[1].enabled);
    EXPECT_TRUE((*items)[2].separator);
    EXPECT_EQ((*items)[3].title, QStringLiteral("Set another photo for selection"));
    const auto& sub = (*items)[3].submenu;
    ASSERT_EQ(sub.size(), 3u);
    // Entries list the photos reversed: photo 2 is entry 0.
    EXPECT_EQ(sub[0].title, QStringLiteral("-1 EV photo"));
    EXPECT_TRUE(sub[0].checked);
    EXPECT_FALSE(sub[0].enabled);
    EXPECT_FALSE(sub[2].checked);
    EXPECT_TRUE(sub[2].enabled);
    EXPECT_EQ(sub[2].tag, 2);
  }
  // Another photo through the real submenu: entry 2 is photo 0; no notification.
  std::unique_ptr<QMenu> menu(view_.menuForPosition(QPoint(50, 50)));
  ASSERT_TRUE(menu);
  QMenu* sub = menu->actions().back()->menu();
  ASSERT_TRUE(sub);
  ASSERT_EQ(sub->actions().size(), 3);
  const std::size_t postsBefore = posts_.size();
  sub->actions()[2]->trigger();
  EXPECT_EQ(view_.regions().photoAssignedSelectedRects(), std::vector<int>{0});
  EXPECT_EQ(posts_.size(), postsBefore);

  // Quick selection: the region is marked when the lasso closes; the menu offers removal.
  view_.regions().setQuickSelectionMode(true);
  rectangleLasso(QRect(200, 150, 80, 80));
  EXPECT_EQ(view_.regions().photoAssignedSelectedRects(), (std::vector<int>{0, 2}));
  const auto items = view_.regions().menuForPoint(QPointF(240, 300 - 190));
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0].title, QStringLiteral("Remove selection"));
  EXPECT_EQ((*items)[2].submenu.size(), 3u);
  // No menu in preview mode.
  view_.regions().setPreviewMode(true);
  EXPECT_EQ(view_.menuForPosition(QPoint(50, 50)), nullptr);
}

TEST_F(SelectionViewTest, OverlappingRegionsAndRemovingTheLast) {
  view_.regions().setQuickSelectionMode(true);
  rectangleLasso(QRect(10, 10, 100, 100));
  rectangleLasso(QRect(60, 60, 100, 100));
  ASSERT_EQ(view_.regions().selectedBezierPaths().size(), 2u);
  // The overlap belongs to the first region.
  ASSERT_TRUE(choose(QPoint(80, 80), QStringLiteral("Remove selection")));
  ASSERT_EQ(view_.regions().selectedBezierPaths().size(), 1u);
  EXPECT_EQ(view_.regions().selectedBezierPaths()[0].boundingRect().x(), 60.0);
  posts_.clear();
  ASSERT_TRUE(choose(QPoint(120, 120), QStringLiteral("Remove selection")));
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0], (QVariantMap{{QStringLiteral("areaMarked"), QStringLiteral("No")}}));
}

TEST_F(SelectionViewTest, BadInputChangesNothingAndCrashesNothing) {
  // A lasso that leaves the view stays on the picture.
  lasso({QPoint(350, 250), QPoint(500, 250), QPoint(500, 400), QPoint(350, 400)});
  ASSERT_EQ(view_.regions().selectedBezierPaths().size(), 1u);
  EXPECT_EQ(view_.regions().selectedBezierPaths()[0].boundingRect(), QRectF(350, 0, 50, 50));
  // The arrays made to disagree: no menu, marking, removal and replacement do nothing.
  view_.regions().setPhotoAssignedSelectedRects({3, 1});
  EXPECT_EQ(view_.menuForPosition(QPoint(375, 275)), nullptr);
  view_.regions().setIndexSelectedRect(1);
  posts_.clear();
  view_.regions().markSelection();
  EXPECT_TRUE(posts_.empty());
  view_.regions().replacePhoto(7);
  view_.regions().replacePhoto(-1);
  EXPECT_EQ(view_.regions().photoAssignedSelectedRects(), (std::vector<int>{3, 1}));
  view_.regions().setIndexSelectedRect(5);
  view_.regions().removeSelection();
  EXPECT_EQ(view_.regions().photoAssignedSelectedRects().size(), 2u);
  view_.regions().setIndexSelectedRect(1);
  view_.regions().removeSelection();  // only the photo array holds index 1
  EXPECT_EQ(view_.regions().photoAssignedSelectedRects(), std::vector<int>{3});
  EXPECT_EQ(view_.regions().selectedBezierPaths().size(), 1u);
  view_.repaint();
}

}  // namespace
}  // namespace vt::app
