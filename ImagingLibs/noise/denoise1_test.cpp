/*
 * Runs the denoiser on small synthetic RGBE images and checks return codes, output bytes and
 * statistics. Images are byte vectors in which each row holds w red mantissas, then w green, w
 * blue and w exponents, so component c of pixel (x, y) sits at 4·w·y + c·w + x. Some tests go
 * through denoise1 as a whole; others call a single stage with hand-picked bounds and their own
 * work buffer, which steers every pixel into a chosen branch. Where output is prefilled with 0x5A,
 * bytes that were never written can be told from real results.
 */
#include "noise/denoise1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/records.h"
#include "testing/hdr_fixtures.h"
#include "testing/support.h"

namespace vt {
namespace {

using Image = std::vector<std::uint8_t>;

// A brightness ramp over several stops with chroma noise; a black square when asked.
Image noisy(int w, int h, std::uint32_t seed, bool blackSquare = false) {
  testing::Lcg rng(seed);
  return testing::make_rgbe(w, h, [&](int x, int y, float* rgb) {
    // The exponent runs from −3 at the left edge to just under 3 at the right, so base spans about
    // 1/8 to 8, modulated by a row-dependent factor of 0.7 to 1.3.
    const float base = std::exp2(6.0f * x / w - 3.0f) * (1.0f + 0.3f * std::sin(y / 5.0f));
    // One draw per component makes the ratios between components vary, not just the brightness.
    for (int c = 0; c < 3; ++c) rgb[c] = base * (0.8f + 0.4f * rng.unit());
    // Blanking comes after the draws, so the random sequence does not depend on blackSquare. At 80
    // × 60 the square covers x 26..33 and y 20..27.
    if (blackSquare && x >= w / 3 && x < w / 3 + 8 && y >= h / 3 && y < h / 3 + 8)
      rgb[0] = rgb[1] = rgb[2] = 0.0f;
  });
}

// Mean squared deviation of the chromaticity r = R / (R+G+B) from its 5 × 5 local mean.
double chroma_noise(const Image& img, int w, int h) {
  auto r = [&](int x, int y) {
    const float R = testing::rgbe_value(img, w, x, y, 0), G = testing::rgbe_value(img, w, x, y, 1),
                B = testing::rgbe_value(img, w, x, y, 2);
    // Black pixels count as 0, which avoids 0/0.
    return R + G + B > 0 ? R / (R + G + B) : 0.0f;
  };
  double sum = 0.0;
  long n = 0;
  // The margin of 2 keeps the 5 × 5 window inside the image. Both sides must be at least 5, or n
  // stays 0 and the final division has no meaning.
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x, ++n) {
      double m = 0.0;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) m += r(x + i, y + j);
      m /= 25.0;
      sum += (r(x, y) - m) * (r(x, y) - m);
    }
  return sum / static_cast<double>(n);
}

TEST(Denoise1Strength, MappingOfTheSlider) {
  struct Case {
    int strength;
    float c;
    bool strong, luma;
  };
  // 49, 151 and 0 fall outside 50..150 and act as 100. The slope differs on each side: 99 gives
  // 0.4 − 0.004 = 0.396, while 120 gives 0.4 + 20 · 0.012 = 0.64.
  for (const Case& k : {Case{49, 0.4f, false, true}, Case{151, 0.4f, false, true},
                        Case{0, 0.4f, false, true}, Case{50, 0.2f, false, false},
                        Case{99, 0.396f, false, false}, Case{100, 0.4f, false, true},
                        Case{120, 0.64f, true, true}, Case{150, 1.0f, true, true}}) {
    const DenoiseStrength s = denoise1_strength(k.strength);
    EXPECT_NEAR(s.chromaFactor, k.c, 1e-6f) << k.strength;
    EXPECT_NEAR(s.lumaFactor, k.c / 300.0f, 1e-8f) << k.strength;
    EXPECT_EQ(s.strong, k.strong) << k.strength;
    EXPECT_EQ(s.lumaStage, k.luma) << k.strength;
  }
  EXPECT_NEAR(denoise1_strength(100).lumaFactor, 0.0013333333f, 1e-9f);
}

TEST(Denoise1Strength, LevelGains) {
  // At k = 1 the exponentials cancel and leave 0.8002; at k = 4 the root is 2, giving 0.8002 ·
  // e^(−2.6) ≈ 0.0594. The tolerance is relative because the gains shrink quickly.
  const float g[5] = {0.8002f, 0.272573f, 0.119287f, 0.0594337f, 0.0321716f};
  for (int k = 1; k <= 5; ++k) EXPECT_NEAR(denoise_level_gain(k), g[k - 1], g[k - 1] * 5e-6f) << k;
}

