// The 100 % loupe of a live preview, without the window: the crop origin of a click, the 400 ×
// 400 crop of the image (or of every source photo for a fusion method, in stack orientation for
// turned stacks), its ghost planes, its render through the preview's rendering core, and the
// regions that lie in it blended from the photos cropped at the same place. Plain C++; main
// thread only.
#pragma once

#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/tonemap/preview_rendering.h"
#include "app/tonemap/region_replacement.h"

namespace vt::app::tonemap {

inline constexpr int kLoupeSide = 400;

// The crop origin of a click at (lx, ly) from the preview scroll view's frame (origin bottom
// left) on a preview displayed at wd × hd of a wf × hf image: the clicked full-resolution point
// less 200 on each axis (rows from the top), kept inside the image (at most wf − 401, hf − 401).
CropOrigin loupeCropOrigin(float lx, float ly, int wd, int hd, int wf, int hf);

// The regions that take part in a loupe at `rect` (full-resolution pixels, rows from the top):
// each region whose outline, scaled by `scale` to full resolution, has bounds meeting the
// rectangle, with its mask enlarged to wf × hf and cut to the rectangle (empty where the
// region is absent). Nothing when no region takes part.
std::vector<SelectedRegion> getSelectedRegionsForLoupe(std::span<const SelectedRegion> regions, QRect rect, float scale,
                                                       int wf, int hf);

// Whether the loupe window shows its note about the method: methods 1, 3, 10 and 15.
bool loupeNoteShown(int method);

class LoupeRenderer {
 public:
  explicit LoupeRenderer(PreviewRenderer& preview) : preview_(preview) {}

  // The document's full-size source stack (read once, when first needed).
  void setSourceStack(std::string path, int bitsPerSample) {
    stackPath_ = std::move(path);
    stackBits_ = bitsPerSample == 16 ? 16 : 8;
  }
  bool allocSourceBufFailed() const { return allocSourceBufFailed_; }
  // Photos derived from a single raw file: regions blend from the image itself, as at full size.
  void setPhotosDerivedFromSingleRaw(bool on) { derivedFromSingleRaw_ = on; }

  // The loupe at the crop origin: rendered with the current method and settings, the regions
  // (base-preview outlines and masks of a base preview of `base`) blended in, in document
  // orientation. Nothing for a large file, an image with a side of 400 or less, a missing or
  // unreadable stack (fusion methods), a failed crop or render.
  std::optional<PreviewImage> calculateLoupeImage(CropOrigin origin, std::span<const SelectedRegion> regions, QSizeF base);

 private:
  // The stack file read whole; false (allocSourceBufFailed set when it cannot be read).
  bool loadStack();
  // The 400 × 400 crop of the document's image at `origin`, as stored (empty on failure).
  PreviewBuffer imageCrop(CropOrigin origin) const;
  // The 8-bit 400 × 400 crops of every photo at `origin` (document coordinates), in document
  // orientation; empty when they cannot be made.
  std::vector<std::uint8_t> photoCropsInDocumentOrientation(CropOrigin origin);

  PreviewRenderer& preview_;
  std::string stackPath_;
  int stackBits_ = 8;
  std::vector<std::uint8_t> sourcePhotosBuf_;
  bool allocSourceBufFailed_ = false;
  bool derivedFromSingleRaw_ = false;
};

}  // namespace vt::app::tonemap
