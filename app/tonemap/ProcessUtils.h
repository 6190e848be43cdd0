// Utilities over source photos and selection masks shared by the merge run, deghosting and
// region replacement: reduced 8-bit copies of a SourceStack, one-bit masks drawn from an
// outline, and masks enlarged to a larger image. No widgets: QtGui painting only.
#pragma once

#include <QPainterPath>
#include <QSizeF>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vt::app {

using SelectionMask = std::vector<std::uint8_t>;  // width × height / 8 + 1 bytes, MSB first, rows from the top

class ProcessUtils {
 public:
  // 8-bit copies of every photo of `stack` reduced for a 1024-pixel target, described by a
  // SourceImagesInfo ("wImage", "hImage", "sppImage", "bpsImage", "imagesCount", optional
  // "Flip": 4, 5 and 6 exchange width and height). Nothing when a key is missing, the stack
  // is shorter than the dictionary says, or memory runs out.
  std::optional<std::vector<std::uint8_t>> createLowResSourceImagesFrom(std::span<const std::uint8_t> stack,
                                                                         const QVariantMap& imageDims) const;
  // The same copies in one block of their own, for a caller that keeps the block (no copy).
  struct LowResCopies {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
  };
  std::optional<LowResCopies> createLowResSourceCopies(std::span<const std::uint8_t> stack,
                                                       const QVariantMap& imageDims) const;
  // The mask of `path` (image coordinates, origin bottom left) filled over an image of
  // `size`: a bit is set where the filled outline leaves a non-zero value, edges included.
  std::optional<SelectionMask> maskBitmapFromBezierPath(const QPainterPath& path, QSizeF size) const;
  // `mask` of `from` enlarged by nearest neighbour to `to`, inside the bounding box of
  // `path` (from-coordinates, origin bottom left) scaled to `to`; other bits clear.
  std::optional<SelectionMask> upscalePreviewMask(std::span<const std::uint8_t> mask, QSizeF from, QSizeF to,
                                                  const QPainterPath& path) const;
};

}  // namespace vt::app
