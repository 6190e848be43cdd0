// The settings slider: a QSlider that remembers a default value and returns to it on a
// double-click with the left button, announcing the reset by posting "SliderDoubleClicked"
// {"sliderDefaultValue": the default (float), "VTSliderID": the slider} on the default
// notification centre with the slider as sender. The windows holding such sliders observe
// that notification, compare "VTSliderID" with their own sliders and re-apply the value.
// Every other press (single, the third of a triple click, other buttons) is the slider's own.
#pragma once

#include <QSlider>

namespace vt::app {

class VTSlider : public QSlider {
  Q_OBJECT

 public:
  explicit VTSlider(QWidget* parent = nullptr);
  explicit VTSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

  float defaultValue() const { return defaultValue_; }
  void setDefaultValue(float value) { defaultValue_ = value; }

  // The user-info keys of "SliderDoubleClicked"; "VTSliderID" holds the slider as
  // QVariant::fromValue<void*>.
  static constexpr char kNotificationName[] = "SliderDoubleClicked";
  static constexpr char kDefaultValueKey[] = "sliderDefaultValue";
  static constexpr char kSliderIdKey[] = "VTSliderID";

 protected:
  // A left double-click sets the value to the default (rounded to the slider's integer
  // steps) without emitting the slider's signals, posts the notification and starts no
  // drag; any other double-click event is an ordinary press.
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  float defaultValue_ = 0.0f;  // 0 until setDefaultValue
};

}  // namespace vt::app
