// One channel of a 256-level histogram (luminance, red, green or blue) drawn as vertical
// lines, one per column of the view, scaled so that a chosen count reaches the top. The
// column-to-bin mapping and the line heights are plain functions, tested directly; the view
// asks its owner for the counts whenever it rebuilds its lines and redraws the last lines
// when it is only exposed.
#pragma once

#include <QColor>
#include <QLineF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vt::app {

// HistogramChannel: 0 luminance (drawn black), 1 red, 2 green, 3 blue.
enum HistogramChannel : int { kChannelLuminance = 0, kChannelRed = 1, kChannelGreen = 2, kChannelBlue = 3 };

// The bin drawn in column l of a view W points wide: (int)(l × xs + 0.5) with
// xs = 255 / (W − 1) stored as a float, at most 255.
int histoColumnBin(int column, float viewWidth);

// The height of each column of a view W × H for 256 counts drawn with `histMax` at full
// height: v × ys + 1 for a non-zero count v (ys = (H − 1) / histMax as a float), 0 for an
// empty bin, at most H. Empty when histMax ≤ 0 or fewer than 256 counts.
std::vector<float> histoColumnHeights(std::span<const std::int64_t> counts, int histMax, float viewWidth,
                                      float viewHeight);

// The stroke colour of a channel: red, green, blue for 1 to 3, black for any other value.
QColor histoChannelColor(int clr);

class HistoLumView : public QWidget {
  Q_OBJECT
 public:
  // The counts of the channel to draw (at least 256), asked whenever the lines are rebuilt.
  using HistoSource = std::function<std::span<const std::int64_t>()>;

  explicit HistoLumView(QWidget* parent = nullptr);

  void setHistoSource(HistoSource source) { source_ = std::move(source); }
  void setClr(int clr) { clr_ = clr; }
  int clr() const { return clr_; }
  void setHistMax(int histMax) { histMax_ = histMax; }
  int histMax() const { return histMax_; }
  // True: the lines are rebuilt from the counts at the next drawing (and the view is
  // scheduled for drawing).
  void setDrawHisto(bool draw);
  bool drawHisto() const { return drawHisto_; }
  // Draws now: the lines are rebuilt first when drawHisto is set.
  void display();
  // The lines drawn last (empty until a drawing with counts).
  const std::vector<QLineF>& curHistoPath() const { return curHistoPath_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildPath();

  HistoSource source_;
  int clr_ = 0;
  int histMax_ = 0;
  bool drawHisto_ = true;
  std::vector<QLineF> curHistoPath_;
};

}  // namespace vt::app
