// The plug-in window's lighting-effect buttons draw their picture (the white or grey disc that
// marks the chosen mode) centred under their title rather than beside it, so that the five
// titles fit one row of the lighting box. The button keeps its icon; only its drawing changes.
#pragma once

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace vt::plugin {

class OverlappingPictureStyle : public QProxyStyle {
 public:
  // Buttons drawn by this style carry this property set to true (the window checks read it).
  static constexpr const char* kMarker = "pictureOverlapsTitle";

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButtonLabel || !button || button->icon.isNull()) {
      QProxyStyle::drawControl(element, option, painter, widget);
      return;
    }
    const QIcon::Mode mode = (button->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
    const QIcon::State state = (button->state & State_On) ? QIcon::On : QIcon::Off;
    const qreal ratio = widget ? widget->devicePixelRatio() : 1.0;
    const QPixmap picture = button->icon.pixmap(button->iconSize, ratio, mode, state);
    painter->drawPixmap(alignedRect(button->direction, Qt::AlignCenter, button->iconSize, button->rect), picture);
    QStyleOptionButton title(*button);
    title.icon = QIcon();
    QProxyStyle::drawControl(element, &title, painter, widget);
  }
};

}  // namespace vt::plugin
