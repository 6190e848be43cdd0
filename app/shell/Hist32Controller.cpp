/*
 * Turns a document's brightness counts into the texts, plot and stop scale of a modal window.
 * Everything is filled in once, in windowDidLoad, which takes one of two routes. A 16-bit document
 * has its bitmap counted here into 512 linear bins, and the extremes found are written back to the
 * document before the figures read them. Any other document brings its own 65,536 bins, spaced
 * evenly in the logarithm of brightness; the figures use all of them, the plot a version folded to
 * 512. Both routes share one statistics routine, which is handed a function from bin position to
 * brightness.
 */
#include "app/shell/Hist32Controller.h"

#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>

#include <cmath>
#include <cstring>

#include "app/shell/InfoController.h"
#include "app/shell/MyDocument.h"
#include "platform/prompts.h"
#include "ui_Hist32Window.h"

namespace vt::app {

namespace {
const QString kNotAvailable = QStringLiteral("n/a");

// The statistics over n counts whose position k stands for value(k).
Hist32Figures figures(std::span<const std::int64_t> counts, std::int64_t n, const std::function<float(float)>& value,
                      bool levelsKnown, const std::function<std::int64_t(std::int64_t, float)>& ratio) {
  Hist32Figures f;
  // The levels depend on the range alone, so they are filled even when there are no counts. The
  // last one is position n, the upper end of the range, one past the last bin. With 512 linear
  // bins the positions 128, 256, 384 and 512 give 16384, 32768, 49152 and 65536.
  for (int i = 0; i < 4; ++i)
    f.levels[static_cast<std::size_t>(i)] =
        levelsKnown ? fmtStr(value(static_cast<float>(n * (i + 1) / 4))) : kNotAvailable;
  f.minPerc = f.maxPerc = f.mean = f.median = f.dynamicRange = kNotAvailable;
  std::int64_t total = 0, weighted = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    total += counts[k];
    weighted += static_cast<std::int64_t>(k) * counts[k];
  }
  // Returns with the "n/a" texts set above; going on with a total of zero would divide by zero.
  if (counts.empty() || total <= 0 || !levelsKnown) return f;
  // The mean is taken over bin positions and only then turned into a brightness. On the
  // logarithmic scale of a 32-bit image this makes it a geometric mean, not an arithmetic one.
  f.mean = fmtStr(value(static_cast<float>(static_cast<double>(weighted) / static_cast<double>(total))));
  const std::int64_t kMedian = firstPositionAbove(counts, total / 2);
  // For 10,000 pixels the thresholds are 5000 for the median, 20 for the low point and 9995 for
  // the high point.
  const std::int64_t kLow = firstPositionAbove(counts, static_cast<std::int64_t>(static_cast<double>(total) * 0.002));
  const std::int64_t kHigh = firstPositionAbove(counts, static_cast<std::int64_t>(static_cast<double>(total) * 0.9995));
  const float low = value(static_cast<float>(kLow));
  f.median = fmtStr(value(static_cast<float>(kMedian)));
  f.minPerc = fmtStr(low);
  f.maxPerc = fmtStr(value(static_cast<float>(kHigh)));
  // An empty ratio function, as 16-bit documents pass, leaves the dynamic range at "n/a". The test
  // on low keeps the ratio from dividing by zero.
  if (ratio && low > 0) {
    const std::int64_t d = ratio(kHigh, low);
    if (d != 0) f.dynamicRange = dynamicRangeText(d);
  }
  return f;
}
}  // namespace

// The choice is made before rounding, so 9.999 still takes the second format and prints as
// "10.00". NaN fails both comparisons and reaches the last line.
QString fmtStr(float v) {
  const double d = static_cast<double>(v);
  if (v < 0.01f) return QString::asprintf("%.4g", d);
  if (v < 10.0f) return QString::asprintf("%1.2f", d);
  return QString::asprintf("%2.0f", d);
}

std::vector<std::int64_t> histo32ForDisplay(std::span<const std::uint32_t> histo32) {
  std::vector<std::int64_t> out(512, 0);
  // 65,536 / 128 = 512, so the limit on i also keeps the index inside the output when the input is
  // longer.
  for (std::size_t i = 0; i < histo32.size() && i < 65536; ++i) out[i / 128] += histo32[i];
  return out;
}

