// The "Merge to HDR Options" window as drawn: the OK button's title shows its ampersand, and
// the help box keeps its size while the pointer moves over the controls, so that no control
// moves under the pointer.
#include "app/merge/qt/PreprocessingController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>

#include <map>

#include "app/merge/qt/dialog_placement.h"
#include "app/shell/StringUtils.h"
#include "app/shell/shell_test_fixture.h"
#include "app/shell/window_checks.h"

namespace vt::app {
namespace {

// The merge options of a three-photo 8-bit bracket, shown.
class MergeOptionsWindowTest : public test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    wc_.setImageDims({100, 80, 3, 8});
    wc_.showWindow();
  }
  PreprocessingController wc_;
};

template <class T>
T* named(QWidget* window, const char* name) {
  T* w = window->findChild<T*>(QLatin1String(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

TEST_F(MergeOptionsWindowTest, TheOkButtonShowsTheAmpersandOfItsTitle) {
  QWidget* w = wc_.window();
  auto* align = named<QCheckBox>(w, "chkAlign");
  auto* ghost = named<QCheckBox>(w, "chkGhost");
  auto* ok = named<QPushButton>(w, "btnOK");
  ASSERT_TRUE(align && ghost && ok);
  const struct {
    bool align, ghost;
    const char* drawn;
  } cases[] = {{true, false, "Align & Merge to HDR"},
               {true, true, "Align & Show Deghosting"},
               {false, true, "Show Deghosting Options"},
               {false, false, "Merge to HDR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drawn);
    align->setChecked(c.align);
    ghost->setChecked(c.ghost);
    EXPECT_EQ(checks::drawnText(ok->text()), QString::fromUtf8(c.drawn));
    EXPECT_FALSE(checks::losesAmpersand(ok->text()));
  }
}

// Every widget's place in the window.
std::map<QWidget*, QRect> placesIn(QWidget* window) {
  std::map<QWidget*, QRect> places;
  for (QWidget* c : window->findChildren<QWidget*>())
    if (c->isVisibleTo(window)) places[c] = QRect(c->mapTo(window, QPoint(0, 0)), c->size());
  return places;
}

TEST_F(MergeOptionsWindowTest, HelpTextsLeaveEveryControlInItsPlace) {
  QWidget* w = wc_.window();
  auto* help = named<QLabel>(w, "txtHelp");
  ASSERT_NE(help, nullptr);
  QCoreApplication::processEvents();
  const char* controls[] = {"chkAlign", "chkCrop", "btnAlign1", "btnAlign2", "chkPerspective", "chkGhost", "chkNR", "chkCA"};
  // The box and every control outside it stay where they are while each help text shows.
  auto outsideHelp = [&](const std::map<QWidget*, QRect>& places) {
    std::map<QWidget*, QRect> kept;
    QWidget* box = named<QWidget>(w, "boxHelp");
    for (const auto& [c, r] : places)
      if (!box->isAncestorOf(c)) kept[c] = r;
    kept[box] = places.at(box);
    return kept;
  };
  const auto before = outsideHelp(placesIn(w));
  for (const char* name : controls) {
    SCOPED_TRACE(name);
    QWidget* control = named<QWidget>(w, name);
    ASSERT_NE(control, nullptr);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), control->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(control, &enter);
    ASSERT_FALSE(help->text().isEmpty());
    w->layout()->activate();
    QCoreApplication::processEvents();
    EXPECT_EQ(outsideHelp(placesIn(w)), before);
    // The whole text can be read: the help box scrolls it instead of growing.
    auto* scroll = named<QScrollArea>(w, "scrollHelp");
    ASSERT_NE(scroll, nullptr);
    EXPECT_GE(help->height(), help->heightForWidth(help->width()));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(control, &leave);
  }
}

// A double-click puts the shift and noise sliders back to their defaults (12 and 100): the
// text beside each shows the slider's value, and the choices OK stores are the same.
TEST_F(MergeOptionsWindowTest, ADoubleClickedSliderShowsAndStoresItsDefault) {
  QWidget* w = wc_.window();
  named<QCheckBox>(w, "chkAlign")->setChecked(true);
  named<QRadioButton>(w, "btnAlign1")->setChecked(true);
  named<QCheckBox>(w, "chkNR")->setChecked(true);
  const struct {
    const char* slider;
    const char* text;
    int moved, reset;
  } cases[] = {{"sldAlignmentShift", "txtAlignmentShift", 20, 12}, {"sldNR", "txtNR", 60, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slider);
    auto* slider = named<QSlider>(w, c.slider);
    auto* text = named<QLabel>(w, c.text);
    ASSERT_TRUE(slider && text);
    ASSERT_TRUE(slider->isEnabled());
    slider->setValue(c.moved);
    EXPECT_EQ(text->text(), QString::number(c.moved) + QLatin1Char('%'));
    QTest::mouseDClick(slider, Qt::LeftButton, {}, slider->rect().center());
    EXPECT_EQ(slider->value(), c.reset);
    EXPECT_EQ(text->text(), QString::number(c.reset) + QLatin1Char('%'));
  }
  const PreprocessingChoices stored = wc_.choices();
  EXPECT_EQ(stored.maxShift, 12);
  EXPECT_EQ(stored.noiseReductionStrength, 100);
}

// Esc closes the window through its closing step: the moved place is stored and the key
// window's name goes.
TEST_F(MergeOptionsWindowTest, EscapeStoresTheMovedPlaceAsTheCloseButtonDoes) {
  QWidget* w = wc_.window();
  prefs().setString(QStringLiteral("LastKeyWindow"), wc_.windowNibName());
  w->move(137, 91);
  QCoreApplication::processEvents();
  const QVariantList expected = windowTopLeftArray(w);
  QTest::keyClick(w, Qt::Key_Escape);
  EXPECT_FALSE(wc_.isWindowVisible());
  EXPECT_EQ(prefs().arrayForKey(QStringLiteral("TopLeftPreprocessingWindow")), expected);
  EXPECT_FALSE(prefs().exists(QStringLiteral("LastKeyWindow")));
}

}  // namespace
}  // namespace vt::app
