#include "app/merge/MergeToHDR.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "merge/deghost.h"
#include "merge/hdr_merge.h"
#include "platform/image_decoder.h"
#include "testing/capture.h"
#include "testing/support.h"
#include "testing/synthetic_bracket.h"
#include "testing/twin_brackets.h"
#include "testing/variant_scope.h"

namespace vt::app {
namespace {

// Records what the front asks its host to show.
struct RecordedAlerts : MergeAlerts {
  struct Alert {
    std::string title, message, button;
  };
  struct Notice {
    std::string name;
    const void* object;
    std::string text;
    float status;
  };
  std::vector<Alert> alerts;
  std::vector<Notice> notices;
  void alert(const std::string& t, const std::string& m, const std::string& b) override { alerts.push_back({t, m, b}); }
  void post(const std::string& n, const void* o, const std::string& t, float s) override {
    notices.push_back({n, o, t, s});
  }
};

// A configured front over a synthetic bracket, as every caller sets it up.
struct Fixture {
  Fixture(const Fixture&) = delete;  // the front points at this fixture's host
  testing::SyntheticBracket bracket;
  RecordedAlerts host;
  MergeToHDR front{&host};
  Fixture(int w, int h, int spp, int bps, std::vector<float> factors) {
    bracket = testing::render_bracket(testing::make_gradient_scene(w, h), spp, bps, factors);
    const std::int32_t dims[13] = {w, h, spp, bps, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    front.setImageDims(dims);
    front.setImageCount(static_cast<int>(factors.size()));
    front.setDeltaT(factors);
    front.setCamCurve(front.makeCurve(2.2f, 0));
  }
  std::span<const std::uint8_t> stack() const {
    const std::size_t n = bracket.bps == 8 ? bracket.bytes.size() : bracket.words.size() * 2;
    return {static_cast<const std::uint8_t*>(bracket.data()), n};
  }
  std::optional<DataBlock> merge(const std::int32_t* ghost, int noProgress = 1, int exif = 1) {
    return front.mergeImagesToHDR(noProgress, stack(), exif, 0.0f, ghost);
  }
};

// One mask plane of w × h bits with the pixels of a rectangle set.
std::vector<std::uint8_t> rect_mask(int w, int h, int x0, int y0, int x1, int y1) {
  std::vector<std::uint8_t> m((static_cast<std::size_t>(w) * h + 7) / 8, 0);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const int p = y * w + x;
      m[p >> 3] |= static_cast<std::uint8_t>(0x80 >> (p & 7));
    }
  return m;
}
bool bit(const std::vector<std::uint8_t>& m, std::size_t b) { return m[b >> 3] & (0x80 >> (b & 7)); }

TEST(MergeToHDR, PyramidSizes) {
  EXPECT_EQ(merge_pyramid_size(4, 4), 20);
  EXPECT_EQ(merge_pyramid_size(5, 4), 26);
  EXPECT_EQ(merge_pyramid_size(1000, 750), 1000231);
  EXPECT_EQ(merge_pyramid_size(3, 1), 3);  // below two levels: the image alone
}

TEST(MergeToHDR, MakeCurve) {
  MergeToHDR front;
  const auto c8 = front.makeCurve(2.2f, 1);
  ASSERT_EQ(c8.size(), 256u);
  EXPECT_FLOAT_EQ(c8[1], std::pow(1.0f / 256.0f, 2.2f));
  EXPECT_FLOAT_EQ(c8[255], std::pow(255.0f / 256.0f, 2.2f));
  EXPECT_EQ(c8[0], c8[1]);
  EXPECT_EQ(front.makeCurve(2.2f, 0), c8);  // the flag does not change the table
  const std::int32_t dims[13] = {10, 10, 3, 16};
  front.setImageDims(dims);
  const auto c16 = front.makeCurve(1.0f, 0);
  ASSERT_EQ(c16.size(), 65536u);
  EXPECT_FLOAT_EQ(c16[32768], 0.5f);
}

TEST(MergeToHDR, PlainMergeIsTheEngineMergeWithItsStatistics) {
  const std::vector<float> factors = {0.25f, 1.0f, 4.0f};
  Fixture f(40, 24, 3, 16, factors);
  const std::int32_t mode0[2] = {0, 0};
  for (const std::int32_t* ghost : {static_cast<const std::int32_t*>(nullptr), mode0}) {
    auto out = f.merge(ghost);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 40u * 24 * 4);
    std::vector<float> curve(65536), fac = factors;
    std::vector<std::uint8_t> ref(40 * 24 * 4);
    float stats[3];
    ASSERT_EQ(vt_hdr_merge(nullptr, 0, 3, 40, 24, 3, -1.0f, 16, 0, curve.data(), fac.data(), f.bracket.data(),
                           stats, ref.data()),
              24);
    EXPECT_EQ(std::memcmp(out->data(), ref.data(), ref.size()), 0);
    EXPECT_EQ(f.front.imMin(), stats[0]);
    EXPECT_EQ(f.front.imMax(), stats[1]);
    EXPECT_EQ(f.front.imMoy(), stats[2]);
    EXPECT_FALSE(f.front.finalGhostingMaskInfo());
  }
  EXPECT_TRUE(f.host.alerts.empty());
  EXPECT_TRUE(f.host.notices.empty());  // noProgress
}

TEST(MergeToHDR, ExposuresEstimatedWithoutExifDoNotNeedDeltaT) {
  Fixture f(40, 24, 3, 8, {0.25f, 1.0f, 4.0f});
  MergeToHDR bare(&f.host);
  const std::int32_t dims[4] = {40, 24, 3, 8};
  bare.setImageDims(dims);
  bare.setImageCount(3);
  EXPECT_TRUE(bare.mergeImagesToHDR(1, f.stack(), 0, 0.0f, nullptr));   // estimated
  EXPECT_FALSE(bare.mergeImagesToHDR(1, f.stack(), 1, 0.0f, nullptr));  // factors asked for, none given
}

// The merge front without exposure times (Tessaline's merge, the bracketed batch and the
// client's requests through the application, with and without automatic deghosting) estimates
// a 16-bit bracket's exposures as those of its 8-bit twin: the merged HDRs agree within the
// finer linearisation of 16-bit samples.
TEST(MergeToHDR, EstimatedExposuresOfASixteenBitBracketAreThoseOfItsEightBitTwin) {
  testing::TwinBracket twins;
  ASSERT_TRUE(testing::still_life_twins(400, 300, 160, 120, &twins));
  const int w = twins.width, h = twins.height;
  const std::int32_t deghost[2] = {2, 0};
  for (const std::int32_t* ghost : {static_cast<const std::int32_t*>(nullptr), deghost}) {
    SCOPED_TRACE(ghost ? "deghosting" : "plain");
    double mean[2] = {0, 0};
    for (int bits : {8, 16}) {
      RecordedAlerts host;
      MergeToHDR front(&host);
      const std::int32_t dims[13] = {w, h, 3, bits};
      front.setImageDims(dims);
      front.setImageCount(3);
      front.setIndexBasePhoto(1);
      const std::vector<std::uint8_t> stack = twins.stack(bits);
      const std::optional<DataBlock> out = front.mergeImagesToHDR(1, stack, 0, 0.0f, ghost);
      ASSERT_TRUE(out);
      std::vector<float> rgb(std::size_t(w) * h * 3);
      ASSERT_EQ(rgbe2fp(w, h, 3 * w, 0, 0, out->data(), rgb.data()), h);
      for (float v : rgb) mean[bits / 16] += v;
    }
    EXPECT_NEAR(mean[1] / mean[0], 1.0, 0.03);
  }
}

TEST(MergeToHDR, ProgressNotices) {
  Fixture f(8, 900, 3, 8, {0.25f, 1.0f, 4.0f});
  ASSERT_TRUE(f.merge(nullptr, 0));
  ASSERT_FALSE(f.host.notices.empty());
  for (const auto& n : f.host.notices) {
    EXPECT_EQ(n.name, "progressReportUpdated");
    EXPECT_EQ(n.object, nullptr);
    EXPECT_EQ(n.text, "Merging to HDR...");
    EXPECT_GE(n.status, 0.0f);
    EXPECT_LE(n.status, 100.0f);
  }
  EXPECT_NEAR(f.host.notices[0].status, 50.0f / 900.0f * 100.0f, 1e-3);
  f.host.notices.clear();
  const std::int32_t autoGhost[2] = {2, 50};
  ASSERT_TRUE(f.merge(autoGhost, 0));
  ASSERT_FALSE(f.host.notices.empty());
  EXPECT_EQ(f.host.notices[0].text, "Auto-detecting ghosting...");
  EXPECT_EQ(f.host.notices[0].status, -1.0f);
  EXPECT_EQ(f.host.notices[0].object, nullptr);
}

TEST(MergeToHDR, UserMarkedMasksArePackedPerExposure) {
  const int w = 37, h = 21;  // 777 pixels: the planes do not start on byte boundaries
  Fixture f(w, h, 3, 8, {0.25f, 1.0f, 4.0f});
  const auto m1 = rect_mask(w, h, 0, 0, 10, 5), m2 = rect_mask(w, h, 5, 5, 20, 15), m3 = rect_mask(w, h, 30, 10, 37, 21);
  f.front.setGhostedMasks({m1, m2, m3});
  f.front.setPhotoAssignedGhostedRects({2, 0, 2});
  const std::int32_t ghost[2] = {1, 0};
  auto out = f.merge(ghost);
  ASSERT_TRUE(out) << (f.host.alerts.empty() ? "" : f.host.alerts[0].message);
  EXPECT_EQ(out->size(), static_cast<std::size_t>(w) * h * 4);
  const auto& info = f.front.finalGhostingMaskInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->indexFixedExpo, (std::vector<std::int32_t>{2, 0, -1}));
  ASSERT_EQ(info->ghostMask.size(), (2u * w * h + 7) / 8);
  for (std::size_t p = 0; p < static_cast<std::size_t>(w) * h; ++p) {
    EXPECT_EQ(bit(info->ghostMask, p), bit(m1, p) || bit(m3, p)) << p;
    EXPECT_EQ(bit(info->ghostMask, w * h + p), bit(m2, p)) << p;
  }
  EXPECT_TRUE(f.host.alerts.empty());

