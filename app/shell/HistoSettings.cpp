#include "app/shell/HistoSettings.h"
#include "app/shell/MiscUtils.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "app/shell/MyDocument.h"
#include "platform/document.h"
#include "platform/preferences.h"
#include "platform/screen.h"
#include "ui_HistoSettings.h"

namespace vt::app {

std::optional<std::array<HistoCounts, 4>> splitPreviewHistograms(const QByteArray& block) {
  if (block.size() < 4096) return std::nullopt;
  std::array<HistoCounts, 4> out{};
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 256; ++i) {
      std::int32_t v;
      std::memcpy(&v, block.constData() + (c * 256 + i) * 4, 4);
      out[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] = v;
    }
  return out;
}

std::int64_t histoTotal(std::span<const std::int64_t> counts) {
  std::int64_t total = 0;
  for (std::int64_t c : counts) total += c;
  return total;
}

std::optional<HistoReadout> histoReadout(double x, double y, const QRectF& view, std::span<const std::int64_t> counts,
                                         std::int64_t pixelsCount) {
  if (x < view.left() || x >= view.left() + view.width() || y < view.top() || y > view.top() + view.height())
    return std::nullopt;
  // The level the view draws in the pointer's column.
  const int level = histoColumnBin(static_cast<int>(x - view.left()), static_cast<float>(view.width()));
  if (level < 0 || level > 255 || counts.size() < 256) return std::nullopt;
  HistoReadout r;
  r.level = level;
  r.count = counts[static_cast<std::size_t>(level)];
  const std::int64_t below = histoTotal(counts.first(static_cast<std::size_t>(level)));
  // No pixels counted: nothing to divide by.
  if (pixelsCount > 0)
    r.percentile = QString::asprintf("%1.2f", static_cast<double>(static_cast<float>(below) * 100.0f /
                                                                  static_cast<float>(pixelsCount)));
  return r;
}

int histoDisplayMax(std::span<const std::int64_t> counts, std::int64_t pixelsCount) {
  const double limit = static_cast<double>(pixelsCount) * 0.05;
  std::int64_t best = 1;
  for (std::int64_t c : counts)
    if (static_cast<double>(c) < std::floor(limit) && c > best) best = c;
  return static_cast<int>(std::min<std::int64_t>(best, INT_MAX));
}

HistoSettings::HistoSettings(QObject* parent) : WindowController(QStringLiteral("HistoSettings"), parent) {}

HistoSettings::~HistoSettings() { vt::platform::NotificationCenter::defaultCenter().removeObserver(this); }

QString HistoSettings::windowTitleForDocumentDisplayName(const QString& name) const {
  return tr("Histogram - ") + name;
}

QWidget* HistoSettings::makeWindow() {
  auto* w = new QWidget(nullptr, Qt::Tool);
  ui_ = std::make_unique<Ui::HistoSettings>();
  ui_->setupUi(w);
  return w;
}

HistoLumView* HistoSettings::view(int channel) const {
  if (!ui_) return nullptr;
  switch (channel) {
    case 0: return ui_->histViewLum;
    case 1: return ui_->histViewRed;
    case 2: return ui_->histViewGreen;
    case 3: return ui_->histViewBlue;
    default: return nullptr;
  }
}
QTabWidget* HistoSettings::tabChannel() const { return ui_ ? ui_->tabChannel : nullptr; }
QLabel* HistoSettings::txtLevel() const { return ui_ ? ui_->txtLevel : nullptr; }
QLabel* HistoSettings::txtCount() const { return ui_ ? ui_->txtCount : nullptr; }
QLabel* HistoSettings::txtPercentile() const { return ui_ ? ui_->txtPercentile : nullptr; }

void HistoSettings::windowDidLoad() {
  QWidget* w = window();
  if (auto* doc = document()) {
    const QString name = doc->displayName();
    w->setWindowTitle(windowTitleForDocumentDisplayName(name));
  }
  place();
  for (int c = 0; c < 4; ++c) {
    view(c)->setHistoSource([this] { return histoData(); });
    view(c)->setClr(c);
    view(c)->installEventFilter(this);
    view(c)->setMouseTracking(true);
  }
  ui_->histViewLum->setDrawHisto(false);
  connect(ui_->tabChannel, &QTabWidget::currentChanged, this, [this](int i) { tabViewDidSelectTabViewItem(i); });
  fitTabTitles(ui_->tabChannel);
}

std::span<const std::int64_t> HistoSettings::histoData() const {
  return histos_[static_cast<std::size_t>(std::clamp(currentHisto_, 0, 3))];
}

void HistoSettings::receiveUpdateHistoNotif(const vt::platform::Notification& n) {
  const auto it = n.userInfo.find(QStringLiteral("histoData"));
  if (it == n.userInfo.end()) return;
  const auto parts = splitPreviewHistograms(it->toByteArray());
  if (!parts) return;
  const bool updateMax = n.userInfo.value(QStringLiteral("updateHistMax")).toString() == QStringLiteral("YES");
  histos_ = *parts;
  if (pixelsCount_ == 0) pixelsCount_ = histoTotal(histos_[0]);
  window();
  if (ui_->histViewLum->histMax() == 0 || updateMax) {
    const int m = histoDisplayMax(histos_[0], pixelsCount_);
    for (int c = 0; c < 4; ++c) view(c)->setHistMax(m);
  }
  for (int c = 0; c < 4; ++c) {
    view(c)->setDrawHisto(true);
    view(c)->display();
    view(c)->setDrawHisto(false);
  }
}

void HistoSettings::tabViewDidSelectTabViewItem(int index) {
  if (index < 0 || index > 3) return;
  currentHisto_ = index;
  view(index)->setClr(index);
  view(index)->setDrawHisto(true);
}

