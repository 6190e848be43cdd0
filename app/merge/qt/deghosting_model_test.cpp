// The deghosting dialog's rules without its window: the photo list, strength levels, the best
// photo of a region, the preview stack, zoom, rendering, display scale, caches and masks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/merge/qt/deghosting_model.h"
#include "foundation/alloc.h"

namespace vt::app {
namespace {

TEST(DeghostingPhotoList, SnappedEVsAndOrder) {
  const struct {
    float v, snapped;
  } cases[] = {{-1.95f, -2.0f}, {0.3f, 1.0f / 3.0f}, {0.45f, 0.5f}, {1.2f, 1.0f + 1.0f / 3.0f},
               {1.0f / 6.0f, 1.0f / 3.0f},  // a midpoint goes up
               {0.1f, 0.0f}, {-0.7f, -2.0f / 3.0f}, {2.9f, 3.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(snappedEV(c.v), c.snapped) << c.v;

  // Two photos: the middle entry is index 1 of the list, shown at 0 EV.
  const auto two = orderedExposureEntries({4.0f, 1.0f});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].indexOrderedEV, 1);
  EXPECT_EQ(two[1].indexOrderedEV, 0);
  EXPECT_FLOAT_EQ(two[1].displayedEV, 0.0f);
  EXPECT_FLOAT_EQ(two[0].displayedEV, -2.0f);
  const auto three = orderedExposureEntries({1.0f, 0.125f, 8.0f});
  EXPECT_EQ(three[0].indexOrderedEV, 1);
  EXPECT_EQ(three[1].indexOrderedEV, 0);
  EXPECT_EQ(three[2].indexOrderedEV, 2);
  EXPECT_FLOAT_EQ(three[2].displayedEV, 3.0f);
}

TEST(DeghostingPhotoList, ExposureSummariesAndTheEvColumn) {
  auto record = [](int fn, int fd, int iso, int tn, int td) {
    MetadataBuf r{};
    r.numAperture = fn;
    r.denAperture = fd;
    r.iso = iso;
    r.numExposure = tn;
    r.denExposure = td;
    return r;
  };
  const struct {
    MetadataBuf r;
    const char* text;
  } cases[] = {{record(80, 10, 100, 1, 125), "F/8, 100, 1/125s."},
               {record(56, 10, 400, 25, 10), "F/5.6, 400, 2.5s."},
               {record(0, 0, 200, 30, 1), "200, 30s."},
               {record(110, 10, 0, 0, 0), "F/11, "},
               {record(79, 10, 0, 0, 0), "F/8, "},
               {record(11, 1, 0, 10, 1250), "F/11, 1/125s."},
               {record(0, 0, 0, 13, 10), "1.3s."},
               {record(0, 0, 0, 125, 100), "1.25s."},
               {record(0, 0, 0, 0, 0), ""}};
  for (const auto& c : cases) EXPECT_EQ(deghostingExposureSummary(c.r), QString::fromLatin1(c.text)) << c.text;

  OrderedExposureEntry e;
  e.displayedEV = 2.0f;
  EXPECT_EQ(evColumnText(e), QStringLiteral("+2  EV"));
  e.sourcePhotoExposureInfo = QStringLiteral("F/8, 100, 1/125s.");
  EXPECT_EQ(evColumnText(e), QStringLiteral("F/8, 100, 1/125s."));
  e.sourcePhotoExposureInfo = QStringLiteral("");
  e.displayedEV = 0.0f;
  EXPECT_EQ(evColumnText(e), QStringLiteral("0  EV"));
}

TEST(DeghostingPhotoList, ThumbnailSizes) {
  const ThumbnailLayout wide = thumbnailLayout(1125, 750, 3, 400);
  EXPECT_EQ(wide.width, 120);
  EXPECT_EQ(wide.height, 80);
  EXPECT_EQ(wide.rowHeight, 82);
  const ThumbnailLayout tall = thumbnailLayout(562, 843, 3, 400);
  EXPECT_EQ(tall.width, 60);
  EXPECT_EQ(tall.height, 90);
  EXPECT_EQ(tall.rowHeight, 92);
  // Nine landscape rows in 400 points: h = 400/9 − 2 = 42.4, r·h ≥ 60.
  const ThumbnailLayout shrunk = thumbnailLayout(1125, 750, 9, 400);
  EXPECT_EQ(shrunk.height, 42);
  EXPECT_EQ(shrunk.width, 63);
  EXPECT_EQ(shrunk.rowHeight, 44);
  // Portrait rows below 50 keep 50 × ⌊50 r⌋.
  const ThumbnailLayout small = thumbnailLayout(562, 843, 9, 400);
  EXPECT_EQ(small.height, 50);
  EXPECT_EQ(small.width, 33);
  EXPECT_EQ(small.rowHeight, 52);
}

TEST(DeghostingStrength, LevelNamesAndLabelPlace) {
  const struct {
    int s;
    const char* name;
  } cases[] = {{-5, "None "},   {0, "None "},   {1, "Very Mild"}, {19, "Very Mild"}, {20, "Mild"},
               {39, "Mild"},    {40, "Medium"}, {59, "Medium"},   {60, "Strong"},    {79, "Strong"},
               {80, "Very Strong"}, {100, "Very Strong"}};
  for (const auto& c : cases) EXPECT_EQ(strengthLevelName(c.s), QString::fromLatin1(c.name)) << c.s;
  EXPECT_DOUBLE_EQ(strengthLabelX(0, 0, 10, 200, 80), 10);
  EXPECT_DOUBLE_EQ(strengthLabelX(90, 90, 10, 200, 80), 130);
  // 50 sits in the third fifth: 10 + 2.5 × 40 − 40.
  EXPECT_DOUBLE_EQ(strengthLabelX(50, 50, 10, 200, 80), 70);
}

// Three 8 × 6 photos: photo 0 dark, photo 1 mid grey in its top half only, photo 2 mid grey
// in its bottom half only.
std::vector<std::uint8_t> halvesStack() {
  const int W = 8, H = 6;
  std::vector<std::uint8_t> s(std::size_t{3} * W * H * 3, 5);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (y < H / 2) std::memset(&s[std::size_t{3} * (W * H + W * y + x)], 128, 3);
      else std::memset(&s[std::size_t{3} * (2 * W * H + W * y + x)], 128, 3);
    }
  return s;
}

TEST(DeghostingBestPhoto, MidLumaCountInTheFlippedBox) {
  const auto stack = halvesStack();
  // The box's top at 6 (bottom-left origin) is row 0: the top half belongs to photo 1.
  EXPECT_EQ(bestPhotoForRegion(stack, 8, 6, 3, std::array<float, 4>{0, 6, 8, 3}), 1);
  EXPECT_EQ(bestPhotoForRegion(stack, 8, 6, 3, std::array<float, 4>{0, 3, 8, 0}), 2);
  // Both halves: equal counts, the lower index wins.
  EXPECT_EQ(bestPhotoForRegion(stack, 8, 6, 3, std::array<float, 4>{0, 5, 8, 1}), 1);
  // Luma limits: 15 × 256 + 1 counts, 15 × 256 does not.
  std::vector<std::uint8_t> dark(std::size_t{3} * 4 * 4 * 2, 0);
  EXPECT_EQ(bestPhotoForRegion(dark, 4, 4, 2, std::array<float, 4>{0, 4, 4, 0}), 0);
  EXPECT_EQ(bestPhotoForRegion(dark, 4, 4, 2, std::nullopt), 1);
  EXPECT_EQ(bestPhotoForRegion(stack, 8, 6, 3, std::nullopt), 1);
  // A box beyond the picture is clamped; a short stack answers photo 0.
  EXPECT_EQ(bestPhotoForRegion(stack, 8, 6, 3, std::array<float, 4>{-50, 900, 900, 3}), 1);
  EXPECT_EQ(bestPhotoForRegion({stack.data(), 10}, 8, 6, 3, std::array<float, 4>{0, 6, 8, 0}), 0);
}

TEST(DeghostingPreview, StackSizesAndZoom) {
  EXPECT_EQ(previewStackSize(6000, 4000, 1125, 843), QSize(1125, 750));
  EXPECT_EQ(previewStackSize(4000, 6000, 1125, 843), QSize(562, 843));
  EXPECT_EQ(previewStackSize(1000, 700, 1125, 843), QSize(1000, 700));

  const struct {
    float aw;
    float zoom;
    int slider;
    const char* text;
  } zooms[] = {{1012.5f, 0.9f, -10, "90%"}, {900.0f, 0.8f, -19, "81%"}, {700.0f, 0.75f, -25, "75%"},
               {2000.0f, 1.0f, 0, "100%"}};
  for (const auto& z : zooms) {
    const InitialZoom iz = initialZoom(z.aw, 2000.0f, 1125, 843);
    EXPECT_FLOAT_EQ(iz.zoom, z.zoom) << z.aw;
    EXPECT_EQ(iz.slider, z.slider) << z.aw;
    EXPECT_EQ(zoomText(iz.slider), QString::fromLatin1(z.text));
  }
  // Portrait previews follow the height.
  EXPECT_EQ(initialZoom(100.0f, 632.25f, 562, 843).slider, -25);
  EXPECT_FLOAT_EQ(initialZoom(100.0f, 632.25f, 562, 843).zoom, 0.75f);
  EXPECT_EQ(initialZoom(100.0f, 843.0f, 562, 843).slider, 0);

  // Never beyond the photos' full size, and the slider stops where the size would pass it.
  EXPECT_EQ(zoomedPreviewSize(1000, 700, 1000, 700, 2.0f), QSize(1000, 700));
  EXPECT_EQ(zoomedPreviewSize(1125, 750, 6000, 4000, 2.0f), QSize(2250, 1500));
  EXPECT_EQ(zoomedPreviewSize(562, 843, 4000, 6000, 0.5f), QSize(280, 421));
  EXPECT_EQ(maxZoomSlider(1000, 700, 1000, 700, 100), 0);
  EXPECT_EQ(maxZoomSlider(1125, 750, 1200, 800, 100), 6);
  EXPECT_EQ(maxZoomSlider(1125, 750, 6000, 4000, 100), 100);
}

TEST(DeghostingPreview, LayoutAndWindowPlace) {
  const Margins m{320, 10, 10, 10};
  EXPECT_EQ(scrollPreviewFrame(500, 300, 1000, 700, m), QRectF(320 + 85, 10 + 190, 500, 300));
  EXPECT_EQ(scrollPreviewFrame(843, 900, 1000, 700, m), QRectF(320, 10, 670, 680));
  const QRectF visible(0, 30, 1600, 1000);
  // Stored inside: the top-left goes there. Outside (or on an edge): bottom-left at the frame's.
  EXPECT_EQ(initialWindowFrame(1125, 750, m, visible, QSizeF(640, 700), QPointF(100, 100)),
            QRectF(100, 100, 1455, 770));
  EXPECT_EQ(initialWindowFrame(1125, 750, m, visible, QSizeF(640, 700), QPointF(-20, 100)),
            QRectF(0, 1030 - 770, 1455, 770));
  EXPECT_EQ(initialWindowFrame(1125, 750, m, visible, QSizeF(640, 700), QPointF(100, 30)).topLeft(),
            QPointF(0, 260));
  EXPECT_EQ(initialWindowFrame(1125, 750, m, QRectF(0, 0, 800, 600), QSizeF(640, 700), std::nullopt),
            QRectF(0, -100, 800, 700));
}

TEST(DeghostingPreview, RenderingAndBrightness) {
  // One row of three pixels: E = 0, then (128, 64, 1) at E = 129 (u = 2f), then a bright one
  // that clips. The row holds the red, green and blue mantissas, then the exponents.
  const std::vector<std::uint8_t> rgbe = {200, 128, 255, 200, 64, 255, 200, 1, 255, 0, 129, 140};
  const float f = 1.0f / 512.0f;
  const auto out = renderRgbePreview(rgbe, 3, 1, f);
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 0);
  auto channel = [&](int m, int E) {
    return static_cast<int>(std::floor(256.0f * std::pow(static_cast<float>(m) * f * std::ldexp(1.0f, E - 128), 1.0f / 2.2f)));
  };
  EXPECT_EQ(out[3], channel(128, 129));
  EXPECT_EQ(out[4], channel(64, 129));
  EXPECT_EQ(out[5], channel(1, 129));
  EXPECT_EQ(out[6], 255);
  EXPECT_FLOAT_EQ(brightnessFactor(0.5f, -110), 0.0f);
  EXPECT_FLOAT_EQ(brightnessFactor(0.5f, 30), 1.0f);
  EXPECT_FLOAT_EQ(brightnessFactor(0.5f, 0), 0.5f);
  EXPECT_FLOAT_EQ(brightnessFactor(0.5f, -55), 0.25f);
  // A short block renders black rather than reading past it.
  EXPECT_EQ(renderRgbePreview({rgbe.data(), 5}, 3, 1, f), std::vector<std::uint8_t>(9, 0));
}

