// Where the real program's windows open under a real window manager (the desktop stage of
// ./test: Xvfb with openbox, at each of its screen sizes): the start window keeps its frame
// from one start to the next, documents opened one after another with File > Open (Ctrl+O)
// cascade from beside the start window, and a 32-bit image opened with the HDR viewer
// preference on opens beside its viewer; in the separate-windows mode of tone mapping, Finishing
// Touch after Process opens beside its result each time, and the Presets window reopens where
// it first opened, clear of the Adjustments window. Frames are the manager's (_NET_FRAME_EXTENTS), read
// from the display; a failure names each window with its frame.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>

#include "testing/desktop_session.h"

namespace vt::testing {
namespace {

const QString kProgram = QStringLiteral(VT_VANTORALPRO_PROGRAM);
const QString kStartTitle = QStringLiteral("Vantoral Pro");  // the guided start window's title, then its version
// The list of what is new stays closed: these tests are about where the windows go.
constexpr const char* kQuiet = "ShowUpdateList=NO\n";

bool startWindowFramed(const DesktopWindows& ws) {
  const DesktopWindow* s = windowTitled(ws, kStartTitle);
  return s && s->framed;
}

// The start window's title bar and menu row at its left, where its window menu and the
// first menu titles are: the part a window opened over it must leave in view.
QRect startWindowHead(const DesktopWindow& start) {
  const int titleBar = start.inner.top() - start.frame.top();
  return QRect(start.frame.topLeft(), QSize(start.frame.width() / 3, 2 * titleBar));
}

class PlacementDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    area_ = desktopWorkArea();
    ASSERT_FALSE(area_.isEmpty()) << "no X display with a window manager (run by scripts/desktop-tests)";
  }

  // Starts the program and waits until its start window is framed and still.
  DesktopWindow startProgram(DesktopApp& app, const QStringList& arguments = {}) {
    EXPECT_TRUE(app.start(arguments));
    const DesktopWindows ws = app.settle(startWindowFramed);
    const DesktopWindow* s = windowTitled(ws, kStartTitle);
    EXPECT_TRUE(s && s->framed) << "the start window did not open framed (program " << app.state()
                                << "):" << describe(ws);
    return s ? *s : DesktopWindow{};
  }

  // File > Open with the keyboard: Ctrl+O over the start window, the file's path typed into
  // the open panel, Return; waits until the document's window is framed and still.
  DesktopWindow openWithKeys(DesktopApp& app, const DesktopWindow& start, const QString& path) {
    const QString name = QFileInfo(path).fileName() + QStringLiteral(" @");
    const size_t before = app.windows().size();
    EXPECT_TRUE(app.activate(start.id));
    EXPECT_TRUE(app.keys({QStringLiteral("ctrl+o")}));
    const DesktopWindows withPanel = app.settle(
        [&](const DesktopWindows& ws) { return ws.size() > before && desktopActiveWindow() != start.id; }, 10000, 200);
    EXPECT_GT(withPanel.size(), before) << "Ctrl+O opened no panel:" << describe(withPanel);
    EXPECT_TRUE(app.type(path));
    EXPECT_TRUE(app.keys({QStringLiteral("Return")}));
    const DesktopWindows ws = app.settle([&](const DesktopWindows& now) {
      const DesktopWindow* d = windowTitled(now, name);
      return d && d->framed && now.size() >= before + 1;
    });
    const DesktopWindow* d = windowTitled(ws, name);
    EXPECT_TRUE(d && d->framed) << path.toStdString() << " opened no framed window:" << describe(ws);
    return d ? *d : DesktopWindow{};
  }

  void expectWithinArea(const DesktopWindow& w, const std::string& when) {
    EXPECT_TRUE(area_.contains(w.frame)) << when << ": " << describe(w) << " is not within the work area "
                                         << geometryText(area_);
  }

  QRect area_;
};

