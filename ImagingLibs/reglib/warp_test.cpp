#include "reglib/warp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "reglib/transform.h"

namespace vt {
namespace {

TEST(Warp, IdentityCopiesEveryPixelAndRounding) {
  // 8-bit: a 0.5-pixel shift between 254 and 255 gives 254.5 → 255; identity copies exactly,
  // the last row and column included.
  const int w = 4, h = 3, spp = 3;
  std::vector<std::uint8_t> src(w * h * spp);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(200 + i);
  float table[8];
  make_identity(table, 8);
  int order[1] = {0};
  std::vector<std::uint8_t> out(src.size(), 0);
  EXPECT_EQ(align_with_transf_orig(w, h, w, 0, h, spp, 8, 0, 0, 0, order, table, 0, 0,
                                   src.data(), out.data()),
            h);
  EXPECT_EQ(out, src);

  std::vector<std::uint8_t> pair = {254, 254, 254, 255, 255, 255};
  float half[8] = {1, 0, 0.5f, 0, 1, 0, 0, 0};
  std::uint8_t px[3] = {};
  align_with_transf_orig(2, 1, 1, 0, 1, 3, 8, 0, 0, 0, order, half, 0, 0, pair.data(), px);
  EXPECT_EQ(px[0], 255);

  // 16-bit: 1000 and 1001.8 weighted half and half give 1000.9 → 1000 (truncated).
  std::vector<std::uint16_t> p16 = {1000, 1000, 1000, 1002, 1002, 1002};
  float f45[8] = {1, 0, 0.45f, 0, 1, 0, 0, 0};
  std::uint16_t q[3] = {};
  align_with_transf_orig(2, 1, 1, 0, 1, 3, 16, 0, 0, 0, order, f45, 0, 0,
                         reinterpret_cast<const std::uint8_t*>(p16.data()),
                         reinterpret_cast<std::uint8_t*>(q));
  EXPECT_EQ(q[0], 1000);  // 1000.9
  // Outside the image: white in every sample; an unsupported depth writes nothing.
  // A position in (−1, 0) is still covered; −1 or less is not.
  float before[8] = {1, 0, -0.25f, 0, 1, 0, 0, 0};
  align_with_transf_orig(2, 1, 1, 0, 1, 3, 8, 0, 0, 0, order, before, 0, 0, pair.data(), px);
  EXPECT_EQ(px[0], 254);  // 1.25·254 − 0.25·255 = 253.75 → 254
  float out_of[8] = {1, 0, 5, 0, 1, 0, 0, 0};
  align_with_transf_orig(2, 1, 1, 0, 1, 3, 8, 0, 0, 0, order, out_of, 0, 0, pair.data(), px);
  EXPECT_EQ(px[0], 255);
  EXPECT_EQ(align_with_transf_orig(2, 1, 1, 0, 1, 3, 32, 0, 0, 0, order, half, 0, 0, pair.data(), px), 0);
}

TEST(Warp, ThreadsGiveTheSameBytes) {
  const int w = 50, h = 40, spp = 3;
  std::vector<std::uint8_t> src(w * h * spp);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 37) % 251);
  float table[16];
  make_identity(table, 8);
  const float t[8] = {0.99f, 0.02f, 1.3f, -0.02f, 1.01f, -0.7f, 2.0f, -1.0f};
  std::memcpy(table + 8, t, sizeof t);
  int order[2] = {0, 1};
  std::vector<std::uint8_t> one(w * h * spp), many(w * h * spp);
  warp_image(w, h, w, h, spp, 8, 0, 0, 1, order, table, 1, 0, src.data(), one.data(), 1);
  for (int threads : {2, 7, 32, 100}) {  // 100 > h: empty first bands
    std::fill(many.begin(), many.end(), 0);
    warp_image(w, h, w, h, spp, 8, 0, 0, 1, order, table, 1, 0, src.data(), many.data(), threads);
    EXPECT_EQ(many, one) << threads;
  }
}

