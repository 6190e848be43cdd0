/*
 * Turns a document's size, depth and either its capture record or its 32-bit histogram into label
 * texts when the window loads. captureTexts decodes a byte record at fixed offsets, with a dash
 * for absent values. The member getDR checks the histogram block and hands it to the free getDR,
 * which locates two percentile bins with firstAbove and divides their luminances; a result of 0
 * stands for no range. makeWindow must have created ui_ before windowDidLoad fills it.
 */
#include "app/shell/InfoController.h"

#include <QLabel>

#include <climits>
#include <cmath>
#include <cstring>

#include "app/shell/MyDocument.h"
#include "ui_ImageProperty.h"

namespace vt::app {

namespace {
// The comparison is strict, so a sum equal to the threshold goes on: counts 0, 3, 2 with threshold
// 3 have sums 0, 3, 5 and give position 2.
template <class Count>
std::int64_t firstAbove(std::span<const Count> counts, std::int64_t threshold) {
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    sum += static_cast<std::int64_t>(counts[k]);
    if (sum > threshold) return static_cast<std::int64_t>(k);
  }
  return static_cast<std::int64_t>(counts.size());
}
const QColor kCaptionGrey(128, 128, 128);
bool hasFraction(float q) { return q != std::trunc(q); }
// Copies word i in machine byte order without needing alignment; the caller must ensure that buf
// holds 4 × i + 4 bytes.
std::int32_t word(std::span<const std::uint8_t> buf, int i) {
  std::int32_t w;
  std::memcpy(&w, buf.data() + 4 * i, 4);
  return w;
}
}  // namespace

std::int64_t firstPositionAbove(std::span<const std::uint32_t> counts, std::int64_t threshold) {
  return firstAbove(counts, threshold);
}
std::int64_t firstPositionAbove(std::span<const std::int64_t> counts, std::int64_t threshold) {
  return firstAbove(counts, threshold);
}

QString dynamicRangeText(std::int64_t d) {
  QString digits = QString::number(d);
  // Commas go in from the right so that earlier positions do not shift: 1234567 takes one at 4,
  // then one at 1. Exactly 1000 stays ungrouped.
  if (d > 1000)
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return digits + QStringLiteral(":1");
}

QString exposureText(std::int32_t n, std::int32_t m) {
  if (n == 0 || m == 0) return QStringLiteral("-");
  // Below one second the inverse is shown, rounded to a whole number: 1/60 gives 60, and 10/13
  // gives 1.3, shown as 1/1 sec.
  if (n < m) return QStringLiteral("1/") + QString::asprintf("%1.0f", static_cast<double>(static_cast<float>(m) / static_cast<float>(n))) + QStringLiteral(" sec.");
  const float q = static_cast<float>(n) / static_cast<float>(m);
  return QString::asprintf(hasFraction(q) ? "%1.2f" : "%1.0f", static_cast<double>(q)) + QStringLiteral(" sec.");
}

QString apertureText(std::int32_t n, std::int32_t m) {
  if (n == 0 || m == 0) return QStringLiteral("-");
  const float q = static_cast<float>(n) / static_cast<float>(m);
  return QStringLiteral("f/") + QString::asprintf(hasFraction(q) ? "%1.1f" : "%1.0f", static_cast<double>(q));
}

QString isoText(std::int32_t iso) { return iso != 0 ? QString::asprintf("%d", iso) : QStringLiteral("-"); }

QString depthText(int b) { return b != 0 ? QString::number(b) + QStringLiteral(" bits") : QStringLiteral("-"); }

QString fixedText(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes[0] == 0) return QStringLiteral("-");
  // The bound on n lets a text that fills its field, with no zero byte, be taken whole without
  // reading beyond it.
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0) ++n;
  return QString::fromLatin1(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(n));
}

std::int64_t getDR(std::span<const std::uint32_t> histo32, float pixMin, float pixMax) {
  // The negated comparisons also reject NaN. Both limits must be positive for the logarithms
  // below.
  if (histo32.size() != 65536 || !(pixMin > 0) || !(pixMax > 0)) return 0;
  std::int64_t total = 0;
  for (std::uint32_t c : histo32) total += c;
  if (total <= 0) return 0;
  const float lo = std::log(pixMin);
  // The bins divide the range from ln pixMin to ln pixMax evenly, so bin k starts at exp(lo + k ×
  // step).
  const float step = (std::log(pixMax) - lo) / 65536.0f;
  // With 1000 pixels each in bins 0 and 65535, the low threshold is 4 and bin 0 passes it; the
  // high one is about 1999, passed at bin 65535. Limits of 1 and 4096 then give roughly 4095.5
  // over 1, returned as 4095.
  const std::int64_t kLow = firstAbove(histo32, static_cast<std::int64_t>(static_cast<double>(total) * 0.002));
  const float low = std::exp(lo + static_cast<float>(kLow) * step);
  if (!(low > 0)) return 0;
  const std::int64_t kHigh = firstAbove(histo32, static_cast<std::int64_t>(static_cast<double>(total) * 0.9995));
  const double high = std::exp(static_cast<double>(lo + static_cast<float>(kHigh) * step));
  const float ratio = static_cast<float>(high / static_cast<double>(low));
  // A ratio past the integer range (or not a number) is not converted.
  if (!(ratio < static_cast<float>(INT_MAX))) return ratio >= static_cast<float>(INT_MAX) ? INT_MAX : 0;
  return static_cast<std::int64_t>(static_cast<int>(ratio));
}

