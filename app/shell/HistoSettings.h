// The histogram panel of the tone-mapping preview ("HistoSettings"): the preview's four
// 256-level histograms arrive by "histoUpdated" after every preview render, one channel is
// shown per tab, and the level, count and share of darker pixels under the pointer are read
// out. The reading rules are plain functions, tested directly.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>
#include <span>

#include "app/shell/HistoLumView.h"
#include "platform/notification_center.h"
#include "platform/window_controller.h"

class QLabel;
class QTabWidget;
namespace Ui {
class HistoSettings;
}

namespace vt::app {

using HistoCounts = std::array<std::int64_t, 256>;

// The four quarters of a PreviewHistograms block (4 × 256 signed 32-bit counts: luminance,
// red, green, blue). Nothing for a block shorter than 4096 bytes.
std::optional<std::array<HistoCounts, 4>> splitPreviewHistograms(const QByteArray& block);

// The sum of 256 counts in 64 bits.
std::int64_t histoTotal(std::span<const std::int64_t> counts);

// What the pointer at (x, y) of the panel's window (y from the bottom) reads over a histogram
// view at `view` (its left, bottom, width and height in those coordinates): the level the
// view draws in the pointer's column (histoColumnBin), its count, and the share of the pixels
// below that level as "%1.2f" of below × 100 / pixelsCount. Nothing outside the view.
// A pixel count of 0 leaves the percentile empty.
struct HistoReadout {
  int level = 0;
  std::int64_t count = 0;
  QString percentile;
};
std::optional<HistoReadout> histoReadout(double x, double y, const QRectF& view, std::span<const std::int64_t> counts,
                                         std::int64_t pixelsCount);

// The count drawn full height: the largest count strictly below 5 % of the pixel count,
// at least 1.
int histoDisplayMax(std::span<const std::int64_t> counts, std::int64_t pixelsCount);

// Where the panel of size `panel` opens (top-left coordinates, frames with the window
// manager's borders): beside the settings window (right of it, else left), else beside the
// preview window, else above or below either, 10 points apart and the bottoms aligned
// where it goes beside; the first such place that lies in the visible screen `visible` and
// covers neither window. When there is none (a window fills the screen), the place in the
// visible screen that covers the least of them.
QPoint histoPanelPlace(QSize panel, const QRect& settings, const std::optional<QRect>& preview, const QRect& visible);

// One window of the workspace the panel must not cover: its frame, and the part of it that
// shows the preview picture and holds no control (empty: none), which the panel may cover.
struct HistoNeighbour {
  QRect frame;
  QRect picture;
};
// The same over any number of windows (the first is the settings window): when every place
// beside or around them covers one, the panel may lie over a window's picture, in one of its
// corners, 10 points in.
QPoint histoPanelPlace(QSize panel, const std::vector<HistoNeighbour>& windows, const QRect& visible);

class HistoSettings : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit HistoSettings(QObject* parent = nullptr);  // window definition "HistoSettings"
  ~HistoSettings() override;

  QString windowTitleForDocumentDisplayName(const QString& name) const;
  // The "histoUpdated" observer.
  void receiveUpdateHistoNotif(const vt::platform::Notification& notification);
  // The selected channel's counts.
  std::span<const std::int64_t> histoData() const;
  void tabViewDidSelectTabViewItem(int index);
  // The pointer at (x, y) in the panel's window, y measured from its bottom edge.
  void mouseMoved(double x, double y);

  int currentHisto() const { return currentHisto_; }
  std::int64_t pixelsCount() const { return pixelsCount_; }
  HistoLumView* view(int channel) const;
  QTabWidget* tabChannel() const;
  QLabel* txtLevel() const;
  QLabel* txtCount() const;
  QLabel* txtPercentile() const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  bool placedAtShow_ = false;
  std::unique_ptr<Ui::HistoSettings> ui_;
  std::array<HistoCounts, 4> histos_{};
  int currentHisto_ = 0;
  std::int64_t pixelsCount_ = 0;
};

}  // namespace vt::app
