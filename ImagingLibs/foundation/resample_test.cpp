/*
 * Checks pixel values and return codes of the resampling functions on small buffers filled by
 * formula, so that a wrong offset tends to show as a wrong value. Expected pixels are read back
 * from the source through the index mapping written out in the test. Several buffers start with a
 * marker byte, which shows that failed calls wrote nothing there or that output ended where it
 * should. Rotations are also checked by turning an image and then undoing the turn.
 */
#include "foundation/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/records.h"
#include "testing/support.h"

namespace vt {
namespace {

// Repeatable fill: steps of 37 with an extra 11 after every seventh sample, so the sequence is not
// a plain ramp. mod keeps the values within the range of T; with 256, samples 0, 1 and 7 hold 0,
// 37 and 14.
template <class T>
std::vector<T> pattern(int w, int h, int spp, int mod) {
  std::vector<T> v(static_cast<size_t>(w) * h * spp);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<T>((i * 37 + i / 7 * 11) % mod);
  return v;
}

// Same size: interior pixels are copied exactly, the last row and column repeat their
// neighbours. Checked for every interleaved format.
TEST(Downsample, SameSizeCopiesInteriorAndRepeatsLastRowAndColumn) {
  const int w = 7, h = 5, spp = 3;
  // The first argument is passed only for its type; its value is not used.
  auto check = [&](auto sample, int format, int mod) {
    using T = decltype(sample);
    const auto src = pattern<T>(w, h, spp, mod);
    // The zero fill matters for format 16: a first byte of 168 would switch the output to 8 bits.
    std::vector<T> dst(src.size(), T(0));
    ASSERT_EQ(vt_downsample(w, h, w * spp, w, h, w * spp, spp, format, src.data(), dst.data()),
              h - 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < spp; ++c) {
          // At ratio 1 each sample point falls on a source pixel with the weights 1 and 0, so even
          // truncated results must match exactly. The last column and row come from the ones
          // before them, hence w − 2 and h − 2.
          const int sx = x == w - 1 ? w - 2 : x, sy = y == h - 1 ? h - 2 : y;
          EXPECT_EQ(dst[(y * w + x) * spp + c], src[(sy * w + sx) * spp + c])
              << format << " " << x << "," << y;
        }
  };
  check(std::uint8_t{}, kFormat8, 256);
  check(std::uint16_t{}, kFormat16, 65536);
  check(float{}, kFormatFloat, 1000);
}

TEST(Downsample, UniformWhiteTruncatesAndNeverExceedsNeighbours) {
  // Both ratios are 5.2083, so the sample points fall between pixels and the weights get rounded.
  const int sw = 4000, sh = 3000, dw = 768, dh = 576;
  std::vector<std::uint8_t> src(sw * sh, 255), dst(dw * dh, 0);
  ASSERT_EQ(vt_downsample(sw, sh, sw, dw, dh, dw, 1, kFormat8, src.data(), dst.data()), dh - 1);
  int below = 0;
  for (auto v : dst) {
    // An 8-bit value cannot exceed 255, so this leaves 254 and 255 as the only results.
    EXPECT_GE(v, 254);
    below += v == 254;
  }
  // Weights that add up to slightly less than 1 truncate to 254 (about 2 % here).
  EXPECT_GT(below, dw * dh / 200);
  // With the check above, the count must lie between 2211 and 22118 of the 442368 pixels, that is
  // between 0.5 % and 5 %.
  EXPECT_LT(below, dw * dh / 20);
}

TEST(Downsample, StridesAndMarkedSixteenToEight) {
  // 16-bit samples whose high bytes form an 8-bit image: with 168 in the first
  // destination byte the output is exactly the 8-bit downsample of the high bytes.
  const int sw = 23, sh = 17, dw = 9, dh = 6, spp = 3, ss = sw * spp + 5;
  // Made ss wide with one sample per pixel, so the five padding samples of each row hold pattern
  // values too and a wrong stride would disturb the result.
  const auto hi = pattern<std::uint8_t>(ss, sh, 1, 256);
  std::vector<std::uint16_t> s16(hi.size());
  // Low bytes are all 0xff, so blending full 16-bit values and cutting them afterwards could give
  // other results than blending the high bytes alone.
  for (size_t i = 0; i < hi.size(); ++i) s16[i] = static_cast<std::uint16_t>(hi[i] << 8 | 0xff);
  const int ds = dw * spp + 2;
  std::vector<std::uint8_t> want(ds * dh + 16, 0x5A), got(ds * dh + 16, 0x5A);
  // Only a signal on entry: pixel 0 is written like any other, so the mark is gone before the
  // buffers are compared.
  got[0] = 168;
  ASSERT_EQ(vt_downsample(sw, sh, ss, dw, dh, ds, spp, kFormat8, hi.data(), want.data()), dh - 1);
  ASSERT_EQ(vt_downsample(sw, sh, ss, dw, dh, ds, spp, kFormat16, s16.data(), got.data()), dh - 1);
  // Compares the whole buffers, including the two padding bytes of each row and the 16 bytes after
  // the last row.
  EXPECT_EQ(got, want);
  EXPECT_EQ(got[ds * dh], 0x5A);  // nothing past the last 8-bit row
  EXPECT_EQ(got[dw * spp], 0x5A);  // stride padding untouched
}

TEST(Downsample, RgbeAndFloatRgbToRgbe) {
  const int sw = 12, sh = 10, dw = 5, dh = 4;
  std::vector<std::uint8_t> rgbe(4 * sw * sh);
  std::vector<float> frgb(3 * sw * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) {
      std::uint8_t px[4];
      rgbe_encode(1.0f, 0.5f, 0.25f, px);
      // Lays each pixel out over the four planes of its row, sw bytes apart, while the float image
      // keeps its three samples together.
      for (int c = 0; c < 4; ++c) rgbe[4 * sw * y + c * sw + x] = px[c];
      frgb[3 * (y * sw + x) + 0] = 1.0f;
      frgb[3 * (y * sw + x) + 1] = 0.5f;
      frgb[3 * (y * sw + x) + 2] = 0.25f;
    }
  // Black pixels (E = 0) in the right half count as zero whatever their mantissas hold.
  for (int y = 0; y < sh; ++y)
    for (int x = sw / 2; x < sw; ++x) {
      // Clears the exponent of columns 6 to 11 and leaves 200 as the red mantissa, which would
      // tint the result if it were used.
      rgbe[4 * sw * y + 3 * sw + x] = 0;
      rgbe[4 * sw * y + x] = 200;
    }
  std::vector<std::uint8_t> a(4 * dw * dh, 9), b(4 * dw * dh, 9);
  // Strides are 0 here because format 32 takes its row size from the width. The float source in
  // the next call needs its real stride of 3 × sw floats.
  ASSERT_EQ(vt_downsample(sw, sh, 0, dw, dh, 0, 3, kFormatRgbe, rgbe.data(), a.data()), dh - 1);
  ASSERT_EQ(vt_downsample(sw, sh, 3 * sw, dw, dh, 0, 3, kFormatFloatRgb, frgb.data(), b.data()),
            dh - 1);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const std::uint8_t* ra = &a[4 * dw * y];
      const std::uint8_t* rb = &b[4 * dw * y];
      EXPECT_NEAR(rgbe_decode(rb[x], rb[3 * dw + x]), 1.0f, 0.01f);
      EXPECT_NEAR(rgbe_decode(rb[2 * dw + x], rb[3 * dw + x]), 0.25f, 0.01f);
      // The ratio is 2.4, so column 1 samples at 2.4 and columns 0 and 1 read only source columns
      // 0 to 3, all lit. Column 3 samples at 7.2 and reads 7 and 8, both black; column 4 is its
      // copy.
      if (x < 2) {
        EXPECT_NEAR(rgbe_decode(ra[dw + x], ra[3 * dw + x]), 0.5f, 0.01f);
      } else if (x >= 3) {  // sample points inside the black half
        for (int c = 0; c < 4; ++c) EXPECT_EQ(ra[c * dw + x], 0) << x << "," << y;
      }
    }
}

TEST(Downsample, DegenerateSizesAndFailures) {
  std::vector<std::uint8_t> src(8 * 8 * 3, 7), dst(16 * 16 * 4, 0xAB);
  struct Case { int sw, sh, dw, dh, format, result; };
  // Sides of 1 and sides above the source give −1, and format 7 is unknown and gives 0. The 2 × 2
  // case is the smallest allowed: one interpolated row, so the result is 1.
  for (const Case& c : {Case{8, 8, 1, 4, kFormat8, -1}, Case{8, 8, 4, 1, kFormat16, -1},
                        Case{8, 8, 9, 8, kFormat8, -1}, Case{8, 8, 8, 9, kFormatRgbe, -1},
                        Case{8, 8, 4, 4, 7, 0}, Case{8, 8, 2, 2, kFormat8, 1},
                        Case{1, 1, 1, 1, kFormatFloat, -1}}) {
    std::fill(dst.begin(), dst.end(), 0xAB);
    EXPECT_EQ(vt_downsample(c.sw, c.sh, c.sw * 3, c.dw, c.dh, c.dw * 3, 3, c.format, src.data(),
                            dst.data()),
              c.result);
    // A result of 0 or below must leave the marker in the first byte.
    if (c.result <= 0) {
      EXPECT_EQ(dst[0], 0xAB);
    }
  }
  // With the decode table's allocation failing, format 32 has to return −4 before it writes
  // anything.
  testing::AllocFailureScope fail(1);
  std::fill(dst.begin(), dst.end(), 0xAB);
  EXPECT_EQ(vt_downsample(8, 8, 0, 4, 4, 0, 3, kFormatRgbe, src.data(), dst.data()), -4);
  EXPECT_EQ(dst[0], 0xAB);
}

TEST(Downsample, FourSamplesResampledSampleForSample) {
  const int sw = 6, sh = 6, dw = 3, dh = 3;
  std::vector<std::uint8_t> src(sw * sh * 4), dst(dw * dh * 4, 0);
  // The samples hold 10, 20, 30 and 40 in each pixel, so mixing up positions would be off by at
  // least 10. The fourth is interpolated too, unlike in the routines that copy three positions.
  for (int p = 0; p < sw * sh; ++p)
    for (int c = 0; c < 4; ++c) src[p * 4 + c] = static_cast<std::uint8_t>(10 * (c + 1));
  ASSERT_EQ(vt_downsample(sw, sh, sw * 4, dw, dh, dw * 4, 4, kFormat8, src.data(), dst.data()), 2);
  for (int p = 0; p < dw * dh; ++p)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(dst[p * 4 + c], 10 * (c + 1), 1);
}

TEST(Decimate, HalvingEnlargingDepthsAndMasks) {
  // Exact halving takes even rows and columns.
  const int sw = 8, sh = 6;
  std::vector<std::uint16_t> s16(sw * sh * 3);
  // The high byte is the pixel's index, 0 to 47, so the output names the source pixel it came
  // from. The low byte 0x7f must vanish.
  for (int i = 0; i < sw * sh * 3; ++i) s16[i] = static_cast<std::uint16_t>((i / 3) << 8 | 0x7f);
  std::vector<std::uint8_t> d(4 * 3 * 3, 0);
  ASSERT_EQ(downsample_decimate(sw, sh, 4, 3, 3, 3, kFormat16, 8, 0, 0, s16.data(), d.data()), 3);
  // Ratio 2 on both axes: destination (i, j) must show source pixel (2i, 2j), whose index is 2j ×
  // 8 + 2i.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(d[(j * 4 + i) * 3 + c], (2 * j) * sw + 2 * i);

  // Enlarging repeats pixels and never passes the last row or column (grey source).
  std::vector<std::uint8_t> g = {1, 2, 3, 4};
  // Three samples per pixel from a one-sample source: each grey value is written to all three
  // positions.
  std::vector<std::uint8_t> big(5 * 3 * 3, 0);
  ASSERT_EQ(downsample_decimate(2, 2, 5, 3, 1, 3, kFormat8, 8, 0, 0, g.data(), big.data()), 3);
  // Columns map at 0, 0.4, 0.8, 1.2, 1.6, truncated to 0, 0, 0, 1, 1. Rows map at 0, 0.67, 1.33,
  // so only row 2 reaches the second source row with 3 and 4.
  const int wantRow0[5] = {1, 1, 1, 2, 2}, wantRow2[5] = {3, 3, 3, 4, 4};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(big[i * 3], wantRow0[i]);
    // Row 2 starts at pixel 10; checking sample 2 here and sample 0 above covers both ends of the
    // grey spread.
    EXPECT_EQ(big[(10 + i) * 3 + 2], wantRow2[i]);
  }

