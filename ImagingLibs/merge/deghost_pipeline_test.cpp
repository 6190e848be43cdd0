// Ghost removal end to end: a bracket in which an object appears in one photo is merged,
// the ghost is detected, and the deghosting merge takes its area from an object-free photo.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "foundation/pyramid.h"
#include "foundation/rgbe.h"
#include "merge/deghost.h"
#include "merge/ghost_detect.h"
#include "merge/hdr_merge.h"
#include "testing/synthetic_bracket.h"

namespace vt {
namespace {

float luminance_at(const std::vector<std::uint8_t>& rgbe, int w, int x, int y) {
  const std::uint8_t* row = rgbe.data() + 4 * static_cast<std::size_t>(w) * y;
  const std::uint8_t E = row[3 * w + x];
  return 0.2f * rgbe_decode(row[x], E) + 0.7f * rgbe_decode(row[w + x], E) + 0.1f * rgbe_decode(row[2 * w + x], E);
}

TEST(DeghostPipeline, MovingObjectIsDetectedAndReplaced) {
  const int w = 384, h = 256;
  const auto scene = testing::make_gradient_scene(w, h, 1.0f / 32.0f, 6.0f);
  std::vector<float> factors = {0.25f, 1.0f, 4.0f};
  auto bracket = testing::render_bracket(scene, 3, 8, factors);
  // A grey object stands in the middle photo only.
  const int ox = 100, oy = 90, side = 64;
  for (int y = oy; y < oy + side; ++y)
    for (int x = ox; x < ox + side; ++x)
      for (int c = 0; c < 3; ++c)
        bracket.bytes[((1 * static_cast<std::size_t>(h) + y) * w + x) * 3 + c] = static_cast<std::uint8_t>(c == 2 ? 150 : 128);

  // Plain merge: the object leaves a ghost.
  std::vector<std::uint8_t> merged(rgbe_size(w, h));
  std::vector<float> curve(256);
  float stats[3];
  std::vector<float> f = factors;
  ASSERT_EQ(vt_hdr_merge(nullptr, 0, 3, w, h, 3, -1.0f, 8, 0, curve.data(), f.data(), bracket.bytes.data(), stats,
                         merged.data()),
            h);

  // Detection finds the object.
  std::vector<std::uint8_t> mask((w * h + 7) / 8, 0);
  const float level[20] = {60.0f};
  f = factors;
  ASSERT_GT(vt_ghost_detect(level, 3, w, h, 3, 8, -1.0f, 0, f.data(), bracket.bytes.data(), mask.data()), 0);
  auto bit = [&](int x, int y) { return (mask[(y * w + x) >> 3] >> (7 - ((y * w + x) & 7))) & 1; };
  int inside = 0, outside = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = x >= ox && x < ox + side && y >= oy && y < oy + side;
      (in ? inside : outside) += bit(x, y);
    }
  // The detector marks the object where it differs most from the scene and nothing else.
  EXPECT_GT(inside, side * side / 2);
  EXPECT_LT(outside, side * side / 2);

  // Deghosting with the brightest photo (not clipped there) as the base of the marked area.
  const std::size_t photo = static_cast<std::size_t>(w) * h * 3;
  std::vector<std::uint8_t> stack(photo + merged.size());
  std::copy(bracket.bytes.begin() + static_cast<std::ptrdiff_t>(2 * photo),
            bracket.bytes.begin() + static_cast<std::ptrdiff_t>(3 * photo), stack.begin());
  std::copy(merged.begin(), merged.end(), stack.begin() + static_cast<std::ptrdiff_t>(photo));
  const std::int64_t pyr = pyram_len(w, h);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(4 * 3 * pyr), 0);
  float settings[20] = {};  // radius 10, as for regions the user marks
  float newStats[3];
  OptimParam optim{};
  const float baseFactor = factors[2];
  ASSERT_EQ(vt_deghost(nullptr, settings, 2, w, h, 0, 0, optim, 0, 3, 32, 32, 16, 32, pyr, 0, &baseFactor,
                       stack.data(), nullptr, mask.data(), newStats, out.data()),
            h);
  std::vector<std::uint8_t> fixed(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rgbe_size(w, h)));

  auto scene_lum = [&](int x, int y) {
    const float* p = scene.at(x, y);
    return 0.2f * p[0] + 0.7f * p[1] + 0.1f * p[2];
  };
  auto stops_off = [&](const std::vector<std::uint8_t>& img, int x, int y) {
    return std::fabs(std::log2(luminance_at(img, w, x, y) / scene_lum(x, y)));
  };
  // Well inside the marked part of the object the plain merge is off; the deghosted one
  // shows the scene.
  auto marked_around = [&](int x, int y, int r) {
    for (int dy = -r; dy <= r; dy += r)
      for (int dx = -r; dx <= r; dx += r)
        if (!bit(x + dx, y + dy)) return false;
    return true;
  };
  double ghostBefore = 0, ghostAfter = 0;
  int count = 0;
  for (int y = oy; y < oy + side; ++y)
    for (int x = ox; x < ox + side; ++x)
      if (marked_around(x, y, 12)) {
        ghostBefore += stops_off(merged, x, y);
        ghostAfter += stops_off(fixed, x, y);
        ++count;
      }
  ASSERT_GT(count, 100);
  EXPECT_GT(ghostBefore / count, 0.5);
  // What remains is the ghost's share of the coarsest levels, where the blend's weights are
  // averaged over blocks larger than this small marked area.
  EXPECT_LT(ghostAfter / count, 0.25);
  EXPECT_LT(ghostAfter, ghostBefore / 3);
  // Around the mask edge and far from it, the deghosted image agrees with the scene as well
  // as the plain merge does: no seam.
  for (int x = ox - 20; x < ox + side + 20; x += 3)
    for (int y : {oy - 20, oy + side + 20}) EXPECT_LT(stops_off(fixed, x, y), stops_off(merged, x, y) + 0.15) << x << "," << y;
  for (int x = 250; x < w; x += 5) EXPECT_LT(stops_off(fixed, x, 230), stops_off(merged, x, 230) + 0.05) << x;
}

}  // namespace
}  // namespace vt
