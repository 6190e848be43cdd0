// The finishing-touch window through its real widgets (offscreen, scripted prompts): presets
// and the "Custom" item, typed values, double-clicks, Reset, the reaction to the document's
// undo, tab sizes and the saved layout, closing, and the road from the full-size run.
#include "app/tonemap/qt/FinalTouchWindowController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUndoStack>

#include <cstring>

#include "app/shell/DocumentSaving.h"
#include "app/shell/HistogramController.h"
#include "app/shell/MiscUtils.h"
#include "app/shell/VTSlider.h"
#include "app/shell/VTWindowController.h"
#include "app/tonemap/SettingsPanel.h"
#include "app/tonemap/qt/ProcessRun.h"
#include "app/tonemap/qt/finishing_widgets.h"
#include "app/tonemap/qt/preview_window_test_support.h"
#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "foundation/finishing.h"
#include "platform/preferences.h"
#include "testing/hdr_scene.h"
#include "testing/qt_user_folders.h"
#include "testing/scripted_prompts.h"
#include "testing/support.h"
#include "testing/test_window_controller.h"

namespace vt::app::tonemap {
namespace {

using vt::app::MyDocument;
using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;
using vt::platform::Preferences;

// Builds a repeatable three-sample test image in which i counts samples, not pixels. It uses
// EXPECT, since ASSERT needs a function returning void; the caller gets the image even if create()
// fails.
std::shared_ptr<BitmapRep> pattern(int w, int h, int bits) {
  BitmapFormat f;
  f.width = w;
  f.height = h;
  f.bitsPerSample = bits;
  f.samplesPerPixel = 3;
  auto rep = std::make_shared<BitmapRep>();
  EXPECT_EQ(BitmapRep::create(f, rep.get()), vt::platform::kDecodeOk);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) {
      // The 16-bit branch puts this value in the high byte and a ramp along i in the low byte, so
      // both depths share one coarse picture. At i = 1, y = 1, v is 29 + 53 + 1 = 83, stored as 83
      // or as 83 * 256 + 7 = 21255. The low bytes let a test notice when a 16-bit image has been
      // cut to 8 bits on its way.
      const unsigned v = (i * 29u + y * 53u + (i * y) % 31u) % 256u;
      if (bits == 8) rep->row(y)[i] = static_cast<std::uint8_t>(v);
      else reinterpret_cast<std::uint16_t*>(rep->row(y))[i] = static_cast<std::uint16_t>(v * 256u + (i * 7u) % 256u);
    }
  return rep;
}

// Fixture that drives the window by key and mouse events on its real widgets. A test normally
// calls document(), then open(), then works through find(), type() and choose(), which look
// widgets up by object name.
class FinalTouchWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory is a static setting shared by all documents, so it must be in place before
    // performPostProcess() and is taken back in TearDown(). A name other than "FinalTouch" gets no
    // window.
    MyDocument::setWorkspaceWindowFactory([](const QString& name, MyDocument& doc) -> vt::platform::WindowController* {
      return name == QStringLiteral("FinalTouch") ? new FinalTouchWindowController(doc) : nullptr;
    });
  }
  void TearDown() override {
    // The fixture owns these documents. They go first, while the factory, the scripted prompts and
    // the temporary folder still exist; a document deleted by a test itself would be deleted twice
    // here.
    for (MyDocument* d : docs_) delete d;
    // Objects handed to deleteLater() are not freed by processEvents() outside a running event
    // loop, so their deletion is delivered here explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MyDocument::setWorkspaceWindowFactory({});
    EXPECT_EQ(prompts_.unansweredCount(), 0);
  }

  // A document holding an image, with its image window, after a "Tone Mapping" step.
  MyDocument* document(int bits, int w = 48, int h = 36, bool imageWindow = true) {
    // Listed in docs_ at once, so the document is freed even if a later step of the test fails.
    auto* d = new MyDocument;
    docs_.push_back(d);
    d->setImageDataLDR(pattern(w, h, bits));
    d->setBps(bits);
    d->setSpp(3);
    d->setW(w);
    d->setH(h);
    d->setDocType(DocumentTypeName::kTIFF);
    d->setFileName(QString::fromStdString(dir_.file("r.tif")));
    // An empty step stands in for the tone mapping, so the undo stack starts at count 1. A test
    // that later finds count 2 has seen exactly one finishing step added.
    d->undoManager().registerUndo([] {});
    d->undoManager().setActionName(QStringLiteral("Tone Mapping"));
    // Without an image window the finishing window still opens but does not set itself up; one
    // test passes false to reach that state.
    if (imageWindow) {
      auto* window = new vt::app::VTWindowController;
      d->addWindowController(window);
      window->showWindow();
    }
    return d;
  }
  FinalTouchWindowController* open(MyDocument* d) {
    // Goes through the document as the application does, then fetches the controller by its name.
    // A null result is only reported here, so a test that could meet it should check before using
    // the pointer.
    d->performPostProcess();
    auto* c = qobject_cast<FinalTouchWindowController*>(d->windowControllerNamed(QStringLiteral("FinalTouch")));
    EXPECT_NE(c, nullptr);
    return c;
  }
  template <class T>
  static T* find(FinalTouchWindowController* c, const char* name) {
    // Looks through all descendants of the window, so widgets on tab pages that are not shown are
    // found too. A missing widget is reported by name, but null is still returned.
    T* w = c->window()->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Types as a user does: the old text is selected and deleted, the new text is keyed in, and
  // Return commits it. Setting the text directly would bypass the field's editing signals.
  static void type(FinalTouchWindowController* c, const char* field, const QString& text) {
    auto* f = find<QLineEdit>(c, field);
    f->setFocus();
    f->selectAll();
    QTest::keyClick(f, Qt::Key_Backspace);
    QTest::keyClicks(f, text);
    QTest::keyClick(f, Qt::Key_Return);
  }
  // Chooses a pop-up item with the keyboard, as a person would.
  static void choose(FinalTouchWindowController* c, const char* popUpName, const QString& title) {
    auto* popUp = find<QComboBox>(c, popUpName);
    QTest::keyClick(popUp, Qt::Key_Home);
    // Down on a closed pop-up makes each item passed current in turn, so presets on the way may be
    // applied before the wanted one. The loop is bounded by the item count, so an unknown title
    // ends in the assertion below instead of running forever.
    for (int i = 0; i < popUp->count() && popUp->currentText() != title; ++i) QTest::keyClick(popUp, Qt::Key_Down);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(popUp->currentText(), title);
  }
  static QString text(FinalTouchWindowController* c, const char* field) { return find<QLineEdit>(c, field)->text(); }
  // Tells whether the drawn contrast curve is the identity, y = x in the path's own coordinates. A
  // path of fewer than two elements counts as no curve and gives false.
  static bool isDiagonal(const CurveView* view) {
    const QPainterPath& p = view->curCurvePath();
    if (p.elementCount() < 2) return false;
    // The limit leaves one unit for rounding plus a little floating-point slack: (50, 51) still
    // lies on the diagonal, (50, 52) does not. The comparison starts with the second element.
    for (int i = 1; i < p.elementCount(); ++i)
      if (std::abs(p.elementAt(i).y - p.elementAt(i).x) > 1.01) return false;
    return true;
  }

  // Members are destroyed in reverse order, so these folders outlast the other members, and all of
  // them are still alive while TearDown() runs.
  vt::testing::ScopedUserFolders folders_;
  vt::testing::TempDir dir_;
  vt::testing::ScriptedPrompts prompts_;
  std::vector<MyDocument*> docs_;
};