  // One-bit masks: pixel (x, y) set in a 16 × 4 mask lands at (x / 2, y / 2).
  std::vector<std::uint8_t> m(8, 0), out(2, 0);
  auto setb = [](std::uint8_t* b, int p) { b[p / 8] |= static_cast<std::uint8_t>(0x80 >> (p % 8)); };
  setb(m.data(), 1 * 16 + 0);  // odd row: dropped
  setb(m.data(), 2 * 16 + 6);  // lands at (3, 1) of the 8 × 2 mask
  ASSERT_EQ(downsample_decimate(16, 4, 8, 2, 1, 1, kFormatMask1, 1, 0, 0, m.data(), out.data()), 2);
  EXPECT_EQ(out[0], 0);
  // Pixel (3, 1) of an 8-wide mask is bit 11: byte 1, 0x80 shifted right by 3.
  EXPECT_EQ(out[1], 0x10);

  // Format 32 is not decimated and gives −1. Zero destination rows give 0, while an empty source
  // gives −1.
  EXPECT_EQ(downsample_decimate(2, 2, 2, 2, 3, 3, 32, 8, 0, 0, g.data(), big.data()), -1);
  EXPECT_EQ(downsample_decimate(2, 2, 2, 0, 3, 3, kFormat8, 8, 0, 0, g.data(), big.data()), 0);
  EXPECT_EQ(downsample_decimate(0, 2, 2, 2, 3, 3, kFormat8, 8, 0, 0, g.data(), big.data()), -1);
}

