// Pinned ghost detection and deghosting merge: a small bracket with a moved object gives the
// same mask and merge at every thread count as the recorded single-threaded result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "merge/deghost.h"
#include "merge/ghost_detect.h"
#include "testing/output_hash.h"

namespace vt {
namespace {

// The width of 151 makes mask rows start inside a byte: each row leaves 7 bits over, and the whole
// image takes 14647 bits, or 1831 bytes with one bit to spare.
constexpr int kW = 151, kH = 97;

// Three 16-bit RGB photos two stops apart with an object that moved in the middle one.
std::vector<std::uint16_t> bracket() {
  // The three photos lie one after another with interleaved samples and no row padding, so photo k
  // starts at sample k × kH × kW × 3.
  std::vector<std::uint16_t> p(std::size_t{kW} * kH * 3 * 3);
  const float factors[3] = {0.25f, 1.0f, 4.0f};
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // Radiance climbs from 2^-7 at the left edge to almost 2 at the right, with a ripple of up
        // to 20 percent. With factor 4, photo 2 reaches the limit of 1 at a radiance of 0.25, near
        // column 95 without the ripple, so the bracket also holds clipped areas.
        float rad = std::pow(2.0f, -7.0f + 8.0f * x / kW) * (1.0f + 0.2f * std::sin(y * 0.3f) * std::cos(x * 0.21f));
        if (k == 1 && x > 50 && x < 80 && y > 30 && y < 70) rad *= 3.0f;
        for (int c = 0; c < 3; ++c) {
          // The limit to 1 comes before the power, so v stays within 65535 and the cast to 16 bits
          // is in range.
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
    // A freshly zeroed mask for each pass keeps bits set at one thread count from reaching the
    // next.
    std::vector<std::uint8_t> mask((std::size_t{kW} * kH + 7) / 8, 0);
    const float level[20] = {60.0f};
    float factors[3] = {0.25f, 1.0f, 4.0f};
    ASSERT_GT(vt_ghost_detect(level, 3, kW, kH, 3, 16, -1.0f, 0, factors, photos.data(), mask.data()), 0);
    EXPECT_EQ(testing::output_hash(mask), 0x9688dac338bd3269ull)
        << threads << " threads: 0x" << std::hex << testing::output_hash(mask);
  }
}

// The mask is painted by hand instead of taken from vt_ghost_detect, so a change in the detector
// cannot move this hash.
TEST(MergePinned, DeghostIsTheRecordedBytesAtEveryThreadCount) {
  const auto photos = bracket();
  const std::size_t pixels = std::size_t{kW} * kH;
  std::vector<std::uint8_t> mask((2 * pixels + 7) / 8, 0);
  for (int y = 20; y < 80; ++y)
    for (int x = 40; x < 110; ++x) {
      // Two bit planes follow each other without padding: columns 40 to 74 go to the first,
      // columns 75 to 109 to the second, which begins at bit 14647, inside a byte. The highest bit
      // of a byte is the lowest pixel: x 40, y 20 is bit 3060, hence byte 382 and value 0x08.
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
    // Just the first pixels × 3 samples of two bytes each are pinned; out has room for pyr × 3.
    const std::uint64_t h = testing::output_hash(out.data(), pixels * 3 * 2);
    EXPECT_EQ(h, 0xf9a728941484d77full) << threads << " threads: 0x" << std::hex << h;
  }
}

// The 8-bit merge and the radiance merge (an 8-bit base photo and the merged RgbeImage) of
// the same bracket, each against the bytes recorded on one thread.
TEST(MergePinned, DeghostOfEightBitsAndOfRadianceIsTheRecordedBytesAtEveryThreadCount) {
  const auto photos16 = bracket();
  const std::size_t pixels = std::size_t{kW} * kH;
  std::vector<std::uint8_t> photos8(photos16.size());
  for (std::size_t i = 0; i < photos8.size(); ++i) photos8[i] = static_cast<std::uint8_t>(photos16[i] >> 8);
  std::vector<std::uint8_t> mask((2 * pixels + 7) / 8, 0);
  for (int y = 20; y < 80; ++y)
    for (int x = 40; x < 110; ++x) {
      const std::size_t bit = (x < 75 ? 0 : pixels) + std::size_t{1} * y * kW + x;
      mask[bit >> 3] |= static_cast<std::uint8_t>(0x80 >> (bit & 7));
    }
  // Radiance stack: photo 0 as the base, then the radiance of photo 2 as the merged image.
  const float factor = 0.25f;
  // Undoes the 2.2 power and the factor 4 of photo 2, which brings the values back to the scale of
  // the scene: a sample of 255 gives about 0.248 + 0.001. The added 0.001 keeps the radiance above
  // zero.
  std::vector<float> radiance(pixels * 3);
  for (std::size_t i = 0; i < radiance.size(); ++i)
    radiance[i] = std::pow(photos8[2 * pixels * 3 + i] / 256.0f, 2.2f) / 4.0f + 0.001f;
  // One buffer holds both parts of the stack: pixels × 3 bytes of photo 0, then the RgbeImage
  // directly behind them, where fbuf2rgbe writes.
  std::vector<std::uint8_t> hdrStack(pixels * 3 + rgbe_size(kW, kH));
  std::copy(photos8.begin(), photos8.begin() + static_cast<std::ptrdiff_t>(pixels * 3), hdrStack.begin());
  float mn, mx, mean;
  fbuf2rgbe(kW, kH, 3, &mn, &mx, &mean, radiance.data(), hdrStack.data() + pixels * 3);
  const std::int64_t pyr = pyram_len(kW, kH);
  for (int threads : testing::kPinThreads) {
    const testing::ScopedHardwareThreads processors(threads);
    float settings[20] = {1.0f, 0.0f};
    OptimParam optim{};
    optim.nThreads = threads;
    std::vector<std::uint8_t> out8(static_cast<std::size_t>(pyr) * 3 * 2, 0);
    ASSERT_EQ(vt_deghost(nullptr, settings, 3, kW, kH, kW * 3, 0, optim, 1, 3, 8, 8, 16, 16, pyr, 0, nullptr,
                         photos8.data(), nullptr, mask.data(), nullptr, out8.data()),
              kH);
    const std::uint64_t h8 = testing::output_hash(out8.data(), pixels * 3);
    EXPECT_EQ(h8, 0x78c4e59b4da246f3ull) << threads << " threads, 8 bits: 0x" << std::hex << h8;

    std::vector<std::uint8_t> out32(static_cast<std::size_t>(4 * pyr * 3), 0);
    float stats[3] = {};
    ASSERT_EQ(vt_deghost(nullptr, settings, 2, kW, kH, 0, 0, optim, 0, 3, 32, 32, 16, 32, pyr, 0, &factor,
                         hdrStack.data(), nullptr, mask.data(), stats, out32.data()),
              kH);
    std::uint64_t h32 = testing::output_hash(out32.data(), rgbe_size(kW, kH));
    // Image and statistics are folded into one pinned number, so a change in either one shows in
    // h32.
    h32 ^= testing::output_hash(stats, sizeof stats);
    EXPECT_EQ(h32, 0x6d50b66d90cee967ull) << threads << " threads, radiance: 0x" << std::hex << h32;
  }
}

}  // namespace
}  // namespace vt