CaptureTexts captureTexts(std::span<const std::uint8_t> buf) {
  CaptureTexts t{QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-"),
                 QStringLiteral("-")};
  // This one check covers the reads below, the furthest of which ends at byte 175.
  if (buf.size() < 240) return t;
  t.exposure = exposureText(word(buf, 0), word(buf, 1));
  t.aperture = apertureText(word(buf, 2), word(buf, 3));
  t.iso = isoText(word(buf, 5));
  t.model = fixedText(buf.subspan(92, 64));
  t.date = fixedText(buf.subspan(156, 20));
  return t;
}

InfoController::InfoController(QObject* parent) : WindowController(QStringLiteral("ImageProperty"), parent) {
  setClosesOnEscape(true);  // an inspector: Esc closes it as Ctrl+W does
}
InfoController::~InfoController() = default;

QString InfoController::windowTitleForDocumentDisplayName(const QString& name) const {
  return tr("Image Properties - ") + name;
}

QWidget* InfoController::makeWindow() {
  auto* w = new QWidget;
  ui_ = std::make_unique<Ui::ImageProperty>();
  ui_->setupUi(w);
  return w;
}

QLabel* InfoController::field(const char* name) const {
  // Testing isWindowLoaded first keeps a lookup from building the window. window() is not const,
  // hence the cast.
  return isWindowLoaded() ? const_cast<InfoController*>(this)->window()->findChild<QLabel*>(QLatin1String(name))
                          : nullptr;
}

std::int64_t InfoController::getDR() const {
  auto* doc = dynamic_cast<MyDocument*>(document());
  if (!doc || !doc->histo32()) return 0;
  const auto& block = *doc->histo32();
  if (block.size() != 65536u * 4u) return 0;
  std::span<const std::uint32_t> counts(reinterpret_cast<const std::uint32_t*>(block.data()), 65536);
  return vt::app::getDR(counts, doc->pixMin(), doc->pixMax());
}

void InfoController::windowDidLoad() {
  auto* doc = dynamic_cast<MyDocument*>(document());
  if (!doc) return;
  window()->setWindowTitle(windowTitleForDocumentDisplayName(doc->displayName()));
  QPalette pal = ui_->txtDepth->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgbF(0.1f, 0.1f, 0.3f, 1.0f));
  for (QLabel* l : {ui_->txtDepth, ui_->txtWidth, ui_->txtHeight, ui_->txtDate, ui_->txtModel}) l->setPalette(pal);

  QPalette grey = ui_->lblDR->palette();
  grey.setColor(QPalette::WindowText, kCaptionGrey);
  ui_->lblDR->setPalette(grey);

  const bool hdr = doc->isHdrType() != 0;
  const int spp = doc->imageDataLDR() ? doc->imageDataLDR()->samplesPerPixel() : 0;
  // Without a bitmap three samples are assumed, so 8 bits give 24. With one, its own sample count
  // applies, alpha included: 4 × 8 = 32.
  const int b = hdr ? 96 : (spp != 0 ? spp : 3) * doc->bps();
  std::int64_t d = 0;
  CaptureTexts capture = captureTexts({});
  if (hdr) {
    if (doc->pixMin() > 0) d = getDR();
  } else if (doc->isResult() == 0 && doc->exifInfo()) {
    capture = captureTexts(doc->exifInfo()->bytes());
  }
  ui_->txtWidth->setText(QString::number(doc->wImage()));
  ui_->txtHeight->setText(QString::number(doc->hImage()));
  ui_->txtDepth->setText(depthText(b));
  ui_->txtExposure->setText(capture.exposure);
  ui_->txtAperture->setText(capture.aperture);
  ui_->txtISO->setText(capture.iso);
  ui_->txtDate->setText(capture.date);
  ui_->txtModel->setText(capture.model);
  // A bitmap, a missing histogram and a pixMin of 0 end here alike, since each leaves d at 0.
  if (d == 0) {
    // The caption keeps its own (grey) colour.
    ui_->txtDR->setText(QString());
  } else {
    ui_->txtDR->setText(dynamicRangeText(d));
    QPalette black = ui_->lblDR->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    ui_->lblDR->setPalette(black);
  }
}

}  // namespace vt::app
