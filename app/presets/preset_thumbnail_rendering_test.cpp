// Preset thumbnails: the sizes, every thumbnail against a direct dispatcher call on the run's
// reduced inputs, 1 thread = N threads, quarter turns, the reduced ghost mask, failed
// allocations and tiny images, and the runs on their threads (one per list, cancellation).
#include "app/presets/preset_thumbnail_rendering.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "app/tonemap/preview_rendering_test_support.h"
#include "dispatch/hdr_process.h"
#include "foundation/alloc.h"
#include "foundation/pyramid.h"
#include "foundation/resample.h"
#include "testing/capture.h"

namespace vt::app::presets {
namespace {

std::shared_ptr<DataBlock> block(std::vector<std::uint8_t> bytes) {
  return std::make_shared<DataBlock>(DataBlock::copy_of(bytes.data(), bytes.size()));
}

using namespace tonemap::rendering_test;

// k 8-bit photos of w × h × 3, photo p brighter than p − 1.
std::vector<std::uint8_t> bracket(int w, int h, int k) {
  return bracketOf(w, h, k, [](int x, int y, int c) { return (x * 7 + y * 3 + c * 20) % 200; });
}

// A merged document of W × H with three reduced photos (stored in stack orientation).
ThumbnailSnapshot mergedDoc(int W, int H, int flip = 0) {
  ThumbnailSnapshot s;
  s.width = W, s.height = H, s.spp = 3, s.bps = 32, s.imagesCount = 3, s.flipOrig = flip;
  s.estimatedDynamicRange = 4.5f;
  s.imageDataHDR = block(hdrImage(W, H));
  int wl = 0, hl = 0;
  levelForTargetDim(1024, W, H, &wl, &hl);
  if (s.turnsQuarter()) std::swap(wl, hl);
  s.lowResSourceImages = block(bracket(wl, hl, 3));
  return s;
}

std::vector<ThumbnailJob> jobsFor(std::initializer_list<int> methods) {
  std::vector<ThumbnailJob> jobs;
  for (int m : methods) jobs.push_back({m, defaults(m)});
  return jobs;
}

std::map<std::size_t, PreviewImage> runAll(const ThumbnailSnapshot& s, std::span<const ThumbnailJob> jobs,
                                           ThumbnailRunOptions o = {}, ThumbGhostMask* ghost = nullptr) {
  std::map<std::size_t, PreviewImage> images;
  ThumbnailRunCallbacks cb;
  cb.onImage = [&](std::size_t i, PreviewImage img) { images[i] = std::move(img); };
  calculateThumbImages(s, jobs, o, ghost, cb);
  return images;
}

TEST(PresetThumbnailSizes, HalvingAndFusionBox) {
  struct Case {
    int W, H;
    IntSize thumb, box;
  } cases[] = {
      {4000, 3000, {250, 188}, {192, 144}},
      {401, 399, {201, 200}, {192, 191}},  // the first halving sums to 401: kept
      {3, 1000, {3, 1000}, {0, 192}},      // one side below 4: never halved
      {3000, 2000, {375, 250}, {192, 128}},
      {2000, 3000, {250, 375}, {128, 192}},
      {500, 500, {250, 250}, {192, 192}},
      {1, 1, {1, 1}, {192, 192}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnailSize(c.W, c.H), c.thumb) << c.W << " x " << c.H;
    EXPECT_EQ(fusionBoxSize(c.W, c.H), c.box) << c.W << " x " << c.H;
  }
}

TEST(PresetThumbnailRendering, EveryThumbnailEqualsADirectCallAndThreadsDoNotMatter) {
  // 800 × 600: halved once to 400 × 300 (700 > 401), then 200 × 150 sums below 400 and the
  // run keeps 400 × 300. The reduced photos are 800 × 600 too; the box is 192 × 144.
  ThumbnailSnapshot s = mergedDoc(800, 600);
  const auto jobs = jobsFor({1, 2, 3, 10, 11, 12, 13, 14, 15});
  const auto one = runAll(s, jobs);
  ASSERT_EQ(one.size(), jobs.size());

  std::vector<std::uint8_t> base(4ull * 400 * 300);
  ASSERT_GT(extract_basepreview(32, 800, 600, 3, 2400, 400, 300, 0, s.imageDataHDR->data(), nullptr, base.data()), 0);
  const auto photos = bytesOf(s.lowResSourceImages->bytes());
  std::vector<std::uint8_t> thumbPhotos(3ull * 400 * 300 * 3), boxPhotos(3ull * 192 * 144 * 3);
  for (int k = 0; k < 3; ++k) {
    const std::uint8_t* src = photos.data() + 3ull * 800 * 600 * k;
    ASSERT_GT(extract_basepreview(8, 800, 600, 3, 2400, 400, 300, 1, src, nullptr, thumbPhotos.data() + 3ull * 400 * 300 * k), 0);
    ASSERT_GE(vt_downsample(800, 600, 2400, 192, 144, 576, 3, 8, src, boxPhotos.data() + 3ull * 192 * 144 * k), 0);
  }
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const int m = jobs[i].method;
    MethodSettings expected = jobs[i].settings;
    if (m == 11) expected[2] = 2.0f, expected[3] = 1.0f;
    if (m == 13) expected[1] = 1.0f;
    if (m == 15) expected[14] = 4.5f;
    const bool box = m >= 11 && m <= 14;
    const int w = box ? 192 : 400, h = box ? 144 : 300;
    ASSERT_EQ(one.at(i).w, w) << m;
    ASSERT_EQ(one.at(i).h, h) << m;
    const auto want = m < 10 ? directRender(m, expected, 1, w, h, 32, base)
                             : directRender(m, expected, 3, w, h, 8, box ? boxPhotos : thumbPhotos);
    EXPECT_EQ(bytesOf(one.at(i).bytes()), want) << "method " << m;
  }
  // The run's private copies: the jobs keep the presets' own settings.
  for (const ThumbnailJob& j : jobs) EXPECT_EQ(0, std::memcmp(j.settings.v, defaults(j.method).v, sizeof j.settings.v));

