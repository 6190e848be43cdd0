// The Brightness & Colors window ("HistogramWindow"): the luminance, red, green and blue
// histograms of the picture the document window shows, with its mean and median
// brightness. Run modally by the document; built once and not updated while open. The
// counting and the read-outs are plain functions, tested directly.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "app/shell/HistoSettings.h"
#include "platform/window_controller.h"

class QLabel;
class QPushButton;
namespace Ui {
class HistogramWindow;
}

namespace vt::app {

class MyDocument;

// Interleaved 8- or 16-bit samples (machine byte order) to be counted.
struct SampleLayout {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int samplesPerPixel = 0;
  int bitsPerSample = 0;
  std::int64_t bytesPerRow = 0;
};

// Luminance bins rint(0.3 R + 0.6 G + 0.1 B) and the red, green and blue bins of each pixel,
// on the high byte of 16-bit samples. A picture of one or two samples (grey, grey + alpha)
// counts its first sample as the luminance and as each colour. Empty counts for another
// sample size, fewer than one sample, or rows too short for their pixels.
struct BrightnessColorCounts {
  HistoCounts lum{}, red{}, green{}, blue{};
};
BrightnessColorCounts histoBrightnessColors(const SampleLayout& picture);

// The largest count below 2 % of the total (count / total as floats), at least 1.
int histoColorDisplayMax(std::span<const std::int64_t> counts);
// The integer part of Σ i × count_i / Σ count_i; nothing for empty counts.
std::optional<std::int64_t> getMoyenne(std::span<const std::int64_t> counts);
// The bin at which the running sum first reaches half the total (integer half); nothing for
// empty counts.
std::optional<std::int64_t> getMedian(std::span<const std::int64_t> counts);

class HistogramController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit HistogramController(QObject* parent = nullptr);  // window definition "HistogramWindow"
  ~HistogramController() override;

  QString windowTitleForDocumentDisplayName(const QString& name) const;
  // The action of histOK: ends the modal run with code 1.
  void envoiClose();

  int histMax() const { return histMax_; }
  int bps() const { return bps_; }
  const BrightnessColorCounts& counts() const { return counts_; }
  HistoLumView* histView() const;
  HistoLumView* rHisto() const;
  HistoLumView* gHisto() const;
  HistoLumView* bHisto() const;
  QLabel* histMean() const;
  QLabel* histMedian() const;
  QLabel* txtGrad256() const;
  QPushButton* histOK() const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<Ui::HistogramWindow> ui_;
  BrightnessColorCounts counts_;
  int histMax_ = 1;
  int bps_ = 0;
};

}  // namespace vt::app
