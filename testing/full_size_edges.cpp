/*
 * Judges the strips beyond the common area against the scene. One scale is taken from the common
 * area, then each edge block and its neighbour inside are measured with it, so an error that both
 * share does not count against the edge.
 */
#include "testing/full_size_edges.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "testing/hdr_fixtures.h"

namespace vt::testing {

FullSizeEdges full_size_edges(const std::vector<std::uint8_t>& merge, int w, int h, int cw, int ch,
                              const std::vector<std::uint8_t>& scene, int sceneW, int sceneX, int sceneY) {
  // Mean green of a block of an image whose pixel (x, y) stands at (ox + x, oy + y).
  const auto mean = [](const std::vector<std::uint8_t>& img, int iw, int ox, int oy, int x0, int y0, int x1, int y1) {
    double sum = 0.0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) sum += rgbe_value(img, iw, ox + x, oy + y, 1);
    return sum / ((x1 - x0) * (y1 - y0));
  };
  std::vector<double> ratios;
  for (int y = 0; y < ch; y += 4)
    for (int x = 0; x < cw; x += 4) {
      const double m = rgbe_value(merge, w, x, y, 1), s = rgbe_value(scene, sceneW, sceneX + x, sceneY + y, 1);
      if (m > 0 && s > 0) ratios.push_back(m / s);
    }
  // Without a positive pair of greens there is no scale, and the result reports 0 blocks.
  if (ratios.empty()) return {};
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
  const double scale = ratios[ratios.size() / 2];
  const auto stops_off = [&](int x0, int y0, int x1, int y1) {
    const double got = mean(merge, w, 0, 0, x0, y0, x1, y1);
    const double want = scale * mean(scene, sceneW, sceneX, sceneY, x0, y0, x1, y1);
    // The floor keeps the logarithm finite for a black block.
    return std::fabs(std::log2(std::max(got, 1e-12) / std::max(want, 1e-12)));
  };
  struct Block {
    int x0, y0, x1, y1;
  };
  const int ex = w - cw, ey = h - ch;
  std::vector<Block> blocks = {{cw, ch, w, h}};
  // Only whole 16-pixel blocks are taken: with ch = 100 six fit, and the last 4 rows are not
  // compared.
  for (int y = 0; y + 16 <= ch; y += 16) blocks.push_back({cw, y, w, y + 16});
  for (int x = 0; x + 16 <= cw; x += 16) blocks.push_back({x, ch, x + 16, h});
  FullSizeEdges e;
  e.blocks = static_cast<int>(blocks.size());
  for (const Block& b : blocks) {
    // The neighbour is the block moved inward by the strip's own width or height: with cw = 100
    // and w = 112, columns 100 to 111 are compared with 88 to 99. Only the corner moves both ways.
    const int sx = b.x0 == cw ? ex : 0, sy = b.y0 == ch ? ey : 0;
    const double edge = stops_off(b.x0, b.y0, b.x1, b.y1);
    const double beside = stops_off(b.x0 - sx, b.y0 - sy, b.x1 - sx, b.y1 - sy);
    // A NaN fails the comparison, so the negated form counts it as off.
    const bool off = !(edge < beside + 1.0);
    e.off += off;
    if (sx && sy) {
      e.cornerOff = off;
      e.cornerStops = edge;
      e.besideStops = beside;
    }
  }
  return e;
}

}  // namespace vt::testing
