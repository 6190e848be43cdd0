/*
 * Checks the pyramid steps in three ways: against small results worked out by hand, against plain
 * reference versions that clamp every neighbour, and against themselves with other thread counts
 * or row ranges. The buffers mostly follow the layout the steps expect, the fine level first and
 * the coarse one right after it, so the coarse offset equals the fine level's sample count. Where
 * samples must stay untouched, the buffer is filled beforehand with a marker value that is looked
 * for afterwards. Inputs come from fixed formulas or a fixed seed, so a failure repeats.
 */
#include "foundation/pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace vt {
namespace {

// The ramp peaks at 37 × 4 + 11 × 4 = 192, so the modulo never wraps it. Its slopes differ in x
// and y, so a swap of the axes would show in the results.
std::vector<std::uint8_t> ramp5x5() {
  std::vector<std::uint8_t> v(25);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) v[y * 5 + x] = static_cast<std::uint8_t>((37 * x + 11 * y) % 256);
  return v;
}

// The first output has centre 0, edges 0 + 37 + 0 + 11 = 48 and corners 0 + 37 + 11 + 48 = 96, so
// (0 + 96 + 96 + 7) / 16 = 12. The middle one keeps its source value of 96, since the weights are
// symmetric on a linear ramp.
TEST(PyramidReduce, WorkedExample5x5) {
  auto buf = ramp5x5();
  // Nine more samples hold the 3 × 3 result, which starts at offset 25.
  buf.resize(25 + 9, 0);
  // The result is 5 / 2 = 2, not the three rows written.
  EXPECT_EQ(vt_uchar_downsample(5, 5, 3, 3, 1, 0, 0, 25, buf.data()), 2);
  const std::vector<std::uint8_t> want = {12, 77, 141, 31, 96, 161, 50, 115, 180};
  EXPECT_EQ(std::vector<std::uint8_t>(buf.begin() + 25, buf.end()), want);
}

TEST(PyramidReduce, ColourPositionsAndUntouchedSamples) {
  // Four samples per pixel: positions 0, 1 and 3 are computed, sample 2 is left alone.
  const auto grey = ramp5x5();
  // 0xEE does not occur among the expected results, so finding it in sample 2 shows that the
  // sample was not written.
  std::vector<std::uint8_t> buf(25 * 4 + 9 * 4, 0xEE);
  for (int p = 0; p < 25; ++p)
    for (int c = 0; c < 4; ++c) buf[p * 4 + c] = grey[p];
  // The offset 100 is in samples: 25 pixels of four.
  EXPECT_EQ(vt_uchar_downsample(5, 5, 3, 3, 4, 0, 0, 100, buf.data()), 2);
  const int want[9] = {12, 77, 141, 31, 96, 161, 50, 115, 180};
  for (int p = 0; p < 9; ++p) {
    EXPECT_EQ(buf[100 + p * 4 + 0], want[p]);
    EXPECT_EQ(buf[100 + p * 4 + 1], want[p]);
    EXPECT_EQ(buf[100 + p * 4 + 2], 0xEE);
    EXPECT_EQ(buf[100 + p * 4 + 3], want[p]);
  }
}

