// Writing the plug-in's result back: the base version's metadata read from its editable file,
// the rules of the two roads (re-import or in place), the target's name, and the JPEG or TIFF
// written through the engine's writers with that metadata.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "files/metadata.h"

namespace vt::plugin {

// What the result takes over from the base version's editable file.
struct BaseImageProperties {
  MetadataBuf meta{};
  GpsInfo gps{};
  std::vector<std::uint8_t> iptc;
  int dpiX = 72, dpiY = 72;
  int orientation = 0;
};
// Reads the EXIF, GPS, IPTC, resolution and orientation of a TIFF or JPEG file; false when
// the file cannot be read as either (nothing is then known of it).
bool readBaseImageProperties(const std::string& path, BaseImageProperties* props);

// The JPEG quality fraction of a stored "SaveJpegQuality": value / 100 within 0..1, 1 when
// missing.
double jpegQualityFraction(const QVariant& stored);

// Which road a result takes and how it is written.
struct SaveRoad {
  bool reimport = true;  // a new file imported by the host; false: the base file overwritten
  bool jpeg = true;
  int depth = 8;
};
SaveRoad saveRoadFor(const QVariantMap& preferences, bool canImport);
// Whether the user asked for re-import ("ReimportSavedImage" missing or not 0).
bool reimportAsked(const QVariantMap& preferences);

// The file suffix without the characters that would leave the folder or end the name ("/",
// NUL).
QString sanitizedSuffix(const QString& suffix);

// The re-import target in `folder`: the base file's name with the suffix before the
// extension, "jpg" for JPEG or the base's own extension. A name already taken gets "_1",
// "_2", ... before its extension: the road never writes over an existing file.
QString reimportTargetPath(const QString& folder, const QString& baseFile, const QString& suffix, bool jpeg);

// The re-import folder's name for a time in seconds, and whether a folder name is one the
// clean-up may delete (longer than "VantoralReimport" and beginning with it).
QString reimportFolderName(std::int64_t seconds);
bool isReimportFolderName(const QString& name);
// The clock of the re-import folder's name (seconds since the epoch); tests set their own.
using SecondsClock = std::function<std::int64_t()>;
std::int64_t reimportSeconds();
void setReimportClock(SecondsClock clock);

// A rendered result in memory.
struct ResultImage {
  int width = 0, height = 0, spp = 3, bits = 8;
  std::int64_t bytesPerRow = 0;
  const std::uint8_t* samples = nullptr;
};
// Writes `image` to `path` as JPEG (8 bits, `quality` 0..100, 300 dpi, the base's make,
// model, date-time, orientation, EXIF, GPS and IPTC) or TIFF (8 or 16 bits, the base's resolution,
// orientation and the same metadata), with the ICC profile. `props` may be null (nothing is
// known of the base). Returns the writer's result: the height, or a negative code.
int writeResultImage(const std::string& path, bool jpeg, int quality, const ResultImage& image,
                     const std::vector<std::uint8_t>& icc, const BaseImageProperties* props);

// Copies into the written result what the writers cannot carry of the base photo, with
// ExifTool (found on PATH): every EXIF tag but orientation and resolution (make and model
// as the camera wrote them, exposure, exposure compensation, white balance, dates, artist,
// copyright), the GPS and IPTC tags and the XMP rating. ExifTool's messages go to the log
// with the result's name. Returns ExifTool's exit status, -1 when a file is missing, -5
// without ExifTool.
int copyBaseMetadata(const QString& base, const QString& result);

// The in-place road: writes through `write` into a new file beside `base`, copies the base's
// metadata into it and puts it in the base's place in one rename, so that the base keeps all
// it carried and is never left half-written. Returns the writer's result (negative: the base
// is untouched).
int replaceKeepingMetadata(const QString& base, const std::function<int(const std::string& path)>& write);

}  // namespace vt::plugin
