// The plug-in's window under a real window manager (the desktop stage: Xvfb with openbox), in
// the stand-in host program run as a person runs it: the manager's close (Alt+F4, which its
// title bar's close button also sends) of the plug-in window, of its merge options and of its
// "Processing and saving" panel is the plug-in's Cancel.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <fstream>

#include "testing/desktop_session.h"
#include "testing/tiff_fixture.h"

namespace vt::testing {
namespace {

const QString kHost = QStringLiteral(VT_APERTURE_HOST_PROGRAM);
const QString kPlugInTitle = QStringLiteral("Vantoral HDR Plug-In");

// The plug-in window alone, framed: its progress panel has gone with the end of the merge.
bool plugInWindowAlone(const DesktopWindows& ws) {
  const DesktopWindow* w = windowTitled(ws, kPlugInTitle);
  return w && w->framed && ws.size() == 1;
}

// The host's arguments for `versions` small versions in `dir`, each brighter than the one
// before, with the planned answers `plan`.
QStringList hostArguments(const TempDir& dir, const std::string& plan, int versions = 3) {
  QStringList arguments{QStringLiteral("--answers"), QString::fromStdString(dir.file("answers.txt"))};
  std::ofstream(dir.file("answers.txt")) << plan;
  for (int i = 0; i < versions; ++i) {
    const int w = 96, h = 64;
    TiffPage page = tiff_page(w, h, 3, 8);
    page.pixels.resize(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          page.pixels[(std::size_t(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::min(255, (x + y + 20 * c) * (i + 1) / 2));
    const std::string path = dir.file("v" + std::to_string(i) + ".tif");
    EXPECT_TRUE(write_tiff_fixture(path, page));
    arguments << QString::fromStdString(path);
  }
  return arguments;
}

// Activates `window` as a click on it would, presses Alt+F4 on it and waits for the host to
// end (for as long as a loaded machine's manager may take).
void altF4AndWaitForTheEnd(DesktopApp& host, unsigned window) {
  ASSERT_TRUE(host.activate(window));
  ASSERT_TRUE(host.keys({QStringLiteral("alt+F4")}));
  QElapsedTimer waited;
  waited.start();
  while (host.running() && waited.elapsed() < kDesktopManagerMs) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
}

// Alt+F4 on the window of the host titled `title` once it is shown and framed; then waits for
// the host to end.
void closeWithAltF4(DesktopApp& host, const QString& title) {
  const DesktopWindows ws = host.settle(
      [&](const DesktopWindows& shown) {
        const DesktopWindow* w = windowTitled(shown, title);
        return w && w->framed;
      },
      kDesktopManagerMs);
  const DesktopWindow* window = windowTitled(ws, title);
  ASSERT_TRUE(window && window->framed) << "host " << host.state() << ":" << describe(ws);
  altF4AndWaitForTheEnd(host, window->id);
}

// The plug-in's store the host kept.
QString storeOf(const DesktopApp& host) {
  return QFileInfo(QString::fromStdString(host.settingsFile())).absolutePath() + "/../vt_aperture_host/PlugInStore.conf";
}

TEST(PlugInDesktopTest, TheManagersCloseIsCancel) {
  ASSERT_FALSE(desktopWorkArea().isEmpty()) << "no X display with a window manager (run by scripts/desktop-tests)";
  TempDir dir;
  const QStringList arguments = hostArguments(dir, "modal Merge to HDR\n");
  ASSERT_FALSE(::testing::Test::HasFailure());
  DesktopApp host(kHost);
  ASSERT_TRUE(host.start(arguments));
  const DesktopWindows ws = host.settle(plugInWindowAlone, kDesktopManagerMs);
  const DesktopWindow* window = windowTitled(ws, kPlugInTitle);
  ASSERT_TRUE(window && plugInWindowAlone(ws)) << "host " << host.state() << ":" << describe(ws);
  altF4AndWaitForTheEnd(host, window->id);
  // The session was cancelled (the host ends once the plug-in has ended its session), with
  // the method stored as Cancel stores it.
  EXPECT_EQ(host.state(), "ended with exit code 0");
  const QString store = storeOf(host);
  ASSERT_TRUE(QFileInfo::exists(store)) << store.toStdString();
  QSettings stored(store, QSettings::IniFormat);
  EXPECT_EQ(stored.value("PreviousProcessingMethod").toInt(), 1);
  EXPECT_TRUE(stored.contains("PreviousProcessingPreset"));
}

// Alt+F4 on the plug-in's other windows, left to the desktop: on "Merge to HDR Options"
// (nothing merged: a merge would have left the host waiting on the plug-in window, and the
// options are not stored) and on the "Processing and saving" panel while Done renders. Each
// cancels the session (the host ends) and nothing comes into the library.
TEST(PlugInDesktopTest, TheManagersCloseOfTheOptionsOrTheProcessingPanelIsCancel) {
  ASSERT_FALSE(desktopWorkArea().isEmpty()) << "no X display with a window manager (run by scripts/desktop-tests)";
  const struct {
    const char* title;
    const char* plan;
    bool merged;
  } cases[] = {
      {"Merge to HDR Options", "wait modal\n", false},
      {"Processing and saving", "modal Merge to HDR\nwindow Done\nwait saving\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    TempDir dir;
    const QStringList arguments = hostArguments(dir, c.plan);
    ASSERT_FALSE(::testing::Test::HasFailure());
    DesktopApp host(kHost);
    ASSERT_TRUE(host.start(arguments));
    closeWithAltF4(host, QString::fromLatin1(c.title));
    EXPECT_EQ(host.state(), "ended with exit code 0");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("ApertureLibrary"))));
    QSettings stored(storeOf(host), QSettings::IniFormat);
    EXPECT_EQ(stored.contains("PreprocessingSettings"), c.merged);
  }
}

// Alt+F4, left to the desktop, on the single photo's noise question, or on the plug-in window
// while that question or the bracket's "Merge to HDR Options" is up: the session is cancelled
// (the host ends), nothing is converted, merged or imported.
TEST(PlugInDesktopTest, TheManagersCloseDuringTheStartsQuestionIsCancel) {
  ASSERT_FALSE(desktopWorkArea().isEmpty()) << "no X display with a window manager (run by scripts/desktop-tests)";
  const QString noise = QStringLiteral("Do you want to reduce noise?");
  const struct {
    QString closed;
    QString shown;
    int versions;
  } cases[] = {
      {noise, noise, 1},
      {kPlugInTitle, noise, 1},
      {kPlugInTitle, QStringLiteral("Merge to HDR Options"), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.closed + " / " + c.shown).toStdString());
    TempDir dir;
    const QStringList arguments = hostArguments(dir, "wait modal\n", c.versions);
    ASSERT_FALSE(::testing::Test::HasFailure());
    DesktopApp host(kHost);
    ASSERT_TRUE(host.start(arguments));
    const DesktopWindows ws = host.settle(
        [&](const DesktopWindows& shown) {
          const DesktopWindow* q = windowTitled(shown, c.shown);
          const DesktopWindow* w = windowTitled(shown, kPlugInTitle);
          return q && q->framed && w && w->framed;
        },
        kDesktopManagerMs);
    const DesktopWindow* window = windowTitled(ws, c.closed);
    ASSERT_TRUE(window && window->framed) << "host " << host.state() << ":" << describe(ws);
    altF4AndWaitForTheEnd(host, window->id);
    EXPECT_EQ(host.state(), "ended with exit code 0");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("ApertureLibrary"))));
  }
}

}  // namespace
}  // namespace vt::testing
