/*
 * Turns a photo's embedded JPEG into a QImage and a camera raw file into a small RGB picture, both
 * by way of packed, zero-filled buffers that are copied into Qt's row layout at the end. The
 * thumbnail path takes position, length and orientation from the metadata reader, checks them
 * against the file, decodes in two passes (sizes, then pixels) and stands the result upright. The
 * raw path exchanges the requested sides for quarter-turned sensors and leaves the decoding to a
 * converter the caller passes in. The code keeps no state of its own between calls.
 */
#include "app/batch/qt/batch_previews.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "files/jpeg.h"
#include "foundation/orientation.h"
#include "foundation/resample.h"

namespace vt::app::batch {

namespace {

// Decoded thumbnails larger than this are refused (a hostile header could claim any size).
constexpr std::int64_t kMaxThumbnailPixelsBytes = std::int64_t{256} << 20;

// Null when the memory cannot be had, as the nothrow form does not throw; each caller tests for
// it. The trailing () zeroes the bytes, so pixels a decoder leaves unwritten come out black.
std::unique_ptr<std::uint8_t[]> zeroed(std::int64_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]());
}

// A packed 8-bit bitmap of `components` samples per pixel as an image.
QImage packedImage(const std::uint8_t* data, int width, int height, int components) {
  QImage image(width, height, components == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
  if (image.isNull()) return image;
  const std::size_t row = static_cast<std::size_t>(std::int64_t{components} * width);
  // Copied row by row because QImage pads its scan lines to a multiple of four bytes and the
  // source has no padding: an RGB row of 41 pixels is 123 bytes in `data` but 124 in the image.
  for (int y = 0; y < height; ++y) std::memcpy(image.scanLine(y), data + static_cast<std::int64_t>(row) * y, row);
  return image;
}

}  // namespace

bool isAcceptedThumbnail(const std::uint8_t* bytes, std::int64_t length) {
  if (!bytes || length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  if (bytes[length - 2] == 0xFF && bytes[length - 1] == 0xD9) return true;
  if (length <= 100) return false;
  for (std::int64_t i = 99; i + 1 < length; ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD9) return true;
  return false;
}

SourceThumbnail sourceThumbnail(const QString& path, int type, const SourceServices& io) {
  SourceThumbnail out;
  if (type <= 0 || !io.metadata) return out;
  vt::MetadataBuf meta{};
  vt::GpsInfo gps{};
  int orientation = 1;
  io.metadata(&meta, &gps, &orientation, path, type);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    out.outcome = SourceThumbnail::Keep;
    return out;
  }
  // Both are held in 64 bits and the length is compared with file size minus position, which is
  // positive by then. With 10000 bytes and position 9000, a length of 1000 passes and 1001 is
  // refused.
  const std::int64_t position = meta.thumb_offset;
  const std::int64_t length = meta.thumb_datalen;
  if (position < 1 || length < 33) return out;
  // The claimed length must fit in what the file holds after the position.
  if (length > kMaxThumbnailBytes || position >= file.size() || length > file.size() - position) return out;
  if (!file.seek(position)) return out;
  const QByteArray data = file.read(length);
  if (data.size() != length) return out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
  if (!isAcceptedThumbnail(bytes, length)) return out;
  int width = 0, height = 0, components = 0;
  const int n = static_cast<int>(length);
  // First pass, without a buffer: it gives only the sizes, from which the buffer of the second
  // pass is allocated.
  if (vt::vtread_jpg_thumbnail(bytes, n, 1, &width, &height, &components, nullptr) < 1) return out;
  if (width < 1 || height < 1 || (components != 1 && components != 3)) return out;
  // Widened before multiplying: 30000 × 30000 × 3 is 2.7 billion, more than an int holds, and the
  // limit must see the true product.
  const std::int64_t size = std::int64_t{width} * height * components;
  if (size > kMaxThumbnailPixelsBytes) return out;
  auto pixels = zeroed(size);
  if (!pixels) return out;
  if (vt::vtread_jpg_thumbnail(bytes, n, 0, &width, &height, &components, pixels.get()) < 1) return out;
  // The thumbnail is stored as the photo is: shown as a viewer shows the photo, stood upright
  // by its orientation (as it stands when it is left so when no copy can be had).
  if (vt::orientation_moves_pixels(orientation)) {
    if (auto upright = zeroed(size);
        upright && vt::vt_orient_upright(orientation, width, height, components, 8, pixels.get(), 0, upright.get(), 0) > 0) {
      // The sides are exchanged only once the turned pixels are in place; after a failed turn the
      // old sides still describe the buffer.
      pixels = std::move(upright);
      if (vt::orientation_exchanges_sides(orientation)) std::swap(width, height);
    }
  }
  out.image = packedImage(pixels.get(), width, height, components);
  if (!out.image.isNull()) out.outcome = SourceThumbnail::Shown;
  return out;
}