// Follows one window through a preset, a hand change, out-of-range text and the sharpening
// controls. The order matters, because each block starts from the values left by the one before.
TEST_F(FinalTouchWindowTest, PresetsTheCustomItemAndTypedValues) {
  MyDocument* d = document(16);
  FinalTouchWindowController* c = open(d);
  ASSERT_TRUE(c->isSetUp());
  EXPECT_EQ(Preferences::standard().stringForKey(QStringLiteral("LastKeyWindow"), {}), QStringLiteral("FinalTouch"));
  EXPECT_EQ(c->window()->windowTitle(), QStringLiteral("Finishing Touch - r.tif"));
  auto* contrast = find<PresetPopUp>(c, "cmbContrastPreset");
  auto* curve = find<CurveView>(c, "curveContrast");
  EXPECT_TRUE(isDiagonal(curve));

  choose(c, "cmbContrastPreset", QStringLiteral("Strong Contrast"));
  EXPECT_EQ(text(c, "txtContrastShadows"), QStringLiteral("-75"));
  EXPECT_EQ(text(c, "txtContrastDarks"), QStringLiteral("0"));
  EXPECT_EQ(text(c, "txtContrastLights"), QStringLiteral("0"));
  EXPECT_EQ(text(c, "txtContrastHighlights"), QStringLiteral("25"));
  EXPECT_EQ(find<VTSlider>(c, "sldContrastShadows")->value(), -75);
  // The item's data is searched, not its text; -1 means that "Custom" is absent as long as the
  // values are those of a preset.
  EXPECT_EQ(contrast->findData(QStringLiteral("Custom")), -1);
  EXPECT_FALSE(isDiagonal(curve));
  EXPECT_EQ(d->undoManager().undoActionName(), QStringLiteral("Finishing Touch"));
  EXPECT_TRUE(find<QPushButton>(c, "btnReset")->isEnabled());

  // A hand change shows a disabled "Custom"; opening the pop-up takes it away.
  type(c, "txtContrastDarks", QStringLiteral("-20"));
  ASSERT_EQ(contrast->currentText(), QStringLiteral("Custom"));
  const int custom = contrast->currentIndex();
  // "Custom" is appended at the end, so the indexes of the real presets do not shift when it comes
  // and goes.
  EXPECT_EQ(custom, contrast->count() - 1);
  EXPECT_FALSE(contrast->model()->flags(contrast->model()->index(custom, 0)) & Qt::ItemIsEnabled);
  contrast->showPopup();
  EXPECT_EQ(contrast->findData(QStringLiteral("Custom")), -1);
  contrast->hidePopup();
  // The two steps are "Tone Mapping" from document() and a single "Finishing Touch" that covers
  // both the preset and the typed value.
  EXPECT_EQ(d->undoManager().stack()->count(), 2);  // refreshes add no step

  // Typed values far out of range stop at the slider's ends.
  type(c, "txtContrastShadows", QStringLiteral("250"));
  EXPECT_EQ(text(c, "txtContrastShadows"), QStringLiteral("100"));
  EXPECT_EQ(find<VTSlider>(c, "sldContrastShadows")->value(), 100);
  // Group 0 is contrast and index 0 its shadows. The field, the slider and the controller must
  // agree on the limited value, not just the text shown.
  EXPECT_EQ(c->controller().value(0, 0), 100);
  type(c, "txtContrastShadows", QStringLiteral("-250"));
  EXPECT_EQ(text(c, "txtContrastShadows"), QStringLiteral("-100"));
  // 1e30 fits a float but no integer type in use here, so the value has to be limited to 100
  // before it is turned into a slider position.
  type(c, "txtColorRed", QStringLiteral("1e30"));
  EXPECT_EQ(text(c, "txtColorRed"), QStringLiteral("100"));
  // Text that is not a number changes nothing: the field goes back to the 100 left by the previous
  // entry.
  type(c, "txtColorRed", QStringLiteral("nonsense"));
  EXPECT_EQ(text(c, "txtColorRed"), QStringLiteral("100"));

  // Amount 0 disables Radius and Threshold; a double-click restores 1 on Radius, 0 elsewhere.
  auto* radius = find<VTSlider>(c, "sldSharpenRadius");
  // A new window has sharpening amount 0, so Radius starts disabled, and the preset's non-zero
  // amount is what enables it.
  EXPECT_FALSE(radius->isEnabled());
  choose(c, "cmbSharpenPreset", QStringLiteral("Medium Sharpening"));
  EXPECT_TRUE(radius->isEnabled());
  EXPECT_EQ(text(c, "txtSharpenRadius"), QStringLiteral("2"));
  // Mouse events are meant for a slider on the page being shown, so the sharpening tab, index 2,
  // is brought forward first.
  c->window()->findChild<QTabWidget*>(QStringLiteral("tabFinalTouch"))->setCurrentIndex(2);
  QTest::mouseDClick(radius, Qt::LeftButton, {}, radius->rect().center());
  EXPECT_EQ(text(c, "txtSharpenRadius"), QStringLiteral("1"));
  // Group 2 is sharpening and index 1 its radius. The preset had set 2, so the 1 can only come
  // from the double-click.
  EXPECT_EQ(c->controller().value(2, 1), 1.0f);
  EXPECT_EQ(find<PresetPopUp>(c, "cmbSharpenPreset")->currentText(), QStringLiteral("Custom"));
  auto* amount = find<VTSlider>(c, "sldSharpenAmount");
  QTest::mouseDClick(amount, Qt::LeftButton, {}, amount->rect().center());
  EXPECT_EQ(text(c, "txtSharpenAmount"), QStringLiteral("0"));
  EXPECT_FALSE(radius->isEnabled());
  EXPECT_FALSE(find<QLineEdit>(c, "txtSharpenSeuil")->isEnabled());

  // "None" resets its group.
  choose(c, "cmbSharpenPreset", QStringLiteral("None"));
  EXPECT_EQ(text(c, "txtSharpenRadius"), QStringLiteral("1"));
  EXPECT_EQ(text(c, "txtSharpenSeuil"), QStringLiteral("0"));
  c->clickDone();
}

