/*
 * Builds the dialog, ends its modal run, and turns a W × H source into a 2W × H result with the
 * interpolation picked in matrix_. ldrRemap and hdrRemap follow the same path: check the sizes,
 * allocate the output, call startUnwrap, then hand the pixels to a free function with a callback
 * into showProgress. Because startUnwrap comes after the checks, a refused request leaves the bar
 * and the buttons as they were.
 */
#include "app/shell/RemapController.h"

#include <QButtonGroup>
#include <QProgressBar>
#include <QPushButton>

#include "app/shell/bitmap_like.h"
#include "app/shell/mirror_ball.h"
#include "app/shell/radio_matrix.h"
#include "foundation/alloc.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "ui_RemapWindow.h"

namespace vt::app {

RemapController::RemapController(QObject* parent) : WindowController(QStringLiteral("RemapWindow"), parent) {}

RemapController::~RemapController() = default;

QWidget* RemapController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::RemapWindow>();
  ui_->setupUi(window);
  // setupUi has to run first: the matrix and both buttons exist only after it.
  matrix_ = attachRadioMatrix(ui_->mtrInterpolation);
  connect(ui_->btnOK, &QPushButton::clicked, this, &RemapController::stuurOK);
  connect(ui_->btnCancel, &QPushButton::clicked, this, &RemapController::kiesCancel);
  return window;
}

void RemapController::windowDidLoad() {
  // The bar is out of sight until an unwrap starts.
  ui_->progressBar->setRange(0, 100);
  ui_->progressBar->setValue(0);
  ui_->progressBar->hide();
  const QString name = document() ? document()->displayName() : QString();
  window()->setWindowTitle(windowTitleForDocumentDisplayName(name));
}

QString RemapController::windowTitleForDocumentDisplayName(const QString& name) const {
  return vt::platform::localized(QStringLiteral("Unwrap Mirror Ball - ")) + name;
}

void RemapController::stuurOK() { vt::platform::Prompts::current().stopModal(1); }

void RemapController::kiesCancel() { vt::platform::Prompts::current().stopModal(0); }

// Gives the tag of the selected cell, not its row, so the order of the cells can differ from the
// values; -1 means that no row is selected.
int RemapController::interpolation() const {
  const int row = selectedRow(matrix_);
  return row < 0 ? -1 : cellTag(matrix_, row);
}

// These accessors give nullptr until makeWindow has filled ui_.
QProgressBar* RemapController::progressBar() const { return ui_ ? ui_->progressBar : nullptr; }
QPushButton* RemapController::btnOK() const { return ui_ ? ui_->btnOK : nullptr; }
QPushButton* RemapController::btnCancel() const { return ui_ ? ui_->btnCancel : nullptr; }

void RemapController::startUnwrap() {
  // ui_ stays null until makeWindow has run, and the lines below dereference it.
  window();
  progressShown_.clear();
  ui_->progressBar->show();
  // The buttons cannot be used while the unwrap runs, and are not shown.
  for (QPushButton* b : {ui_->btnOK, ui_->btnCancel}) {
    b->setEnabled(false);
    b->hide();
  }
  // repaint() draws at once; update() would wait for the event loop, which gets no turn before the
  // unwrap returns.
  window()->repaint();
}

// The exact value is recorded, while the bar gets it cut to a whole number: 41.9 shows as 41.
void RemapController::showProgress(float percent) {
  progressShown_.push_back(percent);
  ui_->progressBar->setValue(static_cast<int>(percent));
  ui_->progressBar->repaint();
}

MyDocument::BitmapRef RemapController::ldrRemap(const vt::platform::BitmapRep& bitmap) {
  const int W = bitmap.width(), H = bitmap.height(), spp = bitmap.samplesPerPixel(), bits = bitmap.bitsPerSample();
  if (W <= 0 || H <= 0 || W > (1 << 30) || spp < 1 || spp > 4 || (bits != 8 && bits != 16)) return nullptr;
  // The source's samples, packed (the document's bitmaps are; a padded one is packed here).
  const std::int64_t packedRow = std::int64_t{W} * spp * (bits / 8);
  // Filled only when rows carry padding, and declared here because src may point into it until the
  // end. With 100 pixels of 3 samples at 16 bits a packed row is 600 bytes; from a stride of 608,
  // the 8 extra bytes of each row are dropped.
  std::vector<std::uint8_t> packed;
  std::span<const std::uint8_t> src(bitmap.data(), bitmap.dataSize());
  if (bitmap.bytesPerRow() != packedRow) {
    packed.resize(static_cast<std::size_t>(packedRow * H));
    for (int y = 0; y < H; ++y)
      std::copy_n(bitmap.row(y), packedRow, packed.data() + static_cast<std::size_t>(packedRow) * y);
    src = packed;
  }
  auto out = bitmapLike(bitmap, 2 * W, H);
  if (!out) return nullptr;
  startUnwrap();
  if (!ldrRemapPixels(src, W, H, spp, bits, interpolation(), std::span<std::uint8_t>(out->data(), out->dataSize()),
                      [this](float p) { showProgress(p); }, vt::platform::engineThreadCount()))
    return nullptr;
  return out;
}

MyDocument::DataBlockRef RemapController::hdrRemap(const DataBlock& data, int largeur, int hauteur) {
  if (largeur <= 0 || hauteur <= 0 || largeur > (1 << 30)) return nullptr;
  // Four bytes per pixel over twice the width: 100 × 50 needs 40000 bytes.
  const std::size_t bytes = std::size_t{8} * static_cast<std::size_t>(largeur) * static_cast<std::size_t>(hauteur);
  auto buffer = vt::try_alloc_zeroed<std::uint8_t>(bytes);
  if (!buffer) return nullptr;
  startUnwrap();
  if (!hdrRemapPixels(data.bytes(), largeur, hauteur, interpolation(), std::span<std::uint8_t>(buffer.get(), bytes),
                      [this](float p) { showProgress(p); }, vt::platform::engineThreadCount()))
    return nullptr;
  // The block takes over the buffer; on the failure path above, the buffer frees itself.
  return std::make_shared<DataBlock>(std::move(buffer), bytes);
}

}  // namespace vt::app