// An unknown raw size gives a square of the view's width. A very narrow image can round a side
// down to 0 (1000 × 3 at 300 gives a height of 0), which renderRawPreview answers with nothing.
RawPreviewSize rawPreviewSize(int viewWidth, int rawWidth, int rawHeight) {
  RawPreviewSize s{viewWidth, viewWidth};
  if (rawWidth < 1 || rawHeight < 1) return s;
  if (rawHeight < rawWidth)
    s.height = static_cast<int>(std::int64_t{rawHeight} * viewWidth / rawWidth);
  else
    s.width = static_cast<int>(std::int64_t{rawWidth} * viewWidth / rawHeight);
  return s;
}

RawPreviewConverter defaultRawPreviewConverter() {
  return [](int threads, const QString& path, const vt::RawConvertParams& params, vt::RawInfo& info,
            std::uint8_t* out) {
    // Kept in a named variable so that the pointer from constData() stays valid during the
    // conversion.
    const QByteArray file = path.toLocal8Bit();
    return vt::raw_convert(threads, file.constData(), &params, &info, 0, 0, out);
  };
}

std::optional<QImage> renderRawPreview(const RawPreviewRequest& request, const RawPreviewConverter& convert) {
  const int w = request.size.width, h = request.size.height;
  if (w < 1 || h < 1 || !convert) return std::nullopt;
  // A copy, because the converter takes it as a writable reference and two slots are overwritten
  // below with the sides to convert to: a 600 × 400 preview with flip 6 asks for 400 and 600.
  vt::RawInfo info = request.info;
  const int flip = info[vt::kRawInfoFlip];
  const bool turned = vt::raw_flip_turns_quarter(flip);
  // The decoder writes the preview in the sensor's orientation.
  info[vt::kRawInfoSpp] = turned ? h : w;
  info[vt::kRawInfoBits] = turned ? w : h;
  const std::int64_t bytes = std::int64_t{3} * w * h;
  auto bitmap = zeroed(bytes);
  if (!bitmap) return std::nullopt;
  vt::RawConvertParams params{};
  params[vt::kRawParamType] = vt::kRawConvertPreview;
  params[vt::kRawParamColourSpace] = request.colorSpace;
  params[vt::kRawParamTemperature] = request.temperature;
  params[vt::kRawParamHighlight] = 0;
  const int threads = std::clamp(request.threads, 1, 32);
  if (convert(threads, request.path, params, info, bitmap.get()) < 1) return std::nullopt;
  if (turned) {
    // A buffer that cannot be had, or a turn that fails, leaves the bitmap as converted.
    if (auto upright = zeroed(bytes)) {
      // The sides are given as the converter wrote them, h wide and w high; after the turn the
      // rows are w pixels long, as packedImage below reads them.
      if (vt::vt_rotate(vt::raw_flip_turn_angle(flip), h, w, 3, 8, bitmap.get(), upright.get()) > 0)
        std::memcpy(bitmap.get(), upright.get(), static_cast<std::size_t>(bytes));
    }
  }
  QImage image = packedImage(bitmap.get(), w, h, 3);
  if (image.isNull()) return std::nullopt;
  return image;
}

QStringList rawExtensions() {
  QStringList out;
  for (const vt::FileKindGroup& g : kBatchFileKinds)
    if (g.code > 9)
      for (const char* form : g.forms) out << QString::fromLatin1(form);
  return out;
}

TemperatureCheck checkTypedTemperature(int t) {
  TemperatureCheck c;
  // A refused temperature stays in `value` as typed, so `valid` has to be read first.
  c.value = t;
  if (t < 1) {
    c.valid = false;
    c.alertTitle = QStringLiteral("Error");
    c.alertMessage = QStringLiteral(
        "Invalid value for temperature.\r\n\r\nPlease enter a numeric value between 2000 and 50000, or select another "
        "setting than Custom for the White Balance");
  } else if (t < 2000) {
    c.value = 2000;
    c.alertTitle = QStringLiteral("Note");
    c.alertMessage = QStringLiteral("Temperature can not be lower than 2000.  %d has been replaced by 2000\r\n\r\n");
  } else if (t > 50000) {
    c.value = 50000;
    c.alertTitle = QStringLiteral("Note");
    c.alertMessage = QStringLiteral("Temperature can not be higher than 50000.  %d has been replaced by 50000\r\n\r\n");
  }
  return c;
}

}  // namespace vt::app::batch
