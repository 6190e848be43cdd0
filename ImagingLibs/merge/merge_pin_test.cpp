// Pinned ghost detection and deghosting merge: a small bracket with a moved object gives the
// same mask and merge at every thread count as the recorded single-threaded result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "merge/deghost.h"
#include "merge/ghost_detect.h"
#include "testing/output_hash.h"

namespace vt {
namespace {

constexpr int kW = 151, kH = 97;

// Three 16-bit RGB photos two stops apart with an object that moved in the middle one.
std::vector<std::uint16_t> bracket() {
  std::vector<std::uint16_t> p(std::size_t{kW} * kH * 3 * 3);
  const float factors[3] = {0.25f, 1.0f, 4.0f};
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        float rad = std::pow(2.0f, -7.0f + 8.0f * x / kW) * (1.0f + 0.2f * std::sin(y * 0.3f) * std::cos(x * 0.21f));
        if (k == 1 && x > 50 && x < 80 && y > 30 && y < 70) rad *= 3.0f;
        for (int c = 0; c < 3; ++c) {
          const float v = 65535.0f * std::pow(std::min(1.0f, rad * factors[k] * (1.0f + 0.1f * c)), 1.0f / 2.2f);
          p[((std::size_t{1} * k * kH + y) * kW + x) * 3 + c] = static_cast<std::uint16_t>(v);
        }
      }
  return p;
}

TEST(MergePinned, GhostMaskIsTheRecordedBytesOnEveryProcessorCount) {
  const auto photos = bracket();
  for (int threads : testing::kPinThreads) {
    const testing::ScopedHardwareThreads processors(threads);
    std::vector<std::uint8_t> mask((std::size_t{kW} * kH + 7) / 8, 0);
    const float level[20] = {60.0f};
    float factors[3] = {0.25f, 1.0f, 4.0f};
    ASSERT_GT(vt_ghost_detect(level, 3, kW, kH, 3, 16, -1.0f, 0, factors, photos.data(), mask.data()), 0);
    EXPECT_EQ(testing::output_hash(mask), 0x9688dac338bd3269ull)
        << threads << " threads: 0x" << std::hex << testing::output_hash(mask);
  }
}

TEST(MergePinned, DeghostIsTheRecordedBytesAtEveryThreadCount) {
  const auto photos = bracket();
  const std::size_t pixels = std::size_t{kW} * kH;
  std::vector<std::uint8_t> mask((2 * pixels + 7) / 8, 0);
  for (int y = 20; y < 80; ++y)
    for (int x = 40; x < 110; ++x) {
      const std::size_t bit = (x < 75 ? 0 : pixels) + std::size_t{1} * y * kW + x;
      mask[bit >> 3] |= static_cast<std::uint8_t>(0x80 >> (bit & 7));
    }
  const std::int64_t pyr = pyram_len(kW, kH);
  for (int threads : testing::kPinThreads) {
    const testing::ScopedHardwareThreads processors(threads);
    std::vector<std::uint16_t> out(static_cast<std::size_t>(pyr) * 3, 0);
    float settings[20] = {0.0f, 1.0f};
    OptimParam optim{};
    optim.nThreads = threads;
    ASSERT_EQ(vt_deghost(nullptr, settings, 3, kW, kH, kW * 3, 0, optim, 0, 3, 16, 16, 16, 16, pyr, 0, nullptr,
                         photos.data(), nullptr, mask.data(), nullptr, out.data()),
              kH);
    const std::uint64_t h = testing::output_hash(out.data(), pixels * 3 * 2);
    EXPECT_EQ(h, 0xf9a728941484d77full) << threads << " threads: 0x" << std::hex << h;
  }
}

}  // namespace
}  // namespace vt
