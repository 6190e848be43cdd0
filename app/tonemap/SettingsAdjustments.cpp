/*
 * Keeps one block of float slots per method and carries values between those blocks, the panel's
 * controls, the preferences, the preview and the undo history. A control change enters through
 * handleSettingControlChangeFor, is converted from the control's scale to the stored one, updates
 * the related controls and reaches values_ through updateSettingValuesDicoMethod, which replaces
 * numbers that are not finite. Presets, defaults, undo and redo store a whole block first and then
 * call handleBulkSettingsUpdateForMethod to show it. Preview requests and history entries read the
 * stored block, so storing has to come before both.
 */
#include "app/tonemap/SettingsAdjustments.h"

#include <QFileInfo>
#include <QTimer>
#include <QVariantMap>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "dispatch/hdr_process.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"

namespace vt::app::tonemap {

using vt::MethodSettings;
using vt::platform::localized;
using vt::platform::NotificationCenter;
using vt::platform::Preferences;

SettingsPanelHooks::~SettingsPanelHooks() = default;

namespace {

constexpr int kSlots = 20;
constexpr char kTmSettingsUpdated[] = "tmSettingsUpdated";
constexpr char kPresetThumbSelected[] = "PresetThumbSelected";

// A bound for method numbers, not a list of the methods in use: tmMethodsArr names nine of these
// nineteen.
bool validMethod(int m) { return m >= 1 && m <= 19; }
bool validSlot(int i) { return i >= 0 && i < kSlots; }

void logLine(const QString& text) { std::fprintf(stderr, "%s\n", text.toUtf8().constData()); }

QString methodKey(int m) { return QStringLiteral("Method%1").arg(m); }
QString paramKey(int i) { return QStringLiteral("Param%1").arg(i); }
QString lastSettingsKey(int m) { return QStringLiteral("LastSettingsMethod%1").arg(m); }

// A double as the float a slot holds; beyond the float range it becomes an infinity (which
// the store then replaces), never an undefined conversion.
float toSlotFloat(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

bool isWhiteOrBlack(int i) { return i == 3 || i == 4; }

}  // namespace

// ---------------------------------------------------------------------------------------
// Free helpers

int methodPopUpIndex(int method) {
  // The index counts inside the menu of one process row, which is why 3 and 15 can share 1.
  // handleBulkSettingsUpdateForMethod selects the row and fills the menu before it uses this
  // index.
  switch (method) {
    case 3: case 15: return 1;
    case 2: case 11: return 2;
    case 14: return 3;
    case 12: return 4;
    case 13: return 5;
    default: return 0;
  }
}

QString presetNameForDefaultMethod(int method) {
  switch (method) {
    case 1: return localized(QStringLiteral("Default"));
    case 2: return localized(QStringLiteral("Photographic"));
    case 3: return localized(QStringLiteral("Balanced"));
    case 10: return localized(QStringLiteral("Natural"));
    case 15: return localized(QStringLiteral("Interior"));
    // The null string leaves the current preset name empty when setDefault runs for such a method.
    default: return QString();
  }
}

// The bytes are the floats as they lie in memory, copied into the array, so the result stays valid
// after `s` is gone. settingsFromBlock is the inverse.
QByteArray blockFromSettings(const MethodSettings& s) {
  return QByteArray(reinterpret_cast<const char*>(s.v), static_cast<qsizetype>(sizeof(s.v)));
}

std::optional<MethodSettings> settingsFromBlock(const QByteArray& block) {
  // The length is the whole test. Numbers that are not finite pass through here and are dealt with
  // by updateSettingValuesDicoMethod or validatedPresetData.
  if (block.size() != static_cast<qsizetype>(sizeof(MethodSettings))) return std::nullopt;
  MethodSettings s;
  std::memcpy(s.v, block.constData(), sizeof(s.v));
  return s;
}

// ---------------------------------------------------------------------------------------
// Creation

struct SettingsAdjustments::PendingRelease {
  ControlChange change;
  // The queued call looks its entry up by this number, because the entry may have moved within
  // pending_, or left it, before the call runs.
  int serial = 0;
  bool waitsForKnob = false;  // delivered when the slider is let go
  bool posted = false;        // a queued call for `serial` is outstanding
};

// The exponent is chosen so that 0.3 raised to it gives 0.025; it is about 3.064. Slider position
// 30 therefore stands for a stored 0.25 on the scale where position 100 stands for 10. invPower_
// undoes it.
SettingsAdjustments::SettingsAdjustments()
    : valPower_(std::log(0.025) / std::log(0.3)), invPower_(1.0 / valPower_),
      context_(std::make_unique<QObject>()) {
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, QString::fromLatin1("SliderDoubleClicked"), nullptr,
                     vt::platform::deliverOnMainThread(
                         context_.get(), [this](const vt::platform::Notification& n) { sliderDoubleClicked(n); }));
  center.addObserver(this, QString::fromLatin1(kPresetThumbSelected), nullptr,
                     vt::platform::deliverOnMainThread(context_.get(), [this](const vt::platform::Notification& n) {
                       presetThumbnailSelected(n);
                     }));
}

// The registered handlers capture `this`, so they have to be taken out before the object goes.
SettingsAdjustments::~SettingsAdjustments() { NotificationCenter::defaultCenter().removeObserver(this); }

void SettingsAdjustments::setNibType(int flavour) { nibType_ = flavour; }

// Null selects the built-in hooks, so the rest of the class can call through hooks_ without a
// test. The pointer is kept as it is, and the caller's object has to outlive its use here.
void SettingsAdjustments::setHooks(SettingsPanelHooks* hooks) { hooks_ = hooks ? hooks : &defaultHooks_; }

// The silent lookup, for callers to whom a slot without controls is normal. The pointer refers
// into controls_ and must not be kept across a change to that map.
const SettingControlBinding* SettingsAdjustments::bindingFor(int method, int slot) const {
  const auto m = controls_.find(method);
  if (m == controls_.end()) return nullptr;
  const auto b = m->second.find(slot);
  return b == m->second.end() ? nullptr : &b->second;
}

const SettingControlBinding* SettingsAdjustments::bindingOrLog(int method, int slot) const {
  if (!controls_.count(method)) {
    logLine(QStringLiteral("nothing for key: ") + methodKey(method));
    return nullptr;
  }
  const SettingControlBinding* b = bindingFor(method, slot);
  if (!b) logLine(QStringLiteral("nothing for key: ") + paramKey(slot));
  return b;
}

// Replaces the whole store without touching controls, preview or history. A slot that is not
// finite takes that method's default, and the slots around it keep their values.
void SettingsAdjustments::setSettingValuesDico(const std::map<int, MethodSettings>& dico) {
  values_.clear();
  for (const auto& [m, s] : dico) {
    MethodSettings clean = s;
    const MethodSettings def = defaultSettings(m);
    for (int i = 0; i < kSlots; ++i)
      if (!std::isfinite(clean[i])) clean[i] = def[i];
    values_[m] = clean;
  }
}

// Hands out a copy: a changed slot takes effect only after storeSettings.
std::optional<MethodSettings> SettingsAdjustments::settingsForMethod(int method) const {
  const auto it = values_.find(method);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

QByteArray SettingsAdjustments::storedBlock(int method) const {
  const auto s = settingsForMethod(method);
  return s ? blockFromSettings(*s) : QByteArray();
}

MethodSettings SettingsAdjustments::defaultSettings(int method) const {
  MethodSettings s;
  vt::tmparam_default(method, docType_, &s);
  // Fusion/2 images fuses two different photos: it starts with photos 0 and 1, the photos its
  // two lists and pictures show at first (all zeros would fuse photo 0 with itself).
  if (method == 13) s[1] = 1.0f;
  return s;
}

// ---------------------------------------------------------------------------------------
// Conversions

std::optional<double> SettingsAdjustments::settingValueFromControl(const ControlChange& c) const {
  // An incomplete record gives no value at all. A complete one can still give NaN, for example a
  // negative number raised to the fractional exponent, so callers have to test for both.
  if (!c.tmMethod || !c.paramIndex || !c.controlType) return std::nullopt;
  const int m = *c.tmMethod;
  const int i = *c.paramIndex;
  if (!validMethod(m) || !validSlot(i)) return std::nullopt;
  double v;
  // A control is read at this moment and not when the change was recorded. A deferred change
  // therefore stores the position that the slider has on delivery.
  if (const auto* control = std::get_if<SettingControl*>(&c.sender)) {
    if (!*control) return std::nullopt;
    v = (*control)->floatValue();
  } else if (const auto* number = std::get_if<double>(&c.sender)) {
    v = *number;
  } else {
    return std::nullopt;
  }
  const ControlType type = *c.controlType;
  const bool sliderSide = type == ControlType::SliderMoving || type == ControlType::SliderStopped;
  const double p = valPower_;
  double out = v;
  // With slider position 100 this gives 10, and with 30 it gives about 0.25. Method 2 below is
  // linear instead, so 50 gives 5.
  if ((m == 1 || m == 3) && isWhiteOrBlack(i) && sliderSide) {
    out = 10.0 * std::pow(v / 100.0, p);
  } else if (m == 2 && isWhiteOrBlack(i) && sliderSide) {
    out = 10.0 * (v / 100.0);
  } else if (m == 3 && isWhiteOrBlack(i) && type == ControlType::DisplayedText) {
    // Method 3 shows a tenth of the slider position in its text field, so a typed 3 must give the
    // same 0.25 as slider position 30.
    out = 10.0 * std::pow(v / 10.0, p);
  } else if (m == 1 && i == 8 && type == ControlType::DisplayedText) {
    // The field shows a gamma while the slot holds a position: 2 gives 0, 1 gives 50 and 0.5 gives
    // 100. Zero gives an infinity, which the funnel brings back to the slider's limit if there is
    // a slider, and a negative number gives NaN.
    out = (1.0 - std::log(v) / std::log(2.0)) * 50.0;
  }
  // The check box of this slot shows the opposite of what is stored, so a control value of 1 is
  // stored as 0. The places that set the box turn it round again themselves;
  // controlValuesFromInternalSettingValue does not.
  if (m == 1 && i == 16) out = 1.0 - out;
  return out;
}

std::optional<std::pair<double, double>> SettingsAdjustments::controlValuesFromInternalSettingValue(
    std::optional<double> value, int m, int i) const {
  // The pair is slider position first, displayed text second. It is empty only when no value was
  // passed, which is why callers with a value at hand dereference the result directly.
  if (!value) return std::nullopt;
  const double v = *value;
  const double q = invPower_;
  if (m == 1 && isWhiteOrBlack(i)) return std::pair{100.0 * std::pow(v / 10.0, q), v};
  if (m == 2 && isWhiteOrBlack(i)) return std::pair{(v / 10.0) * 100.0, v};
  if (m == 3 && isWhiteOrBlack(i)) {
    const double s = 100.0 * std::pow(v / 10.0, q);
    // A stored 0.25 gives slider position 30 and text 3, the reverse of the two method 3 branches
    // in settingValueFromControl.
    return std::pair{s, s / 10.0};
  }
  // The slot already is the slider position, and only the text needs converting: 0 shows 2, 50
  // shows 1 and 100 shows 0.5.
  if (m == 1 && i == 8) return std::pair{v, std::exp((50.0 - v) * std::log(2.0) / 50.0)};
  return std::pair{v, v};
}

// ---------------------------------------------------------------------------------------
// The funnel

void SettingsAdjustments::handleSettingControlChangeFor(const ControlChange& c) {
  // A complete change ends in one of four ways: refused with the old value shown again, deferred
  // until the slider is let go, dropped, or stored and announced.
  if (!c.tmMethod || !c.paramIndex || !c.controlType || std::holds_alternative<std::monostate>(c.sender)) return;
  const int m = *c.tmMethod;
  const int i = *c.paramIndex;
  if (!validSlot(i)) return;
  std::optional<double> value = settingValueFromControl(c);
  if (!value) return;
  const ControlType type = *c.controlType;

  if (type == ControlType::DisplayedText) {
    const SettingControlBinding* b = bindingOrLog(m, i);
    if (!b) return;
    // A typed value that has no internal value (a negative gamma, a negative clip, text that
    // is no number) is refused: the field shows the stored value again.
    if (std::isnan(*value)) {
      showStoredValue(c, m, i);
      return;
    }
    if (b->slider) {
      // Limits are compared in slider units, since those are the units the slider reports. On a
      // method 1 slider ending at 100, a typed 20 in slot 3 corresponds to about position 125, is
      // cut to 100 and is stored as 10.
      double s = controlValuesFromInternalSettingValue(value, m, i)->first;
      if (std::isnan(s)) {
        showStoredValue(c, m, i);
        return;
      }
      const double lo = b->slider->minimum();
      const double hi = b->slider->maximum();
      if (s < lo || s > hi) {
        s = s < lo ? lo : hi;
        // This record exists only for the conversion: SliderMoving selects the slider formulas, so
        // the limit turns into a stored value. No slider is moved by it.
        value = settingValueFromControl(ControlChange{m, i, ControlType::SliderMoving, s});
        if (!value || std::isnan(*value)) {
          showStoredValue(c, m, i);
          return;
        }
      }
    }
  } else if (std::isnan(*value)) {
    return;  // a position or default that is not a number is no setting
  }

  // An answer from the hooks outranks the preference, and a preference that was never set counts
  // as off.
  const bool continuous = hooks_->refreshContinuously().value_or(
      Preferences::standard().intForKey(QStringLiteral("RefreshContinuously"), 0) != 0);
  // The text field follows the knob at once, while the store, the preview and the history wait for
  // the release. A drag thus costs one refresh and one undo step.
  if (type == ControlType::SliderMoving && isMainAdjustmentWindow() && !continuous) {
    updateControlFromSettingValue(*value, c);
    deferSliderReleased(c);
    return;
  }
  if (type != ControlType::DisplayedText && type != ControlType::CheckBox && type != ControlType::SliderStopped &&
      type != ControlType::SliderDoubleClicked) {
    if (type != ControlType::SliderMoving) return;
    // In the main window a moving slider gets this far only with continuous refresh on. The batch
    // panel stores moves either way; other panels drop them here when continuous refresh is off.
    if (!isBatchSettingsPanel() && !continuous) return;
  }
  if (type != ControlType::SliderStopped) updateControlFromSettingValue(*value, c);

  std::optional<MethodSettings> block = settingsForMethod(m);
  if (!block) return;
  (*block)[i] = toSlotFloat(*value);
  // Changed settings no longer match the preset they came from. The name has to be cleared before
  // addToDoneHistory copies it into the new entry.
  currentPresetName_.clear();
  storeSettings(m, *block);
  if (!isBatchSettingsPanel()) {
    sendRefreshPreviewRequestFor(m);
    addToDoneHistory(m);
  }
}

void SettingsAdjustments::showStoredValue(const ControlChange& c, int m, int i) {
  const auto stored = settingsForMethod(m);
  if (stored) updateControlFromSettingValue((*stored)[i], c);
}

// Sends the same change through the funnel again as SliderStopped, a type that is neither deferred
// nor written back to the controls.
void SettingsAdjustments::sliderReleased(const ControlChange& change) {
  ControlChange stopped = change;
  stopped.controlType = ControlType::SliderStopped;
  handleSettingControlChangeFor(stopped);
}

// Merges repeated moves into one pending entry. A slider that is held down waits for
// sliderControlReleased; one moved without being held, or a change that has no slider, is
// delivered from the event loop by deliverPosted.
void SettingsAdjustments::deferSliderReleased(const ControlChange& change) {
  SliderControl* slider = nullptr;
  if (const auto* control = std::get_if<SettingControl*>(&change.sender))
    slider = dynamic_cast<SliderControl*>(*control);
  const bool held = slider && slider->isDown();
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](const PendingRelease& p) { return p.change == change; });
  if (it == pending_.end()) {
    pending_.push_back(PendingRelease{change, nextSerial_++, false, false});
    it = std::prev(pending_.end());
  } else {
    it->change = change;  // the later record replaces the pending one
  }
  // Set anew on each move, because a slider may be grabbed after a call was already queued. That
  // call then finds the flag set and leaves the entry to the release of the knob.
  it->waitsForKnob = held;
  if (!held && !it->posted) {
    it->posted = true;
    const int serial = it->serial;
    // A zero timer fires after the current events are handled, so a burst of moves ends in one
    // store. With context_ as receiver, the call is dropped once that object is destroyed.
    QTimer::singleShot(0, context_.get(), [this, serial] { deliverPosted(serial); });
  }
}

