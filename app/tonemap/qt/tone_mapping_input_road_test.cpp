// The tone-mapping windows as the program builds them (main menu installed, every control
// inside the window's content) and as a desktop drives them: the pointer through the window's
// own QWindow at window coordinates, keys to the focus widget after a real click, the
// scripted prompts answering. The loupe square follows the pointer over the preview; the
// arrow keys move the preset selection after a click on a thumbnail; the Edit menu's Undo
// and Redo reach the panel's history; the states and texts a person reads: tool tips, the
// Undo and Redo buttons, the category and method pop-ups, the contrast of the arrows and the
// section headers, the dark windows, the save panel's note.
#include "app/shell/app_windows_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QMenu>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <filesystem>
#include <map>

#include "app/merge/qt/RawController.h"
#include "app/merge/qt/merge_dark_look.h"
#include "app/presets/presets_test_fixture.h"
#include "app/presets/qt/PresetPanelDriver.h"
#include "app/presets/qt/PresetThumbnails.h"
#include "app/presets/qt/VTPresetThumbView.h"
#include "app/presets/qt/thumbnail_runs_test_support.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/VTSlider.h"
#include "app/shell/window_checks.h"
#include "app/tonemap/qt/VTPreview.h"
#include "app/tonemap/qt/region_controls.h"
#include "platform/screen.h"

namespace vt::app {
namespace {

using presets::PresetPanelDriver;
using presets::VTPresetThumbView;
using test::inkOn;
using test::Ink;
using test::serveUntilDone;
using vt::platform::WindowController;

// ---- The desktop's input ------------------------------------------------------------------

// A point of `w` (its centre by default) in the coordinates of its window.
QPoint inWindow(QWidget* w, std::optional<QPoint> local = std::nullopt) {
  return w->mapTo(w->window(), local.value_or(w->rect().center()));
}

void movePointerTo(QWidget* w, std::optional<QPoint> local = std::nullopt) {
  QTest::mouseMove(w->window()->windowHandle(), inWindow(w, local));
  QCoreApplication::processEvents();
}

void clickOn(QWidget* w, std::optional<QPoint> local = std::nullopt) {
  QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, inWindow(w, local));
  QCoreApplication::processEvents();
}

void bringToFront(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

// The item `title` of the menu a button opens, clicked in that menu while it is up.
void chooseFromMenuOf(QAbstractButton* button, const QString& title) {
  ASSERT_NE(button, nullptr);
  bool clicked = false;
  QTimer::singleShot(0, button, [&clicked, title] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !QTest::qWaitForWindowExposed(menu)) return;
    for (QAction* a : menu->actions()) {
      if (a->text() != title) continue;
      QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {}, menu->actionGeometry(a).center());
      clicked = true;
      return;
    }
    menu->close();
  });
  clickOn(button);
  EXPECT_TRUE(clicked) << title.toStdString();
}

// A key as the desktop gives it: to the widget that has the focus.
void pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  QTest::keyClick(focus, key, modifiers);
  QCoreApplication::processEvents();
}

// Wheel notches as the desktop delivers them, at a point of `window` in its coordinates:
// `notches` down (negative: up), each a spontaneous event to the window's QWindow, which hands
// it to the widget under the pointer and on to the views around it when that one lets it pass.
void turnWheel(QWidget* window, QPoint at, int notches) {
  QWindow* handle = window->windowHandle();
  ASSERT_NE(handle, nullptr);
  for (int i = 0; i < std::abs(notches); ++i) {
    QWheelEvent e(QPointF(at), QPointF(handle->mapToGlobal(at)), QPoint(), QPoint(0, notches > 0 ? -120 : 120),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Delivered as the desktop's own (sendEvent would mark it as the program's).
    QSpontaneKeyEvent::setSpontaneous(&e);
    QCoreApplication::instance()->notify(handle, &e);
    QCoreApplication::processEvents();
  }
}

