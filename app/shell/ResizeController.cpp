/*
 * Lets the user type a size bounded by iMax_ and jMax_, then resamples an image to it. The fields
 * themselves hold the size: stuurOK, ldrResize and hdrResize each parse them again, so the text
 * must not change between OK and the resampling. initDim may be called before or after the window
 * is built, since windowDidLoad copies the stored bounds into the fields and initDim rewrites the
 * fields if they exist. The resized sizes change only after a successful resampling.
 */
#include "app/shell/ResizeController.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <cstdlib>

#include "app/shell/bitmap_like.h"
#include "foundation/alloc.h"
#include "foundation/resample.h"
#include "platform/localized.h"
#include "platform/prompts.h"
#include "ui_ResizeWindow.h"

namespace vt::app {

using vt::platform::localized;

// strtof stops at the first character it cannot use, so "640 px" gives 640 and "abc" gives 0. It
// also takes exponents, "1e3" being 1000, and words such as "inf" and "nan", which fieldInt has to
// deal with.
float leadingFloat(const QString& text) {
  const QByteArray bytes = text.trimmed().toLatin1();
  return std::strtof(bytes.constData(), nullptr);
}

namespace {

// The integer value of a field: its leading number truncated toward zero, limited to the
// range of an int.
int fieldInt(const QLineEdit* field) {
  const double v = std::trunc(static_cast<double>(leadingFloat(field->text())));
  // Written as a negated test so that NaN, for which every comparison is false, also ends up as 0.
  // Converting NaN or an out-of-range value to int would be undefined.
  if (!(v > -2147483648.0)) return 0;
  if (v > 2147483647.0) return 2147483647;
  return static_cast<int>(v);
}

}  // namespace

ResizeController::ResizeController(QObject* parent) : WindowController(QStringLiteral("ResizeWindow"), parent) {}

ResizeController::~ResizeController() = default;

QWidget* ResizeController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::ResizeWindow>();
  ui_->setupUi(window);
  connect(ui_->btnOK, &QPushButton::clicked, this, &ResizeController::stuurOK);
  connect(ui_->btnCancel, &QPushButton::clicked, this, &ResizeController::kiesCancel);
  // Only what the user types couples the fields: the coupled field's own change is not seen.
  connect(ui_->txtWidth, &QLineEdit::textEdited, this, [this] { controlTextDidChange(ui_->txtWidth); });
  connect(ui_->txtHeight, &QLineEdit::textEdited, this, [this] { controlTextDidChange(ui_->txtHeight); });
  return window;
}

void ResizeController::windowDidLoad() {
  ui_->btnRatio->setTristate(false);
  // The ratio starts on, so the first edit of either field already moves the other.
  ui_->btnRatio->setChecked(true);
  ui_->txtWidth->setText(QString::number(iMax_));
  ui_->txtHeight->setText(QString::number(jMax_));
  const QString name = document() ? document()->displayName() : QString();
  window()->setWindowTitle(windowTitleForDocumentDisplayName(name));
}

void ResizeController::initDim(int largeur, int hauteur) {
  iMax_ = largeur;
  jMax_ = hauteur;
  if (ui_) {
    ui_->txtWidth->setText(QString::number(iMax_));
    ui_->txtHeight->setText(QString::number(jMax_));
  }
}

QString ResizeController::windowTitleForDocumentDisplayName(const QString& name) const {
  return localized(QStringLiteral("Resizing - ")) + name;
}

// For a 3000 × 2000 image the ratio is 1.5: typing 1501 as the width sets the height to 1000 (from
// 1000.67), and typing 1001 as the height sets the width to 1501 (from 1501.5). A zero jMax_ is
// turned away because it is the divisor.
void ResizeController::controlTextDidChange(QLineEdit* field) {
  if (!ui_ || !ui_->btnRatio->isChecked() || jMax_ == 0) return;
  // Converted before dividing, as an integer division would make 3000 / 2000 equal 1.
  const float ratio = static_cast<float>(iMax_) / static_cast<float>(jMax_);
  const float value = leadingFloat(field->text());
  if (field == ui_->txtWidth) {
    ui_->txtHeight->setText(QString::number(static_cast<long long>(std::trunc(value / ratio))));
  } else if (field == ui_->txtHeight) {
    ui_->txtWidth->setText(QString::number(static_cast<long long>(std::trunc(value * ratio))));
  }
}

