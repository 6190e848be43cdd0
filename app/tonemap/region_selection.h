// Region selection on the tone-mapping preview, without the widget: the three lassos (0
// freehand, 1 polygon, 2 magnetic) as a state machine over press, drag, release, move and
// double-click events, the regions with the photo that replaces each, the contextual menu as
// data, photo assignment and removal, the rescale on a base-size change and the edge
// attachment. Points are view coordinates (origin bottom left, y up); outlines are stored in
// base-preview coordinates (view divided by the zoom). "RegionSelected" and "ReplaceRegion" are
// posted with `sender` (the view). Main thread only.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include "app/tonemap/ProcessUtils.h"
#include "app/tonemap/magnetic_lasso.h"
#include "app/tonemap/preview_levels.h"
#include "app/tonemap/region_replacement.h"

namespace vt::app::tonemap {

// "Replace with photo at EV " + "+" (above 0) + " " + the value (0, 1 or 2 decimals).
QString regionEvFormatted(float x);

// One item of the contextual menu; `tag` is the photo's position in the exposure list, or −1
// for the separator and "Remove selection".
struct RegionMenuEntry {
  QString title;
  bool separator = false;
  bool checked = false;
  bool remove = false;  // "Remove selection"
  int tag = -1;
};

class RegionSelection {
 public:
  explicit RegionSelection(const void* sender = nullptr) : sender_(sender) {}

  enum Lasso { kFreehand = 0, kPolygon = 1, kMagnetic = 2 };

  bool selectionMode() const { return selectionMode_; }
  // Turning the mode on or off discards an outline in progress.
  void setSelectionMode(bool on);
  int lassoType() const { return lassoType_; }
  // Another tool removes the unassigned regions and discards the outline in progress.
  void setLassoType(int type);
  int dessineLasso() const { return state_; }
  float previewZoom() const { return zoom_; }
  void setPreviewZoom(float zoom);
  bool isZoomed() const { return static_cast<int>(zoom_ * 100) != 100; }
  QSizeF basePreviewSize() const { return base_; }
  // Stores the size; with regions, scales every outline by the width ratio and remakes the
  // masks that exist.
  void setBasePreviewSize(QSizeF size);
  // The frame height of the view (for the live snap's y).
  void setViewHeight(double h) { viewHeight_ = h; }

  const std::vector<SelectedRegion>& selectedRegions() const { return regions_; }
  void setSelectedRegions(std::vector<SelectedRegion> regions) { regions_ = std::move(regions); }
  const std::vector<OrderedExposure>& orderedExposures() const { return exposures_; }
  void setOrderedExposures(std::vector<OrderedExposure> e) { exposures_ = std::move(e); }
  int indexSelectedRect() const { return indexSelectedRect_; }

  // The magnet map and radius.
  void setMagnetMask(std::optional<SelectionMask> mask, int w, int h);
  const std::optional<SelectionMask>& magnetMask() const { return magnetMask_; }
  void setMagnetRadius(int r) { magnetRadius_ = r; }
  int magnetRadius() const { return magnetRadius_; }

  // Events in selection mode. mouseDown returns true when the event is the polygon's (not passed
  // on). The view redraws after each.
  bool mouseDown(QPointF p, int clickCount);
  void drag(QPointF p);
  void mouseUp(QPointF p);
  void mouseMoved(QPointF p);

  // The outline in progress (view coordinates) and the regions' outlines as drawn (view).
  const QPainterPath& currentOutline() const { return cur_; }
  std::vector<QPainterPath> regionOutlinesInView() const;

  // The menu of a right click at p; nothing outside selection mode, without regions or off
  // every region. Sets indexSelectedRect.
  std::optional<std::vector<RegionMenuEntry>> menuForPoint(QPointF p);
  // The menu's actions.
  void replaceSelectionWithSourcePhoto(int tag, bool checked);
  void removeSelection();
  void removeUnusedSelectedRegions();
  // Rebuilds the last region's outline from the outline completed last: attached to edges, or
  // as drawn.
  void attachToEdges(bool attach);

  // Failed mask makes are logged through this (default stderr).
  std::function<void(const QString&)> log;

 private:
  void post(const QString& name, const QString& key, const QString& value) const;
  void startOutline(QPointF p);
  void discardOutline();
  void redraw();  // the drawing steps of a redraw: vertices, snapped points, completion
  void complete();
  MagnetMap map() const;
  QPointF snapped(QPointF c) const;

  const void* sender_;
  bool selectionMode_ = false;
  int lassoType_ = 0;
  int state_ = 0;
  QPointF origPt_, currentPt_;
  QPainterPath cur_;        // in progress (view coordinates)
  std::vector<QPointF> vertices_;  // the polygon's vertices, the last one the rubber band
  QPainterPath completed_;  // the outline completed last (base-preview coordinates)
  unsigned cntMouseDown_ = 0;
  int indexSelectedRect_ = -1;
  std::vector<SelectedRegion> regions_;
  std::vector<OrderedExposure> exposures_;
  std::optional<SelectionMask> magnetMask_;
  int magnetW_ = 0, magnetH_ = 0;
  int magnetRadius_ = 30;
  QSizeF base_;
  float zoom_ = 1.0f;
  double viewHeight_ = 0;
};

}  // namespace vt::app::tonemap
