/*
 * A modal yes/no window whose button clicks become the integer that the modal run returns.
 */
#include "app/shell/LargeFileMessageController.h"

#include <QLabel>
#include <QPushButton>

#include "app/shell/shell_text.h"
#include "platform/prompts.h"
#include "ui_LargeFileMessage.h"

namespace vt::app {

LargeFileMessageController::LargeFileMessageController(QObject* parent)
    : WindowController(QStringLiteral("LargeFileMessage"), parent) {}

// Defined here because the header only forward-declares the generated window type, and deleting
// ui_ needs the complete type.
LargeFileMessageController::~LargeFileMessageController() = default;

QWidget* LargeFileMessageController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::LargeFileMessageWindow>();
  ui_->setupUi(window);
  connect(ui_->btnYes, &QPushButton::clicked, this, &LargeFileMessageController::clickYes);
  connect(ui_->btnNo, &QPushButton::clicked, this, &LargeFileMessageController::clickNo);
  return window;
}

void LargeFileMessageController::windowDidLoad() {
  // The size is read once, so setResolution() must be called before the window loads; a later call
  // leaves the label as it was.
  ui_->txtResolution->setText(localizedWithInt(QStringLiteral("%d MegaPixels."), resolution_));
}

void LargeFileMessageController::clickYes() { vt::platform::Prompts::current().stopModal(1); }

void LargeFileMessageController::clickNo() { vt::platform::Prompts::current().stopModal(0); }

}  // namespace vt::app