std::optional<Histo16> getHisto16(const SampleLayout& p) {
  const int spp = p.samplesPerPixel;
  if (!p.data || p.bitsPerSample != 16 || spp < 1 || p.width <= 0 || p.height <= 0) return std::nullopt;
  // Computed in 64 bits, so a wide picture cannot overflow the product; the loops below rely on
  // each row holding this many bytes.
  if (p.bytesPerRow < std::int64_t{p.width} * spp * 2) return std::nullopt;
  Histo16 h;
  h.counts.assign(512, 0);
  for (int y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.data + y * p.bytesPerRow;
    for (int x = 0; x < p.width; ++x) {
      int s3[3];
      for (int c = 0; c < 3; ++c) {
        std::uint16_t w;
        // Copied bytewise because a row need not start on an even address. With one or two samples
        // per pixel the first one stands for all three colours.
        std::memcpy(&w, row + 2 * (std::int64_t{x} * spp + (spp < 3 ? 0 : c)), 2);
        s3[c] = w;
      }
      // The weights add up to 256, so s is at most 65535 × 256 = 16776960. That gives brightness
      // 65535 and bin 511, the last valid index; a larger sum of weights would write past the
      // counts.
      const int s = 54 * s3[0] + 183 * s3[1] + 19 * s3[2];
      const int b = s >> 8;
      ++h.counts[static_cast<std::size_t>(s >> 15)];
      h.bMin = std::min(h.bMin, b);
      h.bMax = std::max(h.bMax, b);
    }
  }
  return h;
}

Hist32Figures hist32Figures(std::span<const std::uint32_t> histo32, float pixMin, float pixMax) {
  const float lo = std::log(pixMin), hi = std::log(pixMax);
  const float step = (hi - lo) / 65536.0f;
  // Equal steps in k are equal factors in brightness: from 1 to 16, the positions 16384, 32768 and
  // 49152 stand for 2, 4 and 8.
  auto value = [lo, step](float k) { return std::exp(lo + k * step); };
  // A minimum of zero or below has no usable logarithm, so every figure drawn from bin positions
  // becomes "n/a".
  const bool known = pixMin > 0 && std::isfinite(lo) && std::isfinite(hi);
  std::vector<std::int64_t> counts;
  // A histogram of another size counts as none: the statistics stay "n/a", while the levels still
  // appear if the range is valid.
  if (histo32.size() == 65536) counts.assign(histo32.begin(), histo32.end());
  auto ratio = [lo, step](std::int64_t kHigh, float low) -> std::int64_t {
    const double high = std::exp(static_cast<double>(lo + static_cast<float>(kHigh) * step));
    const float r = static_cast<float>(high / static_cast<double>(low));
    // The negated test also catches NaN. Converting NaN, infinity or too large a value to int is
    // undefined, so large ratios are capped and NaN gives 0, which the caller leaves as "n/a".
    if (!(r < static_cast<float>(INT32_MAX))) return r >= static_cast<float>(INT32_MAX) ? INT32_MAX : 0;
    return static_cast<int>(r);
  };
  Hist32Figures f = figures(counts, 65536, value, known, ratio);
  f.minAbs = fmtStr(pixMin);
  f.maxAbs = fmtStr(pixMax);
  return f;
}

Hist32Figures hist16Figures(std::span<const std::int64_t> counts, float pixMin, float pixMax) {
  // Position k stands for 128 k because a bin spans 128 brightness values (s >> 15 against s >>
  // 8).
  Hist32Figures f = figures(counts, 512, [](float k) { return 128.0f * k; }, true, {});
  f.minAbs = fmtStr(pixMin);
  f.maxAbs = fmtStr(pixMax);
  return f;
}

