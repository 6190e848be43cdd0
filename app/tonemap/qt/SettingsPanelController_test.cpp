// The settings panel through its real widgets, offscreen: the classic window and the
// adjust-and-preview window on a small 32-bit document driven by drags, clicks, typing and
// the pointer, the batch editor as a dialog and as a sheet, the boxes and the scroller, the
// geometry saved and restored with hostile preferences, the histogram window placed beside
// the panel, the dark theme, the tutorial window, and the preset pop-up with its commands.
#include "app/tonemap/qt/SettingsPanelController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QToolButton>
#include <QXmlStreamReader>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <vector>

#include "app/presets/presets_test_fixture.h"
#include "app/presets/qt/preset_menu_test_fixture.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/StringUtils.h"
#include "app/shell/VTSlider.h"
#include "files/xmp_reader.h"
#include "platform/document.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "resources/factory_preset_settings.h"
#include "resources/setting_slots.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/test_window_controller.h"

namespace vt::app::tonemap {
namespace {

using vt::app::presets::test::actionTitled;
using vt::app::presets::test::menuTexts;
using vt::platform::Preferences;

PanelDocument smallHdr() {
  PanelDocument d;
  d.displayName = QStringLiteral("small.hdr");
  d.fileName = QStringLiteral("/photos/small.hdr");
  d.fileType = QStringLiteral("Radiance RGBE");
  d.bps = 32;
  d.spp = 3;
  d.width = 64;
  d.height = 48;
  d.bpr = 64 * 3 * 4;
  d.imagesCount = 3;
  d.bpsSourcePhotos = 16;
  d.hasLowResSourceImages = true;
  d.sourceImagesDumpPath = QStringLiteral("/nonexistent/sources");
  return d;
}

QByteArray blockOf(const vt::MethodSettings& s) { return QByteArray(reinterpret_cast<const char*>(s.v), 80); }

struct Preview : EmbeddedPreview {
  QVariantMap props;
  void setInitPreviewObjectProperties(const QVariantMap& p) override { props = p; }
};

struct Presets : EmbeddedPresets {
  std::vector<int> arrows;
  void receivedArrowKeyDown(int key) override { arrows.push_back(key); }
};

class PanelWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 1440 x 900 main screen with a 25-point bar at the top.
    vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)});
    vt::platform::Prompts::setCurrent(&prompts);
  }
  void TearDown() override {
    vt::platform::Prompts::setCurrent(nullptr);
    vt::platform::setScreenOverrideForTesting(std::nullopt);
    vt::platform::setFrameMarginsForTesting(std::nullopt);
  }
  std::unique_ptr<SettingsPanelController> open(int flavour) {
    auto c = std::make_unique<SettingsPanelController>(flavour);
    c->panel().setDocument(smallHdr());
    if (flavour == 1) c->panel().setPresetsController(&presets);
    if (flavour == 1) c->panel().setPreviewController(&preview);
    c->window();
    return c;
  }
  // The window of any flavour; the batch editor edits `method`.
  std::unique_ptr<SettingsPanelController> openAny(int flavour, int method) {
    if (flavour != 2) return open(flavour);
    auto c = std::make_unique<SettingsPanelController>(2);
    c->panel().model().setCurrentCustomSettingsDico(CustomSettings{method, std::nullopt});
    c->window();
    return c;
  }
  static Preferences& prefs() { return Preferences::standard(); }
  // Triggers the pop-up's item with this title, as a click on it in the open menu does.
  static void choosePreset(SettingsPanelController& c, const QString& title) {
    auto* button = c.outlet<QToolButton>("cmbPreset");
    ASSERT_TRUE(button && button->menu());
    QAction* a = actionTitled(button->menu(), title);
    ASSERT_NE(a, nullptr) << title.toStdString();
    a->trigger();
    QApplication::processEvents();
  }
  static void typeInto(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
    QApplication::processEvents();
  }
  std::string presetFolder() const { return folders.dataHome() + "/VantoralPro/Presets"; }
  void makePresetFolder(const std::string& group = {}) const {
    for (const std::string& d : {folders.dataHome(), folders.dataHome() + "/VantoralPro", presetFolder()})
      ::mkdir(d.c_str(), 0700);
    if (!group.empty()) ::mkdir((presetFolder() + "/" + group).c_str(), 0700);
  }
  static void hover(QWidget* w, bool enter) {
    QEvent e(enter ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }
  // The window's frame (title bar and borders included) in bottom-left coordinates.
  static QRectF frameBL(QWidget* w) {
    return vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(w)), QRectF(0, 0, 1440, 900));
  }
  static QRectF visible() { return vt::platform::mainScreenVisibleFrame(); }
  // The x (bottom-left coordinates) where the single window's settings column ends and its
  // preview with the zoom controls begins.
  static double previewLeft(SettingsPanelController* c) {
    const QWidget* column = c->outlet<QWidget>("scrollView");
    return column->mapToGlobal(QPoint(0, 0)).x() + column->width();
  }
  static void expectOnScreen(QWidget* w) {
    const QRect g = vt::platform::frameOf(w);
    EXPECT_GE(g.left(), 0);
    EXPECT_GE(g.top(), 25);
    EXPECT_LE(g.left(), 1440 - 50);
    EXPECT_LE(g.top(), 900 - 50);
  }

  vt::testing::ScopedUserFolders folders;
  vt::testing::ScriptedPrompts prompts;
  Presets presets;
  Preview preview;
};

