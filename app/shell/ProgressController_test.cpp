// The progress window: direct settings, reports by notification (also from worker
// threads and from two documents at once) and the Dock mirror.
#include "app/shell/ProgressController.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "app/shell/progress_report.h"
#include "app/shell/shell_test_fixture.h"
#include "foundation/threads.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/screen.h"
#include "testing/session_bus.h"

namespace vt::app::test {
namespace {

using vt::platform::DockTile;
using vt::platform::NotificationCenter;

class ProgressTest : public ShellTest {
 protected:
  static QLineEdit* text(ProgressController& c) {
    return c.window()->findChild<QLineEdit*>(QStringLiteral("txtProgress"));
  }
  static QProgressBar* bar(ProgressController& c) {
    return c.window()->findChild<QProgressBar*>(QStringLiteral("progressBar"));
  }
  static bool indeterminate(ProgressController& c) { return bar(c)->maximum() == 0; }
  static void report(const void* run, std::optional<QString> t, std::optional<double> status) {
    postProgressReport(run, t, status);
  }
};

TEST_F(ProgressTest, BarStartsDeterminateAtOneAndWindowSitsAThirdAcrossTheScreen) {
  vt::platform::setScreenOverrideForTesting(std::make_pair(QRect(0, 0, 1440, 900), QRect(100, 25, 1340, 875)));
  ProgressController c;
  QWidget* w = c.window();
  vt::platform::setScreenOverrideForTesting(std::nullopt);
  EXPECT_FALSE(indeterminate(c));
  EXPECT_EQ(bar(c)->value(), 1);
  EXPECT_EQ(c.windowNibName(), "Progress");
  // Centre at 100 + 50 + 1340 / 3 = 596.67; the window is 420 wide.
  EXPECT_EQ(w->x(), 387);
}

TEST_F(ProgressTest, NotificationsSetTextBarAndDockBand) {
  ProgressController c;
  const int run = 0;
  c.observeRun(&run);
  c.showWindow();
  DockTile& dock = DockTile::shared();

  report(&run, QStringLiteral("Loading..."), 40.0);
  EXPECT_EQ(text(c)->text(), "Loading...");
  EXPECT_FALSE(indeterminate(c));
  EXPECT_EQ(bar(c)->value(), 40);
  EXPECT_TRUE(dock.showsBand());
  EXPECT_DOUBLE_EQ(dock.progressBand(), 0.4);

  // -1 (ghost detection): indeterminate bar, empty (all grey) band.
  report(&run, std::nullopt, -1.0);
  EXPECT_TRUE(indeterminate(c));
  EXPECT_TRUE(dock.showsBand());
  EXPECT_DOUBLE_EQ(dock.progressBand(), 0.0);

  // 100 or more: determinate again without changing the value; the band is full.
  report(&run, std::nullopt, 100.0);
  EXPECT_FALSE(indeterminate(c));
  EXPECT_EQ(bar(c)->value(), 40);
  EXPECT_DOUBLE_EQ(dock.progressBand(), 1.0);
  report(&run, std::nullopt, 250.0);
  EXPECT_EQ(bar(c)->value(), 40);
  EXPECT_DOUBLE_EQ(dock.progressBand(), 1.0);

  // Text only: the bar and the band stay.
  report(&run, QStringLiteral("Aligning..."), 30.0);
  report(&run, QStringLiteral("Merging..."), std::nullopt);
  EXPECT_EQ(text(c)->text(), "Merging...");
  EXPECT_EQ(bar(c)->value(), 30);
  EXPECT_DOUBLE_EQ(dock.progressBand(), 0.3);
  // Notifications never set the badge.
  EXPECT_TRUE(dock.badgeLabel().isEmpty());
}

// A report that leaves a part of the window showing what it showed does not draw that part
// again (a merge repeats its text with every step of its bar); a part that changes is drawn.
TEST_F(ProgressTest, ReportsRedrawOnlyThePartsThatChange) {
  ProgressController c;
  const int run = 0;
  c.observeRun(&run);
  c.showWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c.window()));
  struct Paints : QObject {
    QObject* text = nullptr;
    int textPaints = 0, barPaints = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++(o == text ? textPaints : barPaints);
      return false;
    }
  } paints;
  paints.text = text(c);
  text(c)->installEventFilter(&paints);
  bar(c)->installEventFilter(&paints);
  QTest::qWait(20);  // the first drawing of the window

  const struct {
    std::optional<const char*> text;
    double status;
    bool textDrawn, barDrawn;
  } steps[] = {
      {"Merging to HDR...", 10.0, true, true},    // both new
      {"Merging to HDR...", 10.0, false, false},  // the same again
      {"Merging to HDR...", 10.3, false, false},  // the bar still shows 10
      {"Merging to HDR...", 20.0, false, true},   // the next step of the bar
      {"Writing...", 20.0, true, false},          // a new text at the same step
      {std::nullopt, 100.0, false, false},        // 100: the bar keeps its value
      {std::nullopt, -1.0, false, true},          // indeterminate from now on
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(::testing::Message() << (s.text ? *s.text : "-") << " " << s.status);
    paints.textPaints = paints.barPaints = 0;
    report(&run, s.text ? std::optional<QString>(QString::fromLatin1(*s.text)) : std::nullopt, s.status);
    QTest::qWait(20);
    EXPECT_EQ(paints.textPaints > 0, s.textDrawn);
    EXPECT_EQ(paints.barPaints > 0, s.barDrawn);
    // What the screen shows is the window as drawn afresh now: nothing left stale.
    const QImage shown = c.window()->screen()->grabWindow(c.window()->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = c.window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, fresh);
  }
  EXPECT_EQ(text(c)->text(), "Writing...");
  EXPECT_TRUE(indeterminate(c));
}

