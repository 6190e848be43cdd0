#include "app/merge/qt/dialog_placement.h"

#include <QWidget>

#include "platform/screen.h"

namespace vt::app {

namespace {

QRectF screenOrigin() { return QRectF(QPointF(0, 0), vt::platform::mainScreenFrame().size()); }

bool isNumber(const QVariant& v) {
  bool ok = false;
  v.toDouble(&ok);
  return ok;
}

}  // namespace

QPointF preprocessingWindowTopLeft(const QRectF& visible, QSizeF window, const QVariantList& stored) {
  QPointF corner(visible.left() + (visible.width() - window.width()) * 0.5,
                 visible.top() + 0.75 * visible.height() + 0.25 * window.height());
  if (stored.size() == 2 && isNumber(stored[0]) && isNumber(stored[1])) {
    const double x = stored[0].toDouble(), y = stored[1].toDouble();
    // In stored coordinates QRectF::top() is the bottom edge.
    if (x > visible.left() && y < visible.top() + visible.height()) corner = QPointF(x, y);
  }
  return corner;
}

std::optional<QPointF> storedTopLeft(const QVariantList& stored) {
  if (stored.size() < 2 || !isNumber(stored[0]) || !isNumber(stored[1])) return std::nullopt;
  return QPointF(stored[0].toDouble(), stored[1].toDouble());
}

// Both are the window's frame (title bar included), as the window manager draws it or will:
// the corner stored is the corner restored. A bare move() before the window is framed would
// put its inner area there, and the window would reopen higher by its title bar each time.
QVariantList windowTopLeftArray(QWidget* window) {
  const QRectF f = vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(window)), screenOrigin());
  return {f.left(), f.top() + f.height()};
}

void moveWindowTopLeft(QWidget* window, QPointF topLeft) {
  const QSizeF size = vt::platform::frameOf(window).size();
  const QRectF stored(QPointF(topLeft.x(), topLeft.y() - size.height()), size);
  const QRectF qt = vt::platform::toTopLeft(stored, screenOrigin());
  vt::platform::moveWindowFrame(window, qt.topLeft().toPoint());
}

}  // namespace vt::app
