/*
 * Runs the finishing window of a document: its sliders, text fields, preset pop-ups, contrast
 * curve, layout and place on screen. windowDidLoad does the set-up in a fixed order, and the
 * signals it connects bring each slider or field change to handleSettingControlChangeFor, which
 * updates the pair on screen and then passes the value to core_. core_ reaches the image, hue map
 * and undo through DocumentSide, and the controller, handed to it in load, is where its results
 * are shown. Changes made from code block the sliders' signals, so a value that is only being
 * displayed does not come back as a user's edit. The document's undo stack is watched as well, so
 * that an undo made outside core_ is passed on to it.
 */
#include "app/tonemap/qt/FinalTouchWindowController.h"

#include <QCheckBox>
#include <QBoxLayout>
#include <QIcon>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUndoStack>

#include <cmath>

#include "app/shell/VTSlider.h"
#include "app/tonemap/bundle_resources.h"
#include "app/tonemap/qt/finishing_widgets.h"
#include "app/tonemap/qt/setting_control_widgets.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "ui_FinalTouch.h"

namespace vt::app::tonemap {

namespace {

using vt::platform::BitmapRep;
using vt::platform::localized;
using vt::platform::Preferences;

const QString kNibName = QStringLiteral("FinalTouch");
const QString kCustom = QStringLiteral("Custom");

// Six significant digits hide the noise of widening a float: 0.1f becomes 0.100000001 as a double
// but reads "0.1" here.
QString numberText(float v) { return QString::number(static_cast<double>(v), 'g', 6); }

}  // namespace

// Makes an 8-bit RGB copy for the screen from 8- or 16-bit pixels with one to four samples. A null
// QImage is the answer to an unsupported format, a buffer too small for its stated size, or a
// failed allocation, so callers have to expect one.
QImage finishingDisplayImage(const BitmapRep& rep) {
  const int w = rep.width(), h = rep.height(), spp = rep.samplesPerPixel(), bits = rep.bitsPerSample();
  if (w < 1 || h < 1 || spp < 1 || spp > 4 || (bits != 8 && bits != 16)) return {};
  // Row length and total size are checked before any pixel is read. A row of 100 pixels with 3
  // samples of 16 bits needs 100 × 3 × 2 = 600 bytes; the width is widened to 64 bits first so
  // that the product cannot overflow an int.
  if (rep.bytesPerRow() < static_cast<std::int64_t>(w) * spp * (bits / 8) ||
      rep.dataSize() < static_cast<std::size_t>(h) * static_cast<std::size_t>(rep.bytesPerRow()))
    return {};
  QImage img(w, h, QImage::Format_RGB888);
  if (img.isNull()) return img;
  for (int y = 0; y < h; ++y) {
    std::uint8_t* dst = img.scanLine(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // With one or two samples per pixel, the first one feeds red, green and blue alike, which
        // gives grey. With four, the last is never read.
        const int s = x * spp + (spp < 3 ? 0 : c);
        // A 16-bit sample keeps its high byte, so 65535 becomes 255, 256 becomes 1 and 255 becomes
        // 0.
        dst[x * 3 + c] = bits == 8 ? rep.row(y)[s] : static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(rep.row(y))[s] >> 8);
      }
  }
  return img;
}

// Finds the window's top-left corner in coordinates whose y grows upwards, as the top edge is y
// plus height. A reference at (100, 100) of 800 × 600 has its top-right corner at (900, 700). A
// window 300 wide then goes by default to x = 900 − 280 = 620 and y = 690, while a stored offset
// of (15, −5) gives (915, 695).
QPointF finalTouchTopLeft(const QRectF& reference, const QSizeF& ownSize, const QVariantList& stored,
                          const QRectF& visibleScreen) {
  const double right = reference.x() + reference.width();
  const double top = reference.y() + reference.height();
  const double screenTop = visibleScreen.y() + visibleScreen.height();
  double x = right - (ownSize.width() - 20);
  double y = top - 10;
  if (stored.size() >= 2) {
    const double dx = stored[0].toDouble(), dy = stored[1].toDouble();
    const double sx = right + dx, sy = top + dy;
    // The stored offset is taken as a whole or not at all: if either test fails, both coordinates
    // keep their defaults, so the place is never a mix of the two.
    if (sx > visibleScreen.x() && sy < screenTop) {
      x = sx;
      y = sy;
    }
  }
  // The default place has not been tested against the screen, so it may still lie past the left or
  // top edge and is pulled back here.
  if (x < visibleScreen.x()) x = visibleScreen.x();
  if (y > screenTop) y = screenTop;
  return {x, y};
}

