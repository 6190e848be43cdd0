// Pinned Ruridez Uvozozor: a small scene tone-mapped in Slider mode and in Light mode (from
// zero and with the coarse start) gives the same picture and statistics at 1, 3 and 8
// threads as the recorded single-threaded result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "testing/hdr_scene.h"
#include "testing/output_hash.h"
#include "testing/support.h"
#include "tonemap/ruridez_colour.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_stage1.h"

namespace vt {
namespace {

// One run of the operator on a generated scene; the hash of its statistics and of either the
// picture or the whole work buffer (stage 1's saved pyramid and divergence planes, the
// solver's scratch and the picture, so that a change in any of them shows).
std::uint64_t ruridez_run_hash(int kW, int kH, int seed, bool light, bool wrap, int startMode, int threads,
                               bool wholeWork) {
  const std::vector<std::uint8_t> src = testing::make_hdr_scene(kW, kH, seed);
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  if (light) s[16] = 0.0f;
  if (wrap) s[15] = 1.0f;
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = kW;
  d[kDimHeight] = kH;
  d[kDimBitsIn] = 32;
  d[kDimBitsOut] = 8;
  d[kDimStrideIn] = 3 * kW;
  d[kDimStrideOut] = 3 * kW;
  std::uint64_t sizes[2] = {0, 0}, total = 0;
  const int levels = mem4ruridez(0, &s, sizes, &total, d);
  EXPECT_GT(levels, 0);
  std::vector<std::uint8_t> work(total, 0);
  float table[256], stats[10] = {};
  exp_lut(table, -8);
  OptimParam o;
  init_optim_param(&o);
  o.nThreads = threads;
  o.startMode = startMode;
  EXPECT_GE(vt_tm_ruridez(0, &s, stats, table, nullptr, nullptr, d, o, src.data(), work.data()), 0);
  const std::uint64_t picture =
      wholeWork ? testing::output_hash(work) : testing::output_hash(work.data(), std::size_t{3} * kW * kH);
  return picture ^ testing::output_hash(stats, sizeof stats);
}

std::uint64_t ruridez_hash(int kW, int kH, bool light, int startMode, int threads) {
  return ruridez_run_hash(kW, kH, 5, light, false, startMode, threads, false);
}

TEST(RuridezPinned, SliderAndLightAreTheRecordedBytesAtEveryThreadCount) {
  // The coarse start runs only on images above 512 pixels; smaller ones start from zero.
  const struct {
    const char* name;
    int width, height;
    bool light;
    int startMode;
    std::uint64_t hash;
  } cases[] = {
      {"Slider", 161, 107, false, kStartPlain, 0x2ee74d581457389ull},
      {"Light", 161, 107, true, kStartPlain, 0xde96dd090f9d8347ull},
      {"Light, coarse start", 700, 467, true, kStartCoarse, 0x694603bba204f931ull},
  };
  for (const auto& c : cases)
    for (int threads : testing::kPinThreads) {
      const testing::ScopedHardwareThreads processors(threads);
      const std::uint64_t h = ruridez_hash(c.width, c.height, c.light, c.startMode, threads);
      EXPECT_EQ(h, c.hash) << c.name << ", " << threads << " threads: 0x" << std::hex << h;
    }
}

std::uint64_t ruridez_work_hash(int kW, int kH, bool light, bool wrap, int startMode, int threads) {
  return ruridez_run_hash(kW, kH, 9, light, wrap, startMode, threads, true);
}

// Panorama wrap on odd and even sizes, and a Slider run tall enough for the solver's row bands.
// The solver's dot products add their band sums in band order, so above 81 rows per thread the
// bytes depend on the thread count: those cases record one hash per count (1, 3, 8).
TEST(RuridezPinned, WrapAndLargerRunsAreTheRecordedBytes) {
  const struct {
    const char* name;
    int width, height;
    bool light, wrap;
    int startMode;
    std::uint64_t hash[3];
  } cases[] = {
      {"Slider, wrap, odd", 161, 107, false, true, kStartPlain, {0xab12537e3ce7cd0cull, 0xab12537e3ce7cd0cull, 0xab12537e3ce7cd0cull}},
      {"Slider, wrap, even", 200, 120, false, true, kStartPlain, {0xc72172bd7642aa95ull, 0xc72172bd7642aa95ull, 0xc72172bd7642aa95ull}},
      {"Light, wrap, odd", 161, 107, true, true, kStartPlain, {0xa48f67ce10385f2ull, 0xa48f67ce10385f2ull, 0xa48f67ce10385f2ull}},
      {"Light, wrap, even", 200, 120, true, true, kStartPlain, {0xb00d1f0600c43faull, 0xb00d1f0600c43faull, 0xb00d1f0600c43faull}},
      {"Slider, tall", 540, 380, false, false, kStartPlain, {0x701f602829c67e34ull, 0x7d332f66b633f83aull, 0x701f602829c67e34ull}},
      {"Light, wrap, coarse start", 620, 410, true, true, kStartCoarse, {0xfc0343eb2db9c0cull, 0xfc0343eb2db9c0cull, 0xfc0343eb2db9c0cull}},
  };
  for (const auto& c : cases)
    for (int t = 0; t < 3; ++t) {
      const int threads = testing::kPinThreads[t];
      const testing::ScopedHardwareThreads processors(threads);
      const std::uint64_t h = ruridez_work_hash(c.width, c.height, c.light, c.wrap, c.startMode, threads);
      EXPECT_EQ(h, c.hash[t]) << c.name << ", " << threads << " threads: 0x" << std::hex << h;
    }
}

// The colour stage's normalisation over row bands: a plane with values above 5, signed zeros at
// the minimum and a NaN gives the one-thread bytes at every thread count; a band thread that
// cannot start fails the stage with −2.
TEST(RuridezPinned, NormalisationIsTheSameAtEveryThreadCount) {
  const int w = 37, h = 101;
  std::vector<float> plane(std::size_t{1} * w * h);
  for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<float>((i * 7919) % 997) / 120.0f - 1.0f;
  plane[5] = -2.0f;
  plane[3000] = -2.0f;
  plane[40] = 0.0f;
  plane[41] = -0.0f;
  plane[2500] = std::numeric_limits<float>::quiet_NaN();
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  const float stats[10] = {};
  std::vector<float> one = plane;
  ASSERT_EQ(tm30(&s, stats, one.data(), d), h);
  for (int threads : {3, 8}) {
    std::vector<float> many = plane;
    ASSERT_EQ(tm30(&s, stats, many.data(), d, threads), h);
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0) << threads << " threads";
  }
  const testing::ThreadFailureScope fail(2);
  std::vector<float> failed = plane;
  EXPECT_EQ(tm30(&s, stats, failed.data(), d, 4), -2);
}

// The log-luminance reduction split over threads, with and without the panorama wrap, on odd
// and even sizes: the one-thread level.
TEST(RuridezPinned, ReductionIsTheSameAtEveryThreadCount) {
  for (const int size : {97, 100}) {
    const int w = size + 40, h = size;
    std::vector<float> fine(std::size_t{1} * w * h);
    for (std::size_t i = 0; i < fine.size(); ++i) fine[i] = static_cast<float>((i * 7919) % 1000) / 97.0f - 4.0f;
    const std::size_t coarse = std::size_t{1} * (w / 2 + w % 2) * (h / 2 + h % 2);
    for (const bool wrap : {false, true}) {
      std::vector<float> one(coarse);
      ruridez_reduce(w, h, wrap, fine.data(), one.data());
      for (int threads : {3, 8}) {
        std::vector<float> many(coarse);
        ruridez_reduce(w, h, wrap, fine.data(), many.data(), threads);
        EXPECT_EQ(std::memcmp(one.data(), many.data(), coarse * sizeof(float)), 0)
            << size << (wrap ? ", wrap, " : ", ") << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace vt
