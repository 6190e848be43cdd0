/*
 * Checks the colour conversions against worked numbers and round trips, and the HSL image against
 * itself at different thread counts. The pixel tests also cover the edges: greys, negative
 * results, a maximum below 1, temperatures that are not positive and colours outside the RGB cube.
 * The image test takes the one-thread result as its reference and requires the same bytes from
 * every threaded run, including one in which thread creations fail.
 */
#include "foundation/colour.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "testing/support.h"

namespace vt {
namespace {

TEST(Hsl, WorkedValues) {
  struct Case { float r, g, b, h, s, l; };
  // Saturation of a full colour at L = 0.5, where the small term in the divisor keeps it just
  // below 1.
  const float red_s = 1.0f / 1.00001f;
  // The cases reach each choice of largest channel, the grey shortcut, the darker saturation
  // formula (0.25 / 0.75 = 1/3) and, in the last one, a slightly negative hue that wraps to just
  // under 1.
  for (const Case& c : {Case{1, 0, 0, 0, red_s, 0.5f}, Case{0, 0, 1, 2.0f / 3.0f, red_s, 0.5f},
                        Case{0, 1, 0, 1.0f / 3.0f, red_s, 0.5f},
                        Case{0.4f, 0.4f, 0.4f, 0, 0, 0.4f},
                        Case{0.5f, 0.25f, 0.25f, 0, 1.0f / 3.0f, 0.375f},
                        Case{1, 0, 0.01f, 1.0f - 0.01f / 6.0f, red_s, 0.5f}}) {
    const float rgb[3] = {c.r, c.g, c.b};
    float hsl[3];
    EXPECT_EQ(rgb2hsl_norm(rgb, hsl), 1);
    EXPECT_FLOAT_EQ(hsl[0], c.h) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(hsl[1], c.s, 1e-6);
    EXPECT_FLOAT_EQ(hsl[2], c.l);
    float back[3];
    EXPECT_EQ(hsl2rgb_norm(hsl, back), 1);
    // The tolerance leaves room for the reduced saturation: red comes back as about 0.999995,
    // 0.000005, 0.000005.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], rgb[k], 2e-5);
  }
  // Grey converts back exactly; the same triple may be input and output.
  float t[3] = {0.7f, 0.7f, 0.7f};
  rgb2hsl_norm(t, t);
  hsl2rgb_norm(t, t);
  EXPECT_EQ(t[0], 0.7f);
  EXPECT_EQ(t[2], 0.7f);
}

// The first triple is HSL, not RGB: its hue of 0.3 must have no effect because S is 0. The −1
// values then reveal whether a rejected maximum wrote anything.
TEST(Hsl, ScaledForms) {
  const float grey[3] = {0.3f, 0.0f, 0.6f};
  float rgb[3];
  hsl2rgb(grey, rgb, 65535.0f);  // S = 0: L × maximum
  for (float v : rgb) EXPECT_FLOAT_EQ(v, 0.6f * 65535.0f);
  const float px[3] = {255, 0, 0};
  float hsl[3] = {-1, -1, -1};
  rgb2hsl(px, hsl, 0.5f);  // maximum below 1: nothing written
  EXPECT_EQ(hsl[0], -1.0f);
  rgb2hsl(px, hsl, 255.0f);
  EXPECT_FLOAT_EQ(hsl[2], 0.5f);
  EXPECT_EQ(hsl[0], 0.0f);
}

// Pure red picks out the first factor of each row of the matrix, so the three expected values are
// those factors.
TEST(YCbCr, ValuesAndClamp) {
  const float red[3] = {1, 0, 0};
  float ybr[3];
  EXPECT_EQ(rgb2ybr(red, ybr), 1);
  EXPECT_FLOAT_EQ(ybr[0], 0.299f);
  EXPECT_FLOAT_EQ(ybr[1], -0.1687f);
  EXPECT_FLOAT_EQ(ybr[2], 0.5f);
  float rgb[3];
  EXPECT_EQ(ybr2rgb(ybr, rgb), 1);
  EXPECT_NEAR(rgb[0], 1.0f, 1e-4);
  EXPECT_NEAR(rgb[1], 0.0f, 1e-4);
  EXPECT_NEAR(rgb[2], 0.0f, 1e-4);
  const float neg[3] = {0, 0, -0.5f};  // R = 1.402 × −0.5 < 0: clamped
  ybr2rgb(neg, rgb);
  EXPECT_EQ(rgb[0], 0.0f);
  EXPECT_FLOAT_EQ(rgb[1], 0.35707f);
  const float big[3] = {300, 0, 0};  // no upper clamp
  ybr2rgb(big, rgb);
  EXPECT_EQ(rgb[0], 300.0f);
  EXPECT_EQ(rgb[2], 300.0f);
}

// 7000 K lies on the boundary and belongs to the lower polynomial; 10000 K is the case that
// reaches the upper one.
TEST(Kelvin, DaylightLocus) {
  struct Case { int k; float x, z; };
  // 5000 K tells the two polynomials apart (the upper one would give X = 0.96450).
  for (const Case& c : {Case{5000, 0.9639633f, 0.8241448f}, Case{6500, 0.9501657f, 1.0876536f},
                        Case{7000, 0.9493577f, 1.1596470f}, Case{10000, 0.9549004f, 1.4701418f}}) {
    float xyz[3];
    kelvin2XYZ(c.k, xyz);
    EXPECT_NEAR(xyz[0], c.x, 2e-6) << c.k;
    EXPECT_EQ(xyz[1], 1.0f);
    EXPECT_NEAR(xyz[2], c.z, 2e-6) << c.k;
  }
  // Zero and negative temperatures must return before any store, so the marker values survive both
  // calls.
  float keep[3] = {7, 8, 9};
  kelvin2XYZ(0, keep);
  kelvin2XYZ(-100, keep);
  EXPECT_EQ(keep[0], 7.0f);
  EXPECT_EQ(keep[2], 9.0f);
}

TEST(Lab, WhiteDarkAndTables) {
  const float white[3] = {1, 1, 1};
  float lab[3];
  // Mode 1 uses neither the table nor the integer samples, so null is passed for both.
  rgb2Lab(1, white, nullptr, nullptr, lab);
  EXPECT_NEAR(lab[0], 100.0f, 1e-3);
  EXPECT_NEAR(lab[1], 0.0f, 1e-3);
  EXPECT_NEAR(lab[2], 0.0f, 1e-3);

  // L* = 1 lies on the linear part: Y = 1 / 903.3, and the D65 white scales to grey.
  const float dark[3] = {1, 0, 0};
  float rgb[3];
  // All three axes take the linear piece here: (17 − 16) / 903.3 before the white point is
  // applied.
  Lab2rgb(1, dark, rgb, 0, nullptr, nullptr);
  for (float v : rgb) EXPECT_NEAR(v, 1.0f / 903.3f, 2e-6);

  // Mode 0 through the caller's tables, with clamped indices.
  std::vector<float> lin(256);
  for (int i = 0; i < 256; ++i) lin[i] = static_cast<float>(i) / 255.0f;
  std::vector<int> enc(256);
  // The offset of 1000 separates a looked-up entry from a bare index: sample 200 becomes 200/255,
  // passes through Lab, rounds back to index 200 and must read 1200.
  for (int i = 0; i < 256; ++i) enc[i] = 1000 + i;
  const int px[3] = {200, 90, 30};
  rgb2Lab(0, nullptr, lin.data(), px, lab);
  int out[3];
  Lab2rgb(0, lab, nullptr, 255, enc.data(), out);
  EXPECT_EQ(out[0], 1200);
  EXPECT_EQ(out[1], 1090);
  EXPECT_EQ(out[2], 1030);
  const float vivid[3] = {60, 120, -120};  // far outside the RGB cube on both sides
  Lab2rgb(0, vivid, nullptr, 255, enc.data(), out);
  // Mode 1 returns the same colour unclamped, which proves that the table indices above really had
  // to be clamped.
  Lab2rgb(1, vivid, rgb, 0, nullptr, nullptr);
  EXPECT_LT(rgb[1], 0.0f);  // green below 0: entry 0
  EXPECT_EQ(out[1], 1000);
  EXPECT_GT(rgb[2], 1.0f);  // blue above 1: the last entry
  EXPECT_EQ(out[2], 1255);
}

// The second case extrapolates: 2 + 4 × 1.5 = 8.
TEST(Lerp, Values) {
  EXPECT_EQ(lerp(2.0f, 6.0f, 0.25f), 3.0f);
  EXPECT_EQ(lerp(2.0f, 6.0f, 1.5f), 8.0f);
}

TEST(GetHsl, DepthsAndOneEqualsManyThreads) {
  // The height is prime, so no tested thread count divides it and the last band always has extra
  // rows. The three spare samples per row make a stride mistaken for the width show up.
  const int w = 13, h = 37, spp = 4, stride = w * spp + 3;
  std::vector<std::uint16_t> s16(static_cast<size_t>(stride) * h);
  std::vector<std::uint8_t> s8(s16.size());
  for (size_t i = 0; i < s16.size(); ++i) {
    // Samples depend only on the index, so each run sees the same image; the 8-bit copy holds the
    // high bytes.
    s16[i] = static_cast<std::uint16_t>(i * 2654435761u >> 11);
    s8[i] = static_cast<std::uint8_t>(s16[i] >> 8);
  }
  for (int bits : {8, 16}) {
    const void* src = bits == 8 ? static_cast<const void*>(s8.data()) : s16.data();
    for (int swap : {0, 1}) {
      // One byte more than the image needs, as a marker for writes past the end.
      std::vector<std::uint8_t> one(3 * w * h + 1, 0xEE);
      ASSERT_EQ(get_hsl(1, w, h, spp, swap, stride, bits, src, one.data()), h);
      EXPECT_EQ(one[3 * w * h], 0xEE);  // rows packed, nothing past the image
      for (int t : {2, 5, 32, 100}) {
        std::vector<std::uint8_t> many(3 * w * h + 1, 0xEE);
        // Repeats the expected limits on the band count, 32 and the row count. A request for 100
        // gives 32 bands of one row, except the last, which has 37 − 31 = 6.
        const int T = std::min(std::min(t, 32), h);
        EXPECT_EQ(get_hsl(t, w, h, spp, swap, stride, bits, src, many.data()), h - (T - 1) * (h / T));
        EXPECT_EQ(many, one) << bits << " " << t;
      }
      {
        // Bands whose thread cannot be created must still be computed; only the image is compared
        // here, not the return value.
        testing::ThreadFailureScope fail(2, 2);
        std::vector<std::uint8_t> many(3 * w * h + 1, 0xEE);
        get_hsl(6, w, h, spp, swap, stride, bits, src, many.data());
        EXPECT_EQ(many, one);
      }
    }
  }
  // Pixel check: red at sample 0, green at 1, blue at 3 of four samples; swap exchanges.
  const std::uint16_t px[4] = {65535, 0, 12345, 0};
  std::uint8_t hsl[3];
  // The 12345 at sample 2 belongs to no channel and must not affect the result.
  get_hsl(1, 1, 1, 4, 0, 4, 16, px, hsl);
  EXPECT_EQ(hsl[0], 0);
  EXPECT_EQ(hsl[1], 254);  // (int)(255 / 1.00001)
  EXPECT_EQ(hsl[2], 127);
  // With the swap, sample 0 is read as blue and sample 3 as red, so the hue becomes 4/6.
  get_hsl(1, 1, 1, 4, 1, 4, 16, px, hsl);
  EXPECT_EQ(hsl[0], 170);  // pure blue: (int)(255 × 2/3)

  std::uint8_t untouched[3] = {1, 2, 3};
  // A depth of 12 is refused before any band starts, so the output keeps its bytes.
  EXPECT_EQ(get_hsl(4, 1, 1, 4, 0, 4, 12, px, untouched), 0);
  EXPECT_EQ(untouched[0], 1);
}

}  // namespace
}  // namespace vt
