// The settings panel through its real widgets, offscreen: the classic window and the
// adjust-and-preview window on a small 32-bit document driven by clicks, typing and the
// pointer, the batch editor as a dialog and as a sheet, the boxes and the scroller, the
// geometry saved and restored with hostile preferences, and the tutorial window.
#include "app/tonemap/qt/SettingsPanelController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/shell/StringUtils.h"
#include "app/shell/VTSlider.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"

namespace vt::app::tonemap {
namespace {

using vt::platform::Preferences;

PanelDocument smallHdr() {
  PanelDocument d;
  d.displayName = QStringLiteral("small.hdr");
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
  }
  std::unique_ptr<SettingsPanelController> open(int flavour) {
    auto c = std::make_unique<SettingsPanelController>(flavour);
    c->panel().setDocument(smallHdr());
    if (flavour == 1) c->panel().setPresetsController(&presets);
    if (flavour == 1) c->panel().setPreviewController(&preview);
    c->window();
    return c;
  }
  static Preferences& prefs() { return Preferences::standard(); }
  static void hover(QWidget* w, bool enter) {
    QEvent e(enter ? QEvent::Enter : QEvent::Leave);
    QApplication::sendEvent(w, &e);
  }
  static QRectF frameBL(QWidget* w) {
    return vt::platform::toBottomLeft(QRectF(w->geometry()), QRectF(0, 0, 1440, 900));
  }
  static void expectOnScreen(QWidget* w) {
    const QRect g = w->geometry();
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
  prefs().setDouble("PreviewAndAdjustDialogWidth", 1250);
  prefs().setDouble("PreviewAndAdjustDialogHeight", 5000);  // too tall: only the width is used
  auto c = open(1);
  QWidget* w = c->window();
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Adjust and Preview - small.hdr"));
  EXPECT_EQ(w->width(), 1250);
  EXPECT_LE(w->height(), 875);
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
  EXPECT_DOUBLE_EQ(prefs().doubleForKey("PreviewAndAdjustDialogWidth", 0), 1250);
  EXPECT_FALSE(prefs().exists("TMSettingsDialogTopLeft"));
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
  EXPECT_TRUE(c->tutorialPanel()->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(c->tutorialPanel()->findChild<QTextBrowser*>("htmlView")->toPlainText().isEmpty());

  // Without the page the button does nothing.
  const QByteArray old = qgetenv("VT_RESOURCES_DIR");
  qputenv("VT_RESOURCES_DIR", QByteArray::fromStdString(folders.root()));
  auto d = open(1);
  QTest::mouseClick(d->outlet<QAbstractButton>("btnHelpSelective"), Qt::LeftButton);
  EXPECT_EQ(d->tutorialPanel(), nullptr);
  qputenv("VT_RESOURCES_DIR", old);
}

}  // namespace
}  // namespace vt::app::tonemap