// Fresh settings: the start window's frame at the first start is its frame at the second and
// third (the size stored at the end of a run is the size restored, nothing added twice), and
// lies within the work area each time.
TEST_F(PlacementDesktopTest, StartWindowKeepsItsFrameOverThreeStarts) {
  DesktopApp app(kProgram);
  std::vector<DesktopWindow> starts;
  for (int i = 1; i <= 3; ++i) {
    starts.push_back(startProgram(app));
    expectWithinArea(starts.back(), "start " + std::to_string(i));
    ASSERT_TRUE(app.stop());
  }
  EXPECT_EQ(starts[0].frame.top(), area_.top()) << describe(starts[0]);
  for (int i = 1; i < 3; ++i)
    EXPECT_EQ(starts[i].frame, starts[0].frame) << "start " << i + 1 << ": " << describe(starts[i])
                                                 << "; first start: " << describe(starts[0]);
}

// A start window stored as wide and tall as the whole work area opens as the work area, and
// so again at the next start.
TEST_F(PlacementDesktopTest, StartWindowStoredAsTheWholeAreaOpensAsTheArea) {
  DesktopApp app(kProgram);
  const int top = desktopScreen().height() - area_.top();  // the stored top edge counts from the bottom
  app.writeSettings(std::string(kQuiet) + "InterfaceGuidedModeWinRect=@Json([" + std::to_string(area_.left()) + "," +
                    std::to_string(top) + "," + std::to_string(area_.width()) + "," +
                    std::to_string(area_.height()) + "])\n");
  for (int i = 1; i <= 2; ++i) {
    const DesktopWindow start = startProgram(app);
    EXPECT_EQ(start.frame, area_) << "start " << i << ": " << describe(start) << "; work area "
                                  << geometryText(area_);
    ASSERT_TRUE(app.stop());
  }
}

// graf1.png, Tigers.hdr and Desk.exr opened one after another: three places, each a title
// bar lower than the one before, within the work area; none over the start window's title
// bar and menu, and the first clear of the start window where the area holds both side by side.
TEST_F(PlacementDesktopTest, DocumentsOpenedOneAfterAnotherCascade) {
  DesktopApp app(kProgram);
  app.writeSettings(kQuiet);
  const DesktopWindow start = startProgram(app);
  std::vector<DesktopWindow> docs;
  for (const char* file : {"/align/graf1.png", "/hdr/Tigers.hdr", "/hdr/Desk.exr"})
    docs.push_back(openWithKeys(app, start, QStringLiteral(VT_DATA_DIR) + QString::fromLatin1(file)));
  const DesktopWindows all = app.windows();
  for (const DesktopWindow& d : docs) {
    expectWithinArea(d, "document");
    EXPECT_FALSE(d.frame.intersects(startWindowHead(start)))
        << describe(d) << " covers the start window's title bar and menu: " << describe(start);
  }
  for (size_t i = 1; i < docs.size(); ++i) {
    EXPECT_GT(docs[i].frame.top(), docs[i - 1].frame.top())
        << describe(docs[i]) << " is not below " << describe(docs[i - 1]) << "; all:" << describe(all);
    EXPECT_NE(docs[i].frame.topLeft(), docs[i - 1].frame.topLeft()) << describe(all);
  }
  if (start.frame.width() + docs[0].frame.width() <= area_.width()) {
    EXPECT_FALSE(docs[0].frame.intersects(start.frame))
        << describe(docs[0]) << " covers the start window " << describe(start) << " though the area "
        << geometryText(area_) << " holds both";
  }
}

