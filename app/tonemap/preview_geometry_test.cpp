// The separate preview's best fit beside its side panels and its layout, the fit commands'
// base sizes and the embedded preview's scroll view, as tables.
#include "app/tonemap/preview_geometry.h"

#include <gtest/gtest.h>

namespace vt::app::tonemap {
namespace {

TEST(PreviewGeometry, SettingsFrame) {
  EXPECT_EQ(settingsAdjWindowFrame(std::nullopt), (FRect{0, 0, 240, 600}));
  EXPECT_EQ(settingsAdjWindowFrame(FRect{5, 6, 7, 8}), (FRect{5, 6, 7, 8}));
}

BestFitInput screen(double vx, double vw, double fx, int previewW, bool move) {
  BestFitInput in;
  in.visible = {vx, 0, vw, 900};
  in.frame = {fx, 100, 600, 700};
  in.content = {0, 0, 600, 678};
  in.bandeH = 80;
  in.previewW = previewW;
  in.image = {4000, 3000};
  in.moveOthers = move;
  return in;
}

TEST(PreviewGeometry, BestFitBesideOnePanel) {
  // A panel at the left edge of a screen whose visible x is 0: no move reported.
  BestFitInput in = screen(0, 1440, 310, 1300, true);
  in.settingsPanel = FRect{0, 200, 300, 600};
  PreviewFitRect r = bestFitRectForPreviewWindow(in);
  EXPECT_EQ(r.xBest, 300);
  EXPECT_EQ(r.wBest, 1140);
  EXPECT_EQ(r.yBest, 100);
  EXPECT_EQ(r.hBest, 900 - 80 - 22);
  EXPECT_FALSE(r.xMovedSettingsPanel);
  EXPECT_FALSE(r.xMovedThumbsPanel);

  // A panel in the middle of a second screen, the preview to its left: moved to the right edge.
  in = screen(1440, 1440, 1500, 1000, true);
  in.settingsPanel = FRect{2000, 200, 300, 600};
  r = bestFitRectForPreviewWindow(in);
  EXPECT_EQ(r.xMovedSettingsPanel, 2880 - 300);
  EXPECT_EQ(r.xBest, 1440);
  EXPECT_EQ(r.wBest, 1140);

  // Without moving: the larger gap, then the image's aspect.
  in.moveOthers = false;
  r = bestFitRectForPreviewWindow(in);
  EXPECT_EQ(r.xBest, 2300);
  EXPECT_EQ(r.wBest, 580);
  EXPECT_FALSE(r.xMovedSettingsPanel);
  // A panel moved to x 0 is not reported.
  in = screen(-500, 1440, 100, 1300, true);
  in.thumbsPanel = FRect{-400, 0, 200, 600};
  r = bestFitRectForPreviewWindow(in);
  EXPECT_FALSE(r.xMovedThumbsPanel);
}

TEST(PreviewGeometry, BestFitBetweenTwoPanels) {
  BestFitInput in = screen(0, 1920, 600, 1200, true);
  in.settingsPanel = FRect{300, 200, 250, 600};
  in.thumbsPanel = FRect{800, 200, 300, 600};
  PreviewFitRect r = bestFitRectForPreviewWindow(in);
  EXPECT_EQ(r.xMovedThumbsPanel, 1920 - 300);  // the right panel to the edge
  EXPECT_EQ(r.xBest, 1620 - 1200);             // the preview left of it
  EXPECT_EQ(r.wBest, 1200);
  EXPECT_EQ(r.xMovedSettingsPanel, 420 - 250);  // the left panel left of the preview

  // Enough room once the right panel moves: the left panel stays.
  in.previewW = 1000;
  r = bestFitRectForPreviewWindow(in);
  EXPECT_EQ(r.xBest, 550);
  EXPECT_EQ(r.wBest, 1000);
  EXPECT_EQ(r.xMovedThumbsPanel, 1550);
  EXPECT_FALSE(r.xMovedSettingsPanel);

  // Not moving: the largest gap (left 300, right 820, middle 250) and a bottom band.
  in.moveOthers = false;
  in.bottomBand = FRect{0, 0, 1920, 150};
  r = bestFitRectForPreviewWindow(in);
  EXPECT_EQ(r.xBest, 1100);
  EXPECT_EQ(r.yBest, 250);
  EXPECT_EQ(r.hBest, 900 - 80 - 22 - 150);
  EXPECT_EQ(r.wBest, 820);  // 820 / (4 / 3) = 615 < 648: the width stands
}

TEST(PreviewGeometry, SeparateWindowLayout) {
  SeparateLayoutInput in;
  in.visible = {0, 0, 1440, 900};
  in.frame = {300, 100, 500, 700};
  in.content = {0, 0, 500, 678};
  in.fit.xBest = 300;
  in.fit.wBest = 1140;
  in.leftAndRightMargin = 20;
  in.initWinWidth = 500;
  in.bandeH = 80;
  struct Case {
    int w, h;
    double contentW, contentH;
    bool hs, vs, narrow;
    FRect scroll;
  };
  const Case cases[] = {
      {300, 200, 500, 280, false, false, true, {100, 8, 300, 200}},   // narrow: centred at the laid-out width
      {800, 1000, 820, 878, false, true, false, {10, 8, 800, 798}},   // taller than the screen
      {1300, 600, 1140, 695, true, false, false, {0, 8, 1140, 615}},  // wider than the room
  };
  for (const Case& c : cases) {
    in.previewW = c.w, in.previewH = c.h;
    const SeparateLayout l = separateWindowLayout(in);
    EXPECT_EQ(l.contentW, c.contentW) << c.w;
    EXPECT_EQ(l.contentH, c.contentH) << c.w;
    EXPECT_EQ(l.horizontalScroller, c.hs) << c.w;
    EXPECT_EQ(l.verticalScroller, c.vs) << c.w;
    EXPECT_EQ(l.narrow, c.narrow) << c.w;
    EXPECT_EQ(l.scrollView, c.scroll) << c.w;
  }
  in.fit = {};  // no fit: the window keeps its x and content width
  in.previewW = 900, in.previewH = 300;
  const SeparateLayout l = separateWindowLayout(in);
  EXPECT_EQ(l.x, 300);
  EXPECT_EQ(l.contentW, 500);
}

TEST(PreviewGeometry, FitSizes) {
  EXPECT_EQ(fitBaseSize(1000, 700, {4000, 3000}), (IntSize{1000, 750}));
  EXPECT_EQ(fitBaseSize(1000, 700, {3000, 4000}), (IntSize{525, 700}));
  EXPECT_EQ(fitBaseSize(0, 700, {3000, 4000}), (IntSize{0, 0}));
  EXPECT_EQ(fitBaseSize(1000, 700, {0, 4000}), (IntSize{0, 0}));
}

TEST(PreviewGeometry, EmbeddedScrollView) {
  const FRect I{20, 60, 600, 400}, B{0, 0, 660, 500};  // 40 points above the scroll view
  struct Case {
    double winW, winH, viewW, viewH;
    FRect expected;
  };
  const Case cases[] = {
      {860, 500, 600, 400, {20, 60, 600, 400}},
      {700, 450, 600, 400, {20, 10, 600, 400}},  // shrunk below the layout: size and top margin kept
      {1060, 700, 700, 500, {70, 110, 700, 500}},
      {1060, 700, 1000, 800, {20, 60, 800, 600}},
      {860, 500, 300, 200, {170, 160, 300, 200}},  // a smaller preview is centred
  };
  for (const Case& c : cases)
    EXPECT_EQ(adjustScrollPreview(I, B, c.winW, c.winH, 200, c.viewW, c.viewH), c.expected) << c.winW << "x" << c.winH;
}

// The band of controls below the preview reaches 10 points above the window's lower edge:
// it follows a taller window's lower edge, stays while a lower window still shows it whole,
// and otherwise moves up with the lower edge, the scroll view giving up the height.
TEST(PreviewGeometry, EmbeddedPreviewAboveItsBand) {
  const FRect I{20, 60, 600, 400}, B{0, 0, 660, 500};
  struct Case {
    double winH, viewW, viewH;
    FRect expected;
    double shift, room;
  };
  const Case cases[] = {
      {700, 600, 400, {20, 160, 600, 400}, 200, 600},
      {495, 600, 400, {20, 55, 600, 400}, 0, 400},
      {480, 600, 400, {20, 50, 600, 390}, -10, 390},
      {480, 300, 395, {170, 50, 300, 390}, -10, 390},
      {500, 300, 200, {170, 160, 300, 200}, 0, 400},
  };
  for (const Case& c : cases) {
    const EmbeddedPreviewLayout l = embeddedPreviewLayout(I, B, 860, c.winH, 200, c.viewW, c.viewH, 10);
    EXPECT_EQ(l.scroll, c.expected) << c.winH << " " << c.viewW << "x" << c.viewH;
    EXPECT_EQ(l.bandShift, c.shift);
    EXPECT_EQ(l.roomH, c.room);
  }
}

TEST(PreviewGeometry, StartUpStandInsAndPosition) {
  const FRect V{0, 0, 1440, 875};
  // Without a stored settings corner the stand-in panel is 248 wide, 30 in from the left.
  StartUpPanels p = startUpSidePanels(V, std::nullopt, true, std::nullopt, std::nullopt);
  ASSERT_TRUE(p.settings);
  EXPECT_EQ(p.settings->x, 30);
  EXPECT_EQ(p.settings->w, 248);
  EXPECT_FALSE(p.thumbs);
  p = startUpSidePanels(FRect{1440, 0, 1280, 800}, std::nullopt, false, std::nullopt, std::nullopt);
  EXPECT_EQ(p.settings->x, 1470);
  p = startUpSidePanels(V, StoredPair{{500, 800}}, true, StoredPair{{1200, 700}}, StoredPair{{200, 600}});
  EXPECT_EQ(p.settings->x, 500);
  ASSERT_TRUE(p.thumbs);
  EXPECT_EQ(p.thumbs->x, 1200);
  EXPECT_EQ(p.thumbs->w, 200);
  // The thumbnails stand in only when shown, at an x of 0 or more, with a width above 0.
  struct Case {
    bool shown;
    StoredPair corner, size;
  };
  for (const Case& c : {Case{false, StoredPair{{10, 700}}, StoredPair{{200, 600}}},
                        Case{true, StoredPair{{-1, 700}}, StoredPair{{200, 600}}},
                        Case{true, StoredPair{{10, 700}}, StoredPair{{0, 600}}},
                        Case{true, std::nullopt, StoredPair{{200, 600}}}, Case{true, StoredPair{{10, 700}}, std::nullopt}})
    EXPECT_FALSE(startUpSidePanels(V, std::nullopt, c.shown, c.corner, c.size).thumbs);
  EXPECT_TRUE(startUpSidePanels(V, std::nullopt, true, StoredPair{{0, 700}}, StoredPair{{1, 600}}).thumbs);

  // The window's corner: beside the settings panel, then the stored one; a corner off the
  // visible screen takes the best fit's left edge and top.
  PreviewFitRect fit;
  fit.xBest = 248, fit.yBest = 100, fit.hBest = 600;
  EXPECT_EQ(startUpTopLeft(V, 240, std::nullopt, fit), (std::array<double, 2>{271, 845}));
  EXPECT_EQ(startUpTopLeft(V, 240, StoredPair{{100, 700}}, fit), (std::array<double, 2>{100, 700}));
  for (const std::array<double, 2> off : {std::array<double, 2>{5000, 700}, {-10, 700}, {100, 2000}, {100, -5}})
    EXPECT_EQ(startUpTopLeft(V, 240, StoredPair{off}, fit), (std::array<double, 2>{248, 700})) << off[0] << " " << off[1];
  // A fit whose top lies above the visible screen is kept under it.
  fit.yBest = 310, fit.hBest = 745;
  EXPECT_EQ(startUpTopLeft(V, 240, StoredPair{{5000, 700}}, fit), (std::array<double, 2>{248, 875}));
  // Without the fit's values the stored corner stays.
  EXPECT_EQ(startUpTopLeft(V, 240, StoredPair{{5000, 700}}, PreviewFitRect{}), (std::array<double, 2>{5000, 700}));
}

}  // namespace
}  // namespace vt::app::tonemap
