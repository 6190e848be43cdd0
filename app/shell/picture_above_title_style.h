// The lighting-effect buttons of the plug-in window and of the settings panel draw their
// picture (the white or grey disc that marks the chosen mode) centred above their title, as a
// desktop program draws a tool with a picture and a title, so that the five titles still fit
// one row of the lighting box and the disc never covers a letter. The button keeps its icon;
// only its drawing changes.
#pragma once

#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QWidget>

namespace vt::app {

class PictureAboveTitleStyle : public QProxyStyle {
 public:
  // Buttons drawn by this style carry this property set to true (the window checks read it).
  static constexpr const char* kMarker = "pictureAboveTitle";
  // Room between the picture and the title.
  static constexpr int kGap = 2;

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
    // The picture and the title line, centred together in the button's contents.
    const QRect room = button->rect;
    const int lineHeight = button->fontMetrics.height();
    const int top = room.top() + (room.height() - (button->iconSize.height() + kGap + lineHeight)) / 2;
    const QRect pictureRect(room.left() + (room.width() - button->iconSize.width()) / 2, top,
                            button->iconSize.width(), button->iconSize.height());
    painter->drawPixmap(pictureRect, picture);
    QStyleOptionButton title(*button);
    title.icon = QIcon();
    title.rect = QRect(room.left(), pictureRect.bottom() + 1 + kGap, room.width(), lineHeight);
    QProxyStyle::drawControl(element, &title, painter, widget);
  }
};

}  // namespace vt::app
