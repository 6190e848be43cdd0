/*
 * Counts a document's picture into luminance, red, green and blue bins and shows them in a window
 * with the mean and median. On load, windowDidLoad describes the pixels with a SampleLayout,
 * histoBrightnessColors fills counts_ from it, and the display maximum, mean and median all come
 * from the luminance bins. The four views read counts_ through callbacks. makeWindow has to run
 * before windowDidLoad, which fills the labels through ui_.
 */
#include "app/shell/HistogramController.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <cmath>
#include <cstring>

#include "app/shell/MyDocument.h"
#include "platform/prompts.h"
#include "ui_HistogramWindow.h"

namespace vt::app {

BrightnessColorCounts histoBrightnessColors(const SampleLayout& p) {
  BrightnessColorCounts out;
  const int spp = p.samplesPerPixel, bits = p.bitsPerSample;
  if (!p.data || p.width <= 0 || p.height <= 0 || spp < 1 || (bits != 8 && bits != 16)) return out;
  // The product is taken in 64 bits so that wide rows do not overflow. Two RGB pixels of 8 bits
  // need 6 bytes, so a row of 5 is refused before the loop could read past it.
  if (p.bytesPerRow < std::int64_t{p.width} * spp * (bits / 8)) return out;
  const bool grey = spp < 3;
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.data + y * p.bytesPerRow;
    for (int x = 0; x < p.width; ++x) {
      int s[3];
      for (int c = 0; c < 3; ++c) {
        const std::int64_t i = std::int64_t{x} * spp + (grey ? 0 : c);
        if (bits == 8) {
          s[c] = row[i];
        } else {
          std::uint16_t w;
          // memcpy reads the sample in machine byte order without requiring the row to be aligned
          // for 16-bit access.
          std::memcpy(&w, row + 2 * i, 2);
          s[c] = w >> 8;
        }
      }
      const int lum = static_cast<int>(std::rint(0.3 * s[0] + 0.6 * s[1] + 0.1 * s[2]));
      ++out.lum[static_cast<std::size_t>(std::min(lum, 255))];
      ++out.red[static_cast<std::size_t>(s[0])];
      ++out.green[static_cast<std::size_t>(s[1])];
      ++out.blue[static_cast<std::size_t>(s[2])];
    }
  }
  return out;
}

int histoColorDisplayMax(std::span<const std::int64_t> counts) {
  const std::int64_t total = histoTotal(counts);
  std::int64_t best = 1;
  if (total <= 0) return 1;
  // A bin with 2 % or more of the pixels is skipped, so one dominant level does not set the scale.
  // Counts 980, 19 and 1 have shares of 0.98, 0.019 and 0.001, which gives 19.
  for (std::int64_t c : counts)
    if (c > best && static_cast<float>(c) / static_cast<float>(total) < 0.02f) best = c;
  return static_cast<int>(std::min<std::int64_t>(best, INT32_MAX));
}

std::optional<std::int64_t> getMoyenne(std::span<const std::int64_t> counts) {
  std::int64_t weighted = 0, total = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    weighted += static_cast<std::int64_t>(i) * counts[i];
    total += counts[i];
  }
  if (total <= 0) return std::nullopt;
  return weighted / total;
}

std::optional<std::int64_t> getMedian(std::span<const std::int64_t> counts) {
  const std::int64_t total = histoTotal(counts);
  if (total <= 0) return std::nullopt;
  const std::int64_t half = total / 2;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    sum += counts[i];
    // For 100 pixels at level 100, half is 50: the sum is 0 up to bin 99 and 100 at bin 100, so
    // 100 is returned.
    if (sum >= half) return static_cast<std::int64_t>(i);
  }
  return static_cast<std::int64_t>(counts.size()) - 1;
}

HistogramController::HistogramController(QObject* parent)
    : WindowController(QStringLiteral("HistogramWindow"), parent) {}
HistogramController::~HistogramController() = default;

QString HistogramController::windowTitleForDocumentDisplayName(const QString& name) const {
  return tr("Brightness & Colors Histograms - ") + name;
}

