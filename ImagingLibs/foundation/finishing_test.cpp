#include "foundation/finishing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "foundation/colour.h"
#include "testing/support.h"

namespace vt {
namespace {

std::vector<std::uint16_t> identity_curve() {
  std::vector<std::uint16_t> c(65536);
  for (int i = 0; i < 65536; ++i) c[i] = static_cast<std::uint16_t>(i);
  return c;
}

// A photo-like test image: smooth gradients with a sharp-edged block and some texture.
template <class T>
std::vector<T> test_image(int w, int h, int spp, int stride, int bits) {
  std::vector<T> v(static_cast<size_t>(stride) * h, 0);
  const int top = bits == 8 ? 255 : 65535;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) {
        int val = (x * 977 + y * 613 + c * 4001 + ((x * y * 31) % 97) * 40) % 60000;
        if (x > w / 3 && x < w / 2 && y > h / 4) val = c == 0 ? 58000 : 9000;
        v[static_cast<size_t>(y) * stride + x * spp + c] = static_cast<T>(static_cast<long>(val) * top / 60000);
      }
  return v;
}

TEST(PostAdj, NeutralSettingsLeaveEverySample) {
  const auto curve = identity_curve();
  const std::vector<float> hue(360, 0.0f);
  const SharpenParams off{0, 0, 0};
  const int w = 11, h = 9, spp = 4, stride = w * spp + 3;
  auto img16 = test_image<std::uint16_t>(w, h, spp, stride, 16);
  auto img8 = test_image<std::uint8_t>(w, h, spp, stride, 8);
  const auto keep16 = img16;
  const auto keep8 = img8;
  EXPECT_EQ(post_adj(1, w, h, spp, 0, stride, 16, curve.data(), hue.data(), &off, nullptr, img16.data()), h);
  // Three bands of 3 rows: the last band's window starts one row above its rows (the
  // overlap), so its end row within the window is 4.
  EXPECT_EQ(post_adj(3, w, h, spp, 1, stride, 8, curve.data(), hue.data(), &off, nullptr, img8.data()), 4);
  EXPECT_EQ(img16, keep16);
  EXPECT_EQ(img8, keep8);
}

TEST(PostAdj, CurveHueResamplingAndGreyRoundTrip) {
  std::vector<std::uint16_t> invert(65536);
  for (int i = 0; i < 65536; ++i) invert[i] = static_cast<std::uint16_t>(65535 - i);
  // 8-bit images use curve[256 k] >> 8.
  std::uint8_t px8[6] = {0, 10, 200, 255, 128, 1};
  ASSERT_EQ(post_adj(1, 2, 1, 3, 0, 6, 8, invert.data(), nullptr, nullptr, nullptr, px8), 1);
  EXPECT_EQ(px8[0], 255);
  EXPECT_EQ(px8[1], 245);
  EXPECT_EQ(px8[3], 0);
  std::uint16_t px16[3] = {0, 1000, 65535};
  ASSERT_EQ(post_adj(1, 1, 1, 3, 0, 3, 16, invert.data(), nullptr, nullptr, nullptr, px16), 1);
  EXPECT_EQ(px16[1], 64535);

  // Hue step 170 (blue) reads table entry (int)(170 × 1.4078432 + 0.5) = 239: −1 there
  // removes the saturation of blue pixels only.
  std::vector<float> hue(360, 0.0f);
  hue[239] = -1.0f;
  std::uint8_t img[6] = {0, 0, 255, 255, 0, 0};  // blue, red
  ASSERT_EQ(post_adj(1, 2, 1, 3, 0, 6, 8, nullptr, hue.data(), nullptr, nullptr, img), 1);
  EXPECT_EQ(img[0], img[1]);
  EXPECT_EQ(img[1], img[2]);
  EXPECT_EQ(img[3], 255);
  EXPECT_EQ(img[5], 0);

  // A 16-bit grey whose hue entry applies goes through its 8-bit HSL values: 30000 has
  // lightness byte 116 and comes back as 116 / 255 × 65535 = 29812.
  std::vector<float> all(360, 0.25f);
  std::uint16_t grey[3] = {30000, 30000, 30000};
  ASSERT_EQ(post_adj(1, 1, 1, 3, 0, 3, 16, nullptr, all.data(), nullptr, nullptr, grey), 1);
  EXPECT_EQ(grey[0], 29812);
  EXPECT_EQ(grey[2], 29812);
}

TEST(PostAdj, SharpeningThresholdAndSmallRadius) {
  const int w = 24, h = 20, spp = 3, stride = w * spp;
  const auto base = test_image<std::uint8_t>(w, h, spp, stride, 8);
  std::vector<std::uint8_t> hsl(3 * w * h);
  ASSERT_EQ(get_hsl(1, w, h, spp, 0, stride, 8, base.data(), hsl.data()), h);
  std::vector<std::uint8_t> light(w * h), blur(w * h);
  for (int i = 0; i < w * h; ++i) light[i] = hsl[3 * i + 2];
  const float radius = 1.5f;
  ASSERT_EQ(vt_downtower(3, w, h, 1, 8, 0, light.data(), blur.data()), h);
  // A pixel whose lightness differs from its blur by D > 0.
  int at = -1, D = 0;
  for (int i = 0; i < w * h && at < 0; ++i) {
    const int d = std::abs(light[i] - blur[i]);
    if (d >= 3) at = i, D = d;
  }
  ASSERT_GE(at, 0);
  auto run = [&](float threshold) {
    auto img = base;
    const SharpenParams sp{2.0f, radius, threshold};
    EXPECT_EQ(post_adj(1, w, h, spp, 0, stride, 8, nullptr, nullptr, &sp, hsl.data(), img.data()), h);
    return img;
  };
  const auto atThreshold = run(static_cast<float>(D));
  const auto below = run(static_cast<float>(D - 1));
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(atThreshold[3 * at + c], base[3 * at + c]);  // exactly the threshold: untouched
  }
  EXPECT_NE(below[3 * at + 0] + below[3 * at + 1] + below[3 * at + 2],
            base[3 * at + 0] + base[3 * at + 1] + base[3 * at + 2]);