// The centre of a slider's handle, in the slider's coordinates.
QPoint handleOf(const QSlider* s) {
  QStyleOptionSlider option;
  option.initFrom(s);
  option.orientation = s->orientation();
  option.minimum = s->minimum();
  option.maximum = s->maximum();
  option.sliderPosition = s->sliderPosition();
  option.sliderValue = s->value();
  option.subControls = QStyle::SC_SliderHandle;
  return s->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, s).center();
}

// ---- What the picture shows ----------------------------------------------------------------

// The room a pop-up list gives its text, and whether `text` fits it at the pop-up's font.
bool fitsPopUp(QComboBox* c, const QString& text) {
  QStyleOptionComboBox opt;
  opt.initFrom(c);
  opt.editable = c->isEditable();
  const QRect room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
  return c->fontMetrics().horizontalAdvance(text) <= room.width();
}

// What a pop-up list reads: its chosen item, or its placeholder when none is chosen.
QString shownText(QComboBox* c) { return c->currentIndex() >= 0 ? c->currentText() : c->placeholderText(); }

class ToneMappingInputRoadTest : public test::AppWindowsTest {
 protected:
  // A 32-bit photograph of 644 x 874 (both sides above the loupe's 400), opened as File >
  // Open opens it.
  MyDocument* openPhotograph() {
    EXPECT_TRUE(frame_->delegate().openFile(QStringLiteral(VT_DATA_DIR "/hdr/Desk.exr")));
    const auto docs = test::openAppDocuments();
    return docs.size() == 1 ? docs[0] : nullptr;
  }

  // The photograph with its tone-mapping windows: the single window (flavour 1) or the
  // separate windows.
  tonemap::SettingsPanelController* openToneMapping(bool separate) {
    store(QStringLiteral("InterfaceMode"), separate ? 1 : 0);
    MyDocument* doc = openPhotograph();
    if (!doc) return nullptr;
    tonemap::SettingsPanelController* panel = toneMapping(doc);
    if (panel) EXPECT_TRUE(QTest::qWaitForWindowExposed(panel->window()));
    QCoreApplication::processEvents();
    return panel;
  }

  // Every document closed with its windows: the next one opens its windows afresh.
  static void closeDocuments() {
    for (MyDocument* doc : test::openAppDocuments()) delete doc;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static VTPresetThumbView* framedThumbnail(PresetPanelDriver* list) {
    for (VTPresetThumbView* t : list->shownThumbnails())
      if (t->isHighlighted()) return t;
    return nullptr;
  }
};

// ---- The pointer over the preview ------------------------------------------------------------

// The square of the loupe follows the pointer over the preview, as the desktop delivers the
// moves to the window; moved onto the window's controls, the square goes.
TEST_F(ToneMappingInputRoadTest, LoupeSquareFollowsThePointerInBothPreviews) {
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "separate preview window" : "single window");
    tonemap::SettingsPanelController* panel = openToneMapping(separate);
    ASSERT_NE(panel, nullptr);
    QWidget* window = separate ? visibleWindow(QStringLiteral("ToneMappingPreview")) : panel->window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* view = window->findChild<tonemap::VTPreview*>(QStringLiteral("previewView"));
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->showLoupe());

    movePointerTo(view, QPoint(view->width() / 3, view->height() / 3));
    EXPECT_TRUE(view->showLoupe());
    const QRectF first = view->loupeRect();
    EXPECT_GT(first.width(), 0);
    movePointerTo(view, QPoint(view->width() / 2, view->height() / 2));
    EXPECT_TRUE(view->showLoupe());
    EXPECT_NE(view->loupeRect(), first);

    // Onto a control of the window: the square is hidden.
    movePointerTo(window->findChild<QWidget*>(QStringLiteral("chkPreview")));
    EXPECT_FALSE(view->showLoupe());

    closeDocuments();
  }
}

// ---- Keys ------------------------------------------------------------------------------------

