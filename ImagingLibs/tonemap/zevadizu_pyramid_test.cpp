#include "tonemap/zevadizu_pyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testing/hdr_fixtures.h"
#include "testing/support.h"

namespace {

// Reduces a w × h level held at the start of a buffer that also holds the destination.
std::vector<float> reduce(const std::vector<float>& level, int w, int h, int wrap, int threads) {
  const int dw = (w + 1) / 2, dh = (h + 1) / 2;
  std::vector<float> buf(level);
  buf.resize(level.size() + static_cast<std::size_t>(dw) * dh);
  EXPECT_EQ(vt::zz_down(w, h, dw, dh, wrap, 0, static_cast<std::int64_t>(level.size()), threads, buf.data()), dh);
  return std::vector<float>(buf.begin() + static_cast<std::ptrdiff_t>(level.size()), buf.end());
}

TEST(ZzDown, FourByFourCornerEdgeAndInteriorWeights) {
  std::vector<float> a(16);
  for (int i = 0; i < 16; ++i) a[i] = static_cast<float>(i * i % 7 + i);
  const auto d = reduce(a, 4, 4, 0, 1);
  ASSERT_EQ(d.size(), 4u);
  auto at = [&](int x, int y) { return static_cast<double>(a[y * 4 + x]); };
  // Top-left: corner weights.
  EXPECT_EQ(d[0], static_cast<float>(0.444 * at(0, 0) + 0.222 * (at(1, 0) + at(0, 1)) + 0.111 * at(1, 1)));
  // Second row, left: edge weights (no left neighbours); right: interior weights.
  const double left = 0.333 * at(0, 2) + 0.1667 * (at(1, 2) + at(0, 1) + at(0, 3)) +
                      (at(1, 1) + at(1, 3)) / 12.0;
  EXPECT_NEAR(d[2], left, 1e-5);
  const double right = 0.25 * at(2, 2) + 0.125 * (at(1, 2) + at(3, 2) + at(2, 1) + at(2, 3)) +
                       0.0625 * (at(1, 1) + at(3, 1) + at(1, 3) + at(3, 3));
  EXPECT_NEAR(d[3], right, 1e-5);
}

TEST(ZzDown, FiveByFiveConstantKeepsTheBorderWeightsAsWritten) {
  const float v = 2.0f;
  const auto d = reduce(std::vector<float>(25, v), 5, 5, 0, 1);
  ASSERT_EQ(d.size(), 9u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      const int border = (x == 0 || x == 2) + (y == 0 || y == 2);
      const double expect = border == 2 ? 0.999 * v : border == 1 ? 0.9997667 * v : v;
      EXPECT_NEAR(d[y * 3 + x], expect, 1e-6) << x << "," << y;
    }
}

TEST(ZzDown, WrapGivesEdgeColumnsTheMiddleValue) {
  for (int w : {6, 7}) {
    const auto d = reduce(std::vector<float>(w * 6, 3.0f), w, 6, 1, 1);
    const int dw = (w + 1) / 2;
    for (int y = 1; y < 2; ++y) {  // body rows
      EXPECT_EQ(d[y * dw], d[y * dw + 1]) << w;
      EXPECT_EQ(d[y * dw + dw - 1], d[y * dw + 1]) << w;
    }
  }
}

TEST(ZzDown, ThreadedBandsEqualTheSinglePass) {
  // 1601 rows reduce to 801: bands of more than 99 rows for 3 and 8 threads, odd height.
  for (int h : {1601, 1600}) {
    vt::testing::Lcg rng(7);
    std::vector<float> a(static_cast<std::size_t>(5) * h);
    for (auto& v : a) v = rng.unit() * 10.0f - 5.0f;
    for (int wrap : {0, 1}) {
      const auto one = reduce(a, 5, h, wrap, 1);
      EXPECT_EQ(reduce(a, 5, h, wrap, 3), one);
      EXPECT_EQ(reduce(a, 5, h, wrap, 8), one);
      EXPECT_EQ(reduce(a, 5, h, wrap, 32), one);
    }
  }
}

TEST(ZzDown, OnePixelWideOrHighLevelsStayInside) {
  // Exactly sized buffers: the sanitizer build catches any read or write outside.
  struct Case { int w, h; };
  for (const Case c : {Case{1, 1}, Case{1, 7}, Case{7, 1}, Case{2, 1}, Case{1, 2}}) {
    for (int wrap : {0, 1}) {
      const auto d = reduce(std::vector<float>(static_cast<std::size_t>(c.w) * c.h, 4.0f), c.w, c.h, wrap, 8);
      for (float v : d) EXPECT_NEAR(v, 4.0f, 4.0f * 1e-3) << c.w << "x" << c.h;
      const int dw = (c.w + 1) / 2, dh = (c.h + 1) / 2;
      std::vector<float> up(static_cast<std::size_t>(c.w) * c.h);
      EXPECT_EQ(vt::zz_up(c.w, c.h, dw, dh, wrap, d.data(), up.data()), c.h);
      std::vector<float> diff(up.size());
      std::vector<float> fine(up.size(), 4.0f);
      EXPECT_EQ(vt::zz_diff(c.w, c.h, dw, dh, vt::kZzDiffFloat, wrap, 1.0f, 0, d.data(), fine.data(), diff.data()), c.h);
      for (float v : diff) EXPECT_LT(std::fabs(v), 0.01f);
    }
  }
  // A 1 × 1 level replicates itself on every side and keeps its value exactly.
  EXPECT_EQ(reduce({5.5f}, 1, 1, 0, 1)[0], 5.5f);
}

TEST(ZzDown, MappedRowsGiveTheReductionOfTheMappedLevel) {
  // A map that is not linear (a clamp with a jump) and sizes odd and even, one row or column.
  auto map = [](const float* in, float* out, int n) {
    for (int x = 0; x < n; ++x) out[x] = in[x] > 0.3f ? in[x] * 0.25f + 0.7f : -in[x];
  };
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {37, 23}, {64, 250}, {301, 203}};
  for (const auto& sz : sizes)
    for (int wrap : {0, 1}) {
      const int w = sz[0], h = sz[1], dw = (w + 1) / 2, dh = (h + 1) / 2;
      std::vector<float> level(static_cast<std::size_t>(w) * h);
      for (std::size_t i = 0; i < level.size(); ++i) level[i] = std::sin(static_cast<float>(i) * 0.37f);
      std::vector<float> mappedLevel(level.size());
      map(level.data(), mappedLevel.data(), static_cast<int>(level.size()));
      const auto want = reduce(mappedLevel, w, h, wrap, 1);
      for (int threads : {1, 3, 8}) {
        std::vector<float> got(static_cast<std::size_t>(dw) * dh, -99.0f);
        ASSERT_TRUE(vt::zz_down_mapped(threads, w, h, dw, dh, wrap, level.data(), got.data(), map));
        ASSERT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)))
            << w << "x" << h << " wrap " << wrap << " threads " << threads;
      }
    }
  // Without memory for the mapped rows nothing is written.
  std::vector<float> level(64, 1.0f), out(16, -1.0f);
  vt::testing::AllocFailureScope fail(1);
  EXPECT_FALSE(vt::zz_down_mapped(3, 8, 8, 4, 4, 0, level.data(), out.data(), map));
  EXPECT_EQ(out, std::vector<float>(16, -1.0f));
}