// The controller's view of the document: its image, hue map and undo, and its image window.
class FinalTouchWindowController::DocumentSide : public FinishingDocument {
 public:
  explicit DocumentSide(vt::app::MyDocument& doc) : doc_(doc) {}
  std::shared_ptr<BitmapRep> image() const override { return doc_.imageDataLDR(); }
  void setImage(std::shared_ptr<BitmapRep> image) override {
    // The picture has to be made before the next line moves the pointer away. Without an image
    // window the conversion is skipped.
    const QImage shown = image && imageWindow() ? finishingDisplayImage(*image) : QImage();
    doc_.setImageDataLDR(std::move(image));
    if (imageWindow()) doc_.afficheImage(shown);
  }
  int bps() const override { return doc_.bps(); }
  const std::uint8_t* hslMap(std::size_t* size) const override {
    // Without a map the size is set to 0 and the result is null. Otherwise the pointer is only
    // lent: the bytes stay owned by the map's block.
    const auto& map = doc_.hslMap();
    *size = map ? map->size() : 0;
    return map ? map->data() : nullptr;
  }
  void setHslMap(std::unique_ptr<std::uint8_t[]> map, std::size_t size) override {
    // A null map clears the document's map instead of wrapping a null pointer in a block with a
    // size.
    doc_.setHslMap(map ? std::make_shared<vt::app::DataBlock>(std::move(map), size) : nullptr);
  }
  vt::platform::UndoManager& undoManager() override { return doc_.undoManager(); }
  // Records the state as it is at the time of the call, so it has to be called before the image is
  // replaced. The shared pointer held by the undo entry keeps the old image alive after the
  // document has moved on to another.
  void registerImageUndo() override {
    // The entry captures the document and not this object, because DocumentSide is destroyed with
    // the controller while the entry can remain on the document's undo stack.
    vt::app::MyDocument* doc = &doc_;
    const auto image = doc_.imageDataLDR();
    const int bps = doc_.bps();
    vt::app::DocumentImageWindow* window = imageWindow();
    const bool hasView = window != nullptr;
    const QImage shown = hasView ? window->shownImage() : QImage();
    doc_.undoManager().registerUndo([doc, image, bps, hasView, shown] {
      doc->setImageDataLDR(image);
      doc->setBps(bps);
      if (hasView) doc->afficheImage(shown);
    });
  }

 private:
  // Gives null both when the document has no controller and when its controller is of another
  // type, so one test by the caller covers both.
  vt::app::DocumentImageWindow* imageWindow() const { return dynamic_cast<vt::app::DocumentImageWindow*>(doc_.vtController()); }
  vt::app::MyDocument& doc_;
};

FinalTouchWindowController::FinalTouchWindowController(vt::app::MyDocument& doc)
    : WindowController(kNibName), doc_(doc), side_(std::make_unique<DocumentSide>(doc)) {}

// The notification block registered in windowDidLoad captures this, so the registration must not
// outlive the controller.
FinalTouchWindowController::~FinalTouchWindowController() {
  vt::platform::NotificationCenter::defaultCenter().removeObserver(this);
}

QString FinalTouchWindowController::windowTitleForDocumentDisplayName(const QString& name) {
  return localized(QStringLiteral("Finishing Touch")) + QStringLiteral(" - ") + name;
}

QWidget* FinalTouchWindowController::makeWindow() {
  auto* w = new QWidget;
  ui_ = std::make_unique<Ui::PostProcessWindow>();
  ui_->setupUi(w);
  return w;
}

