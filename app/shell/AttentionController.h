// The crop note: tells the user to draw the rectangle to keep before cropping. Run
// modally; its OK button ends the run with 1.
#pragma once

#include <memory>

#include "platform/window_controller.h"

namespace Ui {
class CropMessage;
}

namespace vt::app {

class AttentionController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit AttentionController(QObject* parent = nullptr);  // "CropMessage"
  ~AttentionController() override;

  void envoiOK();  // stops the modal run with 1

 protected:
  QWidget* makeWindow() override;

 private:
  std::unique_ptr<Ui::CropMessage> ui_;
};

}  // namespace vt::app
