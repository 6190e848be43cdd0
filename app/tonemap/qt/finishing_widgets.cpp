/*
 * Samples a 65,536-entry table into a path with one point per pixel column, which redrawCurve
 * stores and paintEvent later draws over a grid; the path is not rebuilt on painting, so a resized
 * view needs a new redrawCurve call.
 */
#include "app/tonemap/qt/finishing_widgets.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>

#include <cmath>

namespace vt::app::tonemap {

CurveView::CurveView(QWidget* parent) : QWidget(parent) {}

void CurveView::redrawCurve(const std::vector<std::uint16_t>* table) {
  if (!table || table->size() < 65536) return;
  const int n = width();
  if (n <= 0) return;
  const double scale = 65535.0 / n;
  QPainterPath path(QPointF(0, 0));
  for (int t = 0; t < n; ++t) {
    // At width 256 the scale is about 256, so column 128 reads entry 32767; an identity table then
    // gives y of about 128, on the diagonal.
    int at = static_cast<int>(scale * t);
    at = at < 0 ? 0 : (at > 65535 ? 65535 : at);
    path.lineTo(t, (*table)[static_cast<std::size_t>(at)] / scale);
  }
  path_ = path;
  drawCurve_ = true;
  update();
}

void CurveView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  Q_UNUSED(event);
  const QRect area = rect();
  p.fillRect(area, QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f));
  p.setPen(Qt::black);
  p.drawRect(area.adjusted(0, 0, -1, -1));
  // y upwards from the bottom-left corner.
  p.translate(0, height());
  // The shift must come before the flip: flipped first, the same translate would move the drawing
  // up out of the view.
  p.scale(1, -1);
  p.setPen(QPen(Qt::gray, 1));
  p.drawLine(QPointF(0, height() / 2.0), QPointF(width(), height() / 2.0));
  p.drawLine(QPointF(width() / 2.0, 0), QPointF(width() / 2.0, height()));
  QPen dashed(Qt::gray, 1);
  dashed.setDashPattern({4, 4});
  p.setPen(dashed);
  p.drawLine(QPointF(0, 0), QPointF(width(), height()));
  if (!path_.isEmpty()) {
    p.setPen(QPen(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f), 1));
    p.drawPath(path_);
  }
}

QRect FinishingTabs::pageRect() const {
  QStyleOptionTabWidgetFrame option;
  initStyleOption(&option);
  return style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
}

void PresetPopUp::showPopup() {
  emit aboutToPopUp();
  QComboBox::showPopup();
}

}  // namespace vt::app::tonemap