std::optional<std::array<StopMark, 9>> stopMarks(float s, float viewLeft, float viewWidth, float leftLimit,
                                                 std::span<const float, 9> markWidths) {
  // Written this way to refuse NaN as well as zero and negative ranges before the division by s.
  if (!(s > 0)) return std::nullopt;
  const float cx = viewLeft + viewWidth / 2;
  const float rightLimit = viewLeft + viewWidth - 15;
  const float p = viewWidth / s;
  const int m = s <= 8 ? 1 : (s <= 16 ? 2 : 3);
  std::array<StopMark, 9> marks;
  for (int i = 0; i < 9; ++i) {
    const int e = (i - 4) * m;
    StopMark& mk = marks[static_cast<std::size_t>(i)];
    // With s = 12 over a view 480 wide starting at 20, a stop is 40 wide and marks are 2 stops
    // apart. Mark 6 is "+ 4": 4 × 40 + 260 = 420, less half of a 20-wide label, gives 410. Mark 0
    // falls at −70 and is hidden.
    mk.x = static_cast<float>(e) * p + cx - markWidths[static_cast<std::size_t>(i)] / 2;
    mk.shown = leftLimit < mk.x && mk.x < rightLimit;
    mk.text = (i > 4 ? QStringLiteral("+ ") : QString()) + QString::number(e);
  }
  return marks;
}

std::int64_t hist16DisplayMax(std::span<const std::int64_t> counts) {
  std::int64_t total = 0;
  for (std::int64_t c : counts) total += c;
  // Bins holding 2 % or more of the pixels are left out, so one dominant spike does not flatten
  // the rest. Of 10,000 pixels the limit is 200: counts of 5000, 199 and 40 give 199.
  const std::int64_t limit = std::llrint(static_cast<double>(total) * 0.02);
  std::int64_t m = 1;
  if (!counts.empty() && counts[0] > 1 && counts[0] < limit) m = counts[0];
  for (std::int64_t c : counts)
    if (c > m && c < limit) m = c;
  return m;
}

void Hist16View::paintEvent(QPaintEvent*) {
  const int w = width();
  if (counts_.empty() || w <= 0) return;
  // One bin per pixel column: a narrow view drops the bins on the right, and the scale is taken
  // from the visible ones only.
  const auto shown = std::span<const std::int64_t>(counts_).first(std::min<std::size_t>(counts_.size(), w));
  const float scale = static_cast<float>(height()) / static_cast<float>(hist16DisplayMax(shown));
  QPainter p(this);
  p.setPen(QPen(Qt::black, 1.0));
  const double h = height();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const double top = h - static_cast<double>(static_cast<float>(shown[i]) * scale);
    // Bins above the display maximum would start far outside the widget; they are cut just above
    // its top edge.
    p.drawLine(QPointF(static_cast<double>(i), h), QPointF(static_cast<double>(i), std::max(top, -1.0)));
  }
}

Hist32Controller::Hist32Controller(QObject* parent) : WindowController(QStringLiteral("Hist32Window"), parent) {}
// Defined here because the header only forward-declares the form class, and unique_ptr needs the
// complete type to delete it.
Hist32Controller::~Hist32Controller() = default;

QString Hist32Controller::windowTitleForDocumentDisplayName(const QString& name) const {
  auto* doc = dynamic_cast<MyDocument*>(document());
  return (doc && doc->bps() == 16 ? tr("16-bit Brightness Histogram - ") : tr("32-bit Brightness Histogram - ")) +
         name;
}

QWidget* Hist32Controller::makeWindow() {
  auto* w = new QWidget;
  ui_ = std::make_unique<Ui::Hist32Window>();
  ui_->setupUi(w);
  connect(ui_->histOK, &QPushButton::clicked, this, [this] { envoiClose(); });
  return w;
}

void Hist32Controller::envoiClose() { vt::platform::Prompts::current().stopModal(1); }

QLabel* Hist32Controller::field(const char* name) const {
  // Gives null before the window is loaded and when no label has that object name.
  return isWindowLoaded() ? const_cast<Hist32Controller*>(this)->window()->findChild<QLabel*>(QLatin1String(name))
                          : nullptr;
}
Hist16View* Hist32Controller::hist32View() const { return ui_ ? ui_->hist32View : nullptr; }

void Hist32Controller::remove32() {
  for (QLabel* l : {ui_->lbl_8, ui_->lbl_6, ui_->lbl_4, ui_->lbl_2, ui_->lbl0, ui_->lbl2, ui_->lbl4, ui_->lbl6,
                    ui_->lbl8, ui_->lbl32bit, ui_->lblLog2})
    l->hide();
}

