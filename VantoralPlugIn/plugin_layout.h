// Layout rules of the plug-in's window as plain functions over rectangles: the preview area
// on resize and zoom, the buttons under it, the settings scroller, the setting boxes, the
// fixed margins of the other controls and the window frame restored from the host's store.
// Unless a comment says otherwise, rectangles are in the window's own coordinates (origin at
// the top left of its content, y downwards); the stored frame is in screen coordinates with
// the origin at the bottom left of the main screen, y upwards (platform/screen.h).
#pragma once

#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QVariant>

#include <optional>
#include <vector>

namespace vt::plugin {

// ---------------------------------------------------------------- preview area

struct PreviewAreaInput {
  QRectF initArea;           // the preview area as the window definition places it
  QSizeF initWindow;         // the window's size as the definition gives it
  QSizeF initMinSize;        // and its minimum size
  QSizeF window;             // the window's size now
  QSizeF image;              // the preview image's size
  double hiddenColumn = 0;   // the thumbnail column's width while it is hidden, else 0
  double scrollBar = 0;      // the thickness of the area's scroll bars
};

struct PreviewAreaLayout {
  QRectF area;
  QSizeF minSize;
};

// The preview area fitted to the window: growth beyond the initial window goes to the area
// up to the image's size, the rest centres it; an image smaller than the initial area gets
// an area of its own size, centred in the room. The minimum width grows by how far the
// area's right edge lies beyond the initial one, and drops by the hidden column's width
// (the window is that much narrower while the column is hidden). An image longer than the
// area on one axis brings a scroll bar across the other: where the room allows, the area grows
// by the bar's thickness on that axis, so that the bar does not cover the picture of a thin
// image (2000 × 10 keeps its 10 rows in view above the bar).
PreviewAreaLayout adjustScrollPreview(const PreviewAreaInput& in);

struct PreviewButtonsInput {
  QRectF initArea;
  QSizeF initWindow;
  QSizeF window;
  double hiddenColumn = 0;
  double chkPreviewWidth = 0, txtRefreshWidth = 0;
  double zoomPlusX = 0, zoomMinusX = 0;  // where the zoom buttons are now
  QRectF showThumbs;                     // the column's check box now
  double showThumbsRightMargin = 0;      // its recorded margin to the right reference
  double rightReference = 0;             // the column's x when shown, else the content width
};

struct PreviewButtonsLayout {
  double chkPreviewX = 0, txtRefreshX = 0, zoomPlusX = 0, zoomMinusX = 0;
  std::optional<double> showThumbsX;  // none: the check box stays
};

// The buttons under the preview follow its centre as the window grows (by half the growth);
// the column's check box keeps its margin to the column (or the window's right edge).
PreviewButtonsLayout repositionButtons(const PreviewButtonsInput& in);

// ---------------------------------------------------------------- fixed margins

// How a control follows the window's size: its left or top margin may stretch (the control
// stays at the right or bottom edge) and its width or height may stretch.
enum Autoresize : unsigned {
  kFixed = 0,
  kMoveRight = 1,   // flexible left margin
  kMoveDown = 2,    // flexible top margin
  kGrowWidth = 4,
  kGrowHeight = 8,
};

// The frame of a control laid out at `initial` in a window of `initWindow` size, now that
// the window is `window` large.
QRect autoresizedFrame(const QRect& initial, const QSize& initWindow, const QSize& window, unsigned mask);

// ---------------------------------------------------------------- settings scroller

enum class ScrollerControlKind { Slider, TextField, Other };

struct ScrollerControl {
  ScrollerControlKind kind = ScrollerControlKind::Other;
  QRect frame;
  bool inBox = false;  // a child of a box in the tab, rather than of the tab itself
};

struct ScrollerFit {
  std::vector<QRect> frames;  // one per control, in order
  bool alreadyFitted = false;  // a slider of the tab had the target width: nothing more to do
};

// Narrows (scroller on) or widens (off) the settings by the scroller's width S: sliders get
// initSliderWidth - S or initSliderWidth; value fields at x >= initTextboxX - S move to
// initTextboxX - S or initTextboxX; fields further left stay. Stops at the first slider met
// directly in the tab that already has the target width (the layout is already right).
ScrollerFit fitControlsForScroller(bool scroller, int S, int initSliderWidth, int initTextboxX,
                                   const std::vector<ScrollerControl>& controls);

// Widths of the box buttons (Additional, Advanced) and of the lighting box with and without
// the scroller; the lighting buttons move left by S when it comes, right when it goes.
int buttonSectionWidth(bool scroller, int S, int initWidth);
int lightingBoxWidth(bool scroller, int S, int initWidth);
int lightingButtonShift(bool scroller, int S);

// ---------------------------------------------------------------- setting boxes

// A setting box of height h opens or closes: the tab view grows or shrinks by h (its top
// stays), and the controls below the box move by controlsBelowDy.
struct BoxToggle {
  QRect tabFrame;
  int controlsBelowDy = 0;
};
BoxToggle boxToggle(bool open, const QRect& tabFrame, int boxHeight);

// Whether the settings scroller must come (true) or go (false), none when it stays as it is.
std::optional<bool> scrollerChange(int tabHeight, int scrollHeight, bool hasScroller);

// ---------------------------------------------------------------- stored frame and boxes

// The stored "HDRToneMappingWindow": four finite numbers (x, y, width, height); anything
// else (another type, too few values, a value that is no number) is none.
std::optional<QRectF> storedWindowFrame(const QVariant& stored);

// The frame a stored one opens at (screen coordinates, y upwards): at least the minimum
// size; x not left of the visible frame and y not above its top. A frame that would lie
// wholly or partly beyond the visible frame's right or bottom edge, or whose top would be
// above the visible top, is pulled inside as far as its size allows, so the window can
// always be reached.
QRectF restoredWindowFrame(const QRectF& stored, const QSizeF& minSize, const QRectF& visible);

// The stored "TMSettingsDialogBoxes": 1 = open, per box; a missing or mistyped entry (or a
// value that is no dictionary) is none.
struct StoredBoxStates {
  std::optional<bool> additional, advanced, help;
};
StoredBoxStates storedBoxStates(const QVariant& stored);

}  // namespace vt::plugin
