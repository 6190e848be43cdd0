// Where the raw dialogs open: the top-left corner kept under TopLeftPreprocessingWindow, in
// the stored coordinates (origin at the bottom left of the main screen, y upwards).
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariantList>

#include <optional>

class QWidget;

namespace vt::app {

// The merge options dialog's top-left corner: centred horizontally on the visible area with
// its top edge at visible bottom + 0.75 × visible height + 0.25 × window height, unless
// `stored` holds [x, y] with x right of the visible area's left edge and y below its top.
QPointF preprocessingWindowTopLeft(const QRectF& visible, QSizeF window, const QVariantList& stored);
// The single-raw dialog's corner: the stored one when it holds at least two numbers.
std::optional<QPointF> storedTopLeft(const QVariantList& stored);

// A window's top-left corner as stored: [left edge, bottom edge + height] of its frame.
QVariantList windowTopLeftArray(QWidget* window);
// Moves a window so that its frame's top-left corner is at `topLeft` (stored coordinates).
void moveWindowTopLeft(QWidget* window, QPointF topLeft);

}  // namespace vt::app
