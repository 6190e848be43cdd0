// The single-image notice, shown before a single 8-bit image is tone mapped: OK (1) reduces
// the image's noise first, Cancel (0) tone maps it as it is. Its check box declines the
// notice from then on ("ShowSingleImageMessage" "NO"), whichever button ends it.
#pragma once

#include <memory>

#include "platform/window_controller.h"

namespace Ui {
class SingleImageMessageWindow;
}

namespace vt::app {

class SingleImageMessageController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit SingleImageMessageController(QObject* parent = nullptr);  // "SingleImageMessage"
  ~SingleImageMessageController() override;

  void clickOK();      // setShowAgainPref, then stops the modal run with 1
  void clickCancel();  // setShowAgainPref, then stops the modal run with 0
  // Stores "NO" under "ShowSingleImageMessage" when chkNotAgain is on, else "YES".
  void setShowAgainPref();

 protected:
  QWidget* makeWindow() override;

 private:
  std::unique_ptr<Ui::SingleImageMessageWindow> ui_;
};

}  // namespace vt::app
