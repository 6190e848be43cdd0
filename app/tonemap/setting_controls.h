// What the settings model of the tone-mapping workspace sees of the controls of its panel:
// small interfaces for a slider, a text field, a check box, the five lighting-effect
// buttons and the two photo lists, the record a control sends to the model's funnel, the
// binding of one settings slot to its controls and the table of every method's controls.
// The Qt windows implement the interfaces over their widgets; tests implement them with
// plain fakes.
#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace vt::app::tonemap {

// Any control the model talks to. identity() is what notifications carry to name the control
// (a widget's own address for the Qt controls).
class SettingControl {
 public:
  virtual ~SettingControl();
  // The value a change from this control carries: a slider's position, a text field's
  // number (NaN when its text is no number), a check box's state 0 or 1.
  virtual double floatValue() const = 0;
  virtual void setEnabled(bool) {}
  virtual void setVisible(bool) {}
  virtual const void* identity() const { return this; }
};

class SliderControl : public SettingControl {
 public:
  double floatValue() const override { return value(); }
  virtual double value() const = 0;
  virtual void setValue(double v) = 0;  // shows v; sends no change
  virtual double minimum() const = 0;
  virtual double maximum() const = 0;
  virtual float defaultValue() const = 0;
  virtual void setDefaultValue(float v) = 0;
  // True while a person holds the slider's knob: a change then waits for the release.
  virtual bool isDown() const { return false; }
};

class TextFieldControl : public SettingControl {
 public:
  virtual QString text() const = 0;
  virtual void setValue(double v) = 0;  // shows v in the field's number format
};

class CheckBoxControl : public SettingControl {
 public:
  double floatValue() const override { return state() ? 1.0 : 0.0; }
  virtual bool state() const = 0;
  virtual void setState(bool on) = 0;
  // `styled`: the title in the panel's small light-on-dark type (main windows).
  virtual void setTitle(const QString& title, bool styled) = 0;
};

// One of the five lighting-effect buttons of the Ruridez Uvozozor.
class LightingEffectButton : public SettingControl {
 public:
  virtual bool state() const = 0;
  double floatValue() const override { return state() ? 1.0 : 0.0; }
  virtual void setState(bool on) = 0;
  virtual void setPictureName(const QString& name) = 0;  // a bundle picture of type "png"
};

// One of the two photo lists of Fusion/2 images and the picture beside it.
class PhotoListControl : public SettingControl {
 public:
  double floatValue() const override { return selectedRow(); }
  virtual void reloadData() = 0;
  virtual int selectedRow() const = 0;          // -1 when none
  virtual void selectRow(int row) = 0;          // replaces the selection
};

class ImageViewControl : public SettingControl {
 public:
  double floatValue() const override { return 0.0; }
  virtual void setImage(const QImage& image) = 0;
};

// The kinds of change a control reports. Unknown stands for any other name: the funnel
// ignores it.
enum class ControlType { SliderMoving, SliderStopped, SliderDoubleClicked, DisplayedText, CheckBox, Unknown };
ControlType controlTypeFromName(const QString& name);
QString controlTypeName(ControlType type);

// The sending control, or a value given directly (a slider's default on double-click, a
// clamped slider position). monostate: no sender.
using ChangeSender = std::variant<std::monostate, SettingControl*, double>;

// The record a control gives to a funnel. A field left empty is a missing key; a record
// with a missing key is ignored. In the finishing touch `tmMethod` holds its group.
struct ControlChange {
  std::optional<int> tmMethod;
  std::optional<int> paramIndex;
  std::optional<ControlType> controlType;
  ChangeSender sender;
  // Equal records: the same method, slot, type and sender (a deferred release of one
  // replaces the one before).
  bool operator==(const ControlChange& other) const = default;
};

// The controls of one slot of one method. A slider slot has a slider, a text field and its
// name; a check-box slot a check box and its name; the Ruridez Uvozozor's slot 5 only the
// lighting-effect button (no name).
struct SettingControlBinding {
  SliderControl* slider = nullptr;
  TextFieldControl* textField = nullptr;
  CheckBoxControl* checkBox = nullptr;
  LightingEffectButton* lightingEffectButton = nullptr;
  QString settingName;
};

// settingControlsDico: method → slot → binding.
using SettingControlsDico = std::map<int, std::map<int, SettingControlBinding>>;

// One row of the table of controls: the outlet names are the widgets' object names.
struct SettingControlRow {
  enum class Kind { Slider, CheckBox, LightingEffectButton };
  int method;
  int slot;
  Kind kind;
  const char* settingName;  // "" for the lighting-effect slot
  const char* control;      // slider, check box or the lighting-effect button
  const char* textField;    // the slider's text field, "" otherwise
  const char* action;       // the control's action
  const char* textAction;   // the text field's action, "" otherwise
};
const std::vector<SettingControlRow>& settingControlTable();

// The five lighting-effect buttons, very high (mode 0) to very low (mode 4).
inline constexpr const char* kLightingEffectButtonNames[5] = {"btnSmoothingVH", "btnSmoothingH", "btnSmoothingM",
                                                              "btnSmoothingL", "btnSmoothingVL"};

// Builds settingControlsDico from the table, finding each control by its outlet name. A
// control that is missing or not of the row's kind leaves its row out.
SettingControlsDico buildSettingControlsDico(const std::function<SettingControl*(const QString& name)>& find);

}  // namespace vt::app::tonemap
