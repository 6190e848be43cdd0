// What a dock shows for the application: a badge text and a progress band across the bottom
// of the icon. Kept here so that tests read it, and sent to the desktop by its launcher
// convention: the signal Update of com.canonical.Unity.LauncherEntry on the session bus
// ("count" and "count-visible" for a numeric badge, "progress" and "progress-visible" for the
// band), which the task managers and docks of the common desktops show. Without a session
// bus ($DBUS_SESSION_BUS_ADDRESS unset or unreachable) nothing is sent and nothing printed.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace vt::platform {

class DockTile : public QObject {          // keeps what a Dock would show; tests read it
  Q_OBJECT
 public:
  static DockTile& shared();
  void setBadgeLabel(const QString& text);  QString badgeLabel() const;
  // The progress band drawn on the application icon: fraction 0..1 of its width white,
  // the rest grey. showsBand() false when no band is drawn (icon reset).
  void setProgressBand(double fraction);    double progressBand() const;  bool showsBand() const;
  void reset();                             // badge removed, icon reset
  // The application's desktop entry as the launcher signal names it.
  static QString applicationUri() { return QStringLiteral("application://VantoralPro.desktop"); }
 signals:
  void changed();

 private:
  void announce(const QVariantMap& properties);
  QString busAddress_;  // the session bus the signals go to (empty: none tried yet)
  QString badge_;
  double band_ = 0.0;
  bool showsBand_ = false;
};

}  // namespace vt::platform
