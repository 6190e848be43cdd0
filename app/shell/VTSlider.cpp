#include "app/shell/VTSlider.h"

#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVariantMap>

#include <cmath>

#include "platform/notification_center.h"

namespace vt::app {

VTSlider::VTSlider(QWidget* parent) : QSlider(parent) {}

VTSlider::VTSlider(Qt::Orientation orientation, QWidget* parent) : QSlider(orientation, parent) {}

void VTSlider::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QSlider::mouseDoubleClickEvent(event);
    return;
  }
  event->accept();
  {
    // Setting the value in code is not a user action: no valueChanged or sliderMoved.
    const QSignalBlocker quiet(this);
    double v = std::nearbyint(static_cast<double>(defaultValue_));
    if (!(v >= minimum())) v = minimum();  // also a default that is not a number
    else if (v > maximum()) v = maximum();
    setValue(static_cast<int>(v));
  }
  QVariantMap info;
  info.insert(kDefaultValueKey, defaultValue_);
  info.insert(kSliderIdKey, QVariant::fromValue<void*>(this));
  vt::platform::NotificationCenter::defaultCenter().post(kNotificationName, this, info);
}

}  // namespace vt::app
