#include "platform/screen.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace vt::platform {
namespace {

class ScreenOverride {
 public:
  ScreenOverride(QRect frame, QRect visible) { setScreenOverrideForTesting({{frame, visible}}); }
  ~ScreenOverride() { setScreenOverrideForTesting(std::nullopt); }
};

TEST(Screen, FramesOfTheMainScreenWithTheOriginAtTheBottomLeft) {
  // 1920 x 1080 with a 25-point bar at the top and a 55-point panel at the bottom.
  ScreenOverride screen(QRect(0, 0, 1920, 1080), QRect(0, 25, 1920, 1000));
  EXPECT_EQ(mainScreenFrame(), QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(mainScreenVisibleFrame(), QRectF(0, 55, 1920, 1000));
}

TEST(Screen, ConversionsBothWays) {
  struct Case {
    QRectF screen;     // main screen frame, Qt's coordinates
    QRectF topLeft;    // a window, Qt's coordinates
    QRectF bottomLeft; // the same window, origin at the screen's bottom left, y up
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, {10, 20, 300, 200}, {10, 860, 300, 200}},
      {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
      {{0, 0, 1440, 900}, {100, 700, 50, 200}, {100, 0, 50, 200}},
      // A second screen above the main one: negative y in Qt, beyond the height here.
      {{0, 0, 1440, 900}, {0, -800, 1280, 800}, {0, 900, 1280, 800}},
      // A main screen that does not start at Qt's origin.
      {{1280, 200, 800, 600}, {1300, 250, 100.5, 50.25}, {20, 499.75, 100.5, 50.25}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toBottomLeft(c.topLeft, c.screen), c.bottomLeft);
    EXPECT_EQ(toTopLeft(c.bottomLeft, c.screen), c.topLeft);
  }
}

// A frame is brought within the available area: shrunk to it when larger, then moved by the
// least distance; one already inside stays as it is.
TEST(Screen, FramesBroughtWithinTheAvailableArea) {
  const QRect area(0, 27, 1366, 713);  // a 27-point panel at the top
  const struct {
    QRect frame, within;
  } cases[] = {
      {{100, 100, 800, 600}, {100, 100, 800, 600}},
      {{5, -20, 1100, 758}, {5, 27, 1100, 713}},        // title bar above the screen, too tall
      {{40, 700, 1100, 900}, {40, 27, 1100, 713}},      // stored on a taller screen: off the bottom
      {{1000, 300, 800, 400}, {566, 300, 800, 400}},    // off the right edge
      {{-50, 100, 2000, 200}, {0, 100, 1366, 200}},     // wider than the area
  };
  for (const auto& c : cases) EXPECT_EQ(frameWithin(c.frame, area), c.within) << c.frame.x() << "," << c.frame.y();
}

// A cascade: the first frame at the area's top right of the window kept in view (as far as
// the frame fits), each next one a title bar lower and along, rightwards where the frames
// fit, else leftwards; a step that would leave the area starts that coordinate again.
TEST(Screen, CascadedFramesStayWithinTheAreaBesideTheWindowKeptInView) {
  const QRect area(0, 27, 1366, 713);
  const QRect start(5, 27, 600, 700);  // the window kept in view
  const struct {
    const char* what;
    QSize size;
    QRect keepClear;
    std::optional<QRect> previous;
    QPoint want;
  } cases[] = {
      {"first, nothing to keep clear", {400, 300}, {}, std::nullopt, {0, 27}},
      {"first, beside the window", {400, 300}, start, std::nullopt, {605, 27}},
      {"first, too wide to stand beside it", {1000, 300}, start, std::nullopt, {366, 27}},
      {"wider than the area", {2000, 300}, start, std::nullopt, {0, 27}},
      {"next, rightwards", {400, 300}, start, QRect(605, 27, 400, 300), {627, 49}},
      {"next, leftwards", {1000, 300}, start, QRect(366, 27, 1000, 300), {344, 49}},
      {"past the bottom: back to the top", {400, 300}, start, QRect(700, 430, 400, 300), {722, 27}},
      {"past the right edge: back to the first column", {400, 300}, start, QRect(966, 100, 400, 300), {605, 122}},
      {"past the left edge: back to the first column", {1000, 300}, start, QRect(10, 100, 1000, 300), {366, 122}},
  };
  for (const auto& c : cases) {
    const QRect r = cascadeFrame(c.size, area, c.keepClear, c.previous);
    EXPECT_EQ(r.topLeft(), c.want) << c.what << ": " << r.x() << "," << r.y();
    EXPECT_EQ(r.size(), c.size) << c.what;
  }
}

// Frames and inner areas: the inner area is the frame less the title bar and borders.
TEST(Screen, AWindowIsPlacedByItsFrame) {
  setFrameMarginsForTesting(QMargins(1, 28, 1, 1));
  QWidget window;
  setWindowFrame(&window, QRect(10, 0, 400, 300));
  EXPECT_EQ(window.geometry(), QRect(11, 28, 398, 271));
  EXPECT_EQ(frameOf(&window), QRect(10, 0, 400, 300));
  setFrameMarginsForTesting(std::nullopt);
}

// While a window manager maps and frames a window, the window system replays stale sizes and
// places (the window's first size, then its place inside the new frame, above and left of the
// screen's corner). The program must not fit the window on such a moment's place: the fit
// would put it at the screen's corner for good.
// (Here the frame is known only once the window is shown, so that the reports come after the
// while in which the program asks for its own place again: see the next test.)
TEST(Screen, SizesAndPlacesTheWindowSystemReportsAreNotFittedOver) {
  const ScreenOverride screen(QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 768));
  keepWindowsOnScreen(true);
  QWidget window;
  window.resize(500, 142);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  setFrameMarginsForTesting(QMargins(1, 20, 1, 1));
  setWindowFrame(&window, QRect(600, 300, 502, 163));
  QCoreApplication::processEvents();
  const QRect stale(-1, -20, 640, 480);
  // Set on the platform's window, the place comes back to the widget as the window system's
  // own report (spontaneous events), as a manager's replay does.
  window.windowHandle()->setGeometry(stale);
  const QRect reported = window.windowHandle()->geometry();
  ASSERT_LT(reported.top(), 0);
  QTest::qWait(50);  // the fits the program defers to the end of the moment
  EXPECT_EQ(window.windowHandle()->geometry(), reported) << "the program moved the window on a reported place";
  keepWindowsOnScreen(false);
  setFrameMarginsForTesting(std::nullopt);
}

// A window shown with its frame known is placed by it. While the manager frames it, the window
// system can report the window's place inside a new frame made at the screen's corner (the
// frame is moved into place afterwards; a stale size may come with it): the program asks for
// the window's own place and size again at once, so that the next resize does not send it to
// the corner. Any other place or size reported in that moment (the manager's own placement, a
// person's quick drag) is taken and kept, also after a later corner report.
TEST(Screen, OnlyThePlaceInsideANewFrameAtTheCornerIsNotTaken) {
  const ScreenOverride screen(QRect(0, 0, 1366, 768), QRect(0, 0, 1366, 768));
  setFrameMarginsForTesting(QMargins(1, 20, 1, 1));
  keepWindowsOnScreen(true);
  const QRect own(601, 320, 500, 142);
  const struct {
    const char* what;
    QRect reported;  // the inner area the window system reports
    QRect kept;      // the inner area the window has then
  } cases[] = {
      {"inside a new frame at the corner", {0, 0, 500, 142}, own},
      {"the frame's place inside it, with the first size", {-1, -20, 640, 480}, own},
      {"the inner area of a frame at the corner", {1, 20, 500, 142}, own},
      {"a place the manager gives", {201, 120, 500, 142}, {201, 120, 500, 142}},
      {"a place near the corner, clear of a new frame's", {30, 20, 500, 142}, {30, 20, 500, 142}},
      {"a size the manager gives", {601, 320, 390, 301}, {601, 320, 390, 301}},
  };
  for (const auto& c : cases) {
    QWidget window;
    window.resize(500, 142);
    setWindowFrame(&window, QRect(600, 300, 502, 163));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    ASSERT_EQ(frameOf(&window), QRect(600, 300, 502, 163)) << c.what;
    // Set on the platform's window, the place comes back to the widget as the window
    // system's own report (spontaneous events).
    window.windowHandle()->setGeometry(c.reported);
    QTest::qWait(50);
    EXPECT_EQ(window.geometry(), c.kept) << c.what;
    EXPECT_EQ(window.windowHandle()->geometry(), c.kept) << c.what;
    // A place taken is the window's own: a corner report after it is answered with it.
    if (c.kept != own) {
      window.windowHandle()->setGeometry(QRect(0, 0, 500, 142));
      QTest::qWait(50);
      EXPECT_EQ(window.geometry(), c.kept) << c.what << ", then the corner";
    }
    // The program's own moves and resizes are its own again.
    window.setGeometry(QRect(701, 420, 450, 142));
    QTest::qWait(50);
    EXPECT_EQ(window.windowHandle()->geometry(), QRect(701, 420, 450, 142)) << c.what;
  }
  keepWindowsOnScreen(false);
  setFrameMarginsForTesting(std::nullopt);
}

TEST(Screen, TheRealScreenWhenNotOverridden) {
  setScreenOverrideForTesting(std::nullopt);
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(mainScreenFrame(), QRectF(QPointF(0, 0), QSizeF(screen->geometry().size())));
  EXPECT_TRUE(mainScreenFrame().contains(mainScreenVisibleFrame()));
}

}  // namespace
}  // namespace vt::platform