TEST(DeghostingPreview, DisplayScaleFromTheHistogram) {
  std::vector<std::string> lines;
  auto log = [&](const std::string& l) { lines.push_back(l); };
  // 100 × 10 pixels: T = 995; 990 counts in bin 10, 10 in bin 40000: the sum passes T at 40000.
  std::vector<std::uint32_t> h(65536, 0);
  h[10] = 990;
  h[40000] = 10;
  const float mn = 0.01f, mx = 100.0f;
  const float L = std::exp(std::log(mn) + 40000.0f * (std::log(mx) - std::log(mn)) / 65536.0f);
  EXPECT_FLOAT_EQ(displayScale(&h, 100, 10, mn, mx, log), 1.0f / (L - mn));
  EXPECT_TRUE(lines.empty());
  const float L62259 = std::exp(std::log(mn) + 62259.0f * (std::log(mx) - std::log(mn)) / 65536.0f);
  EXPECT_FLOAT_EQ(displayScale(nullptr, 100, 10, mn, mx, log), 1.0f / (L62259 - mn));
  EXPECT_EQ(lines, std::vector<std::string>{"histo32Data nil"});
  // Never past T: k = 65536 gives L = max.
  std::vector<std::uint32_t> empty(65536, 0);
  EXPECT_NEAR(displayScale(&empty, 100, 10, mn, mx, log), 1.0f / (mx - mn), 1e-4);
}

