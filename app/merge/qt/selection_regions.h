// The ghost regions of the deghosting dialog's selection view, without the widget: the lasso
// being drawn, the regions (closed outlines in base-preview coordinates) with the photo chosen
// for each, marking, removal, replacement, the contextual menu as data, and the EV texts.
// Coordinates follow the view's own convention: origin at the bottom left, y upwards; the
// widget converts at its edge.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace vt::app {

// One source photo of the deghosting dialog, in ascending EV order.
struct OrderedExposureEntry {
  int indexOrderedEV = 0;                          // the photo's index in source order
  float displayedEV = 0.0f;                        // its snapped EV less the middle entry's
  std::optional<QString> sourcePhotoExposureInfo;  // absent when the metadata are not usable
  QImage sourcePhotoThumbnail;                     // null when none could be made
};

// "+2 EV photo", "0 EV photo", "-1.50 EV photo", ...
QString evFormatted(float x);

// One item of the view's contextual menu. `action` is the handler's name ("markSelection",
// "removeSelection", "replacePhoto"), empty for an item without action.
struct RegionMenuItem {
  QString title;
  QString action;
  bool enabled = true;
  bool checked = false;
  bool separator = false;
  int tag = -1;
  QImage image;
  std::vector<RegionMenuItem> submenu;
};

class SelectionRegions {
 public:
  // `sender` is the object the notifications are posted with (the view).
  explicit SelectionRegions(const void* sender = nullptr);
  ~SelectionRegions();
  SelectionRegions(const SelectionRegions&) = delete;
  SelectionRegions& operator=(const SelectionRegions&) = delete;

  enum LassoState { kIdle = 0, kDrawing = 1, kClosing = 2 };

  bool previewMode() const { return previewMode_; }
  void setPreviewMode(bool on) { previewMode_ = on; }
  bool quickSelectionMode() const { return quickSelectionMode_; }
  void setQuickSelectionMode(bool on) { quickSelectionMode_ = on; }
  float previewZoom() const { return previewZoom_; }
  void setPreviewZoom(float zoom) { previewZoom_ = zoom > 0 ? zoom : 1.0f; }
  int indexSelectedRect() const { return indexSelectedRect_; }
  void setIndexSelectedRect(int index) { indexSelectedRect_ = index; }
  const std::vector<OrderedExposureEntry>& orderedExposures() const { return orderedExposures_; }
  void setOrderedExposures(std::vector<OrderedExposureEntry> entries) { orderedExposures_ = std::move(entries); }

  // The two parallel arrays: outlines in base-preview coordinates and the photo (source
  // order) of each, −1 while the region is not marked.
  const std::vector<QPainterPath>& selectedBezierPaths() const { return paths_; }
  const std::vector<int>& photoAssignedSelectedRects() const { return photos_; }
  void setSelectedBezierPaths(std::vector<QPainterPath> paths) { paths_ = std::move(paths); }
  void setPhotoAssignedSelectedRects(std::vector<int> photos) { photos_ = std::move(photos); }
  bool arraysAgree() const { return paths_.size() == photos_.size(); }
  bool designates(int index) const { return index >= 0 && index < static_cast<int>(photos_.size()); }

  // The lasso, in view coordinates. drag: the pointer moved with the button down (the first
  // drag starts a lasso and removes every unmarked region); release: the button went up.
  // Returns true when the view must redraw.
  bool drag(QPointF viewPoint);
  bool release();
  LassoState lassoState() const { return state_; }
  const QPainterPath& currentLasso() const { return curBezierPath_; }

  // The outlines of the marked regions, in view coordinates (what the view strokes).
  // The closed region that is not marked yet (at most one), in view coordinates; empty when
  // there is none.
  QPainterPath unmarkedOutlineInView() const;
  std::vector<QPainterPath> markedOutlinesInView() const;

  // The first region (array order) containing the view point, or −1.
  int regionAt(QPointF viewPoint) const;
  // The menu for a right-click at the view point; nothing when no menu is shown. Sets
  // indexSelectedRect to the region under the pointer.
  std::optional<std::vector<RegionMenuItem>> menuForPoint(QPointF viewPoint);

  // The menu's actions and the answer to "bestExpoCalculated".
  void markSelection();
  void removeSelection();
  void replacePhoto(int tag);
  void setBestExposure(const QVariantMap& userInfo);

  // Called when a region changed without a drag (removal, a best photo): the view redraws.
  std::function<void()> changed;

 private:
  void removeUnmarked();
  QPainterPath toView(const QPainterPath& stored) const;

  const void* sender_;
  QPointF origPt_, currentPt_;
  LassoState state_ = kIdle;
  bool previewMode_ = false;
  bool quickSelectionMode_ = false;
  int indexSelectedRect_ = -1;
  float previewZoom_ = 1.0f;
  std::vector<OrderedExposureEntry> orderedExposures_;
  std::vector<QPainterPath> paths_;
  std::vector<int> photos_;
  QPainterPath curBezierPath_;
};

}  // namespace vt::app
