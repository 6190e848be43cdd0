// Pinned alignments: a small stack aligned by shifts and by features (at 1, 3 and 8 warp
// threads) gives the recorded pixels and crop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "reglib/feature_align.h"
#include "reglib/shift_align.h"
#include "testing/output_hash.h"
#include "testing/texture_image.h"

namespace vt {
namespace {

constexpr int kW = 480, kH = 320;

// Mixes the crop into the pixel hash, width in the upper 32 bits and height in the lower. The
// unsigned 32-bit cast keeps a negative height from spreading its sign into the width's half.
std::uint64_t aligned_hash(const std::vector<std::uint8_t>& stack, const int crop[2]) {
  return testing::output_hash(stack) ^ (static_cast<std::uint64_t>(crop[0]) << 32 | static_cast<std::uint32_t>(crop[1]));
}

TEST(ReglibPinned, ShiftAlignmentIsTheRecordedBytesOnEveryProcessorCount) {
  std::vector<std::uint8_t> source;
  // The offsets differ by at most 7 pixels on each axis. Even with a quarter of 0.1 × 480, which
  // is 12, the pyramid has (int)log2(24) = 4 levels, and its search reaches 2^4 − 1 = 15 pixels.
  const double gains[3] = {0.4, 1.0, 1.7}, dx[3] = {14, 10, 7}, dy[3] = {5, 10, 12};
  for (int i = 0; i < 3; ++i) {
    const auto img = testing::texture_image(kW, kH, 3, 8, dx[i], dy[i], 21, gains[i]);
    source.insert(source.end(), img.begin(), img.end());
  }
  for (int threads : testing::kPinThreads) {
    // tr_align takes no thread count and splits its work by hardware_threads(), so the count is
    // set from outside for one pass.
    const testing::ScopedHardwareThreads processors(threads);
    std::vector<std::uint8_t> stack = source;
    // A 1 in crop[0] would ask tr_align for full-size output; 0 selects the area common to all
    // three images, whose size comes back in crop.
    int crop[2] = {0, 0};
    ASSERT_GE(tr_align(3, kW, kH, 3, 8, crop, 0.1f, stack.data()), 0);
    EXPECT_EQ(aligned_hash(stack, crop), 0x514ed659a50a0a02ull)
        << threads << " threads: 0x" << std::hex << aligned_hash(stack, crop);
  }
}

// A rotated and shifted stack of kW × kH grey pictures for the feature alignment.
std::vector<std::uint8_t> rotated_stack(int kW, int kH) {
  std::vector<std::uint8_t> source(std::size_t{1} * kW * kH * 3 * 3);
  const double gains[3] = {0.5, 1.0, 1.5};
  const double angle[3] = {0.0, 0.3 * M_PI / 180, -0.2 * M_PI / 180};
  const double dx[3] = {0, 6, -4}, dy[3] = {0, -3, 5};
  for (int i = 0; i < 3; ++i) {
    const double c = std::cos(angle[i]), sn = std::sin(angle[i]);
    std::uint8_t* out = source.data() + std::size_t{1} * i * kW * kH * 3;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Turns (x, y) about the top-left corner, then shifts it, to get the place in the texture.
        // In image 1, pixel (480, 0) would read near (486, -0.49).
        const double u = c * x - sn * y + dx[i], v = sn * x + c * y + dy[i];
        double g = testing::texture_at(u, v, 21) * gains[i];
        // Clamped before rounding, since a gain of 1.5 takes 200 to 300, which does not fit the
        // byte; 255 + 0.5 still truncates to 255.
        g = g > 255 ? 255 : g;
        std::uint8_t* p = out + (std::size_t{1} * y * kW + x) * 3;
        p[0] = p[1] = p[2] = static_cast<std::uint8_t>(g + 0.5);
      }
  }
  return source;
}

TEST(ReglibPinned, FeatureAlignmentIsTheRecordedBytesAtEveryThreadCount) {
  const std::vector<std::uint8_t> source = rotated_stack(kW, kH);
  for (int threads : testing::kPinThreads) {
    // Processor count and thread argument change together here; the test with several tiles varies
    // only the argument.
    const testing::ScopedHardwareThreads processors(threads);
    std::vector<std::uint8_t> stack = source;
    int crop[2] = {0, 0};
    ASSERT_GE(rt_align(threads, kW / 10, kH / 10, 1, 3, kW, kH, 3, 8, crop, stack.data(), nullptr), 0);
    EXPECT_EQ(aligned_hash(stack, crop), 0xa6d856e0ccb62d4full) << threads << " threads: 0x" << std::hex
                                                 << aligned_hash(stack, crop);
  }
}

// 1300 × 1300 pixels: a 2 × 2 grid of detection tiles, whose points are borrowed across tile
// edges.
TEST(ReglibPinned, FeatureAlignmentOverSeveralTilesIsTheRecordedBytesAtEveryThreadCount) {
  const int w = 1300, h = 1300;
  const std::vector<std::uint8_t> source = rotated_stack(w, h);
  for (int threads : testing::kPinThreads) {
    std::vector<std::uint8_t> stack = source;
    int crop[2] = {0, 0};
    ASSERT_GE(rt_align(threads, w / 10, h / 10, 1, 3, w, h, 3, 8, crop, stack.data(), nullptr), 0);
    EXPECT_EQ(aligned_hash(stack, crop), 0x045a97a2ae73c1adull) << threads << " threads: 0x" << std::hex << aligned_hash(stack, crop);
  }
}

}  // namespace
}  // namespace vt