// A model over a stack of three 48 × 32 photos of a gradient at 1, 4 and 16 units of exposure.
DeghostingModel gradientModel(int w = 48, int h = 32) {
  DeghostingModel m;
  const std::vector<float> factors = {1.0f, 4.0f, 16.0f};
  std::vector<std::uint8_t> stack(std::size_t{3} * w * h * 3);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const double v = (0.002 + 0.02 * x / w + 0.005 * c) * factors[p];
          stack[std::size_t{3} * (std::size_t{static_cast<unsigned>(p)} * w * h + w * y + x) + c] =
              static_cast<std::uint8_t>(std::min(255.0, 256.0 * std::pow(v, 1 / 2.2)));
        }
  m.setImageCount(3);
  m.setDeltaT(factors);
  MergeToHDR front;
  m.setCamCurve(front.makeCurve(2.2f, 0));
  const std::int32_t dims[4] = {w, h, 3, 8};
  const std::int32_t box[4] = {1125, 843, 3, 8};
  EXPECT_EQ(m.downsizeSourcePhotosForPreview(stack, dims, box), 3);
  return m;
}

TEST(DeghostingPreview, PreviewStackBadInputAndMemory) {
  DeghostingModel one;
  one.setImageCount(1);
  const std::vector<std::uint8_t> px(64 * 64 * 3, 9);
  const std::int32_t dims[4] = {64, 64, 3, 8};
  const std::int32_t box[4] = {1125, 843, 3, 8};
  EXPECT_EQ(one.downsizeSourcePhotosForPreview(px, dims, box), -1);
  DeghostingModel shortStack;
  shortStack.setImageCount(2);
  EXPECT_EQ(shortStack.downsizeSourcePhotosForPreview(px, dims, box), -1);  // one photo's bytes for two
  EXPECT_TRUE(shortStack.previewSourceImages().empty());
  // No memory for the stack: −4, no preview, and a merge later makes nothing.
  DeghostingModel noMemory;
  noMemory.setImageCount(1 + 1);
  const std::vector<std::uint8_t> two(64 * 64 * 3 * 2, 9);
  vt::hooks::set_alloc_failures(1);
  EXPECT_EQ(noMemory.downsizeSourcePhotosForPreview(two, dims, box), -4);
  vt::hooks::set_alloc_failures(0);
  EXPECT_EQ(noMemory.basePreviewW(), 0);
  EXPECT_TRUE(noMemory.calculatedPreviewImage().isNull());
  // 16-bit RGBA photos: high bytes of samples 0, 1 and 3.
  DeghostingModel deep;
  deep.setImageCount(2);
  std::vector<std::uint16_t> words(std::size_t{4} * 4 * 2 * 4);
  for (std::size_t i = 0; i < words.size(); i += 4) {
    words[i] = 0x1100;
    words[i + 1] = 0x2200;
    words[i + 2] = 0x3300;
    words[i + 3] = 0x4400;
  }
  const std::int32_t deepDims[4] = {4, 4, 4, 16};
  ASSERT_EQ(deep.downsizeSourcePhotosForPreview({reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * 2},
                                                deepDims, box),
            2);
  EXPECT_EQ(deep.basePreviewW(), 4);
  EXPECT_EQ(deep.previewSourceImages()[0], 0x11);
  EXPECT_EQ(deep.previewSourceImages()[1], 0x22);
  EXPECT_EQ(deep.previewSourceImages()[2], 0x44);
}