TEST_F(ProgressTest, SetProgressChangesTextBadgeAndBarDirectly) {
  ProgressController c;
  c.showWindow();
  DockTile& dock = DockTile::shared();
  c.window()->setWindowFilePath(QStringLiteral("/tmp/some.hdr"));

  c.setProgress(QStringLiteral("Opening image..."), std::nullopt);
  EXPECT_EQ(text(c)->text(), "Opening image...");
  EXPECT_EQ(dock.badgeLabel(), "Opening image...");
  EXPECT_TRUE(c.window()->windowFilePath().isEmpty());
  EXPECT_FALSE(indeterminate(c));
  EXPECT_EQ(bar(c)->value(), 1);
  EXPECT_FALSE(dock.showsBand());

  const struct {
    double number;
    bool indeterminate;
    int value;
  } steps[] = {{0.0, true, 1}, {55.0, false, 55}, {-3.0, true, 55}, {100.0, false, 55}, {99.0, false, 99}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.number);
    c.setProgress(std::nullopt, s.number);
    EXPECT_EQ(indeterminate(c), s.indeterminate);
    if (!s.indeterminate) {
      EXPECT_EQ(bar(c)->value(), s.value);
    }
    EXPECT_EQ(text(c)->text(), "Opening image...");
    EXPECT_FALSE(dock.showsBand());
  }
}

TEST_F(ProgressTest, DestroyingTheControllerResetsTheDock) {
  {
    ProgressController c;
    const int run = 0;
    c.observeRun(&run);
    c.setProgress(QStringLiteral("Saving..."), 10.0);
    report(&run, std::nullopt, 60.0);
    EXPECT_TRUE(DockTile::shared().showsBand());
  }
  EXPECT_TRUE(DockTile::shared().badgeLabel().isEmpty());
  EXPECT_FALSE(DockTile::shared().showsBand());
  // Nothing reaches a destroyed window.
  const int run = 0;
  report(&run, QStringLiteral("late"), 5.0);
}

// A run's reports reach the desktop's launcher over the session bus, from 0 to 1, and the
// band goes away when the document removes the progress window at the run's end.
TEST_F(ProgressTest, TheDesktopsLauncherFollowsARunToItsEnd) {
  vt::testing::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon could not be started";
  vt::testing::LauncherSignals launcher;
  ASSERT_TRUE(launcher.listen(bus.listenerConnection()));
  {
    ProgressController c;
    const int run = 0;
    c.observeRun(&run);
    c.showWindow();
    // As the merge reports: the loading step, then its share done up to the whole.
    for (double status : {0.0, 20.0, 55.0, 100.0}) report(&run, QStringLiteral("Merging"), status);
    QTest::qWaitFor([&] { return DockTile::shared().progressBand() == 1.0; }, 10000);
  }
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !launcher.updates.empty() && launcher.updates.back().second.contains("progress-visible") &&
                   !launcher.updates.back().second.value("progress-visible").toBool(); },
      10000));
  std::vector<double> progress;
  for (const auto& [uri, properties] : launcher.updates) {
    EXPECT_EQ(uri, "application://VantoralPro.desktop");
    if (properties.contains("progress")) {
      progress.push_back(properties.value("progress").toDouble());
      EXPECT_TRUE(properties.value("progress-visible").toBool());
    }
  }
  EXPECT_EQ(progress, (std::vector<double>{0.0, 0.2, 0.55, 1.0}));
}

