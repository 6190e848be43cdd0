#include "VantoralPlugIn/plugin_layout.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vt::plugin {
namespace {

// The window as its definition lays it out: 1260 x 720 (minimum 1260 x 640), the preview
// area at (430, 10) of 640 x 620, the thumbnail column 180 wide along the right edge.
const QRectF kArea(430, 10, 640, 620);
const QSizeF kWindow(1260, 720), kMin(1260, 640);
constexpr double kColumn = 180;

PreviewAreaInput previewInput(QSizeF window, QSizeF image, double hidden = 0) {
  PreviewAreaInput in;
  in.initArea = kArea;
  in.initWindow = kWindow;
  in.initMinSize = kMin;
  in.window = window;
  in.image = image;
  in.hiddenColumn = hidden;
  return in;
}

TEST(PlugInLayout, PreviewAreaFollowsTheWindowAndTheImage) {
  struct Case {
    const char* what;
    QSizeF window, image;
    double hidden;
    QRectF area;
    double minWidth;
  } cases[] = {
      // 200 wider, an image 100 wider than the area: 100 of the growth widens it, the other
      // 100 centres it (50 to the right); its right edge lies 150 beyond, so does the minimum.
      {"wider, image 100 wider", {1460, 720}, {740, 700}, 0, {480, 10, 740, 620}, 1410},
      {"wider, image much wider", {1460, 720}, {1200, 900}, 0, {430, 10, 840, 620}, 1460},
      {"as defined, image larger", {1260, 720}, {1200, 900}, 0, {430, 10, 640, 620}, 1260},
      // An image smaller than the area: an area of its size, centred.
      {"image smaller", {1260, 720}, {400, 300}, 0, {550, 170, 400, 300}, 1260},
      {"wider, image smaller", {1460, 720}, {400, 300}, 0, {650, 170, 400, 300}, 1260},
      // Taller by 100 with an image 80 taller: 80 to the area, 10 above and below.
      {"taller, image 80 taller", {1260, 820}, {1200, 700}, 0, {430, 20, 640, 700}, 1260},
      {"lower, image larger", {1260, 640}, {1200, 900}, 0, {430, 10, 640, 540}, 1260},
      // At the minimum height the room is 540 high: an image lower than the area but higher
      // than the room gets the room (and scrolls), one lower than the room is centred in it.
      {"lower, image between room and area", {1260, 640}, {880, 586}, 0, {430, 10, 640, 540}, 1260},
      {"lower, image lower than the room", {1260, 640}, {880, 300}, 0, {430, 130, 640, 300}, 1260},
      {"lower, image smaller", {1260, 640}, {400, 586}, 0, {550, 10, 400, 540}, 1260},
      // The column hidden: the window is 180 narrower and the preview stays where it was.
      {"column hidden", {1080, 720}, {740, 700}, kColumn, {430, 10, 640, 620}, 1080},
      {"column hidden, image smaller", {1080, 720}, {400, 300}, kColumn, {550, 170, 400, 300}, 1080},
      {"column hidden, wider", {1280, 720}, {740, 700}, kColumn, {480, 10, 740, 620}, 1230},
      // Narrower than defined (below the minimum): the area keeps its place and size.
      {"narrower", {1160, 720}, {1200, 900}, 0, {430, 10, 640, 620}, 1260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PreviewAreaLayout l = adjustScrollPreview(previewInput(c.window, c.image, c.hidden));
    EXPECT_EQ(l.area, c.area);
    EXPECT_EQ(l.minSize, QSizeF(c.minWidth, 640));
  }
}

// An image longer than the area on one axis brings a scroll bar (15 thick here) across the
// other: the area grows by the bar where the room allows, so that a thin image keeps its
// rows (or columns) in view beside the bar; an image that fills the room, or fits, is as before.
TEST(PlugInLayout, PreviewAreaMakesRoomForTheScrollBarOfALongImage) {
  struct Case {
    const char* what;
    QSizeF window, image;
    QRectF area;
  } cases[] = {
      {"thin landscape", {1260, 720}, {2000, 10}, {430, 307.5, 640, 25}},
      {"thin portrait", {1260, 720}, {12, 3000}, {736.5, 10, 27, 620}},
      {"thin landscape, wider window", {1460, 720}, {3000, 12}, {430, 306.5, 840, 27}},
      {"wider than the area, lower than the room", {1260, 640}, {880, 300}, {430, 122.5, 640, 315}},
      {"wider than the area, the room's height", {1260, 640}, {880, 530}, {430, 10, 640, 540}},
      {"larger on both axes", {1260, 720}, {1200, 900}, {430, 10, 640, 620}},
      {"smaller", {1260, 720}, {400, 300}, {550, 170, 400, 300}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewAreaInput in = previewInput(c.window, c.image);
    in.scrollBar = 15;
    EXPECT_EQ(adjustScrollPreview(in).area, c.area);
  }
}

TEST(PlugInLayout, PreviewButtonsFollowTheAreasCentreAndTheColumn) {
  PreviewButtonsInput in;
  in.initArea = kArea;
  in.initWindow = kWindow;
  in.window = kWindow;
  in.chkPreviewWidth = 90;
  in.txtRefreshWidth = 120;
  in.zoomPlusX = 857;
  in.zoomMinusX = 825;
  in.showThumbs = QRectF(950, 640, 120, 20);
  in.showThumbsRightMargin = 10;
  in.rightReference = 1080;
  // As defined: centred under the area (centre 750), the zoom buttons at a sixth of its width
  // right of it; the check box keeps its margin of 10 to the column.
  PreviewButtonsLayout l = repositionButtons(in);
  EXPECT_DOUBLE_EQ(l.chkPreviewX, 705);
  EXPECT_DOUBLE_EQ(l.txtRefreshX, 690);
  EXPECT_NEAR(l.zoomPlusX, 750 + 640.0 / 6, 1e-9);
  EXPECT_NEAR(l.zoomMinusX, 750 + 640.0 / 6 - 32, 1e-9);
  EXPECT_FALSE(l.showThumbsX);
  // 200 wider: everything under the preview moves right by 100; the check box follows the
  // column, which moved by 200.
  in.window = QSizeF(1460, 720);
  in.rightReference = 1280;
  l = repositionButtons(in);
  EXPECT_DOUBLE_EQ(l.chkPreviewX, 805);
  EXPECT_DOUBLE_EQ(l.txtRefreshX, 790);
  EXPECT_NEAR(l.zoomPlusX, 850 + 640.0 / 6, 1e-9);
  EXPECT_NEAR(l.zoomMinusX, 850 + 640.0 / 6 - 32, 1e-9);
  ASSERT_TRUE(l.showThumbsX);
  EXPECT_DOUBLE_EQ(*l.showThumbsX, 1150);
  // The column hidden in a window 180 narrower: nothing moves; the right reference is the
  // window's edge, where the column began.
  in.window = QSizeF(1080, 720);
  in.hiddenColumn = kColumn;
  in.rightReference = 1080;
  l = repositionButtons(in);
  EXPECT_DOUBLE_EQ(l.chkPreviewX, 705);
  EXPECT_FALSE(l.showThumbsX);
  // A margin differing only in its fraction leaves the check box alone.
  in.showThumbs = QRectF(949.6, 640, 120, 20);
  EXPECT_FALSE(repositionButtons(in).showThumbsX);
}

TEST(PlugInLayout, FixedMarginsFollowTheWindowsEdges) {
  const QRect r(100, 200, 50, 40);
  const QSize init(1000, 700), now(1100, 650);
  EXPECT_EQ(autoresizedFrame(r, init, now, kFixed), r);
  EXPECT_EQ(autoresizedFrame(r, init, now, kMoveRight), QRect(200, 200, 50, 40));
  EXPECT_EQ(autoresizedFrame(r, init, now, kMoveDown), QRect(100, 150, 50, 40));
  EXPECT_EQ(autoresizedFrame(r, init, now, kMoveRight | kMoveDown), QRect(200, 150, 50, 40));
  EXPECT_EQ(autoresizedFrame(r, init, now, kGrowWidth | kGrowHeight), QRect(100, 200, 150, 0));
  EXPECT_EQ(autoresizedFrame(r, init, now, kMoveRight | kGrowHeight), QRect(200, 200, 50, 0));
  // Repeated resizes start from the recorded frame: no drift.
  EXPECT_EQ(autoresizedFrame(r, init, init, kMoveRight | kMoveDown), r);
}

TEST(PlugInLayout, ScrollerNarrowsTheSettingsOnceAndWidensThemBack) {
  constexpr int S = 15;
  using K = ScrollerControlKind;
  const std::vector<ScrollerControl> controls = {
      {K::Other, QRect(10, 10, 110, 20), false},       // a label
      {K::Slider, QRect(120, 10, 190, 20), false},     // a slider of the tab
      {K::TextField, QRect(320, 10, 60, 20), false},   // its field
      {K::TextField, QRect(10, 40, 60, 20), false},    // a field further left
      {K::Other, QRect(0, 70, 390, 100), false},       // a box
      {K::Slider, QRect(120, 4, 190, 20), true},       // a slider in the box
      {K::TextField, QRect(305, 4, 60, 20), true},     // a field already at the narrowed place
  };
  const ScrollerFit on = fitControlsForScroller(true, S, 190, 320, controls);
  EXPECT_FALSE(on.alreadyFitted);
  const std::vector<QRect> narrowed = {QRect(10, 10, 110, 20), QRect(120, 10, 175, 20), QRect(305, 10, 60, 20),
                                       QRect(10, 40, 60, 20),  QRect(0, 70, 390, 100),  QRect(120, 4, 175, 20),
                                       QRect(305, 4, 60, 20)};
  EXPECT_EQ(on.frames, narrowed);
  // On a second time: the tab's slider already has the width, nothing changes.
  std::vector<ScrollerControl> after = controls;
  for (std::size_t i = 0; i < after.size(); ++i) after[i].frame = on.frames[i];
  const ScrollerFit again = fitControlsForScroller(true, S, 190, 320, after);
  EXPECT_TRUE(again.alreadyFitted);
  EXPECT_EQ(again.frames, narrowed);
  // Off: back to the recorded widths and places.
  const ScrollerFit off = fitControlsForScroller(false, S, 190, 320, after);
  EXPECT_FALSE(off.alreadyFitted);
  EXPECT_EQ(off.frames[1], controls[1].frame);
  EXPECT_EQ(off.frames[2], controls[2].frame);
  EXPECT_EQ(off.frames[5], controls[5].frame);
  EXPECT_EQ(off.frames[6], QRect(320, 4, 60, 20));
  // The check stops at the first slider of the tab: later controls stay as they are.
  const std::vector<ScrollerControl> mixed = {{K::Slider, QRect(120, 10, 175, 20), false},
                                              {K::TextField, QRect(320, 10, 60, 20), false}};
  const ScrollerFit stop = fitControlsForScroller(true, S, 190, 320, mixed);
  EXPECT_TRUE(stop.alreadyFitted);
  EXPECT_EQ(stop.frames[1], QRect(320, 10, 60, 20));

  EXPECT_EQ(buttonSectionWidth(true, S, 380), 365);
  EXPECT_EQ(buttonSectionWidth(false, S, 380), 380);
  EXPECT_EQ(lightingBoxWidth(true, S, 390), 375);
  EXPECT_EQ(lightingButtonShift(true, S), -15);
  EXPECT_EQ(lightingButtonShift(false, S), 15);
}

TEST(PlugInLayout, BoxesResizeTheTabAndMoveWhatLiesBelow) {
  const BoxToggle open = boxToggle(true, QRect(0, 0, 394, 500), 176);
  EXPECT_EQ(open.tabFrame, QRect(0, 0, 394, 676));
  EXPECT_EQ(open.controlsBelowDy, 176);
  const BoxToggle closed = boxToggle(false, QRect(0, 0, 394, 676), 176);
  EXPECT_EQ(closed.tabFrame, QRect(0, 0, 394, 500));
  EXPECT_EQ(closed.controlsBelowDy, -176);
  EXPECT_EQ(scrollerChange(700, 440, false), std::optional<bool>(true));
  EXPECT_EQ(scrollerChange(700, 440, true), std::nullopt);
  EXPECT_EQ(scrollerChange(440, 440, true), std::optional<bool>(false));
  EXPECT_EQ(scrollerChange(300, 440, false), std::nullopt);
}

TEST(PlugInLayout, StoredFramesOfTheWrongKindAreIgnored) {
  EXPECT_EQ(storedWindowFrame(QVariantList{10, 20.5, 1300, 700.0f}), QRectF(10, 20.5, 1300, 700));
  // An INI store gives the numbers back as texts.
  EXPECT_EQ(storedWindowFrame(QStringList{"10", "20", "1300", "700"}), QRectF(10, 20, 1300, 700));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const QVariant wrong[] = {QVariant(), QVariant("10,20,1300,700"), QVariant(42), QVariantMap{{"x", 1}},
                            QVariantList{10, 20, 1300}, QVariantList{10, "y", 1300, 700},
                            QVariantList{10, 20, QVariantList{1}, 700}, QVariantList{10, nan, 1300, 700}};
  for (const QVariant& v : wrong) EXPECT_FALSE(storedWindowFrame(v)) << v.toString().toStdString();

  const StoredBoxStates s = storedBoxStates(QVariantMap{{"BoxAdditional", 0}, {"BoxAdvanced", 1}, {"BoxHelp", "1"}});
  EXPECT_EQ(s.additional, std::optional<bool>(false));
  EXPECT_EQ(s.advanced, std::optional<bool>(true));
  EXPECT_EQ(s.help, std::optional<bool>(true));
  const StoredBoxStates odd = storedBoxStates(QVariantMap{{"BoxAdditional", "open"}, {"BoxAdvanced", QVariantList{0}}});
  EXPECT_FALSE(odd.additional);
  EXPECT_FALSE(odd.advanced);
  EXPECT_FALSE(odd.help);
  for (const QVariant& v : {QVariant(QVariantList{0, 0, 0}), QVariant("BoxAdditional"), QVariant()}) {
    const StoredBoxStates none = storedBoxStates(v);
    EXPECT_FALSE(none.additional || none.advanced || none.help);
  }
}

TEST(PlugInLayout, RestoredFramesStayWhereTheWindowCanBeReached) {
  // A screen of 1920 x 1080 (y upwards) whose lower 40 points hold a dock and whose upper
  // 25 a menu bar.
  const QRectF visible(0, 40, 1920, 1015);
  const QSizeF min(1260, 640);
  // 100 x 100 at (-500, 5000): the minimum size, at the left edge, its top at the visible top.
  const QRectF r = restoredWindowFrame(QRectF(-500, 5000, 100, 100), min, visible);
  EXPECT_EQ(r.size(), min);
  EXPECT_EQ(r.x(), 0);
  EXPECT_LE(r.y(), 1055);
  EXPECT_EQ(r.y() + r.height(), 1055);
  struct Case {
    QRectF stored, restored;
  } cases[] = {
      {{100, 200, 1300, 700}, {100, 200, 1300, 700}},  // on screen: kept
      {{5000, 200, 1300, 700}, {620, 200, 1300, 700}},  // beyond the right edge
      {{100, -3000, 1300, 700}, {100, 40, 1300, 700}},  // below the dock
      {{100, 500, 1300, 700}, {100, 355, 1300, 700}},   // its top above the menu bar
      {{-10, 200, 3000, 2000}, {0, -945, 3000, 2000}},  // larger than the screen: top left shown
  };
  for (const Case& c : cases) EXPECT_EQ(restoredWindowFrame(c.stored, min, visible), c.restored) << c.stored.x();
}

}  // namespace
}  // namespace vt::plugin
