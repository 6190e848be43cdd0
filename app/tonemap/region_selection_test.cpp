// Region selection without the view: the polygon's closing rule, freehand and magnetic
// outlines, the menu labels, regions at a display zoom, the menu without an exposure list,
// the clearing of unassigned regions, the rescale on a base-size change, refused assignments and
// the edge attachment switched on and off.
#include "app/tonemap/region_selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/notification_center.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::Notification;
using vt::platform::NotificationCenter;

// Drives a RegionSelection directly with mouse events and records what it posts. Each observed
// notification sent for view_ lands in posts_ as "name:value", so a test can check the whole
// sequence or just the last one. The zoom stays at its default of 1 unless a test changes it, so
// view and base-preview coordinates agree and the squares below can be read in either.
class RegionSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"RegionSelected", "ReplaceRegion"})
      NotificationCenter::defaultCenter().addObserver(this, QString::fromLatin1(name), &view_,
                                                      [this](const Notification& n) {
                                                        // Keeps the value of the first userInfo entry and
                                                        // drops its key, so an observed notification must
                                                        // carry at least one entry.
                                                        posts_.push_back(n.name + QLatin1Char(':') +
                                                                         n.userInfo.begin().value().toString());
                                                      });
    sel_.setSelectionMode(true);
    sel_.setBasePreviewSize(QSizeF(200, 100));
  }
  // The callback captures this, so it has to be unregistered before the fixture is destroyed; the
  // default centre is shared and outlives each test.
  void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

  // A freehand square dragged in small steps, in view coordinates.
  void dragSquare(QPointF from, double side) {
    sel_.mouseDown(from, 1);
    // Each side takes 41 events, so a side of 40 moves one unit per step and a side of 60 moves
    // 1.5. A corner is sent twice, as the end of one side and the start of the next.
    for (int i = 0; i <= 40; ++i) sel_.drag(from + QPointF(side * i / 40, 0));
    for (int i = 0; i <= 40; ++i) sel_.drag(from + QPointF(side, side * i / 40));
    for (int i = 0; i <= 40; ++i) sel_.drag(from + QPointF(side - side * i / 40, side));
    for (int i = 0; i <= 40; ++i) sel_.drag(from + QPointF(0, side - side * i / 40));
    // The release is one unit above the start, so the square ends almost where it began.
    sel_.mouseUp(from + QPointF(0, 1));
  }

  int view_ = 0;
  RegionSelection sel_{&view_};
  std::vector<QString> posts_;
};

TEST_F(RegionSelectionTest, PolygonClosesNearItsStartOrOnADoubleClick) {
  sel_.setLassoType(RegionSelection::kPolygon);
  struct Case {
    QPointF last;
    int clicks;
    int state;
  };
  // The start is (10, 10) and the limit is 5 on each axis, exclusive. (14.9, 14.9) is 4.9 away on
  // both axes and closes, though its straight-line distance is about 6.9; the next two cases are
  // exactly 5 away on one axis and stay open in state 11. (80, 80) is far off and closes because
  // of the double click.
  for (const Case& c : {Case{{14.9, 14.9}, 1, 0}, Case{{15, 10}, 1, 11}, Case{{10, 15}, 1, 11}, Case{{80, 80}, 2, 0}}) {
    // Starts each case without regions, so the size checked below counts this case's outline
    // alone.
    sel_.setSelectedRegions({});
    ASSERT_TRUE(sel_.mouseDown({10, 10}, 1));
    sel_.mouseDown({60, 10}, 1);
    sel_.mouseMoved({60, 60});
    sel_.mouseDown({60, 60}, 1);
    sel_.mouseMoved(c.last);
    sel_.mouseDown(c.last, c.clicks);
    EXPECT_EQ(sel_.dessineLasso(), c.state) << c.last.x() << "," << c.last.y();
    EXPECT_EQ(sel_.selectedRegions().size(), c.state == 0 ? 1u : 0u);
    // Leave the outline: a double click completes whatever is open.
    if (c.state != 0) sel_.mouseDown({100, 100}, 2);
    EXPECT_EQ(sel_.dessineLasso(), 0);
  }
}

