// The 13-integer records that describe an image file as read and an image to be written.
#pragma once

#include <cstdint>

namespace vt {

// Summary of an image file as read (size, bits, samples, resolution, positions, ICC length,
// orientation, compression, sample format); each reader documents its entries.
struct ImageFileInfo {
  std::int32_t v[13];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
};
static_assert(sizeof(ImageFileInfo) == 52, "ImageFileInfo is 13 32-bit integers");

// Description of an image to be written: 0 width, 1 height, 2 samples per pixel, 3 bit code,
// 4 horizontal and 5 vertical resolution (dpi), 6 ICC profile length, 7 16-to-8 flag,
// 10 orientation; 8, 9, 11 and 12 unused (0).
struct ImageWriteSpec {
  std::int32_t v[13];
  std::int32_t& operator[](int i) { return v[i]; }
  std::int32_t operator[](int i) const { return v[i]; }
};
static_assert(sizeof(ImageWriteSpec) == 52, "ImageWriteSpec is 13 32-bit integers");

}  // namespace vt
