#include "foundation/levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "foundation/colour.h"
#include "testing/support.h"

namespace vt {
namespace {

template <class T>
std::vector<T> noise(int h, int stride, int shift) {
  std::vector<T> v(static_cast<size_t>(stride) * h);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>((i * 2654435761u) >> shift);
  return v;
}

// Runs levels on a row of grey pixels 0..n−1 and returns the output of each.
std::vector<int> levels_of_greys(int bits, float ig, float b, float wp, float og, float sat) {
  const int n = bits == 8 ? 256 : 65536;
  std::vector<std::uint16_t> in16(3 * n), out16(3 * n);
  std::vector<std::uint8_t> in8(3 * n), out8(3 * n);
  for (int i = 0; i < 3 * n; ++i) {
    in16[i] = static_cast<std::uint16_t>(i / 3);
    in8[i] = static_cast<std::uint8_t>(i / 3);
  }
  const void* in = bits == 8 ? static_cast<const void*>(in8.data()) : in16.data();
  void* out = bits == 8 ? static_cast<void*>(out8.data()) : out16.data();
  EXPECT_EQ(adjustImageLevels(1, n, 1, 0, 0, 3 * n, ig, b, wp, og, sat, 3 * n, bits, bits, in, out), 1);
  std::vector<int> r(n);
  for (int i = 0; i < n; ++i) r[i] = bits == 8 ? out8[3 * i + 1] : out16[3 * i + 1];
  return r;
}

TEST(Levels, WorkedCurves) {
  for (int bits : {8, 16}) {
    const auto id = levels_of_greys(bits, 1, 0, 100, 1, 100);
    for (int i = 0; i < static_cast<int>(id.size()); ++i) ASSERT_EQ(id[i], i) << bits;
  }
  const auto g2 = levels_of_greys(8, 1, 0, 100, 2, 100);
  EXPECT_EQ(g2[0], 0);
  EXPECT_EQ(g2[64], 128);
  EXPECT_EQ(g2[255], 255);  // (255 / 256)^0.5 × 256 = 255.5, truncated
  // The second pseudo-exposure's curve: lifted values below 51 go to 0.
  const auto fake = levels_of_greys(8, 2.2f, 20, 100, 1.7f, 130);
  EXPECT_EQ(fake[7], 0);   // lifted to 49.9
  EXPECT_GT(fake[8], 0);   // lifted to 53.0
  for (int i = 1; i < 256; ++i) EXPECT_GE(fake[i], fake[i - 1]);
  EXPECT_EQ(fake[255], 255);
}

TEST(Levels, SaturationSwapAndDepths) {
  // One BGR 16-bit pixel: input swap reads red from sample 2; output not swapped.
  const std::uint16_t bgr[3] = {10000, 20000, 50000};
  std::uint16_t out[3];
  ASSERT_EQ(adjustImageLevels(1, 1, 1, 1, 0, 3, 1, 0, 100, 1, 100, 3, 16, 16, bgr, out), 1);
  EXPECT_EQ(out[0], 50000);
  EXPECT_EQ(out[2], 10000);
  // 8-bit output of 16-bit input takes the high byte.
  std::uint8_t o8[3];
  ASSERT_EQ(adjustImageLevels(1, 1, 1, 0, 1, 3, 1, 0, 100, 1, 100, 3, 16, 8, bgr, o8), 1);
  EXPECT_EQ(o8[2], 10000 >> 8);
  EXPECT_EQ(o8[0], 50000 >> 8);
  // Saturation 0 % makes the pixel grey at its lightness.
  ASSERT_EQ(adjustImageLevels(1, 1, 1, 0, 0, 3, 1, 0, 100, 1, 0, 3, 16, 16, bgr, out), 1);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[1], out[2]);
  EXPECT_NEAR(out[0], 30000, 2);
  // 200 % saturation pushes the channels apart (clamped to the range).
  ASSERT_EQ(adjustImageLevels(1, 1, 1, 0, 0, 3, 1, 0, 100, 1, 200, 3, 16, 16, bgr, out), 1);
  EXPECT_LT(out[0], 10000);
  EXPECT_GT(out[2], 50000);
}

TEST(Levels, OneThreadEqualsManyAndFailures) {
  const int w = 17, h = 41, is = 3 * w + 4, os = 3 * w + 2;
  const auto s16 = noise<std::uint16_t>(h, is, 16);
  const auto s8 = noise<std::uint8_t>(h, is, 24);
  for (int bits : {8, 16}) {
    const void* src = bits == 8 ? static_cast<const void*>(s8.data()) : s16.data();
    std::vector<std::uint16_t> one(static_cast<size_t>(os) * h, 7), many(one.size(), 7);
    ASSERT_EQ(adjustImageLevels(1, w, h, 1, 0, is, 1.3f, 5, 90, 0.8f, 140, os, bits, 16, src, one.data()), h);
    ASSERT_EQ(adjustImageLevels(6, w, h, 1, 0, is, 1.3f, 5, 90, 0.8f, 140, os, bits, 16, src, many.data()), h);
    EXPECT_EQ(one, many);
    EXPECT_EQ(one[3 * w], 7);  // stride padding untouched
    ASSERT_EQ(adjustImageExposure(1, w, h, 0, 1, is, 0.7f, 2.2f, os, bits, 16, src, one.data()), h);
    ASSERT_EQ(adjustImageExposure(5, w, h, 0, 1, is, 0.7f, 2.2f, os, bits, 16, src, many.data()), h);
    EXPECT_EQ(one, many);
    {
      testing::AllocFailureScope fail(1);
      std::vector<std::uint16_t> none(one.size(), 9);
      EXPECT_EQ(adjustImageLevels(4, w, h, 0, 0, is, 1, 0, 100, 1, 100, os, bits, 16, src, none.data()), -4);
      EXPECT_EQ(adjustImageExposure(4, w, h, 0, 0, is, 1, 2.2f, os, bits, 16, src, none.data()), h);
      EXPECT_EQ(none[0 + 3 * w], 9);
    }
  }
  std::uint8_t px[3] = {};
  EXPECT_EQ(adjustImageLevels(1, 1, 1, 0, 0, 3, 1, 0, 100, 1, 100, 3, 12, 8, px, px), -2);
  EXPECT_EQ(adjustImageExposure(1, 1, 1, 0, 0, 3, 1, 2.2f, 3, 8, 32, px, px), -2);
}

TEST(Exposure, BlackCapAndSpread) {
  const std::uint8_t black[3] = {0, 0, 0};
  std::uint8_t out[3] = {1, 1, 1};
  ASSERT_EQ(adjustImageExposure(1, 1, 1, 0, 0, 3, 3.0f, 2.2f, 3, 8, 8, black, out), 1);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[2], 0);
  // A mid grey already reaches L* = 100 at offset 2: larger offsets change nothing.
  const std::uint16_t grey[3] = {30000, 30000, 30000};
  std::uint16_t a[3], b[3];
  adjustImageExposure(1, 1, 1, 0, 0, 3, 2.0f, 2.2f, 3, 16, 16, grey, a);
  adjustImageExposure(1, 1, 1, 0, 0, 3, 6.0f, 2.2f, 3, 16, 16, grey, b);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[1]);

  // A strong red brightened (gamma 1, offset 0.3): red reaches 342 and gives half of its
  // excess to each of green (67.4) and blue (61.4), which stay below the maximum.
  const std::uint8_t red[3] = {230, 30, 30};
  adjustImageExposure(1, 1, 1, 0, 0, 3, 0.3f, 1.0f, 3, 8, 8, red, out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 110);
  EXPECT_EQ(out[2], 104);
  // Offset 0.5 on (240, 60, 60): green then passes the maximum too and its share to red
  // stops at the maximum; blue ends above it and all three end at 255.
  const std::uint8_t pink[3] = {240, 60, 60};
  adjustImageExposure(1, 1, 1, 0, 0, 3, 0.5f, 1.0f, 3, 8, 8, pink, out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2], 255);
}

