// The Image Properties window ("ImageProperty"): size, bits per pixel and either the capture
// data of a photo (date, camera, exposure time, aperture, ISO) or the dynamic range of a
// 32-bit image. Filled once when it loads. The texts and the dynamic range are plain
// functions, tested directly; the percentile search is shared with the brightness histogram.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

#include "platform/window_controller.h"

class QLabel;
namespace Ui {
class ImageProperty;
}

namespace vt::app {

// The first position k at which the running sum of counts (in 64 bits) exceeds threshold;
// counts.size() when none does.
std::int64_t firstPositionAbove(std::span<const std::uint32_t> counts, std::int64_t threshold);
// The same for display counts.
std::int64_t firstPositionAbove(std::span<const std::int64_t> counts, std::int64_t threshold);

// "345:1"; digits grouped in threes with "," above 1000 ("1,001:1").
QString dynamicRangeText(std::int64_t d);
// Exposure time of numerator n and denominator m: "1/250 sec.", "1.30 sec.", "2 sec."; "-"
// when either is 0.
QString exposureText(std::int32_t n, std::int32_t m);
// "f/5.6", "f/8"; "-" when either is 0.
QString apertureText(std::int32_t n, std::int32_t m);
// The ISO speed, "-" for 0.
QString isoText(std::int32_t iso);
// "24 bits", "-" for 0.
QString depthText(int bitsPerPixel);
// ASCII text of at most `bytes.size()` bytes up to its zero byte; "-" when the first byte is 0.
QString fixedText(std::span<const std::uint8_t> bytes);

// The dynamic range of a 32-bit image from its 65,536-bin LogLuminanceHistogram between
// pixMin and pixMax: the 99.95 % point over the 0.2 % point, truncated. 0 when there is no
// histogram (or not 65,536 counts), no pixel counted or pixMin ≤ 0.
std::int64_t getDR(std::span<const std::uint32_t> histo32, float pixMin, float pixMax);

// The MetadataBuf words and bytes shown as capture data.
struct CaptureTexts {
  QString exposure, aperture, iso, date, model;
};
// All "-" without a record (or one shorter than 240 bytes).
CaptureTexts captureTexts(std::span<const std::uint8_t> metadataBuf);

class InfoController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit InfoController(QObject* parent = nullptr);  // window definition "ImageProperty"
  ~InfoController() override;

  QString windowTitleForDocumentDisplayName(const QString& name) const;
  // The document's dynamic range (0 without one).
  std::int64_t getDR() const;
  QLabel* field(const char* name) const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<Ui::ImageProperty> ui_;
};

}  // namespace vt::app
