// What a dock would show for the application: a badge text and a progress band across the
// bottom of the icon. Kept here so that tests (and a window title, where it helps) read it.
#pragma once

#include <QObject>
#include <QString>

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
 signals:
  void changed();

 private:
  QString badge_;
  double band_ = 0.0;
  bool showsBand_ = false;
};

}  // namespace vt::platform