// "Open 32-bit images with the HDR viewer" on: the image opens beside its viewer, the viewer
// against its left side, neither covering the other, and the start window below the viewer;
// opened with File > Open, and from the command line as the program starts.
TEST_F(PlacementDesktopTest, HdrImageOpensBesideItsViewer) {
  const QString tigers = QStringLiteral(VT_DATA_DIR "/hdr/Tigers.hdr");
  for (const bool atLaunch : {false, true}) {
    SCOPED_TRACE(atLaunch ? "opened from the command line" : "opened with Ctrl+O");
    DesktopApp app(kProgram);
    app.writeSettings(std::string(kQuiet) + "ShowHDRViewer=YES\n");
    const DesktopWindow start = startProgram(app, atLaunch ? QStringList{tigers} : QStringList{});
    if (!atLaunch) openWithKeys(app, start, tigers);
    const DesktopWindows ws = app.settle([](const DesktopWindows& now) {
      const DesktopWindow* v = windowTitled(now, QStringLiteral("HDR Viewer"));
      const DesktopWindow* i = windowTitled(now, QStringLiteral("Tigers.hdr @"));
      return v && v->framed && i && i->framed;
    });
    const DesktopWindow* viewer = windowTitled(ws, QStringLiteral("HDR Viewer"));
    ASSERT_NE(viewer, nullptr) << describe(ws);
    const DesktopWindow* image = windowTitled(ws, QStringLiteral("Tigers.hdr @"));
    ASSERT_NE(image, nullptr) << describe(ws);
    expectWithinArea(*viewer, "HDR viewer");
    expectWithinArea(*image, "image");
    EXPECT_FALSE(viewer->frame.intersects(image->frame))
        << describe(*image) << " and its viewer " << describe(*viewer) << " overlap";
    EXPECT_LE(viewer->frame.right(), image->frame.left()) << describe(ws);
    EXPECT_EQ(viewer->frame.top(), image->frame.top()) << describe(ws);
    // The start window lies below the viewer: it hides none of its loupe and read-outs.
    EXPECT_TRUE(stackedAbove(viewer->id, start.id))
        << describe(*viewer) << " lies below the start window " << describe(start);
  }
}

// Starts the program in the separate-windows mode with Tigers.hdr and waits for its window.
void startInSeparateWindowsWithTigers(DesktopApp& app) {
  app.writeSettings(std::string(kQuiet) + "InterfaceMode=1\n");
  EXPECT_TRUE(app.start({QStringLiteral(VT_DATA_DIR "/hdr/Tigers.hdr")}));
  const DesktopWindows ws = app.settle([](const DesktopWindows& now) {
    const DesktopWindow* i = windowTitled(now, QStringLiteral("Tigers.hdr @"));
    return i && i->framed;
  });
  EXPECT_TRUE(windowTitled(ws, QStringLiteral("Tigers.hdr @"))) << "Tigers.hdr opened no window (program "
                                                                << app.state() << "):" << describe(ws);
}

// The separate-windows mode of tone mapping on Tigers.hdr, opened with Process > Tone Map
// from the image window: waits until the Adjustments, Preview and Presets windows are framed.
DesktopWindows openToneMapping(DesktopApp& app) {
  const DesktopWindows before = app.windows();
  const DesktopWindow* image = windowTitled(before, QStringLiteral("Tigers"));
  EXPECT_TRUE(image) << "no image window:" << describe(before);
  if (!image) return before;
  EXPECT_TRUE(app.activate(image->id));
  EXPECT_TRUE(app.keys({QStringLiteral("alt+p"), QStringLiteral("t")}));
  const DesktopWindows ws = app.settle(
      [](const DesktopWindows& now) {
        for (const char* title : {"Adjustments", "Preview", "Presets"}) {
          const DesktopWindow* w = windowTitled(now, QString::fromLatin1(title));
          if (!w || !w->framed) return false;
        }
        return true;
      },
      10000, 200);
  EXPECT_TRUE(windowTitled(ws, QStringLiteral("Presets"))) << "tone mapping opened no Presets window:" << describe(ws);
  return ws;
}

// Closes window `w` with Ctrl+W and waits until it has gone.
void closeWithKeys(DesktopApp& app, const DesktopWindow& w) {
  EXPECT_TRUE(app.activate(w.id));
  EXPECT_TRUE(app.keys({QStringLiteral("ctrl+w")}));
  const DesktopWindows ws = app.settle(
      [&](const DesktopWindows& now) {
        return std::none_of(now.begin(), now.end(), [&](const DesktopWindow& o) { return o.id == w.id; });
      },
      5000, 100);
  EXPECT_FALSE(windowTitled(ws, w.title)) << "Ctrl+W left " << describe(w) << " open";
}