// After a click on a thumbnail the arrow keys choose the next and the previous preset, in the
// single window's column and in the separate presets window.
TEST_F(ToneMappingInputRoadTest, ArrowKeysMoveThePresetSelectionAfterAClickOnAThumbnail) {
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "separate windows" : "single window");
    tonemap::SettingsPanelController* panel = openToneMapping(separate);
    ASSERT_NE(panel, nullptr);
    PresetPanelDriver* list = presetList(panel, separate);
    ASSERT_NE(list, nullptr);
    const std::vector<VTPresetThumbView*> shown = list->shownThumbnails();
    ASSERT_GT(shown.size(), 2u);
    QWidget* window = shown[0]->window();
    bringToFront(window);

    clickOn(shown[0]);
    EXPECT_EQ(framedThumbnail(list), shown[0]);
    EXPECT_EQ(panel->panel().model().currentPresetName(), shown[0]->presetLabel());

    struct Step {
      Qt::Key key;
      std::size_t framed;
    };
    for (const Step& s : {Step{Qt::Key_Down, 1}, Step{Qt::Key_Down, 2}, Step{Qt::Key_Up, 1}}) {
      pressKey(s.key);
      EXPECT_EQ(framedThumbnail(list), shown[s.framed]) << s.framed;
      EXPECT_EQ(panel->panel().model().currentPresetName(), shown[s.framed]->presetLabel());
    }
    closeDocuments();
  }
}

// With the panel's window active, Edit > Undo and Redo and their keys step through the panel's
// history as its own buttons do; neither is offered when the window opens.
TEST_F(ToneMappingInputRoadTest, UndoAndRedoKeysReachThePanelsHistory) {
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "settings window" : "single window");
    tonemap::SettingsPanelController* panel = openToneMapping(separate);
    ASSERT_NE(panel, nullptr);
    QWidget* window = panel->window();
    bringToFront(window);
    auto* undoButton = panel->outlet<QAbstractButton>("btnUndo");
    auto* redoButton = panel->outlet<QAbstractButton>("btnRedo");
    ASSERT_TRUE(undoButton && redoButton);
    QAction* undo = frame_->menu().action(QStringLiteral("undo"));
    QAction* redo = frame_->menu().action(QStringLiteral("redo"));
    ASSERT_TRUE(undo && redo);
    auto offered = [this](QAction* a) {
      frame_->menu().validateAction(a);
      return a->isEnabled();
    };
    // Nothing to undo or redo yet.
    EXPECT_FALSE(undoButton->isEnabled());
    EXPECT_FALSE(redoButton->isEnabled());
    EXPECT_FALSE(offered(undo));
    EXPECT_FALSE(offered(redo));

    // A click on the strength slider's track, right of its handle.
    auto* slider = panel->outlet<VTSlider>("sldStrength");
    ASSERT_NE(slider, nullptr);
    const int before = slider->value();
    clickOn(slider, QPoint(slider->width() - 4, slider->height() / 2));
    const int after = slider->value();
    ASSERT_NE(after, before);
    EXPECT_TRUE(undoButton->isEnabled());
    EXPECT_TRUE(offered(undo));
    EXPECT_FALSE(offered(redo));

    pressKey(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(slider->value(), before);
    EXPECT_TRUE(redoButton->isEnabled());
    EXPECT_FALSE(offered(undo));
    EXPECT_TRUE(offered(redo));

    pressKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(slider->value(), after);
    EXPECT_FALSE(redoButton->isEnabled());
    EXPECT_TRUE(offered(undo));

    closeDocuments();
  }
}

// ---- The wheel over the settings column --------------------------------------------------------

