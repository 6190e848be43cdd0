// The deghosting mask of a document: k one-bit planes of width × height bits stored back to
// back without padding (plane j starts at bit j × width × height), most significant bit
// first, in a buffer of at least ceil(k × width × height / 8) bytes. These helpers move one
// plane between that layout and a byte-aligned plane of ceil(width × height / 8) bytes, and
// reduce the planes to a preview size. The previews, the loupe, region blending and the
// preset thumbnails all read and write the mask through them.
#pragma once

#include <cstdint>
#include <span>

#include "app/tonemap/preview_buffer.h"

namespace vt::app::tonemap {

// Bit offset of plane j.
std::uint64_t ghostPlaneBitOffset(int j, int width, int height);
// Bytes of one byte-aligned plane: ceil(width × height / 8).
std::uint64_t ghostPlaneBytes(int width, int height);
// Bytes a mask needs to hold planes 0..j: ceil((j + 1) × width × height / 8).
std::uint64_t ghostMaskBytesThrough(int j, int width, int height);
// Plane j is present when the mask holds ghostMaskBytesThrough(j) bytes.
bool ghostPlanePresent(std::span<const std::uint8_t> mask, int j, int width, int height);

// Copies plane j into `plane` (ghostPlaneBytes bytes; the bits past the plane's end are
// zero). False, with nothing written, when the plane is absent or `plane` is too short.
bool copyGhostPlaneOut(std::span<const std::uint8_t> mask, int j, int width, int height,
                       std::span<std::uint8_t> plane);
// Writes a byte-aligned plane in as plane j, leaving every other bit of the mask as it was.
// False, with nothing written, when the mask is too short for plane j or `plane` too short.
bool writeGhostPlaneIn(std::span<const std::uint8_t> plane, int j, int width, int height,
                       std::span<std::uint8_t> mask);

// The planes reduced to dstW × dstH by nearest neighbour, for each photo k in order while
// indexFixedExpo[k] names a photo (0 .. nPhotos − 1) and the mask holds plane k. A missing
// plane is logged ("inconsistent length at %d  - ghostMask:  %d  while  %d  expected") and
// ends the reduction. Empty when no plane was made, when the last one failed, or when memory
// runs out (*outOfMemory set).
PreviewBuffer reduceGhostMask(std::span<const std::uint8_t> mask,
                              std::span<const std::int32_t> indexFixedExpo, int nPhotos, int width,
                              int height, int dstW, int dstH, bool* outOfMemory = nullptr);

}  // namespace vt::app::tonemap