// Separates the two parts of a slider change: the field is updated during the event, while the
// image waits for a queued call that runs when events are next processed.
TEST_F(FinalTouchWindowTest, SliderMovesRefreshOnceTheyEndUnlessRefreshingContinuously) {
  MyDocument* d = document(8);
  FinalTouchWindowController* c = open(d);
  c->window()->findChild<QTabWidget*>(QStringLiteral("tabFinalTouch"))->setCurrentIndex(1);
  auto* red = find<VTSlider>(c, "sldColorRed");
  const auto before = d->imageDataLDR();
  QTest::keyClick(red, Qt::Key_PageUp);
  EXPECT_EQ(text(c, "txtColorRed").toInt(), red->value());  // the field follows at once
  // Images are compared as objects, not pixel by pixel: a refresh puts a new image into the
  // document, so an equal pointer means that no refresh has taken place.
  EXPECT_EQ(d->imageDataLDR(), before);                     // the image when the move has ended
  QCoreApplication::processEvents();
  const auto once = d->imageDataLDR();
  EXPECT_NE(once, before);
  // A second pass through the event queue must find nothing left, which shows that one move queues
  // one refresh.
  QCoreApplication::processEvents();
  EXPECT_EQ(d->imageDataLDR(), once);

  Preferences::standard().setInt(QStringLiteral("RefreshContinuously"), 1);
  // With the preference set, the image has to change inside the key event itself, so no events are
  // processed before the check.
  QTest::keyClick(red, Qt::Key_PageUp);
  EXPECT_NE(d->imageDataLDR(), once);
  EXPECT_EQ(c->controller().value(1, 0), static_cast<float>(red->value()));
  // Both key presses belong to the same finishing step, on top of the initial "Tone Mapping" one.
  EXPECT_EQ(d->undoManager().stack()->count(), 2);
  c->clickDone();
}

// Colour is changed first and contrast second, then the colour tab is shown, so the shown tab and
// the last changed group differ. If Reset went by the tab, green would lose its 40 instead of
// lights its 30.
TEST_F(FinalTouchWindowTest, ResetRevertsTheGroupChangedLastNotTheTabShown) {
  MyDocument* d = document(8);
  FinalTouchWindowController* c = open(d);
  type(c, "txtColorGreen", QStringLiteral("40"));
  type(c, "txtContrastLights", QStringLiteral("30"));
  c->window()->findChild<QTabWidget*>(QStringLiteral("tabFinalTouch"))->setCurrentIndex(1);
  QTest::mouseClick(find<QPushButton>(c, "btnReset"), Qt::LeftButton);
  EXPECT_EQ(text(c, "txtContrastLights"), QStringLiteral("0"));
  EXPECT_EQ(text(c, "txtColorGreen"), QStringLiteral("40"));
  EXPECT_EQ(find<PresetPopUp>(c, "cmbContrastPreset")->currentText(), QStringLiteral("None"));
  // Once the last changed group is reverted there is nothing more for Reset to do, even though
  // green still holds 40.
  EXPECT_FALSE(find<QPushButton>(c, "btnReset")->isEnabled());
  c->clickDone();
}

