/*
 * Turns pointer drags into closed outlines and keeps them beside a parallel array with the photo
 * assigned to each. drag collects points in view coordinates; release stores the outline with the
 * zoom divided out and photo -1. menuForPoint, or release in quick mode, sets indexSelectedRect_,
 * the slot the menu's actions work on. markSelection only posts the region's box; the photo comes
 * separately through setBestExposure, run by "bestExpoCalculated", so the selected slot must stay
 * the same in between.
 */
#include "app/merge/qt/selection_regions.h"

#include <QByteArray>
#include <QTransform>

#include <cmath>

#include "app/tonemap/ev_text.h"
#include "platform/localized.h"
#include "platform/notification_center.h"

namespace vt::app {

using vt::platform::NotificationCenter;
using vt::platform::localized;

QString evFormatted(float x) {
  QString text = x > 0 ? QStringLiteral("+") : QString();
  text += evNumberText(x);
  return text + QLatin1Char(' ') + localized(QStringLiteral("EV photo"));
}

SelectionRegions::SelectionRegions(const void* sender) : sender_(sender) {
  // The lambda captures `this`, and the same pointer is the key the destructor removes the
  // observer by, so no notification reaches a destroyed object.
  NotificationCenter::defaultCenter().addObserver(this, QStringLiteral("bestExpoCalculated"), nullptr,
                                                  [this](const vt::platform::Notification& n) {
                                                    setBestExposure(n.userInfo);
                                                  });
}

SelectionRegions::~SelectionRegions() { NotificationCenter::defaultCenter().removeObserver(this); }

bool SelectionRegions::drag(QPointF viewPoint) {
  if (previewMode_) return false;
  currentPt_ = viewPoint;
  if (state_ == kIdle) {
    // The first drag starts a lasso; a region closed earlier and never marked goes away.
    origPt_ = currentPt_;
    curBezierPath_ = QPainterPath();
    removeUnmarked();
    state_ = kDrawing;
    return false;
  }
  // The path is still empty on the second drag, so the outline begins where the first one was:
  // drags at (10,10), (20,10) and (20,30) give a line through all three.
  if (curBezierPath_.isEmpty()) curBezierPath_.moveTo(origPt_);
  curBezierPath_.lineTo(currentPt_);
  return true;
}

bool SelectionRegions::release() {
  if (state_ != kDrawing) return false;
  state_ = kIdle;
  // A drag of a single step drew no line: nothing to close.
  if (curBezierPath_.isEmpty()) return true;
  QPainterPath closed = curBezierPath_;
  closed.lineTo(origPt_);
  closed.closeSubpath();
  curBezierPath_ = QPainterPath();
  // Dividing by the zoom makes the stored outline independent of it: at zoom 0.5 the view point
  // (100,40) is stored as (200,80), and toView multiplies it back.
  if (previewZoom_ != 1.0f) closed = QTransform::fromScale(1.0 / previewZoom_, 1.0 / previewZoom_).map(closed);
  // With winding fill, a spot the lasso circles twice in the same direction still counts as
  // inside; odd-even filling would leave a hole there that regionAt misses.
  closed.setFillRule(Qt::WindingFill);
  // The finished lasso is dropped when the arrays differ in length, but the view still has to
  // redraw because its stroke is gone.
  if (!arraysAgree()) return true;
  // Both arrays grow as copies and are moved in together, so an allocation failure in either
  // leaves the old pair matching.
  std::vector<QPainterPath> paths = paths_;
  std::vector<int> photos = photos_;
  paths.push_back(closed);
  photos.push_back(-1);
  paths_ = std::move(paths);
  photos_ = std::move(photos);
  if (quickSelectionMode_) {
    indexSelectedRect_ = static_cast<int>(paths_.size()) - 1;
    markSelection();
  }
  return true;
}

void SelectionRegions::removeUnmarked() {
  if (!arraysAgree()) return;
  std::vector<QPainterPath> paths;
  std::vector<int> photos;
  for (std::size_t i = 0; i < photos_.size(); ++i) {
    if (photos_[i] < 0) continue;
    paths.push_back(paths_[i]);
    photos.push_back(photos_[i]);
  }
  paths_ = std::move(paths);
  photos_ = std::move(photos);
}

QPainterPath SelectionRegions::toView(const QPainterPath& stored) const {
  if (previewZoom_ == 1.0f) return stored;
  QPainterPath scaled = QTransform::fromScale(previewZoom_, previewZoom_).map(stored);
  // The fill rule is carried over so that hit tests on the scaled outline agree with the stored
  // one.
  scaled.setFillRule(stored.fillRule());
  return scaled;
}

std::vector<QPainterPath> SelectionRegions::markedOutlinesInView() const {
  std::vector<QPainterPath> out;
  if (!arraysAgree()) return out;
  for (std::size_t i = 0; i < photos_.size(); ++i)
    if (photos_[i] >= 0 && !paths_[i].isEmpty()) out.push_back(toView(paths_[i]));
  return out;
}

QPainterPath SelectionRegions::unmarkedOutlineInView() const {
  if (!arraysAgree()) return {};
  for (std::size_t i = 0; i < photos_.size(); ++i)
    if (photos_[i] < 0 && !paths_[i].isEmpty()) return toView(paths_[i]);
  return {};
}

// Where regions overlap, the one stored earlier wins.
int SelectionRegions::regionAt(QPointF viewPoint) const {
  if (!arraysAgree()) return -1;
  for (std::size_t i = 0; i < paths_.size(); ++i)
    if (toView(paths_[i]).contains(viewPoint)) return static_cast<int>(i);
  return -1;
}

namespace {

RegionMenuItem menuItem(const QString& title, const QString& action = {}) {
  RegionMenuItem item;
  item.title = title;
  item.action = action;
  return item;
}

}  // namespace

std::optional<std::vector<RegionMenuItem>> SelectionRegions::menuForPoint(QPointF viewPoint) {
  if (previewMode_ || paths_.empty() || !arraysAgree()) return std::nullopt;
  // The selection changes even when no menu follows: a click outside the regions sets it to -1,
  // and the actions then do nothing.
  indexSelectedRect_ = regionAt(viewPoint);
  if (indexSelectedRect_ < 0) return std::nullopt;
  std::vector<RegionMenuItem> items;
  RegionMenuItem mark = menuItem(localized(QStringLiteral("Mark selection as ghosted area")), QStringLiteral("markSelection"));
  RegionMenuItem remove = menuItem(localized(QStringLiteral("Remove selection")), QStringLiteral("removeSelection"));
  const int photo = photos_[static_cast<std::size_t>(indexSelectedRect_)];
  // An unmarked region can only be marked and a marked one only removed or given another photo;
  // quick mode leaves out the mark item because release has already marked the region.
  if (photo < 0) {
    remove.enabled = false;
    if (!quickSelectionMode_) items.push_back(mark);
    items.push_back(remove);
    return items;
  }
  mark.enabled = false;
  mark.checked = true;
  if (!quickSelectionMode_) items.push_back(mark);
  items.push_back(remove);
  RegionMenuItem separator;
  separator.separator = true;
  items.push_back(separator);
  RegionMenuItem another = menuItem(localized(QStringLiteral("Set another photo for selection")));
  for (std::size_t p = 0; p < orderedExposures_.size(); ++p) {
    const OrderedExposureEntry& entry = orderedExposures_[p];
    RegionMenuItem item = menuItem(evFormatted(entry.displayedEV), QStringLiteral("replacePhoto"));
    item.image = entry.sourcePhotoThumbnail;
    // The tag is the position in orderedExposures_, not the photo's index; replacePhoto translates
    // it. If entry 0 has indexOrderedEV 2, its item carries tag 0 and choosing it stores 2.
    item.tag = static_cast<int>(p);
    item.checked = entry.indexOrderedEV == photo;
    item.enabled = !item.checked;
    another.submenu.push_back(item);
  }
  items.push_back(another);
  return items;
}

void SelectionRegions::markSelection() {
  if (!designates(indexSelectedRect_) || !arraysAgree()) return;
  const QRectF box = paths_[static_cast<std::size_t>(indexSelectedRect_)].boundingRect();
  // Order is left, top, right, bottom with y upwards, in base-preview coordinates: a box at
  // (10,20), 30 wide and 40 high, gives 10, 60, 40, 20. The QByteArray copies the floats, so the
  // local array may go out of scope.
  const float coords[4] = {static_cast<float>(box.x()), static_cast<float>(box.y() + box.height()),
                           static_cast<float>(box.x() + box.width()), static_cast<float>(box.y())};
  NotificationCenter::defaultCenter().post(
      QStringLiteral("selectionMarked"), sender_,
      {{QStringLiteral("coordData"), QByteArray(reinterpret_cast<const char*>(coords), sizeof coords)},
       {QStringLiteral("areaMarked"), QStringLiteral("Yes")}});
}

void SelectionRegions::removeSelection() {
  if (!designates(indexSelectedRect_)) return;
  std::vector<int> photos = photos_;
  photos.erase(photos.begin() + indexSelectedRect_);
  // This method does not require the arrays to agree, so the outline is erased only if paths_
  // reaches that far.
  if (designates(indexSelectedRect_) && indexSelectedRect_ < static_cast<int>(paths_.size())) {
    std::vector<QPainterPath> paths = paths_;
    paths.erase(paths.begin() + indexSelectedRect_);
    paths_ = std::move(paths);
  }
  photos_ = std::move(photos);
  indexSelectedRect_ = -1;
  if (changed) changed();
  // "No" is posted only once the last region is gone.
  if (photos_.empty())
    NotificationCenter::defaultCenter().post(QStringLiteral("selectionMarked"), sender_,
                                             {{QStringLiteral("areaMarked"), QStringLiteral("No")}});
}

void SelectionRegions::replacePhoto(int tag) {
  if (tag < 0 || tag >= static_cast<int>(orderedExposures_.size()) || !designates(indexSelectedRect_)) return;
  std::vector<int> photos = photos_;
  photos[static_cast<std::size_t>(indexSelectedRect_)] = orderedExposures_[static_cast<std::size_t>(tag)].indexOrderedEV;
  photos_ = std::move(photos);
}

void SelectionRegions::setBestExposure(const QVariantMap& userInfo) {
  const auto it = userInfo.find(QStringLiteral("indexBestExposure"));
  // Without an index in the notification the middle entry is taken: 5 exposures give 2, 4 also
  // give 2.
  const int photo = it != userInfo.end() ? it->toInt() : static_cast<int>(orderedExposures_.size()) / 2;
  if (!designates(indexSelectedRect_)) return;
  std::vector<int> photos = photos_;
  photos[static_cast<std::size_t>(indexSelectedRect_)] = photo;
  photos_ = std::move(photos);
  if (changed) changed();
}

}  // namespace vt::app