TEST(PyramidReduce, SizesAndResults) {
  // Each destination side is the source side halved rounding up, while the result is the source
  // height halved rounding down and at least 1: 5 rows give 3 rows and the result 2, one row gives
  // one row and the result 1.
  struct Case { int sw, sh, dw, dh, result; };
  for (const Case& c : {Case{7, 5, 4, 3, 2}, Case{6, 6, 3, 3, 3}, Case{1, 1, 1, 1, 1},
                        Case{1, 5, 1, 3, 2}, Case{5, 1, 3, 1, 1}, Case{2, 3, 1, 2, 1}}) {
    // Sides of 1 clamp their neighbours into the level: exact sizes, no reads outside.
    std::vector<std::uint8_t> src(static_cast<size_t>(c.sw * c.sh * 3), 90);
    // The destination starts at 0, so the 90 expected below has to come from the reduction.
    std::vector<std::uint8_t> dst(static_cast<size_t>(c.dw * c.dh * 3), 0);
    src.insert(src.end(), dst.begin(), dst.end());
    EXPECT_EQ(vt_uchar_downsample(c.sw, c.sh, c.dw, c.dh, 3, 0, 0, c.sw * c.sh * 3, src.data()),
              c.result) << c.sw << "x" << c.sh;
    for (size_t i = static_cast<size_t>(c.sw * c.sh * 3); i < src.size(); ++i)
      EXPECT_EQ(src[i], 90);  // a flat level keeps its value
    // 100 survives the separate floors because nothing is cut off: 400 >> 3 = 50, 400 >> 4 = 25
    // and 100 >> 2 = 25.
    std::vector<std::int16_t> s16(static_cast<size_t>((c.sw * c.sh + c.dw * c.dh) * 3), 100);
    EXPECT_EQ(vt_short_downsample(c.sw, c.sh, c.dw, c.dh, 3, 0, 0, c.sw * c.sh * 3, s16.data()),
              c.result);
  }
  // A source width of 0 and a pixel of no samples are both refused with −1.
  std::uint8_t b[4] = {};
  EXPECT_EQ(vt_uchar_downsample(0, 4, 1, 2, 1, 0, 0, 0, b), -1);
  EXPECT_EQ(vt_uchar_downsample(2, 2, 1, 1, 0, 0, 0, 2, b), -1);
}

// Flat levels show what the separate floors cost. For 32767 the edges give 131068 >> 3 = 16383,
// the corners 8191 and the centre 8191, 32765 in all; values divisible by 4, such as 100, come
// through whole.
TEST(PyramidReduce, SixteenBitFlatLevels) {
  struct Case { std::int16_t in, out; };
  for (const Case& c : {Case{32767, 32765}, Case{3, 1}, Case{100, 100}, Case{0, 0}}) {
    std::vector<std::int16_t> buf(16 + 4, c.in);
    EXPECT_EQ(vt_short_downsample(4, 4, 2, 2, 1, 0, 0, 16, buf.data()), 2);
    for (int i = 16; i < 20; ++i) EXPECT_EQ(buf[i], c.out) << c.in;
  }
}

// Small levels whose results can be followed by hand, covering copies, two-sample and four-sample
// averages and the repeated last row and column.
TEST(PyramidExpand, WorkedExamples) {
  // 1 × 1 coarse to 2 × 2 and to 1 × 1.
  const std::int16_t one[3] = {-7, 5, 300};
  std::vector<std::int16_t> fine(12, 0);
  // With a single coarse column the clamped loop does the whole row, and each average is taken of
  // a value with itself, so the colour is copied to all four pixels.
  EXPECT_EQ(vt_short_upsample(2, 2, 1, 1, 3, 0, one, fine.data()), 2);
  for (int p = 0; p < 4; ++p)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(fine[p * 3 + c], one[c]);
  std::int16_t single[3] = {};
  EXPECT_EQ(vt_short_upsample(1, 1, 1, 1, 3, 0, one, single), 1);
  EXPECT_EQ(single[2], 300);

  // Between −3 and 0 the arithmetic shift rounds toward minus infinity: −2.
  const std::int16_t row[2] = {-3, 0};
  std::int16_t out[4] = {};
  // The first two outputs come from the unclamped loop and the last two from the clamped one, so
  // the row crosses the seam between them.
  EXPECT_EQ(vt_short_upsample(4, 1, 2, 1, 1, 0, row, out), 1);
  EXPECT_EQ(out[0], -3);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0);  // the last coarse column repeats

  // Odd-odd position averages four samples.
  const std::int16_t sq[4] = {0, 4, 8, 13};
  // The middle of the 3 × 3 result is 25 >> 2 = 6. Its upper neighbour averages 0 and 4 across,
  // its left neighbour 0 and 8 down.
  std::int16_t f[9] = {};
  EXPECT_EQ(vt_short_upsample(3, 3, 2, 2, 1, 0, sq, f), 3);
  EXPECT_EQ(f[4], (0 + 4 + 8 + 13) >> 2);
  EXPECT_EQ(f[1], 2);
  EXPECT_EQ(f[3], 4);
}

