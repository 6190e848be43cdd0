// Where the real program's windows open under a real window manager (the desktop stage of
// ./test: Xvfb with openbox, at each of its screen sizes): the start window keeps its frame
// from one start to the next, documents opened one after another with File > Open (Ctrl+O)
// cascade from beside the start window, and a 32-bit image opened with the HDR viewer
// preference on opens beside its viewer; in the separate-windows mode of tone mapping, Finishing
// Touch after Process opens beside its result each time, and the Presets window reopens where
// it first opened, clear of the Adjustments window. Windows that store their place come back
// with the frame they closed with ("Load Bracketed Photos", "Merge to HDR Options", the start
// window after a change of mode and back); a place the manager gives a window just after it
// shows is kept. Frames are the manager's (_NET_FRAME_EXTENTS), read from the display; a
// failure names each window with its frame.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

#include <algorithm>
#include <map>
#include <optional>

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
        [&](const DesktopWindows& ws) { return ws.size() > before && desktopActiveWindow() != start.id; },
        kDesktopManagerMs, 200);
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

  // Waits until a framed window titled `prefix` is shown and still (nullopt: none came).
  std::optional<DesktopWindow> waitForWindow(DesktopApp& app, const QString& prefix,
                                             int timeoutMs = kDesktopManagerMs) {
    const DesktopWindows ws = app.settle(
        [&](const DesktopWindows& now) {
          const DesktopWindow* w = windowTitled(now, prefix);
          return w && w->framed;
        },
        timeoutMs, 300);
    const DesktopWindow* w = windowTitled(ws, prefix);
    if (!w || !w->framed) {
      ADD_FAILURE() << "no framed window \"" << prefix.toStdString() << "\" (program " << app.state()
                    << "):" << describe(ws);
      return std::nullopt;
    }
    return *w;
  }

  // Waits until window `id` has gone.
  static bool waitGone(DesktopApp& app, unsigned id) {
    const DesktopWindows ws = app.settle(
        [id](const DesktopWindows& now) {
          return std::none_of(now.begin(), now.end(), [id](const DesktopWindow& o) { return o.id == id; });
        },
        kDesktopManagerMs, 100);
    return std::none_of(ws.begin(), ws.end(), [id](const DesktopWindow& o) { return o.id == id; });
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

// "Load Bracketed Photos" (Ctrl+Shift+O) and "Merge to HDR Options" (the still-life bracket
// chosen with Browse..., then OK) opened twice in each of two starts and closed with Esc: each
// opens with one frame every time, the one it first opened with (the place each stores as it
// closes is the place it is given as it opens, not one title bar higher).
TEST_F(PlacementDesktopTest, MergeWindowsKeepOneFrameOverReopeningsAndStarts) {
  DesktopApp app(kProgram);
  app.writeSettings(kQuiet);
  std::map<QString, std::vector<DesktopWindow>> opened;
  for (int run = 1; run <= 2; ++run) {
    const DesktopWindow start = startProgram(app);
    for (int i = 1; i <= 2; ++i) {
      SCOPED_TRACE("start " + std::to_string(run) + ", opening " + std::to_string(i));
      EXPECT_TRUE(app.activate(start.id));
      EXPECT_TRUE(app.keys({QStringLiteral("ctrl+shift+o")}));
      const std::optional<DesktopWindow> load = waitForWindow(app, QStringLiteral("Load Bracketed Photos"));
      ASSERT_TRUE(load);
      opened[load->title].push_back(*load);
      // Browse... opens the panel over the dialog: the bracket's folder, then its three photos.
      EXPECT_TRUE(app.keys({QStringLiteral("alt+b")}));
      app.settle([&](const DesktopWindows&) { return desktopActiveWindow() != load->id; }, kDesktopManagerMs, 200);
      EXPECT_TRUE(app.type(QStringLiteral(VT_DATA_DIR "/bracket_stilllife/")));
      EXPECT_TRUE(app.keys({QStringLiteral("Return")}));
      EXPECT_TRUE(app.type(QStringLiteral("\"ev+0.tif\" \"ev-3.tif\" \"ev-6.tif\"")));
      EXPECT_TRUE(app.keys({QStringLiteral("Return")}));
      app.settle([&](const DesktopWindows&) { return desktopActiveWindow() == load->id; }, kDesktopManagerMs, 200);
      EXPECT_TRUE(app.keys({QStringLiteral("alt+o")}));
      const std::optional<DesktopWindow> options = waitForWindow(app, QStringLiteral("Merge to HDR Options"));
      ASSERT_TRUE(options);
      opened[options->title].push_back(*options);
      if (run == 2 && i == 2) saveDesktopShot("merge-options-reopened");
      EXPECT_TRUE(app.keys({QStringLiteral("Escape")}));
      EXPECT_TRUE(waitGone(app, options->id)) << "Esc left " << describe(*options) << " open";
    }
    ASSERT_TRUE(app.stop());
  }
  ASSERT_EQ(opened.size(), 2u);
  for (const auto& [title, frames] : opened) {
    ASSERT_EQ(frames.size(), 4u) << title.toStdString();
    for (size_t i = 0; i < frames.size(); ++i) {
      expectWithinArea(frames[i], "opening " + std::to_string(i + 1));
      EXPECT_EQ(frames[i].frame, frames[0].frame) << "opening " << i + 1 << ": " << describe(frames[i])
                                                  << "; first: " << describe(frames[0]);
    }
  }
}

// Advanced mode, then Guided mode again, chosen in the start window's mode buttons: the start
// window has the frame it had before, and so at the next start.
TEST_F(PlacementDesktopTest, ModeChangedAndBackLeavesTheStartWindowsFrame) {
  DesktopApp app(kProgram);
  app.writeSettings(kQuiet);
  const DesktopWindow before = startProgram(app);
  // The mode buttons are the last row of the window: Advanced at its bottom, Guided above it;
  // the click goes to the radio button's ring.
  const auto modeButton = [](const DesktopWindow& w, bool advanced) {
    return QPoint(w.inner.left() + 19, w.inner.bottom() - (advanced ? 22 : 44));
  };
  EXPECT_TRUE(app.activate(before.id));
  EXPECT_TRUE(app.click(modeButton(before, true)));
  const std::optional<DesktopWindow> palette = waitForWindow(app, QStringLiteral("Workflow Shortcuts"));
  ASSERT_TRUE(palette) << "the click on Advanced mode did not make the palette";
  EXPECT_EQ(palette->frame.topLeft(), before.frame.topLeft()) << describe(*palette) << "; before: " << describe(before);
  EXPECT_TRUE(app.click(modeButton(*palette, false)));
  const std::optional<DesktopWindow> back = waitForWindow(app, kStartTitle);
  ASSERT_TRUE(back) << "the click on Guided mode did not make the start window";
  EXPECT_EQ(back->frame, before.frame) << "after Advanced, then Guided: " << describe(*back)
                                       << "; before: " << describe(before);
  saveDesktopShot("start-window-after-advanced-then-guided");
  ASSERT_TRUE(app.stop());
  const DesktopWindow next = startProgram(app);
  EXPECT_EQ(next.frame, before.frame) << "the next start: " << describe(next) << "; before: " << describe(before);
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

// "Open 32-bit images with the HDR viewer" on, three 32-bit images opened one after another:
// each opens with its viewer against its left side, at three places a title bar apart, each
// within the work area and none (nor its viewer) over the start window's title bar and menu
// where the area has room beside them.
TEST_F(PlacementDesktopTest, HdrImagesOpenedWithTheViewerCascade) {
  DesktopApp app(kProgram);
  app.writeSettings(std::string(kQuiet) + "ShowHDRViewer=YES\n");
  const DesktopWindow start = startProgram(app);
  std::vector<DesktopWindow> docs;
  for (const char* file : {"/hdr/Tigers.hdr", "/hdr/Desk.exr", "/hdr/StillLife.exr"}) {
    SCOPED_TRACE(file);
    const DesktopWindow opened = openWithKeys(app, start, QStringLiteral(VT_DATA_DIR) + QString::fromLatin1(file));
    const DesktopWindows ws = app.settle([&](const DesktopWindows& now) {
      const DesktopWindow* v = windowTitled(now, QStringLiteral("HDR Viewer"));
      return v && v->framed && windowTitled(now, opened.title);
    });
    const DesktopWindow* viewer = windowTitled(ws, QStringLiteral("HDR Viewer"));
    const DesktopWindow* image = windowTitled(ws, opened.title);
    ASSERT_TRUE(viewer && image) << describe(ws);
    const DesktopWindow doc = *image;
    docs.push_back(doc);
    expectWithinArea(doc, "document");
    expectWithinArea(*viewer, "HDR viewer");
    EXPECT_EQ(viewer->frame.right() + 1, doc.frame.left()) << describe(ws);
    EXPECT_EQ(viewer->frame.top(), doc.frame.top()) << describe(ws);
    if (startWindowHead(start).right() + viewer->frame.width() + doc.frame.width() < area_.right()) {
      for (const DesktopWindow* w : {&doc, viewer})
        EXPECT_FALSE(w->frame.intersects(startWindowHead(start)))
            << describe(*w) << " covers the start window's title bar and menu: " << describe(start);
    }
  }
  const DesktopWindows all = app.windows();
  for (size_t i = 1; i < docs.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      EXPECT_NE(docs[i].frame.topLeft(), docs[j].frame.topLeft()) << describe(all);
  saveDesktopShot("hdr-images-with-viewer");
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
      kDesktopManagerMs, 200);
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
      kDesktopManagerMs, 100);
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
        kDesktopManagerMs, 300);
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
               kDesktopManagerMs, 100);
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
        kDesktopManagerMs, 300);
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

