// The image view of a document window: draws the document's screen image scaled to the
// zoom level inside a scroll area, works out the zoom at which an image fits the screen,
// shows each scroll bar only when its axis overflows, and lets the user drag a rectangle
// over the image while holding Control (the crop command crops to it).
//
// Positions are kept in the view's own coordinates with the origin at its bottom-left
// corner and y upwards, one unit per point; at zoom z one image pixel spans z units.
#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QWidget>

namespace vt::app {

// The fit-to-screen zoom of an image of w × h pixels on a screen of screenW × screenH
// points: a landscape image (w / h as a float above 1) is limited to 0.667 of the screen's
// width, any other to 0.667 of its height; 1 when the image fits within the limit.
float fitToScreenZoom(double w, double h, double screenW, double screenH);

// Which scroll bars a view of size `view` needs in a scroll area whose inner size (without
// bars) is `area`: a bar on one axis when the view overflows it, counting the room the other
// bar takes once that one is shown.
struct ScrollBars {
  bool horizontal = false;
  bool vertical = false;
};
ScrollBars scrollBarsNeeded(QSize view, QSize area, int verticalBarWidth, int horizontalBarHeight);

// A finished Control-drag: the rectangle between the anchor and the last pointer position,
// measured from the top-left corner of the view's frame (x right, y down).
struct DragRectangle {
  QPointF origNew;
  float wNew = 0;
  float hNew = 0;
};
DragRectangle finishDrag(QPointF origPt, QPointF currentPt, QPointF frameOrigin, double frameHeight);

class VTImageView : public QWidget {
  Q_OBJECT
 public:
  explicit VTImageView(QWidget* parent = nullptr);

  // The image shown (the platform image view's image property).
  void setImage(const QImage& image);
  const QImage& image() const { return image_; }

  void setTailleImage(QSizeF size) { tailleImage_ = size; }
  QSizeF tailleImage() const { return tailleImage_; }
  // Sets the view's size to tailleImage × zoom and asks for a redraw.
  void appliqueTransform(float zoom);
  // The fit-to-screen zoom of tailleImage on the main screen's whole frame.
  float niveauZoomPourEcran() const;
  // Shows each scroll bar of the enclosing scroll area exactly when the view overflows the
  // area along that axis, the room of the other bar counted (scrollBarsNeeded).
  void validateScrollers();

  QPointF origNew() const { return origNew_; }
  QPointF sizeNew() const { return {wNew_, hNew_}; }
  // The drag in progress (tests read them): origPt (0, 0) means none.
  QPointF origPt() const { return origPt_; }
  QPointF currentPt() const { return currentPt_; }
  bool dessineRect() const { return dessineRect_; }

  QSize sizeHint() const override { return size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The scroll bars are decided as the view is shown, before its window's first drawing.
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPointF toViewPoint(QPointF widgetPos) const;  // widget (top-left, y down) to view coordinates

  QImage image_;
  QSizeF tailleImage_;
  QPointF origPt_;
  QPointF currentPt_;
  QPointF origNew_;
  float wNew_ = 0;
  float hNew_ = 0;
  bool dessineRect_ = false;
  bool tracking_ = false;  // a Control-mouse-down started a drag that has not been released
};

}  // namespace vt::app
