/*
 * Connects the widgets of the plug-in window to a settings model and passes the model's results to
 * the editing session. bind looks the widgets up by object name and connects them once;
 * startSession then loads the session's stored blocks into the model and shows its current method.
 * User actions change the model first, and the model calls back through the hooks set in the
 * constructor to arrange the tabs, switch Undo and Redo, and hand new settings to the session.
 * Widgets that the window lacks are skipped, so a partial window still works.
 */
#include "VantoralPlugIn/PluginSettingsPanel.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>

#include <cmath>
#include <cstring>
#include <limits>

#include "VantoralPlugIn/PlugInWindow.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "VantoralPlugIn/plugin_layout.h"
#include "app/shell/VTSlider.h"
#include "app/tonemap/qt/setting_control_widgets.h"
#include "foundation/method_settings.h"

namespace vt::plugin {

using vt::app::tonemap::ControlChange;
using vt::app::tonemap::ControlType;
using vt::app::tonemap::SettingControlBinding;
using vt::app::tonemap::SettingControlRow;
using vt::app::tonemap::SettingsAdjustments;

// The sections of a format are separated by semicolons: positive, zero, negative. Names not listed
// here fall through to one decimal.
QString settingFieldFormat(const QString& fieldName) {
  static const QStringList whole = {"txtStrength", "txtCS",        "txtHL",       "txtShS",
                                    "txtShC",      "txtTM3Param0", "txtTM3Param2"};
  if (whole.contains(fieldName)) return QStringLiteral("0;0;-0");
  // With no zero section, a zero in these fields keeps its decimals and shows as 0.000, where the
  // other formats show a bare 0.
  if (fieldName == QLatin1String("txtWP") || fieldName == QLatin1String("txtBP")) return QStringLiteral("0.000");
  if (fieldName == QLatin1String("txtGamma")) return QStringLiteral("#,##0.00;0;-#,##0.00");
  return QStringLiteral("0.0;0;-0.0");
}

// Only the first two sections are read: the positive one gives the number of decimals and the
// grouping, and the second is the literal text for an exact zero. The minus sign comes from the
// locale. With "0.0;0;-0.0", 0 gives "0" but 0.04 gives "0.0". A value that is not finite gives an
// empty string.
QString formatSettingValue(double v, const QString& format) {
  if (!std::isfinite(v)) return QString();
  const QStringList sections = format.split(';');
  if (v == 0.0 && sections.size() > 1) return sections[1];
  const QString positive = sections[0];
  const int dot = positive.indexOf('.');
  // Counts the characters after the point: "#,##0.00" has its point at index 5 of 8 characters,
  // which leaves 2 decimals.
  const int decimals = dot < 0 ? 0 : static_cast<int>(positive.size() - dot - 1);
  QLocale locale;
  // A comma in the pattern asks for group separators. The locale may omit them by its own options,
  // so the flag is set or cleared explicitly in both cases.
  locale.setNumberOptions(positive.contains(',') ? locale.numberOptions() & ~QLocale::OmitGroupSeparator
                                                 : locale.numberOptions() | QLocale::OmitGroupSeparator);
  return locale.toString(v, 'f', decimals);
}

// Must stay the inverse of matrixRowForMethod: rows 0, 1, 2, 3 stand for methods 1, 3, 2, 10. A
// row outside this range gives method 1.
int methodForMatrixRow(int row) {
  switch (row) {
    case 1: return 3;
    case 2: return 2;
    case 3: return 10;
    default: return 1;
  }
}

int matrixRowForMethod(int method) {
  switch (method) {
    case 3: return 1;
    case 2: return 2;
    case 10: return 3;
    default: return 0;
  }
}

namespace {

// A setting field in its number format; a typed number is read in the user's locale, then
// in the C locale. Text that is no number reads as NaN, which the model refuses.
class PluginTextField : public QObject, public vt::app::tonemap::TextFieldControl {
 public:
  PluginTextField(QLineEdit* field, QString format) : QObject(field), field_(field), format_(std::move(format)) {}
  double floatValue() const override {
    const QString text = field_->text().trimmed();
    bool ok = false;
    double v = QLocale().toDouble(text, &ok);
    // Reached only if the user's locale rejects the text, so where both locales could read it, the
    // user's reading wins.
    if (!ok) v = QLocale::c().toDouble(text, &ok);
    return ok ? v : std::numeric_limits<double>::quiet_NaN();
  }
  QString text() const override { return field_->text(); }
  void setValue(double v) override {
    // Text set from the model must not come back as an edit, so the field's signals are held while
    // it changes.
    const QSignalBlocker quiet(field_);
    field_->setText(formatSettingValue(v, format_));
  }
  void setEnabled(bool on) override { field_->setEnabled(on); }
  void setVisible(bool on) override { field_->setVisible(on); }
  // Gives the address of the line edit and not of this adapter, so two adapters on one field would
  // compare as the same control.
  const void* identity() const override { return static_cast<const void*>(field_); }

