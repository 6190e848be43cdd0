// The rules of the exposure-values dialog that need no window: snapping estimates to thirds
// and halves, the EV spacing items, uniform spacing, the EXIF summaries and intro text, the
// photos' brightness codes and 60-pixel thumbnails, and the rebuilt SourcePathsAndMeta.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

#include "app/shell/MergeLauncher.h"
#include "files/metadata.h"
#include "platform/bitmap_rep.h"

namespace vt::app {

// An estimate snapped to the nearest third or half (cuts 1/6, 0.4, 0.6, 0.8333333 of the
// fractional part), keeping its sign.
float snapEV(float v);
// The 16 spacing items ("  1/3" … "4") and the spacing each stands for.
QStringList evSpacingItems();
float evSpacingOfItem(int item);
// The item matching the mean step between consecutive (unsnapped) estimates.
int evSpacingItemFor(const std::vector<float>& estimates);
// n values (n div 2 − k) × spacing, k = 0 … n − 1.
std::vector<float> uniformEVs(int n, float spacing);
// "1/250 sec - f/8 - 100" from a record's exposure, f-number and ISO words.
QString exposureSummary(const MetadataBuf& record);
// The intro text for reason ≥ 2 ("Three of your images have the same exposure …").
QString evIntroText(int reason);
// Each photo's brightness code: the mean luma (54 R + 183 G + 19 B) / 256 over its whole
// bitmap, × 256 and rounded; 0 for depths other than 8 and 16.
std::vector<int> brightnessCodes(const std::vector<const vt::platform::BitmapRep*>& bitmaps);
// The format of a packed 8-bit bitmap of `samples` samples per pixel (no colour space named).
vt::platform::BitmapFormat packed8BitFormat(int width, int height, int samples);
// An 8-bit copy whose longer side is 60 pixels, by nearest-neighbour sampling, without alpha.
std::unique_ptr<vt::platform::BitmapRep> thumbnail60(const vt::platform::BitmapRep& bitmap);
// The size of a camera-raw preview that fits 60 × 60.
std::pair<int, int> rawPreviewSize(int width, int height);
// A copy without the last sample of each pixel (4 → 3, 2 → 1); nullptr when it cannot be made.
std::unique_ptr<vt::platform::BitmapRep> withoutAlpha(const vt::platform::BitmapRep& bitmap);
// Path and a record holding only word 4 = round-half-even(EV × 1000), per row.
SourcePathsAndMeta reconstructedSources(const QStringList& paths, const std::vector<float>& evs);

}  // namespace vt::app