TEST(Denoise1, ReducesChromaNoiseAndNeverWritesItsInput) {
  const int w = 96, h = 64;
  const Image img = noisy(w, h, 11);
  const double noiseBefore = chroma_noise(img, w, h);
  // 50 and 99 run the chroma stage alone, 100 adds the luma stage, and 140 also turns on the
  // strong-mode blend.
  for (int strength : {50, 99, 100, 140}) {
    Image in = img, out(img.size(), 0x5A);
    ASSERT_EQ(denoise1(strength, w, h, 4 * w, 3, 32, in.data(), out.data()), h) << strength;
    EXPECT_EQ(in, img) << strength;
    EXPECT_LT(chroma_noise(out, w, h), noiseBefore * 0.8) << strength;
    // The largest component of every pixel keeps a normalised mantissa.
    const std::size_t W = w;
    for (std::size_t y = 0; y < static_cast<std::size_t>(h); ++y)
      for (std::size_t x = 0; x < W; ++x) {
        const std::uint8_t* row = &out[4 * W * y];
        const int m = std::max({row[x], row[W + x], row[2 * W + x]});
        ASSERT_TRUE(row[3 * W + x] == 0 || (m >= 128 && m <= 255));
      }
  }
}

TEST(Denoise1, BlackPixelsStayBlackAndDoNotShiftTheStatistics) {
  const int w = 80, h = 60;
  const Image img = noisy(w, h, 3, true);
  for (int strength : {99, 100, 150}) {
    Image out(img.size(), 0x5A);
    ASSERT_EQ(denoise1(strength, w, h, 0, 3, 32, img.data(), out.data()), h);
    const std::size_t W = w;
    for (int y = h / 3; y < h / 3 + 8; ++y)
      for (int x = w / 3; x < w / 3 + 8; ++x)
        for (std::size_t c = 0; c < 4; ++c)
          ASSERT_EQ(out[4 * W * y + c * W + x], 0) << strength << " at " << x << "," << y;
    // Next to the square the luma stays close to the input's (no pull towards log Y = 0).
    const int x = w / 3 - 1, y = h / 3 + 4;
    const float before = testing::rgbe_value(img, w, x, y, 1);
    EXPECT_NEAR(testing::rgbe_value(out, w, x, y, 1), before, before * 0.5f) << strength;
  }
  // Black rows added to an image leave its statistics exactly as they were.
  const Image plain = noisy(w, h, 3);
  // Zero bytes include a zero exponent, so the added half decodes as black.
  Image padded(plain.size() * 2, 0);
  std::memcpy(padded.data(), plain.data(), plain.size());
  HdrNoiseStats a, b;
  ASSERT_EQ(hdr_stats(0, w, h, 0, 3, 32, 0.004f, plain.data(), &a), 1);
  ASSERT_EQ(hdr_stats(0, w, 2 * h, 0, 3, 32, 0.004f, padded.data(), &b), 1);
  // Bitwise equality is fair although the doubled height can split the rows into different bands:
  // extremes and integer counts merge exactly, and the struct is six floats without padding.
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_LT(a.chromaLowLog, a.chromaHighLog);
  EXPECT_LE(a.lumaFullLog, a.lumaMedianLog);
  EXPECT_LE(a.lumaMedianLog, a.lumaTopLog);
  EXPECT_GT(a.lumaThreshold, 0.0f);
}

TEST(Denoise1, ChromaBandBounds) {
  // A pixel exactly at the low bound is kept (normal mode); one at the high bound too (strong).
  const int w = 40, h = 30;
  const Image img = noisy(w, h, 9);
  const int x = 17, y = 11;
  const float L = testing::rgbe_value(img, w, x, y, 0) + testing::rgbe_value(img, w, x, y, 1) +
                  testing::rgbe_value(img, w, x, y, 2);
  // Five planes: two for wavelet scratch and three for chromaticities. Each call fills them before
  // reading, so the buffer can be reused.
  std::vector<float> work(5u * w * h);
  auto pixel = [&](const Image& im) {
    const std::size_t W = w;
    return std::vector<std::uint8_t>{im[4 * W * y + x], im[4 * W * y + W + x],
                                     im[4 * W * y + 2 * W + x], im[4 * W * y + 3 * W + x]};
  };
  Image out(img.size());
  // The stage tests L < lowBound, so equality falls through to the plain copy, as the blend is off
  // in normal mode.
  ASSERT_EQ(denoise_chroma(0, w, h, 0, 3, 32, 0.4f, L, 1e30f, work.data(), img.data(), out.data()), h);
  EXPECT_EQ(pixel(out), pixel(img));
  // With a low bound of 0 no pixel is fully replaced; darker pixels are blended, and this one
  // fails L < highBound.
  ASSERT_EQ(denoise_chroma(1, w, h, 0, 3, 32, 0.4f, 0.0f, L, work.data(), img.data(), out.data()), h);
  EXPECT_EQ(pixel(out), pixel(img));
  // Everything below a huge low bound takes its denoised chromaticity.
  ASSERT_EQ(denoise_chroma(0, w, h, 0, 3, 32, 0.4f, 1e30f, 1e31f, work.data(), img.data(), out.data()), h);
  EXPECT_NE(out, img);
}