TEST(DeghostingPreview, CachesKeysAndSwitchingWithoutMerging) {
  DeghostingModel m = gradientModel();
  EXPECT_EQ(m.currentKey(), QStringLiteral("GhostedResult"));
  const QImage plain = m.calculatedPreviewImage();  // while loading: the plain merge
  ASSERT_FALSE(plain.isNull());
  EXPECT_EQ(plain.size(), QSize(48, 32));
  m.isInit = false;
  EXPECT_EQ(m.mergeCount(), 1);
  // Automatic at strength 50: merged and cached under "Automatic".
  m.automatic = true;
  m.strength = 50;
  m.indexBasePhoto = 1;
  EXPECT_EQ(m.currentKey(), QStringLiteral("Automatic"));
  ASSERT_FALSE(m.calculatedPreviewImage().isNull());
  EXPECT_EQ(m.mergeCount(), 2);
  // The preview box off and on again: the cached bitmaps, no merge.
  m.previewDeghosting = false;
  EXPECT_EQ(m.currentKey(), QStringLiteral("GhostedResult"));
  EXPECT_EQ(m.currentTonemappedPreviewBitmap(), plain);
  m.previewDeghosting = true;
  EXPECT_FALSE(m.currentTonemappedPreviewBitmap().isNull());
  EXPECT_EQ(m.mergeCount(), 2);
  // Brightness renders the cached merge again.
  m.brightness = 30;
  const QImage brighter = m.updateTonemappedPreview();
  ASSERT_FALSE(brighter.isNull());
  EXPECT_EQ(m.mergeCount(), 2);
  EXPECT_GT(qGray(brighter.pixel(5, 5)), qGray(m.currentTonemappedPreviewBitmap().pixel(5, 5)) - 1);
}