struct Reports {
  static std::vector<float>& seen() {
    static std::vector<float> v;
    return v;
  }
  static int stopAt;
  static void cb(int* stop, float f) {
    seen().push_back(f);
    if (static_cast<int>(seen().size()) == stopAt) *stop = 1;
  }
};
int Reports::stopAt = 0;

TEST(FakeExposures, FourImagesReportsAndFailures) {
  const int w = 9, h = 7;
  const auto src = noise<std::uint16_t>(h, 3 * w, 16);
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = w;
  d[kDimHeight] = h;
  d[kDimBitsIn] = 16;
  d[kDimBitsOut] = 8;
  d[kDimStrideIn] = 3 * w;
  const size_t img = 3 * w * h;

  Reports::seen().clear();
  Reports::stopAt = 0;
  std::vector<std::uint8_t> out(4 * img, 0xEE);
  ASSERT_EQ(createFakeExposures(3, Reports::cb, src.data(), out.data(), d), 4);
  EXPECT_EQ(Reports::seen(), (std::vector<float>{1 / 9.0f, 2 / 9.0f, 3 / 9.0f, 4 / 9.0f, 5 / 9.0f, 6 / 9.0f}));
  // Image 1 is the levels (1, 0, 100, 2, 100); image 3 is exposure 0.5 then the levels.
  std::vector<std::uint8_t> ref1(img), ref(img);
  adjustImageLevels(1, w, h, 0, 0, 3 * w, 1, 0, 100, 2, 100, 3 * w, 16, 8, src.data(), ref1.data());
  EXPECT_TRUE(std::equal(ref1.begin(), ref1.end(), out.begin()));
  adjustImageExposure(1, w, h, 0, 0, 3 * w, 0.5f, 2.2f, 3 * w, 16, 8, src.data(), ref.data());
  adjustImageLevels(1, w, h, 0, 0, 3 * w, 1, 20, 100, 1.7f, 130, 3 * w, 8, 8, ref.data(), ref.data());
  EXPECT_TRUE(std::equal(ref.begin(), ref.end(), out.begin() + 2 * img));
  // The same four images whatever the thread count.
  std::vector<std::uint8_t> single(4 * img, 0);
  ASSERT_EQ(createFakeExposures(1, nullptr, src.data(), single.data(), d), 4);
  EXPECT_EQ(single, out);
  // Brightness increases from image to image on average.
  long sum[4] = {};
  for (int k = 0; k < 4; ++k)
    for (size_t i = 0; i < img; ++i) sum[k] += out[k * img + i];
  EXPECT_LT(sum[2], sum[3]);

  // Stop at the first report: image 1 made, image 2 untouched.
  Reports::seen().clear();
  Reports::stopAt = 1;
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(createFakeExposures(1, Reports::cb, src.data(), out.data(), d), -5);
  EXPECT_EQ(Reports::seen().size(), 1u);
  EXPECT_TRUE(std::equal(ref1.begin(), ref1.end(), out.begin()));
  EXPECT_EQ(out[img], 0xEE);

  // Out of memory in the first exposure (third table): −4, not 4.
  Reports::seen().clear();
  Reports::stopAt = 0;
  {
    testing::AllocFailureScope fail(3);
    EXPECT_EQ(createFakeExposures(1, Reports::cb, src.data(), out.data(), d), -4);
  }
  EXPECT_EQ(Reports::seen().size(), 2u);

  // 8-bit input with 16-bit output is refused before anything is written.
  d[kDimBitsIn] = 8;
  d[kDimBitsOut] = 16;
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(createFakeExposures(1, nullptr, src.data(), out.data(), d), -2);
  EXPECT_EQ(out[0], 0xEE);
}