  // Mode 5 is user-marked too, with the same result.
  const std::int32_t mode5[2] = {5, 0};
  auto again = f.merge(mode5);
  ASSERT_TRUE(again);
  EXPECT_EQ(std::memcmp(again->data(), out->data(), out->size()), 0);
}

TEST(MergeToHDR, UserMarkedModeRefusesMissingMasksAndBadIndexes) {
  const int w = 37, h = 21;
  Fixture f(w, h, 3, 8, {0.25f, 1.0f, 4.0f});
  const std::int32_t ghost[2] = {1, 0};
  EXPECT_FALSE(f.merge(ghost));  // no masks
  const auto m = rect_mask(w, h, 0, 0, 5, 5);
  f.front.setGhostedMasks({m, m});
  f.front.setPhotoAssignedGhostedRects({1});
  EXPECT_FALSE(f.merge(ghost));  // counts differ
  for (int bad : {-1, 3, 1000}) {  // indexes outside 0 .. kMax − 1
    f.front.setPhotoAssignedGhostedRects({1, bad});
    EXPECT_FALSE(f.merge(ghost)) << bad;
  }
  f.front.setGhostedMasks({m, std::vector<std::uint8_t>(m.begin(), m.end() - 1)});  // a short mask
  f.front.setPhotoAssignedGhostedRects({1, 2});
  EXPECT_FALSE(f.merge(ghost));
  EXPECT_FALSE(f.front.finalGhostingMaskInfo());
  EXPECT_TRUE(f.host.alerts.empty());
}

