// Screen frames in the coordinates the windows' positions are kept in: origin at the bottom
// left of the main screen, y upwards (Qt's own are top-left, y downwards).
#pragma once

#include <QRect>
#include <QRectF>

#include <optional>
#include <utility>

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

}  // namespace vt::platform
