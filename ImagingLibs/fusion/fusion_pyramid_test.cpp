#include "fusion/fusion_pyramid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vt {
namespace {

// Reduces a w × h level (one sample per pixel) held in a vector; returns the output level.
std::vector<int> reduce(const std::vector<std::uint16_t>& level, int w, int h, int wrap, int* ow, int* oh) {
  *ow = w % 2 + w / 2;
  *oh = h % 2 + h / 2;
  std::vector<std::uint16_t> buf(level);
  buf.resize(level.size() + static_cast<std::size_t>(*ow) * *oh, 0);
  EXPECT_EQ(fusion21a(w, h, *ow, *oh, 1, 16, wrap, 0, level.size(), buf.data()), *oh);
  return std::vector<int>(buf.begin() + static_cast<std::ptrdiff_t>(level.size()), buf.end());
}

TEST(FusionPyramid, LevelCount) {
  const int cases[][3] = {{1024, 2000, 9}, {1000, 1000, 8}, {4, 9, 1}, {3, 100, 0}, {6000, 4000, 10}, {1, 1, -1}};
  for (const auto& c : cases) EXPECT_EQ(fusion_levels(c[0], c[1]), c[2]) << c[0] << "x" << c[1];
}

TEST(FusionPyramid, ReductionOfUniformLevels) {
  // Interior and corners keep 1000; the one-side-missing border gives 999
  // (0.333 × 1000 + 0.1667 × 3000 + 2000/12 = 999.77).
  struct Case {
    int w, h, wrap;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {8, 8, 0, {1000, 999, 999, 999, 999, 1000, 1000, 1000, 999, 1000, 1000, 1000, 999, 1000, 1000, 1000}},
      {7, 5, 0, {1000, 999, 999, 1000, 999, 1000, 1000, 999, 1000, 999, 999, 1000}},
      {7, 5, 1, {999, 999, 999, 999, 1000, 1000, 1000, 1000, 999, 999, 999, 999}},
  };
  for (const auto& c : cases) {
    int ow, oh;
    const auto out = reduce(std::vector<std::uint16_t>(c.w * c.h, 1000), c.w, c.h, c.wrap, &ow, &oh);
    EXPECT_EQ(out, c.expected) << c.w << "x" << c.h << " wrap " << c.wrap;
  }
}

TEST(FusionPyramid, WrapReadsTheOtherEdge) {
  // 7 × 5 with column 6 at 2000: with wrap the leftmost pixel of the middle output row reads
  // column 6 as its left neighbour (625 + 375 + 250), the rightmost reads column 0 as its right.
  std::vector<std::uint16_t> level(35, 1000);
  for (int y = 0; y < 5; ++y) level[y * 7 + 6] = 2000;
  int ow, oh;
  const auto wrapped = reduce(level, 7, 5, 1, &ow, &oh);
  EXPECT_EQ(wrapped[1 * 4 + 0], 1250);
  EXPECT_EQ(wrapped[1 * 4 + 3], 1500);  // (2000+2000+1000+1000)>>3 + 4000>>4 + 2000>>2
  const auto plain = reduce(level, 7, 5, 0, &ow, &oh);
  EXPECT_EQ(plain[1 * 4 + 0], 999);     // column 0 misses its left side: one-side rule
  EXPECT_EQ(plain[1 * 4 + 3], 1666);    // 0.333 × 2000 + 0.1667 × 5000 + 2000/12
}

TEST(FusionPyramid, ExpansionOfUniformLevels) {
  // Weights 0.5626 / 0.09375 / 0.0156 of an even-even position fall just short of 1.
  for (int v : {100, 16384}) {
    std::vector<std::uint16_t> coarse(4 * 3, static_cast<std::uint16_t>(v));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const int expected = (v == 100 && x % 2 == 0 && y % 2 == 0) ? 99 : v;
        EXPECT_EQ(fusion_expand(coarse.data(), 4, 3, 1, 0, x, y, 0), expected) << v << " " << x << "," << y;
      }
  }
}