TEST(MergeToHDR, AutomaticBaseExposure) {
  const std::vector<float> factors = {1.0f, 4.0f, 0.25f, 2.0f};
  struct Case {
    Deliverable variant;
    int indexBasePhoto;
    int expectedBase;
  } cases[] = {
      {Deliverable::Application, -1, 3},  // position kMax / 2 of the ascending order: 0.25, 1, 2, 4
      {Deliverable::Application, 0, 0},
      {Deliverable::PlugIn, 2, 2},
      {Deliverable::Tessaline, 0, 3},  // the merge tool has no chosen base
  };
  for (const Case& c : cases) {
    testing::ScopedVariant variant(c.variant);
    Fixture f(40, 24, 3, 8, factors);
    f.front.setIndexBasePhoto(c.indexBasePhoto);
    const std::int32_t ghost[2] = {2, 1};
    ASSERT_TRUE(f.merge(ghost));
    ASSERT_TRUE(f.front.finalGhostingMaskInfo());
    EXPECT_EQ(f.front.finalGhostingMaskInfo()->indexFixedExpo, (std::vector<std::int32_t>{c.expectedBase, -1, -1, -1}));
    EXPECT_EQ(f.front.finalGhostingMaskInfo()->ghostMask.size(), (40u * 24 + 7) / 8);
  }
  // A chosen base outside the stack is refused.
  Fixture f(40, 24, 3, 8, factors);
  f.front.setIndexBasePhoto(4);
  const std::int32_t ghost[2] = {2, 50};
  EXPECT_FALSE(f.merge(ghost));
}

// A bracket whose middle photo has a moved object, so that the detection finds something.
struct GhostedFixture : Fixture {
  GhostedFixture() : Fixture(64, 48, 3, 8, {0.25f, 1.0f, 4.0f}) {
  Fixture& f = *this;
  for (int y = 10; y < 30; ++y)
    for (int x = 20; x < 40; ++x)
      for (int s = 0; s < 3; ++s) f.bracket.bytes[((64 * 48) + y * 64 + x) * 3 + s] = static_cast<std::uint8_t>(s * 90);
  }
};

TEST(MergeToHDR, MergeToolReadsTheLevelAsAFlag) {
  std::vector<std::uint8_t> app50, app70;
  for (int level : {50, 70}) {
    GhostedFixture f;
    const std::int32_t ghost[2] = {2, level};
    ASSERT_TRUE(f.merge(ghost));
    (level == 50 ? app50 : app70) = f.front.finalGhostingMaskInfo()->ghostMask;
  }
  ASSERT_NE(app50, app70);  // the levels find different pixels on this bracket
  testing::ScopedVariant variant(Deliverable::Tessaline);
  for (int flag : {1, 0, 50}) {
    GhostedFixture f;
    const std::int32_t ghost[2] = {2, flag};
    ASSERT_TRUE(f.merge(ghost));
    EXPECT_EQ(f.front.finalGhostingMaskInfo()->ghostMask, flag == 1 ? app50 : app70) << flag;
  }
}