TEST(DeghostingPreview, PreviewsWithoutGhostRemovalReuseThePlainMergeUnchanged) {
  // What a merge without ghost removal gives when it really runs (its first preview).
  DeghostingModel fresh = gradientModel();
  fresh.isInit = false;
  fresh.automatic = true;
  ASSERT_FALSE(fresh.calculatedPreviewImage().isNull());
  ASSERT_EQ(fresh.mergeCount(), 1);
  const std::shared_ptr<DataBlock> merged = fresh.currentMergedHdrPreviewData();
  ASSERT_TRUE(merged);
  const std::vector<std::uint8_t> plainBytes(merged->data(), merged->data() + merged->size());

  DeghostingModel m = gradientModel();
  const QImage plain = m.calculatedPreviewImage();  // while loading
  m.isInit = false;
  // The method switch to automatic at strength 0, the automatic strength back to 0, and the
  // selective preview with its button back on: each shows the plain merge, merged once.
  struct Step {
    bool automatic;
    int strength;
    bool merges;
  };
  const Step steps[] = {{true, 0, false}, {true, 50, true}, {true, 0, false}, {false, 0, false}};
  int merges = 1;
  for (const Step& step : steps) {
    m.automatic = step.automatic;
    m.strength = step.strength;
    m.indexBasePhoto = 2;
    const QImage shown = m.calculatedPreviewImage();
    ASSERT_FALSE(shown.isNull());
    merges += step.merges ? 1 : 0;
    EXPECT_EQ(m.mergeCount(), merges) << step.automatic << " " << step.strength;
    if (step.merges) continue;
    EXPECT_EQ(shown, plain);
    const std::shared_ptr<DataBlock> now = m.currentMergedHdrPreviewData();
    if (m.currentKey() == QLatin1String(DeghostingModel::kGhostedResultKey)) continue;  // no entry of its own
    ASSERT_TRUE(now);
    EXPECT_EQ(std::vector<std::uint8_t>(now->data(), now->data() + now->size()), plainBytes);
  }
}

