#include "noise/nr_tile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "testing/noisy_scene.h"

namespace vt {
namespace {

NrTuning tuning_for(float level) {
  NoiseReductionParams p;
  nr_def(p);
  p[0] = level;
  NrTuning t;
  calcParams(p, &t);
  return t;
}

// A 5 × 5 fine level of one grey value and its 3 × 3 coarse level Q(i, j) = 10 (3j + i).
struct PredictorFixture {
  std::vector<float> fine = std::vector<float>(75, 50.0f);
  std::vector<float> coarse = std::vector<float>(27);
  std::vector<float> out = std::vector<float>(75, -1.0f);
  PredictorFixture() {
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i)
        for (int ch = 0; ch < 3; ++ch) coarse[3 * (3 * j + i) + ch] = 10.0f * (3 * j + i);
  }
  void set_fine(int x, int y, float v) {
    for (int ch = 0; ch < 3; ++ch) fine[3 * (5 * y + x) + ch] = v;
  }
  float at(int x, int y) const { return out[3 * (5 * y + x)]; }
  void run() { similarityReconstruct(5, 5, coarse.data(), fine.data(), out.data()); }
};

TEST(Predictor, SimilarNeighboursInterpolate) {
  PredictorFixture f;
  f.run();
  EXPECT_FLOAT_EQ(f.at(2, 2), 40.0f);  // even row, even column: the coarse pixel
  EXPECT_FLOAT_EQ(f.at(1, 2), 35.0f);  // mean of Q(0,1) and Q(1,1)
  EXPECT_FLOAT_EQ(f.at(2, 1), 25.0f);  // mean of Q(1,0) and Q(1,1)
  EXPECT_FLOAT_EQ(f.at(1, 1), 20.0f);  // mean of the four around
  EXPECT_FLOAT_EQ(f.at(3, 3), 60.0f);
  // The outer ring is not predicted.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(f.at(i, 0), -1.0f);
    EXPECT_EQ(f.at(i, 4), -1.0f);
    EXPECT_EQ(f.at(0, i), -1.0f);
    EXPECT_EQ(f.at(4, i), -1.0f);
  }
}

TEST(Predictor, FollowsTheSimilarSideOfAnEdge) {
  // Pixel (1, 2) resembles its left neighbour only: weights 1 and 0.01.
  PredictorFixture f;
  f.set_fine(0, 2, 200.0f);
  f.set_fine(1, 2, 200.0f);
  // Pixel (2, 1) resembles neither vertical neighbour: 0.5 each.
  f.set_fine(2, 1, 250.0f);
  f.run();
  EXPECT_NEAR(f.at(1, 2), (30.0 + 0.01 * 40.0) / 1.01, 1e-4);
  EXPECT_FLOAT_EQ(f.at(2, 1), 25.0f);

  // Both horizontal neighbours dissimilar: the 0.01 floor gives the plain mean.
  PredictorFixture g;
  g.set_fine(3, 2, 0.0f);
  g.run();
  EXPECT_FLOAT_EQ(g.at(3, 2), 45.0f);
  // Similarity rolls off linearly between 10 and 60: d = 3 × 20 = 60 → 0 → floor.
  PredictorFixture h;
  h.set_fine(1, 2, 50.0f + 20.0f / 3.0f * 1.5f);  // d = 30: similarity 0.6 on both sides
  h.run();
  EXPECT_FLOAT_EQ(h.at(1, 2), 35.0f);
}

TEST(Predictor, LevelsOfTwoPixelsOrLessAreNotPredicted) {
  std::vector<float> fine(3 * 2 * 9, 1.0f), coarse(3 * 1 * 5, 2.0f), out(3 * 2 * 9, -1.0f);
  similarityReconstruct(2, 9, coarse.data(), fine.data(), out.data());
  for (float v : out) EXPECT_EQ(v, -1.0f);
}

// A tile job over an 8-bit image, with its own work area.
struct TileRun {
  DenoiseTileJob job{};
  std::unique_ptr<unsigned char[]> work;
  int threads;
  TileRun(int w, int h, int rs, int tileSize, int nThreads, const std::uint8_t* src,
          std::uint8_t* dst, const NrTuning& t)
      : threads(nThreads) {
    DenoiseTileInfo g;
    EXPECT_EQ(getDenoiseTileInfo(w, h, tileSize, nThreads, 8, 32, &g), 1);
    const std::int64_t S = mem4denoise(w, h, tileSize, nThreads);
    work.reset(new unsigned char[S]);
    std::memset(work.get(), 0xA5, S);  // stale contents must not matter
    init_denoise_tile_job(&job, g, w, h, rs, 8, nThreads, work.get(), S, src, dst, t);
  }
  int tiles() const { return job.tilesAcross * job.tilesDown; }
};

