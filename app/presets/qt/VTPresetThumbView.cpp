#include "app/presets/qt/VTPresetThumbView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantMap>
#include <qdrawutil.h>

#include "platform/notification_center.h"

namespace vt::app::presets {

VTPresetThumbView::VTPresetThumbView(QWidget* parent) : QWidget(parent) {
  // A click gives the thumbnail the keyboard, so that the arrow keys move the choice next.
  setFocusPolicy(Qt::ClickFocus);
}

void VTPresetThumbView::setImage(QImage image) {
  image_ = std::move(image);
  update();
}

void VTPresetThumbView::setImageFrameStyle(int style) {
  if (frameStyle_ == style) return;
  frameStyle_ = style;
  update();
}

QVariantMap VTPresetThumbView::presetSelection() const {
  return {{QStringLiteral("presetLabel"), presetLabel_},
          {QStringLiteral("presetParam"), presetParam_},
          {QStringLiteral("presetMethod"), presetMethod_}};
}

void VTPresetThumbView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  const int inset = isHighlighted() ? 3 : 0;
  // The picture fills the frame on both axes, whatever its own proportions.
  if (!image_.isNull()) p.drawImage(r.adjusted(inset, inset, -inset, -inset), image_);
  if (isHighlighted()) qDrawShadeRect(&p, r, palette(), true, 1, 1);
}

void VTPresetThumbView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  vt::platform::NotificationCenter::defaultCenter().post(QStringLiteral("PresetThumbSelected"), this,
                                                         presetSelection());
}

void VTPresetThumbView::keyPressEvent(QKeyEvent* event) {
  // The arrow keys choose the previous or next preset: they go to the thumbnail's window,
  // whose preset panel chooses, rather than to the scroll view around the list, which would
  // scroll with them.
  const int k = event->key();
  const bool arrow = k == Qt::Key_Left || k == Qt::Key_Up || k == Qt::Key_Right || k == Qt::Key_Down;
  if (arrow && window() != this) {
    QKeyEvent forwarded(event->type(), k, event->modifiers(), event->text(), event->isAutoRepeat(),
                        static_cast<quint16>(event->count()));
    QCoreApplication::sendEvent(window(), &forwarded);
    if (forwarded.isAccepted()) {
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace vt::app::presets