  ThumbnailRunOptions eight;
  eight.nbProc = 8;
  const auto many = runAll(s, jobs, eight);
  ASSERT_EQ(many.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i)
    EXPECT_EQ(bytesOf(many.at(i).bytes()), bytesOf(one.at(i).bytes())) << "method " << jobs[i].method;
}

TEST(PresetThumbnailRendering, QuarterTurnedSourcesRenderInStackSizeAndTurn) {
  ThumbnailSnapshot s = mergedDoc(3000, 2000, 6);
  s.bps = 8;  // an 8-bit image keeps the test small: the tone-mapping pass only decimates it
  s.imageDataHDR.reset();
  platform::BitmapFormat f;
  f.width = 3000, f.height = 2000, f.bitsPerSample = 8, f.samplesPerPixel = 3, f.bitsPerPixel = 24,
  f.bytesPerRow = 9000, f.colorSpaceName = "NSCalibratedRGBColorSpace";
  auto bmp = std::make_shared<platform::BitmapRep>();
  ASSERT_EQ(platform::BitmapRep::create(f, bmp.get()), platform::kDecodeOk);
  s.imageDataLDR = bmp;
  const auto jobs = jobsFor({11, 10});
  const auto images = runAll(s, jobs);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images.at(0).w, 192);
  EXPECT_EQ(images.at(0).h, 128);
  EXPECT_EQ(images.at(1).w, 375);
  EXPECT_EQ(images.at(1).h, 250);

  // Method 11 rendered at 128 × 192 from box sources of 128 × 192, turned by 90.
  int wl = 0, hl = 0;
  levelForTargetDim(1024, 3000, 2000, &wl, &hl);
  std::swap(wl, hl);
  std::vector<std::uint8_t> boxPhotos(3ull * 128 * 192 * 3);
  for (int k = 0; k < 3; ++k)
    ASSERT_GE(vt_downsample(wl, hl, 3 * wl, 128, 192, 384, 3, 8, s.lowResSourceImages->data() + 3ull * wl * hl * k,
                            boxPhotos.data() + 3ull * 128 * 192 * k),
              0);
  MethodSettings e = defaults(11);
  e[2] = 2.0f, e[3] = 1.0f;
  const auto stack = directRender(11, e, 3, 128, 192, 8, boxPhotos);
  std::vector<std::uint8_t> turned(stack.size());
  vt_rotate(90, 128, 192, 3, 8, stack.data(), turned.data());
  EXPECT_EQ(bytesOf(images.at(0).bytes()), turned);

  // Codes 0 and 3 never turn.
  for (int flip : {0, 3}) {
    ThumbnailSnapshot plain = mergedDoc(400, 300, flip);
    const auto im = runAll(plain, jobsFor({14}));
    ASSERT_EQ(im.size(), 1u) << flip;
    EXPECT_EQ(im.at(0).w, 192);
    EXPECT_EQ(im.at(0).h, 144);
  }
}