TEST(MergeToHDR, AnEarlierDetectionOfTheSameStackServesAnotherBasePhoto) {
  // Each case: the merge a detection is kept from, the merge that is given it, and whether the
  // second one may take it (same level and exposures, exposures given).
  struct Case {
    int firstLevel, firstBase;
    int level, base, exif;
    bool reused;
  };
  const Case cases[] = {
      {70, 1, 70, 0, 1, true},   // another base photo
      {70, 1, 70, 2, 1, true},
      {70, 1, 50, 0, 1, false},  // another level
      {70, 1, 70, 0, 0, false},  // exposures estimated by the detection itself
  };
  for (const Case& c : cases) {
    GhostedFixture first;
    const std::int32_t g1[2] = {2, c.firstLevel};
    first.front.setIndexBasePhoto(c.firstBase);
    ASSERT_TRUE(first.merge(g1));
    const std::shared_ptr<const GhostDetection> kept = first.front.ghostDetection();
    ASSERT_TRUE(kept);
    // The same merge with and without the earlier detection: the same bytes, masks, statistics.
    GhostedFixture fresh, given;
    const std::int32_t g2[2] = {2, c.level};
    fresh.front.setIndexBasePhoto(c.base);
    given.front.setIndexBasePhoto(c.base);
    given.front.setGhostDetection(kept);
    const auto a = fresh.merge(g2, 1, c.exif);
    const auto b = given.merge(g2, 1, c.exif);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::vector<std::uint8_t>(a->data(), a->data() + a->size()),
              std::vector<std::uint8_t>(b->data(), b->data() + b->size()))
        << c.level << " " << c.base << " " << c.exif;
    EXPECT_EQ(fresh.front.finalGhostingMaskInfo()->ghostMask, given.front.finalGhostingMaskInfo()->ghostMask);
    EXPECT_EQ(fresh.front.finalGhostingMaskInfo()->indexFixedExpo, given.front.finalGhostingMaskInfo()->indexFixedExpo);
    EXPECT_EQ(fresh.front.imMoy(), given.front.imMoy());
    // Taken: the front keeps the detection it was given; detected again: a new one (none
    // without the exposures).
    if (c.exif) {
      EXPECT_EQ(given.front.ghostDetection() == kept, c.reused) << c.level;
    } else {
      EXPECT_EQ(given.front.ghostDetection(), kept);  // nothing new is kept either
      EXPECT_FALSE(fresh.front.ghostDetection());
    }
  }
  // The detection found something on this bracket: reusing it is not vacuous.
  GhostedFixture f;
  const std::int32_t g[2] = {2, 70};
  ASSERT_TRUE(f.merge(g));
  const auto& planes = f.front.ghostDetection()->planes;
  EXPECT_TRUE(std::any_of(planes.begin(), planes.end(), [](std::uint8_t b) { return b != 0; }));
}

TEST(MergeToHDR, GreyAndFourSampleStacksDeghostWithinTheirBuffers) {
  for (int spp : {1, 2, 4})
    for (int bps : {8, 16}) {
      SCOPED_TRACE(::testing::Message() << spp << " samples, " << bps << " bits");
      Fixture f(40, 24, spp, bps, {0.25f, 1.0f, 4.0f});
      const std::int32_t autoGhost[2] = {2, 50};
      auto a = f.merge(autoGhost);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->size(), 40u * 24 * 4);
      f.front.setGhostedMasks({rect_mask(40, 24, 0, 0, 20, 12)});
      f.front.setPhotoAssignedGhostedRects({2});
      const std::int32_t user[2] = {1, 0};
      ASSERT_TRUE(f.merge(user));
      EXPECT_TRUE(f.host.alerts.empty());
    }
}

