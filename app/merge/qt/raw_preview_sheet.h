// The quick-view sheet of the raw dialogs (the merge's raw options, the single raw file and
// the batch's options), whatever form it is made from: the sheet itself with its buttons bound
// to the owner, and a redraw with its controls held.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QWidget>

namespace vt::app {

// A window-modal sheet of `parent` made from `ui`, whose Apply, OK and Cancel buttons call the
// owner's applyWB, okRawPreview and cancelRawPreview; closing it by other means counts as Cancel.
template <class Form, class Owner>
QDialog* makeRawPreviewSheet(QWidget* parent, Form& ui, Owner* owner) {
  auto* sheet = new QDialog(parent, Qt::Sheet);
  ui.setupUi(sheet);
  sheet->setWindowModality(Qt::WindowModal);
  QObject::connect(ui.btnApply, &QPushButton::clicked, owner, [owner] { owner->applyWB(); });
  QObject::connect(ui.btnPreviewOK, &QPushButton::clicked, owner, [owner] { owner->okRawPreview(); });
  QObject::connect(ui.btnPreviewCancel, &QPushButton::clicked, owner, [owner] { owner->cancelRawPreview(); });
  QObject::connect(sheet, &QDialog::rejected, owner, [owner] { owner->cancelRawPreview(); });
  return sheet;
}

// Runs `redraw` with the "refreshing" text shown and the sheet's pop-up, temperature field and
// buttons disabled (repainted so at once when `repaint`); each control then gets back the
// state it had.
template <class Form, class Redraw>
void redrawWithSheetHeld(Form& ui, bool repaint, Redraw redraw) {
  ui.txtRefresh->show();
  QWidget* controls[] = {ui.cmbPreviewWB, ui.txtPreviewTemperature, ui.btnPreviewCancel, ui.btnPreviewOK};
  bool enabled[4];
  for (int i = 0; i < 4; ++i) {
    enabled[i] = controls[i]->isEnabled();
    controls[i]->setEnabled(false);
    if (repaint) controls[i]->repaint();
  }
  redraw();
  ui.txtRefresh->hide();
  for (int i = 0; i < 4; ++i) controls[i]->setEnabled(enabled[i]);
}

}  // namespace vt::app
