// The settings model driven through real widgets: a VTSlider with its text field and a
// check box, bound by the Qt binding, under mouse drags, arrow keys, typing and clicks.
#include "app/tonemap/qt/setting_control_widgets.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <memory>

#include "testing/qt_user_folders.h"

namespace vt::app::tonemap {
namespace {

// initStyleOption is protected in QSlider, so finding the handle takes a subclass. The drag has to
// start on the handle itself.
class TestSlider : public vt::app::VTSlider {
 public:
  using VTSlider::VTSlider;
  QPoint handleCenter() const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this).center();
  }
};

// Delivered to the widget at once, without the queue. `button` is the one that changed and
// `buttons` those held afterwards: a drag's move has none and left, its release left and none.
void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Several passes, so that events posted while an earlier pass runs are served too.
void runQueue() {
  for (int k = 0; k < 3; ++k) QApplication::processEvents();
}

// The format of a field bound with the default two decimals: 70 reads "70.00".
QString shown(double v) { return QLocale::c().toString(v, 'f', 2); }

// Binds slots 1, 3 and 15 of method 1, none of them a temperature row, so the sliders and fields
// report through controlAction. After SetUp the strength is 70 and the history holds one entry,
// from which the tests count.
class SettingBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(400, 200);
    strength = new TestSlider(Qt::Horizontal, &window);
    strength->setObjectName("sldStrength");
    strength->setRange(0, 100);
    strength->setGeometry(10, 10, 220, 24);
    strengthField = new QLineEdit(&window);
    strengthField->setGeometry(240, 10, 80, 24);
    white = new TestSlider(Qt::Horizontal, &window);
    white->setRange(0, 100);
    white->setGeometry(10, 50, 220, 24);
    whiteField = new QLineEdit(&window);
    whiteField->setGeometry(240, 50, 80, 24);
    pano = new QCheckBox("360", &window);
    pano->setGeometry(10, 90, 100, 24);

    panel = std::make_unique<SettingsAdjustments>();
    panel->setNibType(0);
    bindSliderRow(*panel, 1, 1, strength, strengthField, "Strength");
    bindSliderRow(*panel, 1, 3, white, whiteField, "WhitePoint");
    bindCheckBoxRow(*panel, 1, 15, pano, "360image");
    // The default comes before the initial values are built and shown; 70 is both the strength the
    // tests start from and the one a double click brings back.
    strength->setDefaultValue(70);
    panel->buildInitialSettingValuesDico();
    panel->handleBulkSettingsUpdateForMethod(1, true);
    panel->setIsInit(false);
    window.show();
    // An assertion that fails in SetUp keeps the test body from running on a window that never
    // appeared.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  float stored(int slot) const { return panel->settingsForMethod(1).value()[slot]; }
  size_t entries() const { return panel->doneHistory().size(); }

  vt::testing::ScopedUserFolders folders;
  QWidget window;
  TestSlider* strength = nullptr;
  TestSlider* white = nullptr;
  QLineEdit* strengthField = nullptr;
  QLineEdit* whiteField = nullptr;
  QCheckBox* pano = nullptr;
  // Declared last and so destroyed first: the model and its connections go while the widgets still
  // exist.
  std::unique_ptr<SettingsAdjustments> panel;
};

