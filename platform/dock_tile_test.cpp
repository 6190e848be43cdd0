#include "platform/dock_tile.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <limits>

namespace vt::platform {
namespace {

TEST(DockTile, KeepsTheBadgeAndTheBand) {
  DockTile& tile = DockTile::shared();
  tile.reset();
  QSignalSpy changed(&tile, &DockTile::changed);
  EXPECT_EQ(tile.badgeLabel(), "");
  EXPECT_FALSE(tile.showsBand());

  tile.setBadgeLabel("Aligning images");
  EXPECT_EQ(tile.badgeLabel(), "Aligning images");
  EXPECT_FALSE(tile.showsBand());  // the badge alone draws no band

  const std::pair<double, double> fractions[] = {
      {0.42, 0.42}, {0.0, 0.0}, {1.0, 1.0}, {1.5, 1.0}, {-0.01, 0.0},
      {std::numeric_limits<double>::quiet_NaN(), 0.0}};
  for (const auto& [given, kept] : fractions) {
    tile.setProgressBand(given);
    EXPECT_TRUE(tile.showsBand());
    EXPECT_DOUBLE_EQ(tile.progressBand(), kept) << given;
  }
  EXPECT_EQ(tile.badgeLabel(), "Aligning images");  // the band leaves the badge alone

  tile.reset();
  EXPECT_EQ(tile.badgeLabel(), "");
  EXPECT_FALSE(tile.showsBand());
  EXPECT_EQ(changed.count(), 1 + 6 + 1);
}

}  // namespace
}  // namespace vt::platform
