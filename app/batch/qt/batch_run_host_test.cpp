// The run host with runs of the test's own: the report reaches the window on the main thread
// while the run waits at a latch, endBatch makes the results link, Stop and closing reach the
// run's check point. Waits are event loops ended by the awaited signal, never timers.
#include "app/batch/qt/batch_run_host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <mutex>

#include "app/batch/qt/batch_qt_test_support.h"
#include "testing/scripted_prompts.h"

namespace vt::app::batch {
namespace {

using test::Gate;

// A run that writes `lines`, posts the notification, waits at its gate, then writes `tail`.
class ScriptedRun : public HostedRun {
 public:
  ScriptedRun(Gate& gate, QString lines, QString tail, int results, QString resPath)
      : gate_(gate), lines_(std::move(lines)), tail_(std::move(tail)), results_(results), resPath_(std::move(resPath)) {}
  int run() override {
    append(lines_);
    BatchRunHost::postReportUpdated();
    gate_.wait();
    append(stopSeen_ ? QStringLiteral("*** Batch stopped by user") : tail_);
    BatchRunHost::postReportUpdated();
    return results_;
  }
  void requestStop() override {
    stopSeen_ = true;
    gate_.stop();
  }
  QString report() const override {
    std::lock_guard<std::mutex> l(m_);
    return report_;
  }
  QString resPath() const override { return resPath_; }
  bool stopSeen() const { return stopSeen_; }

 private:
  void append(const QString& t) {
    std::lock_guard<std::mutex> l(m_);
    report_ += t;
  }
  Gate& gate_;
  QString lines_, tail_;
  int results_;
  QString resPath_;
  mutable std::mutex m_;
  QString report_;
  std::atomic<bool> stopSeen_{false};
};

// The view's text as QTextDocument keeps it: every line end one paragraph break.
QString shown(const QString& report) {
  QString s = report;
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar('\r'), QChar('\n'));
  return s;
}

void waitForText(QTextEdit& view, const QString& text) {
  QEventLoop loop;
  QObject::connect(&view, &QTextEdit::textChanged, &loop, [&] {
    if (view.toPlainText() == text) loop.quit();
  });
  if (view.toPlainText() != text) loop.exec();
}

void waitForEnd(BatchRunHost& host) {
  QEventLoop loop;
  QObject::connect(&host, &BatchRunHost::runEnded, &loop, &QEventLoop::quit);
  if (host.isRunning()) loop.exec();
}

class RunHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::platform::Prompts::setCurrent(&prompts_);
    BatchRunHost::setDesktopOpener([this](const QString& p) {
      opened_ << p;
      return true;
    });
    window_.setWindowTitle(QStringLiteral("Batch Processing"));
    view_ = new QTextEdit(&window_);
    view_->setReadOnly(true);
    view_->resize(700, 200);
    window_.resize(720, 220);
    window_.show();
  }
  void TearDown() override {
    BatchRunHost::setDesktopOpener(nullptr);
    vt::platform::Prompts::setCurrent(nullptr);
  }
  void clickOn(const QString& text) { ASSERT_TRUE(test::clickOnText(view_, text)) << text.toStdString(); }

  vt::testing::ScriptedPrompts prompts_;
  QWidget window_;
  QTextEdit* view_ = nullptr;
  QStringList opened_;
};

TEST_F(RunHostTest, ReportReachesTheWindowAndEndsWithTheResultsLink) {
  BatchRunHost host(&window_, view_, QStringLiteral("Batch"));
  Gate gate;
  const QString res = QStringLiteral("/photos/out/VantoralResults1");
  const QString first = QStringLiteral("> Loading 3 images starting from a.tif \r\n");
  const QString tail = QStringLiteral("*** Batch successfully completed ***\r\nResults are in:\r") + res + "\r\n";
  int started = 0, ended = -1;
  QObject::connect(&host, &BatchRunHost::runStarted, [&] { ++started; });
  QObject::connect(&host, &BatchRunHost::runEnded, [&](int n) { ended = n; });
  ASSERT_TRUE(host.start(std::make_unique<ScriptedRun>(gate, first, tail, 2, res)));
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(host.isRunning());
  EXPECT_EQ(window_.windowTitle(), titleWithBatchingBadge("Batch Processing"));
  EXPECT_TRUE(window_.windowTitle().contains("Batching"));
  // A second run is refused while this one lasts.
  Gate other;
  EXPECT_FALSE(host.start(std::make_unique<ScriptedRun>(other, "x", "y", 1, res)));

  // The run waits at its gate: the line came through the notification, on the main thread.
  waitForText(*view_, shown(first));
  gate.release();
  waitForEnd(host);
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(host.isRunning());
  EXPECT_EQ(window_.windowTitle(), "Batch Processing");
  EXPECT_EQ(view_->toPlainText(), shown(first + tail));

  // Exactly the path is the link: blue, underlined, pointing at the results folder.
  QTextCursor at = view_->document()->find(res);
  ASSERT_FALSE(at.isNull());
  QTextCursor inside(view_->document());
  inside.setPosition(at.selectionStart() + 1);
  const QTextCharFormat link = inside.charFormat();
  EXPECT_TRUE(link.isAnchor());
  EXPECT_EQ(link.anchorHref(), res);
  EXPECT_TRUE(link.fontUnderline());
  EXPECT_EQ(link.foreground().color(), QColor(Qt::blue));
  QTextCursor before(view_->document());
  before.setPosition(at.selectionStart() - 1);  // the line break before the path
  EXPECT_FALSE(before.charFormat().isAnchor());

  clickOn(QStringLiteral("Loading"));
  EXPECT_TRUE(opened_.isEmpty());
  clickOn(res);
  EXPECT_EQ(opened_, QStringList{res});
}

