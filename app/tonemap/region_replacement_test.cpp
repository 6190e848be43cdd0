// Region replacement without windows: the pyramid size, the photo list and the mask planes,
// the engine call (recorded, then real), the alerts, masks from outlines and their enlargement,
// reduced source copies of turned stacks, a 32-bit image as its own photo, and the crop mapping
// between document and turned stack.
#include "app/tonemap/region_replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/resample.h"

namespace vt::app::tonemap {
namespace {

bool bit(std::span<const std::uint8_t> m, int w, int x, int y) {
  const std::int64_t i = std::int64_t{y} * w + x;
  return (m[static_cast<std::size_t>(i / 8)] & (0x80 >> (i % 8))) != 0;
}

SelectionMask rectMask(int w, int h, QRectF bottomLeftRect) {
  QPainterPath p;
  p.addRect(bottomLeftRect);
  return *ProcessUtils().maskBitmapFromBezierPath(p, QSizeF(w, h));
}

SelectedRegion region(QRectF r, int photo, int w, int h) {
  QPainterPath p;
  p.addRect(r);
  return {p, rectMask(w, h, r), photo};
}

TEST(RegionBlend, PyramidSizes) {
  EXPECT_EQ(regionPyramidSize(8, 8), 64 + 16 + 4);
  EXPECT_EQ(regionPyramidSize(1, 37), 37);
  EXPECT_EQ(regionPyramidSize(37, 1), 37);
  EXPECT_EQ(regionPyramidSize(5, 3), 15);  // one level
}

TEST(RegionBlend, PhotoListAndSharedPlanes) {
  const int w = 5, h = 3;  // 15 bits a plane: plane 1 starts inside byte 1
  std::vector<SelectedRegion> regions = {region({0, 0, 1, 1}, 3, w, h), region({4, 2, 1, 1}, 1, w, h),
                                         region({2, 1, 1, 1}, 3, w, h), region({1, 1, 1, 1}, -1, w, h),
                                         region({1, 1, 1, 1}, 7, w, h)};
  const std::vector<int> photos = regionPhotoList(regions, 5);
  EXPECT_EQ(photos, (std::vector<int>{3, 1}));  // 7 is past the stack, −1 has none
  const std::vector<std::uint8_t> planes = regionMaskPlanes(regions, photos, w, h);
  ASSERT_EQ(planes.size(), 2u * (w * h / 8 + 1));
  auto at = [&](int plane, int x, int y) {
    const int i = plane * w * h + y * w + x;
    return (planes[static_cast<std::size_t>(i / 8)] & (0x80 >> (i % 8))) != 0;
  };
  // Photo 3's plane holds both of its regions; rows count from the top.
  EXPECT_TRUE(at(0, 0, 2));
  EXPECT_TRUE(at(0, 2, 1));
  EXPECT_FALSE(at(0, 4, 0));
  EXPECT_TRUE(at(1, 4, 0));
  EXPECT_FALSE(at(1, 0, 2));
  int set = 0;
  for (int i = 0; i < 2 * w * h; ++i) set += (planes[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
  EXPECT_EQ(set, 3);
  const auto s = regionDeghostSettings();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i)], i == 1 ? 1.0f : 0.0f);
}

// What the recording engine saw.
struct Recorded {
  int calls = 0;
  int n = 0, w = 0, h = 0, stride = 0, spp = 0, bpsIn = 0, bpsOut = 0, wBits = 0, pyrBits = 0;
  std::int64_t pyr = 0;
  bool nulls = false;
  std::vector<float> settings;
  std::vector<std::uint8_t> stack, masks;
};
Recorded g_rec;

int recordingDeghost(ProgressCallback progress, const float* settings, int n, int width, int height, int stride,
                     int floatFlag, OptimParam, int swap, int spp, int bpsIn, int bpsOut, int wBits, int pyrBits,
                     std::int64_t pyrSize, int wrap, const float* factors, const void* stack, const int* base,
                     const std::uint8_t* masks, float* stats, void* out) {
  Recorded& r = g_rec;
  ++r.calls;
  r.n = n, r.w = width, r.h = height, r.stride = stride, r.spp = spp, r.bpsIn = bpsIn, r.bpsOut = bpsOut;
  r.wBits = wBits, r.pyrBits = pyrBits, r.pyr = pyrSize;
  r.nulls = !progress && !factors && !base && !stats && floatFlag == 0 && swap == 0 && wrap == 0;
  r.settings.assign(settings, settings + 20);
  const std::size_t photo = static_cast<std::size_t>(width) * height * spp;
  const auto* s = static_cast<const std::uint8_t*>(stack);
  r.stack.assign(s, s + (n - 1) * photo * (bpsIn / 8) + photo * (bpsOut / 8));
  r.masks.assign(masks, masks + (n - 1) * (static_cast<std::size_t>(width) * height / 8 + 1));
  std::memset(out, 0x5a, photo * (bpsOut / 8));
  return height;
}

TEST(RegionBlend, TheEngineCallAsListed) {
  const int w = 16, h = 8, spp = 3;
  std::vector<std::uint8_t> source(4 * w * h * spp);
  for (int k = 0; k < 4; ++k) std::fill_n(source.begin() + k * w * h * spp, w * h * spp, static_cast<std::uint8_t>(10 * (k + 1)));
  std::vector<std::uint8_t> processed(w * h * spp * 2, 0x11);  // 16-bit
  const std::vector<SelectedRegion> regions = {region({0, 0, 4, 4}, 3, w, h), region({8, 0, 4, 4}, 1, w, h)};
  RegionReplaceInfo info{w, h, spp, 16, 8, 4};
  g_rec = {};
  const RegionBlend b = replaceSelectedRegions(regions, processed, source, info, recordingDeghost);
  ASSERT_EQ(g_rec.calls, 1);
  ASSERT_TRUE(b.data);
  EXPECT_EQ(b.data->size(), processed.size());
  EXPECT_EQ((*b.data)[0], 0x5a);
  EXPECT_EQ(g_rec.n, 3);
  EXPECT_EQ(g_rec.w, w);
  EXPECT_EQ(g_rec.h, h);
  EXPECT_EQ(g_rec.stride, w * spp);
  EXPECT_EQ(g_rec.spp, spp);
  EXPECT_EQ(g_rec.bpsIn, 8);
  EXPECT_EQ(g_rec.bpsOut, 16);
  EXPECT_EQ(g_rec.wBits, 16);
  EXPECT_EQ(g_rec.pyrBits, 16);
  EXPECT_EQ(g_rec.pyr, regionPyramidSize(w, h));
  EXPECT_TRUE(g_rec.nulls);
  EXPECT_EQ(g_rec.settings[1], 1.0f);
  // Photos 3 then 1, then the processed image.
  const std::size_t photo = static_cast<std::size_t>(w) * h * spp;
  EXPECT_EQ(g_rec.stack[0], 40);
  EXPECT_EQ(g_rec.stack[photo], 20);
  EXPECT_EQ(g_rec.stack[2 * photo], 0x11);
  EXPECT_EQ(g_rec.masks, regionMaskPlanes(regions, std::vector<int>{3, 1}, w, h));

  // Without a photo, or with a source shorter than its photos, the engine is not called.
  g_rec = {};
  const std::vector<SelectedRegion> none = {region({0, 0, 4, 4}, -1, w, h)};
  EXPECT_EQ(replaceSelectedRegions(none, processed, source, info, recordingDeghost).code, kBlendNothing);
  const std::span<const std::uint8_t> shortSource(source.data(), source.size() - 1);
  const RegionBlend bad = replaceSelectedRegions(regions, processed, shortSource, info, recordingDeghost);
  EXPECT_EQ(bad.code, kBlendBadSource);
  EXPECT_FALSE(bad.data);
  EXPECT_EQ(g_rec.calls, 0);
}

TEST(RegionBlend, TheRealEngineReplacesTheRegionByItsPhoto) {
  const int w = 192, h = 64, spp = 3;
  std::vector<std::uint8_t> source(2 * w * h * spp);
  std::fill_n(source.begin(), w * h * spp, std::uint8_t{20});
  std::fill_n(source.begin() + w * h * spp, w * h * spp, std::uint8_t{200});
  const std::vector<std::uint8_t> processed(w * h * spp, 100);
  // Columns 64..127, rows 8..55 (from the bottom, the same from the top here).
  const std::vector<SelectedRegion> regions = {region({64, 8, 64, 48}, 1, w, h)};
  const RegionBlend b = replaceSelectedRegions(regions, processed, source, {w, h, spp, 8, 8, 2});
  ASSERT_TRUE(b.data) << b.code;
  auto px = [&](int x, int y) { return static_cast<int>((*b.data)[static_cast<std::size_t>((y * w + x) * spp)]); };
  // The pyramid blends the coarse levels across the outline: the middle is close to the photo,
  // the far corner close to the processed image.
  EXPECT_GE(px(96, 32), 185);
  EXPECT_GT(px(96, 32) - 100, 5 * (200 - px(96, 32)));
  EXPECT_LE(px(2, 62), 105);
  EXPECT_LE(px(189, 2), 105);
}

TEST(RegionBlend, AlertTexts) {
  EXPECT_EQ(regionBlendFailureText(-4), QStringLiteral("Insufficient memory to merge to HDR with deghosting. \r\n\r\n"));
  EXPECT_EQ(regionBlendFailureText(-6), QStringLiteral("Error when merging to HDR with deghosting - error code is: -6"));
  EXPECT_TRUE(regionBlendFailureText(kBlendNothing).isEmpty());
  EXPECT_TRUE(regionBlendFailureText(0).isEmpty());
}

TEST(RegionMasks, EnlargementCopiesBlocksInsideTheOutlinesBox) {
  const ProcessUtils u;
  QPainterPath path;
  path.addRect(QRectF(100, 50, 120, 90));  // columns 100..219, rows 160..249 from the top
  const SelectionMask mask = *u.maskBitmapFromBezierPath(path, QSizeF(400, 300));
  const auto big = u.upscalePreviewMask(mask, QSizeF(400, 300), QSizeF(4000, 3000), path);
  ASSERT_TRUE(big);
  ASSERT_EQ(big->size(), 4000u * 3000 / 8 + 1);
  // Each source bit fills a 10 × 10 block inside the box 1000..2199 × 1600..2499.
  for (int y : {1600, 1605, 2000, 2489})
    for (int x : {1000, 1009, 1500, 2189}) EXPECT_EQ(bit(*big, 4000, x, y), bit(mask, 400, x / 10, y / 10)) << x << "," << y;
  EXPECT_TRUE(bit(*big, 4000, 1500, 2000));
  // The box's end column and end row stay clear, and nothing lies outside it.
  EXPECT_FALSE(bit(*big, 4000, 2200, 2000));
  EXPECT_FALSE(bit(*big, 4000, 1500, 2500));
  EXPECT_FALSE(bit(*big, 4000, 999, 2000));
  EXPECT_FALSE(bit(*big, 4000, 1500, 1599));
}

TEST(RegionMasks, OutlinesOfNoAreaOrBeyondTheImage) {
  const ProcessUtils u;
  QPainterPath flat;
  flat.moveTo(3, 3);
  flat.lineTo(3, 3);
  flat.lineTo(3, 3);
  const auto none = u.maskBitmapFromBezierPath(flat, QSizeF(20, 10));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->size(), 20u * 10 / 8 + 1);
  EXPECT_TRUE(std::all_of(none->begin(), none->end(), [](std::uint8_t b) { return b == 0; }));
  // An outline reaching past every side covers exactly the image, and nothing past its bits.
  QPainterPath wide;
  wide.addRect(QRectF(-50, -50, 200, 200));
  const auto all = u.maskBitmapFromBezierPath(wide, QSizeF(20, 10));
  ASSERT_TRUE(all);
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(bit(*all, 20, i % 20, i / 20));
  EXPECT_EQ(all->back(), 0);
  // Enlarging it keeps to the image too.
  const auto big = u.upscalePreviewMask(*all, QSizeF(20, 10), QSizeF(40, 20), wide);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 40u * 20 / 8 + 1);
}

