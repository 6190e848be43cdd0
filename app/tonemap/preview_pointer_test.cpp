// The loupe square, its outline grey, the selection-mode grey and the click rule.
#include "app/tonemap/preview_pointer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vt::app::tonemap {
namespace {

TEST(PreviewPointer, SquareFollowsThePointerInsideThePreview) {
  const IntSize preview{1000, 750};
  EXPECT_FALSE(pointOnPreview(0, 10, preview));
  EXPECT_FALSE(pointOnPreview(1000, 10, preview));
  EXPECT_FALSE(pointOnPreview(10, 750, preview));
  EXPECT_TRUE(pointOnPreview(1, 1, preview));
  struct Case {
    double px, py, left, bottom;
  };
  const Case cases[] = {
      {500, 400, 450, 350}, {10, 10, 0, 0}, {990, 740, 900, 650}, {960, 20, 900, 0},
  };
  for (const Case& c : cases) {
    const LoupeSquare s = loupeSquareAt(c.px, c.py, preview, 4000);
    EXPECT_DOUBLE_EQ(s.side, 100);  // 4000 wide shown 1000 wide
    EXPECT_DOUBLE_EQ(s.left, c.left) << c.px;
    EXPECT_DOUBLE_EQ(s.bottom, c.bottom) << c.py;
  }
}

// A base preview of 100 × 75 (spp 3) shown at 1000 × 750, filled with one value except a
// brighter left half.
struct Frame {
  std::vector<std::uint8_t> px;
  PointerFrame f;
  Frame(int value, int leftValue = -1) : px(100 * 75 * 3) {
    for (int y = 0; y < 75; ++y)
      for (int x = 0; x < 100; ++x)
        for (int c = 0; c < 3; ++c)
          px[(y * 100 + x) * 3 + c] = static_cast<std::uint8_t>(x < 50 && leftValue >= 0 ? leftValue : value);
    f.preview = {1000, 750};
    f.base = {100, 75};
    f.imageWidth = 4000;
    f.bitmap = px;
    f.bitmapSize = {100, 75};
    f.spp = 3;
  }
};

TEST(PreviewPointer, OutlineGrey) {
  const LoupeSquare mid = loupeSquareAt(500, 400, {1000, 750}, 4000);
  EXPECT_EQ(loupeOutlineGrey(mid, Frame(151).f), 0);
  EXPECT_EQ(loupeOutlineGrey(mid, Frame(150).f), 255);  // exactly 150 is not above
  EXPECT_EQ(loupeOutlineGrey(mid, Frame(20).f), 255);
  // The right edge of the square at the preview's right edge reads the last base columns.
  EXPECT_EQ(loupeOutlineGrey(loupeSquareAt(999, 400, {1000, 750}, 4000), Frame(10, 200).f), 255);
  EXPECT_EQ(loupeOutlineGrey(loupeSquareAt(1, 400, {1000, 750}, 4000), Frame(10, 200).f), 0);
  // Unusable bitmaps and squares below one base pixel leave the grey as it was.
  Frame other(200);
  other.f.bitmapSize = {99, 75};
  EXPECT_EQ(loupeOutlineGrey(mid, other.f), std::nullopt);
  Frame wide(200);
  wide.f.imageWidth = 400000;  // 400 image pixels are a tenth of a base pixel
  EXPECT_EQ(loupeOutlineGrey(loupeSquareAt(500, 400, {1000, 750}, 400000), wide.f), std::nullopt);
  Frame huge(200);
  EXPECT_EQ(loupeOutlineGrey(loupeSquareAt(500, 400, {1000, 750}, 100), huge.f), std::nullopt);
}

TEST(PreviewPointer, SelectionGreyFollowsThePixel) {
  Frame f(10, 200);
  EXPECT_EQ(selectionStrokeGrey(100, 300, f.f), 0);
  EXPECT_EQ(selectionStrokeGrey(900, 300, f.f), 255);
  EXPECT_EQ(selectionStrokeGrey(-50, 9000, f.f), 0);  // clamped to the bitmap
  f.f.bitmap = {};
  EXPECT_EQ(selectionStrokeGrey(100, 300, f.f), std::nullopt);
}

TEST(PreviewPointer, ClickAsksForALoupe) {
  struct Case {
    bool on, selection;
    int status;
    IntSize image;
    bool large, expected;
  };
  const Case cases[] = {
      {true, false, 1, {4000, 3000}, false, true},  {false, false, 1, {4000, 3000}, false, false},
      {true, true, 1, {4000, 3000}, false, false},  {true, false, 0, {4000, 3000}, false, false},
      {true, false, 1, {400, 294}, false, false},   {true, false, 1, {400, 3000}, false, false},
      {true, false, 1, {4000, 3000}, true, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clickAsksForLoupe(c.on, c.selection, c.status, c.image, c.large), c.expected) << c.image.w;
}

}  // namespace
}  // namespace vt::app::tonemap
