// Pinned chromatic-aberration correction and HDR noise reduction: a small detailed scene
// gives the recorded bytes on 1, 3 and 8 processors (these operators take no thread count
// and use every processor).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "noise/ca_correct.h"
#include "noise/denoise1.h"
#include "testing/hdr_fixtures.h"
#include "testing/output_hash.h"

namespace vt {
namespace {

// Neither size is a multiple of 9 plus 1: the cells are 33 × 23 pixels and block 9 is left with 4
// columns and 4 rows.
constexpr int kW = 301, kH = 211;

// Detailed scene with red magnified by 0.5 % about a node and some noise.
void scene(int x, int y, testing::Lcg& rng, float* rgb) {
  // Values stay within 140 ± 60, which leaves room for the noise before the cast to a byte.
  auto f = [](float u, float v) {
    return 140.0f + 60.0f * std::sin(u / 6.3f + 0.5f * std::sin(v / 17.0f)) * std::cos(v / 7.1f);
  };
  // The centre is node (5, 5) at pixel (165, 115). Red at x = 265 is read at 165 + 100 / 1.005 ≈
  // 264.5, half a pixel off green.
  const float cx = 5.0f * ((kW - 1) / 9), cy = 5.0f * ((kH - 1) / 9);
  rgb[0] = f(cx + (x - cx) / 1.005f, cy + (y - cy) / 1.005f);
  rgb[1] = f(static_cast<float>(x), static_cast<float>(y));
  rgb[2] = rgb[1];
  // Draws three values per pixel from the shared generator, so changing the order of pixels or
  // channels changes the recorded hashes.
  for (int c = 0; c < 3; ++c) rgb[c] += 8.0f * (rng.unit() - 0.5f);
}

TEST(NoisePinned, CaCorrectIsTheRecordedBytes) {
  std::vector<std::uint8_t> src(std::size_t{3} * kW * kH);
  testing::Lcg rng(1);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      float rgb[3];
      scene(x, y, rng, rgb);
      for (int c = 0; c < 3; ++c) src[3 * (std::size_t{1} * y * kW + x) + c] = static_cast<std::uint8_t>(rgb[c]);
    }
  // One hash serves all rounds: neither the processor count nor the caller's work area may change
  // a byte.
  for (int threads : testing::kPinThreads)
  for (bool withWork : {false, true}) {
    const testing::ScopedHardwareThreads processors(threads);
    std::unique_ptr<float[]> work;
    // mem4ca counts bytes, hence the division; without this allocation work.get() passes null.
    if (withWork) work = std::make_unique<float[]>(mem4ca(kW, kH) / sizeof(float));
    std::vector<std::uint8_t> dst(src.size(), 0);
    ASSERT_EQ(ca_correct(kW, kH, 3 * kW, 8, work.get(), src.data(), 0, dst.data()), 1);
    EXPECT_EQ(testing::output_hash(dst), 0xbee346cf6d74fc11ull) << threads << " threads, work " << withWork << ": 0x" << std::hex
                                                  << testing::output_hash(dst);
  }
}

TEST(NoisePinned, Denoise1IsTheRecordedBytes) {
  testing::Lcg rng(2);
  const auto src = testing::make_rgbe(kW, kH, [&](int x, int y, float* rgb) {
    scene(x, y, rng, rgb);
    // The gain rises from 2^−4 at the left edge to almost 2^4 at the right, about eight stops of
    // range in one image.
    const float gain = std::exp2(8.0f * x / kW - 4.0f) / 255.0f;
    for (int c = 0; c < 3; ++c) rgb[c] *= gain;
  });
  const struct {
    int strength;
    std::uint64_t hash;
  } cases[] = {{99, 0x6d09634d40c7a25cull}, {140, 0x18005884e6a7f410ull}};
  for (int threads : testing::kPinThreads)
  for (const auto& c : cases) {
    const testing::ScopedHardwareThreads processors(threads);
    std::vector<std::uint8_t> out(src.size(), 0);
    // Success is reported as the row count kH here, not as 1 as in ca_correct.
    ASSERT_EQ(denoise1(c.strength, kW, kH, 4 * kW, 3, 32, src.data(), out.data()), kH);
    EXPECT_EQ(testing::output_hash(out), c.hash) << threads << " threads, strength " << c.strength << ": 0x" << std::hex
                                                  << testing::output_hash(out);
  }
}

}  // namespace
}  // namespace vt