void SettingsAdjustments::deliverPosted(int serial) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const PendingRelease& p) { return p.serial == serial; });
  if (it == pending_.end()) return;
  // Cleared before the test of waitsForKnob, so that an entry which stays behind can have a new
  // call queued later.
  it->posted = false;
  if (it->waitsForKnob) return;
  // Copied and erased before delivery: the iterator is dead after the erase, and the entry cannot
  // be delivered a second time if the funnel leads back here.
  const ControlChange change = it->change;
  pending_.erase(it);
  sliderReleased(change);
}

void SettingsAdjustments::sliderControlReleased(const SliderControl* slider) {
  if (!slider) return;
  const SettingControl* sender = slider;
  // Matching entries are collected first and delivered after the loop, because delivery runs
  // controls and hooks that could change pending_ while it is being walked.
  std::vector<ControlChange> ready;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const auto* control = std::get_if<SettingControl*>(&it->change.sender);
    if (it->waitsForKnob && control && *control == sender) {
      ready.push_back(it->change);
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  for (const ControlChange& change : ready) sliderReleased(change);
}

void SettingsAdjustments::updateControlFromSettingValue(double v, const ControlChange& c) {
  if (!c.tmMethod || !c.paramIndex || !c.controlType) return;
  const int m = *c.tmMethod;
  const int i = *c.paramIndex;
  if (!validMethod(m) || !validSlot(i)) return;
  // Slot 5 is shown by a row of buttons, so it is handled before the lookup that gives up when no
  // binding exists. The null sender means draw only; otherwise this would store and refresh again.
  if (m == 1 && i == 5) {
    const int mode = vt::slot_as_int(toSlotFloat(v));
    if (mode >= 0 && mode <= 4) updateLightingEffectModeButtons(mode, nullptr);
  }
  const SettingControlBinding* b = bindingOrLog(m, i);
  if (!b) return;
  const auto [sliderValue, textValue] = *controlValuesFromInternalSettingValue(v, m, i);
  switch (*c.controlType) {
    case ControlType::DisplayedText:
    case ControlType::SliderDoubleClicked:
      // Typed text and a double click can both leave the slider and the field out of step with the
      // value, so both are set. A cut value, for instance, has to replace the text that was typed.
      if (b->slider && b->textField) {
        b->slider->setValue(sliderValue);
        b->textField->setValue(textValue);
      }
      break;
    case ControlType::SliderMoving:
      // The slider is where the change came from, so only its text follows.
      if (b->textField) b->textField->setValue(textValue);
      break;
    case ControlType::CheckBox:
      if (b->checkBox) {
        if (m == 1 && i == 16) {
          switchLightingEffectMode(v > 0);
          b->checkBox->setState(v <= 0);
        } else {
          b->checkBox->setState(v > 0);
        }
      }
      break;
    default:
      break;
  }
}

void SettingsAdjustments::storeSettings(int method, MethodSettings s) {
  // Goes by way of the byte block so that single edits pass the same checks as presets and saved
  // settings.
  updateSettingValuesDicoMethod(method, blockFromSettings(s));
}

// The repair depends on the damage: a block of the wrong length is replaced as a whole by the
// defaults, while a single slot that is not finite takes just its own default.
void SettingsAdjustments::updateSettingValuesDicoMethod(int method, const QByteArray& block) {
  std::optional<MethodSettings> s = settingsFromBlock(block);
  if (!s) {
    logLine(QStringLiteral("updateSettingValuesDicoMethod - %1: a block of %2 bytes replaced by the defaults")
                .arg(methodKey(method))
                .arg(static_cast<long long>(block.size())));
    s = defaultSettings(method);
  } else {
    const MethodSettings def = defaultSettings(method);
    for (int i = 0; i < kSlots; ++i) {
      if (!std::isfinite((*s)[i])) {
        logLine(QStringLiteral("updateSettingValuesDicoMethod - %1: slot %2 is not finite, default used")
                    .arg(methodKey(method))
                    .arg(i));
        (*s)[i] = def[i];
      }
    }
  }
  // Has to run before the assignment below, because it compares the new block with the one still
  // stored. Afterwards the two would be equal and the answer would say nothing.
  if (method == 3) isSameCoreTm3Param_ = sameCoreTm3Param(blockFromSettings(*s));
  values_[method] = *s;
}

bool SettingsAdjustments::sameCoreTm3Param(const QByteArray& block) const {
  const auto stored = settingsForMethod(3);
  const auto fresh = settingsFromBlock(block);
  if (!stored || !fresh) return false;
  // A change to slot 3 alone still counts as the same core, while a change to slot 0 does not.
  // Without a stored block the answer is false.
  for (int i : {0, 1, 2, 6, 15})
    if (!((*stored)[i] == (*fresh)[i])) return false;  // NaN on either side differs
  return true;
}

void SettingsAdjustments::sendRefreshPreviewRequestFor(int method) {
  if (isBatchSettingsPanel() || values_.empty() || !values_.count(method)) return;
  const QByteArray block = storedBlock(method);
  // Type 0 broadcasts a notification and stays silent during initialisation, which also skips the
  // saving of preferences further down. Type 1 calls the hooks directly and passes the
  // initialisation state along as a flag.
  if (nibType_ == 0) {
    if (isInit_) return;
    QVariantMap info;
    info.insert(QStringLiteral("tmMethod"), method);
    info.insert(QStringLiteral("tmData"), block);
    // The flag describes the last block stored for method 3, whichever method this request is
    // about.
    info.insert(QStringLiteral("isSameCoreTm3Param"), isSameCoreTm3Param_ ? 1 : 0);
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kTmSettingsUpdated), this, info);
  } else if (nibType_ == 1) {
    PreviewRefreshRequest request;
    request.tmMethod = method;
    request.tmData = block;
    request.isSameCoreTm3Param = isSameCoreTm3Param_ ? 1 : 0;
    request.refreshLoupeOnly = hooks_->refreshLoupeOnly() ? 1 : 0;
    request.isInit = isInit_ ? 1 : 0;
    hooks_->updateTMPreview(request);
  }
  hooks_->refreshPresetSelections();
  // The last settings of the method shown, for the next session. A method without a block
  // (none has been shown yet) writes nothing.
  if (!values_.count(curMethod_) || !hooks_->keepsLastSettings()) return;
  Preferences& prefs = Preferences::standard();
  // Saves the block of curMethod_, which need not be `method`. handleBulkSettingsUpdateForMethod
  // sets curMethod_ before it gets here, so after a switch the new method is the one saved.
  prefs.setData(lastSettingsKey(curMethod_), storedBlock(curMethod_));
  // Methods up to 9 and those above are remembered under separate keys, so choosing one kind does
  // not overwrite the last choice of the other.
  prefs.setInt(curMethod_ <= 9 ? QStringLiteral("LastTonemappingMethod") : QStringLiteral("LastFusionMethod"),
               curMethod_);
  prefs.synchronize();
}