void FinalTouchWindowController::windowDidLoad() {
  if (!doc_.vtController()) return;  // without an image window nothing is set up
  QWidget* w = window();
  w->setWindowTitle(windowTitleForDocumentDisplayName(doc_.displayName()));
  Preferences& prefs = Preferences::standard();
  // The dark look: the content and every tab's page, and the check box's title in 11-point
  // light type.
  applyDarkBackground(w, ui_->tabFinalTouch);
  styleLightTitle(ui_->chkDoShow, 11);

  // Observers: double-clicks on any slider (ours are picked out), the document's undo stack.
  vt::platform::NotificationCenter::defaultCenter().addObserver(
      this, QString::fromLatin1(vt::app::VTSlider::kNotificationName), nullptr,
      vt::platform::deliverOnMainThread(this, [this](const vt::platform::Notification& n) {
        // A notification that carries no default value gives nothing to reset the slider to and is
        // ignored.
        if (!n.userInfo.contains(QString::fromLatin1(vt::app::VTSlider::kDefaultValueKey))) return;
        sliderDoubleClicked(n.userInfo.value(QString::fromLatin1(vt::app::VTSlider::kSliderIdKey)).value<void*>(),
                            n.userInfo.value(QString::fromLatin1(vt::app::VTSlider::kDefaultValueKey)).toFloat());
      }));
  QUndoStack* stack = doc_.undoManager().stack();
  // stackChanged recognises an undo by comparing with the last index and count, so both need a
  // starting value before the signal is connected.
  lastIndex_ = stack->index();
  lastCount_ = stack->count();
  connect(stack, &QUndoStack::indexChanged, this, [this, stack](int index) { stackChanged(stack, index); });

  core_.load(side_.get(), this);

  // Tab heights from the definition: each tab ends 17 points below its lowest shown control.
  FinishingTabs* tab = ui_->tabFinalTouch;
  const double h = tab->height();
  // yOf turns Qt's downward y into the distance from the page's bottom to the control's lower
  // edge. On a page 300 high, a control at y = 200 with height 20 gives 300 − 220 = 80.
  const int pageHeight = tab->pageRect().height();
  auto yOf = [pageHeight](QWidget* control) {
    return static_cast<double>(pageHeight - (control->geometry().y() + control->geometry().height()));
  };
  // The slots are: 0 contrast with options closed, 1 contrast open, 2 colour, 3 sharpening closed,
  // 4 sharpening open. They are measured before layOutWindow and the option rows change any
  // geometry, and formatTabContentForItem picks from them later.
  tabHeights_[0] = finishingTabHeight(h, yOf(ui_->btnContrastOptions));
  tabHeights_[1] = finishingTabHeight(h, yOf(ui_->curveContrast));
  tabHeights_[2] = finishingTabHeight(h, yOf(ui_->sldColorMagenta));
  tabHeights_[3] = finishingTabHeight(h, yOf(ui_->btnSharpenOptions));
  tabHeights_[4] = finishingTabHeight(h, yOf(ui_->sldSharpenSeuil));
  connect(tab, &QTabWidget::currentChanged, this, &FinalTouchWindowController::formatTabContentForItem);
  layOutWindow();

  // The saved layout.
  const QVariantMap layoutPrefs = prefs.dictionaryForKey(QStringLiteral("PostProcessDialogLayout"));
  bool ok = false;
  int index = layoutPrefs.value(QStringLiteral("IndexSelectedTab")).toInt(&ok);
  // A missing or non-numeric entry leaves ok false, and an index outside the three tabs is refused
  // too; both open the first tab.
  if (!ok || index < 0 || index > 2) index = 0;
  // The two show calls also set the tab's height, each for its own page. The call for the selected
  // index therefore has to come after them, or the window would keep the height of the sharpening
  // page.
  showContrastOptions(layoutPrefs.value(QStringLiteral("ShowContrastOptions")).toInt() == 1);
  showSharpenOptions(layoutPrefs.value(QStringLiteral("ShowSharpenOptions")).toInt() == 1);
  formatTabContentForItem(index);
  {
    // The height for this index has just been set, so currentChanged need not run the same work
    // again.
    const QSignalBlocker block(tab);
    tab->setCurrentIndex(index);
  }

  // Only a stored "NO" clears the box; with no entry it keeps the state given by the form. The
  // toggled signal is connected further down, so this does not write the preference back.
  if (prefs.stringForKey(QStringLiteral("ShowPostProcessWindow"), {}) == QLatin1String("NO"))
    ui_->chkDoShow->setChecked(false);
  placeWindow();

  // Pop-ups.
  ui_->cmbContrastPreset->addItem(localized(QStringLiteral("None")), QStringLiteral("None"));
  // The separator takes index 1, so the presets start at index 2. Each entry carries its
  // untranslated name as data, and that is what core_ receives, whatever the display language.
  ui_->cmbContrastPreset->insertSeparator(1);
  for (const char* name : {"Mild Contrast", "Medium Contrast", "Strong Contrast", "Extreme Contrast"})
    ui_->cmbContrastPreset->addItem(localized(QString::fromLatin1(name)), QString::fromLatin1(name));
  ui_->cmbSharpenPreset->addItem(localized(QStringLiteral("None")), QStringLiteral("None"));
  ui_->cmbSharpenPreset->insertSeparator(1);
  for (const char* name : {"Mild Sharpening", "Medium Sharpening", "Strong Sharpening"})
    ui_->cmbSharpenPreset->addItem(localized(QString::fromLatin1(name)), QString::fromLatin1(name));
  // The activated signal comes only from a user's choice. Setting the index from code, as
  // selectNone and refreshed do, does not apply a preset.
  connect(ui_->cmbContrastPreset, &QComboBox::activated, this, [this](int i) {
    core_.chooseContrastPreset(ui_->cmbContrastPreset->itemData(i).toString());
  });
  connect(ui_->cmbSharpenPreset, &QComboBox::activated, this, [this](int i) {
    core_.chooseSharpenPreset(ui_->cmbSharpenPreset->itemData(i).toString());
  });
  // "Custom" only reports a state, so it is taken out before the list opens.
  connect(ui_->cmbContrastPreset, &PresetPopUp::aboutToPopUp, this, [this] { removeCustom(ui_->cmbContrastPreset); });
  connect(ui_->cmbSharpenPreset, &PresetPopUp::aboutToPopUp, this, [this] { removeCustom(ui_->cmbSharpenPreset); });

  // The control map, with each pair's actions.
  const Pair pairs[3][8] = {
      {{ui_->sldContrastShadows, ui_->txtContrastShadows}, {ui_->sldContrastDarks, ui_->txtContrastDarks},
       {ui_->sldContrastLights, ui_->txtContrastLights}, {ui_->sldContrastHighlights, ui_->txtContrastHighlights}},
      {{ui_->sldColorRed, ui_->txtColorRed}, {ui_->sldColorOrange, ui_->txtColorOrange},
       {ui_->sldColorYellow, ui_->txtColorYellow}, {ui_->sldColorGreen, ui_->txtColorGreen},
       {ui_->sldColorAqua, ui_->txtColorAqua}, {ui_->sldColorBlue, ui_->txtColorBlue},
       {ui_->sldColorPurple, ui_->txtColorPurple}, {ui_->sldColorMagenta, ui_->txtColorMagenta}},
      {{ui_->sldSharpenAmount, ui_->txtSharpenAmount}, {ui_->sldSharpenRadius, ui_->txtSharpenRadius},
       {ui_->sldSharpenSeuil, ui_->txtSharpenSeuil}}};
  // Short rows of the local table are filled with null pairs, and only the real parameters of each
  // group are copied. Code that indexes pairs_ up to 8 relies on a null slider to mark an unused
  // place.
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < kFinishingParamCount[g]; ++i) pairs_[g][i] = pairs[g][i];
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < kFinishingParamCount[g]; ++i) {
      VTSlider* s = pairs_[g][i].slider;
      QLineEdit* f = pairs_[g][i].field;
      s->setDefaultValue(finishingDefault(g, i));
      connect(s, &QSlider::valueChanged, this, [this, g, i](int v) {
        handleSettingControlChangeFor(g, i, FinishingControlType::SliderMoving, static_cast<float>(v));
      });
      // The end of a drag that queued a refresh (continuous refreshes queue none).
      connect(s, &QSlider::sliderReleased, this, [this, g, i, s] {
        // The flag is cleared before the refresh, so a queued timer that fires later finds nothing
        // to do and the drag causes a single refresh.
        if (!stoppedQueued_[g][i]) return;
        stoppedQueued_[g][i] = false;
        handleSettingControlChangeFor(g, i, FinishingControlType::SliderStopped, static_cast<float>(s->value()));
      });
      connect(f, &QLineEdit::editingFinished, this, [this, g, i, f] {
        bool number = false;
        const float v = f->text().trimmed().toFloat(&number);
        // toFloat also accepts texts such as "inf" and "nan", hence the finite test. On any
        // rejected text the field returns to the value held by core_.
        if (!number || !std::isfinite(v)) {
          f->setText(numberText(core_.value(g, i)));
          return;
        }
        handleSettingControlChangeFor(g, i, FinishingControlType::DisplayedText, v);
      });
      // The signals are already connected here, but ControlUpdate moves the slider with its
      // signals blocked, so filling in the defaults causes no refresh.
      updateControlFromSettingValue(g, i, FinishingControlType::ControlUpdate, finishingDefault(g, i));
    }
  connect(ui_->btnReset, &QPushButton::clicked, this, &FinalTouchWindowController::clickReset);
  connect(ui_->btnDone, &QPushButton::clicked, this, &FinalTouchWindowController::clickDone);
  connect(ui_->chkDoShow, &QCheckBox::toggled, this, &FinalTouchWindowController::checkDoShow);
  connect(ui_->btnContrastOptions, &QPushButton::clicked, this, &FinalTouchWindowController::showContrastOptions);
  connect(ui_->btnSharpenOptions, &QPushButton::clicked, this, &FinalTouchWindowController::showSharpenOptions);
  curveChanged();
  setUp_ = true;
}

