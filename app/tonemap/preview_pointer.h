// The pointer over the live preview as pure functions: the loupe square that follows it,
// the grey of the square's outline (or of the lasso in selection mode) read from the base
// preview under it, and whether a click asks for a loupe. Preview coordinates are pixels of
// the displayed preview with the origin at its bottom-left corner; base coordinates are
// pixels of the base preview bitmap with rows counted from the top.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "app/tonemap/preview_levels.h"

namespace vt::app::tonemap {

struct LoupeSquare {
  double left = 0, bottom = 0, side = 0;
};

// What the handlers read of the preview.
struct PointerFrame {
  IntSize preview;  // previewW × previewH
  IntSize base;     // basePreviewW × basePreviewH
  int imageWidth = 0;
  // The calculated base preview: usable only when it is base.w × base.h.
  std::span<const std::uint8_t> bitmap;
  IntSize bitmapSize;
  int spp = 0;
};

// True when the point lies strictly inside the preview.
bool pointOnPreview(double px, double py, IntSize preview);

// The square of the loupe's 400 image pixels at preview scale, centred on the pointer and
// kept whole inside the preview near its edges.
LoupeSquare loupeSquareAt(double px, double py, IntSize preview, int imageWidth);

// The outline grey for a square: 0 (black) when the averages of the three samples over the
// square's border all exceed 150, else 255. nullopt (the grey stays) when the bitmap is not
// usable or the square covers less than one base pixel.
std::optional<int> loupeOutlineGrey(const LoupeSquare& square, const PointerFrame& f);

// Selection mode: the grey from the single base pixel under the pointer; nullopt when the
// bitmap is not usable.
std::optional<int> selectionStrokeGrey(double px, double py, const PointerFrame& f);

// Whether a click asks for a loupe: the preview on, selection mode off, the click status set,
// and an image larger than 400 pixels on both sides outside large-file processing (a 400 ×
// 400 crop must lie inside the image).
bool clickAsksForLoupe(bool previewOn, bool selectionMode, int clickStatus, IntSize image, bool largeFile);

}  // namespace vt::app::tonemap
