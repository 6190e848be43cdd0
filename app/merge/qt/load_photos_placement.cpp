/*
 * Computes the default corner first and replaces both coordinates together or neither.
 */
#include "app/merge/qt/load_photos_placement.h"

namespace vt::app {

QPointF loadPhotosTopLeft(const QRectF& v, const QRectF& f, const QVariantList& stored) {
  float x = static_cast<float>(v.x() + (v.width() - f.width()) * 0.5);
  float y = static_cast<float>(v.y() + 0.75 * v.height() + 0.25 * f.height());
  if (stored.size() >= 2) {
    bool okX = false, okY = false;
    const float sx = stored[0].toFloat(&okX);
    const float sy = stored[1].toFloat(&okY);
    // With y upwards, the sum is the visible top edge; points on either edge are refused.
    if (okX && okY && sx > v.x() && sy < v.y() + v.height()) {
      x = sx;
      y = sy;
    }
  }
  return {x, y};
}

}  // namespace vt::app
