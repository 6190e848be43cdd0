// The brightness histogram window of 32-bit and 16-bit documents ("Hist32Window"): the
// spread of the pixels over the brightness range, the smallest and largest value, the 0.2 %
// and 99.95 % points, the dynamic range, mean and median and, for a 32-bit image, a scale in
// exposure stops. Built once when it opens (modal). The figures are plain functions, tested
// directly.
#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/shell/HistogramController.h"
#include "platform/window_controller.h"

class QLabel;
class QPushButton;
namespace Ui {
class Hist32Window;
}

namespace vt::app {

// The number format for a value: "%.4g" below 0.01 (negative values included), "%1.2f"
// below 10, "%2.0f" otherwise (and for a value that is not a number).
QString fmtStr(float v);

// Display count j = Σ bins 128 j … 128 j + 127 of a 65,536-bin histogram (512 counts).
std::vector<std::int64_t> histo32ForDisplay(std::span<const std::uint32_t> histo32);

// The 16-bit brightness counts of a bitmap: s = 54 R + 183 G + 19 B of the first three
// samples (the one sample of a grey picture for all three), bin s >> 15 (512 counts), and the
// smallest and largest brightness s >> 8. Nothing for a bitmap that is not 16-bit or has rows
// too short for its pixels.
struct Histo16 {
  std::vector<std::int64_t> counts;  // 512
  int bMin = 65535;
  int bMax = 0;
};
std::optional<Histo16> getHisto16(const SampleLayout& bitmap);

// What the window shows, "n/a" for every figure that cannot be computed (no counts, no
// pixel counted, a low point ≤ 0, any 16-bit document's dynamic range).
struct Hist32Figures {
  std::array<QString, 4> levels;  // value(n/4), value(n/2), value(3n/4), value(n)
  QString minPerc, maxPerc, mean, median, dynamicRange, minAbs, maxAbs;
};
// A 32-bit document: its 65,536 counts (empty when it has none) over ln pixMin … ln pixMax.
Hist32Figures hist32Figures(std::span<const std::uint32_t> histo32, float pixMin, float pixMax);
// A 16-bit document: its 512 brightness counts, position k standing for brightness 128 k.
Hist32Figures hist16Figures(std::span<const std::int64_t> counts, float pixMin, float pixMax);

// The exposure-stop marks for s stops shown over a view: mark i (−4 … +4 steps of 1, 2 or 3
// stops) at x = e × W / s + the view's centre − half the mark's width, shown only strictly
// between the left limit and the view's right edge − 15; texts "-2", "0", "+ 2".
struct StopMark {
  bool shown = false;
  float x = 0;
  QString text;
};
std::optional<std::array<StopMark, 9>> stopMarks(float stops, float viewLeft, float viewWidth, float leftLimit,
                                                 std::span<const float, 9> markWidths);

// The count drawn full height among the first `columns` counts: the largest count below
// rint(2 % of their total), at least 1.
std::int64_t hist16DisplayMax(std::span<const std::int64_t> counts);

class Hist16View : public QWidget {
  Q_OBJECT
 public:
  explicit Hist16View(QWidget* parent = nullptr) : QWidget(parent) {}
  void setHisto16Data(std::vector<std::int64_t> counts) {
    counts_ = std::move(counts);
    update();
  }
  const std::vector<std::int64_t>& histo16Data() const { return counts_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<std::int64_t> counts_;
};

class Hist32Controller : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit Hist32Controller(QObject* parent = nullptr);  // window definition "Hist32Window"
  ~Hist32Controller() override;

  QString windowTitleForDocumentDisplayName(const QString& name) const;
  void envoiClose();  // ends the modal run with code 1
  QLabel* field(const char* name) const;
  Hist16View* hist32View() const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void positionneCoord(float stops);
  void remove32();

  std::unique_ptr<Ui::Hist32Window> ui_;
};

}  // namespace vt::app