TEST_F(PanelWindowTest, ClassicWindowEndToEnd) {
  auto c = open(0);
  QWidget* w = c->window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Adjustments - small.hdr"));
  auto* strength = c->outlet<vt::app::VTSlider>("sldStrength");
  auto* strengthText = c->outlet<QLineEdit>("txtStrength");
  ASSERT_TRUE(strength && strengthText);
  EXPECT_FLOAT_EQ(strength->defaultValue(), 70.0f);
  EXPECT_EQ(c->panel().model().doneHistory().size(), 1u);
  // Boxes at the first load: help open, Additional and Advanced closed.
  EXPECT_TRUE(c->helpBoxOpened());
  EXPECT_FALSE(c->additionalBoxOpened());
  EXPECT_TRUE(c->outlet<QWidget>("boxAdditional")->isHidden());
  EXPECT_TRUE(c->outlet<QWidget>("btnHelp")->isHidden());
  EXPECT_EQ(c->outlet<QAbstractButton>("btnAdditional")->property("pictureName").toString(), QStringLiteral("ShowMore"));

  c->showWindow();
  // Type a value, then move the slider with the keyboard.
  strengthText->setFocus();
  strengthText->selectAll();
  QTest::keyClicks(strengthText, "55");
  QTest::keyClick(strengthText, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_FLOAT_EQ(c->panel().model().settingsForMethod(1)->v[1], 55.0f);
  strength->setFocus();
  QTest::keyClick(strength, Qt::Key_Right);
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  const float moved = c->panel().model().settingsForMethod(1)->v[1];
  EXPECT_GT(moved, 55.0f);
  const size_t afterEdits = c->panel().model().doneHistory().size();
  EXPECT_GE(afterEdits, 3u);

  // Undo and Redo.
  QTest::mouseClick(c->outlet<QAbstractButton>("btnUndo"), Qt::LeftButton);
  EXPECT_FLOAT_EQ(c->panel().model().settingsForMethod(1)->v[1], 55.0f);
  QTest::mouseClick(c->outlet<QAbstractButton>("btnRedo"), Qt::LeftButton);
  EXPECT_FLOAT_EQ(c->panel().model().settingsForMethod(1)->v[1], moved);
  // Default.
  QTest::mouseClick(c->outlet<QAbstractButton>("btnDefault"), Qt::LeftButton);
  EXPECT_FLOAT_EQ(c->panel().model().settingsForMethod(1)->v[1], 70.0f);
  EXPECT_EQ(strengthText->text(), QStringLiteral("70"));

  // Switch method through the pop-up, then the process.
  auto* methods = c->outlet<QComboBox>("cmbMethod");
  ASSERT_EQ(methods->count(), 3);
  methods->setCurrentIndex(2);
  emit methods->activated(2);
  EXPECT_EQ(c->panel().model().tmMethod(), 2);
  EXPECT_EQ(c->outlet<QTabWidget>("tabMethod")->currentWidget()->property("identifier").toString(), QStringLiteral("2"));
  QTest::mouseClick(c->outlet<QAbstractButton>("mtrProcessRow1"), Qt::LeftButton);
  EXPECT_EQ(c->panel().model().tmMethod(), 10);
  EXPECT_EQ(methods->count(), 6);
  EXPECT_EQ(methods->currentText(), QStringLiteral("Fusion/Natural"));
  methods->setCurrentIndex(4);
  emit methods->activated(4);  // Fusion/Auto
  EXPECT_EQ(c->panel().model().tmMethod(), 12);
  EXPECT_FALSE(c->outlet<QWidget>("btnDefault")->isEnabled());
  EXPECT_EQ(c->outlet<QTabWidget>("tabMethod")->height(), 140);
  QTest::mouseClick(c->outlet<QAbstractButton>("mtrProcessRow0"), Qt::LeftButton);
  EXPECT_EQ(c->panel().model().tmMethod(), 2);  // the last tone-mapping method

  // Back on method 1: open and close the boxes.
  methods->setCurrentIndex(0);
  emit methods->activated(0);
  EXPECT_EQ(c->panel().model().tmMethod(), 1);
  const int tabBefore = c->outlet<QTabWidget>("tabMethod")->height();
  QTest::mouseClick(c->outlet<QAbstractButton>("btnAdditional"), Qt::LeftButton);
  EXPECT_TRUE(c->additionalBoxOpened());
  EXPECT_EQ(c->outlet<QTabWidget>("tabMethod")->height(), tabBefore + c->outlet<QWidget>("boxAdditional")->height());
  QTest::mouseClick(c->outlet<QAbstractButton>("btnAdvanced"), Qt::LeftButton);
  EXPECT_TRUE(c->advancedBoxOpened());
  QTest::mouseClick(c->outlet<QAbstractButton>("btnAdvanced"), Qt::LeftButton);
  EXPECT_FALSE(c->advancedBoxOpened());

  // Rest the pointer on controls.
  hover(strength, true);
  EXPECT_EQ(c->outlet<QTextEdit>("tvwHelp")->toPlainText(), vt::app::StringUtils().contextualHelpFor("Strength"));
  EXPECT_FALSE(c->outlet<QTextEdit>("tvwHelp")->toPlainText().isEmpty());
  hover(strength, false);
  EXPECT_TRUE(c->outlet<QTextEdit>("tvwHelp")->toPlainText().isEmpty());
  hover(strengthText, true);
  EXPECT_EQ(c->outlet<QTextEdit>("tvwHelp")->toPlainText(), vt::app::StringUtils().contextualHelpFor("Strength"));
  hover(c->outlet<QWidget>("lblSmoothing"), true);
  EXPECT_EQ(c->outlet<QTextEdit>("tvwHelp")->toPlainText(),
            vt::app::StringUtils().contextualHelpFor("LightingAdjustments"));

  // The lighting-effect buttons: one mode each, the pressed one grey. They show in the
  // stepped mode.
  if (c->outlet<QAbstractButton>("btnSmoothingVL")->isHidden())
    QTest::mouseClick(c->outlet<QAbstractButton>("chkCont"), Qt::LeftButton);
  ASSERT_FALSE(c->outlet<QAbstractButton>("btnSmoothingVL")->isHidden());
  QTest::mouseClick(c->outlet<QAbstractButton>("btnSmoothingVL"), Qt::LeftButton);
  EXPECT_FLOAT_EQ(c->panel().model().settingsForMethod(1)->v[5], 4.0f);
  EXPECT_TRUE(c->outlet<QAbstractButton>("btnSmoothingVL")->isChecked());
  EXPECT_FALSE(c->outlet<QAbstractButton>("btnSmoothingH")->isChecked());
  EXPECT_EQ(c->outlet<QAbstractButton>("btnSmoothingVL")->property("pictureName").toString(),
            QStringLiteral("SmoothingGrey"));

  // Arrow keys are dropped in the classic window.
  QTest::keyClick(w, Qt::Key_Left);

  // Close: geometry and boxes stored; release writes the last used settings.
  const QRectF frame = frameBL(w);
  EXPECT_TRUE(w->close());
  c.reset();
  const QVariantList corner = prefs().arrayForKey("TMSettingsDialogTopLeft");
  ASSERT_EQ(corner.size(), 2);
  EXPECT_DOUBLE_EQ(corner[0].toDouble(), frame.x());
  EXPECT_DOUBLE_EQ(corner[1].toDouble(), frame.y() + frame.height());
  EXPECT_DOUBLE_EQ(prefs().doubleForKey("TMSettingsDialogHeight", 0), frame.height());
  EXPECT_FALSE(prefs().exists("TMSettingsDialogWidth"));
  const QVariantMap boxes = prefs().dictionaryForKey("TMSettingsDialogBoxes");
  EXPECT_EQ(boxes.value("BoxHelp").toInt(), 1);
  EXPECT_EQ(boxes.value("BoxAdditional").toInt(), 1);
  EXPECT_EQ(boxes.value("BoxAdvanced").toInt(), 0);
  EXPECT_EQ(prefs().intForKey("LastUsedMethod", 0), 1);
  EXPECT_EQ(prefs().dataForKey("LastSettingsMethod1").size(), 80);

  // The next panel applies the stored boxes and corner.
  auto again = open(0);
  EXPECT_TRUE(again->additionalBoxOpened());
  EXPECT_FALSE(again->advancedBoxOpened());
  EXPECT_EQ(frameBL(again->window()).topLeft() + QPointF(0, frameBL(again->window()).height()),
            QPointF(frame.x(), frame.y() + frame.height()));
}

TEST_F(PanelWindowTest, AdjustAndPreviewWindow) {
  // A window manager's frame known from the start, as it is once the start window has been
  // shown: the stored width is the frame's, title bar and borders included.
  vt::platform::setFrameMarginsForTesting(QMargins(1, 28, 1, 1));
  prefs().setDouble("PreviewAndAdjustDialogWidth", 1300);
  prefs().setDouble("PreviewAndAdjustDialogHeight", 5000);  // too tall: only the width is used
  auto c = open(1);
  QWidget* w = c->window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Adjust and Preview - small.hdr"));
  EXPECT_EQ(vt::platform::frameOf(w).width(), 1300);
  EXPECT_LE(vt::platform::frameOf(w).height(), 875);
  expectOnScreen(w);
  // The embedded preview gets its outlets and the image facts.
  EXPECT_EQ(preview.props.value("vtPreviewView").value<QObject*>(), c->outlet<QWidget>("previewView"));
  EXPECT_EQ(preview.props.value("scrollPreset").value<QObject*>(), c->outlet<QWidget>("scrollThumbnails"));
  EXPECT_EQ(preview.props.value("basePreviewW").toInt(), 600);
  EXPECT_EQ(preview.props.value("wOrig").toInt(), 64);
  EXPECT_EQ(preview.props.value("docType").toInt(), 0);
  c->showWindow();
  QTest::keyClick(w, Qt::Key_Down);
  EXPECT_EQ(presets.arrows, std::vector<int>{Qt::Key_Down});
  auto* zoom = c->outlet<QLineEdit>("txtPreviewZoom");
  zoom->setFocus();
  zoom->selectAll();
  QTest::keyClicks(zoom, "250");
  QTest::keyClick(zoom, Qt::Key_Return);
  EXPECT_EQ(zoom->text(), QStringLiteral("199%"));
  EXPECT_DOUBLE_EQ(c->panel().previewZoom(), 1.99);
  // Selection mode on: a loupe opening leaves the loupe-only box hidden though enabled.
  c->outlet<QAbstractButton>("chkSelective")->setChecked(true);
  c->panel().loupeClosed(false);
  EXPECT_TRUE(c->outlet<QWidget>("chkRefresh")->isHidden());
  EXPECT_TRUE(c->outlet<QWidget>("chkRefresh")->isEnabled());
  EXPECT_TRUE(w->close());
  EXPECT_DOUBLE_EQ(prefs().doubleForKey("PreviewAndAdjustDialogWidth", 0), 1300);
  EXPECT_EQ(w->width(), 1298);
  EXPECT_FALSE(prefs().exists("TMSettingsDialogTopLeft"));
  vt::platform::setFrameMarginsForTesting(std::nullopt);
}

TEST_F(PanelWindowTest, BatchEditorAsDialogAndAsSheet) {
  CustomSettings record{2, std::nullopt};
  prompts.expectModal([](vt::platform::WindowController& wc) {
    auto* field = wc.window()->findChild<QLineEdit*>("txtBrightness");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "3");
    QTest::keyClick(field, Qt::Key_Return);
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnOK"), Qt::LeftButton);
  });
  EXPECT_EQ(SettingsPanelController::runBatchEditor(record), 1);
  EXPECT_EQ(record.presetMethod, 2);
  ASSERT_TRUE(record.presetParam);
  ASSERT_EQ(record.presetParam->size(), 80);
  EXPECT_FLOAT_EQ(settingsFromBlock(*record.presetParam)->v[0], 3.0f);

  QWidget batchWindow;
  batchWindow.show();
  CustomSettings untouched{15, std::nullopt};
  prompts.expectModal([&batchWindow](vt::platform::WindowController& wc) {
    EXPECT_EQ(wc.window()->parentWidget(), &batchWindow);
    EXPECT_EQ(wc.window()->windowModality(), Qt::WindowModal);
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnCancel"), Qt::LeftButton);
  });
  EXPECT_EQ(SettingsPanelController::runBatchEditor(untouched, &batchWindow), 0);
  EXPECT_EQ(untouched.presetMethod, 15);
  EXPECT_FALSE(untouched.presetParam);
  prompts.expectModal([](vt::platform::WindowController& wc) { wc.window()->close(); });
  EXPECT_EQ(SettingsPanelController::runBatchEditor(untouched), 0);
  EXPECT_FALSE(untouched.presetParam);
  // Released editors write where the next interactive tone mapping starts.
  EXPECT_EQ(prefs().intForKey("LastUsedMethod", 0), 15);
  // Out-of-range methods start on method 1.
  CustomSettings odd{25, std::nullopt};
  prompts.expectModal([](vt::platform::WindowController& wc) {
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnOK"), Qt::LeftButton);
  });
  EXPECT_EQ(SettingsPanelController::runBatchEditor(odd), 1);
  EXPECT_EQ(odd.presetMethod, 1);
}

