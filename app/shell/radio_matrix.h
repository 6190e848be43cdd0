// Matrices of radio rows on Qt.
//
// A window definition's "matrix of radio rows" is a container widget named after the
// matrix's outlet (e.g. "mtrInterfaceMode") holding one QRadioButton per row, named
// "<outlet>Row<n>" (n = 0, 1, ...). attachRadioMatrix() gathers those buttons into one
// exclusive QButtonGroup, child of the container and named after the outlet too, whose ids
// are the row numbers: "the selected row" is checkedId(), selecting row n checks button(n),
// and a user's click reaches the controller through idClicked(row). A cell's own code (the
// matrix cell's tag) is the radio button's "tag" property.
#pragma once

#include <QButtonGroup>
#include <QWidget>

namespace vt::app {

// Builds the group over the container's row buttons (once; later calls return the same
// group). Null when the container is null.
QButtonGroup* attachRadioMatrix(QWidget* container);
// The row selected in the matrix, -1 when none.
int selectedRow(const QButtonGroup* matrix);
// Selects row `row` (no click: the matrix's action is not sent). Rows out of range are ignored.
void selectRow(QButtonGroup* matrix, int row);
// The tag of a matrix cell (its "tag" property; its row when it carries none).
int cellTag(const QButtonGroup* matrix, int row);

}  // namespace vt::app
