#include "noise/nr_params.h"

#include <gtest/gtest.h>

#include <climits>

namespace vt {
namespace {

TEST(NrDef, FillsTheDefaults) {
  NoiseReductionParams p;
  for (float& v : p) v = -7.0f;
  EXPECT_EQ(nr_def(p), 1);
  const float expected[21] = {46.4801f, 0.2f, 1, 1, 1, 1, 0.3f, -0.204229f, 1, 1, 1, 1,
                              0.2f,     1,    1, 1, 1, 100.0f, 137.96f, 0.2f, 1};
  for (int i = 0; i < 21; ++i) EXPECT_FLOAT_EQ(p[i], expected[i]) << "slot " << i;
}

TEST(CalcParams, DefaultsGiveTheDocumentedTuning) {
  NoiseReductionParams p;
  nr_def(p);
  NrTuning t;
  calcParams(p, &t);
  EXPECT_FLOAT_EQ(t.NRsimilarityRolloff, 69.72015f);
  EXPECT_FLOAT_EQ(t.highnoiseLevelReduce, 0.8f);
  EXPECT_FLOAT_EQ(t.lumaMix, 0.7f);
  EXPECT_FLOAT_EQ(t.chromaMix, 1.204229f);
  EXPECT_FLOAT_EQ(t.highlightNRlowThreshold, 100.0f);
  EXPECT_FLOAT_EQ(t.highlightNRhighThreshold, 237.96f);
  EXPECT_FLOAT_EQ(t.highlightNRslope, -1.0f / 137.96f);
  EXPECT_NEAR(t.highlightNRintercept, 1.0 + 100.0 / 137.96, 1e-5);
  EXPECT_EQ(t.highlightNRbelowThreshold, 1.0f);
  EXPECT_EQ(t.highlightNRaboveThreshold, 0.0f);
  // Noise levels halve per level; amounts of 1.
  EXPECT_FLOAT_EQ(t.levelNoiseLevel[0], 69.72015f);
  EXPECT_FLOAT_EQ(t.levelNoiseLevel[1], 34.860075f);
  EXPECT_FLOAT_EQ(t.levelNoiseLevel[2], 17.4300375f);
  EXPECT_FLOAT_EQ(t.levelNoiseLevel[3], 8.71501875f);
  for (float v : t.levelNR) EXPECT_EQ(v, 1.0f);
  // Sharpening: 0.025 at level 0, 0.05 at the coarser levels, colour 0.025.
  EXPECT_FLOAT_EQ(t.sharpeningAmount, 0.025f);
  EXPECT_FLOAT_EQ(t.levelSharpAmount[0], 0.025f);
  for (int k = 1; k < 4; ++k) EXPECT_FLOAT_EQ(t.levelSharpAmount[k], 0.05f);
  EXPECT_FLOAT_EQ(t.chromaSharpeningAmount, 0.025f);
}

TEST(CalcParams, LimitsAndFloors) {
  struct Case {
    float slot0, slot1, rolloff, reduce;
  };
  const Case cases[] = {
      {0.00001f, 0.2f, 0.000015f, 0.8f},  // level not above 1e-5: floor
      {0.0f, -0.5f, 0.000015f, 0.99f},     // 1 − slot 1 = 1.5: limited to 0.99
      {10.0f, 1.0f, 15.0f, 0.0f},          // 1 − slot 1 = 0: not above 0
      {10.0f, 1.2f, 15.0f, 0.0f},          // negative: 0
      {10.0f, 0.5f, 15.0f, 0.5f},
  };
  for (const Case& c : cases) {
    NoiseReductionParams p;
    nr_def(p);
    p[0] = c.slot0;
    p[1] = c.slot1;
    NrTuning t;
    calcParams(p, &t);
    EXPECT_FLOAT_EQ(t.NRsimilarityRolloff, c.rolloff) << c.slot0;
    EXPECT_FLOAT_EQ(t.highnoiseLevelReduce, c.reduce) << c.slot1;
  }
}

TEST(DenoiseTileGeometry, DocumentedExamples) {
  struct Case {
    int size, tile, threads;
    int tiles, tileSize, paddedTile, padded;
  };
  const Case cases[] = {
      {2560, 1024, 1, 2, 1024, 1576, 2576},  // last column absorbs the remainder
      {2560, 1024, 2, 3, 858, 922, 2576},    // remainder 512 > quarter tile: one more column
      {2560, 1024, 8, 3, 858, 922, 2576},
      {1946, 1024, 1, 1, 1024, 1962, 1962},  // one column whatever the thread count
      {1946, 1024, 4, 1, 1024, 1962, 1962},
      {300, 4096, 4, 1, 316, 316, 316},      // tile larger than the padded image
      {2300, 1024, 4, 2, 1024, 1316, 2316},  // remainder 252 is not above 256: two columns
  };
  for (const Case& c : cases) {
    DenoiseTileInfo g;
    // Width and height exercised with the same numbers.
    ASSERT_EQ(getDenoiseTileInfo(c.size, c.size, c.tile, c.threads, 8, 32, &g), 1);
    EXPECT_EQ(g.tilesAcross, c.tiles) << c.size << "/" << c.threads;
    EXPECT_EQ(g.tileWidth, c.tileSize) << c.size << "/" << c.threads;
    EXPECT_EQ(g.paddedTileWidth, c.paddedTile) << c.size << "/" << c.threads;
    EXPECT_EQ(g.paddedWidth, c.padded);
    EXPECT_EQ(g.tilesDown, c.tiles);
    EXPECT_EQ(g.tileHeight, c.tileSize);
    EXPECT_EQ(g.paddedTileHeight, c.paddedTile);
    EXPECT_EQ(g.paddedHeight, c.padded);
  }
}

TEST(DenoiseTileGeometry, RefusesArgumentsWithoutAGeometry) {
  DenoiseTileInfo g{};
  g.tilesAcross = 77;
  EXPECT_EQ(getDenoiseTileInfo(100, 100, 0, 1, 8, 32, &g), -1);  // would divide by zero
  EXPECT_EQ(getDenoiseTileInfo(-20, 100, 512, 1, 8, 32, &g), -1);
  EXPECT_EQ(getDenoiseTileInfo(INT_MAX - 20, 100, 512, 1, 8, 32, &g), -1);
  EXPECT_EQ(g.tilesAcross, 77);
}

TEST(DenoisePyramid, LevelSizesRoundUp) {
  // 41 wide: levels 41, 21, 11 and 6.
  EXPECT_EQ(denoise_pyramid_pixels(41, 1), 41 + 21 + 11 + 6);
  EXPECT_EQ(denoise_pyramid_pixels(41, 41), 41 * 41 + 21 * 21 + 11 * 11 + 6 * 6);
  EXPECT_EQ(denoise_pyramid_pixels(2, 2), 4 + 1 + 1 + 1);
}

TEST(Mem4Denoise, WorkAreaSize) {
  // 2560 × 1946, tile 1024, 2 threads: tiles of 922 × 1962 (see the geometry above).
  const std::int64_t P = 922LL * 1962;
  const std::int64_t N = P + 461LL * 981 + 231LL * 491 + 116LL * 246;
  EXPECT_EQ(mem4denoise(2560, 1946, 1024, 2), 2 * 24 * (P + N));
  EXPECT_EQ(mem4denoise(2560, 1946, 1024, 2), 202182048);
  // Thread counts are clamped to 1..32.
  EXPECT_EQ(mem4denoise(2560, 1946, 1024, 0), mem4denoise(2560, 1946, 1024, 1));
  EXPECT_EQ(mem4denoise(2560, 1946, 1024, 99), mem4denoise(2560, 1946, 1024, 32));
  EXPECT_EQ(mem4denoise(2560, 1946, 0, 2), -1);
}

TEST(Mem4Denoise, SizesBeyond32BitsAreNotWrapped) {
  // One 20016 × 20016 tile: about 22 GB, far beyond a 32-bit int.
  const std::int64_t P = 20016LL * 20016;
  const std::int64_t N = P + 10008LL * 10008 + 5004LL * 5004 + 2502LL * 2502;
  EXPECT_EQ(mem4denoise(20000, 20000, 1 << 20, 1), 24 * (P + N));
  EXPECT_GT(mem4denoise(20000, 20000, 1 << 20, 1), INT_MAX);
  // A size that cannot be addressed at all is refused.
  EXPECT_EQ(mem4denoise(1 << 30, 1 << 30, INT_MAX, 32), -4);
}

}  // namespace
}  // namespace vt
