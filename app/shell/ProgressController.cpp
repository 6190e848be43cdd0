#include "app/shell/ProgressController.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRectF>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include "app/shell/dark_window.h"
#include "app/shell/progress_report.h"
#include "platform/dock_tile.h"
#include "platform/screen.h"
#include "ui_Progress.h"

namespace vt::app {

using vt::platform::DockTile;
using vt::platform::Notification;
using vt::platform::NotificationCenter;

ProgressController::ProgressController(QObject* parent)
    : WindowController(QStringLiteral("Progress"), parent) {}

ProgressController::~ProgressController() {
  NotificationCenter::defaultCenter().removeObserver(this);
  DockTile::shared().reset();
}

QWidget* ProgressController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Window);
  ui_ = std::make_unique<Ui::ProgressWindow>();
  ui_->setupUi(window);
  // None of the runs this window shows can be stopped part way (loading, merging, tone
  // mapping, fusing and reducing noise never read a stop request): the Stop button offers
  // nothing and stays disabled.
  ui_->btnStop->setEnabled(false);
  return window;
}

void ProgressController::windowDidLoad() {
  QWidget* w = window();
  applyDarkProgressLook(w);

  indeterminate_ = false;
  barValue_ = 1.0;
  showBar(true);

  // Top edge kept; the centre goes to a third of the main screen's visible width, 50 points
  // in from its left edge (x is the same in both screen coordinate systems).
  const QRectF visible = vt::platform::mainScreenVisibleFrame();
  const float centreX = static_cast<float>(visible.x() + 50.0 + visible.width() / 3.0);
  const float left = centreX - static_cast<float>(w->width()) / 2.0f;
  w->move(static_cast<int>(std::lround(left)), w->y());
}

void ProgressController::showBar(bool drawNow) {
  if (!ui_) return;
  QProgressBar* bar = ui_->progressBar;
  if (indeterminate_) {
    bar->setRange(0, 0);  // animated "busy" bar
  } else {
    bar->setRange(0, 100);
    bar->setValue(static_cast<int>(std::lround(barValue_)));
  }
  // The bar schedules its own drawing when its range or value changes what it shows (a value
  // step large enough to show is even drawn at once): a further update would draw the same
  // picture a second time.
  if (drawNow) bar->repaint();
}

void ProgressController::setProgress(const std::optional<QString>& text,
                                     std::optional<double> bar) {
  QWidget* w = window();
  w->setWindowFilePath(QString());
  if (text) {
    ui_->txtProgress->setText(*text);
    ui_->txtProgress->repaint();
    DockTile::shared().setBadgeLabel(*text);
  }
  if (bar) {
    if (!(*bar > 0.0)) {
      indeterminate_ = true;
    } else {
      indeterminate_ = false;
      if (*bar < 100.0) barValue_ = *bar;
    }
    showBar(true);
  }
}

void ProgressController::receiveProgressUpdateNotif(const Notification& notification) {
  window();
  // What the text and the bar show before the report: a part that shows the same afterwards
  // is not drawn again (a merge reports the same text with every step of its bar).
  const int shownValue = static_cast<int>(std::lround(barValue_));
  const bool wasIndeterminate = indeterminate_;
  const QVariant text = notification.userInfo.value(QString::fromLatin1(kProgressText));
  // The field schedules its own drawing when its text changes.
  if (text.isValid() && text.toString() != ui_->txtProgress->text()) ui_->txtProgress->setText(text.toString());
  const QVariant status = notification.userInfo.value(QString::fromLatin1(kProgressStatus));
  if (status.isValid()) {
    bool isNumber = false;
    const double percent = status.toDouble(&isNumber);
    if (isNumber && percent > 0.0) {
      indeterminate_ = false;
      if (percent < 100.0) barValue_ = percent;
    } else {
      indeterminate_ = true;
    }
    // The Dock band: white up to the fraction done, grey after it (empty when unknown).
    const double fraction = (isNumber && percent > 0.0) ? std::min(percent / 100.0, 1.0) : 0.0;
    DockTile::shared().setProgressBand(fraction);
  }
  // Drawn with the next pass of the event loop, not at once: a run's reports can come faster
  // than a display takes a synchronous paint (with its round trip to the server) for each, and
  // the paints of reports queued together are then made once. An indeterminate bar animates
  // by itself.
  const bool barChanged = indeterminate_ != wasIndeterminate ||
                          (!indeterminate_ && static_cast<int>(std::lround(barValue_)) != shownValue);
  if (barChanged) showBar(false);
}

void ProgressController::observeRun(const void* run) {
  stopObservingRun();
  if (!run) return;
  observedRun_ = run;
  NotificationCenter::defaultCenter().addObserver(
      this, QString::fromLatin1(kProgressReportUpdated), run,
      vt::platform::deliverOnMainThread(this, [this](const Notification& n) {
        receiveProgressUpdateNotif(n);
      }));
}

void ProgressController::stopObservingRun() {
  NotificationCenter::defaultCenter().removeObserver(this);
  observedRun_ = nullptr;
}

void ProgressController::stopProcess() {}

}  // namespace vt::app
