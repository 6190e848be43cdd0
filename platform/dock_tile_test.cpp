/*
 * Checks the dock tile from three sides: the state it keeps, the signals it sends over a private
 * session bus, and its silence when no bus answers. All tests work on the one shared tile, so what
 * one leaves behind is still there for the next.
 */
#include "platform/dock_tile.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <limits>

#include "testing/capture.h"
#include "testing/session_bus.h"

namespace vt::platform {
namespace {

TEST(DockTile, KeepsTheBadgeAndTheBand) {
  DockTile& tile = DockTile::shared();
  // Clears whatever an earlier test left on the tile. The spy is made afterwards, so this reset is
  // not in its count.
  tile.reset();
  QSignalSpy changed(&tile, &DockTile::changed);
  EXPECT_EQ(tile.badgeLabel(), "");
  EXPECT_FALSE(tile.showsBand());

  tile.setBadgeLabel("Aligning images");
  EXPECT_EQ(tile.badgeLabel(), "Aligning images");
  EXPECT_FALSE(tile.showsBand());  // the badge alone draws no band

  // Pairs of the fraction given and the fraction kept: values past either end are clamped, and NaN
  // becomes 0.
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
  // One signal for the badge, one for each of the six fractions and one for the reset. A clamped
  // or repeated value still emits.
  EXPECT_EQ(changed.count(), 1 + 6 + 1);
}

// The desktop's launcher convention over a private session bus: the numeric badge as the
// count, the band as the progress, the reset hiding both.
TEST(DockTile, TellsTheDesktopsLauncherOverTheSessionBus) {
  vt::testing::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon could not be started";
  vt::testing::LauncherSignals launcher;
  // The listener must be in place before the first setter runs, since the bus does not keep
  // signals for later subscribers.
  ASSERT_TRUE(launcher.listen(bus.listenerConnection()));
  DockTile& tile = DockTile::shared();
  tile.setBadgeLabel("3");
  tile.setBadgeLabel("Aligning images");
  tile.setProgressBand(0.25);
  tile.reset();
  // Signals arrive through the event loop, which qWaitFor keeps running. The exact count is
  // asserted next, before the updates are read by index in the order of the four calls.
  ASSERT_TRUE(QTest::qWaitFor([&] { return launcher.updates.size() >= 4; }, 10000));
  ASSERT_EQ(launcher.updates.size(), 4u);
  for (const auto& [uri, properties] : launcher.updates) EXPECT_EQ(uri, "application://VantoralPro.desktop");
  const QVariantMap& count = launcher.updates[0].second;
  EXPECT_EQ(count.value("count").toLongLong(), 3);
  EXPECT_TRUE(count.value("count-visible").toBool());
  EXPECT_FALSE(launcher.updates[1].second.value("count-visible").toBool());  // a text has no count
  const QVariantMap& band = launcher.updates[2].second;
  EXPECT_DOUBLE_EQ(band.value("progress").toDouble(), 0.25);
  EXPECT_TRUE(band.value("progress-visible").toBool());
  const QVariantMap& reset = launcher.updates[3].second;
  EXPECT_FALSE(reset.value("progress-visible").toBool());
  EXPECT_FALSE(reset.value("count-visible").toBool());
}

TEST(DockTile, WithoutASessionBusNothingIsSentOrPrinted) {
  DockTile& tile = DockTile::shared();
  // The empty address makes announce() return before it connects; the second one gets as far as a
  // connection attempt, which fails.
  for (const char* address : {"", "unix:path=/nonexistent/vantoral-test-bus"}) {
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // Descriptors 1 and 2 are standard output and standard error, so text written by the D-Bus
    // library would be caught too.
    vt::testing::CaptureFd out(1), err(2);
    tile.setBadgeLabel("7");
    tile.setProgressBand(0.5);
    tile.reset();
    EXPECT_EQ(out.finish(), "") << address;
    EXPECT_EQ(err.finish(), "") << address;
    EXPECT_FALSE(tile.showsBand());
  }
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
}  // namespace vt::platform
