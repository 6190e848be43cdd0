/*
 * Keeps two colour temperatures, the dialog's valTemperature_ and the sheet's previewTemperature_,
 * and moves the value between them. openSheet copies the dialog's value into the sheet and renders
 * it; the sheet's pop-up and Apply change only the preview value; OK copies it back and Cancel
 * leaves the dialog's value alone. Code that sets a pop-up blocks its signals, so the index
 * handlers do not run and the text fields are updated by hand afterwards.
 */
#include "app/merge/qt/white_balance_controls.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/merge/qt/preprocessing_options.h"
#include "app/merge/qt/raw_preview_sheet.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "ui_RawPreview.h"

namespace vt::app {

using vt::platform::localized;

WhiteBalanceControls::WhiteBalanceControls(QWidget* dialog, QComboBox* cmbWB, QLineEdit* txtTemperature,
                                           std::function<int()> colorSpace)
    : QObject(dialog), cmbWB_(cmbWB), txtTemperature_(txtTemperature), colorSpace_(std::move(colorSpace)) {
  ui_ = std::make_unique<Ui::RawPreview>();
  // makeRawPreviewSheet runs setupUi on *ui_, so ui_ must exist before this call, and its pop-up
  // can be connected only after it.
  sheet_ = makeRawPreviewSheet(dialog, *ui_, this);
  connect(cmbWB_, &QComboBox::currentIndexChanged, this, [this] { getTemperature(); });
  connect(ui_->cmbPreviewWB, &QComboBox::currentIndexChanged, this, [this] { setPreviewWB(); });
}

// Defined here because the unique_ptr needs the complete Ui::RawPreview to delete it, and the
// header only declares that class.
WhiteBalanceControls::~WhiteBalanceControls() = default;

void WhiteBalanceControls::fill() {
  for (QComboBox* popUp : {cmbWB_, ui_->cmbPreviewWB}) {
    // Clearing and refilling a pop-up changes its current index; unblocked, that would run
    // getTemperature or setPreviewWB halfway through the fill.
    const QSignalBlocker block(popUp);
    popUp->clear();
    for (const char* title : whiteBalanceTitles()) popUp->addItem(localized(QString::fromLatin1(title)));
    popUp->setCurrentIndex(0);
  }
  txtTemperature_->setEnabled(false);
  txtTemperature_->clear();
}

void WhiteBalanceControls::showTemperature(QLineEdit* field, int temperature) {
  field->setText(temperature > 0 ? QString::number(temperature) : QString());
  field->repaint();
}

void WhiteBalanceControls::getTemperature() {
  const int entry = cmbWB_->currentIndex();
  if (entry < 0) return;
  // "Custom" keeps the last temperature and its text as the starting point for typing;
  // takeTypedTemperature reads the field later.
  if (entry == kWhiteBalanceCustom) {
    txtTemperature_->setEnabled(true);
    return;
  }
  valTemperature_ = whiteBalanceTemperature(entry);
  txtTemperature_->setEnabled(false);
  showTemperature(txtTemperature_, valTemperature_);
}

bool WhiteBalanceControls::takeTypedTemperature() {
  if (cmbWB_->currentIndex() != kWhiteBalanceCustom) return true;
  const TemperatureCheck check = checkTemperature(kWhiteBalanceCustom, txtTemperature_->text());
  // The message and the verdict are separate: a valid check may still carry an alert, and its
  // value is then used.
  if (!check.title.isEmpty())
    vt::platform::Prompts::current().alert({localized(check.title), check.message, {}, {localized(QStringLiteral("OK"))}});
  if (!check.valid) return false;
  valTemperature_ = check.value;
  txtTemperature_->setText(QString::number(check.value));
  return true;
}

bool WhiteBalanceControls::sheetOpen() const { return sheet_->isVisible(); }

void WhiteBalanceControls::openSheet(const QString& path, const RawInfo& info) {
  rawFileName_ = path;
  rawInfo_ = info;
  // The sheet may not have been laid out yet, so the view's minimum width serves as the lower
  // bound.
  qv_ = quickViewSize(std::max(ui_->wbPreview->width(), ui_->wbPreview->minimumWidth()), info[kRawInfoWidth],
                      info[kRawInfoHeight]);
  previewTemperature_ = valTemperature_;
  {
    const QSignalBlocker block(ui_->cmbPreviewWB);
    ui_->cmbPreviewWB->setCurrentIndex(whiteBalanceEntryFor(previewTemperature_));
  }
  ui_->txtPreviewTemperature->setEnabled(ui_->cmbPreviewWB->currentIndex() == kWhiteBalanceCustom);
  showTemperature(ui_->txtPreviewTemperature, previewTemperature_);
  // setQV reads the path, info, size and temperature set above, so it comes after them; rendering
  // before show lets the sheet open with its picture.
  setQV();
  sheet_->show();
}

bool WhiteBalanceControls::setQV() {
  const int threads = vt::platform::Preferences::standard().intForKey(QStringLiteral("MaxNumberOfCores"), 0);
  std::optional<QImage> image =
      renderRawQuickView(rawFileName_, rawInfo_, qv_, colorSpace_ ? colorSpace_() : 1, previewTemperature_, threads);
  if (!image) return false;  // the previous preview stays
  ui_->wbPreview->setPixmap(QPixmap::fromImage(*image));
  return true;
}

void WhiteBalanceControls::setPreviewWB() {
  const int entry = ui_->cmbPreviewWB->currentIndex();
  if (entry < 0) return;
  const int before = previewTemperature_;
  if (entry == kWhiteBalanceCustom) {
    ui_->txtPreviewTemperature->setEnabled(true);
  } else {
    previewTemperature_ = whiteBalanceTemperature(entry);
    ui_->txtPreviewTemperature->setEnabled(false);
    showTemperature(ui_->txtPreviewTemperature, previewTemperature_);
  }
  // A choice that leaves the temperature as it was, "Custom" included, does not touch the Apply
  // button's checked state.
  if (previewTemperature_ != before) ui_->btnApply->setChecked(false);
}

void WhiteBalanceControls::applyWB() {
  const int entry = ui_->cmbPreviewWB->currentIndex();
  // Entries 0 and 1 skip the text check and render with the temperature setPreviewWB stored. For
  // the others a rejected text ends here, with the old picture and temperature kept.
  if (entry > 1) {
    const QString typed = ui_->txtPreviewTemperature->text();
    const TemperatureCheck check = checkTemperature(entry, typed);
    if (!check.title.isEmpty())
      vt::platform::Prompts::current().alert({localized(check.title), check.message, {}, {localized(QStringLiteral("OK"))}});
    if (!check.valid) return;
    ui_->txtPreviewTemperature->setText(QString::number(check.value));
    previewTemperature_ = check.value;
  }
  redrawWithSheetHeld(*ui_, true, [this] { setQV(); });
}

void WhiteBalanceControls::rawPreviewDidEnd(int code) {
  sheet_->hide();
  // With 5000 in the dialog and 6500 in the sheet, code 1 leaves 6500 and code 0 leaves 5000.
  if (code == 1) valTemperature_ = previewTemperature_;
  {
    // Unblocked, getTemperature would run on an index change and could replace the value just
    // accepted with the table's.
    const QSignalBlocker block(cmbWB_);
    cmbWB_->setCurrentIndex(whiteBalanceEntryFor(valTemperature_));
  }
  txtTemperature_->setEnabled(cmbWB_->currentIndex() == kWhiteBalanceCustom &&
                              ui_->cmbPreviewWB->currentIndex() != kWhiteBalanceCustom);
  showTemperature(txtTemperature_, valTemperature_);
}

}  // namespace vt::app