// With both settings sections open the column scrolls: the wheel over it scrolls it, over
// sliders and all, and changes no setting, adds no history entry; a slider chosen by a click
// on its handle takes the wheel. Both interfaces on a large and a small screen.
TEST_F(ToneMappingInputRoadTest, WheelScrollsTheSettingsColumnAndMovesOnlyAChosenSlider) {
  const struct {
    const char* name;
    QRect screen, available;
    bool separate;
    bool lowered;  // the window's lower edge dragged up to its least height
  } cases[] = {{"single window 1920x1200, lowered", {0, 0, 1920, 1200}, {0, 27, 1920, 1173}, false, true},
               {"single window 1366x768", {0, 0, 1366, 768}, {0, 27, 1366, 741}, false, false},
               {"settings window 1366x768", {0, 0, 1366, 768}, {0, 27, 1366, 741}, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vt::platform::setScreenOverrideForTesting(std::pair{c.screen, c.available});
    for (const char* key : {"TMSettingsDialogBoxes", "TMSettingsDialogTopLeft", "TMSettingsDialogHeight",
                            "PreviewAndAdjustDialogTopLeft", "PreviewAndAdjustDialogHeight", "PreviewAndAdjustDialogWidth"})
      prefs().remove(QLatin1String(key));
    tonemap::SettingsPanelController* panel = openToneMapping(c.separate);
    ASSERT_NE(panel, nullptr);
    QWidget* window = panel->window();
    bringToFront(window);
    auto* column = panel->outlet<QScrollArea>("scrollView");
    ASSERT_NE(column, nullptr);
    for (const char* section : {"btnAdditional", "btnAdvanced"}) {
      auto* header = panel->outlet<QWidget>(section);
      ASSERT_NE(header, nullptr);
      column->ensureWidgetVisible(header, 0, 0);
      clickOn(header);
    }
    ASSERT_TRUE(panel->additionalBoxOpened() && panel->advancedBoxOpened());
    if (c.lowered) {
      window->resize(window->width(), window->minimumHeight());
      QCoreApplication::processEvents();
    }
    QScrollBar* scroller = column->verticalScrollBar();
    ASSERT_GT(scroller->maximum(), 0) << "the column does not scroll";
    scroller->setValue(0);
    QCoreApplication::processEvents();

    const tonemap::SettingsAdjustments& model = panel->panel().model();
    const QList<VTSlider*> sliders = column->widget()->findChildren<VTSlider*>();
    auto values = [&sliders] {
      std::vector<int> v;
      for (VTSlider* s : sliders) v.push_back(s->value());
      return v;
    };
    auto stored = [&model] {
      const std::optional<vt::MethodSettings> m = model.settingsForMethod(model.tmMethod());
      return m ? std::vector<float>(std::begin(m->v), std::end(m->v)) : std::vector<float>();
    };
    const std::vector<int> shownBefore = values();
    const std::vector<float> storedBefore = stored();
    const std::size_t history = model.doneHistory().size();

    // The pointer over the strength slider; the column scrolls under it to its end.
    auto* strength = panel->outlet<VTSlider>("sldStrength");
    ASSERT_NE(strength, nullptr);
    const QPoint at = inWindow(strength);
    turnWheel(window, at, 30);
    EXPECT_EQ(scroller->value(), scroller->maximum());
    EXPECT_EQ(values(), shownBefore);
    EXPECT_EQ(stored(), storedBefore);
    EXPECT_EQ(model.doneHistory().size(), history);
    turnWheel(window, at, -30);
    EXPECT_EQ(scroller->value(), 0);
    EXPECT_EQ(values(), shownBefore);
    EXPECT_EQ(stored(), storedBefore);
    EXPECT_EQ(model.doneHistory().size(), history);

    // Saturation Highlights chosen by a click on its handle takes the wheel.
    auto* chosen = panel->outlet<VTSlider>("sldSatHL");
    ASSERT_NE(chosen, nullptr);
    column->ensureWidgetVisible(chosen, 0, 0);
    QCoreApplication::processEvents();
    clickOn(chosen, handleOf(chosen));
    ASSERT_EQ(QApplication::focusWidget(), chosen);
    const int value = chosen->value();
    const std::vector<float> storedChosen = stored();
    const std::size_t historyChosen = model.doneHistory().size();
    const int scrolled = scroller->value();
    turnWheel(window, inWindow(chosen, handleOf(chosen)), 1);
    EXPECT_LT(chosen->value(), value);
    EXPECT_EQ(scroller->value(), scrolled);
    EXPECT_NE(stored(), storedChosen);
    EXPECT_EQ(model.doneHistory().size(), historyChosen + 1);
    closeDocuments();
  }
}

// ---- What a person reads -------------------------------------------------------------------

// The single window's zoom controls and Preview box explain themselves as the separate
// preview's do.
TEST_F(ToneMappingInputRoadTest, SingleWindowZoomControlsHaveToolTips) {
  tonemap::SettingsPanelController* panel = openToneMapping(false);
  ASSERT_NE(panel, nullptr);
  const QString zoom =
      QStringLiteral("Adjusts the zoom percentage of the refreshed preview. The preview is not recalculated but quickly scaled.");
  const std::pair<const char*, QString> rows[] = {
      {"sldPreviewZoom", zoom},
      {"txtPreviewZoom", zoom},
      {"btnZoomMinus", QStringLiteral("Decreases the preview image by 20% and recalculates it at the reduced size.")},
      {"btnZoomPlus", QStringLiteral("Increases the preview image by 20% and recalculates it at the larger size.")},
      // One photograph: the original is that photograph.
      {"chkPreview", QStringLiteral("Uncheck this box to show the original image.")},
  };
  for (const auto& [name, tip] : rows) {
    QWidget* w = panel->outlet<QWidget>(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_EQ(w->toolTip(), tip) << name;
  }
}

// The Undo and Redo arrows read on their buttons, and their disabled look differs from the
// enabled one; the opened section headers read on what lies behind them.
TEST_F(ToneMappingInputRoadTest, UndoRedoArrowsAndOpenedSectionHeadersAreReadable) {
  // The Additional and Advanced sections open, as they were left last time.
  prefs().setDictionary(QStringLiteral("TMSettingsDialogBoxes"),
                        {{QStringLiteral("BoxHelp"), 1}, {QStringLiteral("BoxAdditional"), 1}, {QStringLiteral("BoxAdvanced"), 1}});
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "settings window" : "single window");
    tonemap::SettingsPanelController* panel = openToneMapping(separate);
    ASSERT_NE(panel, nullptr);
    auto* undo = panel->outlet<QAbstractButton>("btnUndo");
    ASSERT_NE(undo, nullptr);
    ASSERT_FALSE(undo->isEnabled());
    QCoreApplication::processEvents();
    // The picture in the middle of the button, without the button's frame.
    const QRect picture(undo->rect().center() - QPoint(undo->iconSize().width() / 2, undo->iconSize().height() / 2),
                        undo->iconSize());
    const Ink off = inkOn(undo, picture);
    EXPECT_GE(off.ratio, 3.0) << off.ink.name().toStdString() << " on " << off.ground.name().toStdString();
    auto* slider = panel->outlet<VTSlider>("sldStrength");
    clickOn(slider, QPoint(slider->width() - 4, slider->height() / 2));
    ASSERT_TRUE(undo->isEnabled());
    const Ink on = inkOn(undo, picture);
    EXPECT_GE(on.ratio, 4.5) << on.ink.name().toStdString() << " on " << on.ground.name().toStdString();
    EXPECT_GE(std::abs(on.ratio - off.ratio), 1.0) << "enabled and disabled look alike";

    for (const char* name : {"btnAdditional", "btnAdvanced"}) {
      auto* header = panel->outlet<QToolButton>(name);
      ASSERT_NE(header, nullptr) << name;
      ASSERT_TRUE(header->isChecked()) << name;
      // The title's own lines, right of the picture and inside the button's frame.
      const QFontMetrics fm = header->fontMetrics();
      const QRect title(header->iconSize().width() + 8, (header->height() - fm.ascent()) / 2,
                        fm.horizontalAdvance(header->text()), fm.ascent());
      const Ink text = inkOn(header, title);
      EXPECT_GE(text.ratio, 4.5) << name << ": " << text.ink.name().toStdString() << " on "
                                 << text.ground.name().toStdString();
    }
    closeDocuments();
  }
}