TEST(DeghostingMasks, PreviewAndFullSizeMasksFromMarkedRegions) {
  DeghostingModel m = gradientModel();
  SelectionRegions regions;
  QPainterPath a;
  a.addRect(4, 4, 10, 8);  // base-preview coordinates, origin bottom left
  QPainterPath b;
  b.addRect(20, 10, 6, 6);
  regions.setSelectedBezierPaths({a, b});
  regions.setPhotoAssignedSelectedRects({-1, -1});
  m.ghostedMasks = {SelectionMask(3, 7)};
  EXPECT_EQ(m.masksFromRegions(regions), 0);  // none marked: masks kept
  EXPECT_EQ(m.ghostedMasks.size(), 1u);
  regions.setPhotoAssignedSelectedRects({2, -1});
  EXPECT_EQ(m.masksFromRegions(regions), 1);
  ASSERT_EQ(m.ghostedMasks.size(), 1u);
  EXPECT_EQ(m.ghostedMasks[0].size(), std::size_t{48 * 32 / 8 + 1});
  EXPECT_EQ(m.photoAssignedGhostedRects, std::vector<int>{2});
  // The lists disagree: the masks stay.
  regions.setPhotoAssignedSelectedRects({2});
  EXPECT_EQ(m.masksFromRegions(regions), -1);
  m.extractGhostingMask(regions);
  EXPECT_EQ(m.ghostedMasks[0].size(), std::size_t{48 * 32 / 8 + 1});
  // Full size: here the photos are the preview's own size, so the mask is that size.
  regions.setPhotoAssignedSelectedRects({2, 0});
  m.extractGhostingMask(regions);
  ASSERT_EQ(m.ghostedMasks.size(), 2u);
  EXPECT_EQ(m.photoAssignedGhostedRects, (std::vector<int>{2, 0}));
  // A photo index out of range is not handed over.
  regions.setPhotoAssignedSelectedRects({7, 0});
  m.extractGhostingMask(regions);
  EXPECT_EQ(m.photoAssignedGhostedRects, std::vector<int>{0});
}

}  // namespace
}  // namespace vt::app