TEST(ZzUp, EvenOddPositionsAndWrap) {
  const std::vector<float> c = {1, 2, 3, 4};  // 2 × 2
  std::vector<float> f(9);
  vt::zz_up(3, 3, 2, 2, 0, c.data(), f.data());
  EXPECT_EQ(f, (std::vector<float>{1, 1.5f, 2, 2, 2.5f, 3, 3, 3.5f, 4}));
  std::vector<float> g(16);
  vt::zz_up(4, 4, 2, 2, 1, c.data(), g.data());
  EXPECT_EQ(g[3], 1.5f);   // last column wraps to column 0
  EXPECT_EQ(g[15], 3.5f);  // bottom row repeats itself, right wraps: (4 + 3 + 4 + 3) / 4
  vt::zz_up(4, 4, 2, 2, 0, c.data(), g.data());
  EXPECT_EQ(g[3], 2.0f);
}

TEST(ZzDiff, ShortModeScalesTruncatesAndClamps) {
  const std::vector<float> coarse = {0.0f};
  const std::vector<float> fine = {3.0f, -0.25f, 0.1f, std::nanf("")};
  std::vector<std::int16_t> out(4, 99);
  vt::zz_diff(2, 2, 1, 1, vt::kZzDiffShort, 0, 32767.0f / 2, 0, coarse.data(), fine.data(), out.data());
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -4095);
  EXPECT_EQ(out[2], 1638);
  EXPECT_EQ(out[3], 0);  // not a number stores 0 instead of an undefined conversion
  float probe = 0;
  EXPECT_EQ(vt::zz_diff(2, 2, 1, 1, vt::kZzDiffProbe, 0, 1.0f, 1, coarse.data(), fine.data(), &probe), 1);
  EXPECT_EQ(probe, -0.25f);
  EXPECT_EQ(vt::zz_diff(2, 2, 1, 1, vt::kZzDiffProbe, 0, 1.0f, 4, coarse.data(), fine.data(), &probe), 0);
  EXPECT_EQ(vt::zz_diff(2, 2, 1, 1, 7, 0, 1.0f, 0, coarse.data(), fine.data(), &probe), 0);
}

