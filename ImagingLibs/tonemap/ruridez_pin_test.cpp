// Pinned Ruridez Uvozozor: a small scene tone-mapped in Slider mode and in Light mode (from
// zero and with the coarse start) gives the same picture and statistics at 1, 3 and 8
// threads as the recorded single-threaded result.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/records.h"
#include "testing/hdr_scene.h"
#include "testing/output_hash.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/ruridez_stage1.h"

namespace vt {
namespace {

std::uint64_t ruridez_hash(int kW, int kH, bool light, int startMode, int threads) {
  const std::vector<std::uint8_t> src = testing::make_hdr_scene(kW, kH, 5);
  MethodSettings s;
  tmparam_default(kMethodRuridez, kKindRgbe, &s);
  if (light) s[16] = 0.0f;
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
  return testing::output_hash(work.data(), std::size_t{3} * kW * kH) ^ testing::output_hash(stats, sizeof stats);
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