TEST(RawToneCurve, ToeShoulderAndDepths) {
  std::vector<std::uint16_t> px = {0, static_cast<std::uint16_t>(0.069 * 65535),
                                   static_cast<std::uint16_t>(0.071 * 65535), 30000,
                                   static_cast<std::uint16_t>(0.899 * 65535),
                                   static_cast<std::uint16_t>(0.901 * 65535)};
  ASSERT_EQ(enhanceRawConvertedImage(2, 1, 16, px.data(), 1.0f), 65536);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px[1], 0);
  EXPECT_GT(px[2], 0);
  EXPECT_GT(px[3], px[2]);
  EXPECT_LT(px[4], 65535);
  EXPECT_EQ(px[5], 65535);
  // 8-bit pixels are widened, mapped and narrowed.
  std::vector<std::uint8_t> p8 = {0, 17, 18, 117, 229, 231};
  ASSERT_EQ(enhanceRawConvertedImage(2, 1, 8, p8.data(), 1.0f), 65536);
  EXPECT_EQ(p8[0], 0);
  EXPECT_EQ(p8[1], 0);  // 17 × 256 / 65535 < 0.07
  EXPECT_GT(p8[2], 0);
  EXPECT_EQ(p8[5], 255);
  // Another scale: no toe, shoulder at 1, exponent 1 / 2.4.
  std::vector<std::uint16_t> s = {0, 40000, 50000, 0, 0, 0};
  ASSERT_EQ(enhanceRawConvertedImage(2, 1, 16, s.data(), 2.0f), 65536);
  EXPECT_EQ(s[2], 65535);  // 2 × (50000 / 65535)^2.2 > 1
  EXPECT_LT(s[1], 65535);
  EXPECT_NEAR(s[1], 55636, 1);  // (2 × (40000 / 65535)^2.2)^(1 / 2.4) × 65535
  std::vector<std::uint16_t> keep = {123, 456, 789, 1, 2, 3};
  {
    testing::AllocFailureScope fail(1);
    EXPECT_EQ(enhanceRawConvertedImage(2, 1, 16, keep.data(), 1.0f), -4);
  }
  EXPECT_EQ(keep[0], 123);
  EXPECT_EQ(enhanceRawConvertedImage(2, 1, 12, keep.data(), 1.0f), -2);
}

}  // namespace
}  // namespace vt
