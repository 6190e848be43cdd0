// The settings slider: a left double-click restores the default and posts the notification;
// every other press is the slider's own.
#include "app/shell/VTSlider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QSignalSpy>

#include <vector>

#include "platform/notification_center.h"

namespace vt::app {
namespace {

using vt::platform::Notification;
using vt::platform::NotificationCenter;

class VTSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slider_.setRange(0, 100);
    slider_.setValue(40);
    slider_.resize(200, 30);
    slider_.show();
    NotificationCenter::defaultCenter().addObserver(this, VTSlider::kNotificationName, nullptr,
                                                    [this](const Notification& n) { posted_.push_back(n); });
  }
  void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }

  void send(QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons held) {
    const QPointF at(x, slider_.height() / 2);
    QMouseEvent e(type, at, slider_.mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(&slider_, &e);
  }
  // What the window system delivers for a double click: press, release, double-click, release.
  void doubleClick(int x, Qt::MouseButton button = Qt::LeftButton) {
    send(QEvent::MouseButtonPress, x, button, button);
    send(QEvent::MouseButtonRelease, x, button, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, x, button, button);
    send(QEvent::MouseButtonRelease, x, button, Qt::NoButton);
  }

  VTSlider slider_{Qt::Horizontal};
  std::vector<Notification> posted_;
};

TEST_F(VTSliderTest, DoubleClickWithoutADefaultMovesToZeroAndPosts) {
  send(QEvent::MouseButtonPress, 150, Qt::LeftButton, Qt::LeftButton);  // the first click: the slider's
  send(QEvent::MouseButtonRelease, 150, Qt::LeftButton, Qt::NoButton);
  QSignalSpy moved(&slider_, &QSlider::sliderMoved);
  send(QEvent::MouseButtonDblClick, 150, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 150, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(slider_.value(), 0);
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].object, &slider_);
  EXPECT_EQ(posted_[0].userInfo.value("sliderDefaultValue").toFloat(), 0.0f);
  EXPECT_EQ(posted_[0].userInfo.value("VTSliderID").value<void*>(), static_cast<void*>(&slider_));
  EXPECT_EQ(moved.count(), 0);   // no drag followed the double-click
  EXPECT_FALSE(slider_.isSliderDown());
}

TEST_F(VTSliderTest, DoubleClickRestoresTheDefaultWithoutEmittingSignals) {
  slider_.setDefaultValue(62.6f);
  QSignalSpy changed(&slider_, &QSlider::valueChanged);
  send(QEvent::MouseButtonDblClick, 20, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(slider_.value(), 63);
  EXPECT_EQ(changed.count(), 0);
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_FLOAT_EQ(posted_[0].userInfo.value("sliderDefaultValue").toFloat(), 62.6f);

  // A default outside the range stops at the nearer end.
  slider_.setDefaultValue(250.0f);
  send(QEvent::MouseButtonDblClick, 20, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(slider_.value(), 100);
  EXPECT_EQ(posted_.size(), 2u);
}

TEST_F(VTSliderTest, ThirdClickIsAnOrdinaryPressThatDrags) {
  slider_.setDefaultValue(0.0f);
  doubleClick(100);
  ASSERT_EQ(slider_.value(), 0);
  ASSERT_EQ(posted_.size(), 1u);
  // The third press lands on the handle (at the left end) and drags it to the right.
  send(QEvent::MouseButtonPress, 3, Qt::LeftButton, Qt::LeftButton);
  EXPECT_TRUE(slider_.isSliderDown());
  send(QEvent::MouseMove, 150, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 150, Qt::LeftButton, Qt::NoButton);
  EXPECT_GT(slider_.value(), 50);
  EXPECT_EQ(posted_.size(), 1u);
}

TEST_F(VTSliderTest, OtherButtonsDoNotRestoreTheDefault) {
  slider_.setDefaultValue(10.0f);
  send(QEvent::MouseButtonDblClick, 3, Qt::RightButton, Qt::RightButton);
  EXPECT_EQ(slider_.value(), 40);
  EXPECT_TRUE(posted_.empty());
}

}  // namespace
}  // namespace vt::app
