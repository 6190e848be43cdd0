/*
 * Checks the pyramid steps first one by one, then as a round trip. Reduction is compared with
 * hand-worked dots and uniform levels, expansion with a constant level. The round trip builds and
 * accumulates one image with deghost22, collapses it with deghost31et32 and compares the result
 * with the input. Buffers are laid out by hand, level after level, so the offsets passed in must
 * match the sizes deghost_half gives.
 */
#include "merge/deghost_pyramid.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/image_compare.h"

namespace vt {
namespace {

struct Dot {
  int w, h, x, y;
  std::vector<std::vector<int>> want;  // (x, y, value) triples of the reduced level; 0 elsewhere
};

TEST(DeghostPyramid, ReductionWorkedExamples) {
  // An inner 160 gives 160 >> 2 = 40 on a centre, 160 >> 3 = 20 beside one and 160 >> 4 = 10
  // diagonal to one. In 11 × 9 the dot (10, 8) is a corner centre, 160 >> 1 = 80; at (9, 8) it
  // gives that corner 160 >> 2 = 40 and the border centre (8, 8) 0.1667 × 160, cut to 26.
  const Dot cases[] = {
      {12, 10, 4, 4, {{2, 2, 40}}},
      {12, 10, 5, 4, {{2, 2, 20}, {3, 2, 20}}},
      {12, 10, 5, 5, {{2, 2, 10}, {3, 2, 10}, {2, 3, 10}, {3, 3, 10}}},
      {11, 9, 10, 8, {{5, 4, 80}}},
      {11, 9, 9, 8, {{5, 4, 40}, {4, 4, 26}}},
  };
  for (const auto& c : cases) {
    const int rw = deghost_half(c.w), rh = deghost_half(c.h);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(c.w * c.h + rw * rh), 0);
    buf[static_cast<std::size_t>(c.y * c.w + c.x)] = 160;
    EXPECT_EQ(deghost21a(c.w, c.h, rw, rh, 1, 8, 0, 0, c.w * c.h, nullptr, buf.data()), rh);
    std::vector<int> want(static_cast<std::size_t>(rw * rh), 0);
    for (const auto& t : c.want) want[static_cast<std::size_t>(t[1] * rw + t[0])] = t[2];
    // Every reduced sample is compared, so a dot leaking into a wrong neighbour fails too.
    for (int i = 0; i < rw * rh; ++i)
      EXPECT_EQ(buf[static_cast<std::size_t>(c.w * c.h + i)], want[static_cast<std::size_t>(i)])
          << c.w << "x" << c.h << " dot " << c.x << "," << c.y << " at " << i % rw << "," << i / rw;
  }
}

TEST(DeghostPyramid, UniformBorderReadsLowAndOtherBitsDoNothing) {
  std::vector<std::uint16_t> buf(6 * 6 + 3 * 3, 100);
  deghost21a(6, 6, 3, 3, 1, 16, 0, 0, 36, nullptr, buf.data());
  EXPECT_EQ(buf[36 + 0], 100);      // corner: 50 + 2 × 100 / 4
  EXPECT_EQ(buf[36 + 1], 99);       // border: 0.333 × 100 + 0.1667 × 300 + 200 / 12
  // 400 >> 3, 400 >> 4 and 100 >> 2 give 50 + 25 + 25.
  EXPECT_EQ(buf[36 + 4], 100);      // inner
  std::vector<std::uint16_t> copy = buf;
  EXPECT_EQ(deghost21a(6, 6, 3, 3, 1, 32, 0, 0, 36, nullptr, buf.data()), 0);
  EXPECT_EQ(buf, copy);
  // Levels one pixel wide stay inside the buffer.
  std::vector<std::uint16_t> thin(1 * 5 + 1 * 3, 80);
  // With both side neighbours missing at every centre, the branches that read diagonals are not
  // entered.
  EXPECT_EQ(deghost21a(1, 5, 1, 3, 1, 16, 0, 0, 5, nullptr, thin.data()), 3);
}

// 8 × 6 fine pixels over 4 × 3 coarse ones reach all four parity cases and the repeated edges;
// 32767 is the top of the image range.
TEST(DeghostPyramid, ExpansionOfUniformLevelIsExact) {
  std::vector<std::uint16_t> coarse(4 * 3, 32767);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 8; ++j) EXPECT_EQ(deghost_expand_at(coarse.data(), 4, 3, 1, 0, j, i), 32767);
}

