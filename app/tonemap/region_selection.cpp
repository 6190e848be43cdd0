/*
 * Turns mouse events into closed outlines and keeps the list of regions with the photo chosen for
 * each. The handlers only move state_ and the current point; redraw() then extends the path, and
 * complete() closes it, converts it from view to base-preview coordinates and appends a region
 * without a photo. menuForPoint() records which region was hit, and
 * replaceSelectionWithSourcePhoto() and removeSelection() act on that index, so it has to run
 * before them. Changes of the list are announced through notifications posted after the list is
 * updated.
 */
#include "app/tonemap/region_selection.h"

#include <QTransform>

#include <cmath>
#include <cstdio>

#include "app/tonemap/ev_text.h"
#include "platform/localized.h"
#include "platform/notification_center.h"

namespace vt::app::tonemap {

using vt::platform::localized;

QString regionEvFormatted(float x) {
  return QStringLiteral("%1%2 %3")
      .arg(localized(QStringLiteral("Replace with photo at EV ")), x > 0 ? QStringLiteral("+") : QString(),
           vt::app::evNumberText(x));
}

namespace {

QPainterPath scaled(const QPainterPath& path, double s) {
  QPainterPath out = QTransform::fromScale(s, s).map(path);
  // Keeps hit tests and masks of self-crossing outlines the same at every scale.
  out.setFillRule(path.fillRule());
  return out;
}

// A square test with strict limits: an offset of (4, 4) is near, (5, 0) is not.
bool near(QPointF a, QPointF b) { return std::fabs(a.x() - b.x()) < 5 && std::fabs(a.y() - b.y()) < 5; }

}  // namespace

void RegionSelection::post(const QString& name, const QString& key, const QString& value) const {
  vt::platform::NotificationCenter::defaultCenter().post(name, sender_, {{key, value}});
}

void RegionSelection::setLassoType(int type) {
  if (type != lassoType_) {
    // Regions that already have a photo survive a change of tool.
    removeUnusedSelectedRegions();
    // The outline in progress belongs to the tool that drew it: another tool starts afresh.
    discardOutline();
  }
  lassoType_ = type;
}

void RegionSelection::setSelectionMode(bool on) {
  if (on != selectionMode_) discardOutline();
  selectionMode_ = on;
}

// Touches only the drawing in progress; finished regions and completed_ stay.
void RegionSelection::discardOutline() {
  cur_ = QPainterPath();
  vertices_.clear();
  state_ = 0;
  cntMouseDown_ = 0;
}

// The zoom is a divisor in complete(), so zero, negative and NaN values become 1.
void RegionSelection::setPreviewZoom(float zoom) { zoom_ = zoom > 0 ? zoom : 1.0f; }

void RegionSelection::setBasePreviewSize(QSizeF size) {
  if (size == base_) return;
  const QSizeF old = base_;
  base_ = size;
  // Without regions or a usable old width there is nothing to scale, or no ratio to scale by.
  if (regions_.empty() || old.width() < 1) return;
  // One factor, taken from the widths, serves both axes: going from 400 to 800 wide doubles every
  // coordinate.
  const float s = static_cast<float>(size.width() / old.width());
  const ProcessUtils utils;
  std::vector<SelectedRegion> rebuilt;
  for (const SelectedRegion& r : regions_) {
    SelectedRegion n{scaled(r.selectedBezierPath, s), std::nullopt, r.indexPhoto};
    // The mask is drawn again from the scaled outline rather than resampled, and a region that had
    // none still has none.
    if (r.selectionMask) n.selectionMask = utils.maskBitmapFromBezierPath(n.selectedBezierPath, size);
    rebuilt.push_back(std::move(n));
  }
  // Scaled along with the list, since attachToEdges() puts this outline back into the last region.
  completed_ = scaled(completed_, s);
  regions_ = std::move(rebuilt);
}

void RegionSelection::setMagnetMask(std::optional<SelectionMask> mask, int w, int h) {
  magnetMask_ = std::move(mask);
  magnetW_ = w;
  magnetH_ = h;
}

MagnetMap RegionSelection::map() const {
  // A map made for another base size is not read: the lasso then follows the pointer.
  if (!magnetMask_ || magnetW_ != static_cast<int>(base_.width()) || magnetH_ != static_cast<int>(base_.height()))
    return {};
  return {*magnetMask_, magnetW_, magnetH_};
}

QPointF RegionSelection::snapped(QPointF c) const {
  const MagnetMap m = map();
  // Width 0 marks the empty map, and the point is returned unsnapped.
  if (m.w == 0) return c;
  const QPoint cell = snapToEdge(m, base_.height(), c, zoom_, magnetRadius_);
  const double frame = viewHeight_ > 0 ? viewHeight_ : base_.height() * zoom_;
  // Cells count rows from the top and the view from the bottom, so y is flipped. With zoom 2 and a
  // frame of 600, cell (50, 20) becomes (100, 560).
  return {static_cast<float>(cell.x() * zoom_), frame - static_cast<float>(cell.y() * zoom_)};
}

void RegionSelection::startOutline(QPointF p) {
  origPt_ = p;
  cur_ = QPainterPath();
  vertices_.clear();
  const bool hadList = !regions_.empty();
  removeUnusedSelectedRegions();
  // Posted only when this clean-up emptied the list, not when it was empty already.
  if (hadList && regions_.empty()) post(QStringLiteral("RegionSelected"), QStringLiteral("isSelected"), QStringLiteral("No"));
}

// States: 0 idle, 1 dragging, 2 freehand released, 10 polygon click to be added, 11 polygon
// waiting with a rubber band, 12 closing. Returns whether the press was used; a freehand or
// magnetic outline starts in drag() instead.
bool RegionSelection::mouseDown(QPointF p, int clickCount) {
  if (lassoType_ == kPolygon) {
    if (state_ == 0) {
      startOutline(p);
      state_ = 10;
    } else if (state_ == 11) {
      // The condition is the whole "double click or near the start"; either one closes the
      // polygon.
      state_ = clickCount == 2 || near(p, origPt_) ? 12 : 10;
    } else {
      state_ = 10;
    }
    currentPt_ = p;
    redraw();
    return true;
  }
  if (lassoType_ == kMagnetic && state_ == 1 && clickCount == 2) {
    state_ = 12;
    redraw();
    return true;
  }
  return false;
}

void RegionSelection::drag(QPointF p) {
  if (lassoType_ == kPolygon) return;
  currentPt_ = p;
  if (state_ == 0) {
    startOutline(p);
    state_ = 1;
    cntMouseDown_ = 0;
  } else if (cntMouseDown_ % 5 == 0) {
    redraw();
  }
  // The first event sets the count to 1, so points are added on the 6th, 11th, 16th event and so
  // on. A shorter freehand drag has no line yet, and complete() drops it.
  ++cntMouseDown_;
}

void RegionSelection::mouseUp(QPointF p) {
  if (lassoType_ == kPolygon) return;
  currentPt_ = p;
  if (state_ <= 0) return;
  // Freehand closes at every release. A magnetic outline released away from its start stays in
  // state 1, so the next drag continues it.
  if (lassoType_ == kFreehand) {
    state_ = 2;
    redraw();
  } else if (near(currentPt_, origPt_)) {
    state_ = 12;
    redraw();
  }
}

void RegionSelection::mouseMoved(QPointF p) {
  if (lassoType_ != kPolygon || state_ < 10) return;
  currentPt_ = p;
  redraw();
}

void RegionSelection::redraw() {
  if (lassoType_ == kPolygon) {
    // The vertices are kept apart from the path: a path drops a line to the point it already
    // stands on, so the fixed vertex and the rubber band cannot both be appended to it.
    if (state_ == 10) {
      if (vertices_.empty()) {
        vertices_ = {origPt_, origPt_};  // the start and the rubber band
      } else {
        // Clicks at A and then B take the list from {A, A} to {A, B, B}: the last entry is the one
        // that follows the pointer.
        vertices_.back() = currentPt_;  // the clicked vertex stays
        vertices_.push_back(currentPt_);  // a new rubber band
      }
      state_ = 11;
    }
    if (state_ == 11 && vertices_.size() >= 2) vertices_.back() = currentPt_;
    // Closing (a double click, or a click at the start) adds no vertex: the rubber band goes.
    if (state_ == 12 && vertices_.size() >= 2) vertices_.pop_back();
    if (state_ == 10 || state_ == 11 || state_ == 12) {
      // Rebuilt from the vertices each time, because the moving end cannot be changed by
      // appending.
      cur_ = QPainterPath();
      if (!vertices_.empty()) cur_.moveTo(vertices_.front());
      for (std::size_t i = 1; i < vertices_.size(); ++i) cur_.lineTo(vertices_[i]);
    }
  }
  if (state_ == 1) {
    if (cur_.elementCount() == 0) cur_.moveTo(origPt_);
    // Adds one point per call. States 2 and 12 skip this, so the release point itself is not
    // added.
    cur_.lineTo(lassoType_ == kMagnetic ? snapped(currentPt_) : currentPt_);
  } else if (state_ == 2 || state_ == 12) {
    complete();
  }
}

void RegionSelection::complete() {
  // An outline that never got a line (a drag of one step) ends the drawing without a region.
  if (cur_.elementCount() == 0) {
    state_ = 0;
    return;
  }
  cur_.lineTo(origPt_);
  state_ = 0;
  vertices_.clear();
  // Stored regions do not depend on the zoom: at zoom 2, view x = 100 is kept as 50.
  QPainterPath stored = isZoomed() ? scaled(cur_, 1.0 / zoom_) : cur_;
  completed_ = stored;
  cur_ = QPainterPath();
  regions_.push_back({stored, std::nullopt, -1});
  post(QStringLiteral("RegionSelected"), QStringLiteral("isSelected"), QStringLiteral("Yes"));
}

std::vector<QPainterPath> RegionSelection::regionOutlinesInView() const {
  std::vector<QPainterPath> out;
  // Same order as regions_, so menuForPoint() can use a position here as a region index.
  for (const SelectedRegion& r : regions_) out.push_back(isZoomed() ? scaled(r.selectedBezierPath, zoom_) : r.selectedBezierPath);
  return out;
}

std::optional<std::vector<RegionMenuEntry>> RegionSelection::menuForPoint(QPointF p) {
  if (!selectionMode_ || regions_.empty()) return std::nullopt;
  // Cleared first, so a click that hits no region leaves −1 and the actions then do nothing. Where
  // regions overlap, the earliest in the list wins.
  indexSelectedRect_ = -1;
  const std::vector<QPainterPath> outlines = regionOutlinesInView();
  for (std::size_t i = 0; i < outlines.size(); ++i)
    if (outlines[i].contains(p)) {
      indexSelectedRect_ = static_cast<int>(i);
      break;
    }
  if (indexSelectedRect_ < 0) return std::nullopt;
  const int photo = regions_[static_cast<std::size_t>(indexSelectedRect_)].indexPhoto;
  std::vector<RegionMenuEntry> items;
  if (!exposures_.empty()) {
    // The tag is the position in exposures_, not the photo number: an entry at position 0 with
    // indexOrderedEV 2 has tag 0 and is ticked when the region uses photo 2.
    for (std::size_t j = 0; j < exposures_.size(); ++j)
      items.push_back({regionEvFormatted(exposures_[j].displayedEV), false, photo == exposures_[j].indexOrderedEV, false,
                       static_cast<int>(j)});
  } else {
    items.push_back({localized(QStringLiteral("Replace with original")), false, photo >= 0, false, 0});
  }
  items.push_back({QString(), true, false, false, -1});
  items.push_back({localized(QStringLiteral("Remove selection")), false, false, true, -1});
  return items;
}

void RegionSelection::replaceSelectionWithSourcePhoto(int tag, bool checked) {
  if (indexSelectedRect_ < 0 || indexSelectedRect_ >= static_cast<int>(regions_.size())) return;
  const SelectedRegion& r = regions_[static_cast<std::size_t>(indexSelectedRect_)];
  // `checked` means the chosen entry was already ticked, and choosing it again takes the photo
  // away. The mask is kept, so a later assignment need not build it again.
  SelectedRegion n{r.selectedBezierPath, r.selectionMask, -1};
  QString action = QStringLiteral("undoReplace");
  if (!checked) {
    if (!exposures_.empty() && (tag < 0 || tag >= static_cast<int>(exposures_.size()))) return;
    // Without exposures the only choice is photo 0.
    n.indexPhoto = exposures_.empty() ? 0 : exposures_[static_cast<std::size_t>(tag)].indexOrderedEV;
    if (!n.selectionMask) {
      n.selectionMask = ProcessUtils().maskBitmapFromBezierPath(n.selectedBezierPath, base_);
      // Without a mask the photo cannot be blended: the region stays unassigned.
      if (!n.selectionMask || base_.width() < 1 || base_.height() < 1) {
        const QString line = QStringLiteral("no mask for the region at %1 - photo not assigned").arg(indexSelectedRect_);
        if (log) log(line);
        else std::fprintf(stderr, "%s\n", qPrintable(line));
        return;
      }
    }
    action = QStringLiteral("replace");
  }
  std::vector<SelectedRegion> list = regions_;
  list[static_cast<std::size_t>(indexSelectedRect_)] = std::move(n);
  // Set before the notification, so receivers that read the list find the new choice.
  regions_ = std::move(list);
  post(QStringLiteral("ReplaceRegion"), QStringLiteral("requestedAction"), action);
}

void RegionSelection::removeSelection() {
  if (indexSelectedRect_ < 0 || indexSelectedRect_ >= static_cast<int>(regions_.size())) return;
  std::vector<SelectedRegion> list = regions_;
  list.erase(list.begin() + indexSelectedRect_);
  regions_ = std::move(list);
  state_ = 0;
  post(QStringLiteral("ReplaceRegion"), QStringLiteral("requestedAction"), QStringLiteral("removeSelection"));
}

// Posts nothing; callers decide whether to announce it. Positions may shift, so an index taken
// earlier may no longer name the same region.
void RegionSelection::removeUnusedSelectedRegions() {
  std::vector<SelectedRegion> kept;
  for (const SelectedRegion& r : regions_)
    if (r.indexPhoto >= 0) kept.push_back(r);
  regions_ = std::move(kept);
}

void RegionSelection::attachToEdges(bool attach) {
  if (regions_.empty() || completed_.elementCount() < 2) return;
  SelectedRegion& last = regions_.back();
  // Starts from completed_, not from the region's current outline, so repeated attaching does not
  // add up and `attach` false restores the outline as drawn.
  QPainterPath outline = attach ? attachOutline(completed_, map(), magnetRadius_) : completed_;
  std::vector<SelectedRegion> list = regions_;
  list.back() = {outline, last.selectionMask, last.indexPhoto};
  regions_ = std::move(list);
  state_ = 0;
}

}  // namespace vt::app::tonemap
