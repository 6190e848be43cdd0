// Test helpers for the preset pop-up's menu: an item found by the text it shows, and the
// whole menu written out as text.
#pragma once

#include <QAction>
#include <QMenu>
#include <QString>
#include <QStringList>

namespace vt::app::presets::test {

// The first item (submenus searched in order) showing `title`; separators aside.
inline QAction* actionTitled(const QMenu* menu, const QString& title) {
  for (QAction* a : menu->actions()) {
    if (QMenu* sub = a->menu()) {
      if (QAction* hit = actionTitled(sub, title)) return hit;
    } else if (!a->isSeparator() && a->text() == title) {
      return a;
    }
  }
  return nullptr;
}

// Items by the text they show, "-" for a separator, "Group>[a,b]" for a submenu.
inline QStringList menuTexts(const QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator())
      out << QStringLiteral("-");
    else if (a->menu())
      out << a->text() + QStringLiteral(">[") + menuTexts(a->menu()).join(QLatin1Char(',')) + QStringLiteral("]");
    else
      out << a->text();
  }
  return out;
}

}  // namespace vt::app::presets::test
