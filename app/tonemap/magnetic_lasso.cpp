/*
 * Builds a bit mask of the strong edges in one photo and pulls pointer positions and finished
 * outlines onto them. Percentiles of the smoothed grey image give three thresholds, and the chosen
 * one makes the mask. Both snapping functions test a MagnetMap through bitAt, so cells outside the
 * image count as no edge. Points arrive with y up while rows count down from the top: each
 * function flips y on the way in, and attachOutline flips it back for its result.
 */
#include "app/tonemap/magnetic_lasso.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "foundation/masks.h"

namespace vt::app::tonemap {

// Takes the first level whose running total reaches each share. p10 and p20 start at level 1
// because magnetContrastLevels divides by them. For 100 black pixels level 0 already holds all
// 100, so p90 is 0 but p10 and p20 are 1.
GreyPercentiles greyPercentiles(std::span<const std::uint8_t> grey) {
  std::uint64_t histo[256] = {};
  for (std::uint8_t v : grey) ++histo[v];
  const auto n = static_cast<double>(grey.size());
  const auto t10 = static_cast<std::uint64_t>(0.1 * n), t20 = static_cast<std::uint64_t>(0.2 * n),
             t90 = static_cast<std::uint64_t>(0.9 * n);
  GreyPercentiles p{-1, -1, -1};
  std::uint64_t count = 0;
  for (int level = 0; level < 256; ++level) {
    count += histo[level];
    if (level >= 1 && p.p10 < 0 && count >= t10) p.p10 = level;
    if (level >= 1 && p.p20 < 0 && count >= t20) p.p20 = level;
    if (p.p90 < 0 && count >= t90) p.p90 = level;
  }
  if (p.p10 < 0) p.p10 = 255;
  if (p.p20 < 0) p.p20 = 255;
  if (p.p90 < 0) p.p90 = 255;
  return p;
}

MagnetContrasts magnetContrastLevels(const GreyPercentiles& p) {
  const float A = static_cast<float>(p.p90) / static_cast<float>(p.p20);
  const float B = static_cast<float>(p.p20) / static_cast<float>(p.p10);
  // Converting a float outside int's range is undefined, so ratios are limited first; infinity and
  // NaN become 1000000.
  const auto toInt = [](float v) { return std::isfinite(v) ? static_cast<int>(std::clamp(v, -1e6f, 1e6f)) : 1000000; };
  MagnetContrasts c;
  c.low = toInt(std::ceil(std::min(A, B)));
  c.medium = toInt(std::ceil(std::max(A, B)));
  c.high = toInt(std::ceil(static_cast<float>(p.p90) / static_cast<float>(p.p10)));
  // Keeps the choices apart when ratios coincide: percentiles 10, 30, 90 give 3 and 3, so low
  // drops to 2. A low of 1 stays, so this step never reaches 0.
  if (c.low == c.medium && c.low >= 2) --c.low;
  if (c.high == c.medium) ++c.high;
  return c;
}

std::optional<SelectionMask> calculateMagnetMask(std::span<const std::uint8_t> photos, int w, int h, int spp, int kMax,
                                                 std::span<const int> orderedPhotos, int contrastIndex, int* contrast) {
  if (w < 1 || h < 1 || spp < 1 || kMax < 1) return std::nullopt;
  const std::uint64_t n = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  int index = 0;
  if (kMax >= 2 && !orderedPhotos.empty()) {
    const std::size_t at = static_cast<std::size_t>(kMax / 2);
    if (at < orderedPhotos.size() && orderedPhotos[at] >= 0 && orderedPhotos[at] < kMax) index = orderedPhotos[at];
  }
  const std::uint64_t photoBytes = n * static_cast<std::uint64_t>(spp);
  // Bytes are needed only up to the end of the chosen photo. With three photos and the order 1, 2,
  // 0, position 1 picks photo 2, so all three must be there.
  if (photos.size() < (static_cast<std::uint64_t>(index) + 1) * photoBytes) return std::nullopt;
  try {
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(n), 0);
    // Its result is not tested: an image with a side of 40 or less stays black.
    vt::smooth_image(w, h, spp, 0, photos.data() + static_cast<std::uint64_t>(index) * photoBytes, grey.data());
    const MagnetContrasts levels = magnetContrastLevels(greyPercentiles(grey));
    const int threshold = levels.forIndex(contrastIndex);
    SelectionMask mask(static_cast<std::size_t>(n / 8 + 1), 0);
    if (vt::thresholded_gradient_mask(threshold, w, h, grey.data(), mask.data()) <= 0) return std::nullopt;
    if (contrast) *contrast = threshold;
    return mask;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<int> magnetRadiusForIndex(int index) {
  if (index < 0 || index > 4) return std::nullopt;
  return 10 * (index + 1);
}

const CircleTable& circleCoordTable() {
  static const CircleTable table = [] {
    CircleTable t;
    for (int r = 1; r <= 49; ++r) {
      std::vector<std::pair<int, int>> circle;
      // Puts neighbouring points about a pixel apart: radius 1 gets 4 points, radius 10 gets 63.
      // Their order decides which edge cell snapToEdge picks on a circle.
      const double step = std::asin(1.0 / r);
      for (double a = 0; a < 6.283185307179586; a += step)
        circle.emplace_back(static_cast<int>(std::round(r * std::cos(a))), static_cast<int>(std::round(r * std::sin(a))));
      t.push_back(std::move(circle));
    }
    return t;
  }();
  return table;
}

bool MagnetMap::bitAt(int column, int row) const {
  if (column < 0 || row < 0 || column >= w || row >= h) return false;
  // Rows follow each other without padding, highest bit first: width 60, column 30, row 20 is bit
  // 1230, so byte 153, mask 0x02.
  const std::uint64_t i = static_cast<std::uint64_t>(row) * static_cast<std::uint64_t>(w) + static_cast<std::uint64_t>(column);
  return i / 8 < bits.size() && (bits[static_cast<std::size_t>(i / 8)] & (0x80u >> (i % 8)));
}

namespace {

bool hasMap(const MagnetMap& m) {
  // The division rounds down, so up to 7 final cells may lack a byte; bitAt reports those as no
  // edge.
  return m.w > 0 && m.h > 0 && m.bits.size() >= static_cast<std::uint64_t>(m.w) * static_cast<std::uint64_t>(m.h) / 8;
}

int truncated(double v) { return static_cast<int>(std::clamp(v, -1e9, 1e9)); }

}  // namespace

QPoint snapToEdge(const MagnetMap& map, double hReal, QPointF c, float zoom, int radius) {
  const double z = zoom > 0 ? zoom : 1.0;
  const int x0 = truncated(c.x() / z);
  const int y0 = truncated(hReal - c.y() / z);
  if (!hasMap(map)) return {x0, y0};
  const int px = x0 < 0 ? 0 : (x0 < map.w ? x0 : map.w - 1);
  const int py = y0 < 0 ? 0 : (y0 < map.h ? y0 : map.h - 1);
  if (map.bitAt(px, py)) return {x0, y0};
  const CircleTable& circles = circleCoordTable();
  // Circles are tried from the smallest outwards: from column 27, an edge at column 30 is met at
  // radius 3. A radius of 1 or less searches none.
  const int last = std::min(radius - 1, static_cast<int>(circles.size()));
  for (int r = 1; r <= last; ++r)
    for (const auto& [dx, dy] : circles[static_cast<std::size_t>(r - 1)])
      if (map.bitAt(px + dx, py + dy)) return {px + dx, py + dy};
  return {px, py};
}

QPainterPath attachOutline(const QPainterPath& outline, const MagnetMap& map, int radius) {
  const int count = outline.elementCount();
  if (count < 2 || !hasMap(map)) return outline;
  const int W = map.w, H = map.h, R = radius;
  const auto clampCol = [W](int c) { return c < 0 ? 0 : (c > W - 1 ? W - 1 : c); };
  const auto clampRow = [H](int r) { return r < 0 ? 0 : (r > H - 1 ? H - 1 : r); };
  // The edge along direction d's normal from (x, y): the cell found, or the start cell.
  const auto search = [&](double x, double y, float d, bool* found) {
    const int c0 = truncated(x), r0 = truncated(H - y);
    *found = true;
    if (map.bitAt(clampCol(c0), clampRow(r0))) return QPoint(c0, r0);
    // Steps out at right angles to d, trying the left of the direction of travel before the right
    // at each distance. Clamping makes a search that leaves the image go on along its border
    // cells.
    const float s = std::sin(d), co = std::cos(d);
    for (int r = 1; r < R; ++r) {
      const int lc = clampCol(truncated(c0 - r * s)), lr = clampRow(truncated(r0 - r * co));
      if (map.bitAt(lc, lr)) return QPoint(lc, lr);
      const int rc = clampCol(truncated(c0 + r * s)), rr = clampRow(truncated(r0 + r * co));
      if (map.bitAt(rc, rr)) return QPoint(rc, rr);
    }
    *found = false;
    return QPoint(c0, r0);
  };

  QPainterPath out;
  bool started = false;
  QPointF first;
  // A closed outline ends on its first point, so the element before the last gives the direction
  // into element 0. The pass with i = 0 only sets that angle.
  QPointF prev = outline.elementAt(count - 2);
  float a = 0, aPrev = 0;
  const float pi = 3.14159265358979f;
  for (int i = 0; i < count; ++i) {
    const QPointF cur = outline.elementAt(i);
    const double dx = cur.x() - prev.x(), dy = cur.y() - prev.y();
    const int tdx = truncated(std::fabs(dx)), tdy = truncated(std::fabs(dy));
    // prev stays where it was, so moves of less than a pixel add up until they count.
    if (i >= 1 && tdx == 0 && tdy == 0) continue;
    const int len = truncated(std::sqrt(static_cast<double>(tdx) * tdx + static_cast<double>(tdy) * tdy));
    int steps = 0;
    // Samples stop short of cur, where the next segment starts: length 9 gives offsets 0, 4 and 8,
    // length 8 gives 0 and 4. Up to length 4 the previous angle is kept.
    if (len > 4) {
      steps = (len - 1) / 4;
      if (tdx != 0 && tdy != 0) a = static_cast<float>(std::atan2(dy, dx));
      else if (tdy == 0) a = dx > 0 ? 0.0f : -pi;
      else a = dy > 0 ? pi / 2 : -pi / 2;
    }
    if (i >= 1) {
      for (int k = 0; k <= steps; ++k) {
        double x = prev.x(), y = prev.y();
        float d = (a + aPrev) / 2;
        if (k >= 1) {
          x += 4.0f * k * std::cos(a);
          y += 4.0f * k * std::sin(a);
          d = a;
        }
        bool found = false;
        QPoint p = search(x, y, d, &found);
        if (k == 0) {
          const bool border = p.x() == 0 || p.x() == W - 1 || p.y() == 0 || p.y() == H - 1;
          // Nearness is measured from the vertex as drawn, not from its snapped cell: with R = 30,
          // column 5, row 5 goes to (0, 0). A border hit far from the corners stays.
          if (!found || border) {
            const int vc = truncated(x), vr = truncated(H - y);
            if (vc < R && vr < R) p = {0, 0};
            else if (vc < R && vr >= H - R) p = {0, H - 1};
            else if (vc >= W - R && vr < R) p = {W - 1, 0};
            else if (vc >= W - R && vr >= H - R) p = {W - 1, H - 1};
          }
        }
        const QPointF pt(p.x(), H - p.y());
        if (!started) {
          // The snapped start of the outline (the first kept point when element 1 coincided).
          out.moveTo(pt);
          first = pt;
          started = true;
        } else if (i == count - 1 && k == steps) {
          // The last sample gives way to the snapped start, so the path closes exactly.
          out.lineTo(first);
        } else {
          out.lineTo(pt);
        }
      }
    }
    prev = cur;
    aPrev = a;
  }
  return started ? out : outline;
}

}  // namespace vt::app::tonemap
