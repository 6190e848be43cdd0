// The plug-in's window under a real window manager (the desktop stage: Xvfb with openbox), in
// the stand-in host program run as a person runs it: the manager's close (Alt+F4, which its
// title bar's close button also sends) is the plug-in's Cancel.
#include <gtest/gtest.h>

#include <QCoreApplication>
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

TEST(PlugInDesktopTest, TheManagersCloseIsCancel) {
  ASSERT_FALSE(desktopWorkArea().isEmpty()) << "no X display with a window manager (run by scripts/desktop-tests)";
  TempDir dir;
  // Three small versions, each brighter than the one before.
  QStringList arguments{QStringLiteral("--answers"), QString::fromStdString(dir.file("answers.txt"))};
  std::ofstream(dir.file("answers.txt")) << "modal Merge to HDR\n";
  for (int i = 0; i < 3; ++i) {
    const int w = 96, h = 64;
    TiffPage page = tiff_page(w, h, 3, 8);
    page.pixels.resize(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          page.pixels[(std::size_t(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(std::min(255, (x + y + 20 * c) * (i + 1) / 2));
    const std::string path = dir.file("v" + std::to_string(i) + ".tif");
    ASSERT_TRUE(write_tiff_fixture(path, page));
    arguments << QString::fromStdString(path);
  }
  DesktopApp host(kHost);
  ASSERT_TRUE(host.start(arguments));
  const DesktopWindows ws = host.settle(plugInWindowAlone, 60000);
  const DesktopWindow* window = windowTitled(ws, kPlugInTitle);
  ASSERT_TRUE(window && plugInWindowAlone(ws)) << "host " << host.state() << ":" << describe(ws);
  ASSERT_TRUE(host.activate(window->id));
  ASSERT_TRUE(host.keys({QStringLiteral("alt+F4")}));
  QElapsedTimer waited;
  waited.start();
  while (host.running() && waited.elapsed() < 30000) {
    QCoreApplication::processEvents();
    QThread::msleep(20);
  }
  // The session was cancelled (the host ends once the plug-in has ended its session), with
  // the method stored as Cancel stores it.
  EXPECT_EQ(host.state(), "ended with exit code 0");
  const QString store =
      QFileInfo(QString::fromStdString(host.settingsFile())).absolutePath() + "/../vt_aperture_host/PlugInStore.conf";
  ASSERT_TRUE(QFileInfo::exists(store)) << store.toStdString();
  QSettings stored(store, QSettings::IniFormat);
  EXPECT_EQ(stored.value("PreviousProcessingMethod").toInt(), 1);
  EXPECT_TRUE(stored.contains("PreviousProcessingPreset"));
}

}  // namespace
}  // namespace vt::testing
