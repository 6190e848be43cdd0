#include "VantoralPlugIn/plugin_thumbnails.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "dispatch/hdr_process.h"
#include "foundation/alloc.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/resample.h"
#include "testing/hdr_scene.h"

namespace vt::plugin {
namespace {

TEST(PluginThumbnailRules, BaseSizeHalvesToASumOfAbout400) {
  struct Case {
    int W, H, w, h;
  } cases[] = {{800, 600, 400, 300}, {534, 268, 267, 134}, {532, 268, 266, 134}, {530, 268, 530, 268}, {300, 90, 300, 90},
               {1240, 846, 310, 212}};
  for (const Case& c : cases) {
    const IntSize s = thumbnailBaseSize(c.W, c.H);
    EXPECT_EQ(s.w, c.w) << c.W << "x" << c.H;
    EXPECT_EQ(s.h, c.h) << c.W << "x" << c.H;
  }
}

TEST(PluginThumbnailRules, FramesPitchAndNeededHeight) {
  struct Case {
    int w, h, x, width, height, pitch;
  } cases[] = {{3000, 2000, 6, 120, 80, 96}, {2000, 3000, 18, 96, 120, 136}, {1000, 1000, -6, 144, 120, 136},
               // A thin photo's frame is 10 thick on its thin side.
               {2000, 10, 6, 120, 10, 26}, {3000, 12, 6, 120, 10, 26}, {12, 3000, 61, 10, 120, 136}};
  for (const Case& c : cases) {
    const ThumbFrame f = thumbnailFrame(c.w, c.h);
    EXPECT_EQ(f.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(f.width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(f.height, c.height) << c.w << "x" << c.h;
    EXPECT_EQ(f.pitch, c.pitch) << c.w << "x" << c.h;
  }
  // ⌊views / 2⌋ · (pitch + spacing): 32 thumbnails with their labels.
  EXPECT_EQ(neededThumbHeight(64, 96, 11), 32 * 107);
  EXPECT_EQ(neededThumbHeight(65, 136, 10), 32 * 146);
  EXPECT_EQ(neededThumbHeight(1, 96, 11), 0);
  // Rows from the top: the label's bottom edge one pitch below the row, the view 16 above it.
  const ThumbFrame land = thumbnailFrame(3000, 2000);
  const ThumbPairRects first = thumbnailPairRects(0, 600, land, 11, 16, 16);
  EXPECT_EQ(first.view, QRect(6, 16, 120, 80));
  EXPECT_EQ(first.label, QRect(6, 96, 120, 16));
  const ThumbPairRects third = thumbnailPairRects(2, 600, land, 11, 11, 16);
  EXPECT_EQ(third.view, QRect(6, 2 * 107 + 11, 120, 80));
  const ThumbPairRects portrait = thumbnailPairRects(1, 600, thumbnailFrame(2000, 3000), 10, 16, 16);
  EXPECT_EQ(portrait.view, QRect(18, 146 + 16, 96, 120));
  EXPECT_EQ(portrait.label.width(), 96);
  // A thin portrait's 10-pixel thumbnail keeps a label the column's width.
  const ThumbPairRects thin = thumbnailPairRects(0, 600, thumbnailFrame(12, 3000), 10, 16, 16);
  EXPECT_EQ(thin.view, QRect(61, 16, 10, 120));
  EXPECT_EQ(thin.label, QRect(6, 136, 120, 16));
}

// A thin photo's thumbnail shows its centre part at its frame's proportions (the view fills
// its frame on both axes): the picture keeps its own proportions. Other thumbnails are given
// whole, a portrait frame's 1.2 widening included.
TEST(PluginThumbnailRules, AThinThumbnailIsCutToItsFrame) {
  struct Case {
    QSize photo, rendered, shown;
  } cases[] = {{{2000, 10}, {2000, 10}, {120, 10}}, {{3000, 12}, {2500, 10}, {120, 10}}, {{12, 3000}, {10, 2500}, {10, 120}},
               {{1240, 846}, {310, 212}, {310, 212}}, {{2000, 3000}, {250, 375}, {250, 375}}, {{1000, 1000}, {250, 250}, {250, 250}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.photo.width());
    QImage rendered(c.rendered, QImage::Format_RGB888);
    for (int x = 0; x < rendered.width(); ++x)
      for (int y = 0; y < rendered.height(); ++y) rendered.setPixel(x, y, qRgb(x % 256, y % 256, 7));
    const QImage shown = thumbnailInFrame(rendered, thumbnailFrame(c.photo.width(), c.photo.height()));
    ASSERT_EQ(shown.size(), c.shown);
    // The centre part, pixel for pixel.
    const QPoint from((c.rendered.width() - c.shown.width()) / 2, (c.rendered.height() - c.shown.height()) / 2);
    EXPECT_EQ(shown.pixel(0, 0), rendered.pixel(from));
    EXPECT_EQ(shown.pixel(c.shown.width() - 1, c.shown.height() - 1),
              rendered.pixel(from + QPoint(c.shown.width() - 1, c.shown.height() - 1)));
  }
  EXPECT_TRUE(thumbnailInFrame(QImage(), thumbnailFrame(2000, 10)).isNull());
}

TEST(PluginThumbnailRules, RecordsOfTheCatalogue) {
  const std::vector<ThumbnailRecord> many = pluginThumbnailRecords(false);
  const std::vector<ThumbnailRecord> one = pluginThumbnailRecords(true);
  EXPECT_EQ(many.size(), 32u);
  EXPECT_EQ(one.size(), 27u);
  std::set<int> methods;
  for (const ThumbnailRecord& r : many) {
    methods.insert(r.method);
    EXPECT_EQ(r.settings.size(), 80) << r.label.toStdString();
    EXPECT_FALSE(r.categories.isEmpty()) << r.label.toStdString();
    EXPECT_TRUE(r.image.isNull());
  }
  EXPECT_EQ(methods, (std::set<int>{1, 2, 3, 10}));
  for (const ThumbnailRecord& r : one) {
    EXPECT_NE(r.method, 10) << r.label.toStdString();
    EXPECT_FALSE(r.categories.contains("Fusion")) << r.label.toStdString();
  }
  EXPECT_TRUE(thumbnailShownIn(many[0], "All"));
  EXPECT_FALSE(thumbnailShownIn(many[0], "No such category"));
}

// A 3-version source at a preview base size: the HDR scene and three 8-bit photos.
ThumbnailSources sources(int W, int H, int count) {
  ThumbnailSources s;
  s.width = W, s.height = H, s.spp = 3, s.imageCount = count;
  s.hdr = vt::testing::make_hdr_scene(W, H, 3);
  for (int k = 0; k < count; ++k)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W * 3; ++x) s.photos.push_back(static_cast<std::uint8_t>((x + 2 * y + 60 * k) % 256));
  return s;
}

std::vector<ThumbnailJob> jobsOf(const std::vector<ThumbnailRecord>& records) {
  std::vector<ThumbnailJob> jobs;
  for (const ThumbnailRecord& r : records) jobs.push_back({r.method, r.settings});
  return jobs;
}

// The dispatcher's picture of one job alone, with the buffers each method takes and four workers.
QImage direct(int method, const QByteArray& settings, const std::vector<std::uint8_t>& base, IntSize t, int count) {
  const std::size_t wh = std::size_t(t.w) * t.h, bytes = wh * 3;
  std::vector<std::uint8_t> source = base, out(method == 10 ? pyram_len2(t.w, t.h) * 3 * 2 : method == 3 ? 4 * wh : bytes);
  std::vector<std::uint8_t> work(method == 1 ? 4 * ((3 * wh) / 2) : method == 3 ? pyram_len2(t.w, t.h) * 4 : 0);
  std::vector<int> indices(static_cast<std::size_t>(count), -1);
  vt::MethodSettings s;
  std::memcpy(s.v, settings.constData(), 80);
  float stats[10] = {};
  if (vt::hdr_process(4, count, t.w, t.h, 3, t.w * 3, method == 10 ? 8 : 32, 8, method, s.v, stats,
                      work.empty() ? nullptr : work.data(), method == 10 ? indices.data() : nullptr, nullptr, source.data(),
                      out.data()) < 1)
    return {};
  return QImage(out.data(), t.w, t.h, t.w * 3, QImage::Format_RGB888).copy();
}

TEST(PluginThumbnailRun, EachThumbnailIsTheDispatchersPictureAtTheBaseSize) {
  const ThumbnailSources src = sources(534, 268, 3);
  const std::vector<ThumbnailRecord> records = pluginThumbnailRecords(false);
  const std::optional<std::vector<QImage>> images = calculatedThumbImages(src, jobsOf(records), 4);
  ASSERT_TRUE(images.has_value());
  ASSERT_EQ(images->size(), records.size());
  const IntSize t{267, 134};
  std::vector<std::uint8_t> hdrBase(std::size_t(t.w) * t.h * 4), photoBase(std::size_t(t.w) * t.h * 3 * 3);
  ASSERT_GT(extract_basepreview(32, 534, 268, 3, 534 * 3, t.w, t.h, 0, src.hdr.data(), nullptr, hdrBase.data()), 0);
  for (int k = 0; k < 3; ++k)
    ASSERT_GT(extract_basepreview(8, 534, 268, 3, 534 * 3, t.w, t.h, 1, src.photos.data() + std::size_t(534) * 268 * 3 * k,
                                  nullptr, photoBase.data() + std::size_t(t.w) * t.h * 3 * k),
              0);
  std::set<int> seen;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const QImage& img = (*images)[i];
    ASSERT_FALSE(img.isNull()) << records[i].label.toStdString();
    EXPECT_EQ(img.size(), QSize(t.w, t.h));
    // Every thumbnail against the dispatcher rendering it alone with the run's four workers:
    // the run renders one after another on workers it starts once, with the same pictures.
    seen.insert(records[i].method);
    const QImage expected = direct(records[i].method, records[i].settings,
                                   records[i].method == 10 ? photoBase : hdrBase, t, 3);
    EXPECT_EQ(img, expected) << records[i].label.toStdString();
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(PluginThumbnailRun, OneThreadGivesTheSamePicturesAsFour) {
  const ThumbnailSources src = sources(300, 200, 2);
  std::vector<ThumbnailRecord> records = pluginThumbnailRecords(false);
  const auto one = calculatedThumbImages(src, jobsOf(records), 1);
  const auto four = calculatedThumbImages(src, jobsOf(records), 4);
  ASSERT_TRUE(one && four);
  EXPECT_EQ(*one, *four);
}

TEST(PluginThumbnailRun, SingleVersionAndFailures) {
  // One version: no fusion job is rendered and the photos are not read.
  ThumbnailSources src = sources(300, 200, 1);
  src.photos.clear();
  std::vector<ThumbnailJob> jobs = jobsOf(pluginThumbnailRecords(true));
  jobs.push_back({10, jobs[0].settings});
  auto images = calculatedThumbImages(src, jobs, 2);
  ASSERT_TRUE(images.has_value());
  EXPECT_FALSE(images->front().isNull());
  EXPECT_TRUE(images->back().isNull());
  // No memory for the base image: no thumbnails at all.
  vt::hooks::set_alloc_failures(1, 1);
  images = calculatedThumbImages(src, jobs, 2);
  vt::hooks::set_alloc_failures(0);
  EXPECT_FALSE(images.has_value());
  // A source shorter than its sizes, or settings of the wrong size: nothing read past it.
  src.hdr.resize(100);
  EXPECT_FALSE(calculatedThumbImages(src, jobs, 2).has_value());
  EXPECT_TRUE(hdrProcessedImageForMethod(1, QByteArray(12, '\0'), src.hdr.data(), {10, 10}, 3, 1, 1).isNull());
  EXPECT_TRUE(hdrProcessedImageForMethod(11, jobs[0].settings, src.hdr.data(), {10, 10}, 3, 1, 1).isNull());
}

}  // namespace
}  // namespace vt::plugin
