// The several-files dialog: asks what to do with several image files dropped on or opened
// by the application. Run modally; OK ends with 1, Cancel with 0.
//
// Its cells carry the codes the caller acts on: 0 (show the photo-selection dialog), 100
// (merge at once) and 200 (open each file as a document). OK remembers the chosen row
// (0, 1 or 2) in the preference "MultipleDrag", the index the Preferences window shows in its
// pop-up; a caller that skips the dialog acts on that row × 100, the same codes again.
#pragma once

#include <memory>

#include "platform/window_controller.h"

class QButtonGroup;
namespace Ui {
class MultipleDragMessageWindow;
}

namespace vt::app {

class MultipleDragMessage : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit MultipleDragMessage(QObject* parent = nullptr);  // "MultipleDragMessage"
  ~MultipleDragMessage() override;

  // The code of the chosen action (the chosen cell's tag), 0 until OK.
  int selectedProcess() const { return selectedProcess_; }
  void setSelectedProcess(int code) { selectedProcess_ = code; }

  void clickOK();      // remembers the row, takes the cell's tag, stops the modal run with 1
  void clickCancel();  // stops the modal run with 0; nothing is stored

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<Ui::MultipleDragMessageWindow> ui_;
  QButtonGroup* mtrProcess_ = nullptr;
  int selectedProcess_ = 0;
};

}  // namespace vt::app
