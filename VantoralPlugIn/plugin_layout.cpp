#include "VantoralPlugIn/plugin_layout.h"

#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace vt::plugin {

PreviewAreaLayout adjustScrollPreview(const PreviewAreaInput& in) {
  const double x0 = in.initArea.x(), y0 = in.initArea.y(), w0 = in.initArea.width(), h0 = in.initArea.height();
  const double iw = in.image.width(), ih = in.image.height();
  const double T = in.hiddenColumn;
  const double dx = in.window.width() - (in.initWindow.width() - T);
  const double dy = in.window.height() - in.initWindow.height();
  double x = x0, y = y0, w = w0, h = h0;
  if (dx > 0) {
    if (iw - w0 > dx) {
      w = w0 + dx;
    } else {
      w = iw;
      x = x0 + (dx - (iw - w0)) / 2;
    }
  }
  // The top of the area stays while the window grows downwards; centring moves it down.
  if (ih - h0 > dy) {
    h = h0 + dy;
  } else {
    h = ih;
    y = y0 + (dy - (ih - h0)) / 2;
  }
  // An image smaller than the initial area gets an area of its size, centred in the room;
  // when the window has less room than that (a window lower than defined), the area takes the
  // room and scrolls: it never reaches over the controls around it.
  if (iw < w0) {
    w = std::min(iw, w0 + dx);
    x = x0 + (w0 + dx - w) / 2;
  }
  if (ih < h0) {
    h = std::min(ih, h0 + dy);
    y = y0 + (h0 + dy - h) / 2;
  }
  // Room for the scroll bar that an image longer than the area brings across the other axis,
  // taken from the room the area is centred in.
  const double roomW = iw < w0 || dx > 0 ? w0 + dx : w0, roomH = h0 + dy;
  const bool across = iw > w, down = ih > h;
  if (across && h < roomH) {
    h = std::min(h + in.scrollBar, roomH);
    y = y0 + (roomH - h) / 2;
  }
  if (down && w < roomW) {
    w = std::min(w + in.scrollBar, roomW);
    x = x0 + (roomW - w) / 2;
  }
  PreviewAreaLayout out;
  out.area = QRectF(x, y, w, h);
  const double beyond = std::max(0.0, (x + w) - (x0 + w0));
  out.minSize = QSizeF(in.initMinSize.width() - T + beyond, in.initMinSize.height());
  return out;
}

PreviewButtonsLayout repositionButtons(const PreviewButtonsInput& in) {
  const double x0 = in.initArea.x(), w0 = in.initArea.width();
  const double cx = x0 + w0 / 2;
  const double zx = cx + w0 / 6;
  const double half = (in.window.width() - (in.initWindow.width() - in.hiddenColumn)) / 2;
  PreviewButtonsLayout out;
  out.chkPreviewX = cx - in.chkPreviewWidth / 2 + half;
  out.txtRefreshX = cx - in.txtRefreshWidth / 2 + half;
  const double d = in.zoomPlusX - in.zoomMinusX;
  out.zoomPlusX = zx + half;
  out.zoomMinusX = zx - d + half;
  const double margin = in.rightReference - (in.showThumbs.x() + in.showThumbs.width());
  if (std::trunc(margin) != std::trunc(in.showThumbsRightMargin))
    out.showThumbsX = in.rightReference - (in.showThumbsRightMargin + in.showThumbs.width());
  return out;
}

QRect autoresizedFrame(const QRect& initial, const QSize& initWindow, const QSize& window, unsigned mask) {
  const int dx = window.width() - initWindow.width();
  const int dy = window.height() - initWindow.height();
  QRect r = initial;
  if (mask & kGrowWidth) r.setWidth(std::max(0, initial.width() + dx));
  else if (mask & kMoveRight) r.moveLeft(initial.x() + dx);
  if (mask & kGrowHeight) r.setHeight(std::max(0, initial.height() + dy));
  else if (mask & kMoveDown) r.moveTop(initial.y() + dy);
  return r;
}

