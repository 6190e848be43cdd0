// The loupe without its window: the crop origin of a click, regions in the loupe (a region
// wholly inside it included), the note's methods, turned stacks showing in the loupe what the
// full-size result shows at that place (codes 4, 5, 6), regions blended into the loupe from the
// photos cropped there, and stacks that are missing or cannot be read.
#include "app/tonemap/loupe_rendering.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "app/tonemap/full_size_run.h"
#include "testing/qt_user_folders.h"
#include "testing/support.h"

namespace vt::app::tonemap {
namespace {

bool bit(std::span<const std::uint8_t> m, int w, int x, int y) {
  const std::int64_t i = std::int64_t{y} * w + x;
  return (m[static_cast<std::size_t>(i / 8)] & (0x80 >> (i % 8))) != 0;
}

TEST(Loupe, CropOrigins) {
  EXPECT_EQ(loupeCropOrigin(400, 300, 800, 600, 4000, 3000), (CropOrigin{1800, 1300}));
  EXPECT_EQ(loupeCropOrigin(800, 0, 800, 600, 4000, 3000), (CropOrigin{3599, 2599}));  // right and bottom ends
  EXPECT_EQ(loupeCropOrigin(0, 600, 800, 600, 4000, 3000), (CropOrigin{0, 0}));        // top-left corner
  EXPECT_EQ(loupeCropOrigin(10, 590, 800, 600, 4000, 3000), (CropOrigin{0, 0}));
}

TEST(Loupe, NoteMethods) {
  for (int m = 1; m <= 15; ++m) EXPECT_EQ(loupeNoteShown(m), m == 1 || m == 3 || m == 10 || m == 15) << m;
}

TEST(Loupe, RegionsMeetingTheLoupeIncludingOnesWhollyInside) {
  // A base preview of 400 × 300 of a 4000 × 3000 image (scale 10); the loupe at (1800, 1300).
  const QSizeF base(400, 300);
  auto region = [&](QRectF r) {
    QPainterPath p;
    p.addRect(r);
    return SelectedRegion{p, ProcessUtils().maskBitmapFromBezierPath(p, base), 1};
  };
  // Wholly inside the loupe (full-res columns 1900..1999, rows 1400..1499): no loupe corner in it.
  const SelectedRegion inside = region(QRectF(190, 300 - 150, 10, 10));
  // Far away.
  const SelectedRegion away = region(QRectF(10, 10, 20, 20));
  const std::vector<SelectedRegion> regions = {inside, away};
  const auto got = getSelectedRegionsForLoupe(regions, QRect(1800, 1300, 400, 400), 10.0f, 4000, 3000);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].selectionMask->size(), 400u * 400 / 8 + 1);
  EXPECT_TRUE(bit(*got[0].selectionMask, 400, 150, 150));  // full-res (1950, 1450)
  EXPECT_FALSE(bit(*got[0].selectionMask, 400, 50, 50));
  EXPECT_EQ(got[0].indexPhoto, 1);
  // Unassigned regions take no part.
  std::vector<SelectedRegion> none = {inside};
  none[0].indexPhoto = -1;
  EXPECT_TRUE(getSelectedRegionsForLoupe(none, QRect(1800, 1300, 400, 400), 10.0f, 4000, 3000).empty());
}

// Three photos of a two-way gradient, stored turned for codes 4 to 6.
struct TurnedStack {
  int wf = 520, hf = 460;  // document size
  std::vector<std::uint8_t> stored;
  TurnedStack(int flip, const std::string& path) {
    const bool turned = flip >= 4 && flip <= 6;
    const int sw = turned ? hf : wf, sh = turned ? wf : hf;
    stored.resize(3ull * sw * sh * 3);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
          for (int c = 0; c < 3; ++c)
            stored[((std::size_t(k) * sh + y) * sw + x) * 3 + c] =
                static_cast<std::uint8_t>(c == 0 ? x * 255 / sw : c == 1 ? y * 255 / sh : 40 + 30 * k);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(stored.data()), std::streamsize(stored.size()));
  }
};

class LoupeStack : public ::testing::Test {
 protected:
  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir dir_;

  PreviewDocument document(int flip, int w, int h) {
    PreviewDocument d;
    d.width = w;
    d.height = h;
    d.spp = 3;
    d.kMax = 3;
    d.docType = 1;
    d.flipOrig = flip;
    return d;
  }
};