// The deghosting step as documented, done by hand: the base exposure's high bytes (red,
// green, blue of a four-sample stack), then the merged image, given to the engine with the
// arguments 0, 3, 32, 32, 16, 32 and the pyramid size.
TEST(MergeToHDR, SixteenBitStackDeghostsFromTheHighBytes) {
  const int w = 40, h = 24, spp = 4;
  const std::vector<float> factors = {0.25f, 1.0f, 4.0f};
  Fixture f(w, h, spp, 16, factors);
  const auto mask = rect_mask(w, h, 3, 2, 25, 19);
  f.front.setGhostedMasks({mask});
  f.front.setPhotoAssignedGhostedRects({1});
  const std::int32_t user[2] = {1, 0};
  auto out = f.merge(user);
  ASSERT_TRUE(out);

  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  std::vector<std::uint8_t> stack(pixels * 3 + pixels * 4);
  std::vector<float> curve(65536), fac = factors;
  float stats[3];
  ASSERT_GE(vt_hdr_merge(nullptr, 0, 3, w, h, spp, -1.0f, 16, 0, curve.data(), fac.data(), f.bracket.data(), stats,
                         stack.data() + pixels * 3),
            0);
  for (std::size_t p = 0; p < pixels; ++p)
    for (int c = 0; c < 3; ++c)
      stack[3 * p + c] = static_cast<std::uint8_t>(f.bracket.words[pixels * spp + p * spp + (c == 0 ? 0 : c == 1 ? 1 : 3)] >> 8);
  const std::int64_t pyr = merge_pyramid_size(w, h);
  std::vector<std::uint8_t> ref(static_cast<std::size_t>(pyr) * 3 * 4, 0);
  float settings[20] = {};
  OptimParam optim;
  init_optim_param(&optim);
  const float baseFactor[1] = {factors[1]};
  const int base[3] = {1, -1, -1};
  ASSERT_GE(vt_deghost(nullptr, settings, 2, w, h, 0, 0, optim, 0, 3, 32, 32, 16, 32, pyr, 0, baseFactor, stack.data(),
                       base, mask.data(), stats, ref.data()),
            0);
  EXPECT_EQ(std::memcmp(out->data(), ref.data(), pixels * 4), 0);
  EXPECT_EQ(f.front.imMin(), stats[0]);
  EXPECT_EQ(f.front.imMax(), stats[1]);
}

TEST(MergeToHDR, SizesThatOverflowOrExceedTheStackAreRefused) {
  Fixture f(40, 24, 3, 16, {0.25f, 1.0f, 4.0f});
  struct Dims {
    std::int32_t w, h, spp, bps, k;
  } cases[] = {
      {40, 25, 3, 16, 3},                        // one row more than the stack holds
      {40, 24, 3, 16, 4},                        // one exposure more
      {2147483647, 2147483647, 3, 16, 2147483647},  // products beyond 64 bits
      {100000, 100000, 4, 16, 20},               // 1.6e12 bytes claimed, a few kB given
      {0, 24, 3, 16, 3},
      {40, 24, 5, 16, 3},
      {40, 24, 3, 12, 3},
  };
  for (const Dims& d : cases) {
    const std::int32_t dims[4] = {d.w, d.h, d.spp, d.bps};
    f.front.setImageDims(dims);
    f.front.setImageCount(d.k);
    f.front.setDeltaT(std::vector<float>(d.k > 100 ? 3 : d.k, 1.0f));
    for (int mode : {0, 2}) {
      const std::int32_t ghost[2] = {mode, 50};
      EXPECT_FALSE(f.merge(ghost)) << d.w << " x " << d.h << " x " << d.k << " mode " << mode;
    }
  }
}

TEST(MergeToHDR, DeghostingFailureShowsTheAlert) {
  // Too small for a pyramid level: the deghosting engine refuses with -5.
  Fixture f(2, 2, 3, 8, {0.25f, 1.0f, 4.0f});
  const std::int32_t ghost[2] = {2, 50};
  EXPECT_FALSE(f.merge(ghost));
  ASSERT_EQ(f.host.alerts.size(), 1u);
  EXPECT_EQ(f.host.alerts[0].title, "Error");
  EXPECT_EQ(f.host.alerts[0].button, "OK");
  EXPECT_EQ(f.host.alerts[0].message, "Error when merging to HDR with deghosting - error code is: -5");

  // Out of memory inside the engine: the -4 text; in the front's own allocations: no message.
  // (User-marked regions, so that every allocation counted belongs to the merge or the deghosting.)
  Fixture g(40, 24, 3, 8, {0.25f, 1.0f, 4.0f});
  g.front.setGhostedMasks({rect_mask(40, 24, 0, 0, 20, 12)});
  g.front.setPhotoAssignedGhostedRects({2});
  const std::int32_t user[2] = {1, 0};
  bool sawMemoryAlert = false;
  for (int n = 1; n < 60; ++n) {
    g.host.alerts.clear();
    std::optional<DataBlock> out;
    {
      vt::testing::AllocFailureScope fail(n, -1);
      out = g.merge(user);
    }
    if (out) break;  // past the last allocation
    for (const auto& a : g.host.alerts) {
      EXPECT_EQ(a.message, "Insufficient memory to merge to HDR with deghosting. \r\n\r\n");
      sawMemoryAlert = true;
    }
  }
  EXPECT_TRUE(sawMemoryAlert);
}

