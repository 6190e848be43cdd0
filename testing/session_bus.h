// A private D-Bus session bus for one test: `dbus-daemon --session` listening in a folder of
// the test, made the process's session bus ($DBUS_SESSION_BUS_ADDRESS) while the object
// lives, and a listener of the launcher signals (com.canonical.Unity.LauncherEntry Update)
// sent on it.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <utility>
#include <vector>

#include "testing/support.h"

namespace vt::testing {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The bus's address; empty when dbus-daemon could not be started.
  const QString& address() const { return address_; }
  // A connection of the test's own to the bus.
  QDBusConnection listenerConnection() const;

 private:
  TempDir dir_;
  QProcess daemon_;
  QString address_;
  std::optional<QByteArray> saved_;
};

// Records every launcher signal: the application's URI and the properties.
class LauncherSignals : public QObject {
  Q_OBJECT
 public:
  bool listen(QDBusConnection bus);
  std::vector<std::pair<QString, QVariantMap>> updates;

 public slots:
  void update(const QString& uri, const QVariantMap& properties);
};

}  // namespace vt::testing
