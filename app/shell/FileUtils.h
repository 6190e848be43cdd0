// The file utilities: kinds of image files, the dispatch of files opened or dropped on the
// application (open each, or hand several photos to the merge), the automated save of a
// processed bitmap, OpenEXR through the helper program vt_exr2 or the OpenEXR library, the
// EXIF/GPS copy into a saved result with ExifTool, and camera raw files to 16-bit bitmaps.
// A small service: callers make one per use. The child programs run synchronously.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/merge/file_kinds.h"
#include "app/shell/MyDocument.h"
#include "platform/bitmap_rep.h"

namespace vt::app {

class AppDelegate;

class FileUtils {
 public:
  using DataBlockRef = MyDocument::DataBlockRef;
  using BitmapRef = MyDocument::BitmapRef;

  // What the dispatch of opened or dropped files asks of the application.
  struct FilesReceiver {
    // The merge launcher: 0 shows the photo-selection dialog, 1 merges at once.
    std::function<void(const QStringList& paths, int isDirect)> processLoadPhotos;
    // Opens one file as a displayed document; false when it cannot be opened.
    std::function<bool(const QString& path)> openDocument;
  };
  // The application delegate's merge launcher and the shared document controller.
  static FilesReceiver receiverOf(AppDelegate& delegate);

  FileUtils();

  // The ImageFileType of a path (the file utilities' table, the TifAsRaw preference).
  int determineTypeFichier(const QString& path) const;

  // Opens the files, or hands several photos to the merge as the user chooses (the
  // preferences BypassDragDialog and MultipleDrag, else the several-files dialog). True when
  // every requested action was started or the user cancelled; false at the first file that
  // does not open (the later ones are not tried).
  bool receiveFilesToOpen(const FilesReceiver& sender, const QStringList& paths);

  // Writes a processed bitmap with the document's metadata by the extension of outputPath
  // ("tif", "tiff", "jpg", "jpeg" in any case), then copies EXIF and GPS of the document's
  // source photo of median exposure. Above 0 when written, 0 for any other extension, -1 out
  // of memory, or the writer's negative code. settingsDico: "settingsData" (80 bytes),
  // "settingsMethod" (int); either may be absent. systemError, when given, receives the
  // system's reason for a failed write (errno; 0 when there is none).
  int saveProcessedImage(const vt::platform::BitmapRep& bitmap, const QString& outputPath, MyDocument& doc,
                         const QVariantMap& settingsDico, int* systemError = nullptr);

  // The RgbeImage of an OpenEXR file converted by vt_exr2; null when the program is missing
  // or fails, or when its output is not exactly 4 × width × height bytes (the caller's size,
  // from the platform decoder).
  DataBlockRef loadExr(const QString& path, int width, int height);

  // Writes an RgbeImage as OpenEXR: through vt_exr2 when the preference WriteExrViaMacAPI is
  // "NO", else with the OpenEXR library (32-bit float RGB holding the image's radiance as it
  // is). The image height when written; -5 when vt_exr2 is missing; another negative value
  // for other failures. The
  // library writer replaces an existing file only once the new one is complete, and leaves
  // the system's reason for a failed write in errno (0 when vt_exr2 failed).
  int saveAsExr(const DataBlock& image, int width, int height, const QString& outputPath);

  // Runs vt_exr2 to write an RgbeImage as OpenEXR: its exit status (0 success), -5 when the
  // program is missing, -6 when the temporary file cannot be made or the image is too short.
  int saveExrViaIlm(const DataBlock& image, const QString& outputPath, int width, int height);

  // Copies EXIF (but orientation and resolutions) and GPS tags from a source photo into a
  // saved file and names this program as its Software, with ExifTool. Its exit status (0
  // success), -1 when either path names no file, -5 when ExifTool is missing. A failed
  // copy puts its reason into `reason`: the system's words for a file that cannot be read,
  // ExifTool's first message, or how ExifTool ended.
  int copyMetadataFrom(const QString& source, const QString& dest, QString* reason = nullptr);

  // A camera raw file as a 16-bit RGB bitmap. rawInfo: the 288-byte RawInfo of get_raw_info
  // (updated by the conversion). options: "ConversionType" (required), "Temperature",
  // "OutputColorSpace", "FlipNeeded", "HighlightRecoveryNeeded". Null without a conversion
  // type, when the sizes are unusable, memory is short or the file does not decode.
  BitmapRef bmpFromRAW(const QString& path, RawInfo& rawInfo, const QVariantMap& options);
  // The bytes of bmpFromRAW's conversion buffer: 8 × the larger of the output and sensor
  // pixel counts, in 64 bits; -1 when a side is not positive or above the decoder's limit,
  // or the total is above its pixel-memory limit.
  static std::int64_t rawConversionBufferSize(const RawInfo& rawInfo);

  // The programs: vt_exr2 in VT_BIN_DIR, else beside this executable; ExifTool on PATH.
  // Tests may point them elsewhere.
  const std::string& vtExr2Program() const { return vtExr2Program_; }
  void setVtExr2Program(std::string path) { vtExr2Program_ = std::move(path); }
  const std::string& exifToolProgram() const { return exifToolProgram_; }
  void setExifToolProgram(std::string path) { exifToolProgram_ = std::move(path); }
  // The raw identification of determineTypeFichier (tests use a double).
  void setRawIdentification(RawIdentification identify) { identify_ = std::move(identify); }

  // The Software text given to ExifTool: "<name> <version>".
  static QString softwareText();

 private:
  std::string vtExr2Program_;
  std::string exifToolProgram_;
  RawIdentification identify_ = identifyRawFile;
};

}  // namespace vt::app
