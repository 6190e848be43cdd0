/*
 * Pins the lookup results of the set loading helpers with small tables, printing the failing
 * input.
 */
#include "app/batch/batch_set_loading.h"

#include <gtest/gtest.h>

namespace vt::app::batch {
namespace {

TEST(BatchSetLoadingTest, GhostDetectionLevel) {
  // Levels fall as the setting rises, with neighbours such as 24 and 25 checked separately.
  const int cases[][2] = {{1, 157}, {10, 136}, {24, 102}, {25, 100}, {49, 71}, {50, 70}, {100, 45}};
  for (const auto& c : cases) EXPECT_EQ(ghostDetectionLevel(c[0]), c[1]) << c[0];
}

TEST(BatchSetLoadingTest, ForcedEvStep) {
  // The steps repeat in fours: index 14 is 3*4+2, giving 3 + 0.667.
  const struct { int index; float step; } cases[] = {
      {0, 0.333f}, {1, 0.5f}, {2, 0.667f}, {3, 1.f}, {7, 2.f}, {14, 3.667f}, {15, 4.f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(forcedEvStep(c.index), c.step) << c.index;
}

TEST(BatchSetLoadingTest, NoiseReductionChoice) {
  const int cases[][3] = {{5, 1, 3}, {4, 1, 2}, {5, 0, 2}, {5, 2, 5}, {4, 2, 4}};
  for (const auto& c : cases) EXPECT_EQ(noiseReducedCount(c[0], c[1]), c[2]) << c[0] << " " << c[1];
  EXPECT_EQ(noiseTileSize(1), 1024);
  EXPECT_EQ(noiseTileSize(4), 1024);
  EXPECT_EQ(noiseTileSize(5), 512);
}

}  // namespace
}  // namespace vt::app::batch