std::optional<ControlChange> SettingsAdjustments::getIDforControl(const void* control) const {
  if (!control) return std::nullopt;
  for (const auto& [m, perSlot] : controls_) {
    if (!validMethod(m)) continue;
    for (const auto& [i, b] : perSlot) {
      if (!validSlot(i)) continue;
      // Compares the identity that the slider reports, not the address of the SliderControl,
      // because the notification carries that identity as a plain pointer.
      if (b.slider && b.slider->identity() == control)
        return ControlChange{m, i, ControlType::SliderDoubleClicked, static_cast<SettingControl*>(b.slider)};
    }
  }
  return std::nullopt;
}

void SettingsAdjustments::sliderDoubleClicked(const vt::platform::Notification& note) {
  const QVariant def = note.userInfo.value(QStringLiteral("sliderDefaultValue"));
  if (!def.isValid()) return;
  bool ok = false;
  const double value = def.toDouble(&ok);
  if (!ok) return;
  const auto id = getIDforControl(note.userInfo.value(QStringLiteral("VTSliderID")).value<void*>());
  if (!id) return;
  // The number takes the control's place as sender. SliderDoubleClicked matches none of the scale
  // conversions, so the default has to be given on the stored scale and not as a slider position.
  handleSettingControlChangeFor(ControlChange{id->tmMethod, id->paramIndex, id->controlType, value});
}

