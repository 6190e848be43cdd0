/*
 * Checks the exposure rules against hand-worked numbers and synthetic bitmaps, and then the
 * default and stored corners given by loadPhotosTopLeft. makeBitmap fills a bitmap with one value,
 * so an expected luma or thumbnail sample is mostly that value itself. Many inputs sit close to a
 * cut point or exactly on a limit, so that a moved threshold or a changed comparison makes a test
 * fail.
 */
#include "app/merge/qt/exposure_values.h"

#include <gtest/gtest.h>

#include <cstring>

#include "app/merge/qt/load_photos_placement.h"

namespace vt::app {
namespace {

using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;

BitmapRep makeBitmap(int w, int h, int spp, int bits, int value) {
  BitmapFormat f;
  f.width = w;
  f.height = h;
  f.samplesPerPixel = spp;
  f.bitsPerSample = bits;
  f.hasAlpha = spp == 2 || spp == 4;
  BitmapRep b;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return a bitmap.
  EXPECT_EQ(BitmapRep::create(f, &b), vt::platform::kDecodeOk);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w * spp; ++x) {
      if (bits == 8) b.row(y)[x] = static_cast<std::uint8_t>(value);
      else {
        // Multiplying by 257 repeats the byte in both halves, 100 becoming 0x6464, so the high
        // byte is `value` in either byte order.
        const std::uint16_t v = static_cast<std::uint16_t>(value * 257);
        std::memcpy(b.row(y) + 2 * x, &v, 2);
      }
    }
  return b;
}

TEST(ExposureValues, SnapsToThirdsAndHalves) {
  const struct { float in, out; } cases[] = {
      {1.98f, 2.0f},       {-2.05f, -2.0f},    {0.51f, 0.5f},      {-0.49f, -0.5f},   {0.0f, 0.0f},
      {0.1666f, 0.0f},     {0.17f, 0.33333334f}, {0.39f, 0.33333334f}, {0.41f, 0.5f},  {0.61f, 0.6666667f},
      {0.8333f, 0.6666667f}, {0.84f, 1.0f},    {-1.7f, -1.6666666f}, {3.3f, 3.3333333f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(snapEV(c.in), c.out) << c.in;
}

TEST(ExposureValues, SpacingItems) {
  const QStringList items = evSpacingItems();
  ASSERT_EQ(items.size(), 16);
  EXPECT_EQ(items[0], QStringLiteral("  1/3"));
  EXPECT_EQ(items[1], QStringLiteral("  1/2"));
  EXPECT_EQ(items[7], QStringLiteral("2"));
  EXPECT_EQ(items[15], QStringLiteral("4"));
  const float spacing[16] = {0.33333334f, 0.5f, 0.6666667f, 1.0f, 1.33333334f, 1.5f, 1.6666667f, 2.0f,
                             2.33333334f, 2.5f, 2.6666667f, 3.0f, 3.33333334f, 3.5f, 3.6666667f, 4.0f};
  // Labels and steps come from separate functions, so both are checked against the same indexes.
  for (int c = 0; c < 16; ++c) EXPECT_FLOAT_EQ(evSpacingOfItem(c), spacing[c]) << c;

  // Steps of 1.98 and 2.05 average 2.015, so the index is 4 × 2 − 1 + 0 = 7.
  EXPECT_EQ(evSpacingItemFor({1.98f, 0.0f, -2.05f}), 7);   // mean step about 2.0: "2"
  EXPECT_EQ(evSpacingItemFor({0.51f, 0.0f, -0.49f}), 1);   // 0.5: "  1/2"
  EXPECT_EQ(evSpacingItemFor({0.1f, 0.0f}), 0);            // limited below
  EXPECT_EQ(evSpacingItemFor({9.0f, 0.0f}), 15);           // limited above
  EXPECT_EQ(evSpacingItemFor({1.0f, 0.0f, -1.0f}), 3);
}

TEST(ExposureValues, UniformSpacing) {
  EXPECT_EQ(uniformEVs(5, 1.0f), (std::vector<float>{2, 1, 0, -1, -2}));
  // With four values the first is 4 / 2 = 2, which leaves two steps above zero and one below.
  EXPECT_EQ(uniformEVs(4, 1.0f), (std::vector<float>{2, 1, 0, -1}));
  EXPECT_EQ(uniformEVs(3, 0.5f), (std::vector<float>{0.5f, 0.0f, -0.5f}));
}

// Zero numerators, denominators or ISO leave their places empty while the fixed text stays, which
// is why some expected strings have gaps or end in a blank. The ratios also cover the decimals:
// 800/100 loses them, 56/10 keeps one and 125/100 keeps two.
TEST(ExposureValues, Summaries) {
  const struct { int num, den, fnum, fden, iso; const char* text; } cases[] = {
      {10, 2500, 800, 100, 100, "1/250 sec - f/8 - 100"},
      {25, 10, 56, 10, 200, "2.5 sec - f/5.6 - 200"},
      {30, 1, 110, 10, 0, "30 sec - f/11 - "},
      {0, 1, 0, 0, 0, " sec - f/ - "},
      {125, 100, 0, 1, 50, "1.25 sec - f/ - 50"},
  };
  for (const auto& c : cases) {
    MetadataBuf r{};
    r.numExposure = c.num;
    r.denExposure = c.den;
    r.numAperture = c.fnum;
    r.denAperture = c.fden;
    r.iso = c.iso;
    EXPECT_EQ(exposureSummary(r), QString::fromLatin1(c.text));
  }
}

TEST(ExposureValues, IntroNamesTheCount) {
  EXPECT_TRUE(evIntroText(3).startsWith(QStringLiteral("Three of your images have the same exposure information")));
  // Nine is the last count with a word of its own; 12 is past the table and comes out as digits.
  EXPECT_TRUE(evIntroText(9).startsWith(QStringLiteral("Nine ")));
  EXPECT_TRUE(evIntroText(12).startsWith(QStringLiteral("12 of your images")));
}

TEST(ExposureValues, ReconstructedRecordsHoldOnlyTheValue) {
  const SourcePathsAndMeta s =
      reconstructedSources({QStringLiteral("/a.tif"), QStringLiteral("/b.tif"), QStringLiteral("/c.tif")},
                           {1.3333f, -2.0f, 0.0025f});
  ASSERT_EQ(s.size(), 6);
  const int expected[3] = {1333, -2000, 2};  // 2.5 rounds to even
  for (int k = 0; k < 3; ++k) {
    const QByteArray block = s[2 * k + 1].toByteArray();
    // The size is settled before memcpy reads a whole record out of the block.
    ASSERT_EQ(block.size(), 240);
    MetadataBuf r;
    std::memcpy(&r, block.constData(), sizeof r);
    EXPECT_EQ(r.evMilli, expected[k]);
    // With the value cleared, a bytewise match with a zeroed record shows that no other field was
    // set.
    r.evMilli = 0;
    const MetadataBuf zero{};
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
  }
  EXPECT_EQ(s[2].toString(), QStringLiteral("/b.tif"));
}

TEST(ExposureValues, BrightnessCodeIsTheMeanOverTheWholeBitmap) {
  // A full-size photo whose top-left corner is dark but which is bright overall, beside a
  // thumbnail-sized one: each is judged by its whole picture.
  BitmapRep big = makeBitmap(40, 30, 3, 8, 200);
  // Blackens 8 × 6 = 48 of the 1200 pixels, so the mean falls from 200 to 192 and the code to
  // 49152, still above the small photo's 25600.
  for (int y = 0; y < 6; ++y) std::memset(big.row(y), 0, 8 * 3);
  const BitmapRep small = makeBitmap(8, 6, 3, 8, 100);
  const BitmapRep deep = makeBitmap(4, 4, 4, 16, 100);  // 16 bits with alpha: high bytes of R, G, B
  const auto codes = brightnessCodes({&big, &small, &deep});
  ASSERT_EQ(codes.size(), 3u);
  // The weights add up to 256, so the luma of a grey is the grey level itself.
  const double lumaBright = (54 * 200 + 183 * 200 + 19 * 200) / 256;  // 200
  const double expectedBig = (lumaBright * (40 * 30 - 48)) / (40.0 * 30.0) * 256.0;
  EXPECT_EQ(codes[0], static_cast<int>(std::lround(expectedBig)));
  EXPECT_EQ(codes[1], 100 * 256);
  EXPECT_EQ(codes[2], 100 * 256);
  EXPECT_GT(codes[0], codes[1]);
}

TEST(ExposureValues, ThumbnailsAndPreviewSizes) {
  const BitmapRep wide = makeBitmap(300, 200, 4, 16, 50);
  auto t = thumbnail60(wide);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width(), 60);
  EXPECT_EQ(t->height(), 40);
  EXPECT_EQ(t->samplesPerPixel(), 3);
  EXPECT_EQ(t->bitsPerSample(), 8);
  // The last sample of the last pixel shows that sampling fills the far corner and that 16 bits
  // come down to the high byte.
  EXPECT_EQ(t->row(39)[59 * 3 + 2], 50);
  const BitmapRep tall = makeBitmap(20, 70, 1, 8, 9);
  auto g = thumbnail60(tall);
  ASSERT_TRUE(g);
  // 20 × 60 / 70 = 17.14, cut to 17.
  EXPECT_EQ(g->width(), 17);
  EXPECT_EQ(g->height(), 60);
  EXPECT_EQ(g->samplesPerPixel(), 1);

  EXPECT_EQ(rawPreviewSize(3000, 2000), std::make_pair(60, 40));
  EXPECT_EQ(rawPreviewSize(2000, 3000), std::make_pair(40, 60));  // taller than wide: 60 high

  const BitmapRep rgba = makeBitmap(3, 2, 4, 8, 7);
  auto rgb = withoutAlpha(rgba);
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->samplesPerPixel(), 3);
  EXPECT_EQ(rgb->bytesPerRow(), 9);
}

// The visible top is 40 + 1000 = 1040, so a stored y of 1040 lies on the edge and fails the strict
// comparison, as x = 0 does at the left edge; both fall back to (600, 840).
TEST(LoadPhotosPlacement, DefaultAndStoredPoints) {
  const QRectF visible(0, 40, 1600, 1000);
  const QRectF frame(0, 0, 400, 200);
  const QPointF def = loadPhotosTopLeft(visible, frame, {});
  EXPECT_FLOAT_EQ(def.x(), 600.0f);                      // V.x + (V.w − F.w) × 0.5
  EXPECT_FLOAT_EQ(def.y(), 40.0f + 750.0f + 50.0f);      // V.y + 0.75 V.h + 0.25 F.h
  EXPECT_EQ(loadPhotosTopLeft(visible, frame, {100.5, 900}), QPointF(100.5, 900));
  EXPECT_EQ(loadPhotosTopLeft(visible, frame, {0, 900}), def);      // not right of the left edge
  EXPECT_EQ(loadPhotosTopLeft(visible, frame, {100, 1040}), def);   // not below the visible top
  EXPECT_EQ(loadPhotosTopLeft(visible, frame, {100}), def);         // fewer than two entries
  EXPECT_EQ(loadPhotosTopLeft(visible, frame, {QStringLiteral("x"), 5}), def);
}

}  // namespace
}  // namespace vt::app