TEST(PresetThumbnailRendering, ShortGhostMaskKeepsTheEarlierPlanes) {
  ThumbnailSnapshot s = mergedDoc(64, 48);
  auto g = std::make_shared<GhostingMaskInfo>();
  g->ghostMask.assign(64 * 48 / 8 + 10, 0xF0);  // plane 0 and a few bytes of plane 1
  g->indexFixedExpo = {1, 2, -1};
  s.ghostingMaskInfo = g;
  ThumbGhostMask ghost;
  testing::CaptureFd err(2);
  const auto planes = ghost.forSize(s, {64, 48});
  const std::string log = err.finish();
  EXPECT_NE(log.find("inconsistent length at 1  - ghostMask:  394  while  768  expected"), std::string::npos) << log;
  ASSERT_TRUE(planes.mask);
  EXPECT_EQ(planes.indexFixedExpo, (std::vector<std::int32_t>{1}));
  // Built once: a second request reuses the planes without a second reduction.
  testing::CaptureFd again(2);
  const auto second = ghost.forSize(s, {64, 48});
  EXPECT_EQ(again.finish(), "");
  EXPECT_EQ(second.mask, planes.mask);
  // The fusion thumbnails render with it.
  EXPECT_EQ(runAll(s, jobsFor({10, 15}), {}, &ghost).size(), 2u);
}

TEST(PresetThumbnailRendering, BadInputEndsWithoutACrash) {
  // Tiny and thin images, an image shorter than its sizes, missing or short sources.
  for (IntSize size : {IntSize{1, 1}, IntSize{4, 4}, IntSize{1, 300}, IntSize{300, 1}, IntSize{5, 5}}) {
    ThumbnailSnapshot s = mergedDoc(size.w, size.h);
    runAll(s, jobsFor({1, 2, 3, 10, 11, 12, 13, 14, 15}));
  }
  ThumbnailSnapshot s = mergedDoc(64, 48);
  s.imageDataHDR = block(std::vector<std::uint8_t>(100));
  EXPECT_EQ(runAll(s, jobsFor({1, 2})).size(), 0u);
  s = mergedDoc(64, 48);
  s.lowResSourceImages.reset();
  EXPECT_EQ(runAll(s, jobsFor({1, 10, 14})).size(), 1u);
  s.lowResSourceImages = block(std::vector<std::uint8_t>(1000));
  EXPECT_EQ(runAll(s, jobsFor({1, 10, 14})).size(), 1u);
  // Tone-mapping only, or a user list without fusion presets: no fusion pass.
  s = mergedDoc(64, 48);
  ThumbnailRunOptions tm;
  tm.isTmOnly = true;
  EXPECT_EQ(runAll(s, jobsFor({1, 10}), tm).size(), 1u);
  ThumbnailRunOptions user;
  user.skipFusionPass = true;
  EXPECT_EQ(runAll(s, jobsFor({1, 10}), user).size(), 1u);
}

TEST(PresetThumbnailRendering, FailedAllocationsSkipThumbnailsAndTheRunGoesOn) {
  ThumbnailSnapshot s = mergedDoc(64, 48);
  const auto jobs = jobsFor({1, 2, 10, 14});
  // Every allocation fails: nothing is made, nothing crashes.
  hooks::set_alloc_failures(1, -1);
  EXPECT_EQ(runAll(s, jobs).size(), 0u);
  hooks::set_alloc_failures(0);
  // One failure at a time, wherever it falls: the run ends, and every failure costs at most
  // the thumbnails that needed what failed.
  const std::size_t all = runAll(s, jobs).size();
  ASSERT_EQ(all, jobs.size());
  std::size_t fewer = 0;
  for (int k = 1; k <= 60; ++k) {
    hooks::set_alloc_failures(k, 1);
    const auto got = runAll(s, jobs);
    hooks::set_alloc_failures(0);
    if (got.size() < all) ++fewer;
    for (const auto& [i, img] : got) EXPECT_EQ(img.bytes().size(), std::size_t(img.w) * img.h * 3);
  }
  EXPECT_GT(fewer, 0u);
}

TEST(PresetThumbnailRendering, StopSkipsTheRemainingThumbnails) {
  ThumbnailSnapshot s = mergedDoc(64, 48);
  const auto jobs = jobsFor({1, 2, 10, 14});
  std::size_t made = 0;
  ThumbnailRunCallbacks cb;
  cb.onImage = [&](std::size_t, PreviewImage) { ++made; };
  cb.shouldStop = [&] { return made >= 1; };
  calculateThumbImages(s, jobs, {}, nullptr, cb);
  EXPECT_EQ(made, 1u);
}

