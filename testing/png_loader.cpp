/*
 * Decodes through libpng's simplified API in two steps, header first and pixels second, and fills
 * the caller's image only after both have succeeded, so a failed load leaves it as it was.
 */
#include "testing/png_loader.h"

#include <png.h>

#include <cstring>

namespace vt::testing {

bool load_png(const std::string& path, PngImage* out, bool grey) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Set between the two steps: the buffer size and the conversion both follow from it.
  image.format = grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  out->width = static_cast<int>(image.width);
  out->height = static_cast<int>(image.height);
  out->channels = grey ? 1 : 3;
  out->pixels = std::move(pixels);
  return true;
}

}  // namespace vt::testing
