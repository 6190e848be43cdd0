// The EXIF orientation codes and the one transform that stands a stored image upright as a
// viewer shows it: 1 as stored, 2 mirrored left to right, 3 a half turn, 4 mirrored top to
// bottom, 5 transposed (mirrored about the top-left to bottom-right diagonal), 6 a quarter
// turn clockwise, 7 transversed (mirrored about the other diagonal), 8 a quarter turn
// counter-clockwise. Any other code counts as 1.
#pragma once

#include <cstdint>

namespace vt {

// True for the codes that move pixels (2 to 8).
bool orientation_moves_pixels(int orientation);

// True for the codes whose upright image has width and height exchanged (5 to 8).
bool orientation_exchanges_sides(int orientation);

// Where the stored pixel (x, y) of a width × height stored image stands in the upright image
// (whose width is height for codes 5 to 8).
void orientation_upright_position(int orientation, int width, int height, int x, int y, int* ux, int* uy);

// Where the pixel (ux, uy) of the upright image is stored: the inverse of the above.
void orientation_stored_position(int orientation, int width, int height, int ux, int uy, int* x, int* y);

// The EXIF orientation that stands up what the raw decoder's flip code names (3 a half turn,
// 5 counter-clockwise, 6 clockwise, 4 a transpose); 1 for every other code.
int orientation_of_raw_flip(int flip);

// True for the raw decoder's flip codes that turn the picture by a quarter (4, 5, 6): an image
// decoded under them has width and height exchanged against the display.
bool raw_flip_turns_quarter(int flip);

// The angle vt_rotate takes to bring an image decoded under the raw decoder's flip code into
// display orientation: 90 for 6, -90 for 4, 270 for 5; 0 for every other code (no quarter
// turn).
int raw_flip_turn_angle(int flip);

// Writes the upright image of a width × height stored image into dst. Pixels of `bits` 8 or
// 16 are interleaved, spp samples each, every sample copied; bits 32 is an RgbeImage (each
// row four planes of width bytes). Row strides are in bytes; 0 means packed rows. dst must not
// overlap src. Returns the upright width; 0 when a side is not positive; −1 for another bit
// depth, spp below 1, a stride too short for its row, or a missing buffer (nothing written).
int vt_orient_upright(int orientation, int width, int height, int spp, int bits, const void* src,
                      std::int64_t srcStride, void* dst, std::int64_t dstStride);

}  // namespace vt
