// The view that shows the live preview: the rendered picture at its displayed size, the
// loupe square (dashed 4/4 in the outline grey), the click status with the clicked point,
// the magnifier cursor or the crosshair. Qt's event positions (origin top left) are turned
// once into preview coordinates (origin bottom left; the view lies in its scroll view, so
// scrolling is included) before they reach the controller. Region drawing on the same view
// belongs to region selection.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>

namespace vt::app::tonemap {

class VTPreview : public QWidget {
  Q_OBJECT
 public:
  explicit VTPreview(QWidget* parent = nullptr);
  ~VTPreview() override;

  // The picture, shown scaled to the view's size (previewW × previewH).
  void setImage(const QImage& image);
  const QImage& image() const { return image_; }
  void setBasePreviewSize(int w, int h) { baseW_ = w, baseH_ = h; }
  int basePreviewW() const { return baseW_; }
  int basePreviewH() const { return baseH_; }
  void setPreviewZoom(double zoom) { zoom_ = zoom; }
  double previewZoom() const { return zoom_; }

  // The loupe square in preview coordinates.
  void setLoupeRect(const QRectF& r) { loupeRect_ = r; }
  QRectF loupeRect() const { return loupeRect_; }
  void setShowLoupe(bool on) { showLoupe_ = on; }
  bool showLoupe() const { return showLoupe_; }
  void setCouleurTrait(int grey) { couleurTrait_ = grey; }
  int couleurTrait() const { return couleurTrait_; }

  // Above 0 after a click outside selection mode; the point is in preview coordinates.
  int previewClickedStatus() const { return clicked_; }
  void setPreviewClicked(int status) { clicked_ = status; }
  QPointF clickedPoint() const { return clickedPoint_; }

  void setSelectionMode(bool on);
  void setShowMagnifCursor(bool on);
  bool showsMagnifCursor() const { return magnifier_; }

  // Preview coordinates of a position in the view.
  QPointF toPreviewPoint(const QPointF& viewPos) const { return {viewPos.x(), height() - viewPos.y()}; }

  // The controller's handler of a click, in preview coordinates (the pointer's moves reach
  // the controller from the window, WindowPointerMoves).
  std::function<void(QPointF)> onMouseDown;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QImage image_;
  int baseW_ = 0, baseH_ = 0;
  double zoom_ = 1.0;
  QRectF loupeRect_;
  bool showLoupe_ = false;
  int couleurTrait_ = 255;
  int clicked_ = 0;
  QPointF clickedPoint_;
  bool selection_ = false;
  bool magnifier_ = false;
};

}  // namespace vt::app::tonemap
