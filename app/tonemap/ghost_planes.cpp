/*
 * Reads, writes and shrinks a mask of one bit per pixel whose planes follow each other with no
 * padding between them, so a plane may begin in the middle of a byte. Positions are therefore
 * counted in bits from the start of the mask, and only lengths are rounded up to bytes. To reduce
 * a mask, each plane is copied out to a byte-aligned buffer, decimated and written back at the
 * same index of a smaller mask.
 */
#include "app/tonemap/ghost_planes.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "foundation/resample.h"

namespace vt::app::tonemap {

namespace {

// Sizes below 1 count as an empty plane, which callers use to refuse them. The product is 64-bit
// because two large int sides would overflow.
std::uint64_t planeBits(int width, int height) {
  if (width < 1 || height < 1) return 0;
  return static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
}

// The first pixel is the top bit of its byte: bit 10 is in byte 1, shifted down by 5.
bool bitAt(const std::uint8_t* p, std::uint64_t bit) { return (p[bit >> 3] >> (7 - (bit & 7))) & 1; }

void setBit(std::uint8_t* p, std::uint64_t bit, bool on) {
  const std::uint8_t m = static_cast<std::uint8_t>(0x80u >> (bit & 7));
  if (on)
    p[bit >> 3] |= m;
  else
    p[bit >> 3] &= static_cast<std::uint8_t>(~m);
}

}  // namespace

std::uint64_t ghostPlaneBitOffset(int j, int width, int height) {
  return j < 0 ? 0 : static_cast<std::uint64_t>(j) * planeBits(width, height);
}

std::uint64_t ghostPlaneBytes(int width, int height) { return (planeBits(width, height) + 7) / 8; }

// Rounds once for all planes together, since neighbours share bytes. Three planes of 3 × 3 are 27
// bits, so 4 bytes, not three times 2.
std::uint64_t ghostMaskBytesThrough(int j, int width, int height) {
  if (j < 0) return 0;
  return ((static_cast<std::uint64_t>(j) + 1) * planeBits(width, height) + 7) / 8;
}

bool ghostPlanePresent(std::span<const std::uint8_t> mask, int j, int width, int height) {
  return j >= 0 && planeBits(width, height) > 0 && mask.size() >= ghostMaskBytesThrough(j, width, height);
}

bool copyGhostPlaneOut(std::span<const std::uint8_t> mask, int j, int width, int height,
                       std::span<std::uint8_t> plane) {
  const std::uint64_t n = planeBits(width, height);
  const std::uint64_t bytes = ghostPlaneBytes(width, height);
  if (!ghostPlanePresent(mask, j, width, height) || plane.size() < bytes) return false;
  const std::uint64_t start = ghostPlaneBitOffset(j, width, height);
  // Plane 1 of 3 × 3 starts at bit 9: byte 1 with a shift of 1, so each output byte joins the low
  // 7 bits of one byte to the top bit of the next.
  const unsigned shift = static_cast<unsigned>(start & 7);
  const std::uint8_t* src = mask.data() + (start >> 3);
  const std::uint64_t srcEnd = mask.size() - (start >> 3);  // bytes readable from src
  for (std::uint64_t i = 0; i < bytes; ++i) {
    unsigned v = static_cast<unsigned>(src[i]) << shift;
    // The last plane may end in the mask's last byte, so the next byte is read only if it exists.
    if (shift && i + 1 < srcEnd) v |= src[i + 1] >> (8 - shift);
    plane[i] = static_cast<std::uint8_t>(v);
  }
  // Bits past the plane's end belong to the next plane (or to nothing): clear them.
  const unsigned tail = static_cast<unsigned>(n & 7);
  if (tail) plane[bytes - 1] &= static_cast<std::uint8_t>(0xFFu << (8 - tail));
  return true;
}

bool writeGhostPlaneIn(std::span<const std::uint8_t> plane, int j, int width, int height,
                       std::span<std::uint8_t> mask) {
  const std::uint64_t n = planeBits(width, height);
  if (!ghostPlanePresent(mask, j, width, height) || plane.size() < ghostPlaneBytes(width, height)) return false;
  const std::uint64_t start = ghostPlaneBitOffset(j, width, height);
  if ((start & 7) == 0) {
    const std::uint64_t whole = n / 8;
    std::uint8_t* dst = mask.data() + start / 8;
    for (std::uint64_t i = 0; i < whole; ++i) dst[i] = plane[i];
    // The last partial byte may also hold the start of the next plane, so it is set bit by bit.
    for (std::uint64_t b = whole * 8; b < n; ++b) setBit(mask.data(), start + b, bitAt(plane.data(), b));
    return true;
  }
  for (std::uint64_t b = 0; b < n; ++b) setBit(mask.data(), start + b, bitAt(plane.data(), b));
  return true;
}

PreviewBuffer reduceGhostMask(std::span<const std::uint8_t> mask, std::span<const std::int32_t> indexFixedExpo,
                              int nPhotos, int width, int height, int dstW, int dstH, bool* outOfMemory) {
  if (outOfMemory) *outOfMemory = false;
  const std::uint64_t dstPlane = ghostPlaneBytes(dstW, dstH);
  if (dstPlane == 0 || planeBits(width, height) == 0) return {};
  const int count = static_cast<int>(std::min<std::size_t>(indexFixedExpo.size(), nPhotos > 0 ? nPhotos : 0));
  PreviewBuffer out = PreviewBuffer::zeroed(ghostMaskBytesThrough(count - 1, dstW, dstH));
  PreviewBuffer full = PreviewBuffer::zeroed(ghostPlaneBytes(width, height));
  PreviewBuffer reduced = PreviewBuffer::zeroed(dstPlane);
  // With a count of 0 the output has no bytes, so a null buffer is no sign of failed memory then.
  if (count > 0 && (!out || !full || !reduced)) {
    if (outOfMemory) *outOfMemory = true;
    return {};
  }
  int made = 0;
  bool lastOk = false;
  for (int k = 0; k < count; ++k) {
    const int idx = indexFixedExpo[k];
    // The index is only checked for range; planes are taken in order k.
    if (idx < 0 || idx >= nPhotos) break;
    if (!ghostPlanePresent(mask, k, width, height)) {
      std::fprintf(stderr, "inconsistent length at %d  - ghostMask:  %d  while  %d  expected\n", k,
                   static_cast<int>(std::min<std::size_t>(mask.size(), INT32_MAX)),
                   static_cast<int>(std::min<std::uint64_t>(ghostMaskBytesThrough(k, width, height), INT32_MAX)));
      break;
    }
    copyGhostPlaneOut(mask, k, width, height, full.bytes());
    // The buffer serves every plane, so the bits of the previous one must go first.
    std::fill(reduced.get(), reduced.get() + reduced.size, std::uint8_t{0});
    lastOk = downsample_decimate(width, height, dstW, dstH, 1, 1, 1, 1, width, dstW, full.get(), reduced.get()) > 0;
    if (!lastOk) break;
    writeGhostPlaneIn(reduced.bytes(), k, dstW, dstH, out.bytes());
    ++made;
  }
  // A failed decimation discards everything, while a bad index or a short mask keeps the planes
  // made before it.
  if (made == 0 || !lastOk) return {};
  out.size = ghostMaskBytesThrough(made - 1, dstW, dstH);
  return out;
}

}  // namespace vt::app::tonemap
