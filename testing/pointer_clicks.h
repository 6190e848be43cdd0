// Clicks as a desktop gives them: a press and a release of the left button handed to the
// top-level window's QWindow at window coordinates, so that the window's own delivery (the
// widget under the pointer, modality) decides what the click reaches.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace vt::testing {

// A click at `local` of `w` (in w's coordinates) through its window; false when the window
// has no platform window to take it.
inline bool clickThroughWindow(QWidget* w, QPoint local) {
  QWidget* top = w ? w->window() : nullptr;
  if (!top || !top->windowHandle()) return false;
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, w->mapTo(top, local));
  QCoreApplication::processEvents();
  return true;
}

// A click on a check box's or radio button's indicator (a click at the button's centre can
// land beyond its title and miss it).
inline bool clickIndicator(QAbstractButton* b) {
  if (!b) return false;
  QStyleOptionButton option;
  option.initFrom(b);
  const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
  const QRect indicator =
      b->style()->subElementRect(box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, b);
  return clickThroughWindow(b, indicator.center());
}

}  // namespace vt::testing
