/*
 * Builds a dialog whose OK button stores the check box state as the "ShowUpdateList" preference
 * and then ends the modal run with code 1.
 */
#include "app/shell/UpdateListController.h"

#include <QCheckBox>
#include <QPushButton>

#include "app/shell/show_again.h"
#include "platform/prompts.h"
#include "ui_UpdateList.h"

namespace vt::app {

UpdateListController::UpdateListController(QObject* parent)
    : WindowController(QStringLiteral("UpdateList"), parent) {}

UpdateListController::~UpdateListController() = default;

QWidget* UpdateListController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::UpdateListWindow>();
  ui_->setupUi(window);
  connect(ui_->btnOK, &QPushButton::clicked, this, &UpdateListController::clickOK);
  return window;
}

void UpdateListController::setShowAgainPref() {
  // ui_ is null until makeWindow has run, so the window is asked for before the check box is read.
  window();
  storeShowAgainPref(QStringLiteral("ShowUpdateList"), ui_->chkNotAgain->isChecked());
}

void UpdateListController::clickOK() {
  setShowAgainPref();
  vt::platform::Prompts::current().stopModal(1);
}

}  // namespace vt::app
