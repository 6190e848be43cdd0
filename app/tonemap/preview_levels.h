// Size rules of the live tone-mapping preview as pure functions: the ladder of base-preview
// sizes in steps of 1.2, the nearest level to a wanted size, the level limits, the size at
// which the Zevadizu Zuruvavuz preview is rendered, the restored level, zoom and stored
// size, the displayed size, when the pointer is tracked, and the exposure list of the
// "Replace with photo at EV" menu. Shared by both preview controllers.
#pragma once

#include <optional>
#include <vector>

namespace vt::app::tonemap {

struct IntSize {
  int w = 0;
  int h = 0;
  bool operator==(const IntSize&) const = default;
};

struct SizeF {
  double w = 0;
  double h = 0;
};

// Scale of level 0: min(1, view width / image width) for a landscape image (wider than
// high), min(1, view height / image height) otherwise; computed in double, kept in single
// precision. 0 for an empty image.
float levelZeroScale(SizeF viewInit, IntSize orig);

// The scale of level L: s0 multiplied (L > 0) or divided (L < 0) by 1.2 |L| times, rounded
// to single precision after each step.
float scaleForSizeLevel(int level, float s0);

// Base-preview size of a level, not truncated (callers truncate).
SizeF previewDimForSizeLevel(int level, SizeF viewInit, IntSize orig);
// The same, truncated to whole pixels.
IntSize basePreviewSizeForLevel(int level, SizeF viewInit, IntSize orig);

// The smallest width and height the tone-mapping operators work on: a smaller photo is not
// tone mapped, and no preview is rendered smaller.
inline constexpr int kMinToneMappingSide = 10;
inline bool tooSmallToToneMap(int width, int height) {
  return width < kMinToneMappingSide || height < kMinToneMappingSide;
}

// A base size with both sides at least kMinToneMappingSide (a side of the image that is itself
// shorter keeps the image's): unchanged when it has them already, otherwise the image scaled
// so that its shorter side has them, the longer side following the image ratio (rounded up,
// never beyond the image's own side) and never smaller than in `base`.
IntSize atLeastOperatorMinimum(IntSize base, IntSize orig);

struct LevelLimits {
  int minLevel = 1;
  int maxLevel = 1;
};
// The allowed levels for an image in a view of the given initial size.
LevelLimits sizeLevelLimits(SizeF viewInit, IntSize orig);

// The level nearest to a wanted size (by the long side), raised to limits.minLevel and then
// lowered to limits.maxLevel (the maximum wins when the two cross).
int sizeLevelForPreviewDim(SizeF wanted, SizeF viewInit, IntSize orig, LevelLimits limits);

// The size at which the single window renders the Zevadizu Zuruvavuz: the base size when its
// two coarsest pyramid sizes along the long side equal the full image's, else the nearest
// larger size that has them.
IntSize tm3BasePreviewSize(IntSize preview, IntSize orig);

// The stored level as restored: clamped to 0..2, at most 1 for a large file; 0 when the
// larger side is below 1024, at most 1 below 2048.
int validatedPreviewSize(int level, IntSize orig, bool largeFile);

// A stored zoom outside 0.5..1.5 (or not a number) restores as 1.0.
double restoredPreviewZoom(double storedZoom);

// A stored base size is taken only when it lies within the image, its orientation matches the
// image's strictly (square sizes and square images never match) and its nearest level is the
// restored level; its height then follows the image ratio. nullopt: use the level.
std::optional<IntSize> acceptedStoredPreviewSize(IntSize stored, IntSize orig, int level, SizeF viewInit,
                                                 LevelLimits limits);

// The displayed size of a base preview at a zoom: the long side scaled and limited to the
// image's, the other side following the image ratio.
IntSize displayedPreviewSize(IntSize base, double zoom, IntSize orig);

// Mouse-moved events (the loupe square) only when both sides exceed 400 and the document is
// not processed as a large file.
bool acceptsPreviewMouseMoved(IntSize orig, bool largeFile);

// One entry of the exposure list.
struct OrderedExposure {
  int indexOrderedEV = 0;
  float displayedEV = 0;
};
// Exposure value log2(t) snapped to thirds and halves of a stop (the fraction goes to the
// upper bound of its bracket at or above the bracket's midpoint); a non-positive or
// non-finite t counts as 0.
float snappedExposureValue(float t);
// The photos in ascending exposure, each relative to the photo at position n / 2 of that order.
std::vector<OrderedExposure> orderedExposures(const std::vector<float>& deltaT);

}  // namespace vt::app::tonemap
