#include "app/shell/MiscUtils.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QWidget>

namespace vt::app {

namespace {

QList<QWidget*> directChildren(QWidget* w) {
  return w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

bool isTextField(QWidget* w) { return qobject_cast<QLineEdit*>(w) || qobject_cast<QLabel*>(w); }

// A matrix of radio rows: a plain container whose direct children include radio buttons.
bool isMatrix(QWidget* w) {
  if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QGroupBox*>(w)) return false;
  return !w->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly).isEmpty();
}

}  // namespace

MiscUtils::MiscUtils()
    : backDarkColor_(QColor::fromRgbF(0.3f, 0.3f, 0.3f, 1.0f)),
      frontLightColor_(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f)) {}

void MiscUtils::darkenTextField(QWidget* child, bool removeTextBorder) const {
  QPalette pal = child->palette();
  pal.setColor(QPalette::Base, backDarkColor_);
  pal.setColor(QPalette::Window, backDarkColor_);
  pal.setColor(QPalette::Text, frontLightColor_);
  pal.setColor(QPalette::WindowText, frontLightColor_);
  child->setPalette(pal);
  child->setAutoFillBackground(true);
  if (auto* field = qobject_cast<QLineEdit*>(child); field && removeTextBorder) field->setFrame(false);
}

void MiscUtils::lightenTitle(QWidget* button) const {
  QPalette pal = button->palette();
  pal.setColor(QPalette::ButtonText, frontLightColor_);
  pal.setColor(QPalette::WindowText, frontLightColor_);
  button->setPalette(pal);
}

void MiscUtils::setBackAndFontColorsFor(QWidget* view, bool includeButtons, bool removeTextBorder) const {
  if (!view) return;
  for (QWidget* child : directChildren(view)) {
    if (isTextField(child)) {
      darkenTextField(child, removeTextBorder);
      continue;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(child)) {
      if (includeButtons && !qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button))
        lightenTitle(button);
      continue;
    }
    if (isMatrix(child)) {
      for (auto* cell : child->findChildren<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly))
        lightenTitle(cell);
      continue;
    }
    if (qobject_cast<QGroupBox*>(child)) {
      QList<QWidget*> inner = directChildren(child);
      if (inner.size() == 1) inner = directChildren(inner.front());
      for (QWidget* w : inner)
        if (isTextField(w)) darkenTextField(w, removeTextBorder);
    }
  }
}

}  // namespace vt::app
