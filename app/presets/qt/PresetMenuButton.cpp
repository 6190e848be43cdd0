#include "app/presets/qt/PresetMenuButton.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace vt::app::presets {

namespace {

const char kTitleProperty[] = "presetTitle";

// Menu texts treat "&" as a shortcut mark: a preset named "B&W" shows as it is.
QString menuText(const QString& title) {
  QString t = title;
  return t.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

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
        QObject::connect(action, &QAction::triggered, action, [choose, item] {
          if (*choose) (*choose)(item);
        });
        break;
      }
    }
  }
}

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

void showPresetMenu(QPushButton* cmbPreset, const PresetMenuModel& model,
                    std::function<void(const PresetMenuItem&)> choose) {
  if (!cmbPreset) return;
  // The old menu may be the one whose action is running (a command that refills the menu):
  // it goes once control returns to the event loop.
  if (QMenu* old = cmbPreset->menu()) {
    cmbPreset->setMenu(nullptr);
    old->deleteLater();
  }
  auto* menu = new QMenu(cmbPreset);
  menu->setObjectName(QStringLiteral("cmbPresetMenu"));
  addItems(menu, model.items, std::make_shared<std::function<void(const PresetMenuItem&)>>(std::move(choose)));
  cmbPreset->setMenu(menu);
  const QString shown = cmbPreset->property(kTitleProperty).toString();
  if (shown.isEmpty() || !findAction(menu, shown)) {
    cmbPreset->setText(QString());
    cmbPreset->setProperty(kTitleProperty, QString());
  }
}

bool selectPresetItem(QPushButton* cmbPreset, const QString& title) {
  if (!cmbPreset || !cmbPreset->menu()) return false;
  QAction* a = findAction(cmbPreset->menu(), title);
  if (!a) return false;
  cmbPreset->setText(a->text());
  cmbPreset->setProperty(kTitleProperty, title);
  return true;
}

void bindPresetMenu(PresetMenu& menu, QPushButton* cmbPreset) {
  QPointer<QPushButton> button(cmbPreset);
  PresetMenu* m = &menu;
  menu.setMenuChangedHandler([button, m](const PresetMenuModel& model) {
    if (button) showPresetMenu(button, model, [m](const PresetMenuItem& item) { m->clickPreset(item); });
  });
}

}  // namespace vt::app::presets
