/*
 * Computes tab heights, window frames and preview settings from plain values, keeping no state
 * between calls. Because y points up, a window's upper edge is y + height, and the resizing rules
 * change y and height together to hold that edge still. Saved geometry passes through
 * savedGeometryFrom, which drops unusable values, before restoredWindowFrame fits it to the
 * screen; savedTopLeft gives the corner in the form that the restore expects.
 */
#include "app/tonemap/panel_geometry.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace vt::app::tonemap {

// tabFrameHeight also uses a null result to tell that a method keeps a fixed height, so adding a
// case here changes how that method's tab is measured.
const char* lowestControlOfTab(int method) {
  switch (method) {
    case 2: return "sldColorTemp2";
    case 3: return "chkTM3Pano360";
    case 10: return "chkAdjust360";
    case 11: return "sldIntensiveRadius";
    case 13: return "imageView2";
    case 15: return "chkRealistic360";
    default: return nullptr;
  }
}

double tabFrameHeight(int method, double H, double lowestY) {
  double h = H;
  if (method == 12) {
    h = 140;
  } else if (lowestControlOfTab(method) != nullptr) {
    h = H - (lowestY - (method == 13 ? 20 : 10));
  }
  // NaN fails the finite test and a control far above the tab gives a negative height; both end as
  // 0.
  return std::isfinite(h) && h > 0 ? h : 0;
}

QRectF windowFrameForTab(const QRectF& window, double scrollViewHeight, double tabHeight, double minHeight,
                         const QRectF& visible) {
  QRectF f = window;
  // A scroll view of 400 and a tab of 200 leave 180 to shrink by; a tab of 500 gives −120, so the
  // window grows by 120 if there is room below.
  const double spare = scrollViewHeight - tabHeight - 20;
  if (spare > 0) {
    double shrink = spare;
    if (f.height() - shrink < minHeight) shrink = std::max(0.0, f.height() - minHeight);
    f.setRect(f.x(), f.y() + shrink, f.width(), f.height() - shrink);
    return f;
  }
  const double room = window.y() - visible.y();
  if (room <= 0) return f;
  const double g = std::min(-spare, room);
  f.setRect(f.x(), f.y() - g, f.width(), f.height() + g);
  return f;
}

HelpBoxMove helpBoxMove(bool open, const QRectF& window, double minHeight, double h, double disclY, bool isInit,
                        const QRectF& visible) {
  HelpBoxMove m;
  if (open) {
    m.d = disclY > 10 ? h - (disclY - 10) : h;
  } else {
    m.d = -h;
    // With a minimum of 450, a window of 500 closing a box of 120 gives up only 50.
    if (window.height() + m.d < minHeight + 1 && !isInit) m.d = minHeight - window.height();
  }
  m.window.setRect(window.x(), window.y() - m.d, window.width(), window.height() + m.d);
  // The window stops at the visible lower edge, yet d keeps the full move: from y = 80 with d =
  // 120 and the edge at 40, it grows by 40 and scrollLoss is 80.
  if (open && visible.y() > window.y() - m.d) {
    const double a = std::max(0.0, window.y() - visible.y());
    m.window.setRect(window.x(), visible.y(), window.width(), window.height() + a);
    m.scrollLoss = m.d - a;
  }
  return m;
}

namespace {

std::optional<double> finiteNumber(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  const auto type = v.metaType().id();
  if (type == QMetaType::QVariantList || type == QMetaType::QVariantMap || type == QMetaType::QByteArray)
    return std::nullopt;
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

SavedGeometry savedGeometryFrom(const QVariant& corner, const QVariant& height, const QVariant& width) {
  SavedGeometry g;
  if (corner.metaType().id() == QMetaType::QVariantList || corner.metaType().id() == QMetaType::QStringList) {
    const QVariantList list = corner.toList();
    if (list.size() >= 2) {
      const auto x = finiteNumber(list[0]);
      const auto top = finiteNumber(list[1]);
      if (x && top) g.topLeft = QPointF(*x, *top);
    }
  }
  g.height = finiteNumber(height);
  g.width = finiteNumber(width);
  return g;
}

QRectF restoredWindowFrame(int flavour, const QRectF& window, const QSizeF& minSize, const QRectF& visible,
                           const SavedGeometry& saved) {
  double w = window.width();
  double h = window.height();
  // Each saved dimension counts only when it fits the visible frame: a height that fits
  // never brings in a width that does not, nor the other way round.
  const bool useHeight = saved.height && *saved.height <= visible.height();
  const bool useWidth = flavour == 1 && saved.width && *saved.width <= visible.width();
  // The minimum is applied after the fit test, so a saved height of −5 passes and is raised to the
  // minimum.
  if (useHeight) h = std::max(*saved.height, minSize.height());
  if (useWidth) w = std::max(*saved.width, minSize.width());

  QPointF corner(visible.x() + 30, visible.height() - 30);
  if (saved.topLeft) corner = *saved.topLeft;
  double x = std::max(corner.x(), visible.x());
  double top = std::min(corner.y(), visible.y() + visible.height());
  if (x + w > visible.x() + visible.width()) x = visible.x() + visible.width() - w;
  // Runs again after the shift from the right edge, so a window wider than the screen keeps its
  // left edge visible.
  x = std::max(x, visible.x());
  // A corner saved on another, larger screen may lie below this one: keep the window's
  // top edge high enough for the window to show (all of it when it fits).
  top = std::max(top, visible.y() + std::min(h, visible.height()));
  return QRectF(x, top - h, w, h);
}

QPointF savedTopLeft(const QRectF& window) { return QPointF(window.x(), window.y() + window.height()); }

std::optional<TypedZoom> typedPreviewZoom(int typed, double currentZoom) {
  // Compared in whole percent and before the range test, so typing the current zoom does nothing
  // even outside 100 to 199.
  if (typed == static_cast<int>(currentZoom * 100)) return std::nullopt;
  if (typed >= 100 && typed <= 199) return TypedZoom{typed, false};
  return TypedZoom{std::clamp(typed, 100, 199), true};
}

int clampedWorkerCount(std::optional<int> stored) { return std::clamp(stored.value_or(0), 1, 32); }

}  // namespace vt::app::tonemap