TEST(MergeToHDR, ReduceCAorNoise) {
  Fixture f(96, 80, 3, 8, {0.25f, 1.0f, 4.0f});
  auto merged = f.merge(nullptr);
  ASSERT_TRUE(merged);
  MergeToHDR fixer(&f.host);
  const std::int32_t dims[13] = {96, 80, 3, 8};
  fixer.setImageDims(dims);

  // Wrong length: logged, nothing changed.
  std::vector<std::uint8_t> wrong(100, 7);
  vt::testing::CaptureFd err(2);
  fixer.reduceCAorNoise(wrong, false, 1, 0);
  EXPECT_EQ(err.finish(), "rgbeData len is 100  while 30720 expected\n");
  EXPECT_EQ(wrong, std::vector<std::uint8_t>(100, 7));

  // Outside a batch the steps are announced with the front as object; in a batch nothing is posted.
  std::span<std::uint8_t> image(merged->data(), merged->size());
  fixer.reduceCAorNoise(image, false, 1, 100);
  ASSERT_EQ(f.host.notices.size(), 2u);
  EXPECT_EQ(f.host.notices[0].text, "Reducing chromatic aberrations on HDR image...");
  EXPECT_EQ(f.host.notices[1].text, "Reducing noise on HDR image...");
  EXPECT_EQ(f.host.notices[0].object, &fixer);
  EXPECT_EQ(f.host.notices[1].status, -1.0f);
  f.host.notices.clear();
  fixer.reduceCAorNoise(image, true, 1, 100);
  EXPECT_TRUE(f.host.notices.empty());

  // No memory for the work image: an alert outside batches only.
  for (bool batch : {false, true})
    for (int ca : {1, 0}) {
      f.host.alerts.clear();
      vt::testing::AllocFailureScope fail(1);
      fixer.reduceCAorNoise(image, batch, ca, 100);
      if (batch) {
        EXPECT_TRUE(f.host.alerts.empty());
      } else {
        ASSERT_EQ(f.host.alerts.size(), 1u);
        EXPECT_EQ(f.host.alerts[0].message, ca ? "Insufficient memory for chromatic aberrations reduction"
                                               : "Insufficient memory for noise reduction");
      }
    }
}

// The still-life bracket through the decoder and the front, as the merge workflow runs it.
TEST(MergeToHDR, StillLifeBracketPlainAndDeghosted) {
  const char* names[3] = {"ev-6", "ev-3", "ev+0"};
  std::vector<std::uint8_t> stack;
  int w = 0, h = 0, spp = 0, bps = 0;
  for (const char* n : names) {
    platform::DecodedImage img;
    std::string err;
    ASSERT_EQ(platform::decode_image_file(vt::testing::data_path(std::string("bracket_stilllife/") + n + ".tif"),
                                          &img, &err),
              platform::kDecodeOk)
        << err;
    w = img.width, h = img.height, spp = img.spp, bps = img.bits;
    stack.insert(stack.end(), img.pixels.begin(), img.pixels.end());
  }
  // Relative exposures from the exposure times.
  std::ifstream times(vt::testing::data_path("bracket_stilllife/times.txt"));
  std::vector<float> deltaT;
  std::string name;
  double t;
  while (times >> name >> t) deltaT.push_back(static_cast<float>(t / 0.0002604166667));
  ASSERT_EQ(deltaT.size(), 3u);

  auto run = [&](const std::int32_t* ghost, MergeToHDR* front) {
    const std::int32_t dims[13] = {w, h, spp, bps};
    front->setImageDims(dims);
    front->setImageCount(3);
    front->setDeltaT(deltaT);
    front->setCamCurve(front->makeCurve(2.2f, 0));
    return front->mergeImagesToHDR(1, stack, 1, 0.0f, ghost);
  };
  RecordedAlerts host;
  MergeToHDR plainFront(&host), ghostFront(&host);
  auto plain = run(nullptr, &plainFront);
  const std::int32_t autoGhost[2] = {2, 70};
  auto deghosted = run(autoGhost, &ghostFront);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(deghosted);
  EXPECT_TRUE(host.alerts.empty());
  EXPECT_GT(plainFront.imMin(), 0.0f);
  EXPECT_GT(plainFront.imMax(), 100.0f * plainFront.imMin());  // a real dynamic range
  EXPECT_EQ(ghostFront.finalGhostingMaskInfo()->indexFixedExpo, (std::vector<std::int32_t>{1, -1, -1}));
  // A still scene: deghosting leaves every pixel within a stop of the plain merge almost everywhere.
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  std::size_t close = 0;
  for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y)
    for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
      const std::uint8_t* pa = plain->data() + 4 * w * y;
      const std::uint8_t* pb = deghosted->data() + 4 * w * y;
      float ya = 0, yb = 0;
      for (int c = 0; c < 3; ++c) {
        ya += rgbe_decode(pa[x + c * w], pa[x + 3 * w]);
        yb += rgbe_decode(pb[x + c * w], pb[x + 3 * w]);
      }
      if (yb <= 2.0f * ya && ya <= 2.0f * yb) ++close;
    }
  // Detection at the merge tool's level marks part of the frame; the rest keeps the merge.
  std::size_t marked = 0;
  for (std::uint8_t b : ghostFront.finalGhostingMaskInfo()->ghostMask) marked += static_cast<std::size_t>(__builtin_popcount(b));
  EXPECT_GT(marked, 0u);
  EXPECT_LT(marked, pixels / 2);
  EXPECT_GT(ghostFront.imMax(), 0.5f * plainFront.imMax());
  EXPECT_LT(ghostFront.imMax(), 2.0f * plainFront.imMax());
  EXPECT_GT(close, pixels * 95 / 100);
}

