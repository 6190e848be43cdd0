#include "app/shell/MiscUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QStyleOption>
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

// The rings of check boxes and radio buttons: the style draws them a shade darker than the
// window (1.3:1 on the dark windows' grey, under 2:1 on the light windows), which leaves an
// unchecked box hard to see. It draws them from a colour given as the window's: a light one
// on a dark window gives a light ring (4:1 there), a darker one on a light window a darker
// ring (4:1 or more); the box's inside and its mark keep their colours.
class ReadableIndicatorStyle : public QProxyStyle {
 public:
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    const bool indicator = element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton;
    if (!indicator || !option) {
      QProxyStyle::drawPrimitive(element, option, painter, widget);
      return;
    }
    const QColor window = option->palette.color(QPalette::Window);
    const QColor ringFrom = window.lightness() < 128 ? QColor(Qt::white) : window.darker(160);
    if (auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
      QStyleOptionButton copy(*button);
      copy.palette.setColor(QPalette::Window, ringFrom);
      QProxyStyle::drawPrimitive(element, &copy, painter, widget);
      return;
    }
    QStyleOption copy(*option);
    copy.palette.setColor(QPalette::Window, ringFrom);
    QProxyStyle::drawPrimitive(element, &copy, painter, widget);
  }
};


}  // namespace

MiscUtils::MiscUtils()
    : backDarkColor_(QColor::fromRgbF(0.3f, 0.3f, 0.3f, 1.0f)),
      frontLightColor_(QColor::fromRgbF(0.9f, 0.9f, 0.9f, 1.0f)) {}

QPalette MiscUtils::darkPalette() const {
  // Push buttons and pop-ups keep their light face with a dark title; everything drawn on
  // the window itself (labels, box titles, check boxes, tabs) and the fields are dark with
  // light text.
  const QColor button(0xe6, 0xe6, 0xe6);
  QPalette pal(button, backDarkColor_);
  // Disabled texts: grey 0.7 on the window (4:1), grey 0.44 on a button's face (3.4:1).
  const QColor disabled = QColor::fromRgbF(0.7f, 0.7f, 0.7f, 1.0f);
  const QColor disabledOnButton = QColor::fromRgbF(0.44f, 0.44f, 0.44f, 1.0f);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool off = group == QPalette::Disabled;
    const QColor text = off ? disabled : frontLightColor_;
    pal.setColor(group, QPalette::Window, backDarkColor_);
    pal.setColor(group, QPalette::Base, backDarkColor_);
    pal.setColor(group, QPalette::AlternateBase, backDarkColor_.lighter(110));
    pal.setColor(group, QPalette::Button, button);
    pal.setColor(group, QPalette::WindowText, text);
    pal.setColor(group, QPalette::Text, text);
    pal.setColor(group, QPalette::ButtonText, off ? disabledOnButton : QColor(0x1a, 0x1a, 0x1a));
    pal.setColor(group, QPalette::BrightText, QColor(Qt::white));
    pal.setColor(group, QPalette::PlaceholderText, off ? disabled : QColor(200, 200, 200));
    pal.setColor(group, QPalette::ToolTipBase, backDarkColor_.darker(130));
    pal.setColor(group, QPalette::ToolTipText, frontLightColor_);
    // Links in light blue and light violet: 4.8:1 and 5.3:1 on the background.
    pal.setColor(group, QPalette::Link, QColor(0x8c, 0xc8, 0xff));
    pal.setColor(group, QPalette::LinkVisited, QColor(0xe0, 0xc0, 0xff));
    pal.setColor(group, QPalette::Highlight, off ? backDarkColor_.lighter(130) : QColor(0x2a, 0x6a, 0xb8));
    pal.setColor(group, QPalette::HighlightedText, off ? disabled : QColor(Qt::white));
  }
  return pal;
}

void applyDarkPalette(QWidget* window) {
  if (!window) return;
  const MiscUtils colours;
  window->setPalette(colours.darkPalette());
  window->setAutoFillBackground(true);
  // Flat buttons (disclosure triangles with a title, raised-on-hover tool buttons) draw their
  // title on the window itself: light, like the window's other texts.
  // Tabs are drawn on the button colour with the window's text colour: their faces stay a
  // shade of the window, so that their light titles read.
  // Their titles are white: the style draws the chosen tab lighter still than the others,
  // and white keeps 4.5:1 on both faces (the light text colour would not on the chosen one).
  for (QTabBar* bar : window->findChildren<QTabBar*>()) {
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Button, colours.backDarkColor().lighter(125));
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
      pal.setColor(group, QPalette::WindowText, QColor(Qt::white));
      pal.setColor(group, QPalette::ButtonText, QColor(Qt::white));
    }
    bar->setPalette(pal);
  }
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    auto* push = qobject_cast<QPushButton*>(b);
    auto* tool = qobject_cast<QToolButton*>(b);
    if ((push && push->isFlat()) || (tool && tool->autoRaise())) lightenFlatButtonTitle(b);
  }
}