TEST_F(PanelWindowTest, HostileGeometryPreferencesKeepTheWindowOnScreen) {
  struct Setup {
    const char* what;
    std::function<void()> write;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Setup setups[] = {
      {"wrong kinds", [] { prefs().setString("TMSettingsDialogTopLeft", "left"), prefs().setArray("TMSettingsDialogHeight", {1, 2}); }},
      {"one entry", [] { prefs().setArray("TMSettingsDialogTopLeft", {100}); }},
      {"negative", [] { prefs().setArray("TMSettingsDialogTopLeft", {-400, -300}), prefs().setDouble("TMSettingsDialogHeight", -50); }},
      {"NaN", [nan] { prefs().setArray("TMSettingsDialogTopLeft", {nan, nan}), prefs().setDouble("TMSettingsDialogHeight", nan); }},
      {"far off", [] { prefs().setArray("TMSettingsDialogTopLeft", {90000, -90000}), prefs().setDouble("TMSettingsDialogHeight", 1e9); }},
      {"boxes of strings", [] { prefs().setDictionary("TMSettingsDialogBoxes", {{"BoxHelp", "open"}, {"BoxAdditional", "yes"}}); }},
  };
  for (const Setup& s : setups) {
    for (const char* k : {"TMSettingsDialogTopLeft", "TMSettingsDialogHeight", "TMSettingsDialogBoxes"}) prefs().remove(k);
    s.write();
    auto c = open(0);
    SCOPED_TRACE(s.what);
    expectOnScreen(c->window());
    EXPECT_GE(c->window()->height(), c->window()->minimumHeight());
  }
  // Without a saved corner: top-left at (v.x + 30, v.height - 30) in bottom-left terms.
  for (const char* k : {"TMSettingsDialogTopLeft", "TMSettingsDialogHeight", "TMSettingsDialogBoxes"}) prefs().remove(k);
  auto c = open(0);
  const QRectF f = frameBL(c->window());
  EXPECT_DOUBLE_EQ(f.x(), 30);
  EXPECT_DOUBLE_EQ(f.y() + f.height(), 875 - 30);
  // Boxes of strings: help closed, the others closed.
  prefs().setDictionary("TMSettingsDialogBoxes", {{"BoxHelp", "open"}});
  auto d = open(0);
  EXPECT_FALSE(d->helpBoxOpened());
  EXPECT_FALSE(d->outlet<QWidget>("btnHelp")->isHidden());
}

// On a desktop: the window manager's title bar (28) and borders (1), the menu bar every
// window gets, and each panel window opened and closed five times in a row on a large and a
// small screen (a top panel of 27). Its whole frame lies on the available area, no larger
// than it, and its size and corner never drift: the stored frame is the frame it had.
TEST_F(PanelWindowTest, StaysOnTheScreenAndKeepsItsFrameOverFiveOpenings) {
  const QMargins titleBar(1, 28, 1, 1);
  vt::platform::setFrameMarginsForTesting(titleBar);
  AppDelegate delegate;
  MainMenu menu(delegate);
  menu.installInTopLevelWindows();
  const struct {
    QRect screen, available;
  } screens[] = {{{0, 0, 1920, 1200}, {0, 27, 1920, 1173}}, {{0, 0, 1366, 768}, {0, 27, 1366, 741}}};
  for (const auto& sc : screens) {
    vt::platform::setScreenOverrideForTesting(std::pair{sc.screen, sc.available});
    for (int flavour : {0, 1}) {
      SCOPED_TRACE(QString("%1x%2 flavour %3").arg(sc.screen.width()).arg(sc.screen.height()).arg(flavour).toStdString());
      for (const char* k : {"TMSettingsDialogTopLeft", "TMSettingsDialogHeight", "PreviewAndAdjustDialogTopLeft",
                            "PreviewAndAdjustDialogHeight", "PreviewAndAdjustDialogWidth"})
        prefs().remove(k);
      QRect first;
      for (int opening = 0; opening < 5; ++opening) {
        SCOPED_TRACE(opening);
        auto c = open(flavour);
        c->showWindow();
        QWidget* w = c->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QCoreApplication::processEvents();
        ASSERT_GT(MainMenu::menuBarRowHeight(w), 0);
        const QRect frame = w->geometry().marginsAdded(titleBar);
        EXPECT_TRUE(sc.available.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        if (opening == 0) first = frame;
        EXPECT_EQ(frame, first) << frame.width() << "x" << frame.height() << " at " << frame.x() << "," << frame.y()
                                << ", first " << first.width() << "x" << first.height();
        EXPECT_TRUE(w->close());
      }
    }
  }
  vt::platform::setScreenOverrideForTesting(std::pair{QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)});
  vt::platform::setFrameMarginsForTesting(std::nullopt);
}

TEST_F(PanelWindowTest, ScrollerNarrowsTheSlidersOnce) {
  auto c = open(0);
  auto* strength = c->outlet<vt::app::VTSlider>("sldStrength");
  auto* text = c->outlet<QLineEdit>("txtStrength");
  const int width = strength->width();
  const int x = text->x();
  const int sw = c->outlet<QScrollArea>("scrollView")->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  c->adjustWidthForScroller(true);
  EXPECT_EQ(strength->width(), width - sw);
  EXPECT_EQ(text->x(), x - sw);
  EXPECT_EQ(c->outlet<QAbstractButton>("btnAdditional")->property("pictureName").toString(),
            QStringLiteral("ShowMore_small"));
  c->adjustWidthForScroller(true);
  EXPECT_EQ(strength->width(), width - sw);
  EXPECT_EQ(text->x(), x - sw);
  c->adjustWidthForScroller(false);
  EXPECT_EQ(strength->width(), width);
  EXPECT_EQ(text->x(), x);
}

TEST_F(PanelWindowTest, TutorialWindow) {
  auto c = open(1);
  QTest::mouseClick(c->outlet<QAbstractButton>("btnHelpSelective"), Qt::LeftButton);
  ASSERT_NE(c->tutorialPanel(), nullptr);
  EXPECT_EQ(c->tutorialPanel()->windowTitle(),
            QStringLiteral("30-second Tutorial - Selecting a region and replacing it with source photo"));
  EXPECT_TRUE(c->tutorialPanel()->isVisible());
  // A window of the panel's, above it but not above every other window.
  EXPECT_EQ(c->tutorialPanel()->parentWidget(), c->window());
  EXPECT_TRUE(c->tutorialPanel()->isWindow());
  EXPECT_FALSE(c->tutorialPanel()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(c->tutorialPanel()->findChild<QTextBrowser*>("htmlView")->toPlainText().isEmpty());

  // Without the page the button does nothing.
  const QByteArray old = qgetenv("VT_RESOURCES_DIR");
  qputenv("VT_RESOURCES_DIR", QByteArray::fromStdString(folders.root()));
  auto d = open(1);
  QTest::mouseClick(d->outlet<QAbstractButton>("btnHelpSelective"), Qt::LeftButton);
  EXPECT_EQ(d->tutorialPanel(), nullptr);
  qputenv("VT_RESOURCES_DIR", old);
}


// The single window end to end: a slider dragged with the mouse, a value typed, the method
// and the process switched, Default, Undo and Redo, both boxes opened and closed and the
// pointer resting on a slider; then what the widgets and the preferences file hold.
TEST_F(PanelWindowTest, AdjustAndPreviewWindowEndToEnd) {
  auto c = open(1);
  QWidget* w = c->window();
  c->showWindow();
  SettingsAdjustments& model = c->panel().model();
  auto* strength = c->outlet<vt::app::VTSlider>("sldStrength");
  auto* strengthText = c->outlet<QLineEdit>("txtStrength");
  auto* methods = c->outlet<QComboBox>("cmbMethod");
  auto* tabs = c->outlet<QTabWidget>("tabMethod");
  ASSERT_TRUE(strength && strengthText && methods && tabs);
  EXPECT_EQ(model.tmMethod(), 1);
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], 70.0f);
  ASSERT_EQ(model.doneHistory().size(), 1u);

  // Drag the knob from its place to the left end of the groove.
  QStyleOptionSlider option;
  option.initFrom(strength);
  option.orientation = strength->orientation();
  option.minimum = strength->minimum();
  option.maximum = strength->maximum();
  option.sliderPosition = strength->sliderPosition();
  option.sliderValue = strength->value();
  option.subControls = QStyle::SC_SliderHandle;
  const QPoint knob =
      strength->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, strength).center();
  QTest::mousePress(strength, Qt::LeftButton, {}, knob);
  for (int x = knob.x(); x >= 0; x -= 8) QTest::mouseMove(strength, QPoint(x, knob.y()));
  QTest::mouseMove(strength, QPoint(-20, knob.y()));
  // Nothing is stored while the knob is held.
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], 70.0f);
  QTest::mouseRelease(strength, Qt::LeftButton, {}, QPoint(-20, knob.y()));
  QApplication::processEvents();
  EXPECT_EQ(strength->value(), strength->minimum());
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], static_cast<float>(strength->minimum()));
  EXPECT_EQ(strengthText->text(), QString::number(strength->minimum()));
  ASSERT_EQ(model.doneHistory().size(), 2u);

  // Type a value.
  typeInto(strengthText, QStringLiteral("55"));
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], 55.0f);
  EXPECT_EQ(strength->value(), 55);
  ASSERT_EQ(model.doneHistory().size(), 3u);

  // The method pop-up, then the process switch and back.
  methods->setCurrentIndex(1);
  emit methods->activated(1);  // Zevadizu Zuruvavuz
  EXPECT_EQ(model.tmMethod(), 3);
  EXPECT_EQ(tabs->currentWidget()->property("identifier").toString(), QStringLiteral("3"));
  QTest::mouseClick(c->outlet<QAbstractButton>("mtrProcessRow1"), Qt::LeftButton);
  EXPECT_EQ(model.tmMethod(), 10);
  EXPECT_EQ(methods->currentText(), QStringLiteral("Fusion/Natural"));
  QTest::mouseClick(c->outlet<QAbstractButton>("mtrProcessRow0"), Qt::LeftButton);
  EXPECT_EQ(model.tmMethod(), 3);  // the last tone-mapping method
  methods->setCurrentIndex(0);
  emit methods->activated(0);
  EXPECT_EQ(model.tmMethod(), 1);
  // Method 1 comes back with the settings it was left with.
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], 55.0f);
  EXPECT_EQ(strengthText->text(), QStringLiteral("55"));
  ASSERT_EQ(model.doneHistory().size(), 7u);

  // Default, Undo, Redo.
  QTest::mouseClick(c->outlet<QAbstractButton>("btnDefault"), Qt::LeftButton);
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], 70.0f);
  EXPECT_EQ(strength->value(), 70);
  ASSERT_EQ(model.doneHistory().size(), 8u);
  QTest::mouseClick(c->outlet<QAbstractButton>("btnUndo"), Qt::LeftButton);
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], 55.0f);
  EXPECT_EQ(strengthText->text(), QStringLiteral("55"));
  EXPECT_EQ(model.undoneHistory().size(), 1u);
  EXPECT_TRUE(c->outlet<QWidget>("btnRedo")->isEnabled());
  QTest::mouseClick(c->outlet<QAbstractButton>("btnRedo"), Qt::LeftButton);
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], 70.0f);
  EXPECT_EQ(strengthText->text(), QStringLiteral("70"));
  EXPECT_TRUE(model.undoneHistory().empty());
  EXPECT_FALSE(c->outlet<QWidget>("btnRedo")->isEnabled());
  ASSERT_EQ(model.doneHistory().size(), 8u);
  EXPECT_EQ(model.doneHistory().back().tmMethod, 1);

  // The boxes: open both, close Advanced again.
  const int tabHeight = tabs->height();
  QTest::mouseClick(c->outlet<QAbstractButton>("btnAdditional"), Qt::LeftButton);
  EXPECT_TRUE(c->additionalBoxOpened());
  EXPECT_FALSE(c->outlet<QWidget>("boxAdditional")->isHidden());
  EXPECT_EQ(tabs->height(), tabHeight + c->outlet<QWidget>("boxAdditional")->height());
  QTest::mouseClick(c->outlet<QAbstractButton>("btnAdvanced"), Qt::LeftButton);
  EXPECT_TRUE(c->advancedBoxOpened());
  QTest::mouseClick(c->outlet<QAbstractButton>("btnAdvanced"), Qt::LeftButton);
  EXPECT_FALSE(c->advancedBoxOpened());
  EXPECT_TRUE(c->outlet<QWidget>("boxAdvanced")->isHidden());
  expectOnScreen(w);

  // The pointer rests on the slider.
  hover(strength, true);
  const QString help = vt::app::StringUtils().contextualHelpFor("Strength");
  EXPECT_FALSE(help.isEmpty());
  EXPECT_EQ(c->outlet<QTextEdit>("tvwHelp")->toPlainText(), help);

  // Close and release; then read the preferences file itself.
  const QRectF frame = frameBL(w);
  EXPECT_TRUE(w->close());
  c.reset();
  Preferences file(QString::fromStdString(folders.preferencesFile()));
  const QVariantList corner = file.arrayForKey("PreviewAndAdjustDialogTopLeft");
  ASSERT_EQ(corner.size(), 2);
  EXPECT_DOUBLE_EQ(corner[0].toDouble(), frame.x());
  EXPECT_DOUBLE_EQ(corner[1].toDouble(), frame.y() + frame.height());
  EXPECT_DOUBLE_EQ(file.doubleForKey("PreviewAndAdjustDialogHeight", 0), frame.height());
  EXPECT_DOUBLE_EQ(file.doubleForKey("PreviewAndAdjustDialogWidth", 0), frame.width());
  EXPECT_FALSE(file.exists("TMSettingsDialogTopLeft"));
  const QVariantMap boxes = file.dictionaryForKey("TMSettingsDialogBoxes");
  EXPECT_EQ(boxes.value("BoxHelp").toInt(), 1);
  EXPECT_EQ(boxes.value("BoxAdditional").toInt(), 1);
  EXPECT_EQ(boxes.value("BoxAdvanced").toInt(), 0);
  EXPECT_EQ(file.intForKey("LastUsedMethod", 0), 1);
  EXPECT_EQ(file.intForKey("LastTonemappingMethod", 0), 1);
  EXPECT_EQ(file.intForKey("LastFusionMethod", 0), 10);
  const auto stored = settingsFromBlock(file.dataForKey("LastSettingsMethod1"));
  ASSERT_TRUE(stored);
  EXPECT_FLOAT_EQ(stored->v[1], 70.0f);
}