// ---- The funnel ---------------------------------------------------------------------------

void FinalTouchWindowController::handleSettingControlChangeFor(int group, int index, FinishingControlType type,
                                                               float value) {
  // Every change of a value by the user comes through here. The preference is read on each call,
  // so switching continuous refresh takes effect with the next movement, even with the window
  // open.
  const Preferences& prefs = Preferences::standard();
  const bool continuous = prefs.exists(QStringLiteral("RefreshContinuously")) &&
                          prefs.intForKey(QStringLiteral("RefreshContinuously"), 0) != 0;
  // While a slider moves without continuous refresh, only the number beside it follows; core_
  // hears of the value later, through SliderStopped. With continuous refresh, each step falls
  // through to controlChanged below.
  if (type == FinishingControlType::SliderMoving && !continuous) {
    updateControlFromSettingValue(group, index, type, value);
    queueSliderStopped(group, index);
    return;
  }
  // This type stores the value in core_ through setValue and does not go on to controlChanged.
  if (type == FinishingControlType::ControlUpdate) {
    updateControlFromSettingValue(group, index, type, value);
    core_.setValue(group, index, value);
    return;
  }
  // Typed numbers are limited to the slider's own range: with a slider from −100 to 100, a typed
  // 250 becomes 100. This happens before the update, so the field, the slider and core_ all get
  // the limited value.
  if (type == FinishingControlType::DisplayedText && group >= 0 && group < 3 && index >= 0 && index < 8) {
    if (const VTSlider* s = pairs_[group][index].slider)
      value = std::fmin(std::fmax(value, static_cast<float>(s->minimum())), static_cast<float>(s->maximum()));
  }
  updateControlFromSettingValue(group, index, type, value);
  core_.controlChanged(group, index, value);
}

