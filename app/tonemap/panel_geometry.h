// Layout rules of the tone-mapping settings panel as pure functions over rectangles in
// bottom-left, y-up coordinates (x, y of the lower-left corner, width, height): the height
// of each method's tab, the window's frame when a tab is shown, the help box's move, the
// window geometry restored at load and saved at close, and the typed preview zoom. The Qt
// window converts to its top-left coordinates once, through the screen-frame service.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QVariant>

#include <optional>

namespace vt::app::tonemap {

// The control whose frame ends a method's tab (10 points below it, 20 for Fusion/2
// images); nullptr for methods whose tab height is fixed (1, 12, 14 and any other).
const char* lowestControlOfTab(int method);

// Height of a method's tab frame. H: height of the tab view as laid out; lowestY: y of the
// method's lowest control within its tab (ignored for methods without one). Method 12 is
// 140; 14 and any unknown method keep H. Never negative.
double tabFrameHeight(int method, double H, double lowestY);

// The window frame after a tab of height tabHeight is shown (flavours 0 and 2): the window
// shrinks by the spare room (not below minHeight) or grows downwards within the room left
// above the visible frame's lower edge.
QRectF windowFrameForTab(const QRectF& window, double scrollViewHeight, double tabHeight, double minHeight,
                         const QRectF& visible);

// The move of the views below the help box when it opens or closes.
struct HelpBoxMove {
  double d = 0;           // how far the views below the box move (and the window grows)
  QRectF window;          // the new window frame
  double scrollLoss = 0;  // height the scroll view gives up when the growth was limited
};
// h: height of the help box; disclY: y of its disclosure triangle; isInit: the panel's
// first bulk update has not run yet (closing is then not limited by the minimum height).
HelpBoxMove helpBoxMove(bool open, const QRectF& window, double minHeight, double h, double disclY, bool isInit,
                        const QRectF& visible);

// Saved geometry as the preferences give it. Values of the wrong kind are absent.
struct SavedGeometry {
  std::optional<QPointF> topLeft;  // x and the upper edge's y
  std::optional<double> height;
  std::optional<double> width;  // flavour 1 only
};
// Reads saved values from what the preferences returned: a corner needs at least two
// finite numbers; a height or width must be a finite number.
SavedGeometry savedGeometryFrom(const QVariant& corner, const QVariant& height, const QVariant& width);

// The window frame restored at load. `window` is the frame as laid out; the result keeps
// its top-left corner at the restored corner. A saved dimension is used only when it fits
// the visible frame, raised to the window's minimum. The corner is pulled inside the
// visible frame so that the window's top edge and left edge are on screen.
QRectF restoredWindowFrame(int flavour, const QRectF& window, const QSizeF& minSize, const QRectF& visible,
                           const SavedGeometry& saved);

// The corner saved at close: [x, y + height].
QPointF savedTopLeft(const QRectF& window);

// Typed zoom of the preview: the value the preview gets and whether the field is rewritten
// with it; none when the typed value equals the current zoom.
struct TypedZoom {
  int percent = 100;
  bool rewriteField = false;
};
std::optional<TypedZoom> typedPreviewZoom(int typed, double currentZoom);

// Worker count for previews and processing from the stored MaxNumberOfCores.
int clampedWorkerCount(std::optional<int> stored);

}  // namespace vt::app::tonemap