ScrollerFit fitControlsForScroller(bool scroller, int S, int initSliderWidth, int initTextboxX,
                                   const std::vector<ScrollerControl>& controls) {
  ScrollerFit fit;
  fit.frames.reserve(controls.size());
  for (const ScrollerControl& c : controls) fit.frames.push_back(c.frame);
  const int sliderWidth = scroller ? initSliderWidth - S : initSliderWidth;
  const int fieldX = scroller ? initTextboxX - S : initTextboxX;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const ScrollerControl& c = controls[i];
    QRect& f = fit.frames[i];
    if (c.kind == ScrollerControlKind::Slider) {
      if (!c.inBox && f.width() == sliderWidth) {
        fit.alreadyFitted = true;
        return fit;
      }
      f.setWidth(sliderWidth);
    } else if (c.kind == ScrollerControlKind::TextField && f.x() >= initTextboxX - S) {
      f.moveLeft(fieldX);
    }
  }
  return fit;
}

int buttonSectionWidth(bool scroller, int S, int initWidth) { return scroller ? initWidth - S : initWidth; }
int lightingBoxWidth(bool scroller, int S, int initWidth) { return scroller ? initWidth - S : initWidth; }
int lightingButtonShift(bool scroller, int S) { return scroller ? -S : S; }

BoxToggle boxToggle(bool open, const QRect& tabFrame, int boxHeight) {
  BoxToggle t;
  t.tabFrame = tabFrame;
  t.tabFrame.setHeight(std::max(0, tabFrame.height() + (open ? boxHeight : -boxHeight)));
  t.controlsBelowDy = open ? boxHeight : -boxHeight;
  return t;
}

std::optional<bool> scrollerChange(int tabHeight, int scrollHeight, bool hasScroller) {
  const bool taller = tabHeight > scrollHeight;
  if (taller && !hasScroller) return true;
  if (!taller && hasScroller) return false;
  return std::nullopt;
}

namespace {

// A stored number: a numeric value (or text holding one), finite; containers are none.
std::optional<double> storedNumber(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::QVariantList:
    case QMetaType::QVariantMap:
    case QMetaType::QStringList:
    case QMetaType::QByteArray:
      return std::nullopt;
    default:
      break;
  }
  bool ok = false;
  const double d = v.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<QRectF> storedWindowFrame(const QVariant& stored) {
  if (stored.typeId() != QMetaType::QVariantList && stored.typeId() != QMetaType::QStringList) return std::nullopt;
  const QVariantList list = stored.toList();
  if (list.size() < 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    const std::optional<double> n = storedNumber(list[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return QRectF(v[0], v[1], v[2], v[3]);
}

QRectF restoredWindowFrame(const QRectF& stored, const QSizeF& minSize, const QRectF& visible) {
  const double w = std::max(stored.width(), minSize.width());
  const double h = std::max(stored.height(), minSize.height());
  const double left = visible.x(), right = visible.x() + visible.width();
  const double bottom = visible.y(), top = visible.y() + visible.height();
  // x: not left of the visible frame; pulled in from its right edge while the width allows.
  const double x = std::max(std::min(stored.x(), right - w), left);
  // y (the lower edge, upwards): the window's top edge stays at or below the visible top;
  // a window below the visible frame comes up to its lower edge.
  const double y = std::min(std::max(stored.y(), bottom), top - h);
  return QRectF(x, y, w, h);
}

StoredBoxStates storedBoxStates(const QVariant& stored) {
  StoredBoxStates s;
  if (stored.typeId() != QMetaType::QVariantMap) return s;
  const QVariantMap map = stored.toMap();
  auto state = [&](const char* key) -> std::optional<bool> {
    if (!map.contains(QLatin1String(key))) return std::nullopt;
    const std::optional<double> n = storedNumber(map.value(QLatin1String(key)));
    if (!n) return std::nullopt;
    return *n == 1.0;
  };
  s.additional = state("BoxAdditional");
  s.advanced = state("BoxAdvanced");
  s.help = state("BoxHelp");
  return s;
}

}  // namespace vt::plugin
