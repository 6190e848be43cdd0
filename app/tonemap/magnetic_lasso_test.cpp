// The magnetic lasso: contrast thresholds from the grey percentiles, the circle table, the
// live snap, the radius pop-up, the edge attachment's sampling and corner rule, and the edge map
// of a picture with one strong edge.
#include "app/tonemap/magnetic_lasso.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt::app::tonemap {
namespace {

// A W × H map with the given columns set on every row.
SelectionMask columnsMap(int w, int h, std::initializer_list<int> columns) {
  SelectionMask m(static_cast<std::size_t>(w * h / 8 + 1), 0);
  for (int y = 0; y < h; ++y)
    for (int x : columns) {
      const int i = y * w + x;
      m[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
  return m;
}

TEST(MagneticLasso, ContrastLevels) {
  struct Case {
    GreyPercentiles p;
    int low, medium, high;
  };
  for (const Case& c : {Case{{20, 40, 200}, 2, 5, 10}, Case{{10, 20, 20}, 1, 2, 3}, Case{{10, 30, 90}, 2, 3, 9}}) {
    const MagnetContrasts m = magnetContrastLevels(c.p);
    EXPECT_EQ(m.low, c.low) << c.p.p10;
    EXPECT_EQ(m.medium, c.medium) << c.p.p10;
    EXPECT_EQ(m.high, c.high) << c.p.p10;
    EXPECT_EQ(m.forIndex(0), c.low);
    EXPECT_EQ(m.forIndex(1), c.medium);
    EXPECT_EQ(m.forIndex(2), c.high);
  }
  // An all-black grey image.
  const std::vector<std::uint8_t> black(100, 0);
  const GreyPercentiles p = greyPercentiles(black);
  EXPECT_EQ(p.p10, 1);
  EXPECT_EQ(p.p20, 1);
  EXPECT_EQ(p.p90, 0);
}

TEST(MagneticLasso, CircleTableAndRadii) {
  const CircleTable& t = circleCoordTable();
  ASSERT_EQ(t.size(), 49u);
  EXPECT_EQ(t[0], (std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}));
  for (const auto& [dx, dy] : t[9]) EXPECT_NEAR(std::hypot(dx, dy), 10.0, 0.75);
  EXPECT_EQ(t[9].front(), (std::pair<int, int>{10, 0}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(magnetRadiusForIndex(i), 10 * (i + 1));
  EXPECT_FALSE(magnetRadiusForIndex(5));
  EXPECT_FALSE(magnetRadiusForIndex(-1));
}

TEST(MagneticLasso, LiveSnap) {
  const int w = 60, h = 40;
  const SelectionMask m = columnsMap(w, h, {30});
  const MagnetMap map{m, w, h};
  // View coordinates at zoom 1: y up, row = H − y.
  EXPECT_EQ(snapToEdge(map, h, QPointF(27.5, 20), 1.0f, 10), QPoint(30, 20));  // 3 pixels away
  EXPECT_EQ(snapToEdge(map, h, QPointF(30.2, 20), 1.0f, 10), QPoint(30, 20));  // on the edge
  EXPECT_EQ(snapToEdge(map, h, QPointF(18, 20), 1.0f, 10), QPoint(18, 20));   // 12 away: stays
  // At zoom 2 the pointer's base cell is found first.
  EXPECT_EQ(snapToEdge(map, h, QPointF(56, 40), 2.0f, 10), QPoint(30, 20));
  // Past the image the pointer is clamped before the search; no map: the pointer's own cell.
  EXPECT_EQ(snapToEdge(map, h, QPointF(500, 20), 1.0f, 10), QPoint(59, 20));
  EXPECT_EQ(snapToEdge(MagnetMap{}, h, QPointF(27.5, 20), 1.0f, 10), QPoint(27, 20));
  // A map shorter than its size says is never read past its bytes.
  const MagnetMap truncatedMap{std::span(m).first(10), w, h};
  EXPECT_EQ(snapToEdge(truncatedMap, h, QPointF(27.5, 20), 1.0f, 10), QPoint(27, 20));
}

// Points of an outline, in order.
std::vector<QPointF> pointsOf(const QPainterPath& p) {
  std::vector<QPointF> out;
  for (int i = 0; i < p.elementCount(); ++i) out.emplace_back(p.elementAt(i).x, p.elementAt(i).y);
  return out;
}

TEST(MagneticLasso, AttachmentSamplesEveryFourPixels) {
  // An empty map (no edge, no frame) leaves each point where it is: only the sampling shows.
  const int w = 100, h = 100;
  const SelectionMask empty(w * h / 8 + 1, 0);
  const MagnetMap map{empty, w, h};
  struct Case {
    double len;
    std::vector<double> xs;
  };
  for (const Case& c : {Case{9, {40, 44, 48}}, Case{8, {40, 44}}, Case{4, {40}}}) {
    // A horizontal segment from (40, 50), then back to the start through (40, 60).
    QPainterPath p;
    p.moveTo(40, 50);
    p.lineTo(40 + c.len, 50);
    p.lineTo(40, 60);
    p.lineTo(40, 50);
    const std::vector<QPointF> pts = pointsOf(attachOutline(p, map, 2));
    ASSERT_GE(pts.size(), c.xs.size()) << c.len;
    for (std::size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_DOUBLE_EQ(pts[i].x(), c.xs[i]) << c.len;
      EXPECT_DOUBLE_EQ(pts[i].y(), 50) << c.len;
    }
    EXPECT_EQ(pts.back(), pts.front()) << c.len;  // closed back to its snapped start
  }
}

TEST(MagneticLasso, AttachmentPullsOntoEdgesAndCorners) {
  const int w = 100, h = 100;
  // An edge at column 53: a vertical outline at x = 50 moves onto it.
  const SelectionMask m = columnsMap(w, h, {53});
  QPainterPath p;
  p.moveTo(50, 20);
  p.lineTo(50, 80);
  p.lineTo(20, 80);
  p.lineTo(50, 20);
  const std::vector<QPointF> pts = pointsOf(attachOutline(p, MagnetMap{m, w, h}, 10));
  ASSERT_GT(pts.size(), 3u);
  EXPECT_EQ(pts[1].x(), 53);
  EXPECT_EQ(pts[2].x(), 53);
  // The frame counts as an edge: a vertex 5 pixels from the top-left corner (radius 30) moves
  // to the corner itself.
  const SelectionMask frame = columnsMap(w, h, {0, w - 1});
  QPainterPath q;
  q.moveTo(5, h - 5);
  q.lineTo(60, h - 5);
  q.lineTo(60, 40);
  q.lineTo(5, h - 5);
  const std::vector<QPointF> qp = pointsOf(attachOutline(q, MagnetMap{frame, w, h}, 30));
  ASSERT_FALSE(qp.empty());
  EXPECT_EQ(qp.front(), QPointF(0, h));  // column 0, row 0
  // Without a map the outline stays as drawn.
  EXPECT_EQ(pointsOf(attachOutline(q, MagnetMap{}, 30)), pointsOf(q));
}

TEST(MagneticLasso, EdgeMapOfAPictureWithOneStrongEdge) {
  // Three photos of 64 × 48; the middle one of the order (photo 2) has a dark left and a bright
  // right half: its map marks the boundary (and the frame), the others would be blank.
  const int w = 64, h = 48, spp = 3;
  std::vector<std::uint8_t> photos(3 * w * h * spp, 90);
  for (int y = 0; y < h; ++y)
    for (int x = 32; x < w; ++x)
      for (int c = 0; c < spp; ++c) photos[static_cast<std::size_t>(((2 * h + y) * w + x) * spp + c)] = 230;
  int contrast = 0;
  const std::vector<int> order = {1, 2, 0};
  const auto mask = calculateMagnetMask(photos, w, h, spp, 3, order, 1, &contrast);
  ASSERT_TRUE(mask);
  ASSERT_EQ(mask->size(), static_cast<std::size_t>(w * h / 8 + 1));
  const MagnetMap map{*mask, w, h};
  bool boundary = false;
  for (int x = 29; x <= 34; ++x) boundary |= map.bitAt(x, 24);
  EXPECT_TRUE(boundary);
  EXPECT_FALSE(map.bitAt(12, 24));
  EXPECT_FALSE(map.bitAt(50, 24));
  EXPECT_TRUE(map.bitAt(0, 24));  // the frame
  // Photos shorter than the chosen one give no map.
  EXPECT_FALSE(calculateMagnetMask(std::span(photos).first(2 * w * h * spp), w, h, spp, 3, order, 1, &contrast));
}

}  // namespace
}  // namespace vt::app::tonemap
