#include "app/tonemap/qt/setting_control_widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QSignalBlocker>
#include <QTabWidget>

#include <cmath>
#include <limits>
#include <utility>

#include "app/shell/MiscUtils.h"

namespace vt::app::tonemap {

QtSliderControl::QtSliderControl(vt::app::VTSlider* slider) : QObject(slider), slider_(slider) {}

double QtSliderControl::value() const { return slider_->value(); }

void QtSliderControl::setValue(double v) {
  double r = std::nearbyint(v);
  if (!(r >= slider_->minimum())) r = slider_->minimum();  // also NaN
  else if (r > slider_->maximum()) r = slider_->maximum();
  const QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(r));
}

double QtSliderControl::minimum() const { return slider_->minimum(); }
double QtSliderControl::maximum() const { return slider_->maximum(); }
float QtSliderControl::defaultValue() const { return slider_->defaultValue(); }
void QtSliderControl::setDefaultValue(float v) { slider_->setDefaultValue(v); }
bool QtSliderControl::isDown() const { return slider_->isSliderDown(); }
void QtSliderControl::setEnabled(bool on) { slider_->setEnabled(on); }
void QtSliderControl::setVisible(bool on) { slider_->setVisible(on); }

QtTextFieldControl::QtTextFieldControl(QLineEdit* field, int decimals)
    : QObject(field), field_(field), decimals_(decimals) {}

double QtTextFieldControl::floatValue() const {
  const QString text = field_->text().trimmed();
  bool ok = false;
  double v = QLocale::c().toDouble(text, &ok);
  if (!ok) v = QLocale().toDouble(text, &ok);
  return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

QString QtTextFieldControl::text() const { return field_->text(); }

void QtTextFieldControl::setValue(double v) {
  const QSignalBlocker quiet(field_);
  field_->setText(std::isfinite(v) ? QLocale::c().toString(v, 'f', decimals_) : QString());
}

void QtTextFieldControl::setEnabled(bool on) { field_->setEnabled(on); }
void QtTextFieldControl::setVisible(bool on) { field_->setVisible(on); }

QtCheckBoxControl::QtCheckBoxControl(QAbstractButton* box) : QObject(box), box_(box) {}

bool QtCheckBoxControl::state() const { return box_->isChecked(); }

void QtCheckBoxControl::setState(bool on) {
  const QSignalBlocker quiet(box_);
  box_->setChecked(on);
}

QtLightingEffectButton::QtLightingEffectButton(QAbstractButton* button, QString (*picturePath)(const QString&),
                                               bool quietState)
    : QObject(button), button_(button), picturePath_(picturePath), quietState_(quietState) {
  button_->setCheckable(true);
}

bool QtLightingEffectButton::state() const { return button_->isChecked(); }

void QtLightingEffectButton::setState(bool on) {
  const QSignalBlocker quiet(quietState_ ? button_ : nullptr);
  button_->setChecked(on);
}

void QtLightingEffectButton::setPictureName(const QString& name) {
  button_->setIcon(QIcon(picturePath_(name)));
  button_->setProperty("pictureName", name);
}

void QtLightingEffectButton::setEnabled(bool on) { button_->setEnabled(on); }
void QtLightingEffectButton::setVisible(bool on) { button_->setVisible(on); }

void styleLightTitle(QAbstractButton* button, int points) {
  if (!button) return;
  QFont font = QApplication::font();
  font.setPointSize(points);
  button->setFont(font);
  QPalette pal = button->palette();
  const QColor light = vt::app::MiscUtils().frontLightColor();
  pal.setColor(QPalette::WindowText, light);
  pal.setColor(QPalette::ButtonText, light);
  button->setPalette(pal);
}

void applyDarkBackground(QWidget* window, QTabWidget* tabs) {
  const vt::app::MiscUtils colours;
  QPalette pal = window->palette();
  pal.setColor(QPalette::Window, colours.backDarkColor());
  window->setPalette(pal);
  window->setAutoFillBackground(true);
  colours.setBackAndFontColorsFor(window, false, true);
  if (tabs)
    for (int i = 0; i < tabs->count(); ++i) colours.setBackAndFontColorsFor(tabs->widget(i), false, true);
}

void QtCheckBoxControl::setTitle(const QString& title, bool styled) {
  box_->setText(title);
  if (styled) styleLightTitle(box_, 9);
}

void QtCheckBoxControl::setEnabled(bool on) { box_->setEnabled(on); }
void QtCheckBoxControl::setVisible(bool on) { box_->setVisible(on); }

bool isTemperatureRow(int method, int slot) { return slot == 12 && method >= 1 && method <= 3; }

SettingControlBinding bindSliderRow(SettingsAdjustments& panel, int method, int slot, vt::app::VTSlider* slider,
                                    QLineEdit* field, const QString& settingName, int decimals) {
  auto* fieldControl = new QtTextFieldControl(field, decimals);
  SettingsAdjustments* model = &panel;
  const bool temperature = isTemperatureRow(method, slot);
  return bindSliderRow(panel, method, slot, slider, field, fieldControl, settingName, [=] {
    if (temperature) model->typeColorTemp(fieldControl);
    else model->controlAction(method, slot, ControlType::DisplayedText, fieldControl);
  });
}

SettingControlBinding bindSliderRow(SettingsAdjustments& panel, int method, int slot, vt::app::VTSlider* slider,
                                    QLineEdit* field, TextFieldControl* fieldControl, const QString& settingName,
                                    std::function<void()> entered) {
  auto* sliderControl = new QtSliderControl(slider);
  SettingsAdjustments* model = &panel;
  QObject* context = panel.lifetimeContext();
  const bool temperature = isTemperatureRow(method, slot);
  QObject::connect(slider, &QSlider::valueChanged, context, [=] {
    if (temperature) model->setColorTemp(sliderControl);
    else model->controlAction(method, slot, ControlType::SliderMoving, sliderControl);
  });
  QObject::connect(slider, &QSlider::sliderReleased, context, [=] { model->sliderControlReleased(sliderControl); });
  QObject::connect(field, &QLineEdit::editingFinished, context, [field, entered = std::move(entered)] {
    // Leaving a field that was not edited is no entry.
    if (!field->isModified()) return;
    field->setModified(false);
    entered();
  });
  SettingControlBinding binding;
  binding.slider = sliderControl;
  binding.textField = fieldControl;
  binding.settingName = settingName;
  panel.setBinding(method, slot, binding);
  return binding;
}

SettingControlBinding bindCheckBoxRow(SettingsAdjustments& panel, int method, int slot, QAbstractButton* box,
                                      const QString& settingName) {
  auto* boxControl = new QtCheckBoxControl(box);
  SettingsAdjustments* model = &panel;
  QObject::connect(box, &QAbstractButton::clicked, panel.lifetimeContext(),
                   [=] { model->controlAction(method, slot, ControlType::CheckBox, boxControl); });
  SettingControlBinding binding;
  binding.checkBox = boxControl;
  binding.settingName = settingName;
  panel.setBinding(method, slot, binding);
  return binding;
}

}  // namespace vt::app::tonemap