// ---------------------------------------------------------------------------------------
// Controls of each method

void SettingsAdjustments::controlAction(int method, int slot, ControlType type, SettingControl* control) {
  handleSettingControlChangeFor(ControlChange{method, slot, type, control});
}

void SettingsAdjustments::setColorTemp(SettingControl* control) {
  // One colour temperature control serves methods 1 to 3, which all keep it in slot 12. The change
  // goes to the method now shown, and other methods ignore it.
  if (curMethod_ < 1 || curMethod_ > 3) return;
  controlAction(curMethod_, 12, ControlType::SliderMoving, control);
}

void SettingsAdjustments::typeColorTemp(SettingControl* control) {
  if (curMethod_ < 1 || curMethod_ > 3) return;
  controlAction(curMethod_, 12, ControlType::DisplayedText, control);
}

// With a null sender this just redraws the buttons to match a stored mode. With a sender it is a
// user's choice: the mode also goes into slot 5 of method 1 and the preview is refreshed.
void SettingsAdjustments::updateLightingEffectModeButtons(int mode, const void* sender) {
  for (int k = 0; k < 5 && k < static_cast<int>(smoothingButtons_.size()); ++k) {
    LightingEffectButton* button = smoothingButtons_[static_cast<size_t>(k)];
    if (!button) continue;
    button->setState(k == mode);
    button->setPictureName(k == mode ? QStringLiteral("SmoothingGrey") : QStringLiteral("SmoothingWhite"));
  }
  if (!sender || mode < 0 || mode > 4) return;
  std::optional<MethodSettings> block = settingsForMethod(1);
  if (!block) return;
  std::fprintf(stderr, "updateLightingEffectModeButtons - %1.0f  ->  %d\n", static_cast<double>((*block)[5]), mode);
  (*block)[5] = static_cast<float>(mode);
  currentPresetName_.clear();
  storeSettings(1, *block);
  sendRefreshPreviewRequestFor(1);
}