TEST_F(RegionSelectionTest, FreehandAlwaysClosesMagneticOnlyNearItsStart) {
  dragSquare({20, 20}, 40);
  ASSERT_EQ(sel_.selectedRegions().size(), 1u);
  EXPECT_EQ(sel_.dessineLasso(), 0);
  EXPECT_TRUE(sel_.selectedRegions()[0].selectedBezierPath.contains(QPointF(40, 40)));
  EXPECT_EQ(posts_.back(), QStringLiteral("RegionSelected:Yes"));
  // A freehand drag released far from its start still becomes a region.
  sel_.mouseDown({100, 10}, 1);
  for (int i = 0; i <= 20; ++i) sel_.drag({100.0 + 2 * i, 10.0 + i});
  sel_.mouseUp({140, 30});
  EXPECT_EQ(sel_.selectedRegions().size(), 1u);  // the unassigned square went when it started
  // A magnetic outline released away from its start stays open; released near it, it closes.
  sel_.setLassoType(RegionSelection::kMagnetic);
  // The change of tool has already dropped the unassigned freehand region, so the count at the end
  // is the magnetic outline's alone.
  EXPECT_TRUE(sel_.selectedRegions().empty());
  sel_.mouseDown({20, 20}, 1);
  for (int i = 0; i <= 20; ++i) sel_.drag({20.0 + 2 * i, 20.0 + i});
  sel_.mouseUp({60, 40});
  EXPECT_EQ(sel_.dessineLasso(), 1);
  EXPECT_TRUE(sel_.selectedRegions().empty());
  // State 1 is the open magnetic outline, and this press continues it: the release at (22, 22)
  // closes it because the first press was at (20, 20), although this one is at (60, 40).
  sel_.mouseDown({60, 40}, 1);
  for (int i = 0; i <= 20; ++i) sel_.drag({60.0 - 2 * i, 40.0});
  sel_.mouseUp({22, 22});
  EXPECT_EQ(sel_.dessineLasso(), 0);
  EXPECT_EQ(sel_.selectedRegions().size(), 1u);
}

TEST_F(RegionSelectionTest, MenuLabels) {
  EXPECT_EQ(regionEvFormatted(2.0f), QStringLiteral("Replace with photo at EV + 2"));
  // The two spaces are the ones on either side of the plus sign, which is left out for a negative
  // value.
  EXPECT_EQ(regionEvFormatted(-1.0f), QStringLiteral("Replace with photo at EV  -1"));
  EXPECT_EQ(regionEvFormatted(0.5f), QStringLiteral("Replace with photo at EV + 0.5"));
  // The number of decimals is pinned per value: -1.5 is written with two, while 0.5 above is
  // written with one.
  EXPECT_EQ(regionEvFormatted(-1.5f), QStringLiteral("Replace with photo at EV  -1.50"));
  EXPECT_EQ(regionEvFormatted(0.33f), QStringLiteral("Replace with photo at EV + 0.33"));
}

TEST_F(RegionSelectionTest, ZoomedRegionsAndTheMenu) {
  sel_.setPreviewZoom(1.5f);
  dragSquare({30, 30}, 60);  // base 20..60
  ASSERT_EQ(sel_.selectedRegions().size(), 1u);
  const QRectF stored = sel_.selectedRegions()[0].selectedBezierPath.boundingRect();
  EXPECT_NEAR(stored.left(), 20, 0.01);
  EXPECT_NEAR(stored.width(), 40, 1.5);
  // Hit at its screen position, not at its stored one.
  EXPECT_TRUE(sel_.menuForPoint({80, 80}));
  // Both points tell the two coordinate systems apart. (80, 80) divided by 1.5 is about 53, inside
  // the stored 20..60, though 80 itself is not; (25, 25) becomes about 16.7 and misses, though 25
  // would have hit the stored outline.
  EXPECT_FALSE(sel_.menuForPoint({25, 25}));
  // The miss has put the index back to -1 after the hit just before it.
  EXPECT_EQ(sel_.indexSelectedRect(), -1);
}

TEST_F(RegionSelectionTest, MenuWithoutExposuresAssignsAndWithdrawsPhotoZero) {
  dragSquare({20, 20}, 40);
  const auto menu = sel_.menuForPoint({40, 40});
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 3u);
  EXPECT_EQ((*menu)[0].title, QStringLiteral("Replace with original"));
  EXPECT_FALSE((*menu)[0].checked);
  EXPECT_TRUE((*menu)[1].separator);
  EXPECT_EQ((*menu)[2].title, QStringLiteral("Remove selection"));
  // The second argument is the item's tick at the time of the click: false assigns the photo, and
  // true, further down, withdraws it.
  sel_.replaceSelectionWithSourcePhoto(0, false);
  ASSERT_EQ(sel_.selectedRegions()[0].indexPhoto, 0);
  ASSERT_TRUE(sel_.selectedRegions()[0].selectionMask);
  // One bit per pixel plus one byte: 200 * 100 / 8 + 1 = 2501.
  EXPECT_EQ(sel_.selectedRegions()[0].selectionMask->size(), 200u * 100 / 8 + 1);
  EXPECT_EQ(posts_.back(), QStringLiteral("ReplaceRegion:replace"));
  const auto again = sel_.menuForPoint({40, 40});
  EXPECT_TRUE((*again)[0].checked);
  sel_.replaceSelectionWithSourcePhoto(0, true);
  EXPECT_EQ(sel_.selectedRegions()[0].indexPhoto, -1);
  EXPECT_TRUE(sel_.selectedRegions()[0].selectionMask);  // the mask stays
  EXPECT_EQ(posts_.back(), QStringLiteral("ReplaceRegion:undoReplace"));
  // Off every region, no menu.
  EXPECT_FALSE(sel_.menuForPoint({150, 90}));
}

