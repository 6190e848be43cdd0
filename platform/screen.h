// Screen frames in the coordinates the windows' positions are kept in: origin at the bottom
// left of the main screen, y upwards (Qt's own are top-left, y downwards).
#pragma once

#include <QMargins>
#include <QRect>
#include <QRectF>

#include <optional>
#include <utility>

class QWidget;

namespace vt::platform {

// The main screen's whole frame and the part left for windows (without panels and docks).
QRectF mainScreenFrame();
QRectF mainScreenVisibleFrame();
// A rectangle in Qt's global coordinates to bottom-left coordinates and back, given the
// main screen's frame in Qt's coordinates.
QRectF toBottomLeft(const QRectF& topLeftRect, const QRectF& screenFrameTopLeft);
QRectF toTopLeft(const QRectF& bottomLeftRect, const QRectF& screenFrameTopLeft);
// Tests give their own main screen: its frame and visible frame in Qt's coordinates
// (std::nullopt returns to the real screen).
void setScreenOverrideForTesting(std::optional<std::pair<QRect, QRect>> frameAndVisible);

// ---- Windows on a desktop, in Qt's coordinates -------------------------------------------
// A top-level window has two rectangles: its inner area (QWidget::geometry(): the menu bar's
// row and the content) and its frame, the inner area with the title bar and borders the
// window manager draws around it. A window is placed by its frame: its whole title bar must
// lie on the screen's available area, or it cannot be dragged.

// The main screen's available area (without panels and docks), in Qt's coordinates.
QRect availableArea();
// The title bar and borders around `window`: the window manager's, once it has drawn the
// window; before that those last seen on another window (none on the first).
QMargins frameMargins(const QWidget* window);
// The window's frame: its inner area with frameMargins() around it.
QRect frameOf(const QWidget* window);
// Sets the window's frame: its inner area becomes `frame` less frameMargins().
void setWindowFrame(QWidget* window, const QRect& frame);
// Moves the window's frame to `topLeft`; its size stays.
void moveWindowFrame(QWidget* window, QPoint topLeft);
// `frame` brought within `area`: no wider or taller than it, then moved by the least
// distance that puts it inside.
QRect frameWithin(const QRect& frame, const QRect& area);
// The frame of the next window of a cascade in `area` (frames in Qt's coordinates): the
// first at the area's top, right of `keepClear` (a window the cascade leaves in view; an
// empty rectangle for none) as far as the frame fits there; each next one a title bar's
// height lower than `previous` (the frame of the last window placed, while it is shown) and
// as far along, rightwards when the frames fit right of the first, else leftwards. A step
// that would leave the area starts that coordinate again from the first frame's.
QRect cascadeFrame(QSize frameSize, const QRect& area, const QRect& keepClear, const std::optional<QRect>& previous);
// Brings a shown or about-to-be-shown window onto the main screen's available area: its
// size limits are lowered to what the area holds (its content then scrolls inside it, where
// the content's own minimum does not fit) and its frame is moved inside the area.
void fitWindowOnScreen(QWidget* window);
// From now on every top-level window is brought onto the screen as it is shown, and once
// more after the events of that moment (the window manager's frame known, placements done);
// false stops it.
void keepWindowsOnScreen(bool keep = true);
// Centres `window`'s frame over `over`'s frame (over the available area when there is no
// `over` or it is hidden), brought within the available area.
void centreOver(QWidget* window, const QWidget* over);
// Places `window` beside `owner` on the available area: its frame to the right of the
// owner's, else to its left, below or above it, whichever covers the least of the owner
// once brought within the area (the first of those in that order on a tie).
void placeBeside(QWidget* window, const QWidget* owner);
// Shows `help`, a window of help pages, for `owner` (often a modal dialog): as a window of
// the owner's, so that a modal run of the owner leaves it working (it can be moved, closed
// and scrolled; Esc closes it alone), above the owner but not above every window, and
// opened beside the owner (where no side has room, where it covers the least of the
// owner's buttons and controls).
void showHelpWindow(QWidget* help, QWidget* owner);
// Tests give the title bar and borders of their own (std::nullopt: the window manager's; no
// margins: a window manager that has not framed any window yet).
void setFrameMarginsForTesting(std::optional<QMargins> margins);

}  // namespace vt::platform