// The separate preview and presets windows are dark like the settings window.
TEST_F(ToneMappingInputRoadTest, SeparatePreviewAndPresetsWindowsAreDark) {
  tonemap::SettingsPanelController* panel = openToneMapping(true);
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(presetList(panel, true), nullptr);
  const QColor dark = MiscUtils().backDarkColor();
  for (const char* nib : {"ToneMappingPreview", "PresetThumbnails"}) {
    QWidget* window = visibleWindow(QLatin1String(nib));
    ASSERT_NE(window, nullptr) << nib;
    // The ground of the window's content below its menu bar.
    QWidget* content = MainMenu::contentOf(window);
    const Ink look = inkOn(content);
    EXPECT_EQ(look.ground.name(), dark.name()) << nib;
  }
}

// The method and magnet-contrast pop-ups read whole words.
TEST_F(ToneMappingInputRoadTest, MagnetContrastPopUpShowsWholeWords) {
  tonemap::SettingsPanelController* panel = openToneMapping(false);
  ASSERT_NE(panel, nullptr);
  auto* contrast = panel->outlet<QComboBox>("cmbMagnetContrast");
  ASSERT_NE(contrast, nullptr);
  ASSERT_GT(contrast->count(), 0);
  for (int i = 0; i < contrast->count(); ++i)
    EXPECT_TRUE(fitsPopUp(contrast, contrast->itemText(i))) << contrast->itemText(i).toStdString();
}

