/*
 * Carries a batch from start to finish: start() takes ownership of the run, badges the title,
 * subscribes to report notifications and only then launches the thread. When run() returns, the
 * worker queues endBatch() back to the host, which joins the thread, restores the title and shows
 * the final report. running_ carries no lock, so it is changed by start() and endBatch() and never
 * by the worker. A list of running hosts, shared by all windows, lets a single quit guard ask once
 * and stop every run.
 */
#include "app/batch/qt/batch_run_host.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>

#include <cstdio>
#include <mutex>

#include "app/shell/quit_guard.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/prompts.h"
#include "platform/workspace.h"

namespace vt::app::batch {

using vt::platform::localized;
using vt::platform::NotificationCenter;

namespace {

std::mutex openerLock;
BatchRunHost::DesktopOpener& opener() {
  static BatchRunHost::DesktopOpener o;
  return o;
}

bool openOnDesktop(const QString& path) {
  // Copied under the lock and called after it is released, so a slow opener does not hold up
  // setDesktopOpener(), and one that calls it cannot deadlock.
  BatchRunHost::DesktopOpener o;
  {
    std::lock_guard<std::mutex> lock(openerLock);
    o = opener();
  }
  if (o) return o(path);
  return vt::platform::open_with_default_application(path.toStdString()).started();
}

QString reportName() { return QString::fromLatin1(kBatchReportUpdated); }

// The hosts whose run is going on (main thread).
QList<BatchRunHost*>& runningHosts() {
  static QList<BatchRunHost*> hosts;
  return hosts;
}

// Quitting while batches run asks once whether to stop them; "Cancel" lets them go on. A run
// stops at its next check point, after the step it is doing has written its file.
bool batchesAllowQuit() {
  if (runningHosts().isEmpty()) return true;
  vt::platform::AlertRequest r;
  r.title = localized(QStringLiteral("A batch is running"));
  r.message = localized(QStringLiteral(
      "Do you want to stop the batch and quit?\r\n\r\nThe batch stops after the step it is doing now; the results "
      "already written are kept."));
  r.buttons << localized(QStringLiteral("Stop and Quit")) << localized(QStringLiteral("Cancel"));
  r.window = runningHosts().first()->window();
  // The answer is the button's index: 0 is "Stop and Quit", and anything else refuses the quit.
  if (vt::platform::Prompts::current().alert(r) != 0) return false;
  // Loops over a copy, so a host leaving the list cannot upset the iteration.
  for (BatchRunHost* host : QList<BatchRunHost*>(runningHosts())) host->stopAndWait();
  return true;
}

// Shows the whole report and keeps its newest line in view.
void showReport(QTextEdit* view, const QString& report) {
  // The text is replaced as a whole, which also drops character formats, so a link has to be added
  // after this call.
  view->setPlainText(report);
  if (QScrollBar* bar = view->verticalScrollBar()) bar->setValue(bar->maximum());
}

}  // namespace

QString titleWithBatchingBadge(const QString& title) {
  return title + QStringLiteral(" \u2014 ") + localized(QStringLiteral("Batching"));
}

void BatchRunHost::setDesktopOpener(DesktopOpener o) {
  std::lock_guard<std::mutex> lock(openerLock);
  opener() = std::move(o);
}

BatchRunHost::BatchRunHost(QWidget* window, QTextEdit* reportView, QString logName, QObject* parent)
    : QObject(parent), window_(window), reportView_(reportView), logName_(std::move(logName)) {
  // Mouse events of a text edit arrive at its viewport, not at the edit itself.
  if (reportView_) reportView_->viewport()->installEventFilter(this);
  // Quitting during a run waits for it at its next check point.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, &BatchRunHost::stopAndWait);
  // A function-level static registers the guard once per process, however many hosts are built.
  static const int guard = vt::app::addQuitGuard(batchesAllowQuit);
  (void)guard;
}

// The thread uses this object and run_, so it must be joined before the members go; destroying a
// joinable std::thread would terminate the program.
BatchRunHost::~BatchRunHost() {
  runningHosts().removeAll(this);
  stopAndWait();
  NotificationCenter::defaultCenter().removeObserver(this);
}

bool BatchRunHost::start(std::unique_ptr<HostedRun> run) {
  if (running_ || !run) return false;
  // Assigning to a std::thread that is still joinable terminates the program.
  join();
  run_ = std::move(run);
  running_ = true;
  runningHosts().append(this);
  if (window_) {
    // Saved before the badge is added, so endBatch() can put back the plain title.
    title_ = window_->windowTitle();
    window_->setWindowTitle(titleWithBatchingBadge(title_));
  }
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.removeObserver(this);
  center.addObserver(this, reportName(), nullptr,
                     vt::platform::deliverOnMainThread(this, [this](const vt::platform::Notification&) { reportUpdated(); }));
  emit runStarted();
  // The raw pointer stays valid for the thread because run_ is not replaced while running_ is
  // true.
  HostedRun* r = run_.get();
  thread_ = std::thread([this, r] {
    const auto started = std::chrono::steady_clock::now();
    const int results = r->run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "%s took  %1.2f  seconds\n", logName_.toLocal8Bit().constData(), took.count());
    // Dropped when the host is gone before the main thread gets to it.
    QMetaObject::invokeMethod(this, [this, results] { endBatch(results); }, Qt::QueuedConnection);
  });
  return true;
}