// ---------------------------------------------------------------- loading a SourceStack

// Photos held in memory, handed to the loader's sinks in bands of two rows, last band first,
// so that the loader cannot rely on the order rows come in.
struct MemoryPhoto {
  vt::platform::ImageHeader header;
  std::vector<std::uint8_t> bytes;  // height rows of width × spp samples
  int skipRow = -1;                 // a row never delivered (a faulty decoder)
  int code = vt::platform::kDecodeOk;  // not kDecodeOk: fails before any row
};

MemoryPhoto memory_photo(int w, int h, int spp, int bits, int seed) {
  MemoryPhoto p;
  p.header = {vt::platform::ImageKind::Tiff, w, h, spp, bits, {}};
  p.bytes.resize(static_cast<std::size_t>(w) * h * spp * (bits / 8));
  for (std::size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<std::uint8_t>(i * 7 + seed * 31);
  return p;
}

StackPhotoDecoder memory_decoder(const std::vector<MemoryPhoto>& photos) {
  return [&photos](int i, vt::platform::RowSink* sink, int, std::string* why) {
    const MemoryPhoto& p = photos[static_cast<std::size_t>(i)];
    if (p.code != vt::platform::kDecodeOk) {
      *why = "cannot decode";
      return p.code;
    }
    if (int rc = sink->begin(p.header); rc != vt::platform::kDecodeOk) return rc;
    const std::int64_t row = static_cast<std::int64_t>(p.header.width) * p.header.spp * (p.header.bits / 8);
    for (int y0 = (p.header.height - 1) / 2 * 2; y0 >= 0; y0 -= 2)
      for (int y = y0; y < std::min(y0 + 2, p.header.height); ++y)
        if (y != p.skipRow && !sink->rows(y, 1, p.bytes.data() + y * row, row)) return vt::platform::kDecodeStopped;
    return vt::platform::kDecodeOk;
  };
}

TEST(SourceStackLoading, LayoutOfTheFirstPhotoOnAnyThreadCount) {
  struct Case {
    int spp, bits, outSpp, outBits;
    std::int64_t eightBitAbove;
  };
  const Case cases[] = {{3, 8, 3, 8, 0},   {4, 8, 3, 8, 0},   {2, 16, 1, 16, 0},
                        {1, 16, 1, 16, 0}, {4, 16, 3, 8, 20}, {3, 16, 3, 16, 21}};  // 3 photos of 7 × 1 pixels
  for (const Case& c : cases) {
    std::vector<MemoryPhoto> photos;
    for (int k = 0; k < 3; ++k) photos.push_back(memory_photo(7, 1, c.spp, c.bits, k));
    // The expected stack: samples 0, (s − 1) / 2 and s − 1 of each pixel; high bytes for 16 → 8.
    std::vector<std::uint8_t> expected;
    for (const MemoryPhoto& p : photos)
      for (int px = 0; px < 7; ++px)
        for (int s = 0; s < c.outSpp; ++s) {  // 0, (s − 1) / 2, s − 1 is 0, 1, 2 or just 0
          std::uint16_t v = p.bytes[static_cast<std::size_t>(px * c.spp + s)];
          if (c.bits == 16) std::memcpy(&v, p.bytes.data() + 2 * (px * c.spp + s), 2);
          if (c.outBits == 8 && c.bits == 16) v = static_cast<std::uint16_t>(v >> 8);
          if (c.outBits == 8) {
            expected.push_back(static_cast<std::uint8_t>(v));
          } else {
            std::uint8_t b[2];
            std::memcpy(b, &v, 2);
            expected.insert(expected.end(), b, b + 2);
          }
        }
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(::testing::Message() << c.spp << " samples of " << c.bits << " bits, " << threads << " threads");
      StackLoadOptions options;
      options.threads = threads;
      options.eightBitAbove = c.eightBitAbove;
      LoadedStack stack;
      StackLoadFailure failure;
      ASSERT_TRUE(load_source_stack(3, memory_decoder(photos), options, &stack, &failure));
      EXPECT_EQ(failure.kind, StackLoadFailure::None);
      EXPECT_EQ(stack.width, 7);
      EXPECT_EQ(stack.height, 1);
      EXPECT_EQ(stack.spp, c.outSpp);
      EXPECT_EQ(stack.bps, c.outBits);
      EXPECT_EQ(stack.count, 3);
      ASSERT_EQ(stack.pixels.size(), expected.size());
      EXPECT_EQ(std::memcmp(stack.pixels.data(), expected.data(), expected.size()), 0);
    }
  }
}

