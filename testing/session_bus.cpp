/*
 * Starts a dbus-daemon for a test, points the process's session bus variable at it, and records
 * launcher signals sent there. The constructor reads the address the daemon prints, and
 * listenerConnection() opens a named connection to it, which LauncherSignals can listen on. The
 * destructor puts the variable back before stopping the daemon.
 */
#include "testing/session_bus.h"

namespace vt::testing {

PrivateSessionBus::PrivateSessionBus() {
  const QByteArray old = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!old.isEmpty()) saved_ = old;
  daemon_.setProgram(QStringLiteral("dbus-daemon"));
  daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--address=unix:dir=") + QString::fromStdString(dir_.path()),
                        QStringLiteral("--print-address=1")});
  daemon_.start();
  if (!daemon_.waitForStarted(10000)) return;
  // Waits until a whole line has arrived, giving up after ten seconds without new output; the
  // address then depends on what readLine() can still return.
  while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10000)) {
  }
  address_ = QString::fromLocal8Bit(daemon_.readLine()).trimmed();
  if (!address_.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLocal8Bit());
}

PrivateSessionBus::~PrivateSessionBus() {
  if (saved_) qputenv("DBUS_SESSION_BUS_ADDRESS", *saved_);
  else qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  QDBusConnection::disconnectFromBus(QStringLiteral("vt-test-listener"));
  daemon_.terminate();
  // A daemon that ignores the polite request for five seconds is killed, then waited for again.
  if (!daemon_.waitForFinished(5000)) daemon_.kill();
  daemon_.waitForFinished(5000);
}

QDBusConnection PrivateSessionBus::listenerConnection() const {
  return QDBusConnection::connectToBus(address_, QStringLiteral("vt-test-listener"));
}

bool LauncherSignals::listen(QDBusConnection bus) {
  // The empty service and path match any sender and any object, so only the interface and signal
  // name select.
  return bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                     this, SLOT(update(QString, QVariantMap)));
}

void LauncherSignals::update(const QString& uri, const QVariantMap& properties) {
  updates.emplace_back(uri, properties);
}

}  // namespace vt::testing
