// The batch window's two pictures: the thumbnail embedded in the selected source photo's
// metadata, and the raw white-balance preview (a camera raw file converted at preview size
// with a chosen white balance and turned upright).
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/batch/batch_sources.h"
#include "files/raw_convert.h"

namespace vt::app::batch {

// --- Source thumbnail ----------------------------------------------------------------------
// A thumbnail longer than this is not read.
inline constexpr std::int64_t kMaxThumbnailBytes = std::int64_t{64} << 20;

// Whether the bytes are taken as a JPEG thumbnail: they begin with FF D8 and either end with
// FF D9 or, being longer than 100 bytes, hold the pair FF D9 with its D9 at position 100 or
// later.
bool isAcceptedThumbnail(const std::uint8_t* bytes, std::int64_t length);

struct SourceThumbnail {
  enum Outcome {
    Keep,   // the file could not be opened: the view keeps its picture
    Empty,  // no thumbnail: the view is emptied
    Shown,  // `image` is the thumbnail
  } outcome = Empty;
  QImage image;
};

// The embedded thumbnail of a source photo of ImageFileType `type`, found through its
// metadata (`io.metadata`: slot 16 its position, slot 17 its length). The length is bounded
// by the bytes the file holds after the position and by kMaxThumbnailBytes.
SourceThumbnail sourceThumbnail(const QString& path, int type, const SourceServices& io);

// --- Raw white-balance preview ---------------------------------------------------------------
struct RawPreviewSize {
  int width = 0;
  int height = 0;
};
// The preview of a raw image of rawWidth × rawHeight in a view `viewWidth` wide: the long
// side gets viewWidth pixels, the other its share (rounded down).
RawPreviewSize rawPreviewSize(int viewWidth, int rawWidth, int rawHeight);

// The raw decoder's preview conversion into `out` (rows of 3 × the preview width bytes);
// returns the rows written. Tests replace it.
using RawPreviewConverter = std::function<int(int threads, const QString& path, const vt::RawConvertParams& params,
                                              vt::RawInfo& info, std::uint8_t* out)>;
RawPreviewConverter defaultRawPreviewConverter();

struct RawPreviewRequest {
  QString path;
  vt::RawInfo info{};
  RawPreviewSize size;   // qvW × qvH, upright
  int colorSpace = 1;    // cmbOutColor
  int temperature = 0;   // previewTemperature
  int threads = 1;       // clamped to 1..32 before the conversion
};

// setQV's picture: converted at preview size (the sides exchanged for flips 4, 5 and 6, then
// turned 90, −90 or 270 degrees), qvW × qvH, 8-bit RGB. Nothing when the conversion fails.
std::optional<QImage> renderRawPreview(const RawPreviewRequest& request, const RawPreviewConverter& convert);

// The extensions of the raw groups, for the preview's open panel.
QStringList rawExtensions();

// The check of a typed white-balance temperature t (options sheet and preview): below 1 is
// refused with the error; below 2000 or above 50000 is replaced by the bound with a note.
struct TemperatureCheck {
  bool valid = true;
  int value = 0;        // the temperature to take
  QString alertTitle;   // "Error" or "Note"; empty: no alert
  QString alertMessage;
};
TemperatureCheck checkTypedTemperature(int t);

}  // namespace vt::app::batch