TEST_F(RunHostTest, NoLinkWithoutResultsOrAfterAStop) {
  const QString res = QStringLiteral("/photos/out/VantoralResults2");
  struct Case {
    const char* name;
    int results;
    bool stop;
  };
  for (const Case& c : {Case{"nothing written", 0, false}, Case{"stopped during a process", 1, true}}) {
    SCOPED_TRACE(c.name);
    BatchRunHost host(&window_, view_, QStringLiteral("Batch"));
    Gate gate;
    const QString tail = QStringLiteral("*** Batch successfully completed ***\r\nResults are in:\r") + res + "\r\n";
    ASSERT_TRUE(host.start(std::make_unique<ScriptedRun>(gate, "> Loading\r\n", tail, c.results, res)));
    if (c.stop) host.requestStop();
    else gate.release();
    waitForEnd(host);
    EXPECT_FALSE(view_->toHtml().contains("href"));
    if (c.stop) {
      EXPECT_TRUE(view_->toPlainText().endsWith("*** Batch stopped by user"));
    }
    opened_.clear();
    if (!c.stop) {
      clickOn(res);
      EXPECT_TRUE(opened_.isEmpty());
    }
  }
}

TEST_F(RunHostTest, EachWindowShowsItsOwnRunsReport) {
  QWidget otherWindow;
  auto* otherView = new QTextEdit(&otherWindow);
  BatchRunHost a(&window_, view_, QStringLiteral("Batch"));
  BatchRunHost b(&otherWindow, otherView, QStringLiteral("Batch"));
  Gate ga, gb;
  ASSERT_TRUE(a.start(std::make_unique<ScriptedRun>(ga, "run A\r\n", "A done\r\n", 1, "/a")));
  waitForText(*view_, shown("run A\r\n"));
  ASSERT_TRUE(b.start(std::make_unique<ScriptedRun>(gb, "run B\r\n", "B done\r\n", 1, "/b")));
  waitForText(*otherView, shown("run B\r\n"));
  // B's notification reached A's window too, which kept showing A's report.
  EXPECT_EQ(view_->toPlainText(), shown("run A\r\n"));
  ga.release();
  gb.release();
  waitForEnd(a);
  waitForEnd(b);
  EXPECT_EQ(view_->toPlainText(), shown("run A\r\nA done\r\n"));
  EXPECT_EQ(otherView->toPlainText(), shown("run B\r\nB done\r\n"));
}

TEST_F(RunHostTest, ClosingWaitsForTheRunAtItsCheckPoint) {
  Gate gate;
  ScriptedRun* run = nullptr;
  {
    BatchRunHost host(&window_, view_, QStringLiteral("Batch"));
    auto owned = std::make_unique<ScriptedRun>(gate, "> Loading\r\n", "done", 1, "/r");
    run = owned.get();
    ASSERT_TRUE(host.start(std::move(owned)));
    waitForText(*view_, shown("> Loading\r\n"));
    host.stopAndWait();  // returns only once the run's thread has ended
    EXPECT_TRUE(run->stopSeen());
    EXPECT_TRUE(run->report().endsWith("*** Batch stopped by user"));
    // endBatch still comes on the main thread.
    waitForEnd(host);
    EXPECT_EQ(window_.windowTitle(), "Batch Processing");
  }
  // A host destroyed during a run stops and waits for it as well.
  Gate second;
  {
    BatchRunHost host(&window_, view_, QStringLiteral("Batch"));
    ASSERT_TRUE(host.start(std::make_unique<ScriptedRun>(second, "> Loading\r\n", "done", 1, "/r")));
  }
  EXPECT_TRUE(second.stopped);
}

// Answers alerts like the scripted prompts and notes whether each came on the main thread.
class ThreadNotingPrompts : public vt::testing::ScriptedPrompts {
 public:
  int alert(const vt::platform::AlertRequest& r) override {
    onMain.push_back(QThread::currentThread() == QCoreApplication::instance()->thread());
    return ScriptedPrompts::alert(r);
  }
  std::vector<bool> onMain;
};

TEST_F(RunHostTest, AlertsOfTheRunComeOnTheMainThread) {
  ThreadNotingPrompts prompts;
  vt::platform::Prompts::setCurrent(&prompts);
  prompts.expectAlert(0);
  BatchRunHost host(&window_, view_, QStringLiteral("Batch"));

  class AlertingRun : public HostedRun {
   public:
    explicit AlertingRun(BatchStepsHost h) : h_(std::move(h)) {}
    int run() override {
      h_.alert("Error", "Destination folder empty - Cannot run batch.");
      return 0;
    }
    void requestStop() override {}
    QString report() const override { return QStringLiteral("*** Batch could not proceed"); }
    QString resPath() const override { return {}; }

   private:
    BatchStepsHost h_;
  };
  ASSERT_TRUE(host.start(std::make_unique<AlertingRun>(host.stepsHost())));
  waitForEnd(host);
  ASSERT_EQ(prompts.records().size(), 1u);
  EXPECT_EQ(prompts.records()[0].title, "Error");
  EXPECT_EQ(prompts.records()[0].message, "Destination folder empty - Cannot run batch.");
  EXPECT_EQ(prompts.onMain, std::vector<bool>{true});
  EXPECT_EQ(view_->toPlainText(), "*** Batch could not proceed");
  vt::platform::Prompts::setCurrent(&prompts_);
}

}  // namespace
}  // namespace vt::app::batch
