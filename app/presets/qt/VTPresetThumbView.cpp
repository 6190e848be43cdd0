#include "app/presets/qt/VTPresetThumbView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantMap>
#include <qdrawutil.h>

#include "platform/notification_center.h"

namespace vt::app::presets {

VTPresetThumbView::VTPresetThumbView(QWidget* parent) : QWidget(parent) {}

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

}  // namespace vt::app::presets