// The region tools' magnet box does nothing before a region exists: it is off and drawn
// unlike when on, and a click leaves it off. Once a freehand region is drawn over the preview
// it turns on with a click and pulls the region's outline onto the picture's edges, in the
// single window and in the separate preview window.
TEST_F(ToneMappingInputRoadTest, MagnetBoxIsOffAndLooksOffUntilARegionExists) {
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "separate preview window" : "single window");
    tonemap::SettingsPanelController* panel = openToneMapping(separate);
    ASSERT_NE(panel, nullptr);
    QWidget* window = separate ? visibleWindow(QStringLiteral("ToneMappingPreview")) : panel->window();
    ASSERT_NE(window, nullptr);
    bringToFront(window);
    auto* selective = window->findChild<QAbstractButton*>(QStringLiteral("chkSelective"));
    auto* magnet = window->findChild<QAbstractButton*>(QStringLiteral("chkAutoMagnet"));
    auto* view = window->findChild<tonemap::VTPreview*>(QStringLiteral("previewView"));
    auto* controls = window->findChild<tonemap::RegionControls*>();
    ASSERT_TRUE(selective && magnet && view && controls);
    // A box's click lands on its square, at its left.
    const auto square = [](QAbstractButton* b) { return QPoint(8, b->height() / 2); };

    clickOn(selective, square(selective));
    ASSERT_TRUE(selective->isChecked());
    ASSERT_TRUE(magnet->isVisibleTo(window));
    EXPECT_FALSE(magnet->isEnabled());
    EXPECT_FALSE(magnet->isChecked());
    EXPECT_FALSE(checks::offDrawnAsOn(magnet)) << "the magnet box is off but drawn as when on";
    clickOn(magnet, square(magnet));
    EXPECT_FALSE(magnet->isChecked());

    // A freehand square dragged over the preview.
    const QRect r(view->width() / 4, view->height() / 4, view->width() / 2, view->height() / 2);
    const QPoint corners[5] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft(), r.topLeft()};
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, inWindow(view, corners[0]));
    for (int side = 0; side < 4; ++side)
      for (int i = 1; i <= 10; ++i)
        QTest::mouseMove(window->windowHandle(), inWindow(view, corners[side] + (corners[side + 1] - corners[side]) * i / 10));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, inWindow(view, corners[4]));
    QCoreApplication::processEvents();
    ASSERT_EQ(controls->selection().selectedRegions().size(), 1u);
    ASSERT_TRUE(magnet->isEnabled());

    const QPainterPath drawn = controls->selection().selectedRegions()[0].selectedBezierPath;
    clickOn(magnet, square(magnet));
    EXPECT_TRUE(magnet->isChecked());
    EXPECT_NE(controls->selection().selectedRegions()[0].selectedBezierPath, drawn) << "the outline stays as drawn";
    closeDocuments();
  }
}