// Walks the document's undo stack past the finishing step and then past the tone mapping. The
// first undo must only reset the controls; the window closes when the step beneath it is undone
// too.
TEST_F(FinalTouchWindowTest, UndoFromTheEditMenuResetsThenCloses) {
  MyDocument* d = document(16);
  MyDocument* other = document(8);
  FinalTouchWindowController* c = open(d);
  choose(c, "cmbContrastPreset", QStringLiteral("Extreme Contrast"));
  choose(c, "cmbSharpenPreset", QStringLiteral("Mild Sharpening"));
  type(c, "txtColorBlue", QStringLiteral("-30"));
  // An undo in another document is none of this window's business.
  other->undoManager().undo();
  QCoreApplication::processEvents();
  EXPECT_EQ(text(c, "txtColorBlue"), QStringLiteral("-30"));

  // Contrast, sharpening and colour were all changed within one step, so a single undo clears the
  // three groups. The window reacts only after the undo has finished, hence the event processing
  // before the checks.
  d->undoManager().undo();
  QCoreApplication::processEvents();
  for (const char* f : {"txtContrastShadows", "txtContrastDarks", "txtContrastLights", "txtContrastHighlights",
                        "txtColorBlue", "txtSharpenAmount", "txtSharpenSeuil"})
    EXPECT_EQ(text(c, f), QStringLiteral("0")) << f;
  // Radius is checked apart from the loop because its neutral value is 1, not 0.
  EXPECT_EQ(text(c, "txtSharpenRadius"), QStringLiteral("1"));
  EXPECT_EQ(find<PresetPopUp>(c, "cmbContrastPreset")->currentText(), QStringLiteral("None"));
  EXPECT_EQ(find<PresetPopUp>(c, "cmbSharpenPreset")->currentText(), QStringLiteral("None"));
  EXPECT_TRUE(isDiagonal(find<CurveView>(c, "curveContrast")));
  EXPECT_EQ(d->undoManager().undoActionName(), QStringLiteral("Tone Mapping"));
  type(c, "txtColorAqua", QStringLiteral("25"));
  EXPECT_EQ(d->undoManager().undoActionName(), QStringLiteral("Finishing Touch"));
  // The new change replaces the undone step that was waiting for redo, so the index is 2 again:
  // "Tone Mapping" and one new "Finishing Touch".
  EXPECT_EQ(d->undoManager().stack()->index(), 2);

  d->undoManager().undo();
  QCoreApplication::processEvents();
  EXPECT_TRUE(c->window()->isVisible());
  d->undoManager().undo();  // "Tone Mapping" as well
  QCoreApplication::processEvents();
  // A negative result means that the document no longer holds a controller of that name; c must
  // not be used from here on.
  EXPECT_LT(d->hasWinCtrl(QStringLiteral("FinalTouch")), 0);
  EXPECT_EQ(d->hdrProcessType(), HdrProcessState::kFinishingClosed);
}

// The dark look reaches the window, the check box's title and the fields of every tab's page,
// not only the page shown.
TEST_F(FinalTouchWindowTest, TheWindowAndEveryTabTakeTheDarkLook) {
  MyDocument* d = document(16);
  FinalTouchWindowController* c = open(d);
  const vt::app::MiscUtils colours;
  EXPECT_EQ(c->window()->palette().color(QPalette::Window), colours.backDarkColor());
  auto* box = find<QCheckBox>(c, "chkDoShow");
  EXPECT_EQ(box->font().pointSize(), 11);
  EXPECT_EQ(box->palette().color(QPalette::WindowText), colours.frontLightColor());
  auto* tab = find<FinishingTabs>(c, "tabFinalTouch");
  for (int i = 0; i < tab->count(); ++i) {
    SCOPED_TRACE(i);
    int fields = 0;
    // Only direct children of the page are taken, which leaves out line edits that may sit inside
    // other widgets. With sharpening amount 0, Radius and Threshold are disabled, so the last tab
    // exercises both colours.
    for (QLineEdit* field : tab->widget(i)->findChildren<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly)) {
      // Light while the field is on; the dark palette's grey while it is off.
      EXPECT_EQ(field->palette().color(QPalette::Text),
                field->isEnabled() ? colours.frontLightColor() : colours.darkPalette().color(QPalette::Disabled, QPalette::Text))
          << field->objectName().toStdString();
      EXPECT_FALSE(field->hasFrame());
      ++fields;
    }
    // Without this count a page on which no field was found would pass with nothing checked.
    EXPECT_GT(fields, 0);
  }
}