TEST_F(LoupeStack, TurnedStacksShowWhatTheFullSizeResultShows) {
  for (int flip : {0, 4, 5, 6}) {
    const std::string path = dir_.file("stack" + std::to_string(flip));
    TurnedStack t(flip, path);
    PreviewRenderer preview(PreviewTwin::Separate);
    preview.setDocument(document(flip, t.wf, t.hf));
    MethodSettings s{};
    tmparam_default(kMethodAverage, kKind8, &s);
    preview.setCurrentSettings(kMethodAverage, s);
    LoupeRenderer loupe(preview);
    loupe.setSourceStack(path, 8);
    const CropOrigin at{70, 41};
    const auto image = loupe.calculateLoupeImage(at, {}, QSizeF(t.wf / 2.0, t.hf / 2.0));
    ASSERT_TRUE(image) << flip;
    ASSERT_EQ(image->w, kLoupeSide);

    ProcessSnapshot snap;
    snap.method = kMethodAverage;
    snap.settings = s;
    snap.docType = kKind16;
    snap.width = t.wf;
    snap.height = t.hf;
    snap.spp = 3;
    snap.imagesCount = 3;
    snap.bpsSourcePhotos = 8;
    snap.flipOrig = flip;
    snap.sourceImagesDumpPath = path;
    ProcessRunHost host;
    const ProcessOutcome full = hdrProcessedRep(snap, host);
    ASSERT_GE(full.code, 0);
    ASSERT_EQ(full.result->width(), t.wf);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{399, 0}, std::pair{0, 399}, std::pair{123, 321}})
      for (int c = 0; c < 3; ++c) {
        const int fromFull = reinterpret_cast<const std::uint16_t*>(full.result->row(at.y + y))[(at.x + x) * 3 + c] >> 8;
        const int fromLoupe = image->pixels.get()[(static_cast<std::size_t>(y) * kLoupeSide + x) * 3 + c];
        EXPECT_NEAR(fromLoupe, fromFull, 2) << "flip " << flip << " at " << x << "," << y << " c" << c;
      }
  }
}

TEST_F(LoupeStack, RegionsAreBlendedFromThePhotosCroppedThere) {
  const std::string path = dir_.file("stack");
  TurnedStack t(0, path);
  PreviewRenderer preview(PreviewTwin::Separate);
  preview.setDocument(document(0, t.wf, t.hf));
  MethodSettings s{};
  tmparam_default(kMethodAverage, kKind8, &s);
  preview.setCurrentSettings(kMethodAverage, s);
  LoupeRenderer loupe(preview);
  loupe.setSourceStack(path, 8);
  const QSizeF base(t.wf, t.hf);  // base preview at full size: scale 1
  QPainterPath p;
  p.addRect(QRectF(100, t.hf - 350, 250, 250));  // columns 100..349, rows 100..349
  const std::vector<SelectedRegion> regions = {{p, ProcessUtils().maskBitmapFromBezierPath(p, base), 2}};
  const auto plain = loupe.calculateLoupeImage({50, 50}, {}, base);
  const auto blended = loupe.calculateLoupeImage({50, 50}, regions, base);
  ASSERT_TRUE(plain && blended);
  // Blue tells the photos apart: 40, 70, 100; the average is 70. The middle of the region shows
  // photo 2, the far corner the average.
  const auto blue = [](const PreviewImage& img, int x, int y) { return img.pixels.get()[(static_cast<std::size_t>(y) * kLoupeSide + x) * 3 + 2]; };
  EXPECT_NEAR(blue(*plain, 175, 175), 70, 2);
  EXPECT_NEAR(blue(*blended, 175, 175), 100, 4);
  EXPECT_NEAR(blue(*blended, 395, 395), 70, 3);
}

TEST_F(LoupeStack, MissingAndUnreadableStacks) {
  TurnedStack t(0, dir_.file("good"));
  PreviewRenderer preview(PreviewTwin::Separate);
  preview.setDocument(document(0, t.wf, t.hf));
  MethodSettings s{};
  tmparam_default(kMethodAverage, kKind8, &s);
  preview.setCurrentSettings(kMethodAverage, s);
  LoupeRenderer loupe(preview);
  // No path: nothing, tried again next time.
  EXPECT_FALSE(loupe.calculateLoupeImage({10, 10}, {}, QSizeF(100, 100)));
  EXPECT_FALSE(loupe.allocSourceBufFailed());
  // A truncated stack: nothing, and later fusion loupes return at once.
  const std::string shortPath = dir_.file("short");
  std::ofstream(shortPath, std::ios::binary).write(reinterpret_cast<const char*>(t.stored.data()), std::streamsize(t.stored.size() - 7));
  loupe.setSourceStack(shortPath, 8);
  EXPECT_FALSE(loupe.calculateLoupeImage({10, 10}, {}, QSizeF(100, 100)));
  EXPECT_TRUE(loupe.allocSourceBufFailed());
  loupe.setSourceStack(dir_.file("good"), 8);
  EXPECT_FALSE(loupe.calculateLoupeImage({10, 10}, {}, QSizeF(100, 100)));
  // An image with a side of 400 or less gives no loupe.
  PreviewRenderer small(PreviewTwin::Separate);
  small.setDocument(document(0, 400, 900));
  small.setCurrentSettings(kMethodAverage, s);
  LoupeRenderer smallLoupe(small);
  smallLoupe.setSourceStack(dir_.file("good"), 8);
  EXPECT_FALSE(smallLoupe.calculateLoupeImage({0, 0}, {}, QSizeF(100, 100)));
}

}  // namespace
}  // namespace vt::app::tonemap