// An open histogram window of the document moves beside the panel when the panel loads:
// right of the window, its lower edge 10 points above the panel's. In flavour 1 the window
// holds the preview and its zoom controls right of the settings column, so the histogram
// never stands right of the column (over the preview): beside the whole window when the
// screen has room, else at the screen's left edge, over the settings column only.
TEST_F(PanelWindowTest, HistogramWindowBesideThePanel) {
  for (int flavour : {0, 1}) {
    SCOPED_TRACE(flavour);
    auto doc = std::make_unique<vt::platform::Document>();
    auto* histo = new vt::testing::TestWindowController(QStringLiteral("HistoSettings"));
    doc->addWindowController(histo);
    histo->window()->setGeometry(700, 100, 260, 180);
    auto* other = new vt::testing::TestWindowController(QStringLiteral("HDRViewer"));
    doc->addWindowController(other);
    other->window()->setGeometry(5, 600, 100, 100);
    auto* c = new SettingsPanelController(flavour);
    c->panel().setDocument(smallHdr());
    doc->addWindowController(c);
    c->window();
    const QRectF panel = frameBL(c->window());
    const QRectF h = frameBL(histo->window());
    if (flavour == 0) {
      EXPECT_DOUBLE_EQ(h.x(), panel.x() + panel.width() + 20);
    } else {
      // The single window (at least 1252 wide) leaves no room for the histogram on either
      // side of this screen.
      ASSERT_GT(panel.x() + panel.width() + 20 + 260, visible().x() + visible().width());
      ASSERT_LT(panel.x() - 20 - 260, visible().x());
      EXPECT_DOUBLE_EQ(h.x(), visible().x());
      EXPECT_LE(h.x() + h.width(), previewLeft(c));
    }
    EXPECT_DOUBLE_EQ(h.y(), panel.y() + 10);
    EXPECT_EQ(histo->window()->size(), QSize(260, 180));
    EXPECT_EQ(other->window()->geometry(), QRect(5, 600, 100, 100));
  }
  // A panel restored against the screen's right edge: the histogram stays in sight, against
  // that edge, rather than beyond it.
  prefs().setArray("TMSettingsDialogTopLeft", {5000, 700});
  auto doc = std::make_unique<vt::platform::Document>();
  auto* histo = new vt::testing::TestWindowController(QStringLiteral("HistoSettings"));
  doc->addWindowController(histo);
  histo->window()->setGeometry(100, 100, 260, 180);
  auto* c = new SettingsPanelController(0);
  c->panel().setDocument(smallHdr());
  doc->addWindowController(c);
  c->window();
  EXPECT_EQ(vt::platform::frameOf(c->window()).right(), 1439);
  EXPECT_EQ(vt::platform::frameOf(histo->window()).right(), 1439);
  EXPECT_DOUBLE_EQ(frameBL(histo->window()).y(), frameBL(c->window()).y() + 10);
  // The single window against the screen's right edge: the histogram stays at the screen's
  // left edge, over the settings column, not against the right edge over the preview.
  {
    prefs().setArray("PreviewAndAdjustDialogTopLeft", {5000, 700});
    auto doc1 = std::make_unique<vt::platform::Document>();
    auto* histo1 = new vt::testing::TestWindowController(QStringLiteral("HistoSettings"));
    doc1->addWindowController(histo1);
    histo1->window()->setGeometry(100, 100, 260, 180);
    auto* c1 = new SettingsPanelController(1);
    c1->panel().setDocument(smallHdr());
    doc1->addWindowController(c1);
    c1->window();
    const QRectF h = frameBL(histo1->window());
    EXPECT_EQ(vt::platform::frameOf(c1->window()).right(), 1439);
    EXPECT_DOUBLE_EQ(h.x(), visible().x());
    EXPECT_LE(h.x() + h.width(), previewLeft(c1));
    EXPECT_DOUBLE_EQ(h.y(), frameBL(c1->window()).y() + 10);
  }
  // A panel without a document moves nothing and loads as before.
  auto lone = open(0);
  expectOnScreen(lone->window());
}

