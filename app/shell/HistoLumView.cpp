/*
 * Turns 256 counts into one vertical line per widget column and paints them in the channel's
 * colour. The drawHisto_ flag decides when the counts are read again: while it is set, the next
 * display() or paint event rebuilds curHistoPath_ through histoColumnHeights and clears it.
 * Otherwise the stored lines are painted as they are. The source and a non-zero histMax_ must be
 * set before a rebuild, or the view stays white.
 */
#include "app/shell/HistoLumView.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace vt::app {

int histoColumnBin(int column, float viewWidth) {
  // Dividing by W - 1 puts the last column on bin 255. At width 128 the step is about 2.008, so
  // column 1 reads bin 2.
  const float xs = static_cast<float>(255.0 / (static_cast<double>(viewWidth) - 1.0));
  const int bin = static_cast<int>(static_cast<float>(column) * xs + 0.5f);
  return std::clamp(bin, 0, 255);
}

std::vector<float> histoColumnHeights(std::span<const std::int64_t> counts, int histMax, float viewWidth,
                                      float viewHeight) {
  std::vector<float> heights;
  if (histMax <= 0 || counts.size() < 256 || viewWidth < 2) return heights;
  const float ys = static_cast<float>((static_cast<double>(viewHeight) - 1.0) / histMax);
  const int columns = static_cast<int>(viewWidth);
  heights.resize(static_cast<std::size_t>(columns));
  for (int l = 0; l < columns; ++l) {
    const std::int64_t v = counts[static_cast<std::size_t>(histoColumnBin(l, viewWidth))];
    // The added 1 keeps a tiny count visible when scaling would shrink it below a pixel.
    float h = v != 0 ? static_cast<float>(v) * ys + 1.0f : 0.0f;
    heights[static_cast<std::size_t>(l)] = std::min(h, viewHeight);
  }
  return heights;
}

QColor histoChannelColor(int clr) {
  switch (clr) {
    case kChannelRed: return Qt::red;
    case kChannelGreen: return Qt::green;
    case kChannelBlue: return Qt::blue;
    default: return Qt::black;
  }
}

HistoLumView::HistoLumView(QWidget* parent) : QWidget(parent) {}

void HistoLumView::setDrawHisto(bool draw) {
  drawHisto_ = draw;
  if (draw) update();
}

void HistoLumView::rebuildPath() {
  curHistoPath_.clear();
  if (!source_ || histMax_ == 0) return;
  const std::span<const std::int64_t> counts = source_();
  const float w = static_cast<float>(width()), h = static_cast<float>(height());
  const std::vector<float> heights = histoColumnHeights(counts, histMax_, w, h);
  // Bottom-up columns in the widget's top-down coordinates.
  for (std::size_t l = 0; l < heights.size(); ++l)
    curHistoPath_.emplace_back(QPointF(static_cast<double>(l), h), QPointF(static_cast<double>(l), h - heights[l]));
}

void HistoLumView::display() {
  if (drawHisto_) {
    rebuildPath();
    // Cleared before repaint(), so that paintEvent does not rebuild the same lines again.
    drawHisto_ = false;
  }
  repaint();
}

void HistoLumView::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.fillRect(event->rect(), Qt::white);
  if (drawHisto_) {
    rebuildPath();
    drawHisto_ = false;
  }
  if (curHistoPath_.empty()) return;
  p.setPen(QPen(histoChannelColor(clr_), 1.0));
  p.drawLines(curHistoPath_.data(), static_cast<int>(curHistoPath_.size()));
}

}  // namespace vt::app
