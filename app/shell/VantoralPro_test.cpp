// The program VantoralPro starts offscreen with the test's own user folders and ends
// cleanly, with status 0, when a session manager or a terminal asks it to.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <signal.h>

#include <string>

#include "testing/support.h"

namespace {

// True once the process has a handler for `sig` (its "SigCgt" mask in /proc), so that the
// signal sent next ends it through the handler and not by the default action.
bool catchesSignal(qint64 pid, int sig) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("SigCgt:")) continue;
    bool ok = false;
    const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
    return ok && (mask >> (sig - 1) & 1u);
  }
  return false;
}

// The program's environment: offscreen, with the user folders in `dir`.
QProcessEnvironment programEnvironment(const vt::testing::TempDir& dir) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(dir.file("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(dir.file("data")));
  return env;
}

TEST(VantoralProProgram, StartsOffscreenAndQuitsWithStatusZeroOnTermOrInt) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    vt::testing::TempDir dir;
    QProcess program;
    program.setProcessEnvironment(programEnvironment(dir));
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(VT_VANTORALPRO_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(30000));

    // Still running once it is ready: it shows nothing and waits to be asked to quit.
    QDeadlineTimer deadline(30000);
    while (!catchesSignal(program.processId(), sig) && !deadline.hasExpired() &&
           program.state() == QProcess::Running)
      QThread::msleep(10);
    ASSERT_EQ(program.state(), QProcess::Running);
    ASSERT_TRUE(catchesSignal(program.processId(), sig));

    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), sig), 0);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
  }
}

// Five starts with one preferences folder, each ended by SIGTERM, keep the start window's
// stored frame: a window placed before the platform's frame around it is known is not made
// larger by that frame at each start (offscreen, whose windows get a small frame once shown,
// the stored height grew by it at every start).
TEST(VantoralProProgram, StartWindowKeepsItsStoredFrameOverFiveStarts) {
  vt::testing::TempDir dir;
  const QProcessEnvironment env = programEnvironment(dir);
  const QString conf = QString::fromStdString(dir.file("config")) + QStringLiteral("/VantoralPro/VantoralPro.conf");
  QStringList frames;
  for (int start = 0; start < 5; ++start) {
    SCOPED_TRACE(start);
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(VT_VANTORALPRO_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(30000));
    QDeadlineTimer deadline(30000);
    while (!catchesSignal(program.processId(), SIGTERM) && !deadline.hasExpired() && program.state() == QProcess::Running)
      QThread::msleep(10);
    ASSERT_TRUE(catchesSignal(program.processId(), SIGTERM));
    ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitCode(), 0);
    QFile stored(conf);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    for (const QByteArray& line : stored.readAll().split('\n'))
      if (line.startsWith("InterfaceGuidedModeWinRect=")) frames << QString::fromUtf8(line);
    ASSERT_EQ(frames.size(), start + 1) << "no stored frame of the start window";
  }
  EXPECT_EQ(frames.count(frames.first()), 5) << frames.join(QStringLiteral(" ")).toStdString();
}

// A signal ends the program also while a modal alert runs its own loop: here the alert that a
// file named on the command line cannot be opened, up during the launch.
TEST(VantoralProProgram, TermEndsTheProgramWhileAModalAlertIsUp) {
  vt::testing::TempDir dir;
  const std::string bad = dir.file("not-a-photo.tif");
  {
    QFile f(QString::fromStdString(bad));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is no TIFF file");
  }
  QProcess program;
  program.setProcessEnvironment(programEnvironment(dir));
  program.setProcessChannelMode(QProcess::ForwardedChannels);
  program.start(QStringLiteral(VT_VANTORALPRO_PROGRAM), {QString::fromStdString(bad)});
  ASSERT_TRUE(program.waitForStarted(30000));
  QDeadlineTimer ready(30000);
  while (!catchesSignal(program.processId(), SIGTERM) && !ready.hasExpired() && program.state() == QProcess::Running)
    QThread::msleep(10);
  ASSERT_TRUE(catchesSignal(program.processId(), SIGTERM));
  // The launch reaches the alert and waits there for an answer that never comes.
  EXPECT_FALSE(program.waitForFinished(2000));
  ASSERT_EQ(program.state(), QProcess::Running);

  ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
  ASSERT_TRUE(program.waitForFinished(5000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
