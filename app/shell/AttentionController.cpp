/*
 * Shows the crop note as a parentless dialog built from the CropMessage form, and ends its modal
 * run with 1 when OK is clicked.
 */
#include "app/shell/AttentionController.h"

#include <QPushButton>

#include "platform/prompts.h"
#include "ui_CropMessage.h"

namespace vt::app {

AttentionController::AttentionController(QObject* parent) : WindowController(QStringLiteral("CropMessage"), parent) {}

// Defined here, where Ui::CropMessage is complete, because the unique_ptr must delete it.
AttentionController::~AttentionController() = default;

QWidget* AttentionController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::CropMessage>();
  ui_->setupUi(window);
  connect(ui_->btnOK, &QPushButton::clicked, this, &AttentionController::envoiOK);
  return window;
}

void AttentionController::envoiOK() { vt::platform::Prompts::current().stopModal(1); }

}  // namespace vt::app
