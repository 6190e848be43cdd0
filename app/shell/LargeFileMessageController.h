// The large-file prompt: asks, before a very large image is opened, whether to open a
// reduced version. Run modally; ends with 1 (open a reduced version) or 0.
#pragma once

#include <memory>

#include "platform/window_controller.h"

namespace Ui {
class LargeFileMessageWindow;
}

namespace vt::app {

class LargeFileMessageController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit LargeFileMessageController(QObject* parent = nullptr);  // "LargeFileMessage"
  ~LargeFileMessageController() override;

  // The image size in whole megapixels (width × height ÷ 1,000,000, rounded down), shown
  // when the window loads; 40 until set.
  int resolution() const { return resolution_; }
  void setResolution(int megapixels) { resolution_ = megapixels; }

  void clickYes();  // stops the modal run with 1
  void clickNo();   // stops the modal run with 0

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<Ui::LargeFileMessageWindow> ui_;
  int resolution_ = 40;
};

}  // namespace vt::app
