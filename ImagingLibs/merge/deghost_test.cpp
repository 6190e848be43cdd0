#include "merge/deghost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/pyramid.h"
#include "foundation/rgbe.h"
#include "testing/capture.h"

namespace vt {
namespace {

OptimParam no_temp() {
  OptimParam o{};  // no temporary files, one thread
  return o;
}

TEST(Deghost, LevelsAndRadiusRules) {
  float s[20] = {};
  EXPECT_EQ(deghost_levels(600, 400, 32, s), 6);  // P = 8, 7, then 6 since 7 > 5
  s[1] = 1.0f;
  EXPECT_EQ(deghost_levels(600, 400, 32, s), 5);
  s[1] = 0.0f;
  EXPECT_EQ(deghost_levels(600, 400, 8, s), 7);
  EXPECT_EQ(deghost_levels(3, 400, 8, s), 0);
}

TEST(Deghost, UnsupportedDepths) {
  float s[20] = {};
  std::vector<std::uint8_t> stack(64 * 64 * 3 * 2), out(64 * 64 * 16);
  testing::CaptureFd err(2);
  EXPECT_EQ(vt_deghost(nullptr, s, 2, 64, 64, 64 * 3, 0, no_temp(), 0, 3, 16, 8, 16, 16, pyram_len(64, 64), 0,
                       nullptr, stack.data(), nullptr, stack.data(), nullptr, out.data()),
            -5);
  EXPECT_EQ(err.finish(), "bpsIn=16  and bpsOut=8 is not a supported case\n");
  float stats[3];
  EXPECT_EQ(vt_deghost(nullptr, s, 2, 64, 64, 0, 0, no_temp(), 0, 3, 32, 16, 16, 32, pyram_len(64, 64), 0,
                       nullptr, stack.data(), nullptr, stack.data(), stats, out.data()),
            -2);
}

// An 8-bit result image with a ghost (a dark square) and one base photo of the same scene
// without it, whose mask covers a rectangle around the ghost.
TEST(Deghost, GhostAreaComesFromBasePhotoSeamlessly) {
  const int w = 128, h = 96, spp = 3;
  const std::size_t n = static_cast<std::size_t>(w) * h * spp;
  auto scene = [](int x, int y) { return 60 + x / 2 + (y % 5); };
  std::vector<std::uint8_t> stack(2 * n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        const bool ghost = x >= 60 && x < 80 && y >= 40 && y < 60;
        stack[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(scene(x, y) + 2);  // base
        stack[n + (static_cast<std::size_t>(y) * w + x) * 3 + c] =
            static_cast<std::uint8_t>(ghost ? 15 : scene(x, y));  // result
      }
  std::vector<std::uint8_t> mask((w * h + 7) / 8, 0);
  for (int y = 25; y < 75; ++y)
    for (int x = 45; x < 95; ++x) mask[(y * w + x) >> 3] |= 0x80 >> ((y * w + x) & 7);
  const std::int64_t pyr = pyram_len(w, h);
  std::vector<std::uint16_t> out(static_cast<std::size_t>(pyr * spp), 0);
  float s[20] = {};
  ASSERT_EQ(vt_deghost(nullptr, s, 2, w, h, w * spp, 0, no_temp(), 0, spp, 8, 8, 16, 16, pyr, 0, nullptr,
                       stack.data(), nullptr, mask.data(), nullptr, out.data()),
            h);
  const auto* px = reinterpret_cast<const std::uint8_t*>(out.data());
  auto at = [&](int x, int y) { return static_cast<int>(px[(y * w + x) * 3 + 1]); };
  // The ghost (80 levels darker) is gone: its square shows the base photo's scene, up to
  // the little of the result's low-pass residual that the coarsest levels still mix in.
  for (int y = 40; y < 60; ++y)
    for (int x = 60; x < 80; ++x) EXPECT_NEAR(at(x, y), scene(x, y) + 2, 8) << x << "," << y;
  // Far from the mask the result image is untouched (up to the pyramid's rounding).
  for (int x = 0; x < 20; ++x) EXPECT_NEAR(at(x, 50), scene(x, 50), 2) << x;
  for (int x = 0; x < w; x += 9) EXPECT_NEAR(at(x, 2), scene(x, 2), 2) << x;
  // No seam around the mask edge: neighbours never jump by more than the scene does.
  for (int x = 1; x < w; ++x) EXPECT_LE(std::abs(at(x, 30) - at(x - 1, 30)), 4) << x;
  for (int y = 1; y < h; ++y) EXPECT_LE(std::abs(at(50, y) - at(50, y - 1)), 7) << y;
}

TEST(Deghost, SingleImagePassesThroughAndRgbeStatsAreRecomputed) {
  const int w = 64, h = 48;
  std::vector<float> rgb(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = 0.01f + 4.0f * static_cast<float>((i / 3) % w) / w;
  std::vector<std::uint8_t> rgbe(rgbe_size(w, h));
  float mn, mx, mean;
  fbuf2rgbe(w, h, 3, &mn, &mx, &mean, rgb.data(), rgbe.data());
  const std::int64_t pyr = pyram_len(w, h);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(4 * pyr * 3), 0);
  float s[20] = {}, stats[3] = {};
  ASSERT_EQ(vt_deghost(nullptr, s, 1, w, h, 0, 0, no_temp(), 0, 3, 32, 32, 16, 32, pyr, 0, nullptr, rgbe.data(),
                       nullptr, nullptr, stats, out.data()),
            h);
  float m0, m1, m2;
  hdrMinMax(w, h, rgbe.data(), &m0, &m1, &m2);
  EXPECT_NEAR(stats[1], m1, m1 * 0.02f);
  EXPECT_GT(stats[0], 0.0f);
  // Pixel values come back within the rounding of the 15-bit working scale.
  for (int x = 0; x < w; x += 7) {
    const float want = rgbe_decode(rgbe[x], rgbe[3 * w + x]);
    const float got = rgbe_decode(out[x], out[3 * w + x]);
    EXPECT_NEAR(got, want, want * 0.05f + 0.01f) << x;
  }
}

// A base photo that supplies the whole picture keeps its own radiance: it is put on the
// result's scale the way the result is, so the output stage's offset does not brighten it.
TEST(Deghost, BasePhotoKeepsItsRadiance) {
  const int w = 64, h = 64;
  const float factor = 2.0f;
  std::vector<std::uint8_t> photo(static_cast<std::size_t>(w) * h * 3);
  std::vector<float> rgb(photo.size());
  for (std::size_t i = 0; i < photo.size(); ++i) {
    photo[i] = static_cast<std::uint8_t>(60 + (i / 3) % w * 2);
    // The radiance the merge gives such a sample, in decoded units.
    rgb[i] = std::pow(photo[i] / 256.0f, 2.2f) / factor;
  }
  // The merged image holds the same radiance, its minimum well above 0, and a ghost of
  // twice the radiance in its middle columns.
  std::vector<float> merged(rgb);
  for (std::size_t i = 0; i < merged.size(); ++i)
    if ((i / 3) % w >= 24 && (i / 3) % w < 40) merged[i] *= 2.0f;
  std::vector<std::uint8_t> stack(photo.size() + rgbe_size(w, h));
  std::copy(photo.begin(), photo.end(), stack.begin());
  float mn, mx, mean;
  fbuf2rgbe(w, h, 3, &mn, &mx, &mean, merged.data(), stack.data() + photo.size());
  std::vector<std::uint8_t> mask((w * h + 7) / 8, 0xFF);
  const std::int64_t pyr = pyram_len(w, h);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(4 * pyr * 3), 0);
  float s[20] = {}, stats[3] = {};
  ASSERT_EQ(vt_deghost(nullptr, s, 2, w, h, 0, 0, no_temp(), 0, 3, 32, 32, 16, 32, pyr, 0, &factor, stack.data(),
                       nullptr, mask.data(), stats, out.data()),
            h);
  for (int x = 8; x < w - 8; x += 5) {
    const int y = 32;
    const float want = rgb[(static_cast<std::size_t>(y) * w + x) * 3 + 1];
    const float got = rgbe_decode(out[4 * w * y + w + x], out[4 * w * y + 3 * w + x]);
    EXPECT_NEAR(got / want, 1.0f, 0.04f) << x;
  }
}

TEST(Deghost, BlackMergedImageIsHandedBackUnchanged) {
  const int w = 32, h = 32;
  std::vector<std::uint8_t> stack(static_cast<std::size_t>(w) * h * 3 + rgbe_size(w, h), 0);
  const std::int64_t pyr = pyram_len(w, h);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(4 * pyr * 3), 0xCD);
  std::vector<std::uint8_t> mask((w * h + 7) / 8, 0xFF);
  float s[20] = {}, stats[3] = {7, 7, 7}, factor = 1.0f;
  EXPECT_EQ(vt_deghost(nullptr, s, 2, w, h, 0, 0, no_temp(), 0, 3, 32, 32, 16, 32, pyr, 0, &factor, stack.data(),
                       nullptr, mask.data(), stats, out.data()),
            h);
  for (std::size_t i = 0; i < rgbe_size(w, h); ++i) ASSERT_EQ(out[i], 0);
  EXPECT_EQ(stats[1], 0.0f);
  float bad = 0.0f;
  EXPECT_EQ(vt_deghost(nullptr, s, 2, w, h, 0, 0, no_temp(), 0, 3, 32, 32, 16, 32, pyr, 0, &bad, stack.data(),
                       nullptr, mask.data(), stats, out.data()),
            -1);
}

}  // namespace
}  // namespace vt
