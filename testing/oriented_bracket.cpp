#include "testing/oriented_bracket.h"

#include <jpeglib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <memory>

#include "testing/metadata_bytes.h"

namespace vt::testing {

namespace {

// The EXIF block of one photo: the orientation in IFD0, exposure time, f-number and ISO in
// the EXIF directory.
std::string exif_block(int orientation, int den) {
  TiffBuilder t(false);
  const int ifd0 = t.add_ifd();
  const int exif = t.add_ifd();
  t.short_entry(ifd0, 274, static_cast<std::uint16_t>(orientation));
  t.pointer(ifd0, 34665, exif);
  t.rational_entry(exif, 33434, 1, den);
  t.rational_entry(exif, 33437, 8, 1);
  t.short_entry(exif, 34855, 100);
  return std::string("Exif\0\0", 6) + t.build();
}

bool write_jpeg(const std::string& path, int w, int h, const std::vector<std::uint8_t>& rgb, const std::string& exif) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 98, TRUE);
  jpeg_start_compress(&c, TRUE);
  jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                    static_cast<unsigned>(exif.size()));
  for (int y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(y) * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

// The stored pixel (x, y) of a w-wide, h-high stored image, as the upright scene's column and
// row for the orientation, as a viewer shows it (written out here on its own, apart from the
// program's mapping, so that the tests check that mapping).
void upright_of_stored(int orientation, int x, int y, int w, int h, int* ux, int* uy) {
  switch (orientation) {
    case 2:  // mirrored left to right
      *ux = w - 1 - x;
      *uy = y;
      break;
    case 3:  // a half turn
      *ux = w - 1 - x;
      *uy = h - 1 - y;
      break;
    case 4:  // mirrored top to bottom
      *ux = x;
      *uy = h - 1 - y;
      break;
    case 5:  // transposed: stored rows are the scene's columns
      *ux = y;
      *uy = x;
      break;
    case 6:  // a quarter turn clockwise stands it up: stored (x, y) shows at (h-1-y, x)
      *ux = h - 1 - y;
      *uy = x;
      break;
    case 7:  // transversed: stored (0, 0) shows at the bottom-right
      *ux = h - 1 - y;
      *uy = w - 1 - x;
      break;
    case 8:  // a quarter turn counter-clockwise: stored (x, y) shows at (y, w-1-x)
      *ux = y;
      *uy = w - 1 - x;
      break;
    default:
      *ux = x;
      *uy = y;
  }
}

bool exchanges(int orientation) { return orientation >= 5 && orientation <= 8; }

double mean(const std::vector<float>& p, int w, int x0, int y0, int x1, int y1) {
  double s = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) s += p[static_cast<std::size_t>(y) * w + x];
  return s / std::max(1, (x1 - x0) * (y1 - y0));
}

}  // namespace

std::vector<std::string> write_oriented_jpeg_bracket(const std::string& folder, const std::string& stem,
                                                     int orientation) {
  const bool quarter = exchanges(orientation);
  const int w = quarter ? kOrientedUprightHeight : kOrientedUprightWidth;
  const int h = quarter ? kOrientedUprightWidth : kOrientedUprightHeight;
  const int dens[3] = {240, 60, 15};
  const float gains[3] = {0.25f, 1.0f, 4.0f};
  std::vector<std::string> paths;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int ux = 0, uy = 0;
        upright_of_stored(orientation, x, y, w, h, &ux, &uy);
        const bool bright = ux < kOrientedUprightWidth / 2 && uy < kOrientedUprightHeight / 2;
        // Each 8 x 8 block of the scene has its own level, so that every wrong turn or mirror
        // shows; whole blocks stay whole blocks in every orientation, so that the JPEG codes
        // the same levels whichever way the scene is stored.
        const int variation = (ux / 8 * 7 + uy / 8 * 13) % 9 - 4;
        const float level = bright ? 150.0f + 5.0f * variation : 18.0f + 1.5f * variation;
        const float v = std::min(255.0f, level * gains[k]);
        std::uint8_t* px = rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
        px[0] = px[1] = px[2] = static_cast<std::uint8_t>(v + 0.5f);
      }
    const std::string path = folder + "/" + stem + std::to_string(k) + ".jpg";
    if (!write_jpeg(path, w, h, rgb, exif_block(orientation, dens[k]))) return {};
    paths.push_back(path);
  }
  return paths;
}

std::vector<float> first_sample_plane(const std::uint8_t* pixels, int width, int height, std::int64_t bytesPerRow,
                                      int spp, int bits) {
  std::vector<float> plane(static_cast<std::size_t>(std::max(0, width)) * static_cast<std::size_t>(std::max(0, height)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* px = pixels + y * bytesPerRow + static_cast<std::int64_t>(x) * spp * (bits / 8);
      std::uint16_t v16 = 0;
      if (bits == 16) std::memcpy(&v16, px, 2);
      plane[static_cast<std::size_t>(y) * width + x] = bits == 16 ? v16 / 257.0f : px[0];
    }
  return plane;
}

std::vector<float> as_viewer_shows(const std::vector<float>& plane, int* width, int* height, int orientation) {
  const int w = *width, h = *height;
  if (orientation < 2 || orientation > 8) return plane;
  const bool quarter = exchanges(orientation);
  const int ow = quarter ? h : w;
  std::vector<float> out(plane.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int ux = 0, uy = 0;
      upright_of_stored(orientation, x, y, w, h, &ux, &uy);
      out[static_cast<std::size_t>(uy) * ow + ux] = plane[static_cast<std::size_t>(y) * w + x];
    }
  if (quarter) std::swap(*width, *height);
  return out;
}

std::string upright_scene_problem(const std::vector<float>& plane, int width, int height, double ratio) {
  // The upright scene's shape at any scale (within a pixel of its proportions).
  const long off = static_cast<long>(width) * kOrientedUprightHeight - static_cast<long>(height) * kOrientedUprightWidth;
  if (width < 8 || height < 8 || std::labs(off) > kOrientedUprightHeight)
    return "shown " + std::to_string(width) + " x " + std::to_string(height) + ", not in the shape of " +
           std::to_string(kOrientedUprightWidth) + " x " + std::to_string(kOrientedUprightHeight);
  if (plane.size() < static_cast<std::size_t>(width) * height) return "too few values";
  // Quadrant means, two pixels in from every edge (the JPEG blurs the borders).
  const int qw = width / 2, qh = height / 2;
  double q[4];
  for (int i = 0; i < 4; ++i) {
    const int x0 = (i % 2) * qw, y0 = (i / 2) * qh;
    q[i] = mean(plane, width, x0 + 2, y0 + 2, x0 + qw - 2, y0 + qh - 2);
  }
  for (int i = 1; i < 4; ++i)
    if (!(q[0] > ratio * q[i]))
      return "the bright quadrant is not top-left (means " + std::to_string(q[0]) + ", " + std::to_string(q[1]) + ", " +
             std::to_string(q[2]) + ", " + std::to_string(q[3]) + ")";
  return {};
}

}  // namespace vt::testing