  // A radius below 0.5 blurs with half-width 0 (a copy): no pixel is sharpened.
  auto img = base;
  const SharpenParams tiny{3.0f, 0.4f, 0.0f};
  EXPECT_EQ(post_adj(1, w, h, spp, 0, stride, 8, nullptr, nullptr, &tiny, hsl.data(), img.data()), h);
  EXPECT_EQ(img, base);
}

// Bands overlap by the blur's reach and windows are clipped to the image, so every thread
// count gives the same bytes, also with windows that would start above the image (height 9,
// 3 threads, radius 10) and without a caller's HSL image.
TEST(PostAdj, OneThreadEqualsManyThreads) {
  struct Case { int w, h, threads; float radius; int bits; bool withHsl; };
  std::vector<float> hue(360);
  for (int i = 0; i < 360; ++i) hue[i] = (i % 90) / 90.0f - 0.4f;
  std::vector<std::uint16_t> curve(65536);
  for (int i = 0; i < 65536; ++i) curve[i] = static_cast<std::uint16_t>(65535.0 * std::sqrt(i / 65535.0));
  for (const Case& c : {Case{13, 9, 3, 10.0f, 8, false}, Case{13, 9, 3, 10.0f, 16, true},
                        Case{31, 64, 8, 3.0f, 16, false}, Case{31, 64, 32, 1.2f, 8, true},
                        Case{20, 40, 5, 0.0f, 8, false}}) {
    const int spp = 3, stride = c.w * spp + 1;
    const SharpenParams sp{1.8f, c.radius, 1.0f};
    auto check = [&](auto sample) {
      using T = decltype(sample);
      const auto base = test_image<T>(c.w, c.h, spp, stride, c.bits);
      std::vector<std::uint8_t> hsl(3 * c.w * c.h);
      get_hsl(1, c.w, c.h, spp, 0, stride, c.bits, base.data(), hsl.data());
      const std::uint8_t* h = c.withHsl ? hsl.data() : nullptr;
      auto one = base;
      ASSERT_EQ(post_adj(1, c.w, c.h, spp, 0, stride, c.bits, curve.data(), hue.data(), &sp, h, one.data()), c.h);
      EXPECT_NE(one, base);
      auto many = base;
      EXPECT_GT(post_adj(c.threads, c.w, c.h, spp, 0, stride, c.bits, curve.data(), hue.data(), &sp, h, many.data()), 0);
      EXPECT_EQ(many, one) << c.w << "x" << c.h << " threads " << c.threads;
      testing::ThreadFailureScope fail(2, 2);
      auto failing = base;
      post_adj(c.threads, c.w, c.h, spp, 0, stride, c.bits, curve.data(), hue.data(), &sp, h, failing.data());
      EXPECT_EQ(failing, one);
    };
    if (c.bits == 8) check(std::uint8_t{}); else check(std::uint16_t{});
  }
}

TEST(PostAdj, FailuresLeaveTheImage) {
  const int w = 8, h = 30, spp = 3;
  const auto base = test_image<std::uint8_t>(w, h, spp, w * spp, 8);
  const SharpenParams sp{2.0f, 1.0f, 0.0f};
  for (int threads : {1, 4}) {
    testing::AllocFailureScope fail(1, -1);
    auto img = base;
    EXPECT_EQ(post_adj(threads, w, h, spp, 0, w * spp, 8, nullptr, nullptr, &sp, nullptr, img.data()), -4);
    EXPECT_EQ(img, base);
  }
  auto img = base;
  EXPECT_EQ(post_adj(1, w, h, spp, 0, w * spp, 12, nullptr, nullptr, &sp, nullptr, img.data()), -2);
  EXPECT_EQ(post_adj(1, w, h, 0, 0, w * spp, 8, nullptr, nullptr, &sp, nullptr, img.data()), -1);
}

TEST(Downtower, BordersCopiesAndErrors) {
  const int w = 9, h = 7;
  std::vector<std::uint8_t> flat(w * h, 200), out(w * h, 0);
  ASSERT_EQ(vt_downtower(4, w, h, 1, 8, 0, flat.data(), out.data()), h);
  EXPECT_EQ(out, flat);  // only weights inside the plane count: borders not darkened
  std::vector<std::uint8_t> ramp(w * h);
  for (int i = 0; i < w * h; ++i) ramp[i] = static_cast<std::uint8_t>(i * 4);
  ASSERT_EQ(vt_downtower(0, w, h, 1, 8, 0, ramp.data(), out.data()), h);
  EXPECT_EQ(out, ramp);
  // A single bright pixel spreads symmetrically.
  std::vector<std::uint8_t> dot(w * h, 0);
  dot[3 * w + 4] = 255;
  ASSERT_EQ(vt_downtower(2, w, h, 1, 8, 0, dot.data(), out.data()), h);
  EXPECT_GT(out[3 * w + 4], out[3 * w + 5]);
  EXPECT_EQ(out[3 * w + 3], out[3 * w + 5]);
  EXPECT_EQ(out[2 * w + 4], out[4 * w + 4]);
  EXPECT_EQ(vt_downtower(2, w, h, 1, 16, 0, dot.data(), out.data()), -2);
  testing::AllocFailureScope fail(1);
  EXPECT_EQ(vt_downtower(2, w, h, 1, 8, 0, dot.data(), out.data()), -4);
}

}  // namespace
}  // namespace vt