 private:
  QLineEdit* field_;
  QString format_;
};

bool offeredMethod(int m) { return m == 1 || m == 2 || m == 3 || m == 10; }

// The control whose bottom ends a method's tab frame 10 points below it.
const char* lowestControlOf(int method) {
  // Method 1 has no entry because its tab keeps the geometry the window was built with.
  switch (method) {
    case 2: return "sldColorTemp2";
    case 3: return "chkTM3Pano360";
    case 10: return "sldAdjustMidtones";
    default: return nullptr;
  }
}

}  // namespace

PluginSettingsPanel::PluginSettingsPanel(VantoralEditPlugIn* session)
    : session_(session), model_(std::make_unique<SettingsAdjustments>()) {
  model_->setNibType(1);
  model_->setDocType(0);
  model_->setHooks(this);
}

// The model is a member and outlives this body, so its pointer to the panel is cleared before the
// panel's members go.
PluginSettingsPanel::~PluginSettingsPanel() { model_->setHooks(nullptr); }

// Binds one slider and its text field to a method's slot; if either widget is missing, the row
// stays unbound. The adapter is a child of the field and is deleted with it. The callback for
// typed text checks the value before the model acts on it and otherwise puts the stored value
// back.
void PluginSettingsPanel::bindSliderRow(int method, int slot, QWidget* window, const char* sliderName,
                                        const char* fieldName, const QString& settingName) {
  auto* slider = window->findChild<vt::app::VTSlider*>(QString::fromLatin1(sliderName));
  auto* field = window->findChild<QLineEdit*>(QString::fromLatin1(fieldName));
  if (!slider || !field) return;
  auto* fieldControl = new PluginTextField(field, settingFieldFormat(QString::fromLatin1(fieldName)));
  // A local copy of the pointer lets the callback below capture the model by value without
  // capturing the panel.
  SettingsAdjustments* model = model_.get();
  vt::app::tonemap::bindSliderRow(*model, method, slot, slider, field, fieldControl, settingName, [=] {
    // Only the method shown takes typed values: a field of another tab shows its stored
    // value again.
    // A typed value without a finite internal value (a gamma of 0 or less, a negative clip)
    // is refused the same way.
    const ControlChange change{method, slot, ControlType::DisplayedText, fieldControl};
    // Text that is no number arrives here as NaN from the adapter and ends in the refusal below,
    // as an empty result does.
    const std::optional<double> v = model->settingValueFromControl(change);
    if (method != model->tmMethod() || !v || !std::isfinite(*v)) {
      if (const auto stored = model->settingsForMethod(method)) model->updateControlFromSettingValue((*stored)[slot], change);
      return;
    }
    model->controlAction(method, slot, ControlType::DisplayedText, fieldControl);
  });
  vt::MethodSettings factory;
  vt::tmparam_default(method, 0, &factory);
  // The slider's default is the factory value of its own method and slot, not the value the
  // session starts with.
  slider->setDefaultValue(factory[slot]);
}

// Runs once: a second call, or a null window, does nothing, which keeps every click from being
// connected twice. The tab frames are measured here, before prepareInterfaceForMethod starts
// resizing the tab widget.
void PluginSettingsPanel::bind(QWidget* window) {
  if (window_ || !window) return;
  window_ = window;
  tabs_ = window->findChild<QTabWidget*>(QStringLiteral("tabMethod"));
  scroll_ = window->findChild<QScrollArea*>(QStringLiteral("scrollSettings"));
  undo_ = window->findChild<QAbstractButton*>(QStringLiteral("btnUndo"));
  redo_ = window->findChild<QAbstractButton*>(QStringLiteral("btnRedo"));
  if (scroll_) {
    // Both bars start hidden; showScrollerWhenNeeded shows the vertical one when the tabs are
    // taller than the scroll area.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  for (const SettingControlRow& row : vt::app::tonemap::settingControlTable()) {
    if (!offeredMethod(row.method)) continue;
    const QString name = QString::fromLatin1(row.settingName);
    vt::app::tonemap::showSlotTitleAndRange(window, row);
    if (row.kind == SettingControlRow::Kind::Slider) {
      bindSliderRow(row.method, row.slot, window, row.control, row.textField, name);
    } else if (row.kind == SettingControlRow::Kind::CheckBox) {
      if (auto* box = window->findChild<QAbstractButton*>(QString::fromLatin1(row.control)))
        vt::app::tonemap::bindCheckBoxRow(*model_, row.method, row.slot, box, name);
    }
  }
  std::vector<vt::app::tonemap::LightingEffectButton*> buttons;
  for (int level = 0; level < 5; ++level) {
    auto* b = window->findChild<QAbstractButton*>(
        QString::fromLatin1(vt::app::tonemap::kLightingEffectButtonNames[level]));
    if (!b) {
      // A missing button still takes a place in the list, so that the index stays equal to the
      // smoothing level.
      buttons.push_back(nullptr);
      continue;
    }
    auto* adapter = new vt::app::tonemap::QtLightingEffectButton(b, &plugInImagePath, true);
    adapter->setPictureName(QStringLiteral("SmoothingWhite"));
    buttons.push_back(adapter);
    // The five buttons share one setting, and the model's binding for method 1, slot 5 takes a
    // single adapter: that of level 1.
    if (level == 1) model_->setBinding(1, 5, SettingControlBinding{nullptr, nullptr, nullptr, adapter, QString()});
    SettingsAdjustments* model = model_.get();
    QObject::connect(b, &QAbstractButton::clicked, model->lifetimeContext(),
                     [model, level, adapter] { model->setSmoothing(level, adapter); });
  }
  model_->setObjSmoothingArr(buttons);

  // Connections made with this context object end when it is destroyed, so no click can reach the
  // captured pointers after that.
  QObject* context = model_->lifetimeContext();
  for (int row = 0; row < 4; ++row)
    if (auto* b = window->findChild<QAbstractButton*>(QStringLiteral("mtrMethodRow%1").arg(row)))
      QObject::connect(b, &QAbstractButton::clicked, context, [this, row] { setMethod(row); });
  if (auto* b = window->findChild<QAbstractButton*>(QStringLiteral("btnDefault")))
    QObject::connect(b, &QAbstractButton::clicked, context, [this] { setDefault(); });
  if (undo_) QObject::connect(undo_, &QAbstractButton::clicked, context, [this] { setUndo(); });
  if (redo_) QObject::connect(redo_, &QAbstractButton::clicked, context, [this] { setRedo(); });
  if (auto* b = window->findChild<QAbstractButton*>(QStringLiteral("btnAdditional")))
    QObject::connect(b, &QAbstractButton::clicked, context, [this](bool on) { changeTabAdditional(on); });
  if (auto* b = window->findChild<QAbstractButton*>(QStringLiteral("btnAdvanced")))
    QObject::connect(b, &QAbstractButton::clicked, context, [this](bool on) { changeTabAdvanced(on); });

  // Tab frames: each method's tab ends 10 points below its lowest control.
  if (tabs_) {
    const QRect initial = tabs_->geometry();
    // Key 0 is no method: it holds the initial frame, which tabFrameFor falls back to for a method
    // without its own entry.
    tabFrames_[0] = initial;
    tabFrames_[1] = initial;
    for (int m : {2, 3, 10}) {
      QRect frame = initial;
      if (auto* c = tabs_->findChild<QWidget*>(QString::fromLatin1(lowestControlOf(m)))) {
        // The bottom edge is mapped into the tab widget's coordinates because the control sits
        // inside nested pages. A bottom at 300 gives a frame 310 high. If the control is missing,
        // the initial height stays.
        const int bottom = c->mapTo(tabs_, QPoint(0, c->height())).y();
        frame.setHeight(bottom + 10);
      }
      tabFrames_[m] = frame;
    }
  }
  // The lighting slider and the five lighting buttons share one row: until a session shows
  // its settings, the row of the factory lighting mode is the one shown.
  vt::MethodSettings factory;
  vt::tmparam_default(1, 0, &factory);
  // Slot 16 of method 1 selects the lighting mode: above 0 it is switched on here, otherwise off.
  model_->switchLightingEffectMode(factory[16] > 0);
  // The slider waits, like the other settings, until the session shows them (the mode
  // enables it again).
  if (auto* w = window->findChild<QWidget*>(QStringLiteral("sldSmoothingCont"))) w->setEnabled(false);
  setUndoEnabled(false);
  setRedoEnabled(false);
}

QRect PluginSettingsPanel::tabFrameFor(int method) const {
  const auto it = tabFrames_.find(method);
  if (it != tabFrames_.end()) return it->second;
  const auto initial = tabFrames_.find(0);
  return initial == tabFrames_.end() ? QRect() : initial->second;
}

// Replaces all the model's state with the session's: the settings of each method, both histories
// and the preset name. The values must be in place before the bulk update, which is given only a
// method number. It runs with the init flag set and recording off, so that showing the first
// settings is not an undo step.
void PluginSettingsPanel::startSession() {
  std::map<int, vt::MethodSettings> values;
  for (const auto& [key, block] : session_->settingValuesDico()) {
    bool ok = false;
    // The method number follows a six-character prefix in the key. An entry whose number or block
    // cannot be read is left out.
    const int m = key.mid(6).toInt(&ok);
    if (const auto s = vt::app::tonemap::settingsFromBlock(block); ok && s) values[m] = *s;
  }
  model_->setSettingValuesDico(values);
  model_->setDoneHistory({});
  model_->setUndoneHistory({});
  model_->setCurrentPresetName(session_->currentPresetName().value_or(QString()));
  model_->setIsInit(true);
  model_->handleBulkSettingsUpdateForMethod(session_->curMethod(), false);
  model_->setIsInit(false);
  setUndoEnabled(false);
  setRedoEnabled(false);
  // Each session starts with the panorama options allowed, so disablePanoramaOptions has to be
  // called after startSession, not before it.
  panoramaOff_ = false;
}

void PluginSettingsPanel::disablePanoramaOptions() {
  // The flag is set even when there is no window, because enableSettings reads it later and would
  // otherwise switch the two boxes on again.
  panoramaOff_ = true;
  if (!window_) return;
  for (const char* name : {"chkPano", "chkTM3Pano360"}) {
    if (auto* box = window_->findChild<QAbstractButton*>(QString::fromLatin1(name))) {
      box->setChecked(false);
      box->setEnabled(false);
    }
  }
}

// Finds the control name through the binding table, so the answer follows the table if a slot
// moves. A method and slot that are not in the table give false.
bool PluginSettingsPanel::isPanoramaOption(int method, int slot) {
  for (const vt::app::tonemap::SettingControlRow& row : vt::app::tonemap::settingControlTable())
    if (row.method == method && row.slot == slot)
      return std::strcmp(row.control, "chkPano") == 0 || std::strcmp(row.control, "chkTM3Pano360") == 0;
  return false;
}

// While the session is still initialising, the update goes through with recording forced off,
// whatever the caller asked, and the model's init flag is set only for the length of the call.
void PluginSettingsPanel::handleBulkSettingsUpdateForMethod(int method, bool record) {
  if (session_->isInit()) {
    model_->setIsInit(true);
    model_->handleBulkSettingsUpdateForMethod(method, false);
    model_->setIsInit(false);
    return;
  }
  model_->handleBulkSettingsUpdateForMethod(method, record);
}

// Brings back the settings last used with the method if the user defaults hold them, and otherwise
// loads its default block and that block's preset name. The block is stored in the model before
// the update that shows and records it.
void PluginSettingsPanel::setMethod(int row) {
  const int m = methodForMatrixRow(row);
  const QVariant last = session_->userDefault(QStringLiteral("LastSettingsMethod%1").arg(m));
  QByteArray block;
  // Only a byte array of exactly 80 bytes is accepted as a settings block; a missing or
  // differently sized value leads to the defaults.
  if (last.typeId() == QMetaType::QByteArray && last.toByteArray().size() == 80) {
    block = last.toByteArray();
  } else {
    model_->setCurrentPresetName(vt::app::tonemap::presetNameForDefaultMethod(m));
    block = model_->getDefaultParam(m);
  }
  model_->updateSettingValuesDicoMethod(m, block);
  handleBulkSettingsUpdateForMethod(m, true);
}

// A method the plug-in does not offer is ignored before anything changes. Without a name, the
// current preset name stays.
void PluginSettingsPanel::applySettings(int method, const QByteArray& block, const std::optional<QString>& name) {
  if (!offeredMethod(method)) return;
  if (name) model_->setCurrentPresetName(*name);
  model_->updateSettingValuesDicoMethod(method, block);
  handleBulkSettingsUpdateForMethod(method, true);
}

void PluginSettingsPanel::setDefault() {
  const int m = model_->tmMethod();
  model_->setCurrentPresetName(vt::app::tonemap::presetNameForDefaultMethod(m));
  model_->updateSettingValuesDicoMethod(m, model_->getDefaultParam(m));
  handleBulkSettingsUpdateForMethod(m, true);
}

// Arranges the window for a method: the checked row, the tab size, the visible page and the
// scroller. An unknown method gets row 0 and the initial frame. The resize has to precede
// showScrollerWhenNeeded, which compares the new height with the scroll area and here goes back to
// the top.
void PluginSettingsPanel::prepareInterfaceForMethod(int method) {
  if (!window_) return;
  const int row = offeredMethod(method) ? matrixRowForMethod(method) : 0;
  if (auto* b = window_->findChild<QAbstractButton*>(QStringLiteral("mtrMethodRow%1").arg(row))) {
    const QSignalBlocker quiet(b);
    b->setChecked(true);
  }
  if (tabs_) {
    // The scroll view places its document view: only the size is the method's.
    tabs_->resize((offeredMethod(method) ? tabFrameFor(method) : tabFrameFor(0)).size());
    // Pages are matched by their identifier property, since tab order and method numbers differ.
    // If none matches, the current page stays.
    for (int i = 0; i < tabs_->count(); ++i)
      if (tabs_->widget(i)->property("identifier").toString() == QString::number(method)) tabs_->setCurrentIndex(i);
  }
  for (const char* name : {"btnDefault", "cmbPreset"})
    if (auto* w = window_->findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(true);
  showScrollerWhenNeeded(false, 0);
  if (tabs_) tabs_->update();
}

// Takes the present geometry as the frame of method 1, so the tab widget must already have the
// size that prepareInterfaceForMethod is to restore.
void PluginSettingsPanel::rememberMethodTabFrame() {
  if (tabs_) tabFrames_[1] = tabs_->geometry();
}

void PluginSettingsPanel::updateTMPreview(const vt::app::tonemap::PreviewRefreshRequest& request) {
  // The last argument is true unless the request carries a non-zero init value; a request without
  // one counts as an ordinary change.
  session_->takePanelSettings(request.tmMethod, request.tmData, model_->tmMethod(), model_->currentPresetName(),
                              !request.isInit.value_or(0));
}

void PluginSettingsPanel::setUndoEnabled(bool on) {
  if (undo_) undo_->setEnabled(on);
}

void PluginSettingsPanel::setRedoEnabled(bool on) {
  if (redo_) redo_->setEnabled(on);
}

// The result always holds a value: a preference that is missing or is no number reads as false,
// not as an empty optional.
std::optional<bool> PluginSettingsPanel::refreshContinuously() const {
  const QVariant v = session_->userDefault(QStringLiteral("Preferences")).toMap().value("RefreshContinuously");
  bool ok = false;
  const int n = v.toInt(&ok);
  return v.isValid() && ok && n != 0;
}

void PluginSettingsPanel::enableSettings(bool enable) {
  if (!window_) return;
  for (int row = 0; row < 4; ++row)
    if (auto* b = window_->findChild<QAbstractButton*>(QStringLiteral("mtrMethodRow%1").arg(row)))
      b->setEnabled(enable && !(row == 3 && session_->isToneMappingOnly()));
  // Every method's controls, not only the shown method's: the method can change while the
  // panel stays enabled, and its controls must then answer as well.
  for (const auto& [m, controls] : model_->settingControlsDico()) {
    for (const auto& [slot, b] : controls) {
      if (m == 1 && slot == 17) continue;  // follows the lighting-effect mode
      if (b.slider) b.slider->setEnabled(enable);
      // The text fields of methods 2 and 3 are passed over here and keep the enabled state they
      // have.
      if (b.textField && m != 2 && m != 3) b.textField->setEnabled(enable);
      // The panorama options of a portrait session stay off and disabled.
      if (b.checkBox) b.checkBox->setEnabled(enable && !(panoramaOff_ && isPanoramaOption(m, slot)));
    }
  }
  for (const char* name : vt::app::tonemap::kLightingEffectButtonNames)
    if (auto* w = window_->findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(enable);
  for (const char* name : {"btnDefault", "cmbPreset", "btnZoomMinus", "btnZoomPlus", "btnDone"})
    if (auto* w = window_->findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(enable);
  // Undo and Redo follow the history as well: enabling the settings never offers a step the
  // history does not hold.
  setUndoEnabled(enable && model_->undoEnabled());
  setRedoEnabled(enable && model_->redoEnabled());
}

// The tabs need the scroller only when strictly taller than the scroll area; equal heights do
// without. A layout hook, when set, takes over showing the bar, but the position is still set
// here: the given origin if it is to be kept, otherwise the top.
void PluginSettingsPanel::showScrollerWhenNeeded(bool keepOrigin, int origin) {
  if (!scroll_ || !tabs_) return;
  const bool taller = tabs_->height() > scroll_->height();
  if (layoutHooks_.scroller) layoutHooks_.scroller(taller);
  else scroll_->setVerticalScrollBarPolicy(taller ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  if (taller) scroll_->verticalScrollBar()->setValue(keepOrigin ? origin : 0);
}

void PluginSettingsPanel::showOrHideBox(QWidget* box, bool show) {
  if (!box || !tabs_) return;
  box->setVisible(show);
  // Read before the resize, which can change the scroll range and with it the bar's value.
  const int origin = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  tabs_->resize(boxToggle(show, tabs_->geometry(), box->height()).tabFrame.size());
  showScrollerWhenNeeded(true, origin);
}

// Opens or closes the box and shifts the advanced button and box below it by the same step. A call
// for the state already held returns early; without that, each repeat would shift them again.
void PluginSettingsPanel::changeTabAdditional(bool open) {
  if (!window_) return;
  auto* button = window_->findChild<QAbstractButton*>(QStringLiteral("btnAdditional"));
  auto* box = window_->findChild<QWidget*>(QStringLiteral("boxAdditional"));
  if (!box || open == additionalOpened_) return;
  additionalOpened_ = open;
  if (button) {
    // The panel may be opened by a caller other than the button, so the button is brought into
    // line without sending its signals.
    const QSignalBlocker quiet(button);
    button->setChecked(open);
  }
  showOrHideBox(box, open);
  if (layoutHooks_.boxButtons) layoutHooks_.boxButtons();
  // Only the vertical shift is wanted here, so an empty frame is enough; showOrHideBox has already
  // applied the new tab size.
  const int dy = boxToggle(open, QRect(), box->height()).controlsBelowDy;
  for (const char* name : {"btnAdvanced", "boxAdvanced"})
    if (auto* w = window_->findChild<QWidget*>(QString::fromLatin1(name))) w->move(w->x(), w->y() + dy);
}

// Works like changeTabAdditional, with its own opened flag, but moves no other control.
void PluginSettingsPanel::changeTabAdvanced(bool open) {
  if (!window_) return;
  auto* button = window_->findChild<QAbstractButton*>(QStringLiteral("btnAdvanced"));
  auto* box = window_->findChild<QWidget*>(QStringLiteral("boxAdvanced"));
  if (!box || open == advancedOpened_) return;
  advancedOpened_ = open;
  if (button) {
    const QSignalBlocker quiet(button);
    button->setChecked(open);
  }
  showOrHideBox(box, open);
  if (layoutHooks_.boxButtons) layoutHooks_.boxButtons();
}

}  // namespace vt::plugin
