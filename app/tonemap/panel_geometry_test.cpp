// Layout rules of the settings panel as table tests: tab heights, the window for a tab, the
// help box, the window geometry restored at load (with hostile saved values) and saved at
// close, the typed zoom and the worker count.
#include "app/tonemap/panel_geometry.h"

#include <gtest/gtest.h>

#include <QVariantList>

#include <cmath>
#include <limits>

namespace vt::app::tonemap {
namespace {

// Stands for a damaged number, both as a laid-out height and as a saved value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PanelGeometry, TabHeights) {
  struct Case {
    int method;
    double H, lowestY, expected;
  };
  // Rows for methods 12, 14, 1 and 7 carry a lowestY of 77 that must have no effect. The last
  // three must end at 0: 100 − (400 − 10) is −290, 10 − (500 − 20) is −470, and NaN is not finite.
  const Case cases[] = {
      {2, 500, 130, 500 - (130 - 10)},  {3, 500, 40, 470},  {10, 500, 60, 450}, {11, 500, 210, 300},
      {13, 500, 150, 500 - (150 - 20)}, {15, 500, 15, 495}, {12, 500, 77, 140}, {14, 500, 77, 500},
      {1, 500, 77, 500},                {7, 500, 77, 500},  {2, 100, 400, 0},   {13, 10, 500, 0},
      {2, kNaN, 10, 0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(tabFrameHeight(c.method, c.H, c.lowestY), c.expected) << "method " << c.method;
  // Compares the text of the names, since equal string literals need not share an address.
  EXPECT_STREQ(lowestControlOfTab(2), "sldColorTemp2");
  EXPECT_STREQ(lowestControlOfTab(13), "imageView2");
  EXPECT_EQ(lowestControlOfTab(12), nullptr);
}

// In each case that shrinks or grows, y + height stays 900 (690 for the window at y = 90), which
// shows that the upper edge does not move.
TEST(PanelGeometry, WindowForATab) {
  const QRectF visible(0, 40, 1440, 860);
  // Spare room: shrink, but not below the minimum height.
  EXPECT_EQ(windowFrameForTab(QRectF(100, 300, 400, 600), 400, 200, 300, visible), QRectF(100, 480, 400, 420));
  // The spare room is 400 − 0 − 20 = 380, but the minimum of 500 lets the window of 600 give up
  // only 100.
  EXPECT_EQ(windowFrameForTab(QRectF(100, 300, 400, 600), 400, 0, 500, visible), QRectF(100, 400, 400, 500));
  // Too tall a tab: the window grows downwards within the room left.
  EXPECT_EQ(windowFrameForTab(QRectF(100, 300, 400, 600), 400, 500, 300, visible), QRectF(100, 180, 400, 720));
  // The tab asks for 520 more, but only 90 − 40 = 50 is left below the window.
  EXPECT_EQ(windowFrameForTab(QRectF(100, 90, 400, 600), 400, 900, 300, visible), QRectF(100, 40, 400, 650));
  // Already at the bottom: nothing changes.
  EXPECT_EQ(windowFrameForTab(QRectF(100, 40, 400, 600), 400, 900, 300, visible), QRectF(100, 40, 400, 600));
}

TEST(PanelGeometry, HelpBox) {
  const QRectF visible(0, 40, 1440, 860);
  // Closing is limited by the minimum height once the load is over, not during it.
  HelpBoxMove m = helpBoxMove(false, QRectF(0, 300, 400, 500), 450, 120, 0, false, visible);
  // The full move of −120 would leave 380, under the minimum of 450, so the move is cut to 450 −
  // 500.
  EXPECT_DOUBLE_EQ(m.d, -50);
  EXPECT_EQ(m.window, QRectF(0, 350, 400, 450));
  m = helpBoxMove(false, QRectF(0, 300, 400, 500), 450, 120, 0, true, visible);
  EXPECT_DOUBLE_EQ(m.d, -120);
  // Opening: the triangle's height above 10 is taken off; growth limited by the screen.
  m = helpBoxMove(true, QRectF(0, 300, 400, 500), 450, 120, 30, false, visible);
  // 120 − (30 − 10) = 100, and the lower edge lands at 200, well above the visible edge at 40, so
  // no scroll height is lost.
  EXPECT_DOUBLE_EQ(m.d, 100);
  EXPECT_EQ(m.window, QRectF(0, 200, 400, 600));
  EXPECT_DOUBLE_EQ(m.scrollLoss, 0);
  m = helpBoxMove(true, QRectF(0, 80, 400, 500), 450, 120, 5, false, visible);
  EXPECT_EQ(m.window, QRectF(0, 40, 400, 540));
  // A triangle at 5 takes nothing off, so the full 120 is wanted; 80 − 40 = 40 fits and the other
  // 80 is lost to the scroll view.
  EXPECT_DOUBLE_EQ(m.scrollLoss, 80);
}

TEST(PanelGeometry, RestoredWindowFrame) {
  const QRectF visible(0, 0, 1440, 900);
  // The laid-out size of 400 × 700 is what a rejected or missing saved dimension falls back to, so
  // it shows up in the expected frames.
  const QRectF laid(0, 0, 400, 700);
  const QSizeF minSize(300, 500);
  struct Case {
    const char* what;
    int flavour;
    SavedGeometry saved;
    QRectF expected;
  };
  // Corners give the upper edge, so each expected y is that edge minus the height: 800 − 600 =
  // 200. Past the right edge, x becomes 1440 − 400 = 1040; far below, the upper edge is raised to
  // 700 so that the whole window shows.
  const Case cases[] = {
      {"no saved corner", 0, {}, QRectF(30, 870 - 700, 400, 700)},
      {"corner and height", 0, {QPointF(100, 800), 600.0, {}}, QRectF(100, 200, 400, 600)},
      {"too tall a height: corner only", 0, {QPointF(100, 800), 2000.0, {}}, QRectF(100, 100, 400, 700)},
      {"height below minimum", 0, {QPointF(100, 800), 200.0, {}}, QRectF(100, 300, 400, 500)},
      {"negative height", 0, {QPointF(100, 800), -5.0, {}}, QRectF(100, 300, 400, 500)},
      {"flavour 0 ignores a width", 0, {QPointF(100, 800), {}, 900.0}, QRectF(100, 100, 400, 700)},
      {"flavour 1 width fits, height does not", 1, {QPointF(100, 800), 2000.0, 900.0}, QRectF(100, 100, 900, 700)},
      {"flavour 1 both fit", 1, {QPointF(100, 800), 800.0, 900.0}, QRectF(100, 0, 900, 800)},
      {"flavour 1 width too wide", 1, {QPointF(100, 800), 600.0, 5000.0}, QRectF(100, 200, 400, 600)},
      {"left of and above", 0, {QPointF(-500, 5000), {}, {}}, QRectF(0, 200, 400, 700)},
      {"past the right edge", 0, {QPointF(1300, 800), {}, {}}, QRectF(1040, 100, 400, 700)},
      {"far below", 0, {QPointF(100, -4000), {}, {}}, QRectF(100, 0, 400, 700)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(restoredWindowFrame(c.flavour, laid, minSize, visible, c.saved), c.expected) << c.what;
}

TEST(PanelGeometry, SavedValuesOfTheWrongKindAreAbsent) {
  // Mixes a double, an int and a numeric string on purpose: all three kinds must be read as
  // numbers.
  SavedGeometry g = savedGeometryFrom(QVariantList{12.5, 640}, 700.0, QStringLiteral("800"));
  // Stops the test here if the corner is absent, because the next check dereferences it.
  ASSERT_TRUE(g.topLeft);
  EXPECT_EQ(*g.topLeft, QPointF(12.5, 640));
  EXPECT_EQ(g.height, 700.0);
  EXPECT_EQ(g.width, 800.0);
  g = savedGeometryFrom(QVariantList{12.5}, QStringLiteral("tall"), QVariantList{1, 2});
  EXPECT_FALSE(g.topLeft);
  EXPECT_FALSE(g.height);
  EXPECT_FALSE(g.width);
  // Text that looks like a pair is still not a list, so it gives no corner.
  g = savedGeometryFrom(QStringLiteral("10,20"), kNaN, QVariant());
  EXPECT_FALSE(g.topLeft);
  EXPECT_FALSE(g.height);
  // One bad coordinate drops the whole corner, although the 20 beside it is valid.
  g = savedGeometryFrom(QVariantList{kNaN, 20}, std::numeric_limits<double>::infinity(), QVariantMap{});
  EXPECT_FALSE(g.topLeft);
  EXPECT_FALSE(g.height);
  EXPECT_FALSE(g.width);
  EXPECT_EQ(savedTopLeft(QRectF(10, 100, 400, 700)), QPointF(10, 800));
}

TEST(PanelGeometry, TypedZoomAndWorkers) {
  struct Case {
    int typed;
    double current;
    bool acts;
    int percent;
    bool rewrite;
  };
  // 250 is cut to 199 and 50 raised to 100, both rewriting the field; 150 is in range and left as
  // typed. At a zoom of 1.5 the same 150 is already shown, so nothing happens.
  const Case cases[] = {{250, 1.0, true, 199, true}, {50, 1.5, true, 100, true},  {150, 1.0, true, 150, false},
                        {150, 1.5, false, 0, false}, {200, 0.0, true, 199, true}, {-7, 1.0, true, 100, true}};
  for (const Case& c : cases) {
    const auto z = typedPreviewZoom(c.typed, c.current);
    ASSERT_EQ(z.has_value(), c.acts) << c.typed;
    // A row without an action has no result to read; its percent and rewrite entries are only
    // fillers.
    if (!z) continue;
    EXPECT_EQ(z->percent, c.percent) << c.typed;
    EXPECT_EQ(z->rewriteField, c.rewrite) << c.typed;
  }
  // No stored value counts as 0, which the lower limit raises to 1.
  EXPECT_EQ(clampedWorkerCount(std::nullopt), 1);
  EXPECT_EQ(clampedWorkerCount(0), 1);
  EXPECT_EQ(clampedWorkerCount(-3), 1);
  EXPECT_EQ(clampedWorkerCount(8), 8);
  EXPECT_EQ(clampedWorkerCount(64), 32);
}

}  // namespace
}  // namespace vt::app::tonemap
