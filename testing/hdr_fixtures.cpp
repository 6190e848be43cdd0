/*
 * Builds and reads RGBE images whose rows are planar: w bytes each of R, G and B, then w shared
 * exponents. make_rgbe and rgbe_value must agree on this layout.
 */
#include "testing/hdr_fixtures.h"

#include <cstddef>

#include "foundation/records.h"

namespace vt::testing {

std::vector<std::uint8_t> make_rgbe(int w, int h,
                                    const std::function<void(int, int, float*)>& rgb) {
  const std::size_t W = static_cast<std::size_t>(w);
  std::vector<std::uint8_t> img(rgbe_size(w, h));
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = img.data() + 4 * W * static_cast<std::size_t>(y);
    for (int x = 0; x < w; ++x) {
      // Channels that the callback leaves unset count as 0.
      float v[3] = {0, 0, 0};
      rgb(x, y, v);
      std::uint8_t px[4];
      rgbe_encode_clamped(v[0], v[1], v[2], px);
      for (std::size_t c = 0; c < 4; ++c) row[c * W + static_cast<std::size_t>(x)] = px[c];
    }
  }
  return img;
}

float rgbe_value(const std::vector<std::uint8_t>& img, int w, int x, int y, int c) {
  const std::size_t W = static_cast<std::size_t>(w);
  const std::uint8_t* row = img.data() + 4 * W * static_cast<std::size_t>(y);
  // The three colours share one exponent: with w = 100, green of pixel 7 is decoded from bytes 107
  // and 307 of the row.
  return rgbe_decode(row[static_cast<std::size_t>(c) * W + static_cast<std::size_t>(x)],
                     row[3 * W + static_cast<std::size_t>(x)]);
}

}  // namespace vt::testing