// Opens with a stored layout, then switches tabs and options and compares the tab's height with
// the five heights computed at load: 0 and 1 for contrast closed and open, 2 for colours, 3 and 4
// for sharpening closed and open.
TEST_F(FinalTouchWindowTest, TabHeightsAndTheSavedLayout) {
  Preferences::standard().setDictionary(QStringLiteral("PostProcessDialogLayout"),
                                        {{QStringLiteral("IndexSelectedTab"), 2},
                                         {QStringLiteral("ShowContrastOptions"), 1},
                                         {QStringLiteral("ShowSharpenOptions"), 0}});
  MyDocument* d = document(16);
  FinalTouchWindowController* c = open(d);
  auto* tab = find<FinishingTabs>(c, "tabFinalTouch");
  EXPECT_EQ(tab->currentIndex(), 2);
  // Sharpening options were stored as closed, so height 3 applies. The computed heights are
  // doubles while a widget's height is whole pixels, hence the rounding.
  EXPECT_EQ(tab->height(), std::lround(c->tabHeight(3)));
  // Laid out, the tab ends 17 points below its lowest shown control.
  QCoreApplication::processEvents();
  // Here y runs downwards, and y + height is used because QRect::bottom() lies one pixel higher. A
  // control at y 200 with height 30 on a page 247 high gives 17. This is the counterpart of
  // finishingTabHeight(), where h 300 and y 60 give 300 - 43 = 257.
  auto gap = [&](QWidget* control) {
    return tab->pageRect().height() - (control->geometry().y() + control->geometry().height());
  };
  EXPECT_EQ(gap(find<QPushButton>(c, "btnSharpenOptions")), 17);
  EXPECT_TRUE(find<QPushButton>(c, "btnContrastOptions")->isChecked());
  // The options buttons show the bundled pictures: "HideOptions" while the rows show.
  EXPECT_EQ(find<QPushButton>(c, "btnContrastOptions")->property("pictureName").toString(), "HideOptions");
  EXPECT_EQ(find<QPushButton>(c, "btnSharpenOptions")->property("pictureName").toString(), "ShowOptions");
  EXPECT_FALSE(find<QPushButton>(c, "btnContrastOptions")->icon().isNull());
  // The contrast options were stored as open, so this tab takes height 1 with the curve lowest;
  // the click below closes them, leaving height 0 with the button lowest.
  tab->setCurrentIndex(0);
  EXPECT_EQ(tab->height(), std::lround(c->tabHeight(1)));
  EXPECT_EQ(gap(find<CurveView>(c, "curveContrast")), 17);
  QTest::mouseClick(find<QPushButton>(c, "btnContrastOptions"), Qt::LeftButton);
  EXPECT_EQ(find<QPushButton>(c, "btnContrastOptions")->property("pictureName").toString(), "ShowOptions");
  EXPECT_EQ(tab->height(), std::lround(c->tabHeight(0)));
  EXPECT_EQ(gap(find<QPushButton>(c, "btnContrastOptions")), 17);
  tab->setCurrentIndex(1);
  EXPECT_EQ(gap(find<VTSlider>(c, "sldColorMagenta")), 17);
  // The buttons under the tabs stay inside the window.
  auto* done = find<QPushButton>(c, "btnDone");
  EXPECT_LE(done->geometry().bottom(), c->window()->height());
  EXPECT_GT(done->geometry().top(), tab->geometry().bottom());

  // Closing without a change saves no layout and no position, but closes the step.
  Preferences::standard().remove(QStringLiteral("PostProcessDialogLayout"));
  c->clickDone();
  EXPECT_FALSE(Preferences::standard().exists(QStringLiteral("PostProcessDialogLayout")));
  EXPECT_FALSE(Preferences::standard().exists(QStringLiteral("PostProcessRelativePosit")));
  // Opening had recorded "FinalTouch" as the last key window, and closing withdraws that entry
  // because it still names this window.
  EXPECT_FALSE(Preferences::standard().exists(QStringLiteral("LastKeyWindow")));
  EXPECT_EQ(d->hdrProcessType(), HdrProcessState::kFinishingClosed);
}

// Stored values that do not fit are ignored: tab index 7 with only three tabs leads to tab 0,
// absent option entries leave the options closed, and a position needs two numbers, not one.
TEST_F(FinalTouchWindowTest, LayoutPreferencesOfTheWrongKindAndWhatClosingWrites) {
  Preferences::standard().setDictionary(QStringLiteral("PostProcessDialogLayout"), {{QStringLiteral("IndexSelectedTab"), 7}});
  Preferences::standard().setArray(QStringLiteral("PostProcessRelativePosit"), {5.0});
  MyDocument* d = document(16);
  FinalTouchWindowController* c = open(d);
  EXPECT_EQ(find<FinishingTabs>(c, "tabFinalTouch")->currentIndex(), 0);
  EXPECT_FALSE(find<QPushButton>(c, "btnContrastOptions")->isChecked());
  // The box writes "YES" or "NO" at once.
  auto* box = find<QCheckBox>(c, "chkDoShow");
  EXPECT_TRUE(box->isChecked());
  box->click();
  // A fresh Preferences object reads the file again, so the check covers what has reached the disk
  // and not just the values held in memory.
  EXPECT_EQ(Preferences(Preferences::standard().filePath()).stringForKey(QStringLiteral("ShowPostProcessWindow"), {}), QStringLiteral("NO"));
  box->click();
  EXPECT_EQ(Preferences(Preferences::standard().filePath()).stringForKey(QStringLiteral("ShowPostProcessWindow"), {}), QStringLiteral("YES"));

  // Closing saves the layout and position only if something was changed, so one value is typed
  // before Done.
  type(c, "txtSharpenAmount", QStringLiteral("60"));
  // Another window's name is put in place of ours; closing must withdraw the entry only while it
  // still says "FinalTouch".
  Preferences::standard().setString(QStringLiteral("LastKeyWindow"), QStringLiteral("MyDocument"));
  c->clickDone();
  const Preferences disk(Preferences::standard().filePath());
  const QVariantMap layout = disk.dictionaryForKey(QStringLiteral("PostProcessDialogLayout"));
  EXPECT_EQ(layout.value(QStringLiteral("IndexSelectedTab")).toInt(), 0);
  EXPECT_EQ(layout.value(QStringLiteral("ShowSharpenOptions")).toInt(), 0);
  EXPECT_EQ(disk.arrayForKey(QStringLiteral("PostProcessRelativePosit")).size(), 2);
  EXPECT_EQ(disk.stringForKey(QStringLiteral("LastKeyWindow"), {}), QStringLiteral("MyDocument"));  // not ours
}

