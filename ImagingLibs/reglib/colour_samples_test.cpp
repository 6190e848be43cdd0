// Both alignments measure a photo with alpha (RGBA) exactly as the same photo without it: the
// alpha sample never stands in for blue, so the moves found, the crop and the aligned colours
// are the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "reglib/feature_align.h"
#include "reglib/shift_align.h"
#include "testing/capture.h"
#include "testing/support.h"
#include "testing/twin_brackets.h"

namespace vt {
namespace {

TEST(AlignmentColourSamples, AlphaNeverStandsForBlue) {
  // The still-life bracket's window, its darkest photo taken 6 px right and 4 px down.
  testing::TwinBracket at, moved;
  ASSERT_TRUE(testing::still_life_twins(400, 300, 160, 120, &at));
  ASSERT_TRUE(testing::still_life_twins(406, 304, 160, 120, &moved));
  const int n = 3, w = at.width, h = at.height;
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  std::vector<std::uint8_t> rgb, rgba;
  std::uint32_t seed = 777;
  for (int k = 0; k < n; ++k) {
    const std::vector<std::uint8_t>& photo = k == 2 ? moved.eight[k] : at.eight[k];
    for (std::size_t i = 0; i < pixels; ++i) {
      seed = seed * 1664525u + 1013904223u;
      for (int s = 0; s < 3; ++s) {
        rgb.push_back(photo[3 * i + s]);
        rgba.push_back(photo[3 * i + s]);
      }
      rgba.push_back(static_cast<std::uint8_t>(seed >> 21));  // alpha: noise
    }
  }
  using Align = int (*)(int spp, int* crop, std::uint8_t* stack, int w, int h);
  const struct {
    const char* name;
    Align align;
  } roads[] = {
      {"shift alignment",
       [](int spp, int* crop, std::uint8_t* stack, int w, int h) { return tr_align(3, w, h, spp, 8, crop, 0.1f, stack); }},
      {"feature alignment",
       [](int spp, int* crop, std::uint8_t* stack, int w, int h) {
         testing::CaptureFd quiet(2);
         return rt_align(2, w / 10, h / 10, 0, 3, w, h, spp, 8, crop, stack, nullptr);
       }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    std::vector<std::uint8_t> a = rgb, b = rgba;
    int cropA[2] = {0, 0}, cropB[2] = {0, 0};
    const int ra = road.align(3, cropA, a.data(), w, h);
    const int rb = road.align(4, cropB, b.data(), w, h);
    ASSERT_GE(ra, 0);
    EXPECT_GT(ra, 0) << "the moved photo is found";
    EXPECT_EQ(rb, ra);
    ASSERT_EQ(cropB[0], cropA[0]);
    ASSERT_EQ(cropB[1], cropA[1]);
    // The aligned photos are packed at the crop's size; their colours must agree.
    const std::size_t kept = static_cast<std::size_t>(cropA[0]) * cropA[1];
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n * kept; ++i)
      for (int s = 0; s < 3; ++s) differ += a[3 * i + s] != b[4 * i + s];
    EXPECT_EQ(differ, 0u);
  }
}

}  // namespace
}  // namespace vt