// The save panel's note tells where the preset's name comes from: no label asks for a name
// without a field to type it in.
TEST_F(ToneMappingInputRoadTest, SavePresetPanelAsksForNoNameWithoutAField) {
  tonemap::SettingsPanelController* panel = openToneMapping(false);
  ASSERT_NE(panel, nullptr);
  bool seen = false;
  prompts_->expectSavePanel(vt::platform::SavePanelAnswer{}, [&seen](QWidget* accessory) {
    seen = true;
    const bool field = !accessory->findChildren<QLineEdit*>().isEmpty();
    for (QLabel* l : accessory->findChildren<QLabel*>()) {
      if (!l->isVisible()) continue;
      EXPECT_FALSE(!field && l->text().trimmed().compare(QStringLiteral("Preset name"), Qt::CaseInsensitive) == 0)
          << l->text().toStdString();
      EXPECT_TRUE(l->text().contains(QStringLiteral("file name"))) << l->text().toStdString();
    }
  });
  chooseFromMenuOf(panel->outlet<QAbstractButton>("cmbPreset"), QStringLiteral("Save Preset..."));
  EXPECT_TRUE(seen);
}

// ---- The category pop-up of "My Presets" ---------------------------------------------------

// The empty "My Presets" tab reads "All" rather than the import command; after the first
// import the pop-up is on "All" again, its whole text shown, at 1920 x 1200 and 1366 x 768.
// The imported preset is removed again, so each screen starts from an empty list.
TEST_F(ToneMappingInputRoadTest, MyPresetsCategoryPopUpNeverShowsTheImportCommand) {
  for (const QSize screen : {QSize(1920, 1200), QSize(1366, 768)}) {
    SCOPED_TRACE(screen.width());
    vt::platform::setScreenOverrideForTesting(
        {{QRect(QPoint(), screen), QRect(0, 0, screen.width(), screen.height() - 40)}});
    // The window opens on "My Presets", as it was left last time.
    store(QStringLiteral("ThumbListType"), QStringLiteral("My Presets"));
    tonemap::SettingsPanelController* panel = openToneMapping(false);
    ASSERT_NE(panel, nullptr);
    auto* list = dynamic_cast<PresetPanelDriver*>(panel->panel().presetsController());
    ASSERT_NE(list, nullptr);
    QWidget* window = panel->window();
    bringToFront(window);
    auto* tabs = panel->outlet<QTabWidget>("tabPresetType");
    auto* category = panel->outlet<QComboBox>("cmbPresetCategory");
    ASSERT_TRUE(tabs && category);
    ASSERT_EQ(tabs->currentIndex(), 1);
    const QString import = QStringLiteral("Import Presets...");
    EXPECT_EQ(shownText(category), QStringLiteral("All"));
    EXPECT_TRUE(fitsPopUp(category, shownText(category)));

    // The user's data folder, where the presets folder is made; the import command, from
    // the pop-up's list.
    std::filesystem::create_directories(dir_.file("data"));
    const std::string file = dir_.file("Sunday.xmp");
    presets::test::writePreset(file, 1, 1, 80);
    prompts_->expectOpenPanel(QStringList{QString::fromStdString(file)});
    prompts_->expectAlert(0);  // the import report
    clickOn(category);
    QAbstractItemView* items = category->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(items->window()));
    const int row = category->findText(import);
    ASSERT_GE(row, 0);
    clickOn(items->viewport(), items->visualRect(category->model()->index(row, 0)).center());
    EXPECT_EQ(prompts_->unansweredCount(), 0);
    ASSERT_TRUE(serveUntilDone(
        [list] { return list->isThumbRefreshingInProgress() == 0 && !list->shownThumbnails().empty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shownText(category), QStringLiteral("All"));
    EXPECT_TRUE(fitsPopUp(category, shownText(category)));
    EXPECT_EQ(list->shownThumbnails().size(), 1u);

    closeDocuments();
    std::filesystem::remove_all(dir_.file("data"));
  }
}

// On a fresh account the user's data folder does not exist yet: the import makes it with the
// presets folder inside, and the imported preset is listed.
TEST_F(ToneMappingInputRoadTest, ImportIntoAUserDataFolderThatDoesNotExistYet) {
  store(QStringLiteral("ThumbListType"), QStringLiteral("My Presets"));
  const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
  ASSERT_TRUE(data.startsWith(QString::fromStdString(dir_.path())));
  ASSERT_FALSE(QFileInfo::exists(data));
  tonemap::SettingsPanelController* panel = openToneMapping(false);
  ASSERT_NE(panel, nullptr);
  auto* list = dynamic_cast<PresetPanelDriver*>(panel->panel().presetsController());
  ASSERT_NE(list, nullptr);
  bringToFront(panel->window());
  auto* category = panel->outlet<QComboBox>("cmbPresetCategory");
  ASSERT_NE(category, nullptr);

  const std::string file = dir_.file("Sunday.xmp");
  presets::test::writePreset(file, 1, 1, 80);
  prompts_->expectOpenPanel(QStringList{QString::fromStdString(file)});
  prompts_->expectAlert(0);  // the import report
  clickOn(category);
  QAbstractItemView* items = category->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(items->window()));
  const int row = category->findText(QStringLiteral("Import Presets..."));
  ASSERT_GE(row, 0);
  clickOn(items->viewport(), items->visualRect(category->model()->index(row, 0)).center());
  ASSERT_EQ(prompts_->unansweredCount(), 0);
  EXPECT_EQ(prompts_->records().back().title.toStdString(), "Import Result") << prompts_->records().back().message.toStdString();
  EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/VantoralPro/Presets/Sunday.xmp")));
  ASSERT_TRUE(serveUntilDone(
      [list] { return list->isThumbRefreshingInProgress() == 0 && !list->shownThumbnails().empty(); }));
  ASSERT_EQ(list->shownThumbnails().size(), 1u);
  EXPECT_EQ(list->shownThumbnails()[0]->presetLabel(), QStringLiteral("Sunday"));
}

