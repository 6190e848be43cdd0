// Where the live preview goes on the screen, as pure functions in bottom-left, y-up
// coordinates: the settings panel's frame, the best-fit rectangle of the separate preview
// window beside its side panels (and where those panels move), the separate window's layout
// around the preview, the fit commands' base sizes and the embedded preview's scroll view.
// The Qt windows convert to their top-left coordinates once, through the screen service.
#pragma once

#include <array>
#include <optional>

#include "app/tonemap/preview_levels.h"

namespace vt::app::tonemap {

struct FRect {
  double x = 0, y = 0, w = 0, h = 0;
  double right() const { return x + w; }
  double top() const { return y + h; }
  bool operator==(const FRect&) const = default;
};

// The frame of the document's settings window, or (0, 0, 240, 600) without one.
FRect settingsAdjWindowFrame(const std::optional<FRect>& settingsWindow);

// PreviewFitRect.
struct PreviewFitRect {
  std::optional<double> xBest, yBest, wBest, hBest;
  std::optional<double> xMovedSettingsPanel, xMovedThumbsPanel;
};

struct BestFitInput {
  FRect visible;  // V: visible frame of the preview window's screen
  FRect frame;    // F: the preview window's frame
  FRect content;  // K: its content view's frame
  double bandeH = 0;
  int previewW = 0;
  IntSize image;
  bool moveOthers = false;
  // Side panels on the preview window's screen: the settings window and a vertical
  // thumbnails window; a horizontal thumbnails window is a bottom band.
  std::optional<FRect> settingsPanel, thumbsPanel, bottomBand;
};
PreviewFitRect bestFitRectForPreviewWindow(const BestFitInput& in);

// The separate window's layout around a preview (the layout step of a resize).
struct SeparateLayoutInput {
  FRect visible, frame, content;
  PreviewFitRect fit;
  int previewW = 0, previewH = 0;
  double leftAndRightMargin = 0;
  double initWinWidth = 0;  // width of the window as laid out
  double bandeH = 0;
  double scrollerWidth = 15;
};
struct SeparateLayout {
  double contentW = 0, contentH = 0;
  double x = 0;  // the window's new left edge; its top edge stays
  bool horizontalScroller = false, verticalScroller = false;
  double pad = 0, margin = 0;
  bool narrow = false;  // content at most the laid-out width: chkRefresh hidden, boxes back
  FRect scrollView;     // in the content view
};
SeparateLayout separateWindowLayout(const SeparateLayoutInput& in);

// Base size of a fit command for an available area: the long side fills it.
IntSize fitBaseSize(double availW, double availH, IntSize image);

// Start-up of the separate window. A stored pair of numbers (a top-left point, or a size)
// counts only when it holds two finite numbers.
using StoredPair = std::optional<std::array<double, 2>>;

// The side panels the start-up fit stands in for (only their x and width matter): the
// settings panel, 248 wide at the stored settings corner's x (or 30 in from the visible
// left edge), and the thumbnails panel when it is shown and its stored corner (x at least 0)
// and size (width above 0) are both pairs.
struct StartUpPanels {
  std::optional<FRect> settings, thumbs;
};
StartUpPanels startUpSidePanels(const FRect& mainVisible, StoredPair settingsTopLeft, bool showThumbnails,
                                StoredPair thumbsTopLeft, StoredPair thumbsSize);

// The separate window's top-left point (x, top) at start-up: the stored point, or beside
// the settings panel near the top of the screen. A point that does not lie on the visible
// screen takes the best fit's left edge and top instead (the top kept under the screen's).
std::array<double, 2> startUpTopLeft(const FRect& mainVisible, double settingsWidth, StoredPair stored,
                                     const PreviewFitRect& fit);

// The embedded preview's scroll view in a window of the given size: I the scroll view as laid
// out, B the window as laid out less the thumbnails, thumbsW the thumbnails' width, view the
// preview view's size.
FRect adjustScrollPreview(const FRect& I, const FRect& B, double windowW, double windowH, double thumbsW,
                          double viewW, double viewH);

// The single window's preview together with the band of controls below it (the Preview box,
// the zoom row, the region-selection box). The band keeps its laid-out place until the window
// grows taller than laid out, then follows the lower edge; it moves up only as far as a lower
// window needs to show it whole. The scroll view lies between the views above it and the band,
// placed by adjustScrollPreview as in a window grown by the band's move. `bandLow` is the
// band's lowest point above the window's lower edge as laid out; frames bottom-left.
struct EmbeddedPreviewLayout {
  FRect scroll;
  double bandShift = 0;  // downwards
  double roomH = 0;      // height between the views above and the band
};
EmbeddedPreviewLayout embeddedPreviewLayout(const FRect& I, const FRect& B, double windowW, double windowH,
                                            double thumbsW, double viewW, double viewH, double bandLow);

}  // namespace vt::app::tonemap