// The one coarse sample expands to 200 everywhere, so the stored values are 10 − 200 + 256 = 66,
// 0, 0 − 200 + 256 = 56 and 55.
TEST(PyramidDiff, EightBitStoresLowBitsAndBadArguments) {
  const std::uint8_t coarse[1] = {200};
  std::uint8_t fine[4] = {10, 200, 0, 255};
  EXPECT_EQ(vt_uchar_diff(2, 2, 1, 1, 1, 0, coarse, fine), 2);
  EXPECT_EQ(fine[0], 66);  // low eight bits of −190
  EXPECT_EQ(fine[1], 0);
  EXPECT_EQ(fine[2], 56);
  EXPECT_EQ(fine[3], 55);

  std::int16_t f16[4] = {1, 2, 3, 4};
  const std::int16_t c16[1] = {9};
  // Two channels are refused before a sample is touched, which the unchanged values below confirm.
  EXPECT_EQ(vt_short_diff(2, 2, 1, 1, 2, 0, c16, f16), -1);
  EXPECT_EQ(vt_short_upsample(2, 2, 1, 1, 2, 0, c16, f16), -1);
  std::uint8_t f8[4] = {1, 2, 3, 4};
  EXPECT_EQ(vt_uchar_diff(2, 2, 1, 1, 2, 0, coarse, f8), -1);
  EXPECT_EQ(f16[0], 1);
  EXPECT_EQ(f16[3], 4);
  EXPECT_EQ(f8[3], 4);
  // An empty fine level is a success with the result 0, whereas an empty coarse level beside a
  // real fine one is an error.
  EXPECT_EQ(vt_short_diff(2, 0, 1, 1, 1, 0, c16, f16), 0);
  EXPECT_EQ(vt_short_diff(2, 2, 0, 1, 1, 0, c16, f16), -1);
  EXPECT_EQ(f16[0], 1);
}

// A Laplacian pyramid built in one buffer, as the fusion builds it, collapses back to the
// image exactly (16-bit) and modulo 256 (8-bit).
TEST(PyramidLaplacian, BuildAndCollapseRoundTrip) {
  // The sides run 37 × 23, 19 × 12, 10 × 6, 5 × 3 and 3 × 2, so odd and even sizes are both halved
  // on the way down.
  const int w0 = 37, h0 = 23, ch = 3, levels = 5;
  std::vector<int> ws{w0}, hs{h0};
  std::vector<std::int64_t> off{0};
  for (int k = 1; k < levels; ++k) {
    // Each level starts where the one before it ends, counted in samples; the offset is taken
    // before the new sides are appended.
    off.push_back(off.back() + static_cast<std::int64_t>(ws.back()) * hs.back() * ch);
    ws.push_back((ws.back() + 1) / 2);
    hs.push_back((hs.back() + 1) / 2);
  }
  const std::int64_t total = off.back() + static_cast<std::int64_t>(ws.back()) * hs.back() * ch;
  // The five levels take 851 + 228 + 60 + 15 + 6 = 1160 pixels, within the budget of 1277.
  ASSERT_LE(total / ch, static_cast<std::int64_t>(pyram_len2(w0, h0)));
  std::vector<std::int16_t> p16(static_cast<size_t>(total));
  std::vector<std::uint8_t> p8(static_cast<size_t>(total));
  for (int i = 0; i < w0 * h0 * ch; ++i) {
    p16[i] = static_cast<std::int16_t>((i * 7919) % 32768);
    p8[i] = static_cast<std::uint8_t>((i * 131) % 256);
  }
  const auto orig16 = std::vector<std::int16_t>(p16.begin(), p16.begin() + w0 * h0 * ch);
  const auto orig8 = std::vector<std::uint8_t>(p8.begin(), p8.begin() + w0 * h0 * ch);
  // Level k + 1 must be reduced before level k is replaced by its difference. It is itself still
  // unreplaced when the next round reduces it, and the coarsest level is never replaced.
  for (int k = 0; k + 1 < levels; ++k) {
    vt_short_downsample(ws[k], hs[k], ws[k + 1], hs[k + 1], ch, 0, off[k], off[k + 1], p16.data());
    vt_uchar_downsample(ws[k], hs[k], ws[k + 1], hs[k + 1], ch, 0, off[k], off[k + 1], p8.data());
    ASSERT_EQ(vt_short_diff(ws[k], hs[k], ws[k + 1], hs[k + 1], ch, 0, &p16[off[k + 1]],
                            &p16[off[k]]), hs[k]);
    ASSERT_EQ(vt_uchar_diff(ws[k], hs[k], ws[k + 1], hs[k + 1], ch, 0, &p8[off[k + 1]],
                            &p8[off[k]]), hs[k]);
  }
  // Goes from coarse to fine, because level k + 1 must already be restored when it is expanded.
  // The expansion added here is then the one that was subtracted, and the sum is exact.
  for (int k = levels - 2; k >= 0; --k) {
    std::vector<std::int16_t> up(static_cast<size_t>(ws[k] * hs[k] * ch));
    ASSERT_EQ(vt_short_upsample(ws[k], hs[k], ws[k + 1], hs[k + 1], ch, 0, &p16[off[k + 1]],
                                up.data()), hs[k]);
    for (size_t i = 0; i < up.size(); ++i) {
      p16[off[k] + i] = static_cast<std::int16_t>(p16[off[k] + i] + up[i]);
    }
    // 8-bit: add back the expansion, computed by diffing a zero level.
    std::vector<std::uint8_t> zero(up.size(), 0);
    // Diffing zeros stores the expansion negated modulo 256, so subtracting it adds the expansion.
    // For a fine 10 and an expansion of 200 the stored 66 minus 56 gives 10 again.
    vt_uchar_diff(ws[k], hs[k], ws[k + 1], hs[k + 1], ch, 0, &p8[off[k + 1]], zero.data());
    for (size_t i = 0; i < up.size(); ++i)
      p8[off[k] + i] = static_cast<std::uint8_t>(p8[off[k] + i] - zero[i]);  // fine = lap + exp
  }
  EXPECT_EQ(std::vector<std::int16_t>(p16.begin(), p16.begin() + w0 * h0 * ch), orig16);
  EXPECT_EQ(std::vector<std::uint8_t>(p8.begin(), p8.begin() + w0 * h0 * ch), orig8);
}

