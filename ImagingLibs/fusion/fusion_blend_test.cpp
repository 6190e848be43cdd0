#include "fusion/fusion_blend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include <unistd.h>

#include "fusion/fusion_pyramid.h"
#include "testing/capture.h"
#include "testing/support.h"

namespace vt {
namespace {

// A 4 × 4 fine level over a 2 × 2 coarse level of 16384 (whose expansion is 16384 everywhere):
// the fine sample 16384 + d has the detail d.
struct DetailCase {
  int detail, weight, blendBefore, blendAfter;
};

TEST(FusionBlend, WeightedDetailWorkedExamples) {
  const DetailCase cases[] = {
      {1000, 32768, 32767, 33267}, {1000, 65535, 32767, 33766}, {-1000, 32768, 32767, 32267},
      {-1000, 32768, 100, 0},      {1000, 32768, 65400, 65535}, {7, 32768, 32767, 32770},
  };
  for (const auto& c : cases) {
    std::vector<std::uint16_t> photo(16 + 4, 16384);
    for (int i = 0; i < 16; ++i) photo[i] = static_cast<std::uint16_t>(16384 + c.detail);
    std::vector<std::uint16_t> weights(16, static_cast<std::uint16_t>(c.weight));
    std::vector<std::uint16_t> blend(20, static_cast<std::uint16_t>(c.blendBefore));
    ASSERT_EQ(fusion22et23(4, 4, 2, 2, 1, 16, 0, 0, nullptr, nullptr, 0, 0, 16, weights.data(), photo.data(),
                           blend.data()),
              4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(blend[i], c.blendAfter) << c.detail << " under " << c.weight;
  }
}

TEST(FusionBlend, CoarsestLevelsAddUp) {
  // levels = 0: the whole photo, scaled by its weights, goes into the single level. Two photos
  // of 20000 and 10000 under weights of 32768 leave 15000.
  std::vector<std::uint16_t> blend(6, 0), weights(6, 32768);
  for (int v : {20000, 10000}) {
    std::vector<std::uint16_t> photo(6 * 2, static_cast<std::uint16_t>(v));
    ASSERT_EQ(fusion22(0, 3, 2, 1, 16, 16, 0, weights.data(), nullptr, nullptr, photo.data(), blend.data()), 6);
  }
  for (auto v : blend) EXPECT_EQ(v, 15000);
  EXPECT_EQ(fusion22(0, 3, 2, 1, 16, 16, 0, nullptr, nullptr, nullptr, blend.data(), blend.data()), -1);
}

TEST(FusionBlend, UniformPhotoAddsNoDetailAwayFromTheBorders) {
  const int w = 16, h = 16, levels = 2;
  const auto L = fusion_pyramid_levels(w, h, levels, 1);
  std::vector<std::uint16_t> photo(L.total, 0), weights(L.total, 65535), blend(L.total, 32767);
  std::fill(photo.begin(), photo.begin() + w * h, 16384);
  std::fill(blend.begin() + static_cast<std::ptrdiff_t>(L.off[levels]), blend.end(), 0);
  ASSERT_EQ(fusion22(levels, w, h, 1, 16, 16, 0, weights.data(), nullptr, nullptr, photo.data(), blend.data()), 16);
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) EXPECT_EQ(blend[y * w + x], 32767) << x << "," << y;
  // The border rows of the reduced levels come out slightly lower (16380), so small positive
  // details appear on the border.
  int above = 0;
  for (int x = 0; x < w; ++x) above += blend[x] > 32767;
  EXPECT_GT(above, 0);
  for (int x = 0; x < w; ++x) EXPECT_GE(blend[x], 32767);
}

TEST(FusionBlend, WeightsFromTheFileEqualWeightsInMemory) {
  const int w = 13, h = 11, spp = 3, levels = fusion_levels(w, h);
  const auto L = fusion_pyramid_levels(w, h, levels, spp);
  const auto W = fusion_pyramid_levels(w, h, levels, 1);
  std::vector<std::uint16_t> weights(W.total);
  for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = static_cast<std::uint16_t>(i * 7919 % 65536);
  std::vector<std::uint16_t> photo(L.total);
  for (int i = 0; i < w * h * spp; ++i) photo[i] = static_cast<std::uint16_t>(i * 104729 % 32768);
  auto photo2 = photo;
  std::vector<std::uint16_t> a(L.total, 32767), b(L.total, 32767), row(w);
  ASSERT_GE(fusion22(levels, w, h, spp, 16, 16, 1, weights.data(), nullptr, nullptr, photo.data(), a.data()), 0);
  testing::TempDir dir;
  std::FILE* f = std::fopen(dir.file("w").c_str(), "wb+");
  ASSERT_TRUE(f);
  std::fwrite(weights.data(), 2, weights.size(), f);
  std::fflush(f);
  ASSERT_GE(fusion22(levels, w, h, spp, 16, 16, 1, nullptr, f, row.data(), photo2.data(), b.data()), 0);
  EXPECT_EQ(a, b);
  // A short weight-pyramid file: −3 with the message.
  std::fclose(f);
  // A short weight-pyramid file (three and a half rows): −3 with the message.
  ASSERT_EQ(truncate(dir.file("w").c_str(), 2 * w * 3 + w), 0);
  f = std::fopen(dir.file("w").c_str(), "rb");
  ASSERT_TRUE(f);
  testing::CaptureFd err(2);
  EXPECT_EQ(fusion22(levels, w, h, spp, 16, 16, 1, nullptr, f, row.data(), photo2.data(), b.data()), -3);
  EXPECT_EQ(err.finish(), "could not read fpPyramPoids - returned 1 instead of 2\n");
  std::fclose(f);
}

}  // namespace
}  // namespace vt