TEST(FusionPyramid, ExpansionEdgesAndWrap) {
  // Coarse 4 × 3, last column 400, others 100.
  std::vector<std::uint16_t> coarse(12, 100);
  for (int y = 0; y < 3; ++y) coarse[y * 4 + 3] = 400;
  // Column 0 without wrap repeats its own column; with wrap L, UL, DL come from column 3.
  EXPECT_EQ(fusion_expand(coarse.data(), 4, 3, 1, 0, 0, 2, 0), 99);
  EXPECT_EQ(fusion_expand(coarse.data(), 4, 3, 1, 1, 0, 2, 0),
            static_cast<int>(0.5626 * 100 + 0.09375 * (100 + 400 + 100 + 100) + 0.0156 * (100 + 400 + 400 + 100)));
  // Odd positions: x odd between columns 2 and 3; both odd: integer mean of four.
  EXPECT_EQ(fusion_expand(coarse.data(), 4, 3, 1, 0, 5, 2, 0),
            static_cast<int>(0.375 * (400 + 100) + 0.0625 * (400 + 100 + 100 + 400)));
  EXPECT_EQ(fusion_expand(coarse.data(), 4, 3, 1, 0, 5, 3, 0), (400 + 100 + 100 + 400) >> 2);
  // The last column: without wrap R is the column itself, with wrap column 0.
  EXPECT_EQ(fusion_expand(coarse.data(), 4, 3, 1, 0, 7, 2, 0), static_cast<int>(0.375 * 800 + 0.0625 * 1600));
  EXPECT_EQ(fusion_expand(coarse.data(), 4, 3, 1, 1, 7, 2, 0), static_cast<int>(0.375 * 500 + 0.0625 * 1000));
}

// The row expansion gives, sample for sample, what fusion_expand gives: every fine row and
// column, narrow and wide levels, one and three samples, with and without the wrap.
TEST(FusionPyramid, RowExpansionMatchesTheSampleExpansion) {
  for (int spp : {1, 3})
    for (int wrap : {0, 1})
      for (int cw : {1, 2, 3, 4, 7, 40})
        for (int ch : {1, 2, 5}) {
          std::vector<std::uint16_t> coarse(static_cast<std::size_t>(cw) * ch * spp);
          std::uint32_t r = 12345u + static_cast<std::uint32_t>(cw * 7 + ch);
          for (auto& v : coarse) {
            r = r * 1664525u + 1013904223u;
            v = static_cast<std::uint16_t>(r >> 16);
          }
          for (int fineW : {2 * cw - 1, 2 * cw}) {
            if (fineW < 1) continue;
            std::vector<int> row(static_cast<std::size_t>(fineW) * spp);
            for (int y = 0; y < 2 * ch; ++y) {
              fusion_expand_row(coarse.data(), cw, ch, spp, wrap, fineW, y, row.data());
              for (int x = 0; x < fineW; ++x)
                for (int s = 0; s < spp; ++s)
                  ASSERT_EQ(row[static_cast<std::size_t>(x) * spp + s], fusion_expand(coarse.data(), cw, ch, spp, wrap, x, y, s))
                      << "spp " << spp << " wrap " << wrap << " " << cw << " x " << ch << " row " << y << " col " << x;
            }
          }
        }
}

TEST(FusionPyramid, LevelLayout) {
  const auto L = fusion_pyramid_levels(7, 5, 2, 3);
  EXPECT_EQ(L.w, (std::vector<int>{7, 4, 2}));
  EXPECT_EQ(L.h, (std::vector<int>{5, 3, 2}));
  EXPECT_EQ(L.off, (std::vector<std::uint64_t>{0, 105, 141}));
  EXPECT_EQ(L.total, 153u);
}

}  // namespace
}  // namespace vt
