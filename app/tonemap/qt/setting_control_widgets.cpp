/*
 * Lets the settings model work Qt widgets through its control interfaces, and reports what the
 * user does with them back to it. A user's action leaves the widget as a signal, runs a lambda
 * made by a bind function and reaches the model with the adapter as its argument. Values come back
 * through the adapters' setters; those of slider, field and check box block the widget's signals,
 * so a shown value does not return as a user's change. The adapters are QObject children of their
 * widgets and die with them, so a pointer to one is good while its widget lives.
 */
#include "app/tonemap/qt/setting_control_widgets.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QSignalBlocker>
#include <QHeaderView>
#include <QPixmap>
#include <QTabWidget>
#include <QTableWidget>

#include <cmath>
#include <limits>
#include <utility>

#include "app/shell/MiscUtils.h"
#include "resources/setting_slots.h"

namespace vt::app::tonemap {

QtSliderControl::QtSliderControl(vt::app::VTSlider* slider) : QObject(slider), slider_(slider) {
  slider_->installEventFilter(this);
}

// A filter sees the wheel before the slider's own handler does, so the rule needs no change in
// VTSlider. Events other than an unfocused wheel take the normal path.
bool QtSliderControl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == slider_ && event->type() == QEvent::Wheel && !slider_->hasFocus()) {
    // Left unaccepted, the wheel goes on to the views around the slider: the column scrolls.
    event->ignore();
    // True keeps the slider from handling the wheel and changing its value; the ignored flag set
    // above is what lets the event travel on to the parent.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

double QtSliderControl::value() const { return slider_->value(); }

// Rounds, then clamps, then casts. The clamp must come before the cast, since turning a double
// outside int's range into an int is undefined. On a 0 to 100 slider 69.6 shows as 70 and 250 as
// 100.
void QtSliderControl::setValue(double v) {
  double r = std::nearbyint(v);
  // The test is negated because every comparison with NaN is false: NaN fails "r >= minimum" and
  // so lands on the minimum.
  if (!(r >= slider_->minimum())) r = slider_->minimum();  // also NaN
  else if (r > slider_->maximum()) r = slider_->maximum();
  // Unblocked, valueChanged would run the lambda of bindSliderRow and report the shown value as
  // SliderMoving.
  const QSignalBlocker quiet(slider_);
  slider_->setValue(static_cast<int>(r));
}

double QtSliderControl::minimum() const { return slider_->minimum(); }
double QtSliderControl::maximum() const { return slider_->maximum(); }
float QtSliderControl::defaultValue() const { return slider_->defaultValue(); }
void QtSliderControl::setDefaultValue(float v) { slider_->setDefaultValue(v); }
bool QtSliderControl::isDown() const { return slider_->isSliderDown(); }
void QtSliderControl::setEnabled(bool on) { slider_->setEnabled(on); }

// The label is found by name among the slider's direct siblings: "sldStrength" goes with
// "lbl_sldStrength". Without a parent or such a label, the slider alone changes.
void QtSliderControl::setVisible(bool on) {
  slider_->setVisible(on);
  // The row's title goes with its slider.
  if (QWidget* parent = slider_->parentWidget())
    if (auto* label = parent->findChild<QLabel*>(QStringLiteral("lbl_") + slider_->objectName(),
                                                 Qt::FindDirectChildrenOnly))
      label->setVisible(on);
}

QtTextFieldControl::QtTextFieldControl(QLineEdit* field, int decimals)
    : QObject(field), field_(field), decimals_(decimals) {}

// The C locale goes first because setValue writes in it. Read by a locale that groups digits with
// points, a shown "1.234" would become 1234. The second try takes what the first refuses, such as
// "2,5" where the comma is the decimal sign.
double QtTextFieldControl::floatValue() const {
  const QString text = field_->text().trimmed();
  bool ok = false;
  double v = QLocale::c().toDouble(text, &ok);
  if (!ok) v = QLocale().toDouble(text, &ok);
  // NaN keeps unreadable or empty text apart from a typed 0.
  return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

QString QtTextFieldControl::text() const { return field_->text(); }

// setText also clears the field's modified flag, so a value shown here does not count as an entry
// when the user leaves the field.
void QtTextFieldControl::setValue(double v) {
  const QSignalBlocker quiet(field_);
  field_->setText(std::isfinite(v) ? QLocale::c().toString(v, 'f', decimals_) : QString());
}

void QtTextFieldControl::setEnabled(bool on) { field_->setEnabled(on); }
void QtTextFieldControl::setVisible(bool on) { field_->setVisible(on); }

QtCheckBoxControl::QtCheckBoxControl(QAbstractButton* box) : QObject(box), box_(box) {}

bool QtCheckBoxControl::state() const { return box_->isChecked(); }

// The blocker holds back toggled as well, for whoever listens to it; clicked is not sent by
// setChecked in the first place.
void QtCheckBoxControl::setState(bool on) {
  const QSignalBlocker quiet(box_);
  box_->setChecked(on);
}

QtLightingEffectButton::QtLightingEffectButton(QAbstractButton* button, QString (*picturePath)(const QString&),
                                               bool quietState)
    : QObject(button), button_(button), picturePath_(picturePath), quietState_(quietState) {
  // setChecked has no effect on a button that is not checkable, so this must precede the first
  // setState.
  button_->setCheckable(true);
}

bool QtLightingEffectButton::state() const { return button_->isChecked(); }

void QtLightingEffectButton::setState(bool on) {
  // A QSignalBlocker on a null pointer does nothing, which leaves toggled to go out when
  // quietState_ is false.
  const QSignalBlocker quiet(quietState_ ? button_ : nullptr);
  button_->setChecked(on);
}

// The name is kept on the button as a property as well, since the icon does not tell which picture
// it was made from.
void QtLightingEffectButton::setPictureName(const QString& name) {
  button_->setIcon(QIcon(picturePath_(name)));
  button_->setProperty("pictureName", name);
}

void QtLightingEffectButton::setEnabled(bool on) { button_->setEnabled(on); }
void QtLightingEffectButton::setVisible(bool on) { button_->setVisible(on); }

QtPhotoListControl::QtPhotoListControl(QTableWidget* table, SettingsAdjustments* model)
    : QObject(table), table_(table), model_(model) {
  table_->setColumnCount(1);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setVisible(false);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->setVisible(false);
}

// Passes itself to the model with each question, so that one model can serve several lists.
// Clearing the contents drops the selection too; a caller that wants a row chosen afterwards must
// call selectRow again.
void QtPhotoListControl::reloadData() {
  const QSignalBlocker quiet(table_);
  const int rows = model_->numberOfRowsInTableView(this);
  table_->clearContents();
  table_->setRowCount(rows);
  // The table takes ownership of the items and deletes them when they are cleared or replaced.
  for (int r = 0; r < rows; ++r) table_->setItem(r, 0, new QTableWidgetItem(model_->objectValueForRow(this, r)));
}

int QtPhotoListControl::selectedRow() const {
  const QList<QTableWidgetItem*> items = table_->selectedItems();
  return items.isEmpty() ? -1 : items.first()->row();
}

// Clears first, so -1 or a row past the end leaves nothing selected; a result of selectedRow, -1
// included, can therefore be passed back in.
void QtPhotoListControl::selectRow(int row) {
  const QSignalBlocker quiet(table_);
  table_->clearSelection();
  if (row >= 0 && row < table_->rowCount()) table_->selectRow(row);
}

void QtPhotoListControl::setEnabled(bool on) { table_->setEnabled(on); }
void QtPhotoListControl::setVisible(bool on) { table_->setVisible(on); }

QtImageViewControl::QtImageViewControl(QLabel* label) : QObject(label), label_(label) {
  label_->setAlignment(Qt::AlignCenter);
}

// Shrinks a picture that is too wide or too high and never enlarges one: 800 x 600 on a 200 x 200
// label becomes 200 x 150, while 100 x 80 stays as it is. The label's size is read at this call,
// so a later resize does not rescale the picture.
void QtImageViewControl::setImage(const QImage& image) {
  const QPixmap picture = QPixmap::fromImage(image);
  label_->setPixmap(picture.width() > label_->width() || picture.height() > label_->height()
                        ? picture.scaled(label_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : picture);
}

void QtImageViewControl::setVisible(bool on) { label_->setVisible(on); }

void styleLightTitle(QAbstractButton* button, int points) {
  if (!button) return;
  QFont font = QApplication::font();
  font.setPointSize(points);
  button->setFont(font);
  // Light while the box is on; grey while it is off, so that it shows it does nothing.
  vt::app::MiscUtils().lightenTitle(button);
  // The title in its new font is shown whole: the box widens as far as the next view on its
  // row (or its parent's edge) lets it.
  QWidget* parent = button->parentWidget();
  const int wanted = button->sizeHint().width();
  // In a parent with a layout the layout decides the width, and a resize here would be undone by
  // it.
  if (!parent || parent->layout() || button->width() >= wanted) return;
  int limit = parent->width();
  for (QWidget* other : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // isHidden asks for the sibling's own state, so siblings count even before the window is first
    // shown.
    if (other == button || other->isHidden()) continue;
    const QRect g = other->geometry();
    // Two views share a row when their vertical spans overlap; one that starts exactly at the
    // button's lower edge does not.
    const bool sameRow = g.top() < button->y() + button->height() && button->y() < g.top() + g.height();
    if (sameRow && g.left() >= button->x() + button->width()) limit = std::min(limit, g.left() - 2);
  }
  // Never narrows the button. At x 10 and 60 wide, wanting 120, with a neighbour at 100: the limit
  // is 98, the room 88, so the width becomes 88.
  button->resize(std::max(button->width(), std::min(wanted, limit - button->x())), button->height());
}

void applyDarkBackground(QWidget* window, QTabWidget* tabs) {
  const vt::app::MiscUtils colours;
  vt::app::applyDarkPalette(window);
  colours.setBackAndFontColorsFor(window, false, true);
  if (tabs)
    for (int i = 0; i < tabs->count(); ++i) {
      // The pages are dark too, so the light titles and the dark text fields stand on the
      // window's own colour.
      QWidget* page = tabs->widget(i);
      QPalette pagePal = page->palette();
      pagePal.setColor(QPalette::Window, colours.backDarkColor());
      page->setPalette(pagePal);
      // A plain child widget does not paint its palette's Window colour unless it is told to fill
      // its background.
      page->setAutoFillBackground(true);
      colours.setBackAndFontColorsFor(page, false, true);
    }
}

void QtCheckBoxControl::setTitle(const QString& title, bool styled) {
  // The text goes in before the styling, which measures the button's size hint to widen it.
  box_->setText(title);
  if (styled) styleLightTitle(box_, 9);
}

void QtCheckBoxControl::setEnabled(bool on) { box_->setEnabled(on); }
void QtCheckBoxControl::setVisible(bool on) { box_->setVisible(on); }

// Does nothing for a null window or a method and slot without a table entry. Widgets are looked up
// by name through the whole window, and a missing one is passed over.
void showSlotTitleAndRange(QWidget* window, const SettingControlRow& row) {
  const vt::resources::SlotRange* slot = vt::resources::setting_slot(row.method, row.slot);
  if (!window || !slot) return;
  const QString control = QString::fromLatin1(row.control);
  const QString title = QString::fromUtf8(slot->title);
  if (row.kind == SettingControlRow::Kind::Slider) {
    if (auto* slider = window->findChild<vt::app::VTSlider*>(control)) {
      // setRange pulls the current value into the new range, 100 becoming 10 under a maximum of
      // 10; unblocked, that would reach the model as a user's change.
      const QSignalBlocker quiet(slider);
      slider->setRange(static_cast<int>(slot->sliderMin), static_cast<int>(slot->sliderMax));
    }
    if (auto* label = window->findChild<QLabel*>(QStringLiteral("lbl_") + control)) label->setText(title);
  } else if (row.kind == SettingControlRow::Kind::CheckBox && control != QLatin1String("chkCont")) {
    if (auto* box = window->findChild<QAbstractButton*>(control)) box->setText(title);
  }
}

bool isTemperatureRow(int method, int slot) { return slot == 12 && method >= 1 && method <= 3; }

// Makes the field adapter and its entry handler, then leaves the connecting to the overload below.
// The handler captures by value, because it runs long after this call has returned.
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
  // As the context of each connection, this object ends them when it is destroyed; the lambdas
  // hold a bare model pointer and rely on that.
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
    // Cleared before the handler runs: editingFinished comes on Return and again when the focus
    // leaves, and the second one, even if it arrives during entered(), finds nothing to enter.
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

// Listens to clicked rather than toggled, so checking the box from code reports nothing. The box
// has already changed when clicked is sent, so boxControl reads the new state.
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