// ---- A fusion method the pop-up does not offer ------------------------------------------------

// After a 2-images fusion, a single raw file opened with its pseudo exposures: the method
// pop-up, which leaves "Fusion/2 images" out, falls back to its first fusion method rather
// than showing nothing, at opening and when the process switches to fusion again.
TEST_F(ToneMappingInputRoadTest, UnofferedTwoImagesFusionFallsBackToTheFirstFusionMethod) {
  prefs().setInt(QStringLiteral("LastUsedMethod"), 13);
  prefs().setInt(QStringLiteral("LastFusionMethod"), 13);
  prefs().setString(QStringLiteral("LastUsedPreset"), QString());
  prefs().synchronize();
  prompts_->expectOpenPanel(QStringList{QStringLiteral(VT_DATA_DIR "/raw/IMG_5952.CR2")});
  prompts_->expectModal([](WindowController& wc) {
    wc.window()->findChild<QCheckBox*>(QStringLiteral("chkEnableFusion"))->setChecked(true);
    press(wc.window()->findChild<QPushButton*>(QStringLiteral("btnOK")));
    EXPECT_TRUE(serveUntilDone([&] { return dynamic_cast<RawController&>(wc).conversionEnded(); }));
  });
  QWidget anchor;
  command("openDocument", &anchor);
  ASSERT_TRUE(serveUntilDone([] { return WindowController::visibleControllerNamed(QStringLiteral("PreviewAndAdjust")); }));
  auto* panel = dynamic_cast<tonemap::SettingsPanelController*>(
      WindowController::visibleControllerNamed(QStringLiteral("PreviewAndAdjust")));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->panel().hasExposuresDerivedFromSingleRaw());
  auto* methods = panel->outlet<QComboBox>("cmbMethod");
  ASSERT_NE(methods, nullptr);
  EXPECT_EQ(methods->findText(QStringLiteral("Fusion/2 images")), -1);
  EXPECT_EQ(methods->currentText(), QStringLiteral("Fusion/Natural"));
  EXPECT_EQ(panel->panel().model().tmMethod(), 10);

  // Tone mapping, then fusion again through the process switch.
  bringToFront(panel->window());
  for (const char* row : {"mtrProcessRow0", "mtrProcessRow1"}) {
    auto* radio = panel->outlet<QAbstractButton>(row);
    ASSERT_NE(radio, nullptr);
    clickOn(radio, QPoint(8, radio->height() / 2));
  }
  EXPECT_EQ(methods->currentText(), QStringLiteral("Fusion/Natural"));
  EXPECT_EQ(panel->panel().model().tmMethod(), 10);
}

}  // namespace
}  // namespace vt::app