TEST(TilePass, SingleTileIsTheWholeImageWithBlackMargins) {
  const int w = 40, h = 36, rs = 3 * w;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image8(scene, w, h, rs, 6.0, 3);
  std::vector<std::uint8_t> dst(src.size());
  const NrTuning t = tuning_for(60.0f);
  TileRun run(w, h, rs, 512, 1, src.data(), dst.data(), t);
  ASSERT_EQ(run.tiles(), 1);
  denoise2_tile(0, 0, 1, run.job);

  // The same tile by hand: (w + 16) × (h + 16), the image at (8, 8), margins 0.
  const int bw = w + 16, bh = h + 16;
  const std::int64_t N = denoise_pyramid_pixels(bw, bh);
  std::vector<float> image(3 * N, 0.0f), detail(3 * N), work(3 * bw * bh), scratch(3 * bw * bh);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) image[3 * ((y + 8) * bw + 8) + i] = src[y * rs + i];
  denoise_tile(bw, bh, DenoiseRect{8, 8 + w, 8, 8 + h}, 3, detail.data(), work.data(),
               scratch.data(), image.data(), t);
  int changed = 0;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 3 * w; ++i) {
      const float v = image[3 * ((y + 8) * bw + 8) + i];
      const int expected = v <= 0 ? 0 : (v >= 255 ? 255 : static_cast<int>(v));
      ASSERT_EQ(dst[y * rs + i], expected) << y << "," << i;
      changed += dst[y * rs + i] != src[y * rs + i];
    }
  EXPECT_GT(changed, w * h);  // it did denoise
}

TEST(TilePass, WritesEachOutputPixelOnceAndNothingElse) {
  // 300 × 210 with tile 64 and one thread: the last column and row absorb remainders of
  // almost two tiles; rows carry 5 padding samples.
  const int w = 300, h = 210, rs = 3 * w + 5;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image8(scene, w, h, rs, 6.0, 4);
  std::vector<std::uint8_t> a(src.size(), 0), b(src.size(), 255);
  const NrTuning t = tuning_for(60.0f);
  TileRun ra(w, h, rs, 64, 1, src.data(), a.data(), t);
  TileRun rb(w, h, rs, 64, 1, src.data(), b.data(), t);
  EXPECT_EQ(ra.job.tilesAcross, 4);
  EXPECT_EQ(ra.job.tilesDown, 3);
  denoise2_tile(0, 0, ra.tiles(), ra.job);
  denoise2_tile(0, 0, rb.tiles(), rb.job);
  for (int y = 0; y < h; ++y) {
    for (int i = 0; i < 3 * w; ++i) ASSERT_EQ(a[y * rs + i], b[y * rs + i]) << y << "," << i;
    for (int i = 3 * w; i < rs; ++i) {
      EXPECT_EQ(a[y * rs + i], 0);
      EXPECT_EQ(b[y * rs + i], 255);
    }
  }
}

TEST(TilePass, ResultDoesNotDependOnHowTilesAreShared) {
  const int w = 240, h = 200, rs = 3 * w;
  const auto scene = testing::clean_scene(w, h);
  const auto src = testing::noisy_image8(scene, w, h, rs, 8.0, 5);
  const NrTuning t = tuning_for(80.0f);
  std::vector<std::uint8_t> one(src.size()), shared(src.size());
  TileRun r1(w, h, rs, 64, 1, src.data(), one.data(), t);
  denoise2_tile(0, 0, r1.tiles(), r1.job);
  // Same grid, four worker slices, tiles met in descending order, one at a time.
  TileRun r4(w, h, rs, 64, 4, src.data(), shared.data(), t);
  ASSERT_EQ(r4.tiles(), r1.tiles());
  ASSERT_GT(r4.tiles(), 4);
  for (int tile = r4.tiles() - 1; tile >= 0; --tile) denoise2_tile(tile % 4, tile, tile + 1, r4.job);
  EXPECT_EQ(one, shared);
}

}  // namespace
}  // namespace vt
