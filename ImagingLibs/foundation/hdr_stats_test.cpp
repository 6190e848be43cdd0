#include "foundation/hdr_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "foundation/rgbe.h"
#include "testing/radiance_loader.h"
#include "testing/support.h"

namespace vt {
namespace {

// HdrStats prepared for float input with `spp` samples per pixel; slots 2..9 preset to 99.
std::vector<float> float_stats(int spp) {
  std::vector<float> s(10, 99.0f);
  s[0] = 32.0f;
  s[1] = static_cast<float>(spp);
  return s;
}

TEST(LogMinMaxMoy, PercentilesOfALogRamp) {
  // 100 × 100 grey floats with ln Y = i / 1000: every pixel is sampled (step 1).
  const int w = 100, h = 100;
  std::vector<float> px(w * h);
  for (int i = 0; i < w * h; ++i) px[i] = static_cast<float>(std::exp(i / 1000.0));
  auto s = float_stats(1);
  ASSERT_EQ(logMinMaxMoy(w, h, nullptr, px.data(), s.data()), h);
  EXPECT_NEAR(s[0], 0.0f, 1e-6);
  EXPECT_NEAR(s[1], 9.999f, 1e-5);
  EXPECT_NEAR(s[2], 4.9995f, 1e-4);
  const float binWidth = 9.999f / 65536;
  EXPECT_NEAR(s[3], 5.000f, 2 * binWidth);  // the 5,001st smallest of 10,000
  EXPECT_NEAR(s[4], 9.950f, 2 * binWidth);
  EXPECT_NEAR(s[5], 3.333f, 2 * binWidth);
  EXPECT_EQ(s[6], 99.0f);
}

TEST(LogMinMaxMoy, RgbeInputUsesTheExponentTable) {
  // (128, 128, 128) at E = 129 decodes to 1, at E = 136 to 128; E = 0 is skipped.
  const std::vector<std::uint8_t> img = {128, 128, 7, 128, 128, 7, 128, 128, 7, 129, 136, 0};
  float table[256];
  exp_lut(table, -8);
  std::vector<float> s(10, 0.0f);
  ASSERT_EQ(logMinMaxMoy(3, 1, table, img.data(), s.data()), 1);
  EXPECT_NEAR(s[0], 0.0f, 1e-6);
  EXPECT_NEAR(s[1], std::log(128.0f), 1e-5);
  EXPECT_NEAR(s[2], std::log(128.0f) / 2, 1e-5);
}

TEST(LogMinMaxMoy, DarkEqualAndEmptyImages) {
  {  // Every lit pixel below 1: slot 1 stays 0; the histogram runs and 3..5 equal the minimum.
    std::vector<float> px = {0.5f, 0.5f, 0.5f, 0.0f};
    auto s = float_stats(1);
    ASSERT_EQ(logMinMaxMoy(2, 2, nullptr, px.data(), s.data()), 2);
    EXPECT_NEAR(s[0], std::log(0.5f), 1e-6);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_NEAR(s[2], std::log(0.5f), 1e-6);
    EXPECT_EQ(s[3], s[0]);
    EXPECT_EQ(s[4], s[0]);
    EXPECT_EQ(s[5], s[0]);
  }
  {  // One luminance of 2 (RGB input): minimum = maximum, so no histogram: slot 5 unchanged.
    std::vector<float> px = {2, 2, 2, 2, 2, 2};
    auto s = float_stats(3);
    ASSERT_EQ(logMinMaxMoy(2, 1, nullptr, px.data(), s.data()), 1);
    EXPECT_NEAR(s[0], std::log(2.0f), 1e-6);
    EXPECT_EQ(s[1], s[0]);
    EXPECT_EQ(s[3], s[2]);
    EXPECT_EQ(s[4], s[1]);
    EXPECT_EQ(s[5], 99.0f);
  }
  {  // All-black RgbeImage, and zero rows.
    float table[256];
    exp_lut(table, -8);
    const std::vector<std::uint8_t> img(4 * 6, 0);
    std::vector<float> s(10, 5.0f);
    EXPECT_EQ(logMinMaxMoy(3, 2, table, img.data(), s.data()), 2);
    EXPECT_FLOAT_EQ(s[0], 1e11f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_EQ(s[2], 0.0f);
    std::vector<float> z(10, 5.0f);
    EXPECT_EQ(logMinMaxMoy(3, 0, table, img.data(), z.data()), 0);
    EXPECT_FLOAT_EQ(z[0], 1e11f);
    EXPECT_EQ(z[1], 0.0f);
    EXPECT_EQ(z[2], 0.0f);
    EXPECT_EQ(logMinMaxMoy(-1, 2, table, img.data(), z.data()), -1);
  }
}

TEST(LogMinMaxMoy, NonFiniteFloatsAreSkipped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> px = {nan, inf, -inf, 1.0f, 4.0f, 3e38f};
  auto s = float_stats(1);
  ASSERT_EQ(logMinMaxMoy(6, 1, nullptr, px.data(), s.data()), 1);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(s[i])) << i;
  EXPECT_NEAR(s[0], 0.0f, 1e-6);
}

TEST(LogMinMaxMoy, SampleBufferFailureLeavesTheRecord) {
  std::vector<float> px = {1.0f, 2.0f};
  auto s = float_stats(1);
  const auto before = s;
  {
    testing::AllocFailureScope fail(1);
    EXPECT_EQ(logMinMaxMoy(2, 1, nullptr, px.data(), s.data()), -4);
  }
  EXPECT_EQ(s, before);
  {  // Only the histogram fails: slots 3..5 as without the histogram step.
    testing::AllocFailureScope fail(2);
    EXPECT_EQ(logMinMaxMoy(2, 1, nullptr, px.data(), s.data()), 1);
  }
  EXPECT_EQ(s[3], s[2]);
  EXPECT_EQ(s[4], s[1]);
  EXPECT_EQ(s[5], 99.0f);
}

TEST(Percentile, Targets) {
  const int h[3] = {5, 3, 2};
  EXPECT_EQ(percentile(10, 3, h, 1.0f), 3);   // target equals the total: no bin exceeds it
  EXPECT_EQ(percentile(10, 3, h, 0.1f), 0);   // target 1, below the first bin
  EXPECT_EQ(percentile(10, 3, h, 0.5f), 1);   // running 5 is not above 5, 8 is
  EXPECT_EQ(percentile(10, 0, h, 0.5f), 0);
  EXPECT_EQ(percentile(10, 3, h, -2.0f), 0);
  EXPECT_EQ(percentile(10, 3, h, std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(LogHisto, EndBinsAndRange) {
  std::vector<int> h(4, 0);
  const float v[5] = {0.0f, 1.0f, -5.0f, 9.0f, 0.5f};
  EXPECT_EQ(log_histo(5, 4, v, h.data(), 0.0f, 1.0f), 1);
  // scale 3: 0 → 0, 1 (= max) → 3, −5 → 0, 9 → 3, 0.5 → 1.
  EXPECT_EQ(h, (std::vector<int>{2, 1, 0, 2}));
  EXPECT_EQ(log_histo(5, 4, v, h.data(), 1.0f, 1.0f), -1);
  EXPECT_EQ(log_histo(5, 4, v, h.data(), 2.0f, 1.0f), -1);
  EXPECT_EQ(h, (std::vector<int>{2, 1, 0, 2}));
}

TEST(Histo4Preview, Runs) {
  std::vector<int> h(1024, 0);
  const std::uint8_t px[8] = {10, 20, 30, 0, 255, 255, 255, 0};
  EXPECT_EQ(histo4preview(2, 1, 4, px, h.data()), 2);
  // Green at (4 − 1) / 2 = 1, blue at 3: (10, 20, 0) → (540 + 3660) >> 8 = 16.
  EXPECT_EQ(h[16], 1);
  EXPECT_EQ(h[(54 * 255 + 183 * 255) >> 8], 1);
  EXPECT_EQ(h[256 + 10], 1);
  EXPECT_EQ(h[512 + 20], 1);
  EXPECT_EQ(h[768 + 0], 2);
  EXPECT_EQ(histo4preview(0, 5, 3, px, h.data()), 0);
  EXPECT_EQ(histo4preview(-1, 5, 3, px, h.data()), -1);
}

TEST(HistoMax4Display, IgnoresTallBins) {
  std::vector<int> h(256, 0);
  h[0] = 10;
  h[1] = 60;
  h[2] = 49;
  h[3] = 50;
  EXPECT_EQ(histo_max4display(1000, h.data()), 49);  // limit 50; 50 is not below it
  std::vector<int> tall(256, 100);
  EXPECT_EQ(histo_max4display(1000, tall.data()), 1);
}

TEST(AverageImages, WorkedExampleAndDepths) {
  // Uniform 8-bit grey 100 → 25,600; the second image (stride with padding) grey 200.
  const int w = 3, h = 2, stride = 10;
  std::vector<std::uint8_t> stack(2 * h * stride, 0);
  for (int img = 0; img < 2; ++img)
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * 3; ++i) stack[img * h * stride + i + y * w * 3] = img ? 200 : 100;
  int res[2] = {-1, -1};
  EXPECT_EQ(average_images(2, w, h, stride, 3, 8, stack.data(), res), h);
  EXPECT_EQ(res[0], 25600);
  EXPECT_EQ(res[1], 51200);

  // 16-bit: measured on the high bytes, in the same range as 8 bits (1000 >> 8 = 3,
  // 3000 >> 8 = 11): mean luma 7, not the 16-bit mean × 256 that no estimate could rank.
  std::vector<std::uint16_t> s16 = {1000, 1000, 1000, 3000, 3000, 3000};
  EXPECT_EQ(average_images(1, 2, 1, 6, 3, 16, s16.data(), res), 1);
  EXPECT_EQ(res[0], 7 * 256);

  EXPECT_EQ(average_images(1, 2, 1, 6, 3, 12, s16.data(), res), 0);
  EXPECT_EQ(res[0], 0);
  EXPECT_EQ(average_images(0, 2, 1, 6, 3, 8, s16.data(), res), 0);
  EXPECT_EQ(average_images(1, 2, 1, 5, 3, 8, s16.data(), res), -1);
  EXPECT_EQ(average_images(1, 2, -1, 6, 3, 8, s16.data(), res), -1);
}

TEST(AverageImages, LargeImageMeanIsExact) {
  // 12 million grey pixels: a single-precision running sum stops growing correctly long
  // before the end; the mean must still be exact.
  const int w = 4000, h = 3000;
  std::vector<std::uint8_t> img(static_cast<std::size_t>(w) * h, 77);
  int res = 0;
  EXPECT_EQ(average_images(1, w, h, w, 1, 8, img.data(), &res), h);
  EXPECT_EQ(res, 77 * 256);
}


// The statistics without the mean are logMinMaxMoy's, bit for bit, whatever the image: small
// and large (sampled every pixel, or every n-th), dark, unlit, with unlit pixels on sampled
// positions, and the bundled Radiance photo.
TEST(LogMinMaxPercentiles, SameAsLogMinMaxMoy) {
  struct Case {
    const char* name;
    int w, h;
    int kind;  // 0 noise over 20 stops, 1 every pixel below 1, 2 nothing lit, 3 every 3rd pixel unlit, 4 one value
  };
  const Case cases[] = {{"one pixel", 1, 1, 0},     {"small", 37, 29, 0},      {"sampled every 4th", 400, 301, 0},
                        {"dark", 250, 250, 1},      {"unlit", 64, 48, 2},      {"holes", 333, 211, 3},
                        {"flat", 300, 200, 4},      {"empty", 0, 5, 0},        {"wide", 5001, 17, 0}};
  float table[256];
  exp_lut(table, -8);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> img(4 * static_cast<std::size_t>(c.w) * c.h);
    std::uint32_t seed = static_cast<std::uint32_t>(c.w * 31 + c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const float v = c.kind == 1   ? 0.001f * (1 + (seed >> 28))
                        : c.kind == 2 ? 0.0f
                        : c.kind == 4 ? 3.0f
                                      : std::exp2(-10.0f + 20.0f * static_cast<float>(seed >> 8) / 16777216.0f);
        std::uint8_t q[4];
        rgbe_encode(v, v * 0.7f, v * 0.4f, q);
        if (c.kind == 3 && (y * c.w + x) % 3 == 0) q[0] = q[1] = q[2] = q[3] = 0;
        for (int p = 0; p < 4; ++p) img[4 * static_cast<std::size_t>(c.w) * y + p * c.w + x] = q[p];
      }
    std::vector<float> all(10, 0.0f), fast(10, 7.0f);
    ASSERT_EQ(logMinMaxMoy(c.w, c.h, table, img.data(), all.data()), c.h) << c.name;
    ASSERT_EQ(logMinMaxPercentiles(c.w, c.h, table, img.data(), fast.data()), c.h) << c.name;
    for (int i : {0, 1, 4, 5}) EXPECT_EQ(fast[i], all[i]) << c.name << " slot " << i;
    if (all[0] < all[1]) {
      EXPECT_EQ(fast[3], all[3]) << c.name;
    }
    EXPECT_EQ(fast[2], 0.0f) << c.name;
  }

  testing::RadianceImage photo;
  std::string error;
  ASSERT_TRUE(testing::load_radiance(testing::data_path("hdr/Tigers.hdr"), &photo, &error)) << error;
  std::vector<float> all(10, 0.0f), fast(10, 0.0f);
  ASSERT_EQ(logMinMaxMoy(photo.width, photo.height, table, photo.rgbe.data(), all.data()), photo.height);
  ASSERT_EQ(logMinMaxPercentiles(photo.width, photo.height, table, photo.rgbe.data(), fast.data()), photo.height);
  for (int i : {0, 1, 3, 4, 5}) EXPECT_EQ(fast[i], all[i]) << "photo slot " << i;
}

}  // namespace
}  // namespace vt