void BatchRunHost::requestStop() {
  if (running_ && run_) run_->requestStop();
}

// running_ stays true afterwards until the queued endBatch() is handled, so a start() made
// straight after this returns false.
void BatchRunHost::stopAndWait() {
  requestStop();
  join();
}

void BatchRunHost::join() {
  if (thread_.joinable()) thread_.join();
}

BatchStepsHost BatchRunHost::stepsHost() {
  BatchStepsHost h;
  h.alert = [this](const QString& title, const QString& message) { alert(title, message); };
  h.reportUpdated = [] { postReportUpdated(); };
  return h;
}

void BatchRunHost::alert(const QString& title, const QString& message) {
  // Queued ahead of endBatch(), since both are posted to this host from the run's thread, so the
  // alert starts first.
  QMetaObject::invokeMethod(
      this,
      [title, message] {
        vt::platform::AlertRequest r;
        r.title = localized(title);
        r.message = localized(message);
        r.buttons << localized(QStringLiteral("OK"));
        vt::platform::Prompts::current().alert(r);
      },
      Qt::QueuedConnection);
}

void BatchRunHost::postReportUpdated() { NotificationCenter::defaultCenter().post(reportName()); }

// The running_ test keeps a late notification from rewriting the view after endBatch(), which
// would wipe the results link.
void BatchRunHost::reportUpdated() {
  // Every window hears every run's notification and shows its own run's report.
  if (running_ && run_ && reportView_) showReport(reportView_, run_->report());
}

QString BatchRunHost::resPath() const { return run_ ? run_->resPath() : QString(); }

bool BatchRunHost::openResults() {
  const QString path = resPath();
  return !path.isEmpty() && openOnDesktop(path);
}

// The join is short, as queueing this call was the thread's last act. runEnded comes last, when
// running_ is already false, so a slot may start the next run.
void BatchRunHost::endBatch(int results) {
  join();
  running_ = false;
  runningHosts().removeAll(this);
  NotificationCenter::defaultCenter().removeObserver(this);
  if (window_) window_->setWindowTitle(title_);
  const QString report = run_ ? run_->report() : QString();
  if (reportView_) {
    showReport(reportView_, report);
    const QString path = resPath();
    const QString last = QStringLiteral("Results are in:\r") + path + QStringLiteral("\r\n");
    // With 2 results and a report ending in "Results are in:\r/out/R1\r\n", /out/R1 becomes the
    // link; a stopped run's report ends otherwise and gets none.
    if (results > 0 && !path.isEmpty() && report.endsWith(last)) {
      // The path of the closing line becomes a link to the results folder.
      QTextDocument* doc = reportView_->document();
      // Searches backward from the end, so an earlier mention of the same path is not the one
      // linked.
      QTextCursor at = doc->find(path, doc->characterCount(), QTextDocument::FindBackward | QTextDocument::FindCaseSensitively);
      if (!at.isNull()) {
        QTextCharFormat link;
        link.setAnchor(true);
        link.setAnchorHref(path);
        link.setForeground(Qt::blue);
        link.setFontUnderline(true);
        at.beginEditBlock();
        at.mergeCharFormat(link);
        at.endEditBlock();
      }
      reportView_->viewport()->update();
    }
  }
  emit runEnded(results);
}

bool BatchRunHost::eventFilter(QObject* watched, QEvent* event) {
  // The event's type first: a view being destroyed still sends events here, and must not be
  // looked at as a text view then.
  if (event->type() == QEvent::MouseButtonRelease && reportView_ && watched == reportView_->viewport()) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Links do nothing during a run; a release on one afterwards is consumed whether or not the
    // folder opened.
    if (mouse->button() == Qt::LeftButton && !running_ &&
        !reportView_->anchorAt(mouse->position().toPoint()).isEmpty()) {
      openResults();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

void keepButtonPlaces(std::initializer_list<QWidget*> buttons) {
  for (QWidget* b : buttons) {
    if (!b) continue;
    // sizePolicy() returns a copy, so the change takes effect only once it is set back.
    QSizePolicy p = b->sizePolicy();
    p.setRetainSizeWhenHidden(true);
    b->setSizePolicy(p);
  }
}

}  // namespace vt::app::batch