TEST(SourceStackLoading, TheFirstFailureInInputOrderIsReportedAndNothingIsKept) {
  struct Case {
    const char* what;
    int index;  // the photo made faulty
    StackLoadFailure::Kind kind;
  };
  const Case cases[] = {{"fails", 0, StackLoadFailure::Decode},  {"fails", 3, StackLoadFailure::Decode},
                        {"skips", 2, StackLoadFailure::Decode},  {"narrow", 4, StackLoadFailure::Mismatch},
                        {"grey", 1, StackLoadFailure::Mismatch}, {"deep", 5, StackLoadFailure::Mismatch}};
  for (const Case& c : cases)
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << c.what << " at " << c.index << ", " << threads << " threads");
      std::vector<MemoryPhoto> photos;
      for (int k = 0; k < 6; ++k) photos.push_back(memory_photo(9, 8, 3, 8, k));
      const std::string what = c.what;
      MemoryPhoto& bad = photos[static_cast<std::size_t>(c.index)];
      if (what == "fails") bad.code = vt::platform::kDecodeCorrupt;
      if (what == "skips") bad.skipRow = 5;  // a decoder that leaves a row out must not pass
      if (what == "narrow") bad = memory_photo(8, 8, 3, 8, 9);
      if (what == "grey") bad = memory_photo(9, 8, 1, 8, 9);
      if (what == "deep") bad = memory_photo(9, 8, 3, 16, 9);
      photos.back().code = vt::platform::kDecodeUnreadable;  // a later failure is never the one named
      if (c.index == 5) photos.back().code = vt::platform::kDecodeOk;
      StackLoadOptions options;
      options.threads = threads;
      LoadedStack stack;
      StackLoadFailure failure;
      std::vector<vt::platform::ImageHeader> headers;
      EXPECT_FALSE(load_source_stack(6, memory_decoder(photos), options, &stack, &failure, &headers));
      EXPECT_EQ(failure.index, c.index);
      EXPECT_EQ(failure.kind, c.kind);
      if (what == "fails") {
        EXPECT_EQ(failure.reason, "cannot decode");
      }
      if (what == "skips") {
        EXPECT_EQ(failure.code, vt::platform::kDecodeCorrupt);
      }
      EXPECT_TRUE(stack.pixels.empty());
      EXPECT_EQ(stack.count, 0);
      ASSERT_EQ(headers.size(), 6u);
      if (c.index > 0) {
        EXPECT_EQ(headers[0].width, 9);
      }
    }
}


// A set of different sizes with a crop size: every photo cut to it from its top-left corner;
// a photo smaller than the crop size in either direction is refused as a mismatch.
TEST(SourceStackLoading, CropSizeCutsEveryPhotoFromItsTopLeftCorner) {
  struct Case {
    int w[3], h[3];
    int cropW, cropH;
    int failedIndex;  // -1: loads
  };
  const Case cases[] = {
      {{9, 7, 8}, {6, 8, 5}, 7, 5, -1},  // the smallest width and height from different photos
      {{7, 7, 7}, {5, 5, 5}, 7, 5, -1},  // equal sizes: nothing cut
      {{9, 6, 8}, {6, 8, 5}, 7, 5, 1},   // narrower than the crop
      {{6, 9, 9}, {6, 6, 6}, 7, 5, 0},   // the first photo too
      {{9, 9, 9}, {6, 6, 4}, 7, 5, 2},   // lower than the crop
  };
  for (const Case& c : cases)
    for (int threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message() << c.w[0] << "x" << c.h[0] << ", " << c.w[1] << "x" << c.h[1] << ", " << c.w[2]
                                        << "x" << c.h[2] << ", " << threads << " threads");
      std::vector<MemoryPhoto> photos;
      for (int k = 0; k < 3; ++k) photos.push_back(memory_photo(c.w[k], c.h[k], 3, 8, k));
      StackLoadOptions options;
      options.threads = threads;
      options.cropWidth = c.cropW;
      options.cropHeight = c.cropH;
      LoadedStack stack;
      StackLoadFailure failure;
      const bool loaded = load_source_stack(3, memory_decoder(photos), options, &stack, &failure);
      if (c.failedIndex >= 0) {
        EXPECT_FALSE(loaded);
        EXPECT_EQ(failure.kind, StackLoadFailure::Mismatch);
        EXPECT_EQ(failure.index, c.failedIndex);
        EXPECT_TRUE(stack.pixels.empty());
        continue;
      }
      ASSERT_TRUE(loaded);
      EXPECT_EQ(stack.width, c.cropW);
      EXPECT_EQ(stack.height, c.cropH);
      ASSERT_EQ(stack.pixels.size(), std::size_t{3} * c.cropW * c.cropH * 3);
      for (int k = 0; k < 3; ++k)
        for (int y = 0; y < c.cropH; ++y) {
          const std::uint8_t* src = photos[static_cast<std::size_t>(k)].bytes.data() + std::size_t{3} * y * c.w[k];
          const std::uint8_t* dst = stack.pixels.data() + std::size_t{3} * (std::size_t{k} * c.cropH + y) * c.cropW;
          ASSERT_EQ(std::memcmp(src, dst, std::size_t{3} * c.cropW), 0) << "photo " << k << " row " << y;
        }
    }
}

}  // namespace
}  // namespace vt::app