// Separate windows: Finishing Touch moved by the window manager 0.3 s after it shows (as a
// manager's rule or a quick drag moves it) stays where it was moved; the program holds a
// window's place only against the report of the manager's new frame at the screen's corner.
TEST_F(PlacementDesktopTest, FinishingTouchMovedJustAfterItShowsStaysMoved) {
  DesktopApp app(kProgram);
  startInSeparateWindowsWithTigers(app);
  const DesktopWindows tm = openToneMapping(app);
  const DesktopWindow* adjustments = windowTitled(tm, QStringLiteral("Adjustments"));
  ASSERT_TRUE(adjustments) << describe(tm);
  EXPECT_TRUE(app.activate(adjustments->id));
  EXPECT_TRUE(app.keys({QStringLiteral("alt+r")}));
  // Shown: the manager lists it.
  QElapsedTimer waited, shown;
  waited.start();
  std::optional<DesktopWindow> touch;
  while (!touch && waited.elapsed() < kDesktopManagerMs) {
    const DesktopWindows now = app.windows();
    if (const DesktopWindow* t = windowTitled(now, QStringLiteral("Finishing Touch"))) {
      touch = *t;
      shown.start();
    } else {
      QTest::qWait(10);
    }
  }
  ASSERT_TRUE(touch) << "Process opened no Finishing Touch:" << describe(app.windows());
  QTest::qWait(std::max<int>(0, 300 - int(shown.elapsed())));
  const QPoint to = area_.topLeft() + QPoint(40, 60);
  ASSERT_TRUE(app.moveWindow(touch->id, to));
  // Still well past the moment the program holds a new window's place (a second).
  const DesktopWindows ws = app.settle(
      [](const DesktopWindows& now) {
        const DesktopWindow* t = windowTitled(now, QStringLiteral("Finishing Touch"));
        return t && t->framed;
      },
      kDesktopManagerMs, 1500);
  const DesktopWindow* moved = windowTitled(ws, QStringLiteral("Finishing Touch"));
  ASSERT_TRUE(moved) << describe(ws);
  // The manager puts the frame's corner or the inner area's there, as the window's gravity asks.
  EXPECT_TRUE(moved->frame.topLeft() == to || moved->inner.topLeft() == to)
      << describe(*moved) << " is not where the manager moved it, " << to.x() << "," << to.y() << "; all:"
      << describe(ws);
}

}  // namespace
}  // namespace vt::testing
