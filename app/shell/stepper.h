// A stepper: a spin box shown as its up and down arrows only, beside the field that shows
// (and, where the window lets, edits) the value. The spin box's own copy of the number would
// stand right next to the field's, so it is not shown.
#pragma once

#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>

namespace vt::app {

inline void showAsStepper(QSpinBox* box) {
  if (!box) return;
  if (auto* number = box->findChild<QLineEdit*>()) number->hide();
  QStyleOptionSpinBox option;
  option.initFrom(box);
  option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
  option.frame = true;
  const QRect arrows = box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, box);
  const int frame = box->style()->pixelMetric(QStyle::PM_SpinBoxFrameWidth, &option, box);
  // The arrows and the frame round them; the spin box keeps its left edge beside its field.
  box->setFixedWidth(box->width() - arrows.left() + frame);
  box->setProperty("stepper", true);
}

}  // namespace vt::app
