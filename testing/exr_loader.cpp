/*
 * Decodes an OpenEXR file into interleaved floats and repacks such an image as RGBE bytes.
 * Standard exceptions become a false return with a message, and the image is filled only after the
 * pixels have been read.
 */
#include "testing/exr_loader.h"

#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfRgbaFile.h>

#include <cmath>
#include <exception>

#include "foundation/records.h"

namespace vt::testing {

bool load_exr(const std::string& path, ExrImage* out, std::string* error) {
  try {
    Imf::RgbaInputFile file(path.c_str());
    const Imath::Box2i dw = file.dataWindow();
    const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
    // The limit of 2^28 pixels, such as 16384 x 16384, is tested before the buffer is allocated.
    if (w < 1 || h < 1 || static_cast<long long>(w) * h > (1LL << 28)) {
      if (error) *error = "bad size";
      return false;
    }
    Imf::Array2D<Imf::Rgba> px(h, w);
    // The library adds x + y * w in file coordinates to this base, so it is shifted back until the
    // window's first pixel lands on px[0][0]: an origin of (10, 5) at width 100 shifts it by 510.
    file.setFrameBuffer(&px[0][0] - dw.min.x - static_cast<long>(dw.min.y) * w, 1, w);
    file.readPixels(dw.min.y, dw.max.y);
    out->width = w;
    out->height = h;
    out->rgb.resize(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float* d = &out->rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        d[0] = px[y][x].r;
        d[1] = px[y][x].g;
        d[2] = px[y][x].b;
      }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

std::vector<std::uint8_t> exr_to_rgbe(const ExrImage& img) {
  const std::size_t w = static_cast<std::size_t>(img.width);
  std::vector<std::uint8_t> rgbe(rgbe_size(img.width, img.height));
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const float* s = &img.rgb[(y * w + x) * 3];
      std::uint8_t p[4];
      rgbe_encode_clamped(s[0], s[1], s[2], p);
      // Each row is four runs of w bytes: at width 100, component 2 of pixel 7 is byte 207.
      std::uint8_t* row = &rgbe[4 * w * y];
      for (int c = 0; c < 4; ++c) row[c * w + x] = p[c];
    }
  return rgbe;
}

}  // namespace vt::testing