// The row-split steps give the single-threaded bytes at every thread count, on odd sizes
// (edge rows and columns repeat) large enough for several bands.
TEST(PyramidThreads, EveryStepIsTheSameAtEveryThreadCount) {
  const int w = 157, h = 203, cw = 79, ch = 102, spp = 3;
  const std::int64_t fine = std::int64_t{w} * h * spp, coarse = std::int64_t{cw} * ch * spp;
  std::vector<std::int16_t> s16(fine + coarse, 0);
  std::vector<std::uint8_t> u8(fine + coarse, 0);
  for (std::int64_t i = 0; i < fine; ++i) {
    s16[i] = static_cast<std::int16_t>((i * 7919) % 32768);
    u8[i] = static_cast<std::uint8_t>((i * 131) % 251);
  }
  // Runs all four threaded steps on fresh copies of the inputs and returns everything they wrote,
  // so that two thread counts can be compared as whole buffers.
  auto run = [&](int threads) {
    auto a = s16;
    auto b = u8;
    EXPECT_EQ(vt_short_downsample_threads(threads, w, h, cw, ch, spp, 0, 0, fine, a.data()), h / 2);
    EXPECT_EQ(vt_uchar_downsample_threads(threads, w, h, cw, ch, spp, 0, 0, fine, b.data()), h / 2);
    std::vector<std::int16_t> up(fine, 0);
    // Reads the coarse level just reduced into a. The difference that follows overwrites only a's
    // fine part, so both steps use the same coarse samples.
    EXPECT_EQ(vt_short_upsample_threads(threads, w, h, cw, ch, 3, 0, a.data() + fine, up.data()), h);
    EXPECT_EQ(vt_short_diff_threads(threads, w, h, cw, ch, 3, 0, a.data() + fine, a.data()), h);
    // Appending the expansion lets one comparison cover the difference, the coarse level and the
    // expansion.
    a.insert(a.end(), up.begin(), up.end());
    return std::make_pair(a, b);
  };
  const auto one = run(1);
  // The single-threaded steps are the documented ones.
  auto a = s16;
  vt_short_downsample(w, h, cw, ch, spp, 0, 0, fine, a.data());
  // Compared from the coarse level on, since `run` has replaced the fine part of its buffer by the
  // difference. The range ends with a, so the appended expansion isn't reached.
  EXPECT_TRUE(std::equal(a.begin() + fine, a.end(), one.first.begin() + fine));
  for (int threads : {3, 8}) {
    const auto many = run(threads);
    EXPECT_EQ(many.first, one.first) << threads;
    EXPECT_EQ(many.second, one.second) << threads;
  }
}

