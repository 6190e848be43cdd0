// The list of what is new in this version, shown at launch until the user declines to see
// it again with its check box ("ShowUpdateList" "NO").
#pragma once

#include <memory>

#include "platform/window_controller.h"

namespace Ui {
class UpdateListWindow;
}

namespace vt::app {

class UpdateListController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit UpdateListController(QObject* parent = nullptr);  // "UpdateList"
  ~UpdateListController() override;

  void clickOK();  // setShowAgainPref, then stops the modal run with 1
  // Stores "NO" under "ShowUpdateList" when chkNotAgain is on, else "YES".
  void setShowAgainPref();

 protected:
  QWidget* makeWindow() override;

 private:
  std::unique_ptr<Ui::UpdateListWindow> ui_;
};

}  // namespace vt::app
