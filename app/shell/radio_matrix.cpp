/*
 * Finds a container's numbered radio buttons, groups them under ids equal to their row numbers,
 * and reads or changes the selection through that group.
 */
#include "app/shell/radio_matrix.h"

#include <QAbstractButton>
#include <QRadioButton>
#include <QVariant>

namespace vt::app {

QButtonGroup* attachRadioMatrix(QWidget* container) {
  if (!container) return nullptr;
  const QString name = container->objectName();
  if (auto* existing = container->findChild<QButtonGroup*>(name, Qt::FindDirectChildrenOnly))
    return existing;
  auto* group = new QButtonGroup(container);
  group->setObjectName(name);
  group->setExclusive(true);
  // The scan ends at the first missing number, so rows must be numbered without gaps: with Row0,
  // Row1 and Row3, the group holds ids 0 and 1.
  for (int row = 0;; ++row) {
    auto* cell = container->findChild<QRadioButton*>(name + QStringLiteral("Row") + QString::number(row));
    if (!cell) break;
    group->addButton(cell, row);
  }
  return group;
}

int selectedRow(const QButtonGroup* matrix) { return matrix ? matrix->checkedId() : -1; }

void selectRow(QButtonGroup* matrix, int row) {
  if (!matrix) return;
  if (QAbstractButton* cell = matrix->button(row)) cell->setChecked(true);
}

int cellTag(const QButtonGroup* matrix, int row) {
  if (!matrix) return row;
  QAbstractButton* cell = matrix->button(row);
  if (!cell) return row;
  const QVariant tag = cell->property("tag");
  bool ok = false;
  // An absent property gives an invalid variant, which fails to convert, so the row is returned.
  const int value = tag.toInt(&ok);
  return ok ? value : row;
}

}  // namespace vt::app
