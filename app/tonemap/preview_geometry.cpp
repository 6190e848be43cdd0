/*
 * Places the preview by plain arithmetic on frames and sizes, with no state kept between calls.
 * The best fit looks for horizontal room beside the side panels; its rectangle then bounds the
 * separate window's layout and replaces a start-up corner that lies off the screen. Where its
 * optional values are empty, both keep the position they already have. The embedded preview goes
 * another way: one function places the scroll view in a resized window, and a second calls it with
 * a corrected height and confines the result above the controls.
 */
#include "app/tonemap/preview_geometry.h"

#include <algorithm>

namespace vt::app::tonemap {

FRect settingsAdjWindowFrame(const std::optional<FRect>& settingsWindow) {
  return settingsWindow ? *settingsWindow : FRect{0, 0, 240, 600};
}

PreviewFitRect bestFitRectForPreviewWindow(const BestFitInput& in) {
  const FRect& V = in.visible;
  const FRect& F = in.frame;
  PreviewFitRect r;
  // The frame's height less the content's is the title bar: a 900-high screen with a band of 80
  // and a title of 22 leaves 798.
  double xBest = V.x, wBest = V.w, yBest = F.y, hBest = V.h - in.bandeH - (F.h - in.content.h);
  const bool hasS = in.settingsPanel.has_value(), hasT = in.thumbsPanel.has_value();
  std::optional<double> movedS, movedT;

  if (hasS != hasT) {
    const FRect P = hasS ? *in.settingsPanel : *in.thumbsPanel;
    const double rightGap = V.right() - P.right(), leftGap = P.x - V.x;
    if (rightGap > leftGap)
      xBest = P.right(), wBest = rightGap;
    else
      xBest = V.x, wBest = leftGap;
    // The panel goes to the screen edge on its own side of the window, so the two do not swap
    // sides. On a screen from 1440 to 2880, a 300-wide panel at 2000, right of the window, moves
    // to 2580 and leaves 1140.
    if (in.moveOthers && in.previewW > wBest) {
      wBest = V.w - P.w;
      std::optional<double> moved;
      if (P.x <= F.x) {
        xBest = V.x + P.w;
        if (P.x > V.x) moved = V.x;
      } else {
        xBest = V.x;
        if (V.right() - P.w > P.x) moved = V.right() - P.w;
      }
      (hasS ? movedS : movedT) = moved;
    }
  } else if (hasS && hasT) {
    // L is the panel further left (the thumbnails when both start at the same x).
    const bool thumbsLeft = in.thumbsPanel->x <= in.settingsPanel->x;
    const FRect L = thumbsLeft ? *in.thumbsPanel : *in.settingsPanel;
    const FRect R = thumbsLeft ? *in.settingsPanel : *in.thumbsPanel;
    double gap = L.x - V.x, at = V.x;
    if (V.right() - R.right() > gap) gap = V.right() - R.right(), at = R.right();
    if (R.x - L.right() > gap) gap = R.x - L.right(), at = L.right();
    xBest = at, wBest = gap;
    if (in.moveOthers && in.previewW > wBest) {
      std::optional<double> newL, newR;
      const bool rCan = R.x < V.right() - R.w;
      // First only R moves. With L ending at 550, R 300 wide and the screen ending at 1920, w1 is
      // at most 1070: a preview of 1000 fits and R lands at 1550. A preview of 1200 needs L to
      // move too, so it starts at 1620 - 1200 = 420 and a 250-wide L goes to 170.
      const double w1 = std::min<double>(in.previewW, V.right() - L.right() - R.w);
      if (rCan) newR = L.right() + w1;
      if (w1 >= in.previewW) {
        wBest = w1, xBest = L.right();
      } else {
        const bool lCan = V.x < L.x;
        const double w2 = std::min<double>(in.previewW, V.w - L.w - R.w);
        xBest = (newR ? *newR : R.x) - w2;
        wBest = w2;
        if (lCan) newL = xBest - L.w;
      }
      (thumbsLeft ? movedT : movedS) = newL;
      (thumbsLeft ? movedS : movedT) = newR;
    }
  }
  // A panel is never sent to x 0 or less.
  if (movedS && *movedS > 0) r.xMovedSettingsPanel = movedS;
  if (movedT && *movedT > 0) r.xMovedThumbsPanel = movedT;

  if (!in.moveOthers) {
    if (in.bottomBand) {
      const double bandTop = in.bottomBand->top();
      hBest -= bandTop;
      yBest += bandTop;
    }
    // Only the side with room to spare is cut to the image's aspect: at 4:3, 820 by 480 becomes
    // 640 by 480, while 820 by 648 stays.
    if (in.image.w > 0 && in.image.h > 0) {
      const double ratio = static_cast<double>(in.image.w) / in.image.h;
      if (ratio < 1) {
        if (wBest < hBest * ratio) hBest = wBest / ratio;
      } else if (hBest < wBest / ratio) {
        wBest = ratio * hBest;
      }
    }
  }
  r.xBest = xBest, r.yBest = yBest, r.wBest = wBest, r.hBest = hBest;
  return r;
}

SeparateLayout separateWindowLayout(const SeparateLayoutInput& in) {
  SeparateLayout l;
  const FRect& F = in.frame;
  l.contentW = in.content.w;
  l.x = F.x;
  double scrollerH = 0;
  if (in.fit.xBest && in.fit.wBest) {
    const double right = *in.fit.xBest + *in.fit.wBest;
    bool fits = F.x + in.previewW <= right;
    // The window shifts left only when the preview would overrun the fit's right end. If it is
    // still too wide there, the content takes the remaining room and scrolls.
    if (!fits && *in.fit.xBest < F.x) {
      l.x = *in.fit.xBest;
      fits = *in.fit.xBest + in.previewW <= right;
    }
    if (fits) {
      l.contentW = in.previewW;
      if (in.leftAndRightMargin < right - (in.previewW + l.x)) {
        l.margin = in.leftAndRightMargin;
        l.contentW += l.margin;
      }
    } else {
      l.contentW = right - l.x;
      l.horizontalScroller = true;
      scrollerH = in.scrollerWidth;
    }
  }
  // The missing width is kept apart as pad so that the scroll view's own width can be recovered: a
  // preview of 300 with margin 20 in a 500-wide window gets pad 180 and sits at x 100.
  if (l.contentW < in.initWinWidth) {
    l.pad = in.initWinWidth - l.contentW;
    l.contentW = in.initWinWidth;
  }
  l.contentH = in.previewH + scrollerH + in.bandeH;
  const double titleH = F.h - in.content.h;
  if (in.visible.h < l.contentH + titleH) {
    l.contentH = in.visible.h - titleH;
    l.verticalScroller = true;
  }
  l.narrow = l.contentW <= in.initWinWidth;
  const double width = l.contentW - l.pad - l.margin;
  l.scrollView = {l.pad > 0 || l.margin > 0 ? (l.contentW - width) / 2 : 0, 8, width, l.contentH - in.bandeH};
  return l;
}

IntSize fitBaseSize(double availW, double availH, IntSize image) {
  // The negated comparisons also refuse a NaN area, which gives 0 by 0.
  if (image.w < 1 || image.h < 1 || !(availW > 0) || !(availH > 0)) return {};
  // Only the long side is bounded: 4000 by 3000 in 1000 by 700 gives 1000 by 750, taller than the
  // area.
  if (image.w > image.h) return {static_cast<int>(availW), static_cast<int>(image.h * availW / image.w)};
  return {static_cast<int>(availH * image.w / image.h), static_cast<int>(availH)};
}

FRect adjustScrollPreview(const FRect& I, const FRect& B, double windowW, double windowH, double thumbsW,
                          double viewW, double viewH) {
  const double growW = windowW - thumbsW - B.w, growH = windowH - B.h;
  const double dx = viewW - I.w, dy = viewH - I.h;
  // Splits one axis's growth: the frame grows by what the view lacks, and half of the rest becomes
  // an offset. Growth of 200 with a view 100 larger adds 100 and offsets by 50.
  auto share = [](double grow, double excess, double* add, double* off) {
    if (grow <= 0 || excess < 0)
      *add = 0, *off = 0;
    else if (excess < grow)
      *add = excess, *off = (grow - excess) / 2;
    else
      *add = grow, *off = 0;
  };
  double addW, offX, addH, offY;
  share(growW, dx, &addW, &offX);
  share(growH, dy, &addH, &offY);
  const double topM = B.h - (I.y + I.h);
  FRect f{I.x + offX, 0, I.w + addW, I.h + addH};
  f.y = windowH - topM - offY - f.h;
  if (viewW < I.w) {
    f.w = viewW;
    f.x = I.x + (growW + I.w - viewW) / 2;
  }
  if (viewH < I.h) {
    f.h = viewH;
    f.y = windowH - topM - (I.h + growH - viewH) / 2 - viewH;
  }
  return f;
}

EmbeddedPreviewLayout embeddedPreviewLayout(const FRect& I, const FRect& B, double windowW, double windowH,
                                            double thumbsW, double viewW, double viewH, double bandLow) {
  const double growH = windowH - B.h;
  EmbeddedPreviewLayout out;
  // A lower window first uses up bandLow: with 10 points below the band, losing 5 shifts nothing
  // and losing 20 gives -10.
  out.bandShift = growH >= 0 ? growH : std::min(0.0, growH + std::max(0.0, bandLow));
  out.roomH = std::max(0.0, I.h + out.bandShift);
  // The frame of a window grown by the band's move, measured from the top: the views above the
  // scroll view keep their place whatever the window's height.
  const double laidOutH = B.h + out.bandShift;
  FRect f = adjustScrollPreview(I, B, windowW, laidOutH, thumbsW, viewW, viewH);
  const double topM = B.h - (I.y + I.h);
  double top = laidOutH - f.top();
  // A preview taller than the room scrolls inside it.
  f.h = std::min(f.h, out.roomH);
  // The height was cut to roomH first, so the upper bound cannot fall below topM.
  top = std::min(std::max(top, topM), topM + out.roomH - f.h);
  f.y = windowH - top - f.h;
  out.scroll = f;
  return out;
}

StartUpPanels startUpSidePanels(const FRect& V, StoredPair settingsTopLeft, bool showThumbnails,
                                StoredPair thumbsTopLeft, StoredPair thumbsSize) {
  StartUpPanels p;
  p.settings = FRect{settingsTopLeft ? (*settingsTopLeft)[0] : V.x + 30, 0, 248, 0};
  if (showThumbnails && thumbsTopLeft && (*thumbsTopLeft)[0] >= 0 && thumbsSize && (*thumbsSize)[0] > 0)
    p.thumbs = FRect{(*thumbsTopLeft)[0], 0, (*thumbsSize)[0], 0};
  return p;
}

std::array<double, 2> startUpTopLeft(const FRect& V, double settingsWidth, StoredPair stored,
                                     const PreviewFitRect& fit) {
  std::array<double, 2> p{(V.x + 30) + settingsWidth + 1, V.h - 30};
  if (stored) p = *stored;
  // The point must lie on the visible screen; a corner stored far right or below the screen
  // would leave the window out of sight.
  const bool onScreen = V.x <= p[0] && p[0] < V.right() && p[1] <= V.top() && p[1] > V.y;
  // The default point is checked too, not just a stored one.
  if (!onScreen) {
    if (fit.xBest) p[0] = *fit.xBest;
    // The fit's bottom is the window's own, so its top can lie above the screen: kept under
    // the visible top.
    if (fit.yBest && fit.hBest) p[1] = std::min(*fit.yBest + *fit.hBest, V.top());
  }
  return p;
}

}  // namespace vt::app::tonemap
