/*
 * Builds the dialog's window and connects its buttons; OK turns the selected radio row into a
 * stored preference and an action code, then ends the modal run.
 */
#include "app/shell/MultipleDragMessage.h"

#include <QButtonGroup>
#include <QPushButton>

#include "app/shell/radio_matrix.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "ui_MultipleDragMessage.h"

namespace vt::app {

namespace {
const QString kMultipleDrag = QStringLiteral("MultipleDrag");
}

MultipleDragMessage::MultipleDragMessage(QObject* parent)
    : WindowController(QStringLiteral("MultipleDragMessage"), parent) {}

// Defined here, where the generated Ui class is complete, because the header only declares it and
// unique_ptr needs the full type to delete it.
MultipleDragMessage::~MultipleDragMessage() = default;

QWidget* MultipleDragMessage::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::MultipleDragMessageWindow>();
  ui_->setupUi(window);
  mtrProcess_ = attachRadioMatrix(ui_->mtrProcess);
  connect(ui_->btnOK, &QPushButton::clicked, this, &MultipleDragMessage::clickOK);
  connect(ui_->btnCancel, &QPushButton::clicked, this, &MultipleDragMessage::clickCancel);
  return window;
}

void MultipleDragMessage::windowDidLoad() {
  const auto& prefs = vt::platform::Preferences::standard();
  if (prefs.exists(kMultipleDrag) && prefs.intForKey(kMultipleDrag, -1) == 1)
    selectRow(mtrProcess_, 1);
}

// The modal run is stopped last, so the preference and selectedProcess_ are already set when the
// caller resumes.
void MultipleDragMessage::clickOK() {
  const int row = selectedRow(mtrProcess_);
  auto& prefs = vt::platform::Preferences::standard();
  prefs.setInt(kMultipleDrag, row);
  prefs.synchronize();
  selectedProcess_ = cellTag(mtrProcess_, row);
  vt::platform::Prompts::current().stopModal(1);
}

void MultipleDragMessage::clickCancel() { vt::platform::Prompts::current().stopModal(0); }

}  // namespace vt::app
