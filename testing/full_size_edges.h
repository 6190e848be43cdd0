// How a merge of a stack aligned at full size shows the scene at its edges, beyond the area
// that every photo covers.
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing {

struct FullSizeEdges {
  int blocks = 0;           // edge blocks, the corner block included
  int off = 0;              // those a stop or more further off the scene than the block beside them
  bool cornerOff = false;   // the corner block is among them
  double cornerStops = 0;   // how far the corner block is off the scene, in stops
  double besideStops = 0;   // and the block beside it inside the common area
};

// `merge` is an RgbeImage of w × h pixels whose common area is its top-left cw × ch pixels,
// and whose pixel (x, y) shows what the RgbeImage `scene` (sceneW wide) shows at
// (sceneX + x, sceneY + y). The merge is scaled to the scene by the median ratio of their
// greens over the common area. Blocks of 16 pixels along the right and the bottom edge beyond
// the common area, and the corner block, are each compared with the block just inside the
// common area beside them by how far their mean green is off the scene.
FullSizeEdges full_size_edges(const std::vector<std::uint8_t>& merge, int w, int h, int cw, int ch,
                              const std::vector<std::uint8_t>& scene, int sceneW, int sceneX, int sceneY);

}  // namespace vt::testing