void HistoSettings::mouseMoved(double x, double y) {
  if (!ui_) return;
  // The luminance view's place in the window, y from the window's bottom edge (the views of
  // the four tabs lie at one place).
  const QRect v(ui_->histViewLum->mapTo(window(), QPoint(0, 0)), ui_->histViewLum->size());
  const QRectF view(v.x(), window()->height() - (v.y() + v.height()), v.width(), v.height());
  const auto r = histoReadout(x, y, view, histoData(), pixelsCount_);
  if (!r) return;
  ui_->txtLevel->setText(QString::number(r->level));
  ui_->txtCount->setText(QString::number(r->count));
  ui_->txtPercentile->setText(r->percentile);
}

QPoint histoPanelPlace(QSize panel, const QRect& settings, const std::optional<QRect>& preview, const QRect& visible) {
  const int w = panel.width(), h = panel.height();
  std::vector<QRect> windows{settings};
  if (preview && preview->isValid()) windows.push_back(*preview);
  // Within the visible screen (its top-left corner kept when the panel is larger).
  auto onScreen = [&](QPoint p) {
    p.setX(std::max(visible.left(), std::min(p.x(), visible.right() + 1 - w)));
    p.setY(std::max(visible.top(), std::min(p.y(), visible.bottom() + 1 - h)));
    return p;
  };
  auto covered = [&](QPoint p) {
    const QRect r(p, panel);
    std::int64_t area = 0;
    for (const QRect& f : windows) {
      const QRect i = r.intersected(f);
      if (!i.isEmpty()) area += std::int64_t{i.width()} * i.height();
    }
    return area;
  };
  std::vector<QPoint> candidates;
  for (const QRect& f : windows) {
    const int bottomAligned = f.bottom() + 1 - h - 10;
    candidates.push_back({f.right() + 1 + 10, bottomAligned});  // right of it
    candidates.push_back({f.left() - 10 - w, bottomAligned});   // left of it
  }
  for (const QRect& f : windows) {
    candidates.push_back({f.left(), f.bottom() + 1 + 10});  // below it
    candidates.push_back({f.left(), f.top() - 10 - h});     // above it
  }
  // The corners of the screen, for the least covering place.
  candidates.push_back({visible.right() + 1 - w - 10, visible.top() + 10});
  candidates.push_back({visible.right() + 1 - w, visible.bottom() + 1 - h});
  candidates.push_back({visible.left(), visible.bottom() + 1 - h});
  candidates.push_back({visible.left(), visible.top()});
  QPoint best;
  std::int64_t least = -1;
  for (const QPoint& c : candidates) {
    const QPoint p = onScreen(c);
    const std::int64_t area = covered(p);
    if (area == 0) return p;
    if (least < 0 || area < least) {
      least = area;
      best = p;
    }
  }
  return best;
}

// The panel's place: the top-right corner of the visible screen, 10 points in, or beside the
// settings window (histoPanelPlace). Placed again when shown, as the window may have grown
// by its menu bar.
void HistoSettings::place() {
  QWidget* w = window();
  // Default: the top-right corner of the visible screen, 10 points in.
  const QRectF screen(QPointF(0, 0), vt::platform::mainScreenFrame().size());
  const QRectF visibleTL = vt::platform::toTopLeft(vt::platform::mainScreenVisibleFrame(), screen);
  QPointF topLeft(visibleTL.right() - w->frameGeometry().width() - 10, visibleTL.top() + 10);
  if (auto* doc = document()) {
    std::optional<QRect> settings, preview;
    QWidget* settingsWindow = nullptr;
    const auto& wcs = doc->windowControllers();
    for (auto it = wcs.rbegin(); it != wcs.rend(); ++it) {
      const QString nib = (*it)->windowNibName();
      if (!(*it)->isWindowLoaded()) continue;
      const QRect f = (*it)->window()->frameGeometry();
      if (f.width() <= 10 || f.height() <= 10) continue;
      if (!settings && (nib == QStringLiteral("PreviewAndAdjust") || nib == QStringLiteral("SettingsAdjustments"))) {
        settings = f;
        settingsWindow = (*it)->window();
      }
      if (!preview && nib == QStringLiteral("ToneMappingPreview")) preview = f;
    }
    if (settings) {
      topLeft = histoPanelPlace(w->frameGeometry().size(), *settings, preview, visibleTL.toAlignedRect());
      // The panel belongs to the tone-mapping windows: the window manager keeps it above them.
      w->winId();
      settingsWindow->winId();
      if (w->windowHandle() && settingsWindow->windowHandle())
        w->windowHandle()->setTransientParent(settingsWindow->windowHandle());
    }
  }
  w->move(topLeft.toPoint());
}

bool HistoSettings::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::Show && !placedAtShow_) {
    placedAtShow_ = true;
    place();
  }
  if (event->type() == QEvent::MouseMove && ui_) {
    auto* me = static_cast<QMouseEvent*>(event);
    auto* v = static_cast<QWidget*>(watched);
    // In the window's coordinates, y from its bottom edge.
    const QPointF p = v->mapTo(window(), me->position());
    mouseMoved(p.x(), window()->height() - p.y());
  }
  return WindowController::eventFilter(watched, event);
}

bool HistoSettings::windowShouldClose() {
  QWidget* w = window();
  const QRectF screen(QPointF(0, 0), vt::platform::mainScreenFrame().size());
  const QRectF f = vt::platform::toBottomLeft(QRectF(w->frameGeometry()), screen);
  auto& prefs = vt::platform::Preferences::standard();
  prefs.setArray(QStringLiteral("TopLeftHistoSettingsWindow"),
                 {static_cast<float>(f.left()), static_cast<float>(f.top() + f.height())});
  prefs.synchronize();
  return true;
}

}  // namespace vt::app