// The dark theme of the two main windows: dark background, light texts in every method's
// page, the check boxes' light titles in 11 points (the continuous-mode box in 9) and the
// help text in the light colour. The batch editor keeps the plain look.
TEST_F(PanelWindowTest, DarkThemeOfTheMainWindows) {
  const vt::app::MiscUtils colours;
  for (int flavour : {0, 1}) {
    SCOPED_TRACE(flavour);
    auto c = open(flavour);
    QWidget* w = c->window();
    EXPECT_EQ(w->palette().color(QPalette::Window), colours.backDarkColor());
    EXPECT_TRUE(w->autoFillBackground());
    // A label on the page of a method that is not shown.
    auto* tabs = c->outlet<QTabWidget>("tabMethod");
    QWidget* page2 = nullptr;
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->widget(i)->property("identifier").toString() == QStringLiteral("2")) page2 = tabs->widget(i);
    ASSERT_NE(page2, nullptr);
    ASSERT_NE(tabs->currentWidget(), page2);
    const QList<QLabel*> labels = page2->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front()->palette().color(QPalette::Text), colours.frontLightColor());
    EXPECT_EQ(labels.front()->palette().color(QPalette::Base), colours.backDarkColor());
    for (const char* name : {"chkPano", "chkAdjust360", "chkRealistic360", "chkTM3Pano360"}) {
      auto* box = c->outlet<QAbstractButton>(name);
      ASSERT_NE(box, nullptr) << name;
      EXPECT_EQ(box->font().pointSize(), 11) << name;
      EXPECT_EQ(box->palette().color(QPalette::ButtonText), colours.frontLightColor()) << name;
    }
    if (flavour == 1) EXPECT_EQ(c->outlet<QAbstractButton>("chkSelective")->font().pointSize(), 11);
    EXPECT_EQ(c->outlet<QAbstractButton>("chkCont")->font().pointSize(), 9);
    EXPECT_EQ(c->outlet<QTextEdit>("tvwHelp")->palette().color(QPalette::Text), colours.frontLightColor());
  }
  prompts.expectModal([&colours](vt::platform::WindowController& wc) {
    EXPECT_NE(wc.window()->palette().color(QPalette::Window), colours.backDarkColor());
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnCancel"), Qt::LeftButton);
  });
  CustomSettings record{1, std::nullopt};
  EXPECT_EQ(SettingsPanelController::runBatchEditor(record), 0);
}