void pointDisclosureByState(QToolButton* triangle) {
  if (!triangle) return;
  const auto point = [triangle](bool open) { triangle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow); };
  point(triangle->isChecked());
  QObject::connect(triangle, &QAbstractButton::toggled, triangle, point);
}

void giveMenuBarDesktopLook(QWidget* bar) {
  if (!bar) return;
  // Every colour set on the bar's own palette, so that none is taken from the window's.
  QPalette pal = QApplication::palette(bar);
  for (int g = 0; g < QPalette::NColorGroups; ++g)
    for (int r = 0; r < QPalette::NColorRoles; ++r) {
      const auto group = static_cast<QPalette::ColorGroup>(g);
      const auto role = static_cast<QPalette::ColorRole>(r);
      pal.setBrush(group, role, pal.brush(group, role));
    }
  bar->setPalette(pal);
  bar->setAutoFillBackground(true);
}

void lightenFlatButtonTitle(QAbstractButton* button) {
  if (!button) return;
  const MiscUtils colours;
  QPalette pal = button->palette();
  pal.setColor(QPalette::ButtonText, colours.frontLightColor());
  pal.setColor(QPalette::Disabled, QPalette::ButtonText,
               colours.darkPalette().color(QPalette::Disabled, QPalette::WindowText));
  button->setPalette(pal);
}

QColor readableGreyOnLight() { return QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1.0f); }

void setTextBlackOrGrey(QWidget* text, bool black) {
  if (!text) return;
  text->setStyleSheet(QStringLiteral("color: %1").arg(black ? QStringLiteral("black") : readableGreyOnLight().name()));
}

void applyReadableLightPalette() {
  QPalette pal = QApplication::palette();
  // Grey 0.4: 5.7:1 on white, 3.6:1 on the 0.8 grey of the start window.
  const QColor disabled = readableGreyOnLight();
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    pal.setColor(QPalette::Disabled, role, disabled);
  // The application's style, with rings of check boxes and radio buttons that read.
  if (!dynamic_cast<ReadableIndicatorStyle*>(QApplication::style())) QApplication::setStyle(new ReadableIndicatorStyle);
  // Selected rows: white on a blue of 6:1 (the style's lighter blue gives 3.7:1 or less).
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    pal.setColor(group, QPalette::Highlight, QColor(0x1f, 0x5f, 0xa8));
    pal.setColor(group, QPalette::HighlightedText, QColor(Qt::white));
  }
  QApplication::setPalette(pal);
}

namespace {
// The light text colour for a control that is on; one that is off keeps the dark palette's
// grey, so that it shows as off.
void setLightTextColour(QPalette& pal, QPalette::ColorRole role, const QColor& light) {
  pal.setColor(QPalette::Active, role, light);
  pal.setColor(QPalette::Inactive, role, light);
  pal.setColor(QPalette::Disabled, role, MiscUtils().darkPalette().color(QPalette::Disabled, QPalette::WindowText));
}
}  // namespace

void MiscUtils::darkenTextField(QWidget* child, bool removeTextBorder) const {
  QPalette pal = child->palette();
  pal.setColor(QPalette::Base, backDarkColor_);
  pal.setColor(QPalette::Window, backDarkColor_);
  setLightTextColour(pal, QPalette::Text, frontLightColor_);
  setLightTextColour(pal, QPalette::WindowText, frontLightColor_);
  child->setPalette(pal);
  child->setAutoFillBackground(true);
  if (auto* field = qobject_cast<QLineEdit*>(child); field && removeTextBorder) field->setFrame(false);
}

void MiscUtils::lightenTitle(QWidget* button) const {
  QPalette pal = button->palette();
  setLightTextColour(pal, QPalette::ButtonText, frontLightColor_);
  setLightTextColour(pal, QPalette::WindowText, frontLightColor_);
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