QWidget* HistogramController::makeWindow() {
  auto* w = new QWidget;
  ui_ = std::make_unique<Ui::HistogramWindow>();
  ui_->setupUi(w);
  connect(ui_->histOK, &QPushButton::clicked, this, [this] { envoiClose(); });
  return w;
}

HistoLumView* HistogramController::histView() const { return ui_ ? ui_->histView : nullptr; }
HistoLumView* HistogramController::rHisto() const { return ui_ ? ui_->rHisto : nullptr; }
HistoLumView* HistogramController::gHisto() const { return ui_ ? ui_->gHisto : nullptr; }
HistoLumView* HistogramController::bHisto() const { return ui_ ? ui_->bHisto : nullptr; }
QLabel* HistogramController::histMean() const { return ui_ ? ui_->histMean : nullptr; }
QLabel* HistogramController::histMedian() const { return ui_ ? ui_->histMedian : nullptr; }
QLabel* HistogramController::txtGrad256() const { return ui_ ? ui_->txtGrad256 : nullptr; }
QPushButton* HistogramController::histOK() const { return ui_ ? ui_->histOK : nullptr; }

void HistogramController::envoiClose() { vt::platform::Prompts::current().stopModal(1); }

void HistogramController::windowDidLoad() {
  auto* doc = dynamic_cast<MyDocument*>(document());
  if (doc) window()->setWindowTitle(windowTitleForDocumentDisplayName(doc->displayName()));
  // The picture the document window shows: an 8/16-bit document shows its own bitmap (the
  // screen image is made from its high bytes), a 32-bit one its screen rendering.
  SampleLayout layout;
  // Declared outside the branches because layout keeps a bare pointer into its pixels, which must
  // stay valid until they are counted.
  QImage screen;
  if (doc && !doc->isHdrType() && doc->imageDataLDR()) {
    const auto& rep = *doc->imageDataLDR();
    layout = {rep.data(), rep.width(), rep.height(), rep.samplesPerPixel(), rep.bitsPerSample(), rep.bytesPerRow()};
  } else if (doc && !doc->screenRepImage().isNull()) {
    screen = doc->screenRepImage().convertToFormat(QImage::Format_RGB888);
    // RGB888 has three bytes per pixel, but QImage pads its rows to a multiple of four bytes, so
    // the stride comes from bytesPerLine and not from the width.
    layout = {screen.constBits(), screen.width(), screen.height(), 3, 8, screen.bytesPerLine()};
  }
  bps_ = layout.bitsPerSample;
  counts_ = histoBrightnessColors(layout);
  histMax_ = histoColorDisplayMax(counts_.lum);
  std::optional<std::int64_t> mean = getMoyenne(counts_.lum), median = getMedian(counts_.lum);
  if (bps_ == 16) {
    ui_->txtGrad256->setText(QStringLiteral("65,536"));
    // The bins hold high bytes, so multiplying by 256 returns to the 16-bit scale: bin 100 becomes
    // 25600. The read-outs are therefore multiples of 256.
    if (mean) *mean *= 256;
    if (median) *median *= 256;
  }
  ui_->histMean->setText(mean ? QString::number(*mean) : QString());
  ui_->histMedian->setText(median ? QString::number(*median) : QString());
  const HistoCounts* sources[4] = {&counts_.lum, &counts_.red, &counts_.green, &counts_.blue};
  HistoLumView* views[4] = {ui_->histView, ui_->rHisto, ui_->gHisto, ui_->bHisto};
  for (int c = 0; c < 4; ++c) {
    const HistoCounts* src = sources[c];
    // Captures a pointer into counts_, not the local array, so the callback stays usable after
    // this method returns, for as long as the controller lives.
    views[c]->setHistoSource([src] { return std::span<const std::int64_t>(*src); });
    views[c]->setClr(c);
    views[c]->setHistMax(histMax_);
    views[c]->setDrawHisto(true);
  }
}

}  // namespace vt::app