// Reports posted from several worker threads reach the window on the main thread in the
// order they were posted.
TEST_F(ProgressTest, WorkerThreadReportsArriveInPostingOrderOnTheMainThread) {
  ProgressController c;
  const int run = 0;
  c.observeRun(&run);
  c.showWindow();
  std::vector<QString> seen;
  std::atomic<int> offMainThread{0};
  QObject::connect(text(c), &QLineEdit::textChanged, [&](const QString& t) {
    if (!vt::platform::isMainThread()) ++offMainThread;
    seen.push_back(t);
  });
  QObject::connect(bar(c), &QProgressBar::valueChanged, [&](int) {
    if (!vt::platform::isMainThread()) ++offMainThread;
  });

  constexpr int kThreads = 4, kEach = 50;
  std::mutex order;
  int next = 0;
  std::vector<QString> posted;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard<std::mutex> lock(order);  // the posting order is the sequence order
        const QString label = QStringLiteral("step %1").arg(next++);
        posted.push_back(label);
        report(&run, label, 1.0 + (next % 98));
      }
    });
  }
  for (auto& w : workers) w.join();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == posted.size(); }, 20000));
  EXPECT_EQ(seen, posted);
  EXPECT_EQ(offMainThread.load(), 0);
}

// Two documents working at once: each progress window shows its own run only, whether the
// report names the run (a controller) or comes from an engine thread registered to it.
TEST_F(ProgressTest, TwoDocumentsReportingAtOnceEachSeeTheirOwnRun) {
  ProgressController merge, denoise;
  const int mergeRun = 0, denoiseRun = 0;
  merge.observeRun(&mergeRun);
  denoise.observeRun(&denoiseRun);
  merge.showWindow();
  denoise.showWindow();
  std::vector<QString> mergeSeen, denoiseSeen;
  QObject::connect(text(merge), &QLineEdit::textChanged, [&](const QString& t) { mergeSeen.push_back(t); });
  QObject::connect(text(denoise), &QLineEdit::textChanged, [&](const QString& t) { denoiseSeen.push_back(t); });

  constexpr int kEach = 40;
  auto work = [](const void* run, const QString& name) {
    vt::ScopedRun registered(run);
    for (int i = 0; i < kEach; ++i) {
      if (i % 2 == 0) {
        report(run, QStringLiteral("%1 %2").arg(name).arg(i), i + 1.0);  // the controller's own post
      } else {
        // An engine callback posts without an object from the engine's band threads.
        vt::run_bands(2, [&](int band) {
          if (band == 0) report(nullptr, QStringLiteral("%1 %2").arg(name).arg(i), i + 1.0);
        });
      }
    }
  };
  std::thread a(work, &mergeRun, QStringLiteral("merge"));
  std::thread b(work, &denoiseRun, QStringLiteral("denoise"));
  a.join();
  b.join();
  // A report of no run reaches neither window.
  report(nullptr, QStringLiteral("nobody"), 50.0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return mergeSeen.size() >= kEach && denoiseSeen.size() >= kEach; }, 20000));
  QCoreApplication::processEvents();
  EXPECT_EQ(mergeSeen.size(), size_t(kEach));
  EXPECT_EQ(denoiseSeen.size(), size_t(kEach));
  for (const QString& t : mergeSeen) EXPECT_TRUE(t.startsWith("merge ")) << t.toStdString();
  for (const QString& t : denoiseSeen) EXPECT_TRUE(t.startsWith("denoise ")) << t.toStdString();
  EXPECT_EQ(text(merge)->text(), QStringLiteral("merge %1").arg(kEach - 1));
  EXPECT_EQ(text(denoise)->text(), QStringLiteral("denoise %1").arg(kEach - 1));
  EXPECT_EQ(bar(merge)->value(), kEach);
}

TEST_F(ProgressTest, AWindowWithoutARunShowsNoReports) {
  ProgressController c;
  c.observeRun(nullptr);
  c.showWindow();
  report(nullptr, QStringLiteral("anyone's"), 50.0);
  const int other = 0;
  report(&other, QStringLiteral("someone else's"), 50.0);
  QCoreApplication::processEvents();
  EXPECT_TRUE(text(c)->text().isEmpty());
  EXPECT_EQ(bar(c)->value(), 1);
  EXPECT_EQ(c.observedRun(), nullptr);
}

}  // namespace
}  // namespace vt::app::test
