#include "VantoralPlugIn/PluginMiscUtils.h"
#include "VantoralPlugIn/plugin_rules.h"
#include "VantoralPlugIn/plugin_thumbnails.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vt::plugin {
namespace {

TEST(PreviewDim, LevelZeroAndTheLandscapeFloor) {
  struct Case {
    int level;
    SizeD full, expected;
  } cases[] = {
      {0, {4000, 3000}, {880, 660}},
      {0, {3000, 4000}, {525, 700}},
      {0, {500, 400}, {500, 400}},         // never enlarged
      {0, {3000, 3000}, {700, 700}},       // square: the portrait rule
      {-5, {4000, 3000}, {545, 408.75}},   // the 545 floor of landscape images
      {-5, {3000, 3000}, {281.3, 281.3}},  // no floor for a square image
      {1, {4000, 3000}, {1056, 792}},
      {20, {4000, 3000}, {4000, 3000}},
  };
  for (const Case& c : cases) {
    const SizeD s = previewDimForSizeLevel(c.level, c.full);
    EXPECT_NEAR(s.width, c.expected.width, 0.1) << c.level << " " << c.full.width << "x" << c.full.height;
    EXPECT_NEAR(s.height, c.expected.height, 0.1) << c.level << " " << c.full.width << "x" << c.full.height;
  }
}

TEST(PreviewDim, AThinStripKeepsTwoPixelsOnEverySideAtEveryLevel) {
  for (const SizeD full : {SizeD{20000, 20}, SizeD{20, 20000}, SizeD{50000, 10}}) {
    for (int level = -6; level <= 6; ++level) {
      const SizeD s = previewDimForSizeLevel(level, full);
      EXPECT_GE(static_cast<int>(s.width), 2) << full.width << " level " << level;
      EXPECT_GE(static_cast<int>(s.height), 2) << full.width << " level " << level;
      EXPECT_LE(s.width, full.width);
      EXPECT_LE(s.height, full.height);
      // and the pyramid size built on it has a chain to work with
      const SizeD t = tm3BasePreviewSize(s, full);
      EXPECT_GE(static_cast<int>(std::min(t.width, t.height)), 2);
    }
  }
}

TEST(Tm3PreviewSize, ChainsEndingAlikeAndRebuiltOnes) {
  struct Case {
    SizeD preview, full;
    int w, h;
  } cases[] = {
      {{880, 660}, {4000, 3000}, 880, 660},      // the chains end alike: unchanged
      {{880, 600.39}, {1240, 846}, 1025, 699},
      {{1056, 792}, {4000, 3000}, 1537, 1152},   // rebuilt chain below the preview: doubled once more
      {{600.39, 880}, {846, 1240}, 699, 1025},   // portrait: the height is the major axis
  };
  for (const Case& c : cases) {
    const SizeD s = tm3BasePreviewSize(c.preview, c.full);
    EXPECT_EQ(static_cast<int>(s.width), c.w) << c.preview.width;
    EXPECT_EQ(static_cast<int>(s.height), c.h) << c.preview.width;
  }
}

TEST(Tm3PreviewSize, TheRebuiltMajorHalvesDownToTheFullSizesSecondSmallestLevel) {
  const SizeD full{1240, 846};
  for (int level = -3; level <= 3; ++level) {
    const SizeD base = previewDimForSizeLevel(level, full);
    const SizeD t = tm3BasePreviewSize(base, full);
    int major = static_cast<int>(t.width), fullMajor = 1240;
    int levels = static_cast<int>(std::log2(846.0) + 1);
    std::vector<int> chain{fullMajor};
    for (int i = 1; i < levels; ++i) chain.push_back(chain.back() / 2 + chain.back() % 2);
    bool reached = false;
    for (int v = major; v > 1; v = v / 2 + v % 2) reached = reached || v == chain[std::size_t(levels - 2)];
    EXPECT_TRUE(reached) << "level " << level << " major " << major;
  }
}

// Every zoom level of a photo at least 10 pixels a side gives previews (the base one and the
// Zevadizu Zuruvavuz's) of at least 10 pixels a side, within the photo; a thin photo's level
// size is raised to the operators' minimum, its ratio kept. Sizes that need no raising are
// those of the level rule itself.
TEST(PreviewSizes, NoLevelAsksTheOperatorsForLessThanTenPixelsASide) {
  const struct {
    int w, h;
  } photos[] = {{2000, 10}, {12, 3000}, {10, 10}, {10, 11}, {11, 10}, {3000, 15}, {15, 3000}, {5000, 11}, {900, 10},
                {10, 700}, {4000, 3000}, {3000, 4000}, {600, 400}, {1240, 846}, {64, 64}, {100000, 10}};
  for (const auto& p : photos) {
    const PreviewLevels bounds = previewLevelBounds(p.w, p.h);
    for (int level = bounds.minLevel - 1; level <= bounds.maxLevel + 1; ++level) {
      SCOPED_TRACE(::testing::Message() << p.w << " x " << p.h << " level " << level);
      const PreviewSizes s = previewSizesForLevel(level, p.w, p.h);
      EXPECT_GE(s.baseWidth, 10);
      EXPECT_GE(s.baseHeight, 10);
      EXPECT_GE(s.tm3Width, 10);
      EXPECT_GE(s.tm3Height, 10);
      EXPECT_LE(s.baseWidth, p.w);
      EXPECT_LE(s.baseHeight, p.h);
      const SizeD level0 = previewDimForSizeLevel(level, {double(p.w), double(p.h)});
      if (int(level0.width) >= 10 && int(level0.height) >= 10) {
        EXPECT_EQ(s.baseWidth, int(level0.width));
        EXPECT_EQ(s.baseHeight, int(level0.height));
        const SizeD tm3 = tm3BasePreviewSize(level0, {double(p.w), double(p.h)});
        EXPECT_EQ(s.tm3Width, int(tm3.width));
        EXPECT_EQ(s.tm3Height, int(tm3.height));
      }
    }
  }
  // The testers' photos: 2000 x 10 is previewed whole, 12 x 3000 at 10 x 2500 (its ratio).
  EXPECT_EQ(previewSizesForLevel(0, 2000, 10).baseWidth, 2000);
  EXPECT_EQ(previewSizesForLevel(0, 2000, 10).baseHeight, 10);
  EXPECT_EQ(previewSizesForLevel(0, 12, 3000).baseWidth, 10);
  EXPECT_EQ(previewSizesForLevel(0, 12, 3000).baseHeight, 2500);
  EXPECT_EQ(previewSizesForLevel(0, 10, 10).baseWidth, 10);
  EXPECT_EQ(previewSizesForLevel(0, 10, 10).baseHeight, 10);
}

// The thumbnails' base size keeps at least 10 pixels a side where the preview has them.
TEST(PreviewSizes, ThumbnailsAreNeverRenderedBelowTenPixelsASide) {
  const struct {
    int w, h, tw, th;
  } cases[] = {{2000, 10, 2000, 10}, {10, 2500, 10, 2500}, {10, 10, 10, 10}, {800, 600, 400, 300}, {530, 268, 530, 268},
               {1334, 10, 1334, 10}, {880, 20, 440, 10}, {1760, 20, 880, 10}};
  for (const auto& c : cases) {
    const IntSize t = thumbnailBaseSize(c.w, c.h);
    EXPECT_EQ(t.w, c.tw) << c.w << " x " << c.h;
    EXPECT_EQ(t.h, c.th) << c.w << " x " << c.h;
  }
}

}  // namespace
}  // namespace vt::plugin
