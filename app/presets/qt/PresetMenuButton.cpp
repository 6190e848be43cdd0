/*
 * Turns a preset menu model into nested Qt menus on a push button or tool button and keeps the
 * button's text in step with the chosen preset. Each fill builds a new menu, hands chosen items to
 * a callback, and clears the button's title if the new menu no longer has it. Titles are compared
 * through a property kept on both the actions and the button, not through their visible texts.
 */
#include "app/presets/qt/PresetMenuButton.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace vt::app::presets {

namespace {

// Holds the unescaped title. The visible text cannot serve for matching: "B&W" is stored there as
// "B&&W".
const char kTitleProperty[] = "presetTitle";

// Menu texts treat "&" as a shortcut mark: a preset named "B&W" shows as it is.
QString menuText(const QString& title) {
  QString t = title;
  return t.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Recurses once per submenu level. The callback is shared, so actions at every depth use the same
// function object.
void addItems(QMenu* menu, const std::vector<PresetMenuItem>& items,
              const std::shared_ptr<std::function<void(const PresetMenuItem&)>>& choose) {
  for (const PresetMenuItem& item : items) {
    switch (item.kind) {
      case PresetMenuItem::Kind::Separator:
        menu->addSeparator();
        break;
      case PresetMenuItem::Kind::Submenu: {
        QMenu* sub = menu->addMenu(menuText(item.title));
        sub->menuAction()->setProperty(kTitleProperty, item.title);
        addItems(sub, item.submenu, choose);
        break;
      }
      case PresetMenuItem::Kind::Item: {
        QAction* action = menu->addAction(menuText(item.title));
        action->setProperty(kTitleProperty, item.title);
        action->setEnabled(item.enabled);
        // The item is captured by copy, so the action does not depend on the model after the menu
        // is built. With the action as context, the connection ends when the action is deleted.
        QObject::connect(action, &QAction::triggered, action, [choose, item] {
          if (*choose) (*choose)(item);
        });
        break;
      }
    }
  }
}

// The menu of a push button or a tool button; other buttons have none.
QMenu* menuOf(QAbstractButton* button) {
  if (auto* push = qobject_cast<QPushButton*>(button)) return push->menu();
  if (auto* tool = qobject_cast<QToolButton*>(button)) return tool->menu();
  return nullptr;
}

void setMenuOf(QAbstractButton* button, QMenu* menu) {
  if (auto* push = qobject_cast<QPushButton*>(button)) push->setMenu(menu);
  if (auto* tool = qobject_cast<QToolButton*>(button)) {
    tool->setMenu(menu);
    tool->setPopupMode(QToolButton::InstantPopup);
  }
}

// Searches depth first in menu order, so the first of several equal titles wins. A submenu's own
// title never matches, only the items inside it.
QAction* findAction(QMenu* menu, const QString& title) {
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    if (QMenu* sub = a->menu()) {
      if (QAction* hit = findAction(sub, title)) return hit;
      continue;
    }
    if (a->property(kTitleProperty).toString() == title) return a;
  }
  return nullptr;
}

}  // namespace

void showPresetMenu(QAbstractButton* cmbPreset, const PresetMenuModel& model,
                    std::function<void(const PresetMenuItem&)> choose) {
  if (!cmbPreset || !(qobject_cast<QPushButton*>(cmbPreset) || qobject_cast<QToolButton*>(cmbPreset))) return;
  // The old menu may be the one whose action is running (a command that refills the menu):
  // it goes once control returns to the event loop.
  if (QMenu* old = menuOf(cmbPreset)) {
    // Detached first, so the button does not keep pointing at a menu that is waiting to be
    // deleted.
    setMenuOf(cmbPreset, nullptr);
    old->deleteLater();
  }
  auto* menu = new QMenu(cmbPreset);
  menu->setObjectName(QStringLiteral("cmbPresetMenu"));
  addItems(menu, model.items, std::make_shared<std::function<void(const PresetMenuItem&)>>(std::move(choose)));
  setMenuOf(cmbPreset, menu);
  const QString shown = cmbPreset->property(kTitleProperty).toString();
  if (shown.isEmpty() || !findAction(menu, shown)) {
    cmbPreset->setText(QString());
    cmbPreset->setProperty(kTitleProperty, QString());
  }
}

bool selectPresetItem(QAbstractButton* cmbPreset, const QString& title) {
  QMenu* menu = cmbPreset ? menuOf(cmbPreset) : nullptr;
  if (!menu) return false;
  QAction* a = findAction(menu, title);
  if (!a) return false;
  // The action's text is already escaped, while the property takes the plain title that a later
  // fill will search for.
  cmbPreset->setText(a->text());
  cmbPreset->setProperty(kTitleProperty, title);
  return true;
}

void showPresetTitle(QAbstractButton* cmbPreset, const QString& title) {
  if (!cmbPreset) return;
  cmbPreset->setText(menuText(title));
  cmbPreset->setProperty(kTitleProperty, title);
}

void bindPresetMenu(PresetMenu& menu, QAbstractButton* cmbPreset) {
  // The guarded pointer turns null when the button is destroyed, so later menu changes are then
  // ignored.
  QPointer<QAbstractButton> button(cmbPreset);
  PresetMenu* m = &menu;
  menu.setMenuChangedHandler([button, m](const PresetMenuModel& model) {
    if (button) showPresetMenu(button, model, [m](const PresetMenuItem& item) { m->clickPreset(item); });
  });
}

}  // namespace vt::app::presets
