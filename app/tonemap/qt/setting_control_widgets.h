// The settings model's controls on Qt widgets: a VTSlider with its text field, and a check
// box. Each adapter is a child of its widget; the bind functions connect the widgets' user
// actions to the model's funnel and register the slot's binding with the model. The
// connections end when the model goes; a window that destroys its widgets before its
// model first replaces the model's bindings.
#pragma once

#include <QObject>

#include <functional>

#include "app/shell/VTSlider.h"
#include "app/tonemap/SettingsAdjustments.h"
#include "app/tonemap/setting_controls.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTabWidget;

namespace vt::app::tonemap {

// The settings sliders sit in a scrolling column (the settings windows, the batch's editor,
// the plug-in's panel): the wheel over a slider the person has not chosen (one without the
// focus) scrolls the column around it and changes no setting; a slider chosen by a click or
// the Tab key takes the wheel.
class QtSliderControl : public QObject, public SliderControl {
  Q_OBJECT
 public:
  explicit QtSliderControl(vt::app::VTSlider* slider);
  double value() const override;
  // Shows v at the nearest step within the slider's range, without a change signal.
  void setValue(double v) override;
  double minimum() const override;
  double maximum() const override;
  float defaultValue() const override;
  void setDefaultValue(float v) override;
  bool isDown() const override;
  void setEnabled(bool on) override;
  void setVisible(bool on) override;
  // The slider itself, as "SliderDoubleClicked" names it.
  const void* identity() const override { return static_cast<const void*>(slider_); }
  vt::app::VTSlider* widget() const { return slider_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  vt::app::VTSlider* slider_;
};

class QtTextFieldControl : public QObject, public TextFieldControl {
  Q_OBJECT
 public:
  // `decimals`: the field's number format.
  explicit QtTextFieldControl(QLineEdit* field, int decimals = 2);
  // The typed number (C locale, then the user's); NaN when the text is no number.
  double floatValue() const override;
  QString text() const override;
  void setValue(double v) override;  // empty for a value that is not finite
  void setEnabled(bool on) override;
  void setVisible(bool on) override;
  const void* identity() const override { return static_cast<const void*>(field_); }
  QLineEdit* widget() const { return field_; }

 private:
  QLineEdit* field_;
  int decimals_;
};

class QtCheckBoxControl : public QObject, public CheckBoxControl {
  Q_OBJECT
 public:
  explicit QtCheckBoxControl(QAbstractButton* box);
  bool state() const override;
  void setState(bool on) override;  // no click signal
  // Styled: 9-point type in the dark theme's light colour.
  void setTitle(const QString& title, bool styled) override;
  void setEnabled(bool on) override;
  void setVisible(bool on) override;
  const void* identity() const override { return static_cast<const void*>(box_); }
  QAbstractButton* widget() const { return box_; }

 private:
  QAbstractButton* box_;
};

// One of the five lighting-effect buttons on a push button: its checked state and its picture,
// found through `picturePath`. With `quietState`, setState sends no toggled signal.
class QtLightingEffectButton : public QObject, public LightingEffectButton {
 public:
  QtLightingEffectButton(QAbstractButton* button, QString (*picturePath)(const QString&), bool quietState);
  bool state() const override;
  void setState(bool on) override;
  void setPictureName(const QString& name) override;
  void setEnabled(bool on) override;
  void setVisible(bool on) override;
  const void* identity() const override { return static_cast<const void*>(button_); }

 private:
  QAbstractButton* button_;
  QString (*picturePath_)(const QString&);
  bool quietState_;
};

// One photo list of Fusion/2 images on a one-column table: its rows and their names come
// from the settings model, which the list asks on every reload; a selection by the user goes
// to the model's selection handler.
class QtPhotoListControl : public QObject, public PhotoListControl {
 public:
  QtPhotoListControl(QTableWidget* table, SettingsAdjustments* model);
  void reloadData() override;
  int selectedRow() const override;
  void selectRow(int row) override;
  void setEnabled(bool on) override;
  void setVisible(bool on) override;
  const void* identity() const override { return static_cast<const void*>(table_); }

 private:
  QTableWidget* table_;
  SettingsAdjustments* model_;
};

// The picture beside a photo list, on a label scaled to the label's width.
class QtImageViewControl : public QObject, public ImageViewControl {
 public:
  explicit QtImageViewControl(QLabel* label);
  void setImage(const QImage& image) override;
  void setVisible(bool on) override;

 private:
  QLabel* label_;
};

// The dark theme's title of a check box or button: the system font at `points` points in the
// theme's light colour, grey while the control is off.
void styleLightTitle(QAbstractButton* button, int points);

// The dark look of a window: the dark background, then light text without text borders
// (buttons left alone) on the content and on every page of `tabs` (may be null).
void applyDarkBackground(QWidget* window, QTabWidget* tabs);

// The colour-temperature rows (slot 12 of methods 1 to 3) go through the temperature setters.
bool isTemperatureRow(int method, int slot);

// A slider row: every change of the slider's value by the user reports "SliderMoving"; a
// drag holds its change until the knob is let go, which delivers one "SliderStopped"; a
// change without a drag (arrow keys, a click in the groove) delivers it from the main
// thread's queue. The field reports "DisplayedText" when its edited text is entered (Return
// or leaving the field). The temperature rows (slot 12 of methods 1 to 3) act on the
// panel's current method.
SettingControlBinding bindSliderRow(SettingsAdjustments& panel, int method, int slot, vt::app::VTSlider* slider,
                                    QLineEdit* field, const QString& settingName, int decimals = 2);
// The same row on a field adapter of the caller's (a child of `field`): the slider reports as
// above; `entered` runs when the field's edited text is entered.
SettingControlBinding bindSliderRow(SettingsAdjustments& panel, int method, int slot, vt::app::VTSlider* slider,
                                    QLineEdit* field, TextFieldControl* fieldControl, const QString& settingName,
                                    std::function<void()> entered);
// The title and range of a row of the settings table on the window's widgets: the slider's
// range, and the title on the label beside the slider ("lbl_" + the slider's name) or on the
// check box. The lighting-effect mode box keeps the title its mode gives it.
void showSlotTitleAndRange(QWidget* window, const SettingControlRow& row);

// A check-box row: a click reports "CheckBox".
SettingControlBinding bindCheckBoxRow(SettingsAdjustments& panel, int method, int slot, QAbstractButton* box,
                                      const QString& settingName);

}  // namespace vt::app::tonemap