// Tests the placement function alone, without the fixture or any window. Coordinates run upwards,
// so the image's top is y + height: 200 + 600 = 800.
TEST(FinalTouchPosition, BesideTheImageWindowOrWhereItWasKept) {
  const QRectF screen(0, 0, 1600, 1000);
  const QRectF image(100, 200, 800, 600);  // right 900, top 800
  // With nothing stored, the left edge lies 320 points before the image's right edge and the top
  // 10 below the image's top, giving 580 and 790. A stored pair is an offset from the image's
  // top-right corner: 900 + 30 = 930 and 800 - 40 = 760.
  EXPECT_EQ(finalTouchTopLeft(image, QSizeF(340, 420), {}, screen), QPointF(900 - 320, 790));
  EXPECT_EQ(finalTouchTopLeft(image, QSizeF(340, 420), {30.0, -40.0}, screen), QPointF(930, 760));
  // Left of the screen or above its top: the default.
  EXPECT_EQ(finalTouchTopLeft(image, QSizeF(340, 420), {-1000.0, 0.0}, screen), QPointF(580, 790));
  EXPECT_EQ(finalTouchTopLeft(image, QSizeF(340, 420), {10.0, 500.0}, screen), QPointF(580, 790));
  EXPECT_EQ(finalTouchTopLeft(image, QSizeF(340, 420), {10.0}, screen), QPointF(580, 790));
  // Kept on the screen.
  EXPECT_EQ(finalTouchTopLeft(QRectF(0, 600, 200, 395), QSizeF(340, 420), {}, screen), QPointF(0, 985));
}

// While the window is open, the document's declared size and depth must match the live image,
// since the histogram and saving rely on them. The result therefore has to be 16-bit during
// editing, not only after Done.
TEST_F(FinalTouchWindowTest, SixteenBitDocumentsStayConsistentWhileOpen) {
  MyDocument* d = document(16, 50, 30);
  FinalTouchWindowController* c = open(d);
  choose(c, "cmbContrastPreset", QStringLiteral("Mild Contrast"));
  const auto& live = d->imageDataLDR();
  ASSERT_EQ(live->bitsPerSample(), 16);
  EXPECT_EQ(live->bytesPerRow(), 50 * 3 * 2);
  EXPECT_EQ(d->bps(), 16);
  // Read as the document declares it.
  vt::app::SampleLayout picture{live->data(), d->wImage(), d->hImage(), d->spp(), d->bps(), live->bytesPerRow()};
  const auto counts = vt::app::histoBrightnessColors(picture);
  std::int64_t total = 0;
  for (auto n : counts.lum) total += n;
  // Each pixel is counted once by brightness, so the bins add up to 50 * 30 = 1500.
  EXPECT_EQ(total, 50 * 30);
  // Saved while open: the file holds the live result at 16 bits.
  const QString path = QString::fromStdString(dir_.file("open"));
  // The answer must be queued before saving asks for it. The path has no extension; the file is
  // looked for below with ".tif" added, in keeping with the document's type.
  prompts_.expectSavePanel({true, path, 0, 0, false});
  ASSERT_TRUE(vt::app::saveDocumentAs(*d));
  std::vector<BitmapRep> reps;
  ASSERT_EQ(vt::platform::decode_bitmap_reps_file((path + QStringLiteral(".tif")).toStdString(), &reps), vt::platform::kDecodeOk);
  ASSERT_EQ(reps.size(), 1u);
  EXPECT_EQ(reps[0].bitsPerSample(), 16);
  ASSERT_EQ(reps[0].width(), 50);
  // Rows are compared one at a time over their 50 * 3 * 2 = 300 bytes of samples, so the decoded
  // image may use another row length.
  for (int y = 0; y < 30; ++y) ASSERT_EQ(std::memcmp(reps[0].row(y), live->row(y), 50 * 3 * 2), 0) << y;
  c->clickDone();
}

// For an 8-bit document the live result is already final: Done must leave the very same image
// object in place and add no further undo step.
TEST_F(FinalTouchWindowTest, EightBitResultsKeepTheLiveResult) {
  MyDocument* d = document(8);
  FinalTouchWindowController* c = open(d);
  type(c, "txtColorOrange", QStringLiteral("70"));
  const auto live = d->imageDataLDR();
  c->clickDone();
  EXPECT_EQ(d->imageDataLDR(), live);
  EXPECT_EQ(d->imageDataLDR()->bitsPerSample(), 8);
  EXPECT_EQ(d->undoManager().undoActionName(), QStringLiteral("Finishing Touch"));
  EXPECT_EQ(d->undoManager().stack()->count(), 2);
}

