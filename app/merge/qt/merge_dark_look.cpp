/*
 * Builds one dark palette from a small set of named colours and puts it on a window and its
 * existing children. The colour functions are the single source: palette() spreads them over the
 * roles of the three colour groups, and apply() installs the result. Call apply() once the
 * window's controls exist, since it looks through the children present at that moment.
 * contrastRatio stands apart and measures how readable one colour is on another.
 */
#include "app/merge/qt/merge_dark_look.h"

#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/shell/MiscUtils.h"

namespace vt::app {

namespace {
QColor grey(double v) { return QColor::fromRgbF(static_cast<float>(v), static_cast<float>(v), static_cast<float>(v)); }

// Undoes the sRGB transfer curve, because the luminance weights hold for linear light only; near
// black the curve is a straight line.
double linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double luminance(const QColor& c) {
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
}  // namespace

QColor MergeDarkLook::background() { return MiscUtils().backDarkColor(); }
QColor MergeDarkLook::text() { return MiscUtils().frontLightColor(); }
QColor MergeDarkLook::secondaryText() { return grey(0.78); }
QColor MergeDarkLook::disabledText() { return grey(0.65); }
QColor MergeDarkLook::field() { return grey(0.2); }
QColor MergeDarkLook::button() { return grey(0.26); }
QColor MergeDarkLook::link() { return QColor(160, 200, 255); }
QColor MergeDarkLook::busyText() { return QColor(120, 220, 120); }
QColor MergeDarkLook::highlight() { return QColor(60, 100, 170); }

QPalette MergeDarkLook::palette() {
  QPalette p;
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = g == QPalette::Disabled;
    const QColor fore = off ? disabledText() : text();
    p.setColor(g, QPalette::Window, background());
    p.setColor(g, QPalette::WindowText, fore);
    p.setColor(g, QPalette::Base, field());
    p.setColor(g, QPalette::AlternateBase, field().lighter(120));
    p.setColor(g, QPalette::Text, fore);
    p.setColor(g, QPalette::PlaceholderText, disabledText());
    p.setColor(g, QPalette::Button, button());
    p.setColor(g, QPalette::ButtonText, fore);
    p.setColor(g, QPalette::BrightText, Qt::white);
    // A selected row in a disabled list takes the button grey, so that it does not look active.
    p.setColor(g, QPalette::Highlight, off ? button() : highlight());
    p.setColor(g, QPalette::HighlightedText, off ? disabledText() : QColor(Qt::white));
    p.setColor(g, QPalette::Light, background().lighter(150));
    p.setColor(g, QPalette::Midlight, background().lighter(125));
    p.setColor(g, QPalette::Mid, background().darker(125));
    p.setColor(g, QPalette::Dark, background().darker(150));
    p.setColor(g, QPalette::Shadow, QColor(Qt::black));
    p.setColor(g, QPalette::ToolTipBase, field());
    p.setColor(g, QPalette::ToolTipText, text());
    p.setColor(g, QPalette::Link, link());
    p.setColor(g, QPalette::LinkVisited, link());
  }
  return p;
}

// A palette that a child set earlier is replaced here, so special colours for single widgets have
// to be set after this call.
void MergeDarkLook::apply(QWidget* window) {
  if (!window) return;
  const QPalette dark = palette();
  window->setPalette(dark);
  window->setAutoFillBackground(true);
  // Widgets given their own palette before (text fields made dark by MiscUtils) take the whole
  // dark palette, so that their disabled and selected colours are dark ones too.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    // Children without a palette of their own inherit the window's, so only those marked as having
    // one need it set directly.
    if (w->testAttribute(Qt::WA_SetPalette)) w->setPalette(dark);
  }
  // Tab pages are filled, so that no light pane shows behind their controls.
  for (QTabWidget* tabs : window->findChildren<QTabWidget*>()) {
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->widget(i)->setAutoFillBackground(true);
      tabs->widget(i)->setPalette(dark);
    }
  }
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // Taking the larger over the smaller makes the order of the arguments irrelevant. White on black
  // gives 1.05 / 0.05 = 21, equal colours give 1, and the 0.05 keeps the divisor above zero.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace vt::app