// Ends the modal run only for a positive size within both bounds; otherwise the dialog stays open.
// One side too large is enough for the note: 3200 × 1000 is refused for a 3000 × 2000 image.
void ResizeController::stuurOK() {
  const int w = fieldInt(ui_->txtWidth);
  const int h = fieldInt(ui_->txtHeight);
  if (h <= jMax_ && w <= iMax_) {
    if (h > 0 && w > 0) vt::platform::Prompts::current().stopModal(1);
    return;  // a zero or negative size: nothing
  }
  vt::platform::AlertRequest alert;
  alert.title = localized(QStringLiteral("Note"));
  alert.message = localized(QStringLiteral("Vantoral only resizes to a smaller size"));
  alert.buttons = {localized(QStringLiteral("OK"))};
  vt::platform::Prompts::current().alert(alert);
}

void ResizeController::kiesCancel() { vt::platform::Prompts::current().stopModal(0); }

MyDocument::BitmapRef ResizeController::ldrResize(const vt::platform::BitmapRep& bitmap) {
  const int w = fieldInt(ui_->txtWidth), h = fieldInt(ui_->txtHeight);
  const int bits = bitmap.bitsPerSample(), spp = bitmap.samplesPerPixel();
  if (bits != 8 && bits != 16) return nullptr;
  auto out = bitmapLike(bitmap, w, h);
  if (!out) return nullptr;
  // The stride is passed on in samples, not bytes: a row of 608 bytes at 16 bits makes 304. It is
  // then narrowed to int, hence the limit below.
  const std::int64_t srcStride = bitmap.bytesPerRow() * 8 / bits;
  if (srcStride > 2147483647) return nullptr;
  // The source size is taken from iMax_ and jMax_, so initDim must have been given this bitmap's
  // dimensions. The output stride, spp * w samples, means packed rows.
  if (vt_downsample(iMax_, jMax_, static_cast<int>(srcStride), w, h, spp * w, spp, bits, bitmap.data(), out->data()) < 0)
    return nullptr;
  resizedWidth_ = w;
  resizedHeight_ = h;
  return out;
}

MyDocument::DataBlockRef ResizeController::hdrResize(const DataBlock& data, int largeur, int hauteur) {
  const int w = fieldInt(ui_->txtWidth), h = fieldInt(ui_->txtHeight);
  if (w <= 0 || h <= 0 || largeur <= 0 || hauteur <= 0) return nullptr;
  // The block must hold four bytes per source pixel. Widening before the multiplication matters:
  // 40000 × 40000 pixels need 6400000000 bytes, beyond 32 bits.
  if (data.size() < std::uint64_t{4} * static_cast<std::uint64_t>(largeur) * static_cast<std::uint64_t>(hauteur))
    return nullptr;
  const std::size_t bytes = std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  auto buffer = vt::try_alloc_zeroed<std::uint8_t>(bytes);
  if (!buffer) return nullptr;
  if (vt_downsample(largeur, hauteur, 0, w, h, 0, 3, 32, data.data(), buffer.get()) < 0) return nullptr;
  resizedWidth_ = w;
  resizedHeight_ = h;
  return std::make_shared<DataBlock>(std::move(buffer), bytes);
}

// Like the other accessors below, gives nullptr until makeWindow has filled ui_.
QLineEdit* ResizeController::txtWidth() const { return ui_ ? ui_->txtWidth : nullptr; }
QLineEdit* ResizeController::txtHeight() const { return ui_ ? ui_->txtHeight : nullptr; }
QCheckBox* ResizeController::btnRatio() const { return ui_ ? ui_->btnRatio : nullptr; }
QPushButton* ResizeController::btnOK() const { return ui_ ? ui_->btnOK : nullptr; }
QPushButton* ResizeController::btnCancel() const { return ui_ ? ui_->btnCancel : nullptr; }

}  // namespace vt::app