// Separate windows: Process (Alt+R in the Adjustments window) opens the result with Finishing
// Touch beside it, overlapping the result's right edge by 20 and 10 below its top (no place
// of its own stored), five times over (the tone mapping undone and opened again each time):
// never at the corner, never elsewhere.
// Under openbox its place could read, just after the show, as the screen's corner (the
// manager frames a window in a new frame made there and moves the frame afterwards), and the
// resize that follows the show then sent it there.
TEST_F(PlacementDesktopTest, FinishingTouchAfterProcessOpensBesideTheResult) {
  DesktopApp app(kProgram);
  startInSeparateWindowsWithTigers(app);
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const DesktopWindows tm = openToneMapping(app);
    const DesktopWindow* adjustments = windowTitled(tm, QStringLiteral("Adjustments"));
    ASSERT_TRUE(adjustments) << describe(tm);
    EXPECT_TRUE(app.activate(adjustments->id));
    EXPECT_TRUE(app.keys({QStringLiteral("alt+r")}));
    const DesktopWindows ws = app.settle(
        [](const DesktopWindows& now) {
          const DesktopWindow* f = windowTitled(now, QStringLiteral("Finishing Touch"));
          const DesktopWindow* r = windowTitled(now, QStringLiteral("Tigers_tonemapped @"));
          return f && f->framed && r && r->framed && !windowTitled(now, QStringLiteral("Adjustments"));
        },
        10000, 300);
    const DesktopWindow* touch = windowTitled(ws, QStringLiteral("Finishing Touch"));
    const DesktopWindow* result = windowTitled(ws, QStringLiteral("Tigers_tonemapped @"));
    if (round == 1) saveDesktopShot("finishing-touch");
    ASSERT_TRUE(touch && result) << "Process opened no Finishing Touch beside its result:" << describe(ws);
    expectWithinArea(*touch, "Finishing Touch");
    EXPECT_NE(touch->frame.topLeft(), area_.topLeft()) << describe(*touch) << " opened at the corner:" << describe(ws);
    const QPoint expected(std::max(area_.left(), result->frame.right() + 1 - (touch->frame.width() - 20)),
                          std::max(area_.top(), result->frame.top() + 10));
    EXPECT_EQ(touch->frame.topLeft(), expected)
        << describe(*touch) << " is not beside its result " << describe(*result) << "; all:" << describe(ws);
    closeWithKeys(app, *touch);
    // The tone mapping undone: the image is Tigers.hdr again, ready for the next round.
    EXPECT_TRUE(app.activate(result->id));
    EXPECT_TRUE(app.keys({QStringLiteral("ctrl+z")}));
    app.settle([](const DesktopWindows& now) { return windowTitled(now, QStringLiteral("Tigers.hdr @")) != nullptr; },
               5000, 100);
  }
}

// Separate windows: the Presets window closed (Ctrl+W) and reopened with Process > Preset
// Thumbnails five times opens each time where tone mapping first opened it, within the work
// area, never at the corner and over none of the Adjustments window.
TEST_F(PlacementDesktopTest, PresetsWindowReopensWhereItFirstOpened) {
  DesktopApp app(kProgram);
  startInSeparateWindowsWithTigers(app);
  const DesktopWindows tm = openToneMapping(app);
  const DesktopWindow* adjustments = windowTitled(tm, QStringLiteral("Adjustments"));
  const DesktopWindow* first = windowTitled(tm, QStringLiteral("Presets"));
  ASSERT_TRUE(adjustments && first) << describe(tm);
  DesktopWindow presets = *first;
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("reopening " + std::to_string(round));
    closeWithKeys(app, presets);
    EXPECT_TRUE(app.activate(adjustments->id));
    EXPECT_TRUE(app.keys({QStringLiteral("alt+p"), QStringLiteral("h")}));
    const DesktopWindows ws = app.settle(
        [](const DesktopWindows& now) {
          const DesktopWindow* p = windowTitled(now, QStringLiteral("Presets"));
          return p && p->framed;
        },
        5000, 300);
    const DesktopWindow* again = windowTitled(ws, QStringLiteral("Presets"));
    ASSERT_TRUE(again) << "Process > Preset Thumbnails opened no Presets window:" << describe(ws);
    presets = *again;
    expectWithinArea(presets, "Presets");
    EXPECT_NE(presets.frame.topLeft(), area_.topLeft()) << describe(presets) << " opened at the corner:" << describe(ws);
    EXPECT_FALSE(presets.frame.intersects(adjustments->frame))
        << describe(presets) << " covers the Adjustments window " << describe(*adjustments);
    EXPECT_EQ(presets.frame, first->frame) << describe(presets) << " is not where it first opened: " << describe(*first);
  }
}

}  // namespace
}  // namespace vt::testing