TEST(RegionMasks, ReducedCopiesOfATurnedStack) {
  // 2048 × 1536 16-bit photos with flip 6 are reduced as 1536 × 2048.
  const int w = 2048, h = 1536;
  std::vector<std::uint16_t> photo(static_cast<std::size_t>(w) * h * 3, 0x8000);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(photo.data()), photo.size() * 2);
  const QVariantMap info{{QStringLiteral("wImage"), w}, {QStringLiteral("hImage"), h}, {QStringLiteral("sppImage"), 3},
                         {QStringLiteral("bpsImage"), 16}, {QStringLiteral("imagesCount"), 1}, {QStringLiteral("Flip"), 6}};
  const auto reduced = ProcessUtils().createLowResSourceImagesFrom(bytes, info);
  ASSERT_TRUE(reduced);
  int tw = 0, th = 0;
  vt::levelForTargetDim(1024, h, w, &tw, &th);
  EXPECT_EQ(tw, 1536);  // the exchanged size
  EXPECT_EQ(th, 2048);
  EXPECT_EQ(reduced->size(), static_cast<std::size_t>(tw) * th * 3);
  EXPECT_EQ((*reduced)[5], 0x80);
}

TEST(RegionBlend, A32BitImageServesAsItsOwnPhoto) {
  // Two pixels: mantissas (128, 64, 0) at exponent 128 (× 2^−8), and black (exponent 0).
  const int w = 2, h = 1;
  std::vector<std::uint8_t> rgbe = {128, 200, 64, 200, 0, 200, 128, 0};  // R run, G run, B run, E run
  const auto plain = rgbeToReplacementPhoto(rgbe, w, h, 0.0f, 0.0f);
  ASSERT_EQ(plain.size(), 6u);
  EXPECT_EQ(plain[0], static_cast<int>(std::pow(0.5f, 0.45f) * 256.0f));  // 187
  EXPECT_EQ(plain[1], static_cast<int>(std::pow(0.25f, 0.45f) * 256.0f));
  EXPECT_EQ(plain[2], 0);
  EXPECT_EQ(plain[3], 0);
  EXPECT_EQ(plain[4], 0);
  // White clip 50 halves the factor; so does a percentile white point of ln 2.
  const auto clipped = rgbeToReplacementPhoto(rgbe, w, h, 50.0f, 0.0f);
  EXPECT_EQ(clipped[0], static_cast<int>(std::pow(0.25f, 0.45f) * 256.0f));
  const auto whitePoint = rgbeToReplacementPhoto(rgbe, w, h, 0.0f, std::log(2.0f));
  EXPECT_NEAR(whitePoint[0], clipped[0], 1);
  // Bright values clamp to 255; a short image gives nothing.
  const std::vector<std::uint8_t> bright = {255, 255, 255, 200};
  EXPECT_EQ(rgbeToReplacementPhoto(bright, 1, 1, 0, 0)[0], 255);
  EXPECT_TRUE(rgbeToReplacementPhoto(std::span(bright).first(3), 1, 1, 0, 0).empty());
}