// A main thread of the test's own: posted calls wait in a queue until the test runs them.
struct MainQueue {
  std::mutex m;
  std::deque<std::function<void()>> calls;
  ThumbnailRuns::Post post() {
    return [this](std::function<void()> f) {
      std::lock_guard l(m);
      calls.push_back(std::move(f));
    };
  }
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard l(m);
        if (calls.empty()) return;
        f = std::move(calls.front());
        calls.pop_front();
      }
      f();
    }
  }
};

// Holds a run before a chosen thumbnail until released.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, open = false;
  void arrive() {
    std::unique_lock l(m);
    reached = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void waitReached() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return reached; });
  }
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
};

TEST(PresetThumbnailRuns, OneRunPerListStatesAndEnds) {
  MainQueue main;
  ThumbnailSnapshot s = mergedDoc(64, 48);
  Latch latch;
  std::vector<std::pair<int, std::size_t>> images;
  std::vector<int> ends;
  {
    ThumbnailRuns runs(main.post());
    ThumbnailRuns::Handlers h0;
    h0.beforeThumbnail = [&](std::size_t i) {
      if (i == 0) latch.arrive();
    };
    h0.onImage = [&](std::size_t i, PreviewImage) { images.push_back({0, i}); };
    h0.onEnd = [&] { ends.push_back(0); };
    ASSERT_TRUE(runs.start(0, s, jobsFor({1, 10}), {}, h0));
    latch.waitReached();
    EXPECT_EQ(runs.thumbRefreshingInProgress(), 10);
    EXPECT_FALSE(runs.start(0, s, jobsFor({1}), {}, h0));  // the built-in list runs already
    EXPECT_EQ(runs.thumbRefreshingInProgress(), 10);
    ThumbnailRuns::Handlers h1;
    h1.onImage = [&](std::size_t i, PreviewImage) { images.push_back({1, i}); };
    h1.onEnd = [&] { ends.push_back(1); };
    ASSERT_TRUE(runs.start(1, s, jobsFor({2}), {}, h1));
    EXPECT_GE(runs.thumbRefreshingInProgress(), 10);  // 110 until the user run ends
    latch.release();
    runs.joinAll();
    EXPECT_EQ(runs.thumbRefreshingInProgress(), 0);
    EXPECT_TRUE(images.empty());  // nothing reaches the main thread before it runs its queue
    main.drain();
  }
  EXPECT_EQ(images.size(), 3u);
  EXPECT_EQ(ends.size(), 2u);
}

TEST(PresetThumbnailRuns, CancelAndNeedToCloseStopTheRun) {
  MainQueue main;
  ThumbnailSnapshot s = mergedDoc(64, 48);
  Latch latch;
  int images = 0, ends = 0;
  ThumbnailRuns runs(main.post());
  ThumbnailRuns::Handlers h;
  h.beforeThumbnail = [&](std::size_t i) {
    if (i == 0) latch.arrive();
  };
  h.onImage = [&](std::size_t, PreviewImage) { ++images; };
  h.onEnd = [&] { ++ends; };
  ASSERT_TRUE(runs.start(0, s, jobsFor({1, 2, 10}), {}, h));
  latch.waitReached();
  runs.cancel(0);  // the image changed: the list may start again at once
  EXPECT_EQ(runs.thumbRefreshingInProgress(), 0);
  ThumbnailRuns::Handlers plain;
  plain.onImage = h.onImage;
  plain.onEnd = h.onEnd;
  ASSERT_TRUE(runs.start(0, s, jobsFor({1, 2}), {}, plain));
  latch.release();
  runs.joinAll();
  main.drain();
  EXPECT_EQ(images, 2);  // only the new run's
  EXPECT_EQ(ends, 1);

  // A waiting close: the remaining thumbnails are skipped, the end still arrives.
  Latch second;
  images = ends = 0;
  ThumbnailRuns::Handlers held = plain;
  held.beforeThumbnail = [&](std::size_t i) {
    if (i == 0) second.arrive();
  };
  ASSERT_TRUE(runs.start(0, s, jobsFor({1, 2, 10}), {}, held));
  second.waitReached();
  runs.setNeedToClose(true);
  second.release();
  runs.joinAll();
  main.drain();
  EXPECT_EQ(images, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(runs.thumbRefreshingInProgress(), 0);
}

}  // namespace
}  // namespace vt::app::presets
