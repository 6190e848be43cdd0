// Writing the results of a batch run: free names for files whose name is taken, the
// finishing touches prepared once per run (contrast table and sharpening), the resolution and
// 16-to-8 rules, optional resizing, the JPEG or TIFF write with the set's ICC profile, EXIF,
// GPS, IPTC and processing settings, the EXIF/GPS copy from the median photo, and the custom
// settings files of a run. Runs on the batch worker thread; no widgets, no window state.
// The single-photo batch reuses the generic pieces (names, resolution, 16 to 8, settings
// files, the metadata copy).
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/batch/batch_file_checks.h"
#include "app/batch/batch_set_data.h"
#include "files/metadata.h"
#include "foundation/finishing.h"
#include "foundation/method_settings.h"

namespace vt::app::batch {

// --- Names already taken ----------------------------------------------------------------
// The path itself when nothing is there; otherwise the first of X_1.ext, X_2.ext, ... (each
// built from the given path) at which nothing is. Anything at a path counts as taken, a
// dangling symbolic link included.
QString untakenPath(const QString& path);
// The same rule, but the free name is also claimed: an empty file is created there
// exclusively, so that no other writer can take it between the choice and the write. Empty
// when no name can be claimed (the folder is missing or not writable).
QString claimUntakenPath(const QString& path);

// --- Rules shared by the batch writers ----------------------------------------------------
// The resolution written for a photo's dpi: 300 below 72, else the dpi.
int resolutionToWrite(int dpi);
// Whether samples of `bits` are written as their high bytes for the save-format index
// (0 "TIFF 16-bit", 1 "TIFF 8-bit", 2 "JPEG"): 16-bit samples with an index above 0.
bool writesHighBytes(int bits, int selSaveAs);
// The embedded method number: the method for 1, 2, 3, 10, 11 and 15, else 0 (no settings).
int xmpMethodNumber(int method);
// The 20 settings floats: zero-filled, then the first 80 bytes of `data` when it holds at
// least 80.
vt::MethodSettings settingsFromData(const QByteArray& data);

// The EXIF/GPS copy from a photo into a written file: (source, destination) → its status (0
// success), with the reason of a failure in `reason`. The default runs FileUtils' copy
// (ExifTool with an argument vector).
using MetadataCopier = std::function<int(const QString& source, const QString& dest, QString* reason)>;

// The report text of a result whose metadata could not be copied from the median photo.
QString metadataNotCopiedText(const QString& median, const QString& result, const QString& reason);
MetadataCopier defaultMetadataCopier();

// --- Finishing touches --------------------------------------------------------------------
// Items of the contrast and sharpening pop-ups: 0 "None", 1 a separator, then the presets.
inline constexpr int kFinishingNoneIndex = 0;

struct BatchFinishingData {
  std::optional<std::vector<std::uint16_t>> contrastCurveLUT;  // 65,536 entries
  std::optional<vt::SharpenParams> sharpenData;                 // amount, radius, threshold
  bool bothNone = true;  // both pop-ups on "None": results are written without finishing

  bool applies() const { return !bothNone && contrastCurveLUT && sharpenData; }
};

// The four curve numbers of a contrast title: "Mild Contrast" [0.25, 0, 0, 0.15], "Medium
// Contrast" [0.5, 0, 0, 0.25], "Strong Contrast" [0.75, 0.25, 0.25, 0.5], "Extreme Contrast"
// [1, 0.5, 0.5, 0.75], any other title [0, 0, 0, 0].
std::array<float, 4> batchContrastNumbers(const QString& title);
// Amount, radius, threshold of a sharpening title: "None" (0, 1, 0), "Mild Sharpening"
// (1.5, 1, 5), "Medium Sharpening" (2, 2, 5), "Strong Sharpening" (2.5, 3, 2), other (0, 1, 0).
vt::SharpenParams batchSharpenTriple(const QString& title);
// The (unlocalised) item titles of the two pop-ups by index; empty for the separator or an
// index out of range.
QString contrastPresetTitle(int index);
QString sharpenPresetTitle(int index);

// Once per run, from the titles (or the job's indices): both "None" → nothing set; contrast
// "None" → the identity table, else the contrast table of its numbers; the sharpening triple.
BatchFinishingData populateFinishingTouchData(const QString& contrastTitle, const QString& sharpenTitle);
BatchFinishingData populateFinishingTouchData(int contrastPreset, int sharpenPreset);

// --- Saving one result --------------------------------------------------------------------
struct BatchSaveInput {
  QString path;               // the result's name; the taken-name rule is applied to it
  bool jpeg = false;          // JPEG, else TIFF
  int quality = 90;           // JPEG quality
  int method = 0;             // ProcessingMethod of the result
  QByteArray settings;        // the entry's settings data (80 bytes when present)
  int dpi = 0;                // the set's resolution (written by resolutionToWrite)
  int orientation = 1;
  std::span<const std::uint8_t> icc;   // empty: no profile
  vt::MetadataBuf exif{};
  vt::GpsInfo gps{};
  std::span<const std::uint8_t> iptc;  // empty: none
  int selSaveAs = 0;          // 0 TIFF 16-bit, 1 TIFF 8-bit, 2 JPEG
  bool resize = false;        // chkResizeOutput
  int resizeWidth = 0;        // 0 or less: no resizing
  int resizeHeight = 0;
  QString medianImagePath;    // EXIF/GPS source; empty: no copy
  int nbProc = 1;
  MetadataCopier copyMetadata;  // empty: defaultMetadataCopier()
};

// Writes the image (resized and finished in place when asked) and returns the writer's status:
// positive on success; 0 or less on failure, with nothing left under the result's name; -4 out
// of memory; -1 for an image whose pixels do not match its size. The written path goes to
// `writtenPath` on success; a failed write puts the file it tried and the system's reason into
// `failure`. The EXIF/GPS copy runs only after a positive status; when it fails, the result
// stays written and `metadataNotCopied` gets the report text of the failed copy.
int saveResultImage(const BatchSaveInput& in, BatchResultImage& image, const BatchFinishingData& finishing,
                    QString* writtenPath = nullptr, WriteFailure* failure = nullptr,
                    QString* metadataNotCopied = nullptr);

// --- Custom settings files of a run ---------------------------------------------------------
// One object per run. The first write of a word in the run takes a free name in the folder by
// the taken-name rule (word.xmp, word_1.xmp, ...); later writes of that word rewrite the
// run's own file, never a file that was there before the run.
class BatchSettingsFiles {
 public:
  explicit BatchSettingsFiles(QString folder) : folder_(std::move(folder)) {}

  // Writes the settings of `method` (the first 20 floats of `settings`; nothing when it holds
  // fewer than 80 bytes) as a settings file. Returns write_xmp's status, 0 when nothing was
  // written for lack of settings.
  int write(const QString& word, int method, const QByteArray& settings, WriteFailure* failure = nullptr);
  // The file this run wrote for a word; empty before its first successful write.
  QString pathFor(const QString& word) const { return written_.value(word); }

 private:
  QString folder_;
  QMap<QString, QString> written_;
};

}  // namespace vt::app::batch
