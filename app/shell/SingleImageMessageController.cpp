/*
 * Both buttons take the same path: they store the state of the check box, then end the modal run
 * with their own result. The preference is written before stopModal, so it is already stored when
 * the code that ran the dialog acts on the answer.
 */
#include "app/shell/SingleImageMessageController.h"

#include <QCheckBox>
#include <QPushButton>

#include "app/shell/show_again.h"
#include "platform/prompts.h"
#include "ui_SingleImageMessage.h"

namespace vt::app {

SingleImageMessageController::SingleImageMessageController(QObject* parent)
    : WindowController(QStringLiteral("SingleImageMessage"), parent) {}

SingleImageMessageController::~SingleImageMessageController() = default;

QWidget* SingleImageMessageController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::SingleImageMessageWindow>();
  ui_->setupUi(window);
  connect(ui_->btnOK, &QPushButton::clicked, this, &SingleImageMessageController::clickOK);
  connect(ui_->btnCancel, &QPushButton::clicked, this, &SingleImageMessageController::clickCancel);
  return window;
}

void SingleImageMessageController::setShowAgainPref() {
  // Asked for first because chkNotAgain is reached through ui_, which is null until makeWindow has
  // run.
  window();
  storeShowAgainPref(QStringLiteral("ShowSingleImageMessage"), ui_->chkNotAgain->isChecked());
}

void SingleImageMessageController::clickOK() {
  setShowAgainPref();
  vt::platform::Prompts::current().stopModal(1);
}

void SingleImageMessageController::clickCancel() {
  setShowAgainPref();
  vt::platform::Prompts::current().stopModal(0);
}

}  // namespace vt::app
