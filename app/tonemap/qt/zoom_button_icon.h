// The zoom buttons' pictures as button icons. A disabled zoom button already shows its own
// "off" picture, drawn paler than the "on" one; the icon gives that picture as it is for the
// disabled state too, where a style would otherwise pale it a second time until it nearly
// vanishes against the button face.
#pragma once

#include <QIcon>
#include <QString>

namespace vt::app::tonemap {

inline QIcon zoomButtonIcon(const QString& picturePath) {
  QIcon icon;
  icon.addFile(picturePath, QSize(), QIcon::Normal);
  icon.addFile(picturePath, QSize(), QIcon::Disabled);
  return icon;
}

}  // namespace vt::app::tonemap
