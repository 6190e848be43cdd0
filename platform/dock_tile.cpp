/*
 * Keeps the badge text and the progress band in memory and mirrors each change to the desktop as a
 * D-Bus signal. The setters and reset() store the new state first, then pass announce() just the
 * properties they touched, then emit changed(), so getters and observers see the new state even
 * when no bus can be reached.
 */
#include "platform/dock_tile.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <cmath>

namespace vt::platform {

DockTile& DockTile::shared() {
  static DockTile tile;
  return tile;
}

namespace {
const QString kBusName = QStringLiteral("vt-launcher-entry");
}  // namespace

void DockTile::announce(const QVariantMap& properties) {
  const QString address = QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS"));
  if (address.isEmpty()) return;
  // connectToBus hands back an existing connection of the same name, so the old one has to be
  // dropped before another address can take effect.
  if (address != busAddress_) {
    if (!busAddress_.isEmpty()) QDBusConnection::disconnectFromBus(kBusName);
    busAddress_ = address;
    QDBusConnection::connectToBus(address, kBusName);
  }
  QDBusConnection bus(kBusName);
  if (!bus.isConnected()) return;
  QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/com/vantoral/VantoralPro/LauncherEntry"),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                   QStringLiteral("Update"));
  signal << applicationUri() << properties;
  bus.send(signal);
}

void DockTile::setBadgeLabel(const QString& text) {
  badge_ = text;
  // The launchers show a number: a numeric badge as the count, any other text hides it.
  bool number = false;
  // " 3 " is shown as count 3; "Aligning images" or an empty text fails to parse and is sent as a
  // hidden 0.
  const qint64 count = text.trimmed().toLongLong(&number);
  announce({{QStringLiteral("count"), QVariant::fromValue<qint64>(number ? count : 0)},
            {QStringLiteral("count-visible"), number}});
  emit changed();
}

QString DockTile::badgeLabel() const { return badge_; }

void DockTile::setProgressBand(double fraction) {
  // NaN fails every comparison, so the negated test catches it where fraction <= 0.0 would let it
  // through.
  if (!(fraction > 0.0)) fraction = 0.0;  // also NaN
  if (fraction > 1.0) fraction = 1.0;
  band_ = fraction;
  showsBand_ = true;
  announce({{QStringLiteral("progress"), fraction}, {QStringLiteral("progress-visible"), true}});
  emit changed();
}

double DockTile::progressBand() const { return band_; }

bool DockTile::showsBand() const { return showsBand_; }

void DockTile::reset() {
  badge_.clear();
  band_ = 0.0;
  showsBand_ = false;
  announce({{QStringLiteral("count-visible"), false}, {QStringLiteral("progress-visible"), false}});
  emit changed();
}

}  // namespace vt::platform