TEST(Denoise1, LumaThresholdStopsAtZeroAboveTheTopLevel) {
  // Every pixel's smoothing lies above the top level: no threshold at all, so the luma stage
  // gives the image back (up to encoding), also when levels coincide. A threshold continuing
  // its line below 0 would instead push every detail outwards.
  const int w = 48, h = 32;
  const Image img = noisy(w, h, 17);
  std::vector<float> work(3u * w * h);
  struct Levels {
    float full, median, top;
  };
  // The second set makes lumaMedianLog − lumaFullLog zero, the third lumaMedianLog − lumaTopLog.
  // Neither may reach a division. The base threshold of 10 is large enough that any leak into
  // these pixels would show.
  for (const Levels& l : {Levels{-100.0f, -99.0f, -98.0f}, Levels{-100.0f, -100.0f, -100.0f},
                          Levels{-100.0f, -99.0f, -99.0f}}) {
    Image out(img.size());
    ASSERT_EQ(denoise_lumin(1, w, h, 0, 3, 32, l.full, l.median, l.top, 10.0f, work.data(),
                            img.data(), out.data()), h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const float a = testing::rgbe_value(img, w, x, y, c);
          // The tolerance covers mantissa rounding: one step is up to 1/128, about 0.8%, of the
          // largest component, and relatively more for smaller ones.
          ASSERT_NEAR(testing::rgbe_value(out, w, x, y, c), a, a * 0.02f + 1e-6f) << x << "," << y;
        }
  }
}

TEST(Denoise1, RefusalsWriteNothing) {
  const int w = 40, h = 30;
  const Image img = noisy(w, h, 5);
  struct Case {
    int strength, width, height, bits, rc;
  };
  // Strength 0 counts as 100, so it includes the luma stage and yields −2 for a wrong bit depth,
  // where 99 yields 0.
  for (const Case& c : {Case{99, w, h, 16, 0}, Case{100, w, h, 16, -2}, Case{0, w, h, 8, -2},
                        Case{140, w, 0, 32, 0}, Case{140, 0, h, 32, 0}}) {
    Image out(img.size(), 0x5A);
    EXPECT_EQ(denoise1(c.strength, c.width, c.height, 0, 3, c.bits, img.data(), out.data()), c.rc);
    EXPECT_EQ(out, Image(img.size(), 0x5A));
  }
  // No luminance range (all black, or one uniform colour): nothing sound to do.
  for (float v : {0.0f, 2.5f}) {
    // All black leaves the minimum at its start value above the maximum; a uniform colour makes
    // both equal. Either way hdr_stats fails before a stage touches out.
    const Image flat = testing::make_rgbe(w, h, [&](int, int, float* rgb) { rgb[0] = rgb[1] = rgb[2] = v; });
    Image out(flat.size(), 0x5A);
    EXPECT_EQ(denoise1(140, w, h, 0, 3, 32, flat.data(), out.data()), -3);
    EXPECT_EQ(out, Image(flat.size(), 0x5A));
  }
}

TEST(Denoise1, OutOfMemoryLeavesTheInputAlone) {
  const int w = 48, h = 40;
  const Image img = noisy(w, h, 21);
  int n = 1;
  // Moves the failure one allocation later each round until denoise1 succeeds; every earlier round
  // must report −4.
  for (;; ++n) {
    Image in = img, out(img.size());
    testing::AllocFailureScope fail(n);
    const int rc = denoise1(140, w, h, 0, 3, 32, in.data(), out.data());
    ASSERT_EQ(in, img) << n;
    if (rc == h) break;
    ASSERT_EQ(rc, -4) << n;
  }
  // Another try_alloc on this path would raise the count.
  EXPECT_EQ(n, 4);  // work area, two histograms, then success
}

TEST(Denoise1, TinyImagesUseRepeatedMirroring) {
  // Level 5 reaches 16 samples away, beyond most of these sides. With length 3 the period is 4, so
  // index 1 − 16 = −15 becomes −3, then 1. Length 17 needs just one reflection, and 33 has a
  // centre sample with both neighbours in range.
  for (auto [w, h] : {std::pair{1, 2}, {2, 1}, {3, 17}, {16, 16}, {17, 5}, {33, 2}}) {
    const Image img = noisy(w, h, static_cast<std::uint32_t>(7 * w + h));
    Image out(img.size());
    const int rc = denoise1(150, w, h, 0, 3, 32, img.data(), out.data());
    EXPECT_TRUE(rc == h || rc == -3) << w << "x" << h << " rc " << rc;
  }
}

}  // namespace
}  // namespace vt