// A slider moved without a drag (keys, a click on its groove) refreshes once the event that
// moved it has been handled; a drag refreshes when it is released.
void FinalTouchWindowController::queueSliderStopped(int group, int index) {
  if (group < 0 || group > 2 || index < 0 || index >= kFinishingParamCount[group]) return;
  // One pending refresh per slider is enough, because the value is read when it runs and not when
  // it is queued. In a drag from 10 to 12, the first step queues, the later ones return here, and
  // the release sends 12.
  if (stoppedQueued_[group][index]) return;
  stoppedQueued_[group][index] = true;
  // The zero delay runs the block once control is back in the event loop. With this as the context
  // object, Qt drops the call if the controller is destroyed first.
  QTimer::singleShot(0, this, [this, group, index] {
    VTSlider* s = pairs_[group][index].slider;
    // If the slider is still held down, the flag stays set on purpose: it tells the sliderReleased
    // handler that a refresh is owed.
    if (!stoppedQueued_[group][index] || !s || s->isSliderDown()) return;
    stoppedQueued_[group][index] = false;
    handleSettingControlChangeFor(group, index, FinishingControlType::SliderStopped, static_cast<float>(s->value()));
  });
}

void FinalTouchWindowController::updateControlFromSettingValue(int group, int index, FinishingControlType type,
                                                               float value) {
  // An empty first pair means that the control map has not been filled for this group, so the call
  // is reported and dropped.
  if (group < 0 || group > 2 || !pairs_[group][0].slider) {
    std::fprintf(stderr, "nothing for key: Process%d\n", group);
    return;
  }
  if (index < 0 || index >= 8 || !pairs_[group][index].slider) {
    std::fprintf(stderr, "nothing for key: Param%d\n", index);
    return;
  }
  const Pair& p = pairs_[group][index];
  switch (type) {
    case FinishingControlType::DisplayedText:
    case FinishingControlType::SliderDoubleClicked:
    case FinishingControlType::ControlUpdate: {
      // Without the blocker, setValue would emit valueChanged and come back through the funnel as
      // a slider movement.
      const QSignalBlocker block(p.slider);
      // The slider holds whole numbers while the field shows the value as given: 2.5 puts the
      // slider at 3 and the field at "2.5".
      p.slider->setValue(static_cast<int>(std::lround(value)));
      p.field->setText(numberText(value));
      break;
    }
    // The slider is already at the value here, and moving it would disturb the drag. On
    // SliderStopped the field is up to date as well, since each movement wrote it.
    case FinishingControlType::SliderMoving:
      p.field->setText(numberText(value));
      break;
    case FinishingControlType::SliderStopped:
      break;
  }
  // The other two sharpening parameters can be used only while the first is above zero. This runs
  // for every type, so they switch on or off during a drag too, before any refresh.
  if (group == FinishingProcess::kSharpen && index == 0) {
    const bool on = value > 0;
    for (int i = 1; i < 3; ++i) {
      if (!pairs_[2][i].slider) continue;
      pairs_[2][i].slider->setEnabled(on);
      pairs_[2][i].field->setEnabled(on);
    }
  }
}