TEST_F(RegionSelectionTest, MenuWithExposuresAndOverlappingRegions) {
  sel_.setOrderedExposures({{2, -2.0f}, {0, 0.0f}, {1, 1.5f}});
  dragSquare({20, 20}, 40);
  // Called for its side effect: it sets indexSelectedRect, which names the region the next call
  // acts on. The other tests that assign or remove a photo open the menu first for the same
  // reason.
  sel_.menuForPoint({30, 30});
  // The tag is a position in the exposure list, not a photo number: position 2 holds {1, 1.5}, so
  // the region gets photo 1. Once assigned, it survives the start of the next square.
  sel_.replaceSelectionWithSourcePhoto(2, false);  // keeps it: photo 1
  dragSquare({30, 30}, 40);
  ASSERT_EQ(sel_.selectedRegions().size(), 2u);
  const auto menu = sel_.menuForPoint({45, 45});  // inside both: the earlier wins
  ASSERT_TRUE(menu);
  EXPECT_EQ(sel_.indexSelectedRect(), 0);
  // Three photos, the separator and the remove item.
  ASSERT_EQ(menu->size(), 5u);
  EXPECT_EQ((*menu)[0].title, QStringLiteral("Replace with photo at EV  -2"));
  EXPECT_EQ((*menu)[2].title, QStringLiteral("Replace with photo at EV + 1.5"));
  // The tick sits at position 2, where photo 1 is listed; photo 2 is at position 0 and stays
  // unticked.
  EXPECT_TRUE((*menu)[2].checked);
  EXPECT_FALSE((*menu)[0].checked);
  EXPECT_EQ(sel_.selectedRegions()[0].indexPhoto, 1);
}

TEST_F(RegionSelectionTest, NewOutlinesClearUnassignedRegions) {
  sel_.setLassoType(RegionSelection::kPolygon);
  // Two unassigned polygons in a row.
  for (int k = 0; k < 2; ++k) {
    sel_.mouseDown({10.0 + 50 * k, 10}, 1);
    sel_.mouseDown({40.0 + 50 * k, 10}, 1);
    sel_.mouseDown({40.0 + 50 * k, 40}, 2);
  }
  // The second start removed the first.
  EXPECT_EQ(sel_.selectedRegions().size(), 1u);
  // Two copies of an unassigned region show that one new start clears them both and posts a single
  // "No" rather than one for each.
  sel_.setSelectedRegions({sel_.selectedRegions()[0], sel_.selectedRegions()[0]});
  posts_.clear();
  sel_.mouseDown({150, 50}, 1);
  EXPECT_TRUE(sel_.selectedRegions().empty());
  EXPECT_EQ(posts_, std::vector<QString>{QStringLiteral("RegionSelected:No")});
}

TEST_F(RegionSelectionTest, RemovingRegions) {
  dragSquare({20, 20}, 40);
  sel_.menuForPoint({30, 30});
  sel_.removeSelection();
  EXPECT_TRUE(sel_.selectedRegions().empty());
  EXPECT_EQ(posts_.back(), QStringLiteral("ReplaceRegion:removeSelection"));
}

TEST_F(RegionSelectionTest, BaseSizeChangeScalesOutlinesAndRemakesExistingMasks) {
  sel_.setBasePreviewSize(QSizeF(400, 200));
  dragSquare({20, 20}, 40);
  dragSquare({100, 20}, 40);
  sel_.menuForPoint({120, 30});
  sel_.replaceSelectionWithSourcePhoto(0, false);
  dragSquare({200, 20}, 40);
  ASSERT_EQ(sel_.selectedRegions().size(), 2u);  // the first (unassigned) went
  // Taken by value before the rescale, because the stored outline is about to change. The width
  // ratio is 600 / 400 = 1.5, which both the left edge and the width must follow.
  const QRectF before = sel_.selectedRegions()[0].selectedBezierPath.boundingRect();
  sel_.setBasePreviewSize(QSizeF(600, 300));
  const auto& r = sel_.selectedRegions();
  EXPECT_NEAR(r[0].selectedBezierPath.boundingRect().left(), before.left() * 1.5, 1e-6);
  EXPECT_NEAR(r[0].selectedBezierPath.boundingRect().width(), before.width() * 1.5, 1e-6);
  ASSERT_TRUE(r[0].selectionMask);
  EXPECT_EQ(r[0].selectionMask->size(), 600u * 300 / 8 + 1);
  EXPECT_FALSE(r[1].selectionMask);  // never assigned: still none
}

