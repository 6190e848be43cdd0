// The plug-in's preset thumbnails: the column's geometry as plain functions over sizes and
// rectangles, the thumbnail records of the built-in catalogue, and the run's body that renders
// every record with its preset through the engine's dispatcher at the thumbnail base size.
// Qt Core and Gui (QImage), no widgets: the column's widgets implement ThumbColumnUi.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "app/presets/preset_thumbnail_rendering.h"
#include "app/tonemap/preview_levels.h"

namespace vt::plugin {

inline constexpr int kThumbBoxSize = 120;   // the thumbnail column's width
inline constexpr int kThumbOffsetX = 6;     // left offset of the column in its box
inline constexpr int kThumbSpacing = 11;    // vertical spacing; 10 after a portrait session start
inline constexpr int kThumbFirstRow = 16;   // first-row offset until the box has been enlarged
inline constexpr int kThumbLabelGap = 16;   // from a label's bottom edge to its view's

// The base size a run renders at: the preview base size halved while width plus height stays
// above 401 (the preview base size itself when it is already small), and never below the
// operators' minimum of 10 pixels a side where the preview has it (a thin preview's halvings
// stop short of it: it is then rendered at the smallest size the operators take).
using vt::app::presets::IntSize;
inline IntSize thumbnailBaseSize(int W, int H) {
  return vt::app::tonemap::atLeastOperatorMinimum(vt::app::presets::thumbnailSize(W, H), {W, H});
}

// A thumbnail's frame for the session image's shape: landscape 120 wide, pitch its height +
// 16; otherwise 120 high and 1.2 × 120 × w / h wide, pitch 136. x centres it in the column.
// The thin side is never below kMinThumbSide pixels: a thin photo's frame (2000 × 10) is
// thicker than its shape, and thumbnailInFrame shows its centre part in it.
inline constexpr int kMinThumbSide = 10;
struct ThumbFrame {
  int x = kThumbOffsetX, width = kThumbBoxSize, height = kThumbBoxSize, pitch = 136;
};
ThumbFrame thumbnailFrame(int imageWidth, int imageHeight);

// A rendered thumbnail as its frame shows it: the view fills its frame on both axes, so a
// picture much longer for its frame than its frame is (a thin photo's) is cut to its centre
// part at the frame's proportions, and keeps its own proportions on screen; any other picture
// is given as it is.
QImage thumbnailInFrame(const QImage& image, const ThumbFrame& frame);

// The box height the views need: ⌊views / 2⌋ · (pitch + spacing); views counts the
// thumbnails and their labels.
int neededThumbHeight(int views, int pitch, int spacing);

// The k-th thumbnail's label and view in a box of `boxHeight` (top-left origin): the
// label's bottom edge lies `pitch` below the row's top, the view 16 above the label's.
struct ThumbPairRects {
  QRect label, view;
};
ThumbPairRects thumbnailPairRects(int k, int boxHeight, const ThumbFrame& frame, int spacing, int yFirst,
                                  int labelHeight);

// One thumbnail of the column: the preset's displayed name and categories, its method and
// 80-byte settings, and its picture (null until rendered or when its rendering failed).
struct ThumbnailRecord {
  QString label;
  QStringList categories;
  int method = 0;
  QByteArray settings;
  QImage image;
};

// The built-in catalogue's rows the column shows, in catalogue order: methods 1, 2, 3 and 10,
// without the fusion rows for a single version; a row whose bundled file is missing is left out.
std::vector<ThumbnailRecord> pluginThumbnailRecords(bool singleVersion);

// What a run reads: copies of the session's preview-size sources taken when it starts.
struct ThumbnailSources {
  int width = 0, height = 0, spp = 3;
  int imageCount = 1;
  std::vector<std::uint8_t> hdr;     // RgbeImage, width × height × 4 bytes
  std::vector<std::uint8_t> photos;  // imageCount 8-bit photos of width × height × spp bytes
};

struct ThumbnailJob {
  int method = 0;
  QByteArray settings;
};

// One thumbnail from a source at the base size: the dispatcher's rendering of `method`
// (1, 2, 3 or 10) with `settings`; null when a buffer cannot be had or the dispatcher fails.
QImage hdrProcessedImageForMethod(int method, const QByteArray& settings, const std::uint8_t* source, IntSize size,
                                  int spp, int imageCount, int nbProc);

// The run's body: the HDR source (and, for several versions, the photos) reduced to the base
// size, then one picture per job in order (null for a job that failed). nullopt when the
// memory for the reduced sources cannot be had: the run has no thumbnails at all.
// `stop`, when given and set, ends the run before its next thumbnail.
std::optional<std::vector<QImage>> calculatedThumbImages(const ThumbnailSources& sources,
                                                         const std::vector<ThumbnailJob>& jobs, int nbProc,
                                                         const std::atomic<bool>* stop = nullptr);

// Whether a record shows under a category title ("All" shows every record).
bool thumbnailShownIn(const ThumbnailRecord& record, const QString& category);

// The column's widgets, as the session drives them (main thread only).
class ThumbColumnUi {
 public:
  virtual ~ThumbColumnUi() = default;
  // New views for the records, out of the box until placed; replaces any earlier views.
  virtual void createThumbnailViews(const std::vector<ThumbnailRecord>& records) = 0;
  // The rendered pictures handed to the views of the same records.
  virtual void setThumbnailImages(const std::vector<ThumbnailRecord>& records) = 0;
  // The views are released (no records any more).
  virtual void releaseThumbnailViews() = 0;
  // Takes every view and label out of the box.
  virtual void removeCurrentList() = 0;
  // Puts the views of `shown` (indexes of the records) back into the box and lays them out.
  virtual void showPresetList(const std::vector<int>& shown, const ThumbFrame& frame, int spacing) = 0;
  // Frames the view of that label with a groove, every other view without frame.
  virtual void highlightPresetThumbFor(const QString& name) = 0;
  // The category pop-up's items and its selected title.
  virtual void showPresetCategories(const QStringList& items, const QString& selected) = 0;
};

}  // namespace vt::plugin
