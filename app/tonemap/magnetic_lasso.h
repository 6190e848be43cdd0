// The magnetic lasso: the edge map of the base preview (from the median photo), the contrast
// thresholds it is computed with, the circle offsets the live snap searches, the live snap of
// one pointer position and the edge attachment of a completed outline. Masks use the
// SelectionMask layout; a point (x, y) of the base preview (y up) lies at column trunc(x) and
// row trunc(H − y). Plain C++ over QtGui paths; no reads outside the map held.
#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QPointF>

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "app/tonemap/ProcessUtils.h"

namespace vt::app::tonemap {

// The grey levels at 10 %, 20 % and 90 % of the pixels (p10 and p20 at least 1).
struct GreyPercentiles {
  int p10 = 0, p20 = 0, p90 = 0;
};
GreyPercentiles greyPercentiles(std::span<const std::uint8_t> grey);

// The three thresholds of the contrast pop-up (index 0 low, 1 medium, 2 high).
struct MagnetContrasts {
  int low = 0, medium = 0, high = 0;
  int forIndex(int index) const { return index == 0 ? low : (index == 2 ? high : medium); }
};
MagnetContrasts magnetContrastLevels(const GreyPercentiles& p);

// The edge map of W × H 8-bit photos (kMax of them one after another, spp samples): the photo
// at position kMax / 2 of `orderedPhotos` (photo 0 without an order or with an index out of
// range), smoothed and thresholded at the contrast of `contrastIndex`. Nothing when the photos
// are too short, memory runs out or the detector fails; *contrast is set when a map is made.
std::optional<vt::app::SelectionMask> calculateMagnetMask(std::span<const std::uint8_t> photos, int w, int h, int spp,
                                                           int kMax, std::span<const int> orderedPhotos,
                                                           int contrastIndex, int* contrast);

// The radius of the radius pop-up's index (0..4 → 10..50), or nothing for another index.
std::optional<int> magnetRadiusForIndex(int index);

// Entry r − 1 (r = 1..49): the integer offsets (dx, dy) of a circle of radius r, by increasing
// angle from 0 in steps of asin(1 / r), rounded half away from zero. Built once.
using CircleTable = std::vector<std::vector<std::pair<int, int>>>;
const CircleTable& circleCoordTable();

// The magnet map a view holds, with the size it was made for.
struct MagnetMap {
  std::span<const std::uint8_t> bits;
  int w = 0, h = 0;
  bool bitAt(int column, int row) const;  // false outside the map or past its bytes
};

// The live snap of the pointer `c` (view coordinates, zoom z, base height hReal): the mask cell
// (column, row) of the nearest edge within radius − 1 circles, or the pointer's cell clamped
// into the image. Without a map, the pointer's own cell.
QPoint snapToEdge(const MagnetMap& map, double hReal, QPointF c, float zoom, int radius);

// The completed outline (base-preview coordinates, ending with its closing line) rebuilt with
// points every 4 pixels pulled onto edges within `radius` along the normal of the outline; a
// vertex that finds no edge, or lands on the image border, near a corner moves to that corner.
// Without a map or with fewer than 2 elements, the outline as drawn.
QPainterPath attachOutline(const QPainterPath& outline, const MagnetMap& map, int radius);

}  // namespace vt::app::tonemap