// Values of every kind: smooth, with steps and sign changes, so that every weight counts.
std::vector<float> bumpy(int w, int h) {
  std::vector<float> v(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = std::sin(static_cast<float>(i) * 0.37f) * 2.5f + static_cast<float>((i * 7919u) % 13) * 0.21f;
  return v;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ZzDetailAt, EveryPositionIsTheReductionAndProbeOfTheWholeImage) {
  // Single rows and columns, odd and even sides, the tiny windows of the level processing.
  const int sizes[][2] = {{1, 1}, {1, 5}, {6, 1}, {2, 2}, {3, 2}, {4, 6}, {5, 5}, {6, 6}, {7, 4}, {9, 11}};
  for (const auto& size : sizes)
    for (int wrap : {0, 1}) {
      const int w = size[0], h = size[1], dw = (w + 1) / 2, dh = (h + 1) / 2;
      std::vector<float> buf = bumpy(w, h);
      const std::int64_t n = static_cast<std::int64_t>(w) * h;
      buf.resize(static_cast<std::size_t>(n + static_cast<std::int64_t>(dw) * dh));
      vt::zz_down(w, h, dw, dh, wrap, 0, n, 1, buf.data());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          float want = 0.0f;
          ASSERT_EQ(vt::zz_diff(w, h, dw, dh, vt::kZzDiffProbe, wrap, 1.0f, static_cast<std::int64_t>(y) * w + x,
                                buf.data() + n, buf.data(), &want),
                    1);
          const float got = vt::zz_detail_at(w, h, wrap, buf.data(), x, y);
          EXPECT_TRUE(same_bits(got, want)) << w << "x" << h << " wrap " << wrap << " at " << x << "," << y << ": "
                                            << got << " vs " << want;
        }
    }
}

// The whole-level differences (float and 16-bit, one or several threads) against the probe of
// every single position: one rows and columns, odd sides, the wrap, and values that clamp or
// are not a number in the middle of rows.
TEST(ZzDiff, WholeLevelsGiveTheProbeOfEveryPosition) {
  const int sizes[][2] = {{1, 1}, {2, 1}, {5, 1}, {1, 5}, {7, 5}, {8, 6}, {33, 3}, {40, 9}};
  for (const auto& size : sizes)
    for (int wrap : {0, 1}) {
      const int w = size[0], h = size[1], cw = (w + 1) / 2, ch = (h + 1) / 2;
      std::vector<float> fine = bumpy(w, h);
      for (std::size_t i = 3; i < fine.size(); i += 11) fine[i] = std::nanf("");
      for (std::size_t i = 5; i < fine.size(); i += 13) fine[i] = i % 2 ? 9.0e4f : -9.0e4f;
      const std::vector<float> coarse = bumpy(cw, ch);
      const float scale = 32767.0f / 3;
      for (int threads : {1, 3}) {
        std::vector<float> asFloat(fine.size(), -1.0f);
        std::vector<std::int16_t> asShort(fine.size(), 99);
        ASSERT_EQ(vt::zz_diff_threads(threads, w, h, cw, ch, vt::kZzDiffFloat, wrap, 1.0f, coarse.data(), fine.data(),
                                      asFloat.data()),
                  h);
        ASSERT_EQ(vt::zz_diff_threads(threads, w, h, cw, ch, vt::kZzDiffShort, wrap, scale, coarse.data(), fine.data(),
                                      asShort.data()),
                  h);
        for (std::int64_t at = 0; at < static_cast<std::int64_t>(fine.size()); ++at) {
          float want = 0.0f;
          ASSERT_EQ(vt::zz_diff(w, h, cw, ch, vt::kZzDiffProbe, wrap, 1.0f, at, coarse.data(), fine.data(), &want), 1);
          const std::string where = std::to_string(w) + "x" + std::to_string(h) + " wrap " + std::to_string(wrap) +
                                    " at " + std::to_string(at) + ", " + std::to_string(threads) + " threads";
          EXPECT_TRUE(same_bits(asFloat[static_cast<std::size_t>(at)], want)) << where;
          // Truncated toward zero, clamped to ±32767; not a number stores 0.
          const float v = want * scale;
          const int shortWant = std::isnan(v) ? 0 : v >= 32767.0f ? 32767 : v <= -32767.0f ? -32767 : static_cast<int>(v);
          EXPECT_EQ(asShort[static_cast<std::size_t>(at)], shortWant) << where;
        }
      }
    }
}

TEST(ZzDownRows, AnySplitGivesTheOnePassValues) {
  // Heights around the 16-row bands: one band, an odd last band, many bands; with the wrap.
  const int sizes[][2] = {{5, 1}, {7, 31}, {9, 33}, {16, 64}, {13, 95}, {40, 257}, {3, 1000}};
  for (const auto& size : sizes)
    for (int wrap : {0, 1}) {
      const int w = size[0], h = size[1];
      const std::vector<float> level = bumpy(w, h);
      const std::vector<float> want = reduce(level, w, h, wrap, 1);
      for (int threads : {2, 3, 8, 32}) {
        const int dw = (w + 1) / 2, dh = (h + 1) / 2;
        std::vector<float> buf(level);
        buf.resize(level.size() + static_cast<std::size_t>(dw) * dh, -1.0f);
        vt::zz_down_rows(threads, w, h, dw, dh, wrap, 0, static_cast<std::int64_t>(level.size()), buf.data());
        const std::vector<float> got(buf.begin() + static_cast<std::ptrdiff_t>(level.size()), buf.end());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
            << w << "x" << h << " wrap " << wrap << ", " << threads << " threads";
      }
    }
}

}  // namespace
