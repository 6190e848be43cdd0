// The image view of the deghosting dialog: shows the merged preview scaled to the view's size
// and lets the user draw regions with a lasso (press, drag, release) and mark, remove or
// reassign them through a contextual menu. The regions live in a SelectionRegions model; this
// widget converts Qt's top-left coordinates to the model's bottom-left ones at its edge.
#pragma once

#include <QImage>
#include <QWidget>

#include "app/merge/qt/selection_regions.h"

class QMenu;

namespace vt::app {

class VTSelectionImageView : public QWidget {
  Q_OBJECT
 public:
  explicit VTSelectionImageView(QWidget* parent = nullptr);

  SelectionRegions& regions() { return regions_; }
  const SelectionRegions& regions() const { return regions_; }

  // The picture, drawn scaled to the whole view.
  void setImage(const QImage& image);
  const QImage& image() const { return image_; }

  // The menu a right-click at `pos` (widget coordinates) would show, built as a QMenu whose
  // actions call the model; nullptr when no menu is shown. The caller owns it.
  QMenu* menuForPosition(QPoint pos);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QPointF toModel(QPointF widgetPoint) const;
  QPainterPath toWidget(const QPainterPath& modelPath) const;

  SelectionRegions regions_;
  QImage image_;
  bool tracking_ = false;
};

}  // namespace vt::app
