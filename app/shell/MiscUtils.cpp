#include "app/shell/MiscUtils.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QProxyStyle>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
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

void fitTabTitles(QTabWidget* tabs) {
  if (!tabs) return;
  QTabBar* bar = tabs->tabBar();
  const bool across = tabs->tabPosition() == QTabWidget::North || tabs->tabPosition() == QTabWidget::South;
  auto fits = [&] {
    const QSize need = bar->sizeHint();
    return across ? need.width() <= tabs->width() : need.height() <= tabs->height();
  };
  if (fits()) return;
  // The tabs keep the style's own look; only the room beside each title shrinks.
  class CompactTabs : public QProxyStyle {
   public:
    int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
      return m == PM_TabBarTabHSpace ? 10 : QProxyStyle::pixelMetric(m, o, w);
    }
  };
  auto* style = new CompactTabs;
  style->setParent(bar);
  bar->setStyle(style);
}

}  // namespace vt::app
