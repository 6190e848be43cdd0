#include "platform/screen.h"

#include <QGuiApplication>
#include <QScreen>

namespace vt::platform {
namespace {

std::optional<std::pair<QRect, QRect>> g_override;

// The main screen's frame and visible frame in Qt's coordinates.
std::pair<QRectF, QRectF> mainScreenTopLeft() {
  if (g_override) return {QRectF(g_override->first), QRectF(g_override->second)};
  if (QGuiApplication::instance()) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      return {QRectF(screen->geometry()), QRectF(screen->availableGeometry())};
    }
  }
  return {QRectF(), QRectF()};
}

}  // namespace

QRectF mainScreenFrame() {
  const auto [frame, visible] = mainScreenTopLeft();
  return toBottomLeft(frame, frame);
}

QRectF mainScreenVisibleFrame() {
  const auto [frame, visible] = mainScreenTopLeft();
  return toBottomLeft(visible, frame);
}

// The bottom-left origin is the main screen's bottom-left corner; y grows upwards.
QRectF toBottomLeft(const QRectF& r, const QRectF& screen) {
  return QRectF(r.x() - screen.x(), (screen.y() + screen.height()) - (r.y() + r.height()),
                r.width(), r.height());
}

QRectF toTopLeft(const QRectF& r, const QRectF& screen) {
  return QRectF(r.x() + screen.x(), (screen.y() + screen.height()) - (r.y() + r.height()),
                r.width(), r.height());
}

void setScreenOverrideForTesting(std::optional<std::pair<QRect, QRect>> frameAndVisible) {
  g_override = std::move(frameAndVisible);
}

}  // namespace vt::platform