TEST_F(RegionSelectionTest, AnAssignmentWithoutAMaskIsRefused) {
  // The drag below still yields a region, since storing an outline needs the zoom and not the base
  // size; it is the mask that cannot be made.
  sel_.setBasePreviewSize(QSizeF(0, 0));  // no size to make a mask for
  dragSquare({20, 20}, 40);
  QString logged;
  sel_.log = [&](const QString& line) { logged = line; };
  // Cleared after the drag, whose own notifications would otherwise hide that the refused
  // assignment posts nothing.
  posts_.clear();
  sel_.menuForPoint({30, 30});
  sel_.replaceSelectionWithSourcePhoto(0, false);
  EXPECT_EQ(sel_.selectedRegions()[0].indexPhoto, -1);
  EXPECT_FALSE(logged.isEmpty());
  EXPECT_TRUE(posts_.empty());
}

TEST_F(RegionSelectionTest, AttachmentOnThenOffRestoresTheOutline) {
  const int w = 200, h = 100;
  SelectionMask m(w * h / 8 + 1, 0);
  for (int y = 0; y < h; ++y) {
    // Draws a vertical edge at x = 63, highest bit first. For y = 0, i = 63 gives byte 7 and 0x80
    // >> 7 = 0x01; for y = 1, i = 263 gives byte 32 and the same bit, as 200 is a multiple of 8.
    const int i = y * w + 63;
    m[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  sel_.setMagnetMask(m, w, h);
  // The right side lies at x = 60, three units from the edge, while the left side at x = 20 is 43
  // away, beyond the default radius of 30.
  dragSquare({20, 20}, 40);
  sel_.menuForPoint({30, 30});
  sel_.replaceSelectionWithSourcePhoto(0, false);
  // Copies, not references: attachToEdges changes the stored region, and the drawn one is needed
  // for comparison to the end.
  const SelectedRegion drawn = sel_.selectedRegions()[0];
  sel_.attachToEdges(true);
  const SelectedRegion attached = sel_.selectedRegions()[0];
  EXPECT_NE(attached.selectedBezierPath, drawn.selectedBezierPath);
  EXPECT_NEAR(attached.selectedBezierPath.boundingRect().right(), 63, 0.01);  // the right side clung to the edge
  EXPECT_EQ(attached.indexPhoto, 0);
  EXPECT_EQ(attached.selectionMask, drawn.selectionMask);
  sel_.attachToEdges(false);
  // Compared exactly, with no tolerance: switching off goes back to the outline as completed
  // instead of undoing the snap by arithmetic.
  EXPECT_EQ(sel_.selectedRegions()[0].selectedBezierPath, drawn.selectedBezierPath);
  EXPECT_EQ(sel_.selectedRegions()[0].indexPhoto, 0);
  EXPECT_EQ(sel_.selectedRegions()[0].selectionMask, drawn.selectionMask);
}

TEST_F(RegionSelectionTest, MagneticLassoFollowsTheEdgeOrThePointerWithoutAMap) {
  const int w = 200, h = 100;
  SelectionMask m(w * h / 8 + 1, 0);
  for (int x = 0; x < w; ++x) {
    // The row starts at bit 50 * 200 = 10000, the highest bit of byte 1250, and fills 25 whole
    // bytes.
    const int i = 50 * w + x;  // row 50: y = 50
    m[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  sel_.setViewHeight(h);
  sel_.setLassoType(RegionSelection::kMagnetic);
  sel_.setMagnetMask(m, w, h);
  sel_.mouseDown({20, 47}, 1);
  // The pointer zigzags between y = 47 and y = 48, two to three units from the edge, so a constant
  // y in the outline can only come from snapping.
  for (int i = 0; i <= 50; ++i) sel_.drag({20.0 + 2 * i, 47.0 + (i % 2)});
  const QPainterPath& cur = sel_.currentOutline();
  ASSERT_GT(cur.elementCount(), 3);
  // Starts at 1 because element 0 is the outline's starting point, whose y is left unchecked.
  for (int i = 1; i < cur.elementCount(); ++i) EXPECT_EQ(cur.elementAt(i).y, 50) << i;
  // A map made for another base size is not read: the pointer is followed.
  sel_.mouseDown({0, 0}, 2);
  // Only the base size changes; the 200 x 100 map stays set, and the mismatch is what must keep it
  // from being used.
  sel_.setBasePreviewSize(QSizeF(100, 50));
  sel_.mouseDown({10, 20}, 1);
  for (int i = 0; i <= 20; ++i) sel_.drag({10.0 + i, 23.0});
  const QPainterPath& free = sel_.currentOutline();
  ASSERT_GT(free.elementCount(), 1);
  EXPECT_EQ(free.elementAt(free.elementCount() - 1).y, 23);
}

}  // namespace
}  // namespace vt::app::tonemap
