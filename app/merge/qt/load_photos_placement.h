// Where the "Load Bracketed Photos" window goes: a pure rule over the main screen's visible
// frame and the window's frame (bottom-left origin, y up), and the stored top-left point.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QVariantList>

namespace vt::app {

// The default top-left point (x centred, top a quarter of the window's height above three
// quarters of the visible height), or the stored point (two numbers) when it lies right of
// the visible left edge and below the visible top. Single-precision like the stored values.
QPointF loadPhotosTopLeft(const QRectF& visible, const QRectF& frame, const QVariantList& stored);

}  // namespace vt::app