// The steps written out pixel by pixel with every neighbour clamped into the level, as the
// pyramid rules state them; the library's unclamped inner loops must give the same bytes at
// every level shape (odd and even sides, one and two pixels wide), sample count and extreme
// sample values.
int clamp_to(int v, int hi) { return std::clamp(v, 0, hi); }

// Samples that aren't computed keep the value 7, the same fill the shape test gives its buffers,
// so whole levels can be compared at four samples a pixel too. For one sample the three positions
// coincide and the same value is simply written again.
template <class T>
std::vector<T> reference_reduce(const std::vector<T>& src, int sw, int sh, int dw, int dh, int spp) {
  std::vector<T> out(static_cast<std::size_t>(dw) * dh * spp, T{7});
  const int pos[3] = {0, (spp - 1) / 2, spp - 1};
  for (int j = 0; j < dh; ++j)
    for (int i = 0; i < dw; ++i)
      for (int s : pos) {
        auto at = [&](int x, int y) -> int {
          return src[(static_cast<std::size_t>(clamp_to(y, sh - 1)) * sw + clamp_to(x, sw - 1)) * spp + s];
        };
        const int c = at(2 * i, 2 * j);
        const int e = at(2 * i - 1, 2 * j) + at(2 * i + 1, 2 * j) + at(2 * i, 2 * j - 1) + at(2 * i, 2 * j + 1);
        const int k = at(2 * i - 1, 2 * j - 1) + at(2 * i + 1, 2 * j - 1) + at(2 * i - 1, 2 * j + 1) +
                      at(2 * i + 1, 2 * j + 1);
        int v;
        // Repeats the rounding of each sample size: one rounded division at 8 bits, three separate
        // floors at 16.
        if constexpr (sizeof(T) == 1) v = (4 * c + 2 * e + k + 7) / 16;
        else v = std::min(32767, (e >> 3) + (k >> 4) + (c >> 2));
        out[(static_cast<std::size_t>(j) * dw + i) * spp + s] = static_cast<T>(v);
      }
  return out;
}

// Gives one expanded sample as an int, before any narrowing. Here ch is the coarse height and ch3
// the number of channels.
int reference_expand(const std::vector<std::int16_t>& coarse, int cw, int ch, int ch3, int x, int y, int c) {
  const int cx = clamp_to(x / 2, cw - 1), cy = clamp_to(y / 2, ch - 1);
  const int cx1 = std::min(cx + 1, cw - 1), cy1 = std::min(cy + 1, ch - 1);
  auto at = [&](int xx, int yy) -> int { return coarse[(static_cast<std::size_t>(yy) * cw + xx) * ch3 + c]; };
  const bool ox = x & 1, oy = y & 1;
  if (!ox && !oy) return at(cx, cy);
  if (ox && !oy) return (at(cx, cy) + at(cx1, cy)) >> 1;
  if (!ox) return (at(cx, cy) + at(cx, cy1)) >> 1;
  return (at(cx, cy) + at(cx1, cy) + at(cx, cy1) + at(cx1, cy1)) >> 2;
}