// The preset pop-up of the single window: its contents, built-in and user presets and the
// last session applied from it, and Save, Delete and Load Preset through the scripted panels.
TEST_F(PanelWindowTest, PresetPopUpOfTheSingleWindow) {
  using vt::app::presets::test::defaultsOf;
  using vt::app::presets::test::writePreset;
  makePresetFolder("Travel");
  writePreset(presetFolder() + "/Travel/dawn.xmp", 3, 0, 4.0f);
  writePreset(presetFolder() + "/Travel/dusk.xmp", 1, 1, 21.0f);
  writePreset(presetFolder() + "/zz.xmp", 1, 1, 12.0f);
  vt::MethodSettings previous = defaultsOf(3);
  previous[0] = 6.5f;
  prefs().setInt("PreviousProcessingMethod", 3);
  prefs().setData("PreviousSettingsMethod3", blockOf(previous));
  prefs().setString("PreviousProcessingPreset", "Dusk run");

  auto c = open(1);
  SettingsAdjustments& model = c->panel().model();
  auto* button = c->outlet<QToolButton>("cmbPreset");
  ASSERT_TRUE(button && button->menu());
  const QStringList top = {"Load Preset...", "Save Preset...", "Delete Preset...", "-", "Previous Session", "Unlisted",
                           "-"};
  const QStringList shortList = {"Default",  "Balanced", "Photographic", "Natural", "Painterly",
                                 "Vibrant",  "Enhanced", "Interior",     "Deep",    "Surreal",
                                 "Grunge",   "Creative", "Soft",         "Smooth",  "Monochrome"};
  EXPECT_EQ(menuTexts(button->menu()), top + shortList + QStringList({"-", "Travel>[dawn,dusk]", "zz"}));
  EXPECT_FALSE(actionTitled(button->menu(), "Unlisted")->isEnabled());

  // A built-in preset, a user preset of a group and the last session, each applied with
  // one history entry named after it, and shown in the button.
  struct Choice {
    const char* title;
    int method;
    int slot;
    float value;
    const char* name;
  };
  for (const Choice& ch : {Choice{"Balanced", 3, 0, defaultsOf(3)[0], "Balanced"}, Choice{"dusk", 1, 1, 21.0f, "dusk"},
                           Choice{"Previous Session", 3, 0, 6.5f, "Dusk run"}, Choice{"zz", 1, 1, 12.0f, "zz"}}) {
    SCOPED_TRACE(ch.title);
    const std::size_t before = model.doneHistory().size();
    choosePreset(*c, ch.title);
    EXPECT_EQ(model.tmMethod(), ch.method);
    EXPECT_FLOAT_EQ(model.settingsForMethod(ch.method)->v[ch.slot], ch.value);
    EXPECT_EQ(model.currentPresetName(), QString::fromLatin1(ch.name));
    ASSERT_EQ(model.doneHistory().size(), before + 1);
    EXPECT_EQ(model.doneHistory().back().presetName, QString::fromLatin1(ch.name));
    EXPECT_EQ(c->outlet<QTabWidget>("tabMethod")->currentWidget()->property("identifier").toString(),
              QString::number(ch.method));
  }
  EXPECT_EQ(button->text(), QStringLiteral("zz"));
  EXPECT_EQ(c->outlet<QLineEdit>("txtStrength")->text(), QStringLiteral("12"));

  // Save Preset...: a name typed in the presets folder.
  typeInto(c->outlet<QLineEdit>("txtStrength"), QStringLiteral("33"));
  QString accessoryText;
  prompts.expectSavePanel(vt::platform::SavePanelAnswer{true, QString::fromStdString(presetFolder() + "/mine")},
                          [&accessoryText](QWidget* view) {
                            auto* label = view->findChild<QLabel*>("lblSavePreset1");
                            ASSERT_NE(label, nullptr);
                            EXPECT_TRUE(label->isVisible());
                            accessoryText = label->text();
                          });
  choosePreset(*c, "Save Preset...");
  ASSERT_FALSE(prompts.records().empty());
  // The panel shows the window's save accessory, which goes back hidden afterwards.
  EXPECT_TRUE(prompts.records().back().accessoryShown);
  EXPECT_EQ(prompts.records().back().savePanel.accessoryView, c->outlet<QWidget>("accessorySaveView"));
  EXPECT_FALSE(accessoryText.isEmpty());
  EXPECT_TRUE(c->outlet<QWidget>("accessorySaveView")->isHidden());
  EXPECT_EQ(prompts.records().back().savePanel.nameFieldValue, QStringLiteral("small.xmp"));
  EXPECT_EQ(prompts.records().back().savePanel.directory, QString::fromStdString(presetFolder()));
  const std::string mine = presetFolder() + "/mine.xmp";
  ASSERT_TRUE(vt::app::presets::test::exists(mine));
  vt::MethodSettings back = defaultsOf(1);
  ASSERT_GT(vt::parse_xmp(mine.c_str(), 1, &back), 0);
  const vt::MethodSettings saved = *model.settingsForMethod(1);
  EXPECT_FLOAT_EQ(saved[1], 33.0f);
  for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(back[i], saved[i]) << i;
  EXPECT_EQ(menuTexts(button->menu()), top + shortList + QStringList({"-", "Travel>[dawn,dusk]", "mine", "zz"}));

  // Move the slider, then choose the new preset: its settings come back.
  typeInto(c->outlet<QLineEdit>("txtStrength"), QStringLiteral("80"));
  const std::size_t before = model.doneHistory().size();
  choosePreset(*c, "mine");
  EXPECT_FLOAT_EQ(model.settingsForMethod(1)->v[1], 33.0f);
  EXPECT_EQ(c->outlet<QLineEdit>("txtStrength")->text(), QStringLiteral("33"));
  ASSERT_EQ(model.doneHistory().size(), before + 1);
  EXPECT_EQ(model.doneHistory().back().presetName, QStringLiteral("mine"));
  EXPECT_EQ(button->text(), QStringLiteral("mine"));

  // Delete Preset..., confirmed: the file and its item are gone.
  prompts.expectOpenPanel(QStringList{QString::fromStdString(mine)});
  prompts.expectAlert(0);  // "Delete"
  choosePreset(*c, "Delete Preset...");
  EXPECT_FALSE(vt::app::presets::test::exists(mine));
  EXPECT_EQ(actionTitled(button->menu(), "mine"), nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Unlisted"));

  // Load Preset... from another folder: its method and settings, the name unchanged.
  vt::testing::TempDir elsewhere;
  writePreset(elsewhere.file("from_friend.xmp"), 2, 0, 3.5f);
  const QString nameBefore = model.currentPresetName();
  prompts.expectOpenPanel(QStringList{QString::fromStdString(elsewhere.file("from_friend.xmp"))});
  choosePreset(*c, "Load Preset...");
  EXPECT_EQ(model.tmMethod(), 2);
  EXPECT_FLOAT_EQ(model.settingsForMethod(2)->v[0], 3.5f);
  EXPECT_EQ(model.currentPresetName(), nameBefore);
  EXPECT_EQ(c->outlet<QTabWidget>("tabMethod")->currentWidget()->property("identifier").toString(),
            QStringLiteral("2"));
  EXPECT_EQ(prompts.unansweredCount(), 0);
}

// The batch editor's pop-up: Load Preset only, and the presets of its own method.
TEST_F(PanelWindowTest, PresetPopUpOfTheBatchEditor) {
  prompts.expectModal([](vt::platform::WindowController& wc) {
    auto* button = wc.window()->findChild<QToolButton*>("cmbPreset");
    ASSERT_TRUE(button && button->menu());
    EXPECT_EQ(menuTexts(button->menu()), (QStringList{"Load Preset...", "-", "-", "Photographic", "Deep"}));
    // No preset chosen yet: the pop-up reads "Unlisted" like the other settings windows',
    // though it has no such item.
    EXPECT_EQ(button->text(), QStringLiteral("Unlisted"));
    // Choosing Deep applies its settings to the edited method; OK hands them back.
    actionTitled(button->menu(), "Deep")->trigger();
    QApplication::processEvents();
    EXPECT_EQ(button->text(), QStringLiteral("Deep"));
    QTest::mouseClick(wc.window()->findChild<QAbstractButton*>("btnOK"), Qt::LeftButton);
  });
  CustomSettings record{2, std::nullopt};
  EXPECT_EQ(SettingsPanelController::runBatchEditor(record), 1);
  EXPECT_EQ(record.presetMethod, 2);
  ASSERT_TRUE(record.presetParam);
  const auto deep = vt::app::presets::presetSettings(
      [] {
        for (const auto& r : vt::app::presets::builtInThumbnailPresets(false))
          if (r.value(vt::app::kPresetNameKey).toString() == QStringLiteral("Deep")) return r;
        return vt::app::PresetRecord{};
      }(),
      true);
  ASSERT_TRUE(deep);
  const auto got = settingsFromBlock(*record.presetParam);
  ASSERT_TRUE(got);
  for (int i = 0; i < 20; ++i) EXPECT_FLOAT_EQ(got->v[i], (*deep)[i]) << i;
}

// ---- The setting sliders against the settings table ------------------------------------

using vt::resources::SlotRange;

const double kPower = std::log(0.025) / std::log(0.3);  // the white and black sliders' power

// One typed text and what it must store, with the slider position that shows it.
struct Typed {
  double text;
  double stored;
  double slider;
};

// The texts to type into a row's field: each end of its range and a value beyond each end,
// in the units its text shows, with the internal value and slider position the conversions
// of that slot give (a typed value snaps to the slider's range).
std::vector<Typed> typedValuesFor(const SlotRange& r) {
  const bool powerClip = (r.method == 1 || r.method == 3) && (r.slot == 3 || r.slot == 4);
  if (r.method == 1 && powerClip) {
    // The text shows the internal value: 10 at slider 100; 50 snaps there.
    return {{0, 0, 0}, {10, 10, 100}, {50, 10, 100}, {0.25, 0.25, 100 * std::pow(0.025, 1 / kPower)}};
  }
  if (r.method == 3 && powerClip) {
    // The text shows slider / 10; the internal value is 10 × (text / 10)^p.
    return {{0, 0, 0}, {10, 10, 100}, {50, 10, 100}, {3, 10 * std::pow(0.3, kPower), 30}};
  }
  if (r.method == 2 && (r.slot == 3 || r.slot == 4)) {
    // Linear: slider = 10 × internal, the text the internal value.
    return {{0, 0, 0}, {10, 10, 100}, {50, 10, 100}, {2.5, 2.5, 25}};
  }
  if (r.method == 1 && r.slot == 8) {
    // The text shows the gamma 2^(1 − v/50): 2 at 0, 1 at 50, 0.5 at 100; 0.25 snaps to 100.
    return {{2, 0, 0}, {1, 50, 50}, {0.5, 100, 100}, {0.25, 100, 100}};
  }
  std::vector<Typed> t = {{r.min, r.min, r.min}, {r.max, r.max, r.max}, {r.max + 5, r.max, r.max},
                          {r.min - 5, r.min, r.min}};
  if (r.min < 0) t.push_back({-3, -3, -3});
  return t;
}

TEST_F(PanelWindowTest, EverySliderRunsItsSlotRangeAndTypedValuesConvert) {
  int checkedRows = 0;
  for (int flavour : {0, 1, 2}) {
    for (const SettingControlRow& row : settingControlTable()) {
      if (row.kind != SettingControlRow::Kind::Slider) continue;
      SCOPED_TRACE(::testing::Message() << "flavour " << flavour << ", " << row.control);
      const SlotRange* range = vt::resources::setting_slot(row.method, row.slot);
      ASSERT_NE(range, nullptr);
      // The batch editor keeps settings for its one method only.
      std::unique_ptr<SettingsPanelController> c = openAny(flavour, row.method);
      // The row's method is the one shown (the temperature rows act on the method shown).
      if (flavour != 2) c->panel().model().handleBulkSettingsUpdateForMethod(row.method, false);
      auto* slider = c->outlet<vt::app::VTSlider>(row.control);
      auto* field = c->outlet<QLineEdit>(row.textField);
      ASSERT_TRUE(slider && field);
      EXPECT_EQ(slider->minimum(), static_cast<int>(range->sliderMin));
      EXPECT_EQ(slider->maximum(), static_cast<int>(range->sliderMax));
      for (const Typed& t : typedValuesFor(*range)) {
        SCOPED_TRACE(::testing::Message() << "typed " << t.text);
        typeInto(field, QString::number(t.text, 'g', 10));
        const auto stored = c->panel().model().settingsForMethod(row.method);
        ASSERT_TRUE(stored);
        EXPECT_NEAR((*stored)[row.slot], t.stored, 1e-4 * std::max(1.0, std::abs(t.stored)));
        EXPECT_EQ(slider->value(), static_cast<int>(std::lround(t.slider)));
      }
      ++checkedRows;
    }
  }
  EXPECT_EQ(checkedRows, 3 * 45);  // every slider row of the table in each window
}

TEST_F(PanelWindowTest, EveryRowShowsItsTitleInWords) {
  for (int flavour : {0, 1, 2}) {
    std::unique_ptr<SettingsPanelController> c = openAny(flavour, 3);
    for (const SettingControlRow& row : settingControlTable()) {
      SCOPED_TRACE(::testing::Message() << "flavour " << flavour << ", " << row.control);
      const SlotRange* range = vt::resources::setting_slot(row.method, row.slot);
      ASSERT_NE(range, nullptr);
      const QString title = QString::fromUtf8(range->title);
      if (row.kind == SettingControlRow::Kind::Slider) {
        auto* label = c->outlet<QLabel>((QStringLiteral("lbl_") + QLatin1String(row.control)).toLatin1().constData());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), title);
        // The whole title fits its label at the window's font.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(title), label->width());
      } else if (row.kind == SettingControlRow::Kind::CheckBox && QLatin1String(row.control) != "chkCont") {
        EXPECT_EQ(c->outlet<QAbstractButton>(row.control)->text(), title);
      }
    }
    for (const char* box : {"chkPano", "chkTM3Pano360", "chkAdjust360", "chkRealistic360"})
      EXPECT_EQ(c->outlet<QAbstractButton>(box)->text(), QStringLiteral("360° panorama"));
    EXPECT_EQ(c->outlet<QLabel>("lbl_sldTM3Param0")->text(), QStringLiteral("Strength"));
    EXPECT_EQ(c->outlet<QLabel>("lbl_sldAdjustSharpness")->text(), QStringLiteral("Local Contrast"));
  }
}

