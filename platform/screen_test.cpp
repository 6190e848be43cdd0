#include "platform/screen.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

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

TEST(Screen, TheRealScreenWhenNotOverridden) {
  setScreenOverrideForTesting(std::nullopt);
  const QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(mainScreenFrame(), QRectF(QPointF(0, 0), QSizeF(screen->geometry().size())));
  EXPECT_TRUE(mainScreenFrame().contains(mainScreenVisibleFrame()));
}

}  // namespace
}  // namespace vt::platform
