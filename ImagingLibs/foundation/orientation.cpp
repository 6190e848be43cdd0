/*
 * Maps pixel positions between a stored image and its upright view, and copies whole images
 * through that mapping. Both position functions switch on the same normalised code and are each
 * other's inverse. The copy walks the upright image and asks for the stored source of each pixel.
 * Separate small functions translate raw flip codes into orientations and angles.
 */
#include "foundation/orientation.h"

#include <cstring>

namespace vt {

namespace {
// Folds codes outside 1 to 8 into 1, so the callers below need no range check of their own.
int code_of(int orientation) { return orientation >= 1 && orientation <= 8 ? orientation : 1; }
}  // namespace

bool orientation_moves_pixels(int orientation) { return code_of(orientation) != 1; }

bool orientation_exchanges_sides(int orientation) { return code_of(orientation) >= 5; }

// Width and height are those of the stored image. For a 3 × 2 image and code 6, pixel (0, 0) lands
// at (1, 0).
void orientation_upright_position(int orientation, int width, int height, int x, int y, int* ux, int* uy) {
  const int w = width, h = height;
  switch (code_of(orientation)) {
    case 2: *ux = w - 1 - x; *uy = y; break;
    case 3: *ux = w - 1 - x; *uy = h - 1 - y; break;
    case 4: *ux = x; *uy = h - 1 - y; break;
    case 5: *ux = y; *uy = x; break;
    case 6: *ux = h - 1 - y; *uy = x; break;
    case 7: *ux = h - 1 - y; *uy = w - 1 - x; break;
    case 8: *ux = y; *uy = w - 1 - x; break;
    default: *ux = x; *uy = y; break;
  }
}

// Still takes the stored sizes, not the upright ones. With code 6 on a 3 × 2 image, (1, 0) leads
// back to (0, 0).
void orientation_stored_position(int orientation, int width, int height, int ux, int uy, int* x, int* y) {
  const int w = width, h = height;
  switch (code_of(orientation)) {
    case 2: *x = w - 1 - ux; *y = uy; break;
    case 3: *x = w - 1 - ux; *y = h - 1 - uy; break;
    case 4: *x = ux; *y = h - 1 - uy; break;
    case 5: *x = uy; *y = ux; break;
    case 6: *x = uy; *y = h - 1 - ux; break;
    case 7: *x = w - 1 - uy; *y = h - 1 - ux; break;
    case 8: *x = w - 1 - uy; *y = ux; break;
    default: *x = ux; *y = uy; break;
  }
}

int orientation_of_raw_flip(int flip) {
  switch (flip) {
    case 3: return 3;
    case 4: return 5;
    case 5: return 8;
    case 6: return 6;
    default: return 1;
  }
}

bool raw_flip_turns_quarter(int flip) { return flip == 4 || flip == 5 || flip == 6; }

int raw_flip_turn_angle(int flip) {
  switch (flip) {
    case 6: return 90;
    case 4: return -90;
    case 5: return 270;
    default: return 0;
  }
}

int vt_orient_upright(int orientation, int width, int height, int spp, int bits, const void* src,
                      std::int64_t srcStride, void* dst, std::int64_t dstStride) {
  if (width <= 0 || height <= 0) return 0;
  if (bits != 8 && bits != 16 && bits != 32) return -1;
  if (bits != 32 && spp < 1) return -1;
  if (!src || !dst) return -1;
  const bool exchange = orientation_exchanges_sides(orientation);
  const int uw = exchange ? height : width, uh = exchange ? width : height;
  // An RgbeImage row is four planes of the row's width; other rows are interleaved pixels.
  const std::int64_t pixelBytes = bits == 32 ? 4 : std::int64_t{spp} * (bits / 8);
  // Widened to 64 bits before multiplying, so a row's byte count cannot overflow int.
  const std::int64_t srcRow = std::int64_t{width} * pixelBytes, dstRow = std::int64_t{uw} * pixelBytes;
  if (srcStride == 0) srcStride = srcRow;
  if (dstStride == 0) dstStride = dstRow;
  // This also refuses negative strides, so bottom-up rows cannot be passed.
  if (srcStride < srcRow || dstStride < dstRow) return -1;
  const auto* s = static_cast<const std::uint8_t*>(src);
  auto* d = static_cast<std::uint8_t*>(dst);
  // Going over the destination writes each upright pixel once and leaves any row padding
  // untouched.
  for (int uy = 0; uy < uh; ++uy) {
    std::uint8_t* out = d + uy * dstStride;
    for (int ux = 0; ux < uw; ++ux) {
      int x = 0, y = 0;
      orientation_stored_position(orientation, width, height, ux, uy, &x, &y);
      const std::uint8_t* in = s + y * srcStride;
      if (bits == 32) {
        // Planes are spaced by each image's own width: for 3 × 2 turned by code 6, plane 1 starts
        // at byte 3 in the source row and byte 2 in the output row.
        for (int plane = 0; plane < 4; ++plane) out[plane * uw + ux] = in[plane * width + x];
      } else {
        std::memcpy(out + ux * pixelBytes, in + x * pixelBytes, static_cast<std::size_t>(pixelBytes));
      }
    }
  }
  return uw;
}

}  // namespace vt
