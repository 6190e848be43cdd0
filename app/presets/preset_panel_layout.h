// The layout of the preset thumbnail panels as pure functions. Coordinates have their origin
// at the bottom left with y upwards (the panels convert once, at the widget boundary).
// A panel is a strip of thumbnails: minor measures run across the strip, major ones along it.
// A landscape image is wider than high; every other image counts as portrait here.
#pragma once

#include <QVariant>

#include <optional>

namespace vt::app::presets {

struct LayoutRect {
  float x = 0, y = 0, w = 0, h = 0;
  bool operator==(const LayoutRect&) const = default;
};
struct LayoutSize {
  float w = 0, h = 0;
  bool operator==(const LayoutSize&) const = default;
};

inline constexpr float kThumbDim = 120;    // dimThumb without zoom
inline constexpr float kZoomStep = 72;     // what zoom adds
inline constexpr float kLabelBand = 16;    // the label under a thumbnail in vertical layout
inline constexpr float kEmptyListLen = 516;

// The thumbnail of an image of w × h for a long side d: landscape d × h·d/w, otherwise
// 1.2·w·d/h × d.
LayoutSize thumbnailExtent(float d, int imageW, int imageH);
// The span of one entry along the strip: thumbnail height + 16 vertically, d horizontally.
float entrySpan(LayoutSize thumb, float d, bool vertical);

// The values an orientation sets.
struct OrientationValues {
  float distScrollToWinStart, xFirstThumb, yFirstThumb, lenPresetCategoryDefault, spacingThumb;
};
OrientationValues orientationValues(bool vertical, int imageW, int imageH);

// The box length along the strip: the longer of the built-in list (nF entries) and the user
// list (nU entries, 516 when it has none), plus 8.
float boxLength(int nF, int nU, float pitch, float spacing);

// The category pop-up's extra width (the panel window adds it only in vertical layout; the
// single window's list always).
float categoryMenuExtra(bool zoom, bool twoColumns, int imageW, int imageH);

// The running measures of a panel across the strip.
struct PanelMeasures {
  float dimThumb = kThumbDim;
  float minorDimPanel = 750, minorDimContentWin = 150, minorDimScroll = 0, minorDimMainBox = 500, majorDimTab = 0;
  float labelWidth = 0;  // the template label's width
  bool zoom = false, twoColumns = false;
  bool operator==(const PanelMeasures&) const = default;
};
// What the zoom and two-columns changes need: x = xFirstThumb, K (MinorDimWinDefault −
// MinorDimThumbDefault for the panel window, 50 for the single window), the layout and
// which panel, and for the landscape correction in horizontal layout MinorDimWinDefault −
// yFirstThumb − MinorDimThumbDefault.
struct DeltaContext {
  float xFirstThumb = 8;
  float K = 50;
  bool vertical = true;
  bool singleWindow = false;
  float horizontalLandscapeCorrection = 0;
  int imageW = 1, imageH = 1;
};
// Applies the button's new state and returns the amount Δ added across the strip (to the
// panel, content, scroll view, box and tab measures). Zoom also changes dimThumb and the
// template label's width by ±72.
float changeTwoColumns(PanelMeasures& m, bool on, const DeltaContext& c);
float changeZoomThumbs(PanelMeasures& m, bool on, const DeltaContext& c);

// The short side of a default thumbnail (MinorDimThumbDefault).
float minorDimThumbDefault(int imageW, int imageH);

// The frames of the n-th counted thumbnail and its label in a box of height boxH.
struct EntryFrames {
  LayoutRect label, thumb;
};
struct EntryLayout {
  bool vertical = true, zoom = false, twoColumns = false;
  float d = kThumbDim, pitch = 0, span = 0, xFirstThumb = 8, yFirstThumb = 8;
  float boxH = 0, labelW = 0, labelH = 0;
  int imageW = 1, imageH = 1;
};
EntryFrames entryFrames(int n, const EntryLayout& l);

// The panel window's top-left point (bottom-left coordinates: the top edge's y).
struct PanelPosition {
  float initLeft = 0, initTop = 0, winSettingsX = 0;
  bool isWinSettingsLeft = true;
};
PanelPosition calculatePanelPosition(LayoutRect visible, LayoutRect preview, LayoutRect settings, bool vertical,
                                     float minorDimPanel);

// The content limits of the panel window.
struct WindowLimits {
  LayoutSize min, max;
};
WindowLimits panelMinAndMax(bool vertical, float minorDimContentWin, float winTitleH, LayoutSize box,
                            LayoutSize scroll, LayoutSize content, float distStart, float distEnd, LayoutSize visible);

// SizePresetThumbnailsWindow at load: the width to apply, when the value is an array of two
// finite numbers [w, h] with 0 < h ≤ w, the layout horizontal and the content wider than w.
std::optional<float> savedPanelWidth(const QVariant& value, bool vertical, float contentWidth);

}  // namespace vt::app::presets
