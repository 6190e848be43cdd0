// Reduced copies of a source stack and selection masks from outlines.
#include <gtest/gtest.h>

#include <QPainterPath>

#include "app/tonemap/ProcessUtils.h"

namespace vt::app {
namespace {

bool bit(const SelectionMask& m, int w, int x, int y) {
  const std::int64_t i = std::int64_t{y} * w + x;
  return m[static_cast<std::size_t>(i / 8)] & (0x80 >> (i % 8));
}

QVariantMap info(int w, int h, int spp, int bps, int n, int flip = 0) {
  return {{QStringLiteral("wImage"), w}, {QStringLiteral("hImage"), h}, {QStringLiteral("sppImage"), spp},
          {QStringLiteral("bpsImage"), bps}, {QStringLiteral("imagesCount"), n}, {QStringLiteral("Flip"), flip}};
}

TEST(ProcessUtils, LowResolutionCopies) {
  const ProcessUtils u;
  // Small 8-bit stacks are copied unchanged.
  std::vector<std::uint8_t> small(2 * 40 * 30 * 3);
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(i);
  auto copy = u.createLowResSourceImagesFrom(small, info(40, 30, 3, 8, 2));
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, small);
  // 16-bit samples become their high bytes; a flip of 6 exchanges width and height.
  std::vector<std::uint16_t> deep(2 * 30 * 40 * 3, 0x1234);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(deep.data()), deep.size() * 2);
  auto flipped = u.createLowResSourceImagesFrom(bytes, info(40, 30, 3, 16, 2, 6));
  ASSERT_TRUE(flipped);
  ASSERT_EQ(flipped->size(), 2u * 30 * 40 * 3);
  EXPECT_EQ((*flipped)[0], 0x12);
  // Large photos shrink by halving.
  std::vector<std::uint8_t> large(std::size_t{3000} * 2000, 9);
  auto reduced = u.createLowResSourceImagesFrom(large, info(3000, 2000, 1, 8, 1));
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->size(), std::size_t{1500} * 1000);  // one halving keeps the larger side above 1024
  EXPECT_EQ((*reduced)[10], 9);
  // A missing key, or a stack shorter than described.
  QVariantMap partial = info(40, 30, 3, 8, 2);
  partial.remove(QStringLiteral("sppImage"));
  EXPECT_FALSE(u.createLowResSourceImagesFrom(small, partial));
  EXPECT_FALSE(u.createLowResSourceImagesFrom(small, info(40, 30, 3, 8, 3)));
}

TEST(ProcessUtils, MaskFromAnOutlineAndItsEnlargement) {
  const ProcessUtils u;
  // A rectangle over columns 2..5 and, from the bottom, rows 1..3 of a 10 × 6 image: rows
  // 2..4 from the top.
  QPainterPath path;
  path.addRect(QRectF(2, 1, 4, 3));
  auto mask = u.maskBitmapFromBezierPath(path, QSizeF(10, 6));
  ASSERT_TRUE(mask);
  ASSERT_EQ(mask->size(), 10u * 6 / 8 + 1);
  EXPECT_TRUE(bit(*mask, 10, 2, 2));
  EXPECT_TRUE(bit(*mask, 10, 5, 4));
  EXPECT_FALSE(bit(*mask, 10, 2, 5));
  EXPECT_FALSE(bit(*mask, 10, 6, 3));
  EXPECT_FALSE(bit(*mask, 10, 1, 3));
  EXPECT_FALSE(bit(*mask, 10, 3, 1));
  // Twice as large: only inside the outline's box scaled up.
  auto big = u.upscalePreviewMask(*mask, QSizeF(10, 6), QSizeF(20, 12), path);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 20u * 12 / 8 + 1);
  EXPECT_TRUE(bit(*big, 20, 4, 4));
  EXPECT_TRUE(bit(*big, 20, 11, 9));
  EXPECT_FALSE(bit(*big, 20, 3, 4));
  EXPECT_FALSE(bit(*big, 20, 12, 4));
  int set = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) set += bit(*big, 20, x, y);
  EXPECT_EQ(set, 8 * 6);
}

}  // namespace
}  // namespace vt::app