// The notification comes from sliders anywhere in the application, so the sender is looked up by
// address. A slider of another window matches nothing and is left alone.
void FinalTouchWindowController::sliderDoubleClicked(const void* slider, float defaultValue) {
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < kFinishingParamCount[g]; ++i)
      if (pairs_[g][i].slider && pairs_[g][i].slider == slider) {
        handleSettingControlChangeFor(g, i, FinishingControlType::SliderDoubleClicked, defaultValue);
        return;
      }
}

// ---- What the controller shows --------------------------------------------------------------

void FinalTouchWindowController::setControl(int group, int index, float value) {
  // Goes straight to the controls and bypasses handleSettingControlChangeFor, so a value that
  // core_ asks to be shown is not sent back to it.
  updateControlFromSettingValue(group, index, FinishingControlType::ControlUpdate, value);
}

void FinalTouchWindowController::curveChanged() {
  // The table is passed as a pointer into core_, or as null when core_ has none.
  if (ui_) ui_->curveContrast->redrawCurve(core_.curveLUT() ? &*core_.curveLUT() : nullptr);
}

void FinalTouchWindowController::setResetEnabled(bool on) {
  if (ui_) ui_->btnReset->setEnabled(on);
}

void FinalTouchWindowController::selectNone(int group) {
  if (!ui_) return;
  PresetPopUp* popUp = group == FinishingProcess::kContrast ? ui_->cmbContrastPreset : ui_->cmbSharpenPreset;
  // The choice above gives the sharpening pop-up for any group but contrast, so the colour group,
  // which has no pop-up, must leave before an index is changed.
  if (group != FinishingProcess::kContrast && group != FinishingProcess::kSharpen) return;
  const QSignalBlocker block(popUp);
  popUp->setCurrentIndex(0);
}

void FinalTouchWindowController::removeCustom(PresetPopUp* popUp) {
  // refreshed appends "Custom" at the end, so looking at the last entry is enough. On an empty
  // pop-up the index is −1 and nothing is read.
  const int last = popUp->count() - 1;
  if (last >= 0 && popUp->itemData(last).toString() == kCustom) popUp->removeItem(last);
}

void FinalTouchWindowController::refreshed(int group, bool preset) {
  if (!ui_) return;
  PresetPopUp* popUp = group == FinishingProcess::kContrast ? ui_->cmbContrastPreset : ui_->cmbSharpenPreset;
  const QSignalBlocker block(popUp);
  if (!preset) {
    // The search by data keeps repeated manual changes from adding a second "Custom". Once added
    // it is the last entry, which the lines below select.
    if (popUp->findData(kCustom) < 0) popUp->addItem(localized(kCustom), kCustom);
    const int last = popUp->count() - 1;
    popUp->setCurrentIndex(last);
    popUp->setItemData(last, 0, Qt::UserRole - 1);  // disabled: it cannot be chosen
  } else {
    removeCustom(popUp);
  }
}

void FinalTouchWindowController::saveLayoutAndPosition() {
  saveRelativeWindowPosition();
  saveLayoutOptions();
}

void FinalTouchWindowController::closeWindow() { performClose(); }

void FinalTouchWindowController::finalRenderFailed() {
  vt::platform::AlertRequest r;
  r.title = localized(QStringLiteral("Error"));
  r.message = localized(QStringLiteral("The finishing touch could not be rendered at full precision: the image keeps the preview's result."));
  r.buttons = {QStringLiteral("OK")};
  vt::platform::Prompts::current().alert(r);
}

// ---- Buttons, tabs, layout and position -------------------------------------------------------

void FinalTouchWindowController::clickReset() { core_.clickReset(); }

void FinalTouchWindowController::clickDone() { performClose(); }

void FinalTouchWindowController::checkDoShow(bool on) {
  Preferences& prefs = Preferences::standard();
  // Stored as the texts "YES" and "NO", since windowDidLoad compares the entry with "NO" as a
  // string.
  prefs.setString(QStringLiteral("ShowPostProcessWindow"), on ? QStringLiteral("YES") : QStringLiteral("NO"));
  prefs.synchronize();
}

