#include "platform/dialog_keys.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

namespace vt::platform {

namespace {

// A button's title as drawn: without its mnemonic marks and trailing dots.
QString titleOf(const QAbstractButton* b) {
  QString t = b->text();
  t.remove(QRegularExpression(QStringLiteral("&(?!&)")));
  return t.trimmed();
}

// The push buttons a person can press in `window` now: shown, enabled, and in this window
// (not in a sheet or dialog of its own that lies inside it).
QList<QPushButton*> pressable(QWidget* window) {
  QList<QPushButton*> out;
  for (QPushButton* b : window->findChildren<QPushButton*>()) {
    if (b->window() != window || !b->isVisibleTo(window) || !b->isEnabled() || b->isCheckable()) continue;
    out << b;
  }
  return out;
}

QPushButton* titled(const QList<QPushButton*>& buttons, std::initializer_list<const char*> titles) {
  for (const char* t : titles)
    for (QPushButton* b : buttons)
      if (titleOf(b).compare(QLatin1String(t), Qt::CaseInsensitive) == 0) return b;
  return nullptr;
}

}  // namespace

QAbstractButton* defaultButtonOf(QWidget* window) {
  if (!window) return nullptr;
  const QList<QPushButton*> buttons = pressable(window);
  for (QPushButton* b : buttons)
    if (b->isDefault()) return b;
  QPushButton* only = nullptr;
  for (QPushButton* b : buttons) {
    const QString t = titleOf(b);
    if (t.compare(QLatin1String("OK"), Qt::CaseInsensitive) != 0 && t.compare(QLatin1String("Done"), Qt::CaseInsensitive) != 0)
      continue;
    if (only) return nullptr;
    only = b;
  }
  return only;
}

QAbstractButton* cancelButtonOf(QWidget* window) {
  if (!window) return nullptr;
  const QList<QPushButton*> buttons = pressable(window);
  if (QPushButton* b = titled(buttons, {"Cancel", "No"})) return b;
  if (buttons.size() == 1) return titled(buttons, {"OK", "Done", "Close"});
  return nullptr;
}

bool handleDialogKey(QWidget* window, QKeyEvent* event, bool closesOnEscape) {
  if (!window || !event || !window->isVisible()) return false;
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods != Qt::NoModifier) return false;
  const int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Return typed in a field of a window that is not modal ends the entry of its value there
    // (a value typed into a panel is applied, the panel stays); in a modal dialog it is also
    // the dialog's answer, as on any desktop.
    QWidget* focus = window->focusWidget();
    const bool field = qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus);
    if (field && window->windowModality() == Qt::NonModal) return false;
    QAbstractButton* b = defaultButtonOf(window);
    if (!b) return false;
    b->click();
    return true;
  }
  if (key == Qt::Key_Escape) {
    if (QAbstractButton* b = cancelButtonOf(window)) {
      b->click();
      return true;
    }
    if (!closesOnEscape) return false;
    window->close();
    return true;
  }
  return false;
}

}  // namespace vt::platform
