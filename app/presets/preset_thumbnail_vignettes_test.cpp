// The vignettes of the two-images fusion method: their size for a frame, one per reduced photo
// in its colours, photos stored a quarter turn away turned into document orientation (codes 4
// to 6), small images, and sources that are missing or shorter than they claim.
#include "app/presets/preset_thumbnail_vignettes.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/resample.h"

namespace vt::app::presets {
namespace {

using tonemap::IntSize;

TEST(Vignettes, SizeForTheFrame) {
  EXPECT_EQ(vignetteSize(100, 4000, 3000), (IntSize{100, 75}));
  EXPECT_EQ(vignetteSize(100, 3000, 4000), (IntSize{75, 100}));
  EXPECT_EQ(vignetteSize(100, 500, 500), (IntSize{100, 100}));
  EXPECT_EQ(vignetteSize(90, 1000, 333), (IntSize{90, 29}));  // 29.97 truncated
  EXPECT_EQ(vignetteSize(0, 1000, 333), (IntSize{}));
}

// n photos of the reduced size of a w × h document stored for `flip`: photo k is flat in
// colour (10 + 80k, 20 + 80k, 30 + 80k), except that with `darkTop` the top half of each stored
// photo is black.
struct Sources {
  VignetteSources s;
  std::vector<std::uint8_t> bytes;
  int wLow = 0, hLow = 0;
  Sources(int w, int h, int n, int flip, bool darkTop = false) {
    const bool turned = flip >= 4 && flip <= 6;
    vt::levelForTargetDim(1024, turned ? h : w, turned ? w : h, &wLow, &hLow);
    bytes.resize(static_cast<std::size_t>(n) * wLow * hLow * 3);
    for (int k = 0; k < n; ++k)
      for (int y = 0; y < hLow; ++y)
        for (int x = 0; x < wLow; ++x)
          for (int c = 0; c < 3; ++c)
            bytes[((static_cast<std::size_t>(k) * hLow + y) * wLow + x) * 3 + c] =
                darkTop && y < hLow / 2 ? 0 : static_cast<std::uint8_t>(10 * (c + 1) + 80 * k);
    s.width = w;
    s.height = h;
    s.spp = 3;
    s.imagesCount = n;
    s.flipOrig = flip;
    s.lowResSourceImages = bytes;
  }
};

std::uint8_t at(const tonemap::PreviewImage& v, int x, int y, int c) {
  return v.bytes()[(static_cast<std::size_t>(y) * v.w + x) * 3 + c];
}

TEST(Vignettes, OnePerPhotoInItsColours) {
  Sources src(3000, 2000, 3, 0);
  const auto v = createThumbnailsSourceImages(src.s, 120);
  ASSERT_EQ(v.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(v[k].w, 120);
    ASSERT_EQ(v[k].h, 80);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(at(v[k], 0, 0, c), 10 * (c + 1) + 80 * k);
      EXPECT_EQ(at(v[k], 119, 79, c), 10 * (c + 1) + 80 * k);
    }
  }
}

TEST(Vignettes, PhotosStoredAQuarterTurnAwayAreTurnedIntoTheDocument) {
  // The stored photos' top rows lie at the document's right for code 6 and at its left for
  // codes 4 and 5 (the mappings of the stack crops).
  struct Case {
    int flip;
    bool darkRight;
  };
  for (const Case c : {Case{6, true}, Case{4, false}, Case{5, false}}) {
    Sources src(3000, 2000, 2, c.flip, true);
    const auto v = createThumbnailsSourceImages(src.s, 120);
    ASSERT_EQ(v.size(), 2u) << c.flip;
    ASSERT_EQ(v[1].w, 120) << c.flip;  // document orientation
    ASSERT_EQ(v[1].h, 80) << c.flip;
    const int left = at(v[1], 5, 40, 1), right = at(v[1], 114, 40, 1);
    EXPECT_EQ(c.darkRight ? right : left, 0) << c.flip;
    EXPECT_EQ(c.darkRight ? left : right, 100) << c.flip;
  }
}

TEST(Vignettes, SmallImagesAndBadSources) {
  // A vignette larger than the reduced photo is filled all the same.
  Sources small(40, 30, 2, 0);
  const auto v = createThumbnailsSourceImages(small.s, 120);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].w, 120);
  EXPECT_EQ(v[1].h, 90);
  EXPECT_EQ(at(v[1], 119, 89, 2), 110);
  // A 1 × N image has no vignette (its width truncates to 0); nothing is made, nothing read.
  Sources thin(1, 500, 2, 0);
  EXPECT_TRUE(createThumbnailsSourceImages(thin.s, 100).empty());
  // Sources shorter than their photos claim, or missing: nothing.
  Sources shortOnes(3000, 2000, 3, 0);
  shortOnes.s.lowResSourceImages = std::span(shortOnes.bytes).first(shortOnes.bytes.size() - 1);
  EXPECT_TRUE(createThumbnailsSourceImages(shortOnes.s, 120).empty());
  shortOnes.s.lowResSourceImages = {};
  EXPECT_TRUE(createThumbnailsSourceImages(shortOnes.s, 120).empty());
  // Hostile facts: no photos, or a sample count no vignette has.
  Sources hostile(3000, 2000, 1, 0);
  hostile.s.imagesCount = 0;
  EXPECT_TRUE(createThumbnailsSourceImages(hostile.s, 120).empty());
  hostile.s.imagesCount = 1;
  hostile.s.spp = 7;
  EXPECT_TRUE(createThumbnailsSourceImages(hostile.s, 120).empty());
}

}  // namespace
}  // namespace vt::app::presets