// Kept at full size, the pixels whose source lies beyond an edge show the image reflected
// across that edge instead of white.
TEST(Warp, UncoveredPixelsMirrorTheImageWhenAsked) {
  const int w = 5, h = 1, spp = 1;
  const std::vector<std::uint8_t> src = {10, 20, 30, 40, 50};
  int order[2] = {0, 1};
  struct Case {
    float c;
    bool mirror;
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {2, true, {30, 40, 50, 40, 30}},   // sources 2 … 6: 5 and 6 reflect onto 3 and 2
      {-2, true, {30, 20, 10, 20, 30}},  // sources −2 … 2: −2 and −1 reflect onto 2 and 1
      {2, false, {30, 40, 50, 255, 255}},
  };
  for (const Case& c : cases) {
    float table[16];
    make_identity(table, 8);
    const float t[8] = {1, 0, c.c, 0, 1, 0, 0, 0};
    std::memcpy(table + 8, t, sizeof t);
    for (int perspective : {0, 1}) {
      std::vector<std::uint8_t> out(src.size(), 0);
      warp_image(w, h, w, h, spp, 8, 0, 0, perspective, order, table, 1, 0, src.data(),
                 out.data(), 2, c.mirror);
      EXPECT_EQ(out, c.want) << c.c << (c.mirror ? " mirrored" : " white") << ", perspective " << perspective;
    }
  }
}

TEST(Crop, BoxCropOfAKnownShift) {
  // M_1(x, y) = (x + 10, y − 5): bounds x 0..10, y −5..0; box (w − 10) × (h − 5).
  const int w = 200, h = 100;
  float table[16];
  make_identity(table, 8);
  const float t[8] = {1, 0, 10, 0, 1, -5, 0, 0};
  std::memcpy(table + 8, t, sizeof t);
  int order[2] = {0, 1};
  for (int perspective : {0, 1}) {
    for (bool search : {false, true}) {
      const AlignCrop c = choose_align_crop(w, h, 2, table, order, perspective, search, false);
      EXPECT_EQ(c.minX, 0.0f);
      EXPECT_EQ(c.maxX, 10.0f);
      EXPECT_EQ(c.minY, -5.0f);
      EXPECT_EQ(c.maxY, 0.0f);
      EXPECT_EQ(c.W, w - 10);
      EXPECT_EQ(c.H, h - 5);
      EXPECT_FALSE(c.dropped);
    }
  }
  const AlignCrop full = choose_align_crop(w, h, 2, table, order, 1, true, true);
  EXPECT_EQ(full.W, w);
  EXPECT_EQ(full.H, h);
  EXPECT_EQ(full.minY, -5.0f);  // the origin stays
}

TEST(Crop, ThirtyPercentRule) {
  const int w = 200, h = 100;
  float table[16];
  make_identity(table, 8);
  const float t[8] = {1, 0, 0, 0, 1, 71, 0, 0};  // keeps 29 % of the height
  std::memcpy(table + 8, t, sizeof t);
  int order[2] = {0, 1};
  const AlignCrop c = choose_align_crop(w, h, 2, table, order, 1, true, false);
  EXPECT_TRUE(c.dropped);
  EXPECT_EQ(c.W, w);
  EXPECT_EQ(c.H, h);
  EXPECT_EQ(c.maxY, 0.0f);
  float id[8];
  make_identity(id, 8);
  EXPECT_EQ(std::memcmp(table + 8, id, sizeof id), 0);
  const float ok[8] = {1, 0, 0, 0, 1, 69, 0, 0};  // keeps 31 %
  std::memcpy(table + 8, ok, sizeof ok);
  const AlignCrop d = choose_align_crop(w, h, 2, table, order, 1, false, false);
  EXPECT_FALSE(d.dropped);
  EXPECT_EQ(d.H, 31);
}

}  // namespace
}  // namespace vt