namespace {

// An options button shows "HideOptions" while its rows are shown, "ShowOptions" while hidden;
// a sign stands in only when the resources lack the picture.
void setOptionsPicture(QAbstractButton* button, bool shown) {
  const QString picture = shown ? QStringLiteral("HideOptions") : QStringLiteral("ShowOptions");
  const QString path = bundlePicturePath(picture);
  button->setIcon(path.isEmpty() ? QIcon() : QIcon(path));
  button->setText(path.isEmpty() ? (shown ? QStringLiteral("-") : QStringLiteral("+")) : QString());
  button->setProperty("pictureName", picture);
}

}  // namespace

void FinalTouchWindowController::layOutWindow() {
  // The tabs across the top, taking the window's width; the check box and the two buttons
  // along the bottom edge. The tab keeps the height its shown controls need.
  QWidget* w = window();
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 8);
  column->setSpacing(10);
  ui_->tabFinalTouch->setMinimumWidth(ui_->tabFinalTouch->width());
  // The height is fixed so that the layout cannot stretch the tabs; formatTabContentForItem later
  // changes it by setting a new fixed height.
  ui_->tabFinalTouch->setFixedHeight(ui_->tabFinalTouch->height());
  column->addWidget(ui_->tabFinalTouch);
  column->addStretch(1);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(8, 0, 10, 0);
  row->addWidget(ui_->chkDoShow);
  row->addStretch(1);
  row->addWidget(ui_->btnReset);
  row->addWidget(ui_->btnDone);
  column->addLayout(row);
  column->activate();
}

// The option rows of a tab (every control below its options button) show only while the
// options are open.
static void showOptionRows(QWidget* page, QWidget* optionsButton, bool shown) {
  // Rows are told apart by position, not by name. If the button's bottom is at 120, a control
  // starting at 121 is switched and one starting at 118 stays, so moving controls in the form
  // changes what counts as an option.
  const int below = optionsButton->geometry().bottom();
  for (QWidget* c : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    if (c->geometry().top() > below) c->setVisible(shown);
}

void FinalTouchWindowController::showContrastOptions(bool shown) {
  showOptionRows(ui_->tabContrast, ui_->btnContrastOptions, shown);
  // The checked state has to be set before formatTabContentForItem, which reads it to choose the
  // height. The button is connected through clicked, which setChecked does not emit, so this does
  // not call itself again.
  ui_->btnContrastOptions->setChecked(shown);
  setOptionsPicture(ui_->btnContrastOptions, shown);
  formatTabContentForItem(0);
}

void FinalTouchWindowController::showSharpenOptions(bool shown) {
  showOptionRows(ui_->tabSharpen, ui_->btnSharpenOptions, shown);
  ui_->btnSharpenOptions->setChecked(shown);
  setOptionsPicture(ui_->btnSharpenOptions, shown);
  formatTabContentForItem(2);
}

void FinalTouchWindowController::formatTabContentForItem(int index) {
  QTabWidget* tab = ui_->tabFinalTouch;
  // An index without a case, such as −1 for no tab, keeps the current height.
  double target = tab->height();
  if (index == 0) target = tabHeights_[ui_->btnContrastOptions->isChecked() ? 1 : 0];
  else if (index == 1) target = tabHeights_[2];
  else if (index == 2) target = tabHeights_[ui_->btnSharpenOptions->isChecked() ? 4 : 3];
  const int diff = static_cast<int>(std::lround(target)) - tab->height();
  if (diff != 0) tab->setFixedHeight(tab->height() + diff);
  fitHeightToTab();
}

void FinalTouchWindowController::fitHeightToTab() {
  // The top edge stays; the window is as high as its layout needs for the tab's height (the
  // menu bar's row included), so the controls under the tabs follow them without a band.
  QWidget* w = window();
  QLayout* layout = w->layout();
  if (!layout) return;
  // Drops the layout's cached sizes, so the height asked for below reflects the tab's new fixed
  // height.
  layout->invalidate();
  layout->activate();
  const int height = layout->totalMinimumSize().height();
  // The minimum goes first: when the window has to shrink, the old, larger minimum would hold back
  // the resize.
  w->setMinimumHeight(height);
  if (w->height() != height) w->resize(w->width(), height);
  layout->activate();
}

bool FinalTouchWindowController::eventFilter(QObject* watched, QEvent* event) {
  const bool result = WindowController::eventFilter(watched, event);
  // The menu bar's row arrives as the window is shown: the height follows the tab again.
  if (isWindowLoaded() && watched == window() && event->type() == QEvent::Show)
    QTimer::singleShot(0, this, [this] {
      // The window is tested again because it may have been unloaded between the show event and
      // this call.
      if (isWindowLoaded()) fitHeightToTab();
    });
  return result;
}

void FinalTouchWindowController::saveLayoutOptions() {
  Preferences& prefs = Preferences::standard();
  prefs.setDictionary(QStringLiteral("PostProcessDialogLayout"),
                      {{QStringLiteral("IndexSelectedTab"), ui_->tabFinalTouch->currentIndex()},
                       {QStringLiteral("ShowContrastOptions"), ui_->btnContrastOptions->isChecked() ? 1 : 0},
                       {QStringLiteral("ShowSharpenOptions"), ui_->btnSharpenOptions->isChecked() ? 1 : 0}});
  prefs.synchronize();
}

namespace {

// Saving and placing both flip y against this same full-screen rectangle, so a stored place
// converts back to itself.
QRectF screenRect() { return QRectF(QPointF(0, 0), vt::platform::mainScreenFrame().size()); }

QRectF referenceFrame(vt::app::MyDocument& doc) {
  vt::platform::WindowController* wc = doc.vtController();
  // Without a loaded image window the result is an empty rectangle at the origin, and offsets are
  // then measured from (0, 0).
  if (!wc || !wc->isWindowLoaded()) return {};
  return vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(wc->window())), screenRect());
}

}  // namespace

