// The progress window: a line of text and a bar (percent done, or indeterminate) that show
// what a long operation on a document is doing, mirrored on the Dock tile (the text as the
// badge when set directly, the percentage as a band when reported by notification).
#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "platform/notification_center.h"
#include "platform/window_controller.h"

class QLineEdit;
class QProgressBar;
namespace Ui {
class ProgressWindow;
}

namespace vt::app {

class ProgressController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit ProgressController(QObject* parent = nullptr);  // window definition "Progress"
  ~ProgressController() override;  // stops observing; the Dock badge and band are removed

  // Sets the text (and the Dock badge) and the bar directly; a number of 0 or less makes
  // the bar indeterminate, a number of 100 or more makes it determinate without changing
  // its value. Main thread only.
  void setProgress(const std::optional<QString>& text, std::optional<double> bar);

  // Applies one "progressReportUpdated" notification ("progressText", "progressStatus").
  // Main thread only: the subscription made by observeRun() brings each report here.
  void receiveProgressUpdateNotif(const vt::platform::Notification& notification);

  // Shows the reports of one run only: subscribes to "progressReportUpdated" posted with
  // `run` as the sender, delivered on the main thread in posting order. A later call
  // replaces the subscription; a null run subscribes to nothing, since a window that took
  // every sender's reports would show other documents' progress.
  void observeRun(const void* run);
  void stopObservingRun();  // the owner's removeProgress
  const void* observedRun() const { return observedRun_; }

  // The window's stop action: it has no effect (an operation cannot be cancelled here), so
  // the Stop button is disabled.
  void stopProcess();

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  // Shows the bar's mode and value: drawn at once, or with the event loop's next paint.
  void showBar(bool drawNow);

  std::unique_ptr<Ui::ProgressWindow> ui_;
  const void* observedRun_ = nullptr;
  // The bar's value and mode, kept here so that an indeterminate spell does not lose the
  // value (a report of 100 or more later leaves it as it was).
  double barValue_ = 1.0;
  bool indeterminate_ = false;
};

}  // namespace vt::app
