/*
 * Computes the sizes and positions of a strip of preset thumbnails and of the window around it.
 * The thumbnail size comes first: entry spans are derived from it, and entryFrames works it out
 * again while taking pitch, span and box height from the caller. Most functions just return a
 * result, but changeTwoColumns and changeZoomThumbs update the caller's running measures by a
 * difference, so every switch has to pass through them.
 */
#include "app/presets/preset_panel_layout.h"

#include <QVariantList>

#include <algorithm>
#include <cmath>

namespace vt::app::presets {

namespace {
bool landscape(int w, int h) { return w > h; }
}  // namespace

// With d = 120, an image of 3000 × 2000 gives 120 × 80, and one of 2000 × 3000 gives 96 × 120.
LayoutSize thumbnailExtent(float d, int imageW, int imageH) {
  if (imageW < 1 || imageH < 1) return {d, d};
  if (landscape(imageW, imageH)) return {d, static_cast<float>(imageH) * d / static_cast<float>(imageW)};
  return {1.2f * static_cast<float>(imageW) * d / static_cast<float>(imageH), d};
}

float entrySpan(LayoutSize thumb, float d, bool vertical) { return vertical ? thumb.h + kLabelBand : d; }

OrientationValues orientationValues(bool vertical, int imageW, int imageH) {
  // A square image is not narrow here and takes the value 17, although landscape() does not count
  // it as landscape.
  const bool narrow = imageW < imageH;
  if (vertical) return {32, 8, 8, 87, narrow ? 13.0f : 17.0f};
  return {84, 6, 16, 77, narrow ? 8.0f : 17.0f};
}

float boxLength(int nF, int nU, float pitch, float spacing) {
  // The last entry has no gap after it, hence the minus. Three entries at pitch 100 and spacing 13
  // give 313; with no user presets 516 wins, and the result is 524.
  const float lenF = static_cast<float>(std::max(0, nF)) * pitch - spacing + 26;
  const float lenU = nU > 0 ? static_cast<float>(nU) * pitch - spacing + 26 : kEmptyListLen;
  return std::max(lenF, lenU) + 8;
}

float categoryMenuExtra(bool zoom, bool twoColumns, int imageW, int imageH) {
  if (twoColumns) return 70;
  if (zoom) return landscape(imageW, imageH) ? 70 : 20;
  return 0;
}

namespace {
void addAcross(PanelMeasures& m, float delta) {
  m.minorDimPanel += delta;
  m.minorDimContentWin += delta;
  m.minorDimScroll += delta;
  m.minorDimMainBox += delta;
  m.majorDimTab += delta;
}
}  // namespace

// With x = 8 and a 120 thumbnail a landscape image adds 136; a portrait one with K = 50 adds 136 -
// 34 = 102. The current dimThumb is used, so a zoom made in between is taken off correctly when
// the second column goes.
float changeTwoColumns(PanelMeasures& m, bool on, const DeltaContext& c) {
  if (m.twoColumns == on) return 0;
  float delta = 2 * c.xFirstThumb + m.dimThumb;
  if (c.imageW < c.imageH) delta -= c.K - 2 * c.xFirstThumb;
  if (!on) delta = -delta;
  m.twoColumns = on;
  addAcross(m, delta);
  return delta;
}

float changeZoomThumbs(PanelMeasures& m, bool on, const DeltaContext& c) {
  // Repeating the present state must add nothing, or the measures would drift.
  if (m.zoom == on) return 0;
  const float z = on ? kZoomStep : -kZoomStep;
  m.dimThumb += z;
  m.labelWidth += z;
  float delta = m.twoColumns ? 2 * z : z;
  float e = 0;
  if (c.imageW < c.imageH && (c.vertical || c.singleWindow)) e = c.K - 2 * c.xFirstThumb;
  if (landscape(c.imageW, c.imageH) && !c.vertical && !c.singleWindow) e = c.horizontalLandscapeCorrection;
  // The correction changes sign with the direction, so switching zoom on and off again cancels
  // out.
  delta += on ? -e : e;
  m.zoom = on;
  addAcross(m, delta);
  return delta;
}

float minorDimThumbDefault(int imageW, int imageH) {
  if (imageW < 1 || imageH < 1) return 100;
  if (landscape(imageW, imageH)) return static_cast<float>(imageH) * kThumbDim / static_cast<float>(imageW);
  return static_cast<float>(imageW) * 144.0f / static_cast<float>(imageH);
}

EntryFrames entryFrames(int n, const EntryLayout& l) {
  const LayoutSize t = thumbnailExtent(l.d, l.imageW, l.imageH);
  const bool land = landscape(l.imageW, l.imageH);
  const float fn = static_cast<float>(n);
  EntryFrames f;
  if (!l.vertical) {
    f.label = {fn * l.pitch + l.xFirstThumb, 4, l.labelW, l.labelH};
  } else if (!l.twoColumns) {
    // y points upwards, so entries are measured down from the box top: with boxH 500, pitch 113,
    // first offset 8 and span 96, entry 1 starts at 283.
    f.label = {l.xFirstThumb, l.boxH - (fn * l.pitch + l.yFirstThumb + l.span), t.w, l.labelH};
  } else {
    // Integer division pairs the entries: 4 and 5 share row 2.
    const float row = static_cast<float>(n / 2);
    const float x = n % 2 == 0 ? l.xFirstThumb : land ? 3 * l.xFirstThumb + l.labelW : 2 * l.xFirstThumb + t.w;
    f.label = {x, l.boxH - (row * l.pitch + l.yFirstThumb + l.span), t.w, l.labelH};
  }
  float x;
  // These cases centre the thumbnail within d, so a width of 96 in 120 moves it 12 to the right.
  if ((!l.zoom && !l.twoColumns) || land || !l.vertical)
    x = f.label.x + (l.d - t.w) / 2;
  else
    x = l.twoColumns && n % 2 == 1 ? 3 * l.xFirstThumb + t.w : l.xFirstThumb;
  float y;
  if (l.vertical)
    y = f.label.y + kLabelBand;
  else
    y = l.zoom && land ? l.yFirstThumb : l.yFirstThumb + (l.d - t.h) / 2;
  f.thumb = {x, y, t.w, t.h};
  return f;
}

PanelPosition calculatePanelPosition(LayoutRect V, LayoutRect P, LayoutRect S, bool vertical, float minor) {
  PanelPosition p;
  p.initLeft = V.x + 30;
  p.initTop = V.y + minor;
  p.winSettingsX = S.x;
  // Equal x counts as settings on the left.
  p.isWinSettingsLeft = !(S.x > P.x);
  if (vertical) {
    if (p.isWinSettingsLeft)
      p.initLeft = P.x + P.w + minor > V.x + V.w ? V.x + V.w - minor : P.x + P.w;
    else
      p.initLeft = P.x - minor;
    p.initTop = P.y + P.h;
  } else {
    p.initLeft = P.x;
    // The panel hangs below the preview if it fits; otherwise it sits on the bottom of the visible
    // area.
    if (p.isWinSettingsLeft) p.initTop = P.y - minor >= V.y ? P.y : V.y + minor;
  }
  p.initLeft = std::max(p.initLeft, V.x);
  p.initTop = std::min(p.initTop, V.y + V.h);
  return p;
}

WindowLimits panelMinAndMax(bool vertical, float c, float winTitleH, LayoutSize box, LayoutSize scroll,
                            LayoutSize content, float distStart, float distEnd, LayoutSize visible) {
  WindowLimits l;
  // Minimum and maximum are both c across the strip, so the window can be resized along it only.
  l.min = {c, c};
  if (vertical) {
    l.max.w = c;
    l.max.h = box.h > scroll.h ? std::min(winTitleH + box.h + distStart + distEnd, visible.h) : content.h;
  } else {
    l.max.h = c;
    l.max.w = box.w > scroll.w ? std::min(distStart + box.w + distEnd, visible.w) : content.w;
  }
  return l;
}

std::optional<float> savedPanelWidth(const QVariant& value, bool vertical, float contentWidth) {
  if (vertical || value.typeId() != QMetaType::QVariantList) return std::nullopt;
  const QVariantList list = value.toList();
  if (list.size() != 2) return std::nullopt;
  bool okW = false, okH = false;
  const double w = list[0].toDouble(&okW), h = list[1].toDouble(&okH);
  // NaN would pass the comparisons that follow, so finiteness is tested explicitly.
  if (!okW || !okH || !std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0 || h > w) return std::nullopt;
  if (!(contentWidth > w)) return std::nullopt;
  return static_cast<float>(w);
}

}  // namespace vt::app::presets