TEST_F(PanelWindowTest, LastSessionWithNegativeValuesResumesOnSlidersAndTexts) {
  Preferences& prefs = Preferences::standard();
  vt::MethodSettings last{};
  vt::tmparam_default(1, 0, &last);
  last[0] = -5;   // luminosity
  last[12] = -3;  // temperature
  last[16] = 1;   // slider mode: the lighting slider shows slot 17
  last[17] = -6;  // lighting
  last[6] = -10;  // microcontrast at the left end
  prefs.setInt(QStringLiteral("LastUsedMethod"), 1);
  prefs.setData(QStringLiteral("LastSettingsMethod1"), QByteArray(reinterpret_cast<const char*>(last.v), 80));
  for (int flavour : {0, 1}) {
    SCOPED_TRACE(flavour);
    std::unique_ptr<SettingsPanelController> c = open(flavour);
    const auto stored = c->panel().model().settingsForMethod(1);
    ASSERT_TRUE(stored);
    struct Shown {
      const char* slider;
      const char* field;
      int slot;
      int value;
      const char* text;
    };
    for (const Shown& s : {Shown{"sldDRI", "txtDRI", 0, -5, "-5.0"}, Shown{"sldColorTemp", "txtColorTemp", 12, -3, "-3.0"},
                           Shown{"sldSmoothingCont", "txtSmoothing", 17, -6, "-6.0"},
                           Shown{"sldMC", "txtMC", 6, -10, "-10.0"}}) {
      SCOPED_TRACE(s.slider);
      EXPECT_FLOAT_EQ((*stored)[s.slot], static_cast<float>(s.value));
      EXPECT_EQ(c->outlet<vt::app::VTSlider>(s.slider)->value(), s.value);
      EXPECT_EQ(c->outlet<QLineEdit>(s.field)->text(), QString::fromLatin1(s.text));
    }
    c.reset();  // the release writes the session back for the next flavour
  }
}

TEST_F(PanelWindowTest, PainterlyLightingSitsOnItsSlider) {
  const vt::resources::PresetSettings* painterly = vt::resources::preset_settings_for("Painterly");
  ASSERT_NE(painterly, nullptr);
  const vt::MethodSettings s = vt::resources::composed_settings(*painterly);
  ASSERT_FLOAT_EQ(s[17], -6.0f);
  std::unique_ptr<SettingsPanelController> c = open(0);
  choosePreset(*c, QStringLiteral("Painterly"));
  EXPECT_FLOAT_EQ(c->panel().model().settingsForMethod(1)->v[17], -6.0f);
  EXPECT_EQ(c->outlet<vt::app::VTSlider>("sldSmoothingCont")->value(), -6);
  EXPECT_EQ(c->outlet<QLineEdit>("txtSmoothing")->text(), QStringLiteral("-6.0"));
}

// Every slot range of the presets lies in the range its slider can show.
TEST(SettingSlotTable, PresetRangesAreTheSliderRangesThroughTheConversions) {
  for (const SlotRange& r : vt::resources::kSettingSlots) {
    SCOPED_TRACE(::testing::Message() << "method " << r.method << " slot " << r.slot);
    EXPECT_LT(r.min, r.max);
    EXPECT_LT(r.sliderMin, r.sliderMax);
    EXPECT_NE(std::string(r.title), "");
    const bool clip = (r.slot == 3 || r.slot == 4) && r.method >= 1 && r.method <= 3;
    if (clip) {
      EXPECT_EQ(r.sliderMax, 100);
      EXPECT_EQ(r.max, 10);
    } else {
      EXPECT_EQ(r.sliderMin, r.min);
      EXPECT_EQ(r.sliderMax, r.max);
    }
  }
  EXPECT_EQ(&vt::resources::kPresetSlotRanges[0], &vt::resources::kSettingSlots[0]);
}

// The five lighting-effect buttons stand side by side with their whole titles and the
// bundle pictures, and the help's light text stands on the dark background.
TEST_F(PanelWindowTest, LightingButtonsAndHelpAreReadable) {
  for (int flavour : {0, 1}) {
    SCOPED_TRACE(flavour);
    auto c = open(flavour);
    // The lighting-effects mode (the box checked) shows the buttons.
    if (!c->outlet<QAbstractButton>("chkCont")->isChecked()) c->outlet<QAbstractButton>("chkCont")->click();
    QWidget* w = c->window();
    std::vector<QRect> frames;
    for (const char* name : kLightingEffectButtonNames) {
      auto* b = c->outlet<QAbstractButton>(name);
      ASSERT_NE(b, nullptr);
      EXPECT_TRUE(b->isVisibleTo(w)) << name;
      EXPECT_FALSE(b->icon().isNull()) << name;
      EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + b->iconSize().width()) << name;
      for (const QRect& other : frames) EXPECT_FALSE(other.intersects(b->geometry())) << name;
      frames.push_back(b->geometry());
      EXPECT_FALSE(b->geometry().intersects(c->outlet<QWidget>("lblSmoothing")->geometry())) << name;
    }
    EXPECT_EQ(c->outlet<QAbstractButton>("btnSmoothingH")->property("pictureName").toString(), "SmoothingGrey");
    EXPECT_EQ(c->outlet<QAbstractButton>("btnSmoothingVL")->property("pictureName").toString(), "SmoothingWhite");
    auto* help = c->outlet<QTextEdit>("tvwHelp");
    ASSERT_NE(help, nullptr);
    const vt::app::MiscUtils colours;
    EXPECT_EQ(help->palette().color(QPalette::Text), colours.frontLightColor());
    EXPECT_EQ(help->palette().color(QPalette::Base), colours.backDarkColor());
  }
}

