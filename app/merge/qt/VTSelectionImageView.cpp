/*
 * Draws the picture with the region outlines over it and turns left-button drags and menu choices
 * into calls on the region model. Paths stay in the model, and paintEvent reads them back at each
 * paint. Points going in pass through toModel and paths coming out through toWidget, both using
 * the current height. Repaints come from the model's changed callback, from drag and release
 * returning true, or from a menu action.
 */
#include "app/merge/qt/VTSelectionImageView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTransform>

#include <algorithm>

namespace vt::app {

VTSelectionImageView::VTSelectionImageView(QWidget* parent) : QWidget(parent), regions_(this) {
  regions_.changed = [this] { repaint(); };
  setObjectName(QStringLiteral("selectionImageView"));
}

void VTSelectionImageView::setImage(const QImage& image) {
  image_ = image;
  update();
}

// In a view 300 high, y = 100 becomes 200, and a drag to y = 400 is held at 300 and becomes 0.
QPointF VTSelectionImageView::toModel(QPointF p) const {
  // The lasso stays on the picture: points outside the view are brought back to its edge.
  const double x = std::clamp(p.x(), 0.0, static_cast<double>(width()));
  const double y = std::clamp(p.y(), 0.0, static_cast<double>(height()));
  return {x, height() - y};
}

// The matrix sends (x, y) to (x, height - y), the same flip as in toModel but without the
// clamping.
QPainterPath VTSelectionImageView::toWidget(const QPainterPath& path) const {
  return QTransform(1, 0, 0, -1, 0, height()).map(path);
}

void VTSelectionImageView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!image_.isNull()) painter.drawImage(rect(), image_);
  if (regions_.previewMode()) return;
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPen dashed(Qt::white);
  // Dash lengths count in pen widths, so this pen of width 1 draws four pixels and skips four.
  dashed.setDashPattern({4, 4});
  painter.setPen(dashed);
  if (regions_.lassoState() == SelectionRegions::kDrawing && !regions_.currentLasso().isEmpty())
    painter.drawPath(toWidget(regions_.currentLasso()));
  // A finished lasso that is not marked yet stays on screen, dashed, until it is marked,
  // removed or replaced by the next lasso.
  const QPainterPath unmarked = regions_.unmarkedOutlineInView();
  if (!unmarked.isEmpty()) painter.drawPath(toWidget(unmarked));
  // A fresh pen drops the dash pattern, so marked outlines come out solid.
  painter.setPen(QPen(Qt::white));
  for (const QPainterPath& outline : regions_.markedOutlinesInView()) painter.drawPath(toWidget(outline));
}

void VTSelectionImageView::mousePressEvent(QMouseEvent* event) {
  // A press hands no point to the model; the first one arrives with the first move, so a plain
  // click adds nothing to a lasso.
  tracking_ = event->button() == Qt::LeftButton && !regions_.previewMode();
  event->accept();
}

void VTSelectionImageView::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) return;
  if (regions_.drag(toModel(event->position()))) repaint();
}

void VTSelectionImageView::mouseReleaseEvent(QMouseEvent* event) {
  if (!tracking_ || event->button() != Qt::LeftButton) return;
  tracking_ = false;
  if (regions_.release()) repaint();
}

QMenu* VTSelectionImageView::menuForPosition(QPoint pos) {
  const std::optional<std::vector<RegionMenuItem>> items = regions_.menuForPoint(toModel(pos));
  if (!items) return nullptr;
  auto* menu = new QMenu(QStringLiteral("Contextual Menu"));
  menu->setObjectName(QStringLiteral("Contextual Menu"));
  // A lambda cannot name itself, so it receives itself as the last argument to recurse into
  // submenus. Each submenu is a child of its menu and is deleted with it.
  auto addItems = [this](QMenu* into, const std::vector<RegionMenuItem>& list, auto& self) -> void {
    for (const RegionMenuItem& item : list) {
      if (item.separator) {
        into->addSeparator();
        continue;
      }
      if (!item.submenu.empty()) {
        QMenu* sub = into->addMenu(item.title);
        self(sub, item.submenu, self);
        continue;
      }
      QAction* action = into->addAction(item.title);
      action->setEnabled(item.enabled);
      // Qt ignores setChecked on an action that is not checkable, so this has to come first.
      action->setCheckable(item.checked);
      action->setChecked(item.checked);
      if (!item.image.isNull()) action->setIcon(QIcon(QPixmap::fromImage(item.image)));
      // Copied because the item list is gone by the time an action fires.
      const QString name = item.action;
      const int tag = item.tag;
      connect(action, &QAction::triggered, this, [this, name, tag] {
        if (name == QLatin1String("markSelection")) regions_.markSelection();
        else if (name == QLatin1String("removeSelection")) regions_.removeSelection();
        else if (name == QLatin1String("replacePhoto")) regions_.replacePhoto(tag);
        repaint();
      });
    }
  };
  addItems(menu, *items, addItems);
  return menu;
}

void VTSelectionImageView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = menuForPosition(event->pos());
  if (!menu) return;
  // exec returns once the menu has closed and the chosen action has run, so the menu can be
  // deleted right after.
  menu->exec(event->globalPos());
  delete menu;
}

}  // namespace vt::app