// Without an image window the controller exists but stays inactive. A change sent straight into
// the funnel must leave the image alone and add no step, so the stack keeps its single "Tone
// Mapping" entry.
TEST_F(FinalTouchWindowTest, ADocumentWithoutImageWindowOpensButIsNotSetUp) {
  MyDocument* d = document(16, 20, 10, false);
  const auto before = d->imageDataLDR();
  FinalTouchWindowController* c = open(d);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->isSetUp());
  c->handleSettingControlChangeFor(0, 0, FinishingControlType::DisplayedText, -50);
  EXPECT_EQ(d->imageDataLDR(), before);
  EXPECT_EQ(d->undoManager().stack()->count(), 1);
  c->clickDone();
  EXPECT_EQ(d->imageDataLDR(), before);
}

// If the full-precision render fails on closing, the user is told, the live image stays, and the
// undo step remains usable.
TEST_F(FinalTouchWindowTest, AFailedFullPrecisionRenderKeepsTheLiveResultAndSaysSo) {
  MyDocument* d = document(16);
  FinalTouchWindowController* c = open(d);
  type(c, "txtSharpenAmount", QStringLiteral("120"));
  const auto live = d->imageDataLDR();
  d->setHslMap(nullptr);  // the final render then needs memory for its own map
  // Switched on only after the live change has been made, so that it hits the render started by
  // Done, and switched off straight afterwards so that the checks and the undo can allocate
  // normally.
  vt::hooks::set_alloc_failures(1, -1);
  prompts_.expectAlert(0);
  c->clickDone();
  vt::hooks::set_alloc_failures(0);
  // Must be an ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(prompts_.records().empty());
  EXPECT_EQ(prompts_.records().back().title, QStringLiteral("Error"));
  EXPECT_EQ(d->imageDataLDR(), live);
  EXPECT_EQ(d->undoManager().undoActionName(), QStringLiteral("Finishing Touch"));
  // The step still leads back to the image from before the change, in 16 bits, although its final
  // render never succeeded.
  d->undoManager().undo();
  EXPECT_EQ(d->imageDataLDR()->bitsPerSample(), 16);
  EXPECT_NE(d->imageDataLDR(), live);
}

// The result of the full-size run opens the window by itself; a contrast preset and a dragged
// colour slider, closed with Done, leave exactly post_adj of the image from before the window
// at 16 bits; a second opening keeps its own step.
TEST_F(FinalTouchWindowTest, AfterTheFullSizeRunTheWindowOpensAndRendersAtFullPrecision) {
  constexpr int kW = 90, kH = 60;
  // release() hands the document over to docs_, so TearDown() deletes it like the others.
  auto* d = test::hdrSceneDocument(kW, kH, QString::fromStdString(dir_.file("s.hdr")), 0, 3).release();
  docs_.push_back(d);
  SettingsPanel panel(0, ClientWaitState{});
  panel.model().setCurMethod(kMethodVada);
  auto* panelWindow = new vt::testing::TestWindowController(QStringLiteral("SettingsAdjustments"));
  d->addWindowController(panelWindow);
  panelWindow->window();
  // Declared after the panel it works with, so it is destroyed before it.
  ProcessRun run(panel, panelWindow, *d);
  run.attach();
  bool ended = false;
  // Set before processing starts, so the end of the run cannot be missed. The callback refers to a
  // local variable, which stays valid because the test waits for it.
  run.setOnEnded([&] { ended = true; });
  panel.clickProcess();
  // The wait keeps events running, which the run needs in order to finish, and gives up after
  // 300000 ms, that is five minutes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 300000));
  ASSERT_EQ(d->bps(), 16);
  auto* c = qobject_cast<FinalTouchWindowController*>(d->windowControllerNamed(QStringLiteral("FinalTouch")));
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(c->isSetUp());
  EXPECT_TRUE(c->window()->isVisible());
  const auto before = d->imageDataLDR();

  choose(c, "cmbContrastPreset", QStringLiteral("Strong Contrast"));
  c->window()->findChild<QTabWidget*>(QStringLiteral("tabFinalTouch"))->setCurrentIndex(1);
  auto* orange = find<VTSlider>(c, "sldColorOrange");
  const QPoint middle = orange->rect().center();
  QTest::mousePress(orange, Qt::LeftButton, {}, middle);
  QTest::mouseMove(orange, middle + QPoint(orange->width() / 4, 0));
  QTest::mouseMove(orange, middle + QPoint(orange->width() / 3, 0));
  // Taken while the button is still down; the release must then put a different image into the
  // document.
  const auto duringDrag = d->imageDataLDR();
  QTest::mouseRelease(orange, Qt::LeftButton, {}, middle + QPoint(orange->width() / 3, 0));
  ASSERT_GT(orange->value(), 0);
  EXPECT_EQ(text(c, "txtColorOrange").toInt(), orange->value());
  EXPECT_NE(d->imageDataLDR(), duringDrag);  // one refresh when the drag ends
  EXPECT_EQ(c->controller().value(1, 1), static_cast<float>(orange->value()));

  // The independent render: the same tables on the image from before the window, with the
  // hue map of its 8-bit working copy.
  const auto curve = *c->controller().curveLUT();
  const auto saturation = *c->controller().saturationAdjLUT();
  const SharpenParams sharpen = c->controller().sharpenParams();
  // Starts as a copy of the 16-bit image from before the window, since post_adj writes its result
  // over this buffer. Starting from the live image would apply the adjustments twice.
  std::vector<std::uint8_t> want(before->data(), before->data() + before->dataSize());
  const std::vector<std::uint8_t> input = workingInputOf(*before);
  // Three bytes for each pixel, 90 * 60 * 3 = 16200. The map is computed from the 8-bit working
  // copy although the render itself runs on 16-bit samples.
  std::vector<std::uint8_t> hsl(static_cast<std::size_t>(kW) * kH * 3);
  ASSERT_GT(vt::get_hsl(1, kW, kH, 3, 0, kW * 3, 8, input.data(), hsl.data()), 0);
  // The row length is passed in samples here, so the byte count is halved for 16-bit data: an
  // unpadded row of 90 * 3 * 2 = 540 bytes becomes 270.
  ASSERT_GT(vt::post_adj(1, kW, kH, 3, 0, static_cast<int>(before->bytesPerRow() / 2), 16, curve.data(),
                         saturation.data(), &sharpen, hsl.data(), want.data()),
            0);
  QTest::mouseClick(find<QPushButton>(c, "btnDone"), Qt::LeftButton);
  // Deletes the closed controller now, so c is invalid until it is assigned again for the second
  // opening.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(d->imageDataLDR()->bitsPerSample(), 16);
  ASSERT_EQ(d->imageDataLDR()->dataSize(), want.size());
  // The sizes were asserted equal first, so the comparison stays within both buffers. It demands
  // identical bytes, without any tolerance.
  EXPECT_EQ(std::memcmp(d->imageDataLDR()->data(), want.data(), want.size()), 0);
  EXPECT_FALSE(d->hslMap());
  const auto afterFirst = d->imageDataLDR();

  // A second opening leaves its own step.
  d->performPostProcess();
  c = qobject_cast<FinalTouchWindowController*>(d->windowControllerNamed(QStringLiteral("FinalTouch")));
  ASSERT_NE(c, nullptr);
  type(c, "txtColorOrange", QStringLiteral("50"));
  c->clickDone();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The second session starts from the first one's result and has its own step: one undo returns
  // to that result, the next to the image from before either window, with "Tone Mapping" left on
  // the stack.
  EXPECT_NE(d->imageDataLDR(), afterFirst);
  d->undoManager().undo();
  EXPECT_EQ(d->imageDataLDR(), afterFirst);
  d->undoManager().undo();
  EXPECT_EQ(d->imageDataLDR(), before);
  EXPECT_EQ(d->undoManager().undoActionName(), QStringLiteral("Tone Mapping"));
}

}  // namespace
}  // namespace vt::app::tonemap