void Hist32Controller::positionneCoord(float stops) {
  QLabel* labels[9] = {ui_->lbl_8, ui_->lbl_6, ui_->lbl_4, ui_->lbl_2, ui_->lbl0,
                       ui_->lbl2,  ui_->lbl4,  ui_->lbl6,  ui_->lbl8};
  std::array<float, 9> widths;
  // The width of the label widget, not of its text, is what centres a mark on its stop.
  for (int i = 0; i < 9; ++i) widths[static_cast<std::size_t>(i)] = static_cast<float>(labels[i]->width());
  const QRect view = ui_->hist32View->geometry();
  const float leftLimit = static_cast<float>(ui_->lblLog2->x() + ui_->lblLog2->width() + 10);
  const auto marks = stopMarks(stops, static_cast<float>(view.x()), static_cast<float>(view.width()), leftLimit, widths);
  if (!marks) return;
  for (int i = 0; i < 9; ++i) {
    const StopMark& mk = (*marks)[static_cast<std::size_t>(i)];
    // The text comes from the computed spacing, not from the label's name: at one stop per mark,
    // lbl_8 reads "-4".
    labels[i]->setText(mk.text);
    labels[i]->move(static_cast<int>(mk.x), labels[i]->y());
    labels[i]->setVisible(mk.shown);
  }
}

void Hist32Controller::windowDidLoad() {
  auto* doc = dynamic_cast<MyDocument*>(document());
  if (!doc) return;
  window()->setWindowTitle(windowTitleForDocumentDisplayName(doc->displayName()));
  Hist32Figures f;
  std::vector<std::int64_t> display;
  if (doc->bps() == 16) {
    std::optional<Histo16> h;
    if (const auto& rep = doc->imageDataLDR())
      h = getHisto16({rep->data(), rep->width(), rep->height(), rep->samplesPerPixel(), rep->bitsPerSample(),
                      rep->bytesPerRow()});
    if (h) {
      // Must come before hist16Figures, which reads the extremes back from the document. If the
      // bitmap could not be counted, the document's earlier values are shown.
      doc->setPixMin(static_cast<float>(h->bMin));
      doc->setPixMax(static_cast<float>(h->bMax));
      display = h->counts;
    }
    f = hist16Figures(display, doc->pixMin(), doc->pixMax());
    remove32();
  } else {
    // No histogram (a flat image, a failed merge): no data, an empty plot.
    std::span<const std::uint32_t> counts;
    // The size is checked in bytes before the buffer is viewed as 32-bit counts.
    if (doc->histo32() && doc->histo32()->size() == 65536u * 4u)
      counts = {reinterpret_cast<const std::uint32_t*>(doc->histo32()->data()), 65536};
    if (!counts.empty()) display = histo32ForDisplay(counts);
    f = hist32Figures(counts, doc->pixMin(), doc->pixMax());
    const float lo = std::log(doc->pixMin()), hi = std::log(doc->pixMax());
    // The base-2 logarithm of max / min: 0.5 to 64 is a factor of 128, or 7 stops. A minimum of
    // zero makes this infinite, and the scale is then hidden.
    const float stops = (hi - lo) / std::log(2.0f);
    if (std::isfinite(stops)) positionneCoord(stops);
    else remove32();
  }
  ui_->hist32View->setHisto16Data(std::move(display));
  QLabel* levels[4] = {ui_->lblLevel64, ui_->lblLevel128, ui_->lblLevel192, ui_->lblLevel256};
  for (int i = 0; i < 4; ++i) levels[i]->setText(f.levels[static_cast<std::size_t>(i)]);
  ui_->txtMinPerc->setText(f.minPerc);
  ui_->txtMaxPerc->setText(f.maxPerc);
  ui_->txtMean->setText(f.mean);
  ui_->txtMedian->setText(f.median);
  ui_->txtMinAbs->setText(f.minAbs);
  ui_->txtMaxAbs->setText(f.maxAbs);
  ui_->txtDR->setText(f.dynamicRange);
}

}  // namespace vt::app