// A document with a distinct value per pixel, stored turned as the stack: the crop of the
// stack at the mapped origin holds exactly the document crop's pixels (codes 4, 5, 6).
TEST(RegionCrops, StackCropOriginsOfTurnedStacks) {
  const int wf = 37, hf = 23, size = 9;
  for (int flip : {4, 5, 6}) {
    // The stack is Hf wide and Wf high; the document is the stack turned as the previews do.
    const int angle = flip == 6 ? 90 : (flip == 4 ? -90 : 270);
    std::vector<std::uint16_t> stack(static_cast<std::size_t>(wf) * hf * 3);
    for (std::size_t i = 0; i < stack.size() / 3; ++i) stack[i * 3] = static_cast<std::uint16_t>(i);
    std::vector<std::uint16_t> doc(stack.size());
    ASSERT_GT(vt::vt_rotate(angle, hf, wf, 3, 16, stack.data(), doc.data()), 0);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{5, 7}, std::pair{wf - size, hf - size}}) {
      const CropOrigin o = stackCropOrigin(flip, x, y, wf, hf, size);
      std::vector<int> fromDoc, fromStack;
      for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) {
          fromDoc.push_back(doc[(static_cast<std::size_t>(y + r) * wf + x + c) * 3]);
          fromStack.push_back(stack[(static_cast<std::size_t>(o.y + r) * hf + o.x + c) * 3]);
        }
      std::sort(fromDoc.begin(), fromDoc.end());
      std::sort(fromStack.begin(), fromStack.end());
      EXPECT_EQ(fromDoc, fromStack) << "flip " << flip << " at " << x << "," << y;
    }
  }
  EXPECT_EQ(stackCropOrigin(4, 100, 200, 4000, 3000, 400), (CropOrigin{200, 100}));
  EXPECT_EQ(stackCropOrigin(6, 100, 200, 4000, 3000, 400), (CropOrigin{200, 3500}));
  EXPECT_EQ(stackCropOrigin(5, 100, 200, 4000, 3000, 400), (CropOrigin{2400, 100}));
  EXPECT_EQ(stackCropOrigin(1, 100, 200, 4000, 3000, 400), (CropOrigin{100, 200}));
}

}  // namespace
}  // namespace vt::app::tonemap
