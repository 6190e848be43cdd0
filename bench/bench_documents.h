// The picture the live preview, preset thumbnail and region benchmarks run on: a large
// RgbeImage with smooth structure and the reduced photos a merged document keeps of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/resample.h"

namespace vt::bench {

// An RgbeImage of w × h (each row: runs of R, G, B and exponents) with smooth gradients.
inline std::vector<std::uint8_t> hdrImage(int w, int h) {
  std::vector<std::uint8_t> hdr(4ull * w * h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = hdr.data() + 4ull * w * y;
    for (int x = 0; x < w; ++x) {
      row[x] = static_cast<std::uint8_t>(128 + (x / 7 + y / 5) % 128);
      row[w + x] = static_cast<std::uint8_t>(128 + (x / 3) % 128);
      row[2 * w + x] = static_cast<std::uint8_t>(128 + (y / 9) % 128);
      row[3 * w + x] = static_cast<std::uint8_t>(120 + (x * 16) / w);
    }
  }
  return hdr;
}

// `photos` 8-bit photos at the reduced size a merged document of w × h keeps them (the level
// for 1024), filled with a fixed pattern.
inline std::vector<std::uint8_t> reducedPhotos(int w, int h, int photos) {
  int lw = 0, lh = 0;
  vt::levelForTargetDim(1024, w, h, &lw, &lh);
  std::vector<std::uint8_t> reduced(static_cast<std::size_t>(photos) * lw * lh * 3);
  for (std::size_t i = 0; i < reduced.size(); ++i) reduced[i] = static_cast<std::uint8_t>((i * 7 / 3) % 251);
  return reduced;
}

}  // namespace vt::bench
