#include "platform/dock_tile.h"

#include <cmath>

namespace vt::platform {

DockTile& DockTile::shared() {
  static DockTile tile;
  return tile;
}

void DockTile::setBadgeLabel(const QString& text) {
  badge_ = text;
  emit changed();
}

QString DockTile::badgeLabel() const { return badge_; }

void DockTile::setProgressBand(double fraction) {
  if (!(fraction > 0.0)) fraction = 0.0;  // also NaN
  if (fraction > 1.0) fraction = 1.0;
  band_ = fraction;
  showsBand_ = true;
  emit changed();
}

double DockTile::progressBand() const { return band_; }

bool DockTile::showsBand() const { return showsBand_; }

void DockTile::reset() {
  badge_.clear();
  band_ = 0.0;
  showsBand_ = false;
  emit changed();
}

}  // namespace vt::platform