TEST(LevelForTargetDim, WorkedExamples) {
  struct Case { int target, w, h, levels, ow, oh; };
  // 3000 × 6000 follows its height through 3000, 1500 and 750 and stops at level 2. 5000 × 5000
  // never gets down to 1, so it takes the full depth of 12, although its sides stay at 3 from
  // level 11 on.
  for (const Case& c : {Case{1024, 6000, 4000, 2, 1500, 1000}, Case{1024, 4400, 2933, 1, 2200, 1467},
                        Case{1024, 2048, 1365, 0, 2048, 1365}, Case{1024, 1024, 768, 0, 1024, 768},
                        Case{1, 5000, 5000, 12, 3, 3}, Case{1024, 3000, 6000, 2, 750, 1500},
                        Case{1024, 0, 0, 0, 0, 0}}) {
    // Starting at −1 shows that both outputs are written even when the expected size is 0 × 0.
    int ow = -1, oh = -1;
    EXPECT_EQ(levelForTargetDim(c.target, c.w, c.h, &ow, &oh), c.levels) << c.w << "x" << c.h;
    EXPECT_EQ(ow, c.ow);
    EXPECT_EQ(oh, c.oh);
  }
}

TEST(ExtractBasePreview, WorkedExamples) {
  const int sw = 1000, sh = 750;
  std::vector<std::uint8_t> src(sw * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[y * sw + x] = static_cast<std::uint8_t>(x * 3 + y * 7);
  std::vector<std::uint8_t> dst(sw * sh, 0);
  // A step of 0 marks the cases that must fail and have no pixels to compare.
  struct Case { int dw, dh, result, step; };
  // 251 × 188 and 500 × 376 each miss a level by one pixel on one side and give −5. A width of 4
  // is refused earlier, with −1.
  for (const Case& c : {Case{500, 375, 375, 2}, Case{250, 188, 188, 4}, Case{251, 188, -5, 0},
                        Case{4, 188, -1, 0}, Case{1000, 750, 750, 1}, Case{500, 376, -5, 0}}) {
    std::fill(dst.begin(), dst.end(), 0);
    ASSERT_EQ(extract_basepreview(kFormat8, sw, sh, 1, sw, c.dw, c.dh, 0, src.data(), nullptr,
                                  dst.data()),
              c.result) << c.dw << "x" << c.dh;
    if (c.step > 0) {
      for (int y = 0; y < c.dh; y += 37)
        for (int x = 0; x < c.dw; x += 13)
          EXPECT_EQ(dst[y * c.dw + x], src[(y * c.step) * sw + x * c.step]);
      // The loops above skip through the image and may miss its corner. At 250 × 188 the last
      // pixel comes from source column 996, row 748.
      EXPECT_EQ(dst[c.dw * c.dh - 1], src[(c.dh - 1) * c.step * sw + (c.dw - 1) * c.step]);
    }
  }
  // 500 × 375 is a proper level, so the call gets as far as the format and returns 0, not −5.
  EXPECT_EQ(extract_basepreview(3232, sw, sh, 1, sw, 500, 375, 0, src.data(), nullptr, dst.data()), 0);
}

TEST(ExtractBasePreview, SixteenToEightRgbeAndMask) {
  // 9 rows round up to 5, so the step is 2 and the last destination row reads source row 8.
  const int sw = 10, sh = 9, dw = 5, dh = 5;
  std::vector<std::uint16_t> s16(sw * sh * 3);
  for (size_t i = 0; i < s16.size(); ++i) s16[i] = static_cast<std::uint16_t>(i * 300);
  std::vector<std::uint8_t> d8(dw * dh * 3 + 1, 0xCD);
  ASSERT_EQ(extract_basepreview(kFormat16, sw, sh, 3, sw * 3, dw, dh, 1, s16.data(), nullptr, d8.data()), 5);
  // Destination (3, 2) takes the high byte of source (6, 4).
  EXPECT_EQ(d8[(2 * dw + 3) * 3 + 1], s16[(4 * sw + 6) * 3 + 1] >> 8);
  // The extra byte after 75 would change if the output were written as 16-bit samples.
  EXPECT_EQ(d8[dw * dh * 3], 0xCD);

  std::vector<std::uint8_t> rgbe(4 * sw * sh);
  for (size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> dr(4 * dw * dh, 0);
  ASSERT_EQ(extract_basepreview(kFormatRgbe, sw, sh, 3, 0, dw, dh, 0, rgbe.data(), nullptr, dr.data()), 5);
  // Destination column 2, row 3 comes from column 4, row 6, in each of the four planes.
  for (int c = 0; c < 4; ++c) EXPECT_EQ(dr[4 * dw * 3 + c * dw + 2], rgbe[4 * sw * 6 + c * sw + 4]);

  std::vector<std::uint8_t> m((sw * sh + 7) / 8, 0), dm((dw * dh + 7) / 8, 0);
  const int p = 8 * sw + 2;  // (2, 8) → (1, 4)
  m[p / 8] |= static_cast<std::uint8_t>(0x80 >> (p % 8));
  m[(8 * sw + 3) / 8] |= static_cast<std::uint8_t>(0x80 >> ((8 * sw + 3) % 8));  // odd column
  ASSERT_EQ(extract_basepreview(kFormatMask1, sw, sh, 1, 0, dw, dh, 0, m.data(), nullptr, dm.data()), 5);
  const int q = 4 * dw + 1;
  // Counting all 25 bits shows that the pixel at odd column 3 was dropped and not moved elsewhere.
  int set = 0;
  for (int i = 0; i < dw * dh; ++i) set += (dm[i / 8] >> (7 - i % 8)) & 1;
  EXPECT_EQ(set, 1);
  EXPECT_TRUE((dm[q / 8] >> (7 - q % 8)) & 1);
}

TEST(ExtractCrop, OneImageStackAndEdges) {
  const int sw = 10, sh = 8, spp = 3, ss = sw * spp;
  std::vector<std::uint16_t> stack(3 * ss * sh);
  for (size_t i = 0; i < stack.size(); ++i) stack[i] = static_cast<std::uint16_t>(i * 97);
  // One image, 16-bit.
  std::vector<std::uint16_t> one(5 * 6 * spp, 0);
  EXPECT_EQ(extract_crop(1, sw, sh, spp, ss, kFormat16, 5, 6, 4, 1, stack.data(), one.data()), 6);
  // Left 4 and top 1 are added to crop position (3, 2), giving source column 7, row 3.
  EXPECT_EQ(one[(2 * 5 + 3) * spp + 2], stack[(3 * sw + 7) * spp + 2]);
  // A stack of three 16-bit images gives three 8-bit crops; result top + height.
  std::vector<std::uint8_t> crops(3 * 5 * 6 * spp + 1, 0xEE);
  EXPECT_EQ(extract_crop(3, sw, sh, spp, ss, kFormat16, 5, 6, 4, 1, stack.data(), crops.data()), 7);
  for (int n = 0; n < 3; ++n)
    EXPECT_EQ(crops[n * 90 + (5 * 5 + 4) * spp + 1], stack[n * ss * sh + (6 * sw + 8) * spp + 1] >> 8);
  EXPECT_EQ(crops[270], 0xEE);

  // Rectangles not wholly inside the image are refused and nothing is written.
  struct Case { int cw, ch, left, top, result; };
  // Left 6 ends at 11 in a 10-wide image and top 4 ends at 9 of 8 rows, one too far each. The last
  // case ends exactly on both edges and must be accepted.
  for (const Case& c : {Case{5, 5, sw - 1, 0, -2}, Case{5, 5, 6, 0, -2}, Case{5, 5, 0, 4, -2},
                        Case{5, 5, -1, 0, -2}, Case{5, 5, 0, sh, -2}, Case{4, 5, 0, 0, -1},
                        Case{5, 5, 5, 3, 5}}) {
    std::fill(crops.begin(), crops.end(), 0xEE);
    EXPECT_EQ(extract_crop(1, sw, sh, spp, ss, kFormat8, c.cw, c.ch, c.left, c.top,
                           stack.data(), crops.data()), c.result)
        << c.left << "," << c.top;
    if (c.result < 0) {
      EXPECT_EQ(crops[0], 0xEE);
    }
  }
  // Stacks take only formats 8 and 16, so RGBE with a count of 3 gives 0; float samples are not
  // cropped even as a single image.
  EXPECT_EQ(extract_crop(3, sw, sh, spp, ss, kFormatRgbe, 5, 5, 0, 0, stack.data(), crops.data()), 0);
  EXPECT_EQ(extract_crop(1, sw, sh, spp, ss, 3232, 5, 5, 0, 0, stack.data(), crops.data()), 0);
}

TEST(ExtractCrop, RgbeAndMask) {
  const int sw = 9, sh = 7;
  std::vector<std::uint8_t> rgbe(4 * sw * sh);
  for (size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> out(4 * 5 * 5);
  // A 5 × 5 crop at (4, 2) touches the right and bottom edges of the 9 × 7 image, so its last
  // pixel is the source's last one, checked in all four planes.
  ASSERT_EQ(extract_crop(1, sw, sh, 3, 0, kFormatRgbe, 5, 5, 4, 2, rgbe.data(), out.data()), 5);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(out[4 * 5 * 4 + c * 5 + 4], rgbe[4 * sw * 6 + c * sw + 8]);
  std::vector<std::uint8_t> m(8, 0), dm(4, 0);
  // Bit 62, the last pixel of the 63-bit mask; in the crop it becomes column 4, row 4.
  const int p = 6 * sw + 8;
  m[p / 8] |= static_cast<std::uint8_t>(0x80 >> (p % 8));
  ASSERT_EQ(extract_crop(1, sw, sh, 1, 0, kFormatMask1, 5, 5, 4, 2, m.data(), dm.data()), 5);
  EXPECT_EQ(dm[3], 0x80);  // pixel 24 of the 5 × 5 crop
}

TEST(Rotate, QuarterTurnsAndTranspose) {
  const int w = 5, h = 3;
  const auto src = pattern<std::uint16_t>(w, h, 3, 65536);
  std::vector<std::uint16_t> a(src.size()), b(src.size());
  ASSERT_EQ(vt_rotate(90, w, h, 3, 16, src.data(), a.data()), w);
  // The bottom-left source pixel becomes the destination's top-left.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(a[c], src[((h - 1) * w) * 3 + c]);
  // The turned image is 3 wide and 5 high, so the sides are swapped for the way back, and the
  // result is the new source width.
  ASSERT_EQ(vt_rotate(270, h, w, 3, 16, a.data(), b.data()), h);
  EXPECT_EQ(b, src);
  ASSERT_EQ(vt_rotate(-90, w, h, 3, 16, src.data(), a.data()), w);
  // Source column 2, row 1 must end at column 1, row 2 of an image h pixels wide.
  EXPECT_EQ(a[(2 * h + 1) * 3 + 1], src[(1 * w + 2) * 3 + 1]);
  // A transpose is its own inverse, so the same angle with swapped sides restores the source.
  ASSERT_EQ(vt_rotate(-90, h, w, 3, 16, a.data(), b.data()), h);
  EXPECT_EQ(b, src);

  std::vector<std::uint8_t> rgbe(4 * w * h), ra(rgbe.size()), rb(rgbe.size());
  for (size_t i = 0; i < rgbe.size(); ++i) rgbe[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(vt_rotate(270, w, h, 3, 32, rgbe.data(), ra.data()), w);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(ra[c * h + 0], rgbe[c * w + w - 1]);  // top-right → top-left
  ASSERT_EQ(vt_rotate(90, h, w, 3, 32, ra.data(), rb.data()), h);
  // 270 followed by 90 must restore every byte, which also checks that the plane spacing follows
  // the row width in both directions.
  EXPECT_EQ(rb, rgbe);

  std::vector<std::uint8_t> d8(w * h * 3, 0x11);
  // A half turn and a 12-bit depth are refused with −1, while a width of 0 counts as nothing to do
  // and gives 0. The marker below must outlast all three calls.
  EXPECT_EQ(vt_rotate(180, w, h, 3, 8, src.data(), d8.data()), -1);
  EXPECT_EQ(vt_rotate(90, w, h, 3, 12, src.data(), d8.data()), -1);
  EXPECT_EQ(vt_rotate(90, 0, h, 3, 8, src.data(), d8.data()), 0);
  EXPECT_EQ(d8[0], 0x11);
}

}  // namespace
}  // namespace vt
