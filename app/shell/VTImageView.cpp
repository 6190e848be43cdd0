#include "app/shell/VTImageView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

#include "platform/screen.h"

namespace vt::app {

float fitToScreenZoom(double w, double h, double screenW, double screenH) {
  // The factor is the float 0.667 (0.6669999957...), not two thirds.
  constexpr float kScreenShare = 0.667f;
  float limit = 0;
  double d = 0;
  if (static_cast<float>(w / h) > 1.0f) {
    limit = static_cast<float>(screenW * kScreenShare);
    d = w;
  } else {
    limit = static_cast<float>(screenH * kScreenShare);
    d = h;
  }
  if (d > limit) return static_cast<float>(limit / d);
  return 1.0f;
}

DragRectangle finishDrag(QPointF origPt, QPointF currentPt, QPointF frameOrigin, double frameHeight) {
  DragRectangle r;
  r.wNew = static_cast<float>(std::fabs(currentPt.x() - origPt.x()));
  r.hNew = static_cast<float>(std::fabs(currentPt.y() - origPt.y()));
  r.origNew.setX(std::min(currentPt.x(), origPt.x()) - frameOrigin.x());
  r.origNew.setY(frameHeight - (std::max(currentPt.y(), origPt.y()) - frameOrigin.y()));
  return r;
}

VTImageView::VTImageView(QWidget* parent) : QWidget(parent) {}

void VTImageView::setImage(const QImage& image) {
  image_ = image;
  update();
}

void VTImageView::appliqueTransform(float zoom) {
  const QSizeF scaled = tailleImage_ * static_cast<double>(zoom);
  resize(static_cast<int>(std::lround(scaled.width())), static_cast<int>(std::lround(scaled.height())));
  update();
}

float VTImageView::niveauZoomPourEcran() const {
  const QRectF screen = vt::platform::mainScreenFrame();
  return fitToScreenZoom(tailleImage_.width(), tailleImage_.height(), screen.width(), screen.height());
}

ScrollBars scrollBarsNeeded(QSize view, QSize area, int verticalBarWidth, int horizontalBarHeight) {
  ScrollBars bars;
  bars.horizontal = view.width() > area.width();
  bars.vertical = view.height() > area.height();
  // A bar takes room from the other axis: the view may then overflow that axis too.
  if (bars.horizontal && !bars.vertical) bars.vertical = view.height() > area.height() - horizontalBarHeight;
  if (bars.vertical && !bars.horizontal) bars.horizontal = view.width() > area.width() - verticalBarWidth;
  return bars;
}

void VTImageView::validateScrollers() {
  // The view sits in the scroll area's viewport: the scroll area is its parent's parent.
  QWidget* clip = parentWidget();
  auto* scroll = clip ? qobject_cast<QScrollArea*>(clip->parentWidget()) : nullptr;
  if (!scroll) return;
  const ScrollBars bars = scrollBarsNeeded(size(), scroll->contentsRect().size(),
                                           scroll->verticalScrollBar()->sizeHint().width(),
                                           scroll->horizontalScrollBar()->sizeHint().height());
  const Qt::ScrollBarPolicy h = bars.horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  const Qt::ScrollBarPolicy v = bars.vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
  if (scroll->horizontalScrollBarPolicy() != h) scroll->setHorizontalScrollBarPolicy(h);
  if (scroll->verticalScrollBarPolicy() != v) scroll->setVerticalScrollBarPolicy(v);
}

QPointF VTImageView::toViewPoint(QPointF widgetPos) const { return {widgetPos.x(), height() - widgetPos.y()}; }

void VTImageView::showEvent(QShowEvent* event) {
  // Decided only as the view draws, the bars of a window whose image fits were drawn once in
  // its first drawing, then hidden, and the window laid out and drawn again.
  validateScrollers();
  QWidget::showEvent(event);
}

void VTImageView::paintEvent(QPaintEvent*) {
  validateScrollers();
  QPainter painter(this);
  if (!image_.isNull()) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), image_);
  }
  if (dessineRect_) {
    const float left = static_cast<float>(std::min(origPt_.x(), currentPt_.x()));
    const float bottom = static_cast<float>(std::min(origPt_.y(), currentPt_.y()));
    const float w = static_cast<float>(std::fabs(currentPt_.x() - origPt_.x()));
    const float h = static_cast<float>(std::fabs(currentPt_.y() - origPt_.y()));
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(left, height() - (bottom + h), w, h));
  }
}

// The drag is tracked from the press to the release; while it runs this view receives every
// mouse event of the window (Qt grabs the mouse for the pressed widget).
void VTImageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !(event->modifiers() & Qt::ControlModifier)) {
    event->accept();  // nothing at all happens without Control
    return;
  }
  tracking_ = true;
  event->accept();
}

void VTImageView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (!tracking_ || !(event->buttons() & Qt::LeftButton)) return;
  currentPt_ = toViewPoint(event->position());
  if (origPt_ == QPointF(0, 0)) {
    origPt_ = currentPt_;  // the first drag event fixes the anchor
  } else {
    dessineRect_ = true;
    repaint();
  }
}

void VTImageView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!tracking_ || event->button() != Qt::LeftButton) return;
  tracking_ = false;
  currentPt_ = toViewPoint(event->position());
  const DragRectangle r = finishDrag(origPt_, currentPt_, QPointF(0, 0), height());
  origNew_ = r.origNew;
  wNew_ = r.wNew;
  hNew_ = r.hNew;
  origPt_ = QPointF(0, 0);
  dessineRect_ = false;
}

}  // namespace vt::app