void FinalTouchWindowController::saveRelativeWindowPosition() {
  const QRectF ref = referenceFrame(doc_);
  const QRectF own = vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(window())), screenRect());
  Preferences& prefs = Preferences::standard();
  // Stores the distance from the image window's top-right corner to this window's top-left corner,
  // the pair that finalTouchTopLeft adds back. With corners at (900, 700) and (915, 695) it is
  // (15, −5), so the window follows the image window when that has moved.
  prefs.setArray(QStringLiteral("PostProcessRelativePosit"),
                 {static_cast<float>(own.x() - (ref.x() + ref.width())),
                  static_cast<float>((own.y() + own.height()) - (ref.y() + ref.height()))});
  prefs.synchronize();
}

void FinalTouchWindowController::placeWindow() {
  QWidget* w = window();
  const QVariantList stored = Preferences::standard().arrayForKey(QStringLiteral("PostProcessRelativePosit"));
  QRect frame = vt::platform::frameOf(w);
  const QPointF topLeft = finalTouchTopLeft(referenceFrame(doc_), QSizeF(frame.size()), stored,
                                            vt::platform::mainScreenVisibleFrame());
  // Back to Qt's coordinates: the frame's top edge at topLeft.y() above the screen's bottom
  // (the place stored from the frame is the frame's place again).
  const QRectF tl = vt::platform::toTopLeft(QRectF(topLeft.x(), topLeft.y() - 1, 1, 1), screenRect());
  frame.moveTo(static_cast<int>(std::lround(tl.x())), static_cast<int>(std::lround(tl.y())));
  vt::platform::setWindowFrame(w, frame);
}

// ---- Undo and closing -------------------------------------------------------------------------

void FinalTouchWindowController::stackChanged(const QUndoStack* stack, int index) {
  // An undo lowers the index and leaves the count alone, as in going from 3 to 2 with 3 commands.
  // A redo or a push raises the index, and clearing a filled stack changes the count, so none of
  // these is taken for an undo.
  const bool undone = index < lastIndex_ && stack->count() == lastCount_;
  // Both values are stored before the early return, so changes that are not acted on still move
  // the baseline for the next comparison.
  lastIndex_ = index;
  lastCount_ = stack->count();
  if (!undone || core_.selfRequestedUndo()) return;
  // Reacted to once the undo has finished.
  QTimer::singleShot(0, this, [this] { core_.undoNotif(); });
}

bool FinalTouchWindowController::windowShouldClose() {
  // The refresh comes before the document is told that finishing has closed. Closing is never
  // refused, whatever the refresh does.
  core_.refreshImage(true);
  Preferences& prefs = Preferences::standard();
  // The entry is removed only if it names this window; one left by another window is kept.
  if (prefs.stringForKey(QStringLiteral("LastKeyWindow"), {}) == kNibName) {
    prefs.remove(QStringLiteral("LastKeyWindow"));
    prefs.synchronize();
  }
  doc_.setHdrProcessType(vt::app::HdrProcessState::kFinishingClosed);
  return true;
}

}  // namespace vt::app::tonemap
