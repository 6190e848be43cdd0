/*
 * Reads the import group choice out of the accessory view by looking its controls up by object
 * name, so renaming either in the form silently yields the default choice.
 */
#include "app/presets/qt/ImportAccessory.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QWidget>

namespace vt::app::presets {

ImportGroupChoice importGroupChoiceFrom(const QWidget* accessoryImportView) {
  if (!accessoryImportView) return {};
  const auto* box = accessoryImportView->findChild<QAbstractButton*>(QStringLiteral("chkImportGroup"));
  const auto* field = accessoryImportView->findChild<QLineEdit*>(QStringLiteral("txtImportGroup"));
  if (!box || !field) return {};
  return {box->isChecked(), field->text()};
}

}  // namespace vt::app::presets
