#include "foundation/rgbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "testing/rgbe_pixels.h"

namespace vt {
namespace {

using Px = testing::RgbePixel;
using testing::rgbe_encoded;

Px pixel(const std::vector<std::uint8_t>& img, int width, int x, int y = 0) {
  return testing::rgbe_pixel(img, width, x, y);
}

std::vector<float> linear_table(int bits) {
  const int n = 1 << bits;
  std::vector<float> t(n);
  for (int i = 0; i < n; ++i) t[i] = static_cast<float>(i) / static_cast<float>(n - 1);
  return t;
}

TEST(ConvertToRgbe, DarkAndBrightPixelsBecomeGreyAtTheImageExtremes) {
  // White (c >> 8 = 255) takes the brightest encoded luminance, (4, 4, 4) the darkest.
  const std::vector<std::uint8_t> src = {255, 255, 255, 4, 4, 4, 100, 100, 100, 200, 200, 200};
  const auto table = linear_table(8);
  std::vector<std::uint8_t> out(4 * 4, 0xAB);
  ASSERT_EQ(convert_to_rgbe(8, 4, 1, 3, 12, 0, table.data(), src.data(), out.data()), 1);
  const float lo = 100.0f / 255.0f, hi = 200.0f / 255.0f;
  EXPECT_EQ(pixel(out, 4, 0), rgbe_encoded(hi, hi, hi));
  EXPECT_EQ(pixel(out, 4, 1), rgbe_encoded(lo, lo, lo));
  EXPECT_EQ(pixel(out, 4, 2), rgbe_encoded(lo, lo, lo));
  EXPECT_EQ(pixel(out, 4, 3), rgbe_encoded(hi, hi, hi));
  // Decoded values equal the linear inputs within one mantissa step.
  EXPECT_NEAR(rgbe_decode(pixel(out, 4, 3)[0], pixel(out, 4, 3)[3]), hi, hi / 128);
}

TEST(ConvertToRgbe, SixteenBitBlueIsEncodedFromTheTable) {
  // (0, 0, 65535): code 19 × 255 = 4845, 8-bit luminance 18: encoded, not blackened.
  const std::vector<std::uint16_t> src = {0, 0, 65535};
  const auto table = linear_table(16);
  std::vector<std::uint8_t> out(4);
  ASSERT_EQ(convert_to_rgbe(16, 1, 1, 3, 3, 0, table.data(), src.data(), out.data()), 1);
  EXPECT_EQ(pixel(out, 1, 0), (Px{0, 0, 128, 129}));
}

TEST(ConvertToRgbe, SwapStrideAndSamplePositions) {
  // Two rows of two RGBA pixels with a padded stride; blue first when swapRB is set.
  const std::vector<std::uint8_t> src = {
      10, 60, 200, 1, 40, 80, 120, 1, 9, 9,  //
      30, 30, 30, 1, 255, 255, 255, 255, 9, 9};
  const auto table = linear_table(8);
  std::vector<std::uint8_t> out(4 * 4);
  ASSERT_EQ(convert_to_rgbe(8, 2, 2, 4, 10, 1, table.data(), src.data(), out.data()), 2);
  // spp 4: green at (4 − 1) / 2 = 1, red (swapped) at 3, blue at 0.
  EXPECT_EQ(pixel(out, 2, 0, 0), rgbe_encoded(table[1], table[60], table[10]));
  EXPECT_EQ(pixel(out, 2, 1, 0), rgbe_encoded(table[1], table[80], table[40]));
  const float y0 = 0.3f * table[1] + 0.6f * table[60] + 0.1f * table[10];
  const float y1 = 0.3f * table[1] + 0.6f * table[80] + 0.1f * table[40];
  const float y2 = 0.3f * table[1] + 0.6f * table[30] + 0.1f * table[30];
  const float brightest = std::max(y0, std::max(y1, y2));
  EXPECT_EQ(pixel(out, 2, 0, 1), rgbe_encoded(table[1], table[30], table[30]));
  EXPECT_EQ(pixel(out, 2, 1, 1), rgbe_encoded(brightest, brightest, brightest));
}

TEST(ConvertToRgbe, ImageWithoutMidTonesStaysBlackAndWhite) {
  // No pixel has a luminance from 5 to 253: dark pixels stay black, bright ones take the
  // largest table entry (instead of grey at 1e11 and black).
  const std::vector<std::uint8_t> src = {0, 0, 0, 255, 255, 255, 3, 3, 3};
  auto table = linear_table(8);
  table[17] = 2.0f;  // the largest entry, wherever it is
  std::vector<std::uint8_t> out(4 * 3, 0xCD);
  ASSERT_EQ(convert_to_rgbe(8, 3, 1, 3, 9, 0, table.data(), src.data(), out.data()), 1);
  EXPECT_EQ(pixel(out, 3, 0), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(out, 3, 1), rgbe_encoded(2.0f, 2.0f, 2.0f));
  EXPECT_EQ(pixel(out, 3, 2), (Px{0, 0, 0, 0}));
}

TEST(ConvertToRgbe, OutOfRangeTableEntriesAreClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto table = linear_table(8);
  table[100] = nan;
  table[101] = -3.0f;
  table[102] = inf;
  // Mid-tone pixels whose red channel is NaN, negative, or +Inf.
  const std::vector<std::uint8_t> src = {100, 128, 128, 101, 128, 128, 102, 128, 128};
  std::vector<std::uint8_t> out(4 * 3);
  ASSERT_EQ(convert_to_rgbe(8, 3, 1, 3, 9, 0, table.data(), src.data(), out.data()), 1);
  EXPECT_EQ(pixel(out, 3, 0), rgbe_encoded(0.0f, table[128], table[128]));
  EXPECT_EQ(pixel(out, 3, 1), rgbe_encoded(0.0f, table[128], table[128]));
  // +Inf saturates at the largest encodable value, 255 × 2^119; its exponent byte 255 then
  // makes it the image's brightest grey.
  const float y = 0.3f * (255.0f * 0x1p119f) + 0.6f * table[128] + 0.1f * table[128];
  EXPECT_EQ(pixel(out, 3, 2), rgbe_encoded(y, y, y));
}

TEST(ConvertToRgbe, BadArguments) {
  const auto table = linear_table(8);
  std::vector<std::uint8_t> src(12), out(16);
  EXPECT_EQ(convert_to_rgbe(12, 1, 1, 3, 3, 0, table.data(), src.data(), out.data()), -1);
  EXPECT_EQ(convert_to_rgbe(8, -1, 1, 3, 3, 0, table.data(), src.data(), out.data()), -1);
  EXPECT_EQ(convert_to_rgbe(8, 1, -1, 3, 3, 0, table.data(), src.data(), out.data()), -1);
  EXPECT_EQ(convert_to_rgbe(8, 1, 1, 0, 3, 0, table.data(), src.data(), out.data()), -1);
  EXPECT_EQ(convert_to_rgbe(8, 2, 1, 3, 5, 0, table.data(), src.data(), out.data()), -1);
  EXPECT_EQ(convert_to_rgbe(8, 1, 0, 3, 3, 0, table.data(), src.data(), out.data()), 0);
}

TEST(Fbuf2Rgbe, OnePixelWorkedExample) {
  const float src[4] = {1.0f, 0.5f, 0.25f, 7.0f};
  std::vector<std::uint8_t> out(4);
  float lo = 0, hi = 0, avg = 0;
  ASSERT_EQ(fbuf2rgbe(1, 1, 4, &lo, &hi, &avg, src, out.data()), 1);
  EXPECT_EQ(pixel(out, 1, 0), (Px{128, 64, 32, 129}));
  EXPECT_FLOAT_EQ(lo, 160.0f);
  EXPECT_FLOAT_EQ(hi, 160.0f);
  EXPECT_FLOAT_EQ(avg, 160.0f);
}

TEST(Fbuf2Rgbe, GreyInputAndStatistics) {
  // spp 2: the first sample is grey, the second ignored. A black pixel counts for the mean
  // but not for the minimum.
  const float src[6] = {2.0f, 99.0f, 0.0f, 99.0f, 0.5f, -1.0f};
  std::vector<std::uint8_t> out(12);
  float lo = 0, hi = 0, avg = 0;
  ASSERT_EQ(fbuf2rgbe(3, 1, 2, &lo, &hi, &avg, src, out.data()), 1);
  EXPECT_EQ(pixel(out, 3, 0), (Px{128, 128, 128, 130}));
  EXPECT_EQ(pixel(out, 3, 1), (Px{0, 0, 0, 0}));
  EXPECT_EQ(pixel(out, 3, 2), (Px{128, 128, 128, 128}));
  EXPECT_FLOAT_EQ(lo, 0.5f * 256);
  EXPECT_FLOAT_EQ(hi, 2.0f * 256);
  EXPECT_FLOAT_EQ(avg, 2.5f * 256 / 3);
}

TEST(Fbuf2Rgbe, NegativeNanAndHugeComponentsAreClamped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float src[9] = {-1.0f, nan, 1.0f, inf, 0.0f, 0.0f, 0x1p127f, 0x1p127f, 0x1p127f};
  std::vector<std::uint8_t> out(12);
  float lo = 0, hi = 0, avg = 0;
  ASSERT_EQ(fbuf2rgbe(3, 1, 3, &lo, &hi, &avg, src, out.data()), 1);
  EXPECT_EQ(pixel(out, 3, 0), (Px{0, 0, 128, 129}));
  EXPECT_EQ(pixel(out, 3, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(pixel(out, 3, 2), (Px{255, 255, 255, 255}));
  EXPECT_TRUE(std::isfinite(hi));
  EXPECT_TRUE(std::isfinite(avg));
}

TEST(Fbuf2Rgbe, EmptyAndBadSizes) {
  float lo = 1, hi = 1, avg = 5;
  std::uint8_t out[4] = {};
  const float src[3] = {};
  EXPECT_EQ(fbuf2rgbe(4, 0, 3, &lo, &hi, &avg, src, out), 0);
  EXPECT_FLOAT_EQ(lo, 2.56e10f);
  EXPECT_EQ(hi, 0.0f);
  lo = hi = 1;
  EXPECT_EQ(fbuf2rgbe(4, -2, 3, &lo, &hi, &avg, src, out), 0);
  EXPECT_FLOAT_EQ(lo, 2.56e10f);
  // Width 0: no pixel, the mean is not written.
  EXPECT_EQ(fbuf2rgbe(0, 3, 3, &lo, &hi, &avg, src, out), 3);
  EXPECT_EQ(avg, 5.0f);
  EXPECT_EQ(fbuf2rgbe(-1, 1, 3, &lo, &hi, &avg, src, out), -1);
  EXPECT_EQ(fbuf2rgbe(1, 1, 0, &lo, &hi, &avg, src, out), -1);
}

// A 3 × 1 RgbeImage: (1, 1, 1), (0.5, 0.5, 0.5) and black.
std::vector<std::uint8_t> small_hdr() {
  return {128, 64, 9, 128, 64, 9, 128, 64, 9, 129, 129, 0};
}

TEST(HdrMinMax, StatisticsScale) {
  float lo = 0, hi = 0, avg = 0;
  const auto img = small_hdr();
  hdrMinMax(3, 1, img.data(), &lo, &hi, &avg);
  EXPECT_FLOAT_EQ(lo, 128.0f);  // 256 × 0.5
  EXPECT_FLOAT_EQ(hi, 256.0f);  // 256 × 1.0
  EXPECT_FLOAT_EQ(avg, 192.0f);
}

TEST(HdrMinMax, ExtremesOnlyFromMiddleExponents) {
  // Every pixel at E = 210: the mean counts them, the extremes keep their start values,
  // and hdr2cgbuf refuses the image.
  std::vector<std::uint8_t> img = {200, 200, 200, 200, 200, 200, 210, 210};
  float lo = 0, hi = 0, avg = 0;
  hdrMinMax(2, 1, img.data(), &lo, &hi, &avg);
  EXPECT_FLOAT_EQ(lo, 1e11f);
  EXPECT_EQ(hi, 0.0f);
  EXPECT_FLOAT_EQ(avg, 200.0f * std::ldexp(1.0f, 82));
  std::vector<float> rgba(8);
  EXPECT_EQ(hdr2cgbuf(2, 1, img.data(), rgba.data()), -1);

  hdrMinMax(3, 0, img.data(), &lo, &hi, &avg);
  EXPECT_FLOAT_EQ(lo, 1e11f);
  EXPECT_EQ(hi, 0.0f);
  EXPECT_EQ(avg, 0.0f);
}

TEST(Hdr2Cgbuf, NormalisesAndKeepsAlpha) {
  const auto img = small_hdr();
  std::vector<float> rgba(12, 7.0f);
  ASSERT_EQ(hdr2cgbuf(3, 1, img.data(), rgba.data()), 1);
  const std::vector<float> want = {1, 1, 1, 7, 0, 0, 0, 7, 0, 0, 0, 7};
  EXPECT_EQ(rgba, want);
  EXPECT_EQ(hdr2cgbuf(-1, 1, img.data(), rgba.data()), -1);
}

TEST(ColorPlanes, EightAndSixteenBit) {
  DimParam dp;
  init_dim_param(&dp);
  dp[kDimWidth] = 2;
  dp[kDimHeight] = 1;
  std::uint8_t img8[6] = {1, 2, 3, 4, 5, 6}, scratch8[6];
  ASSERT_EQ(rgb_interleaved2color_planes(scratch8, img8, dp), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(img8, img8 + 6), (std::vector<std::uint8_t>{1, 4, 2, 5, 3, 6}));

  dp[kDimBitsOut] = 16;
  dp[kDimSwapRB] = 1;
  dp[kDimSpp] = 4;
  std::uint16_t img16[8] = {1, 2, 3, 400, 5, 6, 7, 800}, scratch16[8];
  ASSERT_EQ(rgb_interleaved2color_planes(scratch16, img16, dp), 1);
  // Swapped: red is the last sample; green at (4 − 1) / 2 = 1.
  EXPECT_EQ(std::vector<std::uint16_t>(img16, img16 + 6), (std::vector<std::uint16_t>{400, 800, 2, 6, 1, 5}));
}

TEST(ColorPlanes, OtherDepthsAndGreyAreLeftAlone) {
  DimParam dp;
  init_dim_param(&dp);
  dp[kDimWidth] = 2;
  dp[kDimHeight] = 1;
  dp[kDimBitsOut] = 32;
  std::uint8_t img[6] = {1, 2, 3, 4, 5, 6}, scratch[6];
  EXPECT_EQ(rgb_interleaved2color_planes(scratch, img, dp), -2);
  // One sample per pixel: three planes would not fit into the image.
  dp[kDimBitsOut] = 8;
  dp[kDimSpp] = 1;
  EXPECT_EQ(rgb_interleaved2color_planes(scratch, img, dp), -1);
  EXPECT_EQ(std::vector<std::uint8_t>(img, img + 6), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(Pix96to32, PixelEncoding) {
  std::uint8_t row[4 * 4] = {};
  pix96to32(256.0f, 128.0f, 64.0f, 4, 8, 12, 1, row);
  EXPECT_EQ(row[1], 128);
  EXPECT_EQ(row[5], 64);
  EXPECT_EQ(row[9], 32);
  EXPECT_EQ(rgbe_decode(row[1], row[13]), 1.0f);  // statistics scale 256 decodes to 1
  pix96to32(0.0f, 0.0f, 0.0f, 4, 8, 12, 2, row);
  EXPECT_EQ(row[14], 0);
  pix96to32(2e9f, 1.0f, 1.0f, 4, 8, 12, 3, row);
  EXPECT_EQ(row[15], 255);
  EXPECT_EQ(row[3], 255);
}

TEST(Rgbe2fp, Normalising) {
  // Uniform image: the 99.5th percentile equals the minimum, so the values stay as they are.
  const int w = 4, h = 4;
  std::vector<std::uint8_t> rgbe(rgbe_size(w, h), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) rgbe[4 * w * y + c * w + x] = 128;
      rgbe[4 * w * y + 3 * w + x] = 129;  // 128 × 2^-7 = 1
    }
  std::vector<float> a(static_cast<std::size_t>(3 * w * h)), b(a.size());
  ASSERT_EQ(rgbe2fp(w, h, 3 * w, 1, 0, rgbe.data(), a.data()), h);
  ASSERT_EQ(rgbe2fp(w, h, 3 * w, 0, 0, rgbe.data(), b.data()), h);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], 1.0f);
  // A range: the darkest pixel maps to 0, nothing below 0; values above hi are not clamped.
  for (int x = 0; x < w; ++x) rgbe[3 * w + x] = static_cast<std::uint8_t>(127 + x);
  ASSERT_EQ(rgbe2fp(w, h, 3 * w, 1, 0, rgbe.data(), a.data()), h);
  float lowest = 1e9f;
  for (float v : a) {
    EXPECT_GE(v, 0.0f);
    lowest = std::min(lowest, v);
  }
  EXPECT_EQ(lowest, 0.0f);
}

}  // namespace
}  // namespace vt
