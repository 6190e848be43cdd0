// The thread of a batch window's run and what the window shows of it. The host starts the
// run on a std::thread it owns, copies the run's report into the window's report view each
// time "BatchReportUpdated" arrives on the main thread, shows the run's alerts through the
// platform's prompts on the main thread, marks the window's title with the "Batching" badge
// while the run lasts, and ends the run on the main thread (endBatch): the final report, with
// the results folder as a link that opens it on the desktop. Stop asks the run to stop at its
// next check point; closing the window or quitting the application also waits for it.
// Used by the bracketed batch and the single-photo batch, each over its own run object.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>

#include "app/batch/batch_imaging_steps.h"

class QTextEdit;
class QWidget;

namespace vt::app::batch {

// What the host drives: run() on the host's thread, the others from any thread.
class HostedRun {
 public:
  virtual ~HostedRun() = default;
  virtual int run() = 0;                // the whole run; the number of results written
  virtual void requestStop() = 0;       // stop at the next check point
  virtual QString report() const = 0;   // the report so far
  virtual QString resPath() const = 0;  // the results folder (once the run chose it)
};

// Name of the notification a run posts (object nothing) after each report step.
inline constexpr char kBatchReportUpdated[] = "BatchReportUpdated";

class BatchRunHost : public QObject {
  Q_OBJECT
 public:
  // `window` gets the title badge; `reportView` shows the report and the results link.
  // `logName` begins the line "<logName> took  %1.2f  seconds" written to standard error at
  // the end of every run.
  BatchRunHost(QWidget* window, QTextEdit* reportView, QString logName, QObject* parent = nullptr);
  ~BatchRunHost() override;  // asks a run to stop and waits for its thread

  // Starts `run` on the host's thread; false (and nothing started) while a run lasts.
  bool start(std::unique_ptr<HostedRun> run);
  // From start() until endBatch has shown the final report.
  bool isRunning() const { return running_; }
  // The window whose batch this is (none once it is gone).
  QWidget* window() const { return window_; }
  // The Stop button.
  void requestStop();
  // Closing the window or quitting: asks the run to stop and waits for its thread.
  void stopAndWait();

  // The callbacks a run's steps use on the run's thread: alerts and report updates.
  BatchStepsHost stepsHost();
  // Shows an alert through the prompts on the main thread, without waiting (any thread).
  void alert(const QString& title, const QString& message);
  // Posts "BatchReportUpdated" (any thread).
  static void postReportUpdated();

  // The last run's results folder and report (main thread).
  QString resPath() const;
  // Opens the results folder on the desktop; false when the desktop did not take it.
  bool openResults();

  // How the results folder is opened: xdg-open unless a test records the calls (null
  // restores xdg-open).
  using DesktopOpener = std::function<bool(const QString& path)>;
  static void setDesktopOpener(DesktopOpener opener);

 signals:
  void runStarted();             // the window shows its running state
  void runEnded(int results);    // after endBatch: the window shows its idle state

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void reportUpdated();
  void endBatch(int results);
  void join();

  QPointer<QWidget> window_;
  QPointer<QTextEdit> reportView_;
  QString logName_;
  QString title_;  // the window's title without the badge
  std::unique_ptr<HostedRun> run_;
  std::thread thread_;
  bool running_ = false;
};

// Marks `title` with the run's badge.
QString titleWithBatchingBadge(const QString& title);

// The run buttons of a batch window keep their places in their row while one of them is
// hidden: Stop never moves under the pointer to where OK was, and a click on OK's place
// during a run reaches no button.
void keepButtonPlaces(std::initializer_list<QWidget*> buttons);

}  // namespace vt::app::batch
