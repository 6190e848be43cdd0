/*
 * Paints the picture stretched to the widget with the dashed loupe square over it, and records
 * left presses as a status and a point. Of the setters, setImage asks for a repaint; those for the
 * square and its grey just store values, so moving the square needs an update() from the caller.
 */
#include "app/tonemap/qt/VTPreview.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include "app/tonemap/bundle_resources.h"

namespace vt::app::tonemap {

VTPreview::VTPreview(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

VTPreview::~VTPreview() = default;

void VTPreview::setImage(const QImage& image) {
  image_ = image;
  update();
}

// Leaving the mode keeps the crosshair until setShowMagnifCursor next chooses a cursor.
void VTPreview::setSelectionMode(bool on) {
  selection_ = on;
  if (on) {
    magnifier_ = false;
    setCursor(Qt::CrossCursor);
  }
}

void VTPreview::setShowMagnifCursor(bool on) {
  magnifier_ = on;
  if (on) {
    const QPixmap picture(bundlePicturePath(QStringLiteral("zoomin")));
    setCursor(picture.isNull() ? QCursor(Qt::CrossCursor) : QCursor(picture, 8, 8));
  } else {
    setCursor(selection_ ? Qt::CrossCursor : Qt::ArrowCursor);
  }
}

void VTPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (!image_.isNull()) p.drawImage(rect(), image_);
  if (showLoupe_ && loupeRect_.width() > 0) {
    QPen pen(QColor(couleurTrait_, couleurTrait_, couleurTrait_));
    pen.setDashPattern({4, 4});
    p.setPen(pen);
    // The square is kept in bottom-left preview coordinates.
    const QRectF r(loupeRect_.x(), height() - loupeRect_.y() - loupeRect_.height(), loupeRect_.width(),
                   loupeRect_.height());
    // In a view 450 high, a square 150 high at y = 100 is drawn from 450 − 100 − 150 = 200 down.
    p.drawRect(r);
  }
}

void VTPreview::mousePressEvent(QMouseEvent* event) {
  // Stored before onMouseDown runs, so the handler can read them. The handler is also called for
  // other buttons and in selection mode.
  if (event->button() == Qt::LeftButton && !selection_) {
    clicked_ = 1;
    clickedPoint_ = toPreviewPoint(event->position());
  }
  if (onMouseDown) onMouseDown(toPreviewPoint(event->position()));
  QWidget::mousePressEvent(event);
}

}  // namespace vt::app::tonemap