// Swaps two sets of controls that stand in for each other: with `continuous` the slider and text
// of slot 17 appear, without it the row of buttons does. The check box of slot 16 is ticked in the
// second case, the reverse of the stored value.
void SettingsAdjustments::switchLightingEffectMode(bool continuous) {
  if (const SettingControlBinding* b = bindingFor(1, 16); b && b->checkBox) {
    b->checkBox->setState(!continuous);
    b->checkBox->setTitle(localized(continuous ? QStringLiteral("Lighting Effects Mode")
                                               : QStringLiteral("Lighting Effects")),
                          isMainAdjustmentWindow());
  }
  if (const SettingControlBinding* b = bindingFor(1, 17)) {
    if (b->slider) {
      b->slider->setEnabled(continuous);
      b->slider->setVisible(continuous);
    }
    if (b->textField) b->textField->setVisible(continuous);
  }
  for (LightingEffectButton* button : smoothingButtons_) {
    if (!button) continue;
    button->setEnabled(!continuous);
    button->setVisible(!continuous);
  }
}

void SettingsAdjustments::updateAllControlsForMethod(int method) {
  const auto bindings = controls_.find(method);
  if (bindings == controls_.end() || values_.empty()) return;
  const auto stored = settingsForMethod(method);
  if (!stored) return;
  // Walks the bindings and not the slots, so slots without controls cost nothing and log nothing.
  // Slider, text and check box are set from the same stored number, whichever of them exist.
  for (const auto& [i, b] : bindings->second) {
    if (!validSlot(i)) continue;
    const double v = (*stored)[i];
    const auto [sliderValue, textValue] = *controlValuesFromInternalSettingValue(v, method, i);
    if (b.slider) b.slider->setValue(sliderValue);
    if (b.textField) b.textField->setValue(textValue);
    if (b.checkBox) {
      if (method == 1 && i == 16) {
        switchLightingEffectMode(v > 0);
        b.checkBox->setState(v <= 0);
      } else {
        b.checkBox->setState(v > 0);
      }
    }
    if (method == 1 && i == 5) {
      const int mode = vt::slot_as_int((*stored)[5]);
      if (mode >= 0 && mode <= 4) updateLightingEffectModeButtons(mode, nullptr);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Two-photo picker

void SettingsAdjustments::setPhotoLists(PhotoListControl* list1, PhotoListControl* list2, ImageViewControl* view1,
                                        ImageViewControl* view2) {
  // Any of the four may be null, and the picker tests them before use. They are plain pointers, so
  // the controls must stay alive as long as they are set here.
  list1_ = list1;
  list2_ = list2;
  view1_ = view1;
  view2_ = view2;
}

int SettingsAdjustments::numberOfRowsInTableView(const PhotoListControl* table) const {
  if (!table || (table != list1_ && table != list2_)) return 0;
  if (photos_.derivedFromSingleRaw) return 0;
  // One row fewer than there are photos, since a photo chosen in one list is not offered in the
  // other: four photos give three rows. No photos give 0, not -1.
  return std::max(0, photos_.imagesCount - 1);
}

QString SettingsAdjustments::objectValueForRow(const PhotoListControl* table, int row) const {
  int index;
  if (table && table == list1_) index = indexOfRow(row, indexOfSelectedFile2_);
  else if (table && table == list2_) index = indexOfRow(row, indexOfSelectedFile1_);
  else return QString();
  if (row < 0 || index >= photos_.sourceFilePaths.size()) return QString();
  return QFileInfo(photos_.sourceFilePaths.at(index)).completeBaseName();
}

void SettingsAdjustments::tableViewSelectionDidChange(const PhotoListControl* table) {
  if (!table || (table != list1_ && table != list2_) || inPickerUpdate_) return;
  const int row = table->selectedRow();
  if (row < 0 || row >= vignettes_.size()) return;
  // Selecting in the other list can report a selection change of its own: the picker has
  // already settled both choices.
  inPickerUpdate_ = true;
  const bool first = table == list1_;
  int& mine = first ? indexOfSelectedFile1_ : indexOfSelectedFile2_;
  const int& other = first ? indexOfSelectedFile2_ : indexOfSelectedFile1_;
  PhotoListControl* otherList = first ? list2_ : list1_;
  ImageViewControl* view = first ? view1_ : view2_;
  // Must be settled before the other list reloads, because objectValueForRow works out that list's
  // names from this choice. Its rows may have shifted, so its own choice is then selected again at
  // its new row.
  mine = indexOfRow(row, other);
  if (otherList) {
    otherList->reloadData();
    otherList->selectRow(rowForIndex(other, mine));
  }
  if (view && mine >= 0 && mine < vignettes_.size()) view->setImage(vignettes_.at(mine));
  inPickerUpdate_ = false;

  // The choice is kept for the pictures in any case, but it becomes a setting only while this
  // method is the one in the menu. The comparison uses the localized title, so the hook has to
  // return the text as displayed.
  if (hooks_->methodPopUpTitle() != localized(QStringLiteral("Fusion/2 images"))) return;
  std::optional<MethodSettings> block = settingsForMethod(13);
  if (!block) return;
  (*block)[0] = static_cast<float>(indexOfSelectedFile1_);
  (*block)[1] = static_cast<float>(indexOfSelectedFile2_);
  storeSettings(13, *block);
  currentPresetName_.clear();
  sendRefreshPreviewRequestFor(13);
}

// ---------------------------------------------------------------------------------------
// Initial settings, defaults and validation

std::vector<int> SettingsAdjustments::tmMethodsArr() const {
  if (isBatchSettingsPanel()) return {curMethod_};
  return {1, 2, 3, 10, 11, 12, 13, 14, 15};
}

void SettingsAdjustments::buildInitialSettingValuesDico() {
  Preferences& prefs = Preferences::standard();
  const QString initKey = QStringLiteral("ToneMappingInitSettings");
  // A start-up choice that was never saved counts as 1, the value that brings back the last used
  // settings. With another value the main window starts from the defaults.
  const int mode = prefs.exists(initKey) ? prefs.intForKey(initKey, 0) : 1;
  const bool hasLastUsed = prefs.exists(QStringLiteral("LastUsedMethod"));
  const int lastUsed = prefs.intForKey(QStringLiteral("LastUsedMethod"), 0);
  const bool portrait = jMax_ > iMax_;
  values_.clear();
  for (int c : tmMethodsArr()) {
    std::optional<QByteArray> candidate;
    if (isMainAdjustmentWindow()) {
      // Only the method used last gets its saved block back. The others keep no candidate and fall
      // through to their defaults.
      if (hasLastUsed && lastUsed == c && mode == 1 && prefs.exists(lastSettingsKey(c))) {
        QByteArray block = validatedPresetData(prefs.dataForKey(lastSettingsKey(c)), c);
        // validatedPresetData returns a block of the wrong length unchanged, so the size must be
        // checked before writing into it. Twenty slots of 4 bytes make 80, and slot 15 starts at
        // byte 60.
        if (portrait && block.size() >= 80) {
          const int flagSlot = (c == 1 || c == 3) ? 15 : (c == 10 || c == 15) ? 7 : -1;
          if (flagSlot >= 0) {
            const float zero = 0.0f;
            std::memcpy(block.data() + flagSlot * 4, &zero, sizeof zero);
          }
        }
        candidate = block;
      }
    } else if (isBatchSettingsPanel()) {
      // The batch editor shows the settings it was given, whatever the start-up choice.
      if (customSettings_ && c == curMethod_ && customSettings_->presetParam) candidate = customSettings_->presetParam;
    }
    updateSettingValuesDicoMethod(c, candidate ? *candidate : getDefaultParam(c));
  }
}

// Starts from the defaults and takes over just the slots that have controls in this panel, so a
// number the user could neither see nor change does not come in from a saved block.
QByteArray SettingsAdjustments::validatedPresetData(const QByteArray& block, std::optional<int> method) const {
  // A block of another length is left to the store, which takes the defaults for it.
  const auto in = settingsFromBlock(block);
  if (!method || !in) return block;
  const int m = *method;
  MethodSettings out = defaultSettings(m);
  for (int i = 0; i < kSlots; ++i) {
    const SettingControlBinding* b = bindingFor(m, i);
    if (!b) continue;
    const double v = (*in)[i];
    if (!b->slider) {
      if (std::isfinite(v)) out[i] = static_cast<float>(v);
      continue;
    }
    // Out of range: beyond a limit (an infinity included) snaps to it; a value without a
    // slider position keeps the default.
    const double s = controlValuesFromInternalSettingValue(v, m, i)->first;
    if (std::isnan(v) || std::isnan(s)) continue;
    const double lo = b->slider->minimum();
    const double hi = b->slider->maximum();
    if (s < lo || s > hi) {
      // The same limit rule as for typed text. With a method 2 slider ending at 100, a saved 12 in
      // slot 3 means position 120, is cut to 100 and becomes 10.
      const auto limit = settingValueFromControl(ControlChange{m, i, ControlType::SliderMoving, s < lo ? lo : hi});
      const float f = limit ? toSlotFloat(*limit) : out[i];
      if (std::isfinite(f)) out[i] = f;
    } else if (std::isfinite(v)) {
      out[i] = static_cast<float>(v);
    }
  }
  return blockFromSettings(out);
}

QByteArray SettingsAdjustments::getDefaultParam(std::optional<int> method) const {
  if (!method) return QByteArray();
  return blockFromSettings(defaultSettings(*method));
}

void SettingsAdjustments::setDefault() {
  if (!vt::method_has_settings(curMethod_)) return;
  // Set before the bulk update, whose history entry copies the name.
  currentPresetName_ = presetNameForDefaultMethod(curMethod_);
  updateSettingValuesDicoMethod(curMethod_, getDefaultParam(curMethod_));
  handleBulkSettingsUpdateForMethod(curMethod_, true);
}

// ---------------------------------------------------------------------------------------
// Bulk updates and history

void SettingsAdjustments::handleBulkSettingsUpdateForMethod(int method, bool addEntry) {
  // curMethod_ still names the method being left, so the frame is remembered only on the way out
  // of method 1 or when it is shown again.
  if (curMethod_ == 1) hooks_->rememberMethodTabFrame();
  if (isMainAdjustmentWindow()) {
    // Row, menu and item depend on one another in this order: the row decides which methods the
    // menu lists, and the index counts within that list.
    hooks_->selectProcessRow(method > 9 ? 1 : 0);
    hooks_->populateMethodMenuList();
    hooks_->selectMethodPopUpItem(methodPopUpIndex(method));
  }
  hooks_->prepareInterfaceForMethod(method);
  // Has to change before the refresh below, which saves the settings of curMethod_ as the last
  // ones used.
  curMethod_ = method;
  updateAllControlsForMethod(method);
  if (isMainAdjustmentWindow()) sendRefreshPreviewRequestFor(method);
  if (addEntry) addToDoneHistory(method);
}

void SettingsAdjustments::presetThumbnailSelected(const vt::platform::Notification& note) {
  if (!isMainAdjustmentWindow()) return;
  // Only a thumbnail or preset panel of this panel's own document may change its settings.
  if (!hooks_->isPresetSenderOfThisDocument(note.object)) return;
  const QVariant param = note.userInfo.value(QStringLiteral("presetParam"));
  if (note.userInfo.isEmpty() || !param.isValid()) return;
  bool ok = false;
  const int method = note.userInfo.value(QStringLiteral("presetMethod")).toInt(&ok);
  if (!ok || !validMethod(method)) return;
  currentPresetName_ = note.userInfo.value(QStringLiteral("presetLabel")).toString();
  // A parameter of another type becomes an empty block, and the store then replaces it with the
  // method's defaults instead of refusing the preset.
  const QByteArray block = param.typeId() == QMetaType::QByteArray ? param.toByteArray() : QByteArray();
  updateSettingValuesDicoMethod(method, block);
  handleBulkSettingsUpdateForMethod(method, true);
}

void SettingsAdjustments::addToDoneHistory(int method) {
  if (!values_.count(method)) return;
  // The newest entry describes the state now on screen, which is what setUndo relies on.
  doneHistory_.push_back(SettingsHistoryEntry{method, storedBlock(method), currentPresetName_});
  hooks_->setUndoEnabled(undoEnabled());
}

void SettingsAdjustments::setUndo() {
  // The last entry is the present state, so going back needs one before it. With entries A and B,
  // undo shows A and moves B to the redo list.
  if (doneHistory_.size() < 2) return;
  const SettingsHistoryEntry e = doneHistory_[doneHistory_.size() - 2];
  if (!validMethod(e.tmMethod) || e.paramData.isEmpty()) return;
  currentPresetName_ = e.presetName;
  updateSettingValuesDicoMethod(e.tmMethod, e.paramData);
  // Passing false keeps this step out of the history. The last entry is therefore still the state
  // being undone when it is moved below.
  handleBulkSettingsUpdateForMethod(e.tmMethod, false);
  undoneHistory_.push_back(doneHistory_.back());
  hooks_->setRedoEnabled(redoEnabled());
  doneHistory_.pop_back();
  hooks_->setUndoEnabled(undoEnabled());
}

void SettingsAdjustments::setRedo() {
  if (undoneHistory_.empty()) return;
  // A copy, because the entry is still needed for doneHistory_ and its original is removed further
  // down. Unlike undo, which shows the entry before the last, redo shows the last undone entry
  // itself.
  const SettingsHistoryEntry e = undoneHistory_.back();
  if (!validMethod(e.tmMethod) || e.paramData.isEmpty()) return;
  currentPresetName_ = e.presetName;
  updateSettingValuesDicoMethod(e.tmMethod, e.paramData);
  handleBulkSettingsUpdateForMethod(e.tmMethod, false);
  doneHistory_.push_back(e);
  hooks_->setUndoEnabled(undoEnabled());
  undoneHistory_.pop_back();
  hooks_->setRedoEnabled(redoEnabled());
}

}  // namespace vt::app::tonemap