TEST_F(SettingBindingTest, ADragStoresOneChangeWhenReleased) {
  ASSERT_EQ(strength->value(), 70);
  ASSERT_EQ(strengthField->text(), shown(70));
  ASSERT_EQ(entries(), 1u);
  const QPoint start = strength->handleCenter();
  sendMouse(strength, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  ASSERT_TRUE(strength->isSliderDown());
  QPoint at = start;
  for (int dx : {-20, -40, -60, -80}) {
    // Measured from the start, not from the last move: the pointer ends 80 pixels to the left, not
    // 200.
    at = start + QPoint(dx, 0);
    sendMouse(strength, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    runQueue();
    EXPECT_EQ(strengthField->text(), shown(strength->value())) << dx;
    // While the knob is held the field follows, but the stored value and the history stay as they
    // were.
    EXPECT_EQ(stored(1), 70.0f) << dx;
    EXPECT_EQ(entries(), 1u) << dx;
  }
  // Makes sure the drag moved the slider at all; otherwise the checks after the release would
  // prove little.
  EXPECT_LT(strength->value(), 70);
  sendMouse(strength, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
  runQueue();
  EXPECT_EQ(entries(), 2u);
  EXPECT_EQ(stored(1), static_cast<float>(strength->value()));
  EXPECT_EQ(vt::platform::Preferences::standard().dataForKey("LastSettingsMethod1"), panel->storedBlock(1));
}

TEST_F(SettingBindingTest, EachArrowKeyStepStoresOneChange) {
  strength->setFocus();
  for (int step = 1; step <= 2; ++step) {
    QTest::keyClick(strength, Qt::Key_Right);
    // Checked before the queue runs: the field follows the key at once, while the stored change is
    // awaited from the queue.
    EXPECT_EQ(strengthField->text(), shown(70 + step));
    runQueue();
    EXPECT_EQ(entries(), 1u + step);
    EXPECT_EQ(stored(1), 70.0f + step);
  }
  // One more run shows that no late second change was waiting: two steps on top of the starting
  // entry make three.
  runQueue();
  EXPECT_EQ(entries(), 3u);
}

TEST_F(SettingBindingTest, TypedWhiteBeyondTheSliderSnapsToItsMaximum) {
  whiteField->setFocus();
  // Selecting the old text makes the typed keys replace it rather than add to it.
  whiteField->selectAll();
  QTest::keyClicks(whiteField, "50");
  QTest::keyClick(whiteField, Qt::Key_Return);
  // The 50 is cut to this setting's maximum of 10, which stands at the slider's 100; slider, field
  // and store must agree after a single entry.
  EXPECT_FLOAT_EQ(stored(3), 10.0f);
  EXPECT_EQ(white->value(), 100);
  EXPECT_EQ(whiteField->text(), shown(10));
  EXPECT_EQ(entries(), 2u);
  // Leaving the field without editing it again is no entry.
  strength->setFocus();
  runQueue();
  EXPECT_EQ(entries(), 2u);
  // Text that is no number is refused: the field shows the stored value again.
  whiteField->setFocus();
  whiteField->selectAll();
  QTest::keyClicks(whiteField, "abc");
  QTest::keyClick(whiteField, Qt::Key_Return);
  EXPECT_FLOAT_EQ(stored(3), 10.0f);
  EXPECT_EQ(whiteField->text(), shown(10));
  EXPECT_EQ(entries(), 2u);
}

TEST_F(SettingBindingTest, DoubleClickRestoresTheDefaultAndCheckBoxStoresItsState) {
  strength->setFocus();
  // Moves to 69 first, so that restoring the default has something to change.
  QTest::keyClick(strength, Qt::Key_Left);
  runQueue();
  ASSERT_EQ(stored(1), 69.0f);
  const size_t before = entries();
  QTest::mouseDClick(strength, Qt::LeftButton, {}, strength->handleCenter());
  runQueue();
  EXPECT_EQ(stored(1), 70.0f);
  EXPECT_EQ(strength->value(), 70);
  EXPECT_EQ(strengthField->text(), shown(70));
  // The presses and releases within the double click add no entries of their own: the whole
  // gesture counts once.
  EXPECT_EQ(entries(), before + 1);

  // Aimed near the left edge, where the box's square is drawn.
  QTest::mouseClick(pano, Qt::LeftButton, {}, QPoint(8, pano->height() / 2));
  EXPECT_TRUE(pano->isChecked());
  EXPECT_EQ(stored(15), 1.0f);
  EXPECT_EQ(entries(), before + 2);
  // Showing a stored value sends no change.
  panel->handleBulkSettingsUpdateForMethod(1, false);
  EXPECT_EQ(entries(), before + 2);
}

// The lighting-effect button: checkable, its picture through the given path function, and a
// toggled signal from setState unless it is quiet.
TEST(LightingEffectButtonTest, ShowsItsPictureAndSignalsItsStateUnlessQuiet) {
  // Static because the lambda below must convert to a plain function pointer and so cannot capture
  // anything.
  static QString asked;
  QString (*const picturePath)(const QString&) = [](const QString& name) {
    asked = name;
    return QStringLiteral("/nonexistent/") + name + QStringLiteral(".png");
  };
  for (const bool quiet : {false, true}) {
    QPushButton button;
    // The button owns the adapter and deletes it at the end of each pass.
    auto* adapter = new QtLightingEffectButton(&button, picturePath, quiet);
    EXPECT_TRUE(button.isCheckable());
    EXPECT_EQ(adapter->identity(), static_cast<const void*>(&button));
    QSignalSpy toggled(&button, &QAbstractButton::toggled);
    adapter->setState(true);
    EXPECT_TRUE(adapter->state());
    EXPECT_EQ(toggled.count(), quiet ? 0 : 1) << quiet;
    asked.clear();
    adapter->setPictureName(QStringLiteral("SmoothingWhite"));
    EXPECT_EQ(asked, QStringLiteral("SmoothingWhite"));
    EXPECT_EQ(button.property("pictureName").toString(), QStringLiteral("SmoothingWhite"));
    // The button still sends its own toggles after a quiet setState.
    button.setChecked(false);
    // The blocking ends with setState, so this direct change adds one signal in both cases: 0 + 1
    // when quiet, 1 + 1 otherwise.
    EXPECT_EQ(toggled.count(), quiet ? 1 : 2) << quiet;
  }
}

}  // namespace
}  // namespace vt::app::tonemap
