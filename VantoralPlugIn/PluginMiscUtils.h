// The plug-in's size helpers: the base preview size of a zoom level and the nearest size the
// Zevadizu Zuruvavuz can render through its halving pyramid. Plain functions with no state;
// the contrast table is the finishing touch's (app/tonemap/contrast_curve).
#pragma once

namespace vt::plugin {

struct SizeD {
  double width = 0;
  double height = 0;
};

// The base preview size of zoom level `level` for a full-size image: a landscape image fits
// 880 pixels of width (at least 545), a portrait or square one 700 pixels of height, each
// level up or down a factor 1.2. Never larger than the image, and never below 2 pixels on
// either side (a long thin strip would otherwise shrink to nothing). Unrounded.
SizeD previewDimForSizeLevel(int level, SizeD original);

// The preview size nearest `preview` whose halving chain ends on the same two smallest sizes
// as the full size's chain, so that the Zevadizu Zuruvavuz's pyramid of the preview matches
// the full-size one; `preview` itself when it already does (or when either chain has fewer
// than two levels).
SizeD tm3BasePreviewSize(SizeD preview, SizeD original);

// The preview sizes of a zoom level, whole pixels: the base preview and the Zevadizu
// Zuruvavuz's. Neither has a side below the operators' minimum (10 pixels) where the image
// has it: a long thin photo, whose level size would be a strip of 4 or 2 pixels, is previewed
// at the smallest size the operators take (its shorter side at the minimum, the longer side
// following the image's ratio), as the application's preview is.
struct PreviewSizes {
  int baseWidth = 0, baseHeight = 0;
  int tm3Width = 0, tm3Height = 0;
};
PreviewSizes previewSizesForLevel(int level, int fullWidth, int fullHeight);

}  // namespace vt::plugin
