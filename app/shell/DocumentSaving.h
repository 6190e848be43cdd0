// Saving a document's image to a file the user chooses (a 32-bit image as Radiance RGBE,
// OpenEXR or floating-point TIFF; an 8/16-bit image as JPEG or TIFF with its EXIF, GPS, ICC,
// IPTC and XMP metadata, then the EXIF and GPS of the median source photo copied in), the
// processing settings stored in an image as a preset file, and opening the saved file in a
// chosen program. Main thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include "app/shell/MyDocument.h"

namespace vt::app {

// What the save commands use outside the engine's writers; tests replace single members.
struct SavingServices {
  // Writes an RgbeImage as an OpenEXR file; the writer's code (above 0 on success).
  std::function<int(const DataBlock& rgbe, int width, int height, const QString& path)> saveAsExr;
  // Copies the EXIF and GPS tags of `source` into `dest`; failures are not reported.
  std::function<void(const QString& source, const QString& dest)> copyMetadata;
  // Whether a file, or a folder, may be written.
  std::function<bool(const QString& path)> isWritable;
  // Starts an application (a desktop entry id or a program's path) with `file`; true when
  // it started.
  std::function<bool(const QString& program, const QString& file)> openWith;
  // Copies every tag of `old` into `fresh`, the tags that `fresh` already carries (the
  // application's own) written over them; failures are logged, not reported.
  std::function<void(const QString& old, const QString& fresh)> keepTagsOf;
};
SavingServices& savingServices();
// The services of the application (restores every member).
void resetSavingServices();

// The 32-bit save formats (HdrSaveFormat order) and their extensions.
QStringList hdrSaveFormats();
// The default 32-bit format: DefaultSaveFileFormatHDR when within 0..2, else 0.
int defaultHdrSaveFormat();
// The JPEG quality: GeneralQuality when present and within 20..100, else 100.
int jpegSaveQuality();
// The index into sourceFilePaths of the photo whose metadata a merged result receives: the
// middle entry of the exposure order when there are at least two paths and it lies within
// them, else 0.
int metadataSourceIndex(int pathCount, const DataBlock* orderedPhotos);
// The name a settings file is saved under: its extension replaced by (or given) ".xmp".
QString settingsFilePath(const QString& chosen);

// The Save As command of a document; true when the file was written. With `again` (File >
// Save) the image is written to that file in that format without the save panel, the
// replace question or the offer to open the file elsewhere.
bool saveDocumentAs(MyDocument& doc, const SavedFile* again = nullptr);
// Saves the 32-bit image; true when the file was written.
bool saveHDR(MyDocument& doc, const SavedFile* again = nullptr);
// Whether the image's XMP holds the settings of a tone-mapping or fusion method.
bool hasEmbeddedSettings(const MyDocument& doc);
// Writes the settings stored in the image as a preset XMP file.
void saveTMSettings(MyDocument& doc);

}  // namespace vt::app