namespace vt::app::tonemap {
namespace {

// Every tab, row and button is inside the window at its default size, and the tabs and the
// bottom row follow the window when it is enlarged; closed options hide their rows.
TEST_F(FinalTouchWindowTest, ContentFollowsTheWindowAndClosedOptionsHideTheirRows) {
  Preferences::standard().setDictionary(QStringLiteral("PostProcessDialogLayout"),
                                        {{QStringLiteral("IndexSelectedTab"), 0},
                                         {QStringLiteral("ShowContrastOptions"), 0},
                                         {QStringLiteral("ShowSharpenOptions"), 0}});
  MyDocument* d = document(16);
  FinalTouchWindowController* c = open(d);
  QWidget* w = c->window();
  w->show();
  QCoreApplication::processEvents();
  auto* tab = find<FinishingTabs>(c, "tabFinalTouch");
  auto* done = find<QPushButton>(c, "btnDone");
  auto* show = find<QCheckBox>(c, "chkDoShow");
  const QRect inside(QPoint(0, 0), w->size());
  // Positions are mapped to the window, because a widget's own position is relative to its parent,
  // which need not be the window.
  for (QWidget* v : {static_cast<QWidget*>(tab), static_cast<QWidget*>(done), static_cast<QWidget*>(show)})
    EXPECT_TRUE(inside.contains(QRect(v->mapTo(w, QPoint(0, 0)), v->size()))) << v->objectName().toStdString();
  EXPECT_GE(show->width(), show->sizeHint().width());  // its title is not cut
  // isVisibleTo() asks about the widget relative to the window, so the answer does not depend on
  // whether the window itself is on screen.
  EXPECT_FALSE(find<CurveView>(c, "curveContrast")->isVisibleTo(w));
  EXPECT_FALSE(find<VTSlider>(c, "sldSharpenSeuil")->isVisibleTo(w));
  QTest::mouseClick(find<QPushButton>(c, "btnContrastOptions"), Qt::LeftButton);
  EXPECT_TRUE(find<CurveView>(c, "curveContrast")->isVisibleTo(w));

  // Measured only after the options were opened, because opening them changes the tab's height and
  // moves the row of buttons below it.
  const QPoint doneBefore = done->mapTo(w, QPoint(0, 0));
  const int tabWidth = tab->width();
  w->resize(w->width() + 200, w->height() + 100);
  QCoreApplication::processEvents();
  EXPECT_EQ(tab->width(), tabWidth + 200);
  // The button keeps its distance from the bottom-right corner, so it moves by exactly the 200 and
  // 100 by which the window grew, while the tabs take up the extra width.
  EXPECT_EQ(done->mapTo(w, QPoint(0, 0)), doneBefore + QPoint(200, 100));
}

}  // namespace
}  // namespace vt::app::tonemap
