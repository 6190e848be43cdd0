#include "app/shell/HistoSettings.h"
#include "app/shell/MiscUtils.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTimer>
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
  // The panel accompanies the window being worked in and never takes the keyboard from it
  // when it opens: it becomes active only when the person clicks into it.
  w->setAttribute(Qt::WA_ShowWithoutActivating);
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
  std::vector<HistoNeighbour> windows{{settings, {}}};
  if (preview && preview->isValid()) windows.push_back({*preview, {}});
  return histoPanelPlace(panel, windows, visible);
}

QPoint histoPanelPlace(QSize panel, const std::vector<HistoNeighbour>& windows, const QRect& visible) {
  const int w = panel.width(), h = panel.height();
  // What the panel must not cover: each frame without its picture.
  std::vector<QRect> controls;
  for (const HistoNeighbour& n : windows) {
    const QRect f = n.frame, p = n.picture.intersected(n.frame);
    if (p.isEmpty()) {
      controls.push_back(f);
      continue;
    }
    controls.push_back(QRect(QPoint(f.left(), f.top()), QPoint(f.right(), p.top() - 1)));
    controls.push_back(QRect(QPoint(f.left(), p.bottom() + 1), QPoint(f.right(), f.bottom())));
    controls.push_back(QRect(QPoint(f.left(), p.top()), QPoint(p.left() - 1, p.bottom())));
    controls.push_back(QRect(QPoint(p.right() + 1, p.top()), QPoint(f.right(), p.bottom())));
  }
  // Within the visible screen (its top-left corner kept when the panel is larger).
  auto onScreen = [&](QPoint p) {
    p.setX(std::max(visible.left(), std::min(p.x(), visible.right() + 1 - w)));
    p.setY(std::max(visible.top(), std::min(p.y(), visible.bottom() + 1 - h)));
    return p;
  };
  auto covered = [&](QPoint p) {
    const QRect r(p, panel);
    std::int64_t area = 0;
    for (const QRect& f : controls) {
      const QRect i = r.intersected(f);
      if (!i.isEmpty()) area += std::int64_t{i.width()} * i.height();
    }
    return area;
  };
  std::vector<QPoint> candidates;
  for (const HistoNeighbour& n : windows) {
    const QRect& f = n.frame;
    const int bottomAligned = f.bottom() + 1 - h - 10;
    candidates.push_back({f.right() + 1 + 10, bottomAligned});  // right of it
    candidates.push_back({f.left() - 10 - w, bottomAligned});   // left of it
  }
  for (const HistoNeighbour& n : windows) {
    const QRect& f = n.frame;
    candidates.push_back({f.left(), f.bottom() + 1 + 10});  // below it
    candidates.push_back({f.left(), f.top() - 10 - h});     // above it
  }
  // The corners of the screen, for the least covering place.
  candidates.push_back({visible.right() + 1 - w - 10, visible.top() + 10});
  candidates.push_back({visible.right() + 1 - w, visible.bottom() + 1 - h});
  candidates.push_back({visible.left(), visible.bottom() + 1 - h});
  candidates.push_back({visible.left(), visible.top()});
  // Over a picture, in its corners.
  for (const HistoNeighbour& n : windows) {
    const QRect p = n.picture.intersected(n.frame);
    if (p.isEmpty()) continue;
    candidates.push_back({p.right() + 1 - w - 10, p.top() + 10});
    candidates.push_back({p.left() + 10, p.top() + 10});
    candidates.push_back({p.right() + 1 - w - 10, p.bottom() + 1 - h - 10});
    candidates.push_back({p.left() + 10, p.bottom() + 1 - h - 10});
  }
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
  QRect frame = vt::platform::frameOf(w);
  QPoint topLeft(static_cast<int>(visibleTL.right()) - frame.width() - 10, static_cast<int>(visibleTL.top()) + 10);
  if (auto* doc = document()) {
    // The settings window first, then the preview and the preset thumbnails; the preview's
    // picture holds no control.
    std::vector<HistoNeighbour> windows;
    QWidget* settingsWindow = nullptr;
    const auto& wcs = doc->windowControllers();
    for (const char* wanted : {"settings", "ToneMappingPreview", "PresetThumbnails"}) {
      for (auto it = wcs.rbegin(); it != wcs.rend(); ++it) {
        const QString nib = (*it)->windowNibName();
        const bool settings = nib == QStringLiteral("PreviewAndAdjust") || nib == QStringLiteral("SettingsAdjustments");
        if (!(settings ? QLatin1String(wanted) == QLatin1String("settings") : nib == QLatin1String(wanted))) continue;
        if (!(*it)->isWindowLoaded() || !(*it)->window()->isVisible()) continue;
        QWidget* other = (*it)->window();
        const QRect f = vt::platform::frameOf(other);
        if (f.width() <= 10 || f.height() <= 10) continue;
        QRect picture;
        if (auto* p = other->findChild<QWidget*>(QStringLiteral("scrollPreview")); p && p->isVisible())
          picture = QRect(p->mapTo(other, QPoint(0, 0)) + other->geometry().topLeft(), p->size());
        windows.push_back({f, picture});
        if (settings) settingsWindow = other;
        break;
      }
      if (!settingsWindow) break;  // placed beside the settings window only
    }
    if (settingsWindow) topLeft = histoPanelPlace(frame.size(), windows, visibleTL.toAlignedRect());
    // The panel belongs to the tone-mapping windows: the window manager keeps it above them,
    // also when it opens before they are shown.
    for (auto it = wcs.rbegin(); it != wcs.rend(); ++it) {
      const QString nib = (*it)->windowNibName();
      if ((nib != QStringLiteral("PreviewAndAdjust") && nib != QStringLiteral("SettingsAdjustments")) ||
          !(*it)->isWindowLoaded())
        continue;
      QWidget* settings = (*it)->window();
      w->winId();
      settings->winId();
      if (w->windowHandle() && settings->windowHandle() && w->windowHandle()->transientParent() != settings->windowHandle())
        w->windowHandle()->setTransientParent(settings->windowHandle());
      break;
    }
  }
  // Only moved: its size is the window definition's (a frame computed before the window
  // manager's borders were known would shrink the panel by them).
  vt::platform::moveWindowFrame(w, topLeft);
}

bool HistoSettings::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::Show && !placedAtShow_) {
    placedAtShow_ = true;
    place();
    // The tone-mapping windows shown in the same moment (the panel opens as they load) are
    // placed by then: the panel takes its place beside them once they are.
    const auto placeAgain = [this] {
      if (!isWindowLoaded() || !window()->isVisible()) return;
      place();
      window()->raise();
    };
    QTimer::singleShot(0, this, placeAgain);
    // On a desktop the window manager maps and raises those windows a moment later.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) QTimer::singleShot(300, this, placeAgain);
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