// One image blended alone under full weight comes back through the collapse, up to the
// pyramid's rounding; under zero weight it adds nothing.
TEST(DeghostPyramid, BlendOfOneImageAndZeroWeight) {
  // Odd sides exercise the rounding up: 37 × 29, 19 × 15, 10 × 8 and 5 × 4, together 1458 pixels.
  const int w = 37, h = 29, spp = 3, L = 3;
  std::int64_t size = 0;
  for (int l = 0, ww = w, hh = h; l <= L; ++l, ww = deghost_half(ww), hh = deghost_half(hh))
    size += static_cast<std::int64_t>(ww) * hh;
  std::vector<std::uint16_t> image(static_cast<std::size_t>(size * spp), 0), acc(image.size(), 0),
      weights(static_cast<std::size_t>(size), 0);
  // Scrambled values over the full 0..32767 range make large bands of both signs.
  for (int i = 0; i < w * h * spp; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>((i * 2654435761u >> 17) & 0x7fff);
  const std::vector<std::uint16_t> original(image.begin(), image.begin() + w * h * spp);
  // Band levels start at 32767, the residual at 0.
  const std::int64_t residual = (size - static_cast<std::int64_t>(deghost_half(deghost_half(deghost_half(w)))) *
                                            deghost_half(deghost_half(deghost_half(h)))) * spp;
  // Covers the three band levels, (1458 − 20) × 3 = 4314 samples.
  for (std::int64_t i = 0; i < residual; ++i) acc[static_cast<std::size_t>(i)] = 32767;

  // Zero weights: nothing changes.
  std::vector<std::uint16_t> before = acc;
  EXPECT_EQ(deghost22(L, w, h, spp, 16, 16, 16, 0, weights.data(), nullptr, nullptr, image.data(), acc.data()), L);
  EXPECT_EQ(acc, before);
  EXPECT_EQ(deghost22(L, w, h, spp, 16, 16, 16, 0, nullptr, nullptr, nullptr, image.data(), acc.data()), -1);

  // 65536 would be full weight for wBits 16 but does not fit 16 bits, so each product falls
  // slightly short.
  for (auto& x : weights) x = 65535;
  std::copy(original.begin(), original.end(), image.begin());
  deghost22(L, w, h, spp, 16, 16, 16, 0, weights.data(), nullptr, nullptr, image.data(), acc.data());
  // Collapse from the deepest band level up.
  std::vector<std::int64_t> offs;
  std::vector<int> ws, hs;
  std::int64_t off = 0;
  for (int l = 0, ww = w, hh = h; l <= L; ++l, ww = deghost_half(ww), hh = deghost_half(hh)) {
    offs.push_back(off);
    ws.push_back(ww);
    hs.push_back(hh);
    // Offsets count samples, here 0, 3219, 4074 and 4314, the same layout deghost22 walks.
    off += static_cast<std::int64_t>(ww) * hh * spp;
  }
  // Each step reads level l + 1 as a finished image, hence coarse to fine.
  for (int l = L - 1; l >= 0; --l)
    EXPECT_EQ(deghost31et32(ws[l], hs[l], ws[l + 1], hs[l + 1], spp, 16, 0, offs[l], offs[l + 1], nullptr, acc.data()),
              hs[l]);
  // Within the truncations of the weight products and the 65535/65536 weight.
  EXPECT_TRUE(testing::images_within(testing::image_ref(acc.data(), w, h, spp), testing::image_ref(original, w, h, spp),
                                     {.tolerance = 8}));

  EXPECT_EQ(deghost31et32(4, 4, 2, 2, 1, 8, 0, 0, 16, nullptr, acc.data()), -16);
}

TEST(DeghostPyramid, CollapseClamps) {
  // Level 0: 2 × 2, level 1: 1 × 1.
  std::vector<std::uint16_t> acc = {0, 65535, 32767, 32767, 40000};
  // All neighbours clamp to the single coarse pixel, so the expansion is 40000 everywhere.
  deghost31et32(2, 2, 1, 1, 1, 16, 0, 0, 4, nullptr, acc.data());
  EXPECT_EQ(acc[0], 7233);   // 40000 + 0 − 32767
  EXPECT_EQ(acc[1], 65535);  // 40000 + 65535 − 32767 clamps
  EXPECT_EQ(acc[2], 40000);
  std::vector<std::uint16_t> low = {0, 0, 0, 0, 100};
  deghost31et32(2, 2, 1, 1, 1, 16, 0, 0, 4, nullptr, low.data());
  // Without the clamp the cast would wrap −32667 to 32869.
  EXPECT_EQ(low[0], 0);  // 100 − 32767 clamps to 0
}

}  // namespace
}  // namespace vt
