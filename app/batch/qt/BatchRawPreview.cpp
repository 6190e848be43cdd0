/*
 * Runs a sheet that swaps places with the options sheet while a white balance is tried out on one
 * raw file. Loading a file copies the options' temperature into a working value, and pop-up
 * choices and Apply change that copy alone. Rendering reads the stored file, size and working
 * temperature, plus the output colour space from the options. Ending the sheet writes the copy
 * back if accepted, then restores the options' controls from the stored temperature and reopens
 * their sheet.
 */
#include "app/batch/qt/BatchRawPreview.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/batch/BatchJob.h"
#include "app/merge/qt/raw_preview_sheet.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "ui_rawPreview2.h"

namespace vt::app::batch {

using vt::platform::localized;

namespace {
// Index of the pop-up item whose temperature is typed by hand. It holds for both pop-ups, because
// the preview's items are copied from the options.
constexpr int kCustomItem = 7;
}

// An empty title means the check has nothing to report. The number is inserted after translation,
// so the lookup key keeps its %d and a translation can place it freely.
void showTemperatureAlert(const TemperatureCheck& check, int typed) {
  if (check.alertTitle.isEmpty()) return;
  vt::platform::AlertRequest r;
  r.title = localized(check.alertTitle);
  r.message = localized(check.alertMessage).replace(QStringLiteral("%d"), QString::number(typed));
  r.buttons << localized(QStringLiteral("OK"));
  vt::platform::Prompts::current().alert(r);
}

// Keeps a reference to the caller's temperature, which must outlive this object. hdrPanel may be
// null, but the other option controls are used without a check.
BatchRawPreview::BatchRawPreview(QWidget* window, Options options, int& valTemperature,
                                 std::function<QString()> sourcePath)
    : QObject(window),
      options_(options),
      valTemperature_(valTemperature),
      sourcePath_(std::move(sourcePath)),
      convert_(defaultRawPreviewConverter()) {
  ui_ = std::make_unique<Ui::rawPreview2>();
  // Escape or the close button count as Cancel.
  sheet_ = makeRawPreviewSheet(window, *ui_, this);
  ui_->txtLoadRaw->hide();
  ui_->txtRefresh->hide();
  // activated fires for the user's choices and not for setCurrentIndex, so preselecting an item
  // while loading doesn't run setPreviewWB2.
  connect(ui_->cmbPreviewWB, &QComboBox::activated, this, [this] { setPreviewWB2(); });
}

// Defined here because the header only forward-declares Ui::rawPreview2, and the unique_ptr needs
// the full type to delete it.
BatchRawPreview::~BatchRawPreview() = default;

void BatchRawPreview::setConverter(RawPreviewConverter convert) {
  convert_ = convert ? std::move(convert) : defaultRawPreviewConverter();
}

// Clears first, so repeated calls don't pile up items. Order must match the options' pop-up, as
// both are addressed by the same indexes.
void BatchRawPreview::fillItems() {
  const QSignalBlocker block(ui_->cmbPreviewWB);
  ui_->cmbPreviewWB->clear();
  for (int i = 0; i < options_.cmbWB->count(); ++i) ui_->cmbPreviewWB->addItem(options_.cmbWB->itemText(i));
}

// Zero or a negative temperature shows as an empty field.
void BatchRawPreview::showTemperature(QLineEdit* field, int temperature) {
  field->setText(temperature > 0 ? QString::number(temperature) : QString());
  field->update();
}

// Nothing is stored until the chosen file proves to be a known raw file with a usable size, so
// cancelling or a bad choice leaves the previous state intact.
void BatchRawPreview::setPreviewRaw() {
  vt::platform::OpenPanelRequest r;
  r.title = localized(QStringLiteral("Load RAW file for preview of White Balance setting"));
  r.prompt = localized(QStringLiteral("Load"));
  r.directory = sourcePath_ ? sourcePath_() : QString();
  r.fileTypes = rawExtensions();
  r.canChooseFiles = true;
  r.canChooseDirectories = false;
  r.allowsMultipleSelection = false;
  const std::optional<QStringList> chosen = vt::platform::Prompts::current().openPanel(r);
  if (!chosen || chosen->isEmpty()) return;
  const QString path = chosen->first();
  vt::RawInfo info{};
  // The first element carries the output colour index and the others are zero. With nothing
  // selected the index is -1, which becomes 0.
  float primaries[12] = {static_cast<float>(std::max(0, options_.cmbOutColor->currentIndex()))};
  // Held in a variable so that the pointer passed to get_raw_info stays valid during the call.
  const QByteArray file = path.toLocal8Bit();
  if (vt::get_raw_info(file.constData(), primaries, &info) != vt::kRawInfoKnown || info[vt::kRawInfoWidth] < 1 ||
      info[vt::kRawInfoHeight] < 1)
    return;  // the options sheet stays open
  rawFileName_ = path;
  ui_->txtLoadRaw->show();
  rawInfoData_ = info;
  // The view may still be narrower than its minimum before the sheet is laid out, so the larger
  // width counts.
  const int s = std::max(ui_->wbPreview->width(), ui_->wbPreview->minimumWidth());
  qv_ = rawPreviewSize(s, info[vt::kRawInfoWidth], info[vt::kRawInfoHeight]);
  previewTemperature_ = valTemperature_;
  const int item = indexWBfromTemperature(previewTemperature_);
  if (item < ui_->cmbPreviewWB->count()) ui_->cmbPreviewWB->setCurrentIndex(item);
  ui_->txtPreviewTemperature->setEnabled(ui_->cmbPreviewWB->currentIndex() == kCustomItem);
  showTemperature(ui_->txtPreviewTemperature, previewTemperature_);
  setQV();
  ui_->txtLoadRaw->hide();
  // Closes the options sheet before the preview opens; rawPreviewDidEnd opens it again.
  if (options_.hdrPanel) options_.hdrPanel->done(1);
  sheetOpen_ = true;
  sheet_->open();
}

void BatchRawPreview::setQV() {
  RawPreviewRequest request;
  request.path = rawFileName_;
  request.info = rawInfoData_;
  request.size = qv_;
  request.colorSpace = std::max(0, options_.cmbOutColor->currentIndex());
  request.temperature = previewTemperature_;
  request.threads = vt::platform::engineThreadCount();
  const std::optional<QImage> image = renderRawPreview(request, convert_);
  if (!image) return;  // the view keeps its picture
  ui_->wbPreview->setPixmap(QPixmap::fromImage(*image));
  ui_->wbPreview->update();
}

// Changes the working temperature without redrawing; applyWB does that.
void BatchRawPreview::setPreviewWB2() {
  const int item = ui_->cmbPreviewWB->currentIndex();
  if (item < 0) return;
  const int before = previewTemperature_;
  QLineEdit* field = ui_->txtPreviewTemperature;
  if (item == kCustomItem) {
    field->setEnabled(true);
    // Custom keeps a number already shown, so the previous item's temperature becomes the starting
    // point for editing. 6500 fills in when the field is empty.
    if (field->text().isEmpty()) {
      field->setText(QStringLiteral("6500"));
      previewTemperature_ = 6500;
    }
  } else {
    previewTemperature_ = temperatureForWBIndex(item);
    field->setEnabled(false);
    showTemperature(field, previewTemperature_);
  }
  field->update();
  if (previewTemperature_ != before) ui_->btnApply->setChecked(false);
}

void BatchRawPreview::applyWB() {
  // Items 0 and 1 skip the typed-value check and redraw with the temperature already held.
  if (ui_->cmbPreviewWB->currentIndex() > 1) {
    // Empty or non-numeric text reads as 0 and goes through the same check.
    const int t = ui_->txtPreviewTemperature->text().toInt();
    const TemperatureCheck check = checkTypedTemperature(t);
    // The corrected value goes into the field, while the alert still quotes the number that was
    // typed.
    if (check.value != t) ui_->txtPreviewTemperature->setText(QString::number(check.value));
    showTemperatureAlert(check, t);
    if (!check.valid) return;  // the preview stays as it is
    previewTemperature_ = check.value;
  }
  redrawWithSheetHeld(*ui_, false, [this] { setQV(); });
}

void BatchRawPreview::rawPreviewDidEnd(int code) {
  // Makes a second ending harmless: the options are restored and the signal is sent once per
  // opening.
  if (!sheetOpen_) return;
  sheetOpen_ = false;
  {
    // Hiding the sheet must not come back here as a rejection.
    const QSignalBlocker block(sheet_);
    sheet_->hide();
  }
  // Takes the working temperature, not the field's text, so a number typed without Apply is not
  // carried over.
  if (code == 1) valTemperature_ = previewTemperature_;
  // Runs after Cancel too, where it puts the options' controls back to the unchanged temperature.
  const int item = indexWBfromTemperature(valTemperature_);
  if (item < options_.cmbWB->count()) options_.cmbWB->setCurrentIndex(item);
  // The custom temperature stays editable exactly when the options are on "Custom".
  options_.txtTemperature->setEnabled(options_.cmbWB->currentIndex() == kCustomItem);
  showTemperature(options_.txtTemperature, valTemperature_);
  if (options_.hdrPanel) options_.hdrPanel->open();
  // Sent last, for OK and Cancel alike, so listeners find the options already up to date.
  emit previewEnded();
}

}  // namespace vt::app::batch