// The lighting-effect buttons carry the level names of their modes (mode 0, the very high
// smoothing button on the left, "Natural+" ... mode 4 "Surreal+"), in every window definition
// that has them: the three panel windows as loaded, and the plug-in's edit window definition.
TEST(LightingButtonTitles, EveryWindowDefinitionNamesTheModesInOrder) {
  const char* const kTitles[5] = {"Natural+", "Natural", "Medium", "Surreal", "Surreal+"};
  struct Definition {
    const char* file;
    std::map<QString, std::pair<QString, int>> buttons;  // name -> title, x
  };
  std::vector<Definition> definitions;
  for (const char* file : {VT_TONEMAP_UI_DIR "/PreviewAndAdjust.ui", VT_TONEMAP_UI_DIR "/SettingsAdjustments.ui",
                           VT_TONEMAP_UI_DIR "/BatchSettingsAdjustment.ui", VT_PLUGIN_UI_FILE}) {
    QFile f(QString::fromLatin1(file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << file;
    Definition d{file, {}};
    QXmlStreamReader xml(&f);
    QString widget, property;
    int depth = 0, widgetDepth = -1;
    while (!xml.atEnd()) {
      xml.readNext();
      if (xml.isStartElement()) {
        ++depth;
        const QString name = xml.attributes().value(QStringLiteral("name")).toString();
        if (xml.name() == QLatin1String("widget") && name.startsWith(QLatin1String("btnSmoothing")) &&
            name != QLatin1String("btnSmoothingCont")) {
          widget = name;
          widgetDepth = depth;
        } else if (xml.name() == QLatin1String("property")) {
          property = name;
        } else if (!widget.isEmpty() && property == QLatin1String("text") && xml.name() == QLatin1String("string")) {
          d.buttons[widget].first = xml.readElementText();
          --depth;
        } else if (!widget.isEmpty() && property == QLatin1String("geometry") && xml.name() == QLatin1String("x")) {
          d.buttons[widget].second = xml.readElementText().toInt();
          --depth;
        }
      } else if (xml.isEndElement()) {
        if (depth == widgetDepth && xml.name() == QLatin1String("widget")) widget.clear(), widgetDepth = -1;
        --depth;
      }
    }
    ASSERT_FALSE(xml.hasError()) << file;
    definitions.push_back(std::move(d));
  }
  for (const Definition& d : definitions) {
    SCOPED_TRACE(d.file);
    ASSERT_EQ(d.buttons.size(), 5u);
    for (int mode = 0; mode < 5; ++mode) {
      const QString name = QString::fromLatin1(kLightingEffectButtonNames[mode]);
      ASSERT_TRUE(d.buttons.count(name)) << name.toStdString();
      EXPECT_EQ(d.buttons.at(name).first, QString::fromLatin1(kTitles[mode])) << name.toStdString();
      if (mode > 0) {
        const QString left = QString::fromLatin1(kLightingEffectButtonNames[mode - 1]);
        EXPECT_GT(d.buttons.at(name).second, d.buttons.at(left).second) << name.toStdString();
      }
    }
  }
}

TEST_F(PanelWindowTest, LightingButtonsShowTheLevelNamesOfTheirModes) {
  const char* const kTitles[5] = {"Natural+", "Natural", "Medium", "Surreal", "Surreal+"};
  for (int flavour : {0, 1, 2}) {
    SCOPED_TRACE(flavour);
    auto c = openAny(flavour, 1);
    for (int mode = 0; mode < 5; ++mode) {
      auto* b = c->outlet<QAbstractButton>(kLightingEffectButtonNames[mode]);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->text(), QString::fromLatin1(kTitles[mode]));
    }
    // A click on a button stores its mode, which the embedded settings window names alike.
    auto* box = c->outlet<QAbstractButton>("chkCont");
    if (!box->isChecked()) box->click();
    c->outlet<QAbstractButton>(kLightingEffectButtonNames[4])->click();
    EXPECT_FLOAT_EQ(c->panel().model().settingsForMethod(1)->v[5], 4.0f);
  }
}

// Last-used settings resumed under the name of a preset that gives other settings: the pop-up
// reads "Unlisted", not the preset's name; under the name of the preset they are, it keeps it.
TEST_F(PanelWindowTest, ResumedSettingsAreNamedOnlyByThePresetTheyAre) {
  vt::MethodSettings defaults{};
  vt::tmparam_default(1, 0, &defaults);
  vt::MethodSettings last = defaults;
  last[0] = -10;  // luminosity
  last[1] = 0;    // strength
  struct Case {
    const char* preset;
    vt::MethodSettings block;
    const char* shown;
  };
  for (const Case& k : {Case{"Default", last, "Unlisted"}, Case{"Deep", last, "Unlisted"},
                        Case{"Default", defaults, "Default"}}) {
    SCOPED_TRACE(std::string(k.preset) + " -> " + k.shown);
    prefs().setInt(QStringLiteral("LastUsedMethod"), 1);
    prefs().setString(QStringLiteral("LastUsedPreset"), QString::fromLatin1(k.preset));
    prefs().setData(QStringLiteral("LastSettingsMethod1"), blockOf(k.block));
    auto c = open(1);
    EXPECT_EQ(c->outlet<QToolButton>("cmbPreset")->text(), QString::fromLatin1(k.shown));
    EXPECT_EQ(c->panel().model().currentPresetName(),
              QString::fromLatin1(k.shown) == QLatin1String("Unlisted") ? QString() : QString::fromLatin1(k.shown));
    EXPECT_FLOAT_EQ(c->panel().model().settingsForMethod(1)->v[1], k.block[1]);
    c.reset();
  }
}

// Additional and Advanced both open in a window of its default size: the settings column
// scrolls inside its scroll view, nothing of it is drawn over the Default / Undo / Redo /
// preset / Process row below, and the last row ("360° panorama") can be scrolled into view.
TEST_F(PanelWindowTest, BothSectionsOpenScrollAboveTheCommandRow) {
  for (int flavour : {0, 1}) {
    SCOPED_TRACE(flavour);
    prefs().setInt(QStringLiteral("LastUsedMethod"), 1);
    auto c = open(flavour);
    QWidget* w = c->window();
    c->showWindow();
    for (const char* name : {"btnAdditional", "btnAdvanced"}) {
      auto* b = c->outlet<QAbstractButton>(name);
      ASSERT_NE(b, nullptr);
      if (!b->isChecked()) b->click();
      ASSERT_TRUE(b->isChecked()) << name;
    }
    QApplication::processEvents();
    auto* scroll = c->outlet<QScrollArea>("scrollView");
    ASSERT_NE(scroll, nullptr);
    const QRect viewport(scroll->viewport()->mapTo(w, QPoint(0, 0)), scroll->viewport()->size());
    EXPECT_TRUE(w->rect().contains(viewport));
    // The row below the column: nothing of the column's visible part reaches it.
    for (const char* name : {"horizLine2", "boxSettings", "btnProcess", "btnDefault", "btnUndo", "btnRedo", "cmbPreset"}) {
      auto* row = c->outlet<QWidget>(name);
      if (!row || !row->isVisibleTo(w)) continue;
      const QRect r(row->mapTo(w, QPoint(0, 0)), row->size());
      EXPECT_TRUE(w->rect().contains(r)) << name;
      EXPECT_FALSE(viewport.intersects(r)) << name;
      for (QWidget* child : scroll->widget()->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(w)) continue;
        const QRect cr = QRect(child->mapTo(w, QPoint(0, 0)), child->size()).intersected(viewport);
        EXPECT_FALSE(cr.intersects(r)) << child->objectName().toStdString() << " over " << name;
      }
    }
    // The column is taller than its view: it scrolls, and its last row comes into view.
    auto* pano = c->outlet<QWidget>("chkPano");
    ASSERT_NE(pano, nullptr);
    ASSERT_TRUE(pano->isVisibleTo(w));
    QScrollBar* bar = scroll->verticalScrollBar();
    const QRect panoAtTop(pano->mapTo(w, QPoint(0, 0)), pano->size());
    if (!viewport.contains(panoAtTop)) {
      EXPECT_TRUE(bar->isVisible());
      bar->setValue(bar->maximum());
      QApplication::processEvents();
    }
    const QRect panoShown(pano->mapTo(w, QPoint(0, 0)), pano->size());
    EXPECT_TRUE(viewport.contains(panoShown)) << panoShown.y() << " in " << viewport.y() << ".." << viewport.bottom();
    c.reset();
  }
}

// Undo and Redo look different when they cannot act, and the loupe-only box shows its whole
// title once a loupe is open, in both main windows.
TEST_F(PanelWindowTest, UndoRedoLookDisabledAndTheLoupeOnlyTitleIsWhole) {
  for (int flavour : {0, 1}) {
    SCOPED_TRACE(flavour);
    auto c = open(flavour);
    c->showWindow();
    for (const char* name : {"btnUndo", "btnRedo"}) {
      auto* b = c->outlet<QAbstractButton>(name);
      ASSERT_NE(b, nullptr);
      b->setEnabled(true);
      const QImage on = b->grab().toImage();
      b->setEnabled(false);
      const QImage off = b->grab().toImage();
      EXPECT_NE(on, off) << name;
    }
    if (flavour == 1) {
      c->panel().loupeClosed(false);
      auto* box = c->outlet<QAbstractButton>("chkRefresh");
      ASSERT_NE(box, nullptr);
      EXPECT_TRUE(box->isEnabled());
      EXPECT_EQ(box->text(), QStringLiteral("Refresh loupe only"));
      EXPECT_GE(box->width(), box->sizeHint().width());
    }
  }
}

}  // namespace
}  // namespace vt::app::tonemap
