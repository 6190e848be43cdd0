// An alpha sample never stands for a colour where a photo is measured or merged: a photo with
// alpha (RGBA, or grey + alpha) gives what the same photo without it gives, on every road.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "foundation/hdr_stats.h"
#include "foundation/photo_luma.h"
#include "merge/exposure_estimation.h"
#include "merge/ghost_detect.h"
#include "merge/hdr_merge.h"
#include "testing/twin_brackets.h"

namespace vt {
namespace {

// The swap exchanges the first and third positions and leaves the middle one, so a one-sample
// pixel gives 0, 0, 0 either way. Two and four samples give the same positions as one and three,
// because the last sample is alpha. Five samples take the first, middle and last.
TEST(ColourSamples, PositionsOfEveryPixelLayout) {
  const struct {
    int spp;
    bool swap;
    ColourSamples want;
  } cases[] = {
      {1, false, {0, 0, 0}}, {2, false, {0, 0, 0}}, {3, false, {0, 1, 2}}, {4, false, {0, 1, 2}},
      {5, false, {0, 2, 4}}, {3, true, {2, 1, 0}},  {4, true, {2, 1, 0}},  {1, true, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "spp " << c.spp << " swap " << c.swap);
    const ColourSamples got = colour_samples(c.spp, c.swap);
    EXPECT_EQ(got.r, c.want.r);
    EXPECT_EQ(got.g, c.want.g);
    EXPECT_EQ(got.b, c.want.b);
  }
}

// The bracket's photos with `extra` samples of noise after the colours of each pixel (taking
// `colours` of them: 3 for RGB, 1 for its green as a grey photo).
template <class S>
std::vector<S> with_alpha(const std::vector<S>& rgb, int colours, int extra) {
  // Reads whole pixels of three samples, so the size of rgb must be a multiple of 3. With extra 0
  // no noise is added, which makes the alpha-free twin by the same path.
  std::vector<S> out;
  // The seed restarts in each call, so the noise is repeatable from run to run.
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    if (colours == 3) {
      out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2]});
    } else {
      out.push_back(rgb[i + 1]);
    }
    for (int e = 0; e < extra; ++e) {
      // Unsigned arithmetic wraps modulo 2^32, which is well defined. The shift drops the low
      // bits, which repeat soonest in a generator of this kind.
      seed = seed * 1664525u + 1013904223u;
      out.push_back(static_cast<S>(seed >> 13));
    }
  }
  return out;
}

// Checks equality between the two stacks only, not whether a road's values are right in
// themselves.
TEST(ColourSamples, AlphaIsNeverReadAsAColourOnAnyRoad) {
  testing::TwinBracket twins;
  ASSERT_TRUE(testing::still_life_twins(400, 300, 96, 64, &twins));
  const int n = 3, w = twins.width, h = twins.height;
  // What each road gives for one stack, as bytes to compare.
  using Road = std::vector<float> (*)(int spp, int bits, const void* stack, int w, int h);
  // The lambdas capture nothing, so each converts to the plain function pointer Road and gets the
  // size as arguments. They use EXPECT because ASSERT can only stand in a function that returns
  // void.
  const struct {
    const char* name;
    Road run;
  } roads[] = {
      {"average_images",
       [](int spp, int bits, const void* stack, int w, int h) {
         std::vector<int> codes(3);
         EXPECT_EQ(average_images(3, w, h, spp * w, spp, bits, stack, codes.data()), h);
         return std::vector<float>(codes.begin(), codes.end());
       }},
      {"mediane_images",
       [](int spp, int bits, const void* stack, int w, int h) {
         std::vector<int> codes(3);
         EXPECT_GE(mediane_images(3, w, h, spp * w, spp, bits, stack, codes.data()), 0);
         return std::vector<float>(codes.begin(), codes.end());
       }},
      {"the merge",
       [](int spp, int bits, const void* stack, int w, int h) {
         // The curve has one entry per sample code: 256 at 8 bits, 65536 at 16.
         std::vector<float> f(3, 0.0f), curve(std::size_t{1} << bits);
         std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
         float stats[3];
         EXPECT_EQ(vt_hdr_merge(nullptr, 0, 3, w, h, spp, 0.0f, bits, 0, curve.data(), f.data(), stack,
                                stats, out.data()),
                   h);
         std::vector<float> all(out.begin(), out.end());
         // The factors join the picture bytes, so a difference in either fails the comparison.
         all.insert(all.end(), f.begin(), f.end());
         return all;
       }},
      {"ghost detection",
       [](int spp, int bits, const void* stack, int w, int h) {
         std::vector<float> f(3, 0.0f);
         // One bit per pixel, rounded up to whole bytes: 10 pixels need (10 + 7) / 8 = 2.
         std::vector<std::uint8_t> mask((std::size_t(w) * h + 7) / 8);
         const float settings[20] = {40.0f};
         EXPECT_GT(vt_ghost_detect(settings, 3, w, h, spp, bits, 0.0f, 0, f.data(), stack, mask.data()), 0);
         std::vector<float> all(mask.begin(), mask.end());
         all.insert(all.end(), f.begin(), f.end());
         return all;
       }},
  };
  // Each layout with alpha beside its twin without: RGBA beside RGB, grey + alpha beside grey.
  const struct {
    int colours, spp;
  } layouts[] = {{3, 4}, {1, 2}};
  for (const auto& layout : layouts) {
    for (int bits : {8, 16}) {
      std::vector<std::uint8_t> plain, alpha;
      auto append = [](std::vector<std::uint8_t>& to, const auto& samples) {
        // Both depths go into one byte vector, with 16-bit samples in the machine's own byte
        // order, as the roads read them through a void pointer.
        const auto* b = reinterpret_cast<const std::uint8_t*>(samples.data());
        to.insert(to.end(), b, b + samples.size() * sizeof(samples[0]));
      };
      for (int k = 0; k < n; ++k) {
        if (bits == 8) {
          append(plain, with_alpha(twins.eight[k], layout.colours, 0));
          append(alpha, with_alpha(twins.eight[k], layout.colours, layout.spp - layout.colours));
        } else {
          append(plain, with_alpha(twins.sixteen[k], layout.colours, 0));
          append(alpha, with_alpha(twins.sixteen[k], layout.colours, layout.spp - layout.colours));
        }
      }
      for (const auto& road : roads) {
        SCOPED_TRACE(::testing::Message() << road.name << ", " << layout.spp << " samples, " << bits << " bits");
        // The two runs differ only in samples per pixel and stack. The comparison is exact, with
        // no tolerance.
        EXPECT_EQ(road.run(layout.spp, bits, alpha.data(), w, h),
                  road.run(layout.colours, bits, plain.data(), w, h));
      }
    }
  }
}

}  // namespace
}  // namespace vt
