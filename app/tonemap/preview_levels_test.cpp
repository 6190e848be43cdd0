// The preview's size ladder, limits, nearest level, Zevadizu Zuruvavuz size, restored level,
// zoom and stored size, displayed size, pointer tracking and the exposure list.
#include "app/tonemap/preview_levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vt::app::tonemap {
namespace {

TEST(PreviewLevels, ScalesOfALandscapeImage) {
  const SizeF view{800, 600};
  const IntSize img{4000, 3000};
  EXPECT_FLOAT_EQ(levelZeroScale(view, img), 0.2f);
  EXPECT_NEAR(scaleForSizeLevel(2, 0.2f), 0.288f, 1e-7);
  EXPECT_EQ(basePreviewSizeForLevel(2, view, img), (IntSize{1152, 864}));
  EXPECT_FLOAT_EQ(scaleForSizeLevel(-1, 0.2f), static_cast<float>(0.2f / 1.2));
  EXPECT_EQ(basePreviewSizeForLevel(0, view, img), (IntSize{800, 600}));
  // A portrait image scales by the view's height; a small image never enlarges.
  EXPECT_FLOAT_EQ(levelZeroScale(view, {3000, 4000}), 0.15f);
  EXPECT_FLOAT_EQ(levelZeroScale(view, {400, 294}), 1.0f);
  EXPECT_FLOAT_EQ(levelZeroScale(view, {0, 0}), 0.0f);
}

TEST(PreviewLevels, NearestLevel) {
  const SizeF view{800, 600};
  const IntSize img{4000, 3000};
  const LevelLimits wide{-20, 20};
  const double s0 = 800, up1 = 4000.0 * scaleForSizeLevel(1, 0.2f), up2 = 4000.0 * scaleForSizeLevel(2, 0.2f);
  const double down1 = 4000.0 * scaleForSizeLevel(-1, 0.2f), down2 = 4000.0 * scaleForSizeLevel(-2, 0.2f);
  struct Case {
    double wanted;
    int level;
  };
  const Case cases[] = {
      {s0, 0},          {s0 + 1, 0},     {up1 - 1, 0},    {down1 + 1, 0}, {up1, 1},
      {up1 + 1, 1},     {up2, 2},        {(up1 + up2) / 2, 2},  // a tie going up takes the upper
      {(up1 + up2) / 2 - 1, 1}, {down2, -2}, {(down1 + down2) / 2, -2},  // a tie going down the lower
      {(down1 + down2) / 2 + 1, -1}, {0, -20}, {-5, -20}, {1e12, 20},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sizeLevelForPreviewDim({c.wanted, c.wanted * 0.75}, view, img, wide), c.level) << c.wanted;
  // Clamped to the limits, the maximum winning when they cross.
  EXPECT_EQ(sizeLevelForPreviewDim({up2, 0}, view, img, {-2, 1}), 1);
  EXPECT_EQ(sizeLevelForPreviewDim({down2, 0}, view, img, {-1, 7}), -1);
  EXPECT_EQ(sizeLevelForPreviewDim({s0, 0}, view, img, {1, -1}), -1);
  EXPECT_EQ(sizeLevelForPreviewDim({std::nan(""), 0}, view, img, wide), 0);
}

TEST(PreviewLevels, Limits) {
  struct Case {
    SizeF view;
    IntSize img;
    int minLevel, maxLevel;
  };
  const Case cases[] = {
      {{800, 600}, {4000, 3000}, -2, 7},
      {{500, 400}, {300, 200}, 1, 1},   // image smaller than a view of at most 500
      {{400, 375}, {200, 300}, 1, 1},   // portrait in a view at most 375 high
      {{3000, 2000}, {6000, 4000}, -9, -1},  // view at least Q
      {{800, 600}, {600, 400}, -2, -1},  // image smaller than a large view
      {{0, 0}, {4000, 3000}, 1, 599},    // no view: the walk stops
  };
  for (const Case& c : cases) {
    const LevelLimits l = sizeLevelLimits(c.view, c.img);
    EXPECT_EQ(l.minLevel, c.minLevel) << c.img.w << "x" << c.img.h;
    EXPECT_EQ(l.maxLevel, c.maxLevel) << c.img.w << "x" << c.img.h;
  }
}

TEST(PreviewLevels, ZevadizuRenderSize) {
  const IntSize img{4000, 3000};
  EXPECT_EQ(tm3BasePreviewSize({800, 600}, img), (IntSize{800, 600}));
  EXPECT_EQ(tm3BasePreviewSize({700, 525}, img), (IntSize{769, 576}));
  EXPECT_EQ(tm3BasePreviewSize({525, 700}, {3000, 4000}), (IntSize{576, 769}));
  // Sizes too small for two pyramid levels are kept.
  EXPECT_EQ(tm3BasePreviewSize({1, 1}, img), (IntSize{1, 1}));
  EXPECT_EQ(tm3BasePreviewSize({0, 0}, img), (IntSize{0, 0}));
  EXPECT_EQ(tm3BasePreviewSize({10, 7}, {1, 1}), (IntSize{10, 7}));
}

// A base size downsized below the operators' 10 pixels is raised to the smallest size that has
// them on both sides, the image ratio kept; sizes that have them already stay as they are.
TEST(PreviewLevels, NoPreviewSmallerThanTheOperatorsMinimum) {
  struct Case { IntSize base, orig, want; };
  const Case cases[] = {
      {{400, 300}, {4000, 3000}, {400, 300}},   // an ordinary photo: untouched
      {{600, 12}, {10000, 200}, {600, 12}},     // a panorama still at 12 rows
      {{600, 6}, {20000, 200}, {1000, 10}},     // one at 6 rows: raised to 10
      {{600, 3}, {2000, 10}, {2000, 10}},       // the strip's own size
      {{2, 500}, {12, 3000}, {10, 2500}},       // portrait
      {{8, 8}, {10, 10}, {10, 10}},
      {{9, 9}, {12, 12}, {10, 10}},
      {{7, 9}, {10, 13}, {10, 13}},             // ratio rounded up, within the image
      {{0, 0}, {1, 1}, {1, 1}},                 // an image side below the minimum keeps its own
      {{0, 0}, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.base.w << "x" << c.base.h << " of " << c.orig.w << "x" << c.orig.h);
    EXPECT_EQ(atLeastOperatorMinimum(c.base, c.orig), c.want);
  }
}

TEST(PreviewLevels, RestoredLevelZoomAndSize) {
  struct Case {
    int level;
    IntSize img;
    bool large;
    int expected;
  };
  const Case cases[] = {
      {2, {1023, 500}, false, 0}, {2, {1024, 500}, false, 1}, {2, {2047, 500}, false, 1},
      {2, {2048, 500}, false, 2}, {1, {2048, 500}, false, 1}, {5, {6000, 4000}, false, 2},
      {2, {6000, 4000}, true, 1}, {-3, {6000, 4000}, false, 0}, {2, {500, 3000}, false, 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(validatedPreviewSize(c.level, c.img, c.large), c.expected) << c.level << " " << c.img.w;

  EXPECT_EQ(restoredPreviewZoom(0.4), 1.0);
  EXPECT_EQ(restoredPreviewZoom(1.6), 1.0);
  EXPECT_EQ(restoredPreviewZoom(0.5), 0.5);
  EXPECT_EQ(restoredPreviewZoom(1.5), 1.5);
  EXPECT_EQ(restoredPreviewZoom(std::numeric_limits<double>::quiet_NaN()), 1.0);

  const SizeF view{800, 800};
  const IntSize img{4000, 3000};
  const LevelLimits lim = sizeLevelLimits(view, img);
  EXPECT_FALSE(acceptedStoredPreviewSize({800, 800}, img, 0, view, lim));
  EXPECT_FALSE(acceptedStoredPreviewSize({800, 600}, {3000, 3000}, 0, view, lim));
  EXPECT_FALSE(acceptedStoredPreviewSize({600, 800}, img, 0, view, lim));     // orientation
  EXPECT_FALSE(acceptedStoredPreviewSize({5000, 2000}, img, 0, view, lim));   // larger than the image
  EXPECT_FALSE(acceptedStoredPreviewSize({0, -3}, img, 0, view, lim));
  EXPECT_FALSE(acceptedStoredPreviewSize({1152, 864}, img, 0, view, lim));    // another level
  EXPECT_EQ(acceptedStoredPreviewSize({800, 590}, img, 0, view, lim), (IntSize{800, 600}));
  EXPECT_EQ(acceptedStoredPreviewSize({800, 600}, img, 0, view, lim), (IntSize{800, 600}));
}

TEST(PreviewLevels, DisplayedSizeAndTracking) {
  EXPECT_EQ(displayedPreviewSize({800, 600}, 1.5, {4000, 3000}), (IntSize{1200, 900}));
  EXPECT_EQ(displayedPreviewSize({800, 600}, 1.5, {1000, 750}), (IntSize{1000, 750}));
  EXPECT_EQ(displayedPreviewSize({450, 600}, 0.5, {3000, 4000}), (IntSize{225, 300}));
  EXPECT_EQ(displayedPreviewSize({4, 4}, 1.0, {0, 0}), (IntSize{0, 0}));

  EXPECT_TRUE(acceptsPreviewMouseMoved({401, 401}, false));
  EXPECT_FALSE(acceptsPreviewMouseMoved({400, 3000}, false));
  EXPECT_FALSE(acceptsPreviewMouseMoved({400, 294}, false));
  EXPECT_FALSE(acceptsPreviewMouseMoved({4000, 3000}, true));
}

TEST(PreviewLevels, ExposureList) {
  EXPECT_NEAR(snappedExposureValue(std::exp2(1.2f)), 4.0f / 3, 1e-6);
  EXPECT_NEAR(snappedExposureValue(std::exp2(0.6f)), 2.0f / 3, 1e-6);
  EXPECT_NEAR(snappedExposureValue(std::exp2(-0.2f)), -1.0f / 3, 1e-6);
  EXPECT_NEAR(snappedExposureValue(std::exp2(0.1f)), 0.0f, 1e-6);
  EXPECT_NEAR(snappedExposureValue(std::exp2(2.45f)), 2.5f, 1e-6);
  EXPECT_NEAR(snappedExposureValue(std::exp2(-1.9f)), -2.0f, 1e-6);
  EXPECT_EQ(snappedExposureValue(0), 0.0f);
  EXPECT_EQ(snappedExposureValue(-1), 0.0f);

  // Photos given out of order: 4 EV, 0 EV, −2 EV, 2 EV; the median position is 4 / 2 = 2.
  const auto list = orderedExposures({16.0f, 1.0f, 0.25f, 4.0f});
  ASSERT_EQ(list.size(), 4u);
  const int idx[] = {2, 1, 3, 0};
  const float ev[] = {-4, -2, 0, 2};
  for (int j = 0; j < 4; ++j) {
    EXPECT_EQ(list[j].indexOrderedEV, idx[j]);
    EXPECT_FLOAT_EQ(list[j].displayedEV, ev[j]);
  }
  EXPECT_TRUE(orderedExposures({}).empty());
}

}  // namespace
}  // namespace vt::app::tonemap