TEST(PyramidInnerLoops, EveryShapeMatchesThePixelByPixelRules) {
  std::uint32_t seed = 12345;
  auto next = [&] {
    // A linear congruential step modulo 2^32. Its lowest bits repeat after short periods, so the
    // low eight are dropped before the value is used.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // No height exceeds 31, so by the header's rule for short levels these steps stay on the calling
  // thread; the shapes exercise the loops, not the split.
  const std::pair<int, int> shapes[] = {{1, 1}, {2, 1}, {1, 3}, {2, 2},  {3, 3},  {4, 5},
                                        {5, 4}, {7, 6}, {8, 9}, {33, 17}, {64, 31}};
  for (const auto& [w, h] : shapes)
    for (int spp : {1, 3, 4}) {
      // Halves rounding up: a side of 5 gives 1 + 2 = 3.
      const int cw = w % 2 + w / 2, chh = h % 2 + h / 2;
      const std::int64_t fine = std::int64_t{w} * h * spp, coarse = std::int64_t{cw} * chh * spp;
      std::vector<std::int16_t> s16(fine + coarse, 7);
      std::vector<std::uint8_t> u8(fine + coarse, 7);
      for (std::int64_t i = 0; i < fine; ++i) {
        // Extremes included: a reduction sums nine samples of up to 32767.
        const std::uint32_t r = next();
        // About a quarter of the samples are forced to the maximum, so that neighbourhoods with
        // several extreme values occur.
        s16[i] = static_cast<std::int16_t>(r % 4 == 0 ? 32767 : r % 32768);
        u8[i] = static_cast<std::uint8_t>(r % 4 == 1 ? 255 : r % 256);
      }
      // The input is copied because the reference works on a separate source level and the
      // difference below needs the fine samples again.
      const std::vector<std::int16_t> s16In(s16.begin(), s16.begin() + fine);
      const std::vector<std::uint8_t> u8In(u8.begin(), u8.begin() + fine);
      SCOPED_TRACE(testing::Message() << w << "x" << h << " spp " << spp);
      vt_short_downsample_threads(3, w, h, cw, chh, spp, 0, 0, fine, s16.data());
      vt_uchar_downsample_threads(3, w, h, cw, chh, spp, 0, 0, fine, u8.data());
      EXPECT_EQ(std::vector<std::int16_t>(s16.begin() + fine, s16.end()), reference_reduce(s16In, w, h, cw, chh, spp));
      EXPECT_EQ(std::vector<std::uint8_t>(u8.begin() + fine, u8.end()), reference_reduce(u8In, w, h, cw, chh, spp));
      if (spp == 4) continue;  // the expansion takes one or three channels
      // Expansion and difference from a coarse level with negative details too.
      std::vector<std::int16_t> c16(static_cast<std::size_t>(coarse));
      // Covers the full signed range, −32768..32767, so negative sums pass through the shifts.
      for (auto& v : c16) v = static_cast<std::int16_t>(static_cast<int>(next() % 65536) - 32768);
      std::vector<std::int16_t> up(static_cast<std::size_t>(fine), 0), diff(s16In);
      EXPECT_EQ(vt_short_upsample_threads(2, w, h, cw, chh, spp, 0, c16.data(), up.data()), h);
      EXPECT_EQ(vt_short_diff_threads(2, w, h, cw, chh, spp, 0, c16.data(), diff.data()), h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < spp; ++c) {
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * spp + c;
            const int e = reference_expand(c16, cw, chh, spp, x, y, c);
            ASSERT_EQ(up[i], static_cast<std::int16_t>(e)) << x << "," << y;
            // The difference can leave the 16-bit range here, for example 32767 − (−32768) =
            // 65535, so the expected value is narrowed the same way as the stored one.
            ASSERT_EQ(diff[i], static_cast<std::int16_t>(s16In[i] - e)) << x << "," << y;
          }
    }
}

// Row ranges of a step, computed in any pieces, give the whole-level step's bytes and touch
// nothing outside their rows.
TEST(PyramidRows, PiecesGiveTheWholeLevelsBytes) {
  const int w = 37, h = 23, cw = 19, ch = 12, spp = 3;
  const std::int64_t fine = std::int64_t{w} * h * spp, coarse = std::int64_t{cw} * ch * spp;
  // Reducing samples of 0..32767 cannot give a negative value, so −5 in the coarse level marks a
  // row not yet written.
  std::vector<std::int16_t> s16(fine + coarse, -5);
  std::vector<std::uint8_t> u8(fine + coarse, 9);
  for (std::int64_t i = 0; i < fine; ++i) {
    s16[i] = static_cast<std::int16_t>((i * 7919) % 32768);
    u8[i] = static_cast<std::uint8_t>((i * 131) % 251);
  }
  auto wholeS = s16;
  auto wholeU = u8;
  vt_short_downsample_threads(1, w, h, cw, ch, spp, 0, 0, fine, wholeS.data());
  vt_uchar_downsample_threads(1, w, h, cw, ch, spp, 0, 0, fine, wholeU.data());
  // The difference works in place, so it gets its own copy of the original fine level.
  std::vector<std::int16_t> wholeD(s16.begin(), s16.begin() + fine);
  vt_short_diff_threads(1, w, h, cw, ch, spp, 0, wholeS.data() + fine, wholeD.data());
  // The second list cuts the 12 coarse rows into pieces of 1, 4, 6 and 1, so the first and last
  // rows are also computed alone.
  for (const std::vector<int>& cuts : {std::vector<int>{0, 12}, std::vector<int>{0, 1, 5, 11, 12}}) {
    auto pieceS = s16;
    auto pieceU = u8;
    for (std::size_t c = 0; c + 1 < cuts.size(); ++c) {
      // A piece returns the whole level's result, 11, whatever number of rows it covers.
      EXPECT_EQ(vt_short_downsample_rows(w, h, cw, ch, spp, 0, fine, pieceS.data(), cuts[c], cuts[c + 1]), h / 2);
      EXPECT_EQ(vt_uchar_downsample_rows(w, h, cw, ch, spp, 0, fine, pieceU.data(), cuts[c], cuts[c + 1]), h / 2);
      // Only the rows asked for are written.
      if (c == 0 && cuts.size() > 2) {
        // Looks at the first sample of row 1 after row 0 alone has been asked for.
        EXPECT_EQ(pieceS[fine + std::int64_t{cuts[1]} * cw * spp], -5);
      }
    }
    EXPECT_EQ(pieceS, wholeS);
    EXPECT_EQ(pieceU, wholeU);
    std::vector<std::int16_t> pieceD(s16.begin(), s16.begin() + fine);
    // The pieces are rows 0..6, 7 and 8..22. One of them starts on an odd row, whose blend must
    // follow its position in the level and not in the piece, and no row is covered twice.
    for (int y0 : {0, 7, 8}) {
      const int y1 = y0 == 0 ? 7 : (y0 == 7 ? 8 : h);
      EXPECT_EQ(vt_short_diff_rows(w, h, cw, ch, spp, wholeS.data() + fine, pieceD.data(), y0, y1), h);
    }
    EXPECT_EQ(pieceD, wholeD);
  }
  std::vector<std::int16_t> wholeUp(static_cast<std::size_t>(fine), 3), pieceUp(static_cast<std::size_t>(fine), 3);
  vt_short_upsample_threads(1, w, h, cw, ch, spp, 0, wholeS.data() + fine, wholeUp.data());
  // The lower rows are computed first, which shows that the order of the pieces doesn't matter.
  EXPECT_EQ(vt_short_upsample_rows(w, h, cw, ch, spp, wholeS.data() + fine, pieceUp.data(), 9, h), h);
  EXPECT_EQ(pieceUp[std::size_t{8} * w * spp], 3);  // rows before the range untouched
  EXPECT_EQ(vt_short_upsample_rows(w, h, cw, ch, spp, wholeS.data() + fine, pieceUp.data(), 0, 9), h);
  EXPECT_EQ(pieceUp, wholeUp);
}

// For 1024 × 768 the smaller side gives nine levels, down to 4 × 3, and their pixels add up to
// 1048572. A smaller side of 3 gives fewer than two levels, so the count is just 3 × 100 = 300.
TEST(PyramidSizes, WorkedExamples) {
  struct Case { int w, h; std::int64_t len; std::uint64_t len2; };
  for (const Case& c : {Case{1024, 768, 1048572, 1179648}, Case{3, 100, 300, 450},
                        Case{1, 1, 1, 2}, Case{4, 4, 20, 24}, Case{0, 5, 0, 0}}) {
    EXPECT_EQ(pyram_len(c.w, c.h), c.len) << c.w << "x" << c.h;
    EXPECT_EQ(pyram_len2(c.w, c.h), c.len2) << c.w << "x" << c.h;
  }
  // Very large images: sizes in 64 bits, no overflow.
  EXPECT_GT(pyram_len2(60000, 60000), 5000000000ull);
  // One level of 60000 × 60000 is 3600000000 pixels, already beyond a signed 32-bit integer, and
  // the coarser levels push the total above it.
  EXPECT_GT(pyram_len(60000, 60000), 3600000000ll);
}

}  // namespace
}  // namespace vt
