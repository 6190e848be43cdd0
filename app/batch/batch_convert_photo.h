// One photo of the single-photo batch: loading it into the form the tone mappers take (an
// RgbeImage for HDR images, packed RGB at 8 or 16 bits for photos) with its metadata,
// the temporary copy for the Ruridez Uvozozor, aberration and noise reduction, the three
// tone-mapping wrappers and the saving of the result. Every step writes its own report lines.
#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_convert_options.h"
#include "app/batch/batch_file_checks.h"
#include "app/batch/pixel_buffer.h"
#include "files/image_records.h"
#include "files/metadata.h"
#include "files/raw_convert.h"
#include "platform/bitmap_rep.h"

namespace vt::app::batch {

// The report text of a run, appended to from the run's thread and read by the window.
class ConvertReport {
 public:
  void append(const QString& text);
  QString text() const;
  bool endsWith(const QString& text) const;
  // Asks the window to refresh ("BatchReportUpdated").
  void post() const {
    if (onUpdate) onUpdate();
  }
  std::function<void()> onUpdate;

 private:
  mutable std::mutex lock_;
  QString text_;
};

// A photo as loaded: its pixels and what the writer embeds.
struct ConvertPhoto {
  int type = 0;
  int sourceBits = 0;                // bits of the decoded file (32 for HDR images)
  PixelBuffer pixels;                // may be longer than the image (room for the pyramid)
  ImageWriteSpec spec{};             // width, height, spp 3, bits, dpi x/y, ICC length, orientation
  std::vector<std::uint8_t> icc;     // spec[kSpecIccLength] bytes (none when 0)
  MetadataBuf meta{};
  GpsInfo gps{};
  std::vector<std::uint8_t> iptc;
  int width() const { return spec[kSpecWidth]; }
  int height() const { return spec[kSpecHeight]; }
  int bits() const { return spec[kSpecBits]; }
  // Bytes of the image: 4·w·h for an RgbeImage, 3·w·h·bytes per sample otherwise.
  std::uint64_t imageBytes() const;
};

// What loading needs from outside; the defaults use the decoders, FileUtils and the
// bundled profiles. Tests replace single entries.
struct ConvertLoadServices {
  std::function<int(const std::string& path, RawInfo& info)> identifyRaw;
  std::function<std::shared_ptr<vt::platform::BitmapRep>(const QString& path, RawInfo& info, const QVariantMap& options)>
      rawBitmap;
  std::function<int(int id, std::vector<std::uint8_t>* profile)> bundleProfile;
  // The RgbeImage of an OpenEXR file, or empty when it cannot be converted.
  std::function<std::vector<std::uint8_t>(const QString& path, int width, int height)> exrRgbe;
  std::optional<QString> tagKeyword;  // the TagKeyword preference, when set
  // Largest pixel buffer a photo may ask for.
  std::uint64_t maxPixelBytes = std::uint64_t{8} << 30;
};
ConvertLoadServices defaultConvertLoadServices();

enum class ConvertLoad {
  Loaded,
  Failed,        // reported, one error
  Unidentified,  // a raw file the decoder does not identify: reported, no error, no stop check
};

// Reads the header, profile and metadata of `path` (of ImageFileType `type`) and decodes it.
// With `forRuridez` the pixel buffer holds at least pyram_len(w, h) floats.
ConvertLoad loadConvertPhoto(const QString& path, int type, bool forRuridez, const ConvertOptions& options,
                             const ConvertLoadServices& services, ConvertPhoto& photo, ConvertReport& report);

// The whole decoded data block written to a new file "<prefix>.batch<k>.temp", created
// exclusively in the FolderTemporaryFiles folder when it exists, else in the private
// temporary folder. Returns its path, or empty (with the report line) when it cannot be written.
std::string writeTemporaryCopy(const ConvertPhoto& photo, int k, const QString& folderPreference,
                               ConvertReport& report);

// The reductions, each when its option is on; a failure leaves the pixels as they were.
void reduceAberrations(ConvertPhoto& photo, ConvertReport& report);
void reduceNoise(ConvertPhoto& photo, int strength, int nbProc, ConvertReport& report);

// The result of a tone mapping: width × height × 3 samples at the output depth.
using ConvertResult = PixelBuffer;
// Output bits for a save-format index: 16 for 0, else 8.
inline int convertOutputBits(int saveFormat) { return saveFormat == 0 ? 16 : 8; }

std::optional<ConvertResult> ruridezTonemapped(const std::string& tempPath, const ConvertPhoto& photo,
                                               const MethodSettings& settings, int saveFormat, int nbProc,
                                               ConvertReport& report);
// Converts an 8/16-bit photo into its RgbeImage first (replacing the photo's pixels).
std::optional<ConvertResult> vadaTonemapped(ConvertPhoto& photo, const MethodSettings& settings, int saveFormat,
                                            int nbProc, ConvertReport& report);
std::optional<ConvertResult> zevadizuTonemapped(const ConvertPhoto& photo, MethodSettings settings, int saveFormat,
                                                int nbProc, ConvertReport& report);

// What saving needs beside the photo and the result.
struct ConvertSaveInput {
  QString path;            // with extension
  int saveFormat = 2;
  int quality = 100;
  QString suffix;
  int method = 0;
  const MethodSettings* settings = nullptr;
  QString sourcePath;
  int sourceType = 0;
  // The EXIF/GPS copy (FileUtils copyMetadataFrom by default); not called for HDR sources.
  std::function<int(const QString& source, const QString& dest)> copyMetadata;
};
// Writes the result: the suffix before the extension, a free name (_1, _2, …), 300 dpi when
// the resolution is below 72; never leaves a partial file under the result's name. Returns
// the writer's status; `writtenPath` receives the name used, and a failed write the file and
// the system's reason in `failure`.
int saveResultImage(const ConvertSaveInput& in, const ConvertPhoto& photo, const ConvertResult& result,
                    QString* writtenPath = nullptr, WriteFailure* failure = nullptr);

}  // namespace vt::app::batch
