// The rules of an edit session that need no window: worker count, sandbox test, preview size
// levels, validation messages, the merge options and their stored form, the single-version
// questions, the stacking and noise-reduction choices, the start method and preset, the
// settings dictionary and the preferences sheet's values. Plain C++ over QtCore.
#pragma once

#include <QByteArray>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/tonemap/preview_levels.h"
#include "foundation/method_settings.h"

namespace vt::plugin {

// Engine workers for a reported processor count: 1..32, 1 when the count cannot be read
// (absent or not above 0).
int workerCountFor(std::optional<long> reportedProcessors);
// The same for this machine.
int sessionWorkerCount();

// Whether a path's components hold "Containers" immediately followed by `hostBundleId`.
bool isSandboxedPath(const QString& path, const QString& hostBundleId);
// The plug-in's folder under the user's data folder: "<data>/Plug-Ins/VantoralPro" when
// sandboxed, else "<data>/VantoralPro".
QString appFolderFor(const QString& dataHome, bool sandboxed);
// $XDG_DATA_HOME (else ~/.local/share), the user's data folder.
QString userDataHome();

// Preview size levels.
struct PreviewLevels {
  int minLevel = 0;
  int maxLevel = 0;
};
PreviewLevels previewLevelBounds(int width, int height);
// The stored "PreviewDefaultSize" (0 when missing or not a number) clamped to the bounds.
int startPreviewLevel(const QVariant& stored, const PreviewLevels& bounds);

// The least width and height of a photo: the tone-mapping operators take nothing smaller.
inline constexpr int kMinPhotoSide = vt::app::tonemap::kMinToneMappingSide;
// The alert message of a validation code, naming the photo (its file name) when given, with
// the reason: for -4 the decoder's (a colour model or layout it does not read), for -2 the
// photo's depth, for -7 its size ("9 x 400 pixels").
QString validationMessage(int code, const QString& photo = QString(), const QString& reason = QString());

// The stage of the merge thread that failed, and the alert message of a failed merge: what
// failed in words, then the code.
enum class MergeFailure { None, PhotoUnreadable, PhotosChanged, NoMemoryForPhotos, Alignment, Merge };
QString mergeErrorMessage(MergeFailure failure, int code);
// The alert message of a preview that could not be made from the merged (or pseudo-HDR)
// image: `initial` for the session's first preview, `pseudoHdr` for a single version's.
QString previewErrorMessage(int code, bool initial, bool pseudoHdr);
// What kept Done's full-size rendering from giving a result: no source to render (nothing
// said at the time), the method's rendering (its code), or the chromatic-aberration
// reduction that follows a fusion (its code).
enum class RenderFailure { None, NoSource, Method, AberrationReduction };
// The alert message of a result that could not be made: that nothing was saved, why in
// words, then the code.
QString resultErrorMessage(RenderFailure failure, int code);

// Where the progress panel's top-left corner goes for a window frame.
QPointF progressPanelOrigin(const QRectF& window, const QSizeF& panel);
// Title of the progress panel by road.
QString progressPanelTitle(int versionCount, bool needAlign);

// The merge options of a session.
struct MergeOptions {
  int needAlign = 1;
  int alignType = 1;
  int includePerspectiveCorrection = 1;
  int cropAlignedImages = 1;
  int needDeghost = 0;
  int ghostDetection = 50;
  int needReduceNoise = 0;
  int nrInclusion = 0;
  int needReduceCA = 0;
};
// The stored "PreprocessingSettings" dictionary of the options.
QVariantMap preprocessingSettingsFrom(const MergeOptions& o);
// Copies the present values of a stored dictionary into `o`. The deghosting strength is not
// restored; "NoiseReductionWho" only with "NeedNoiseReduction" and only when 0..2.
void readPreprocessingOptions(const QVariantMap& stored, MergeOptions* o);

// Deghosting strength of a pop-up index (0 Very Mild .. 4 Very Strong): 20 + 15 × index.
int ghostStrengthForIndex(int index);
// The merge's GhostParams {mode, level}: mode 2 with deghosting and a strength of at least 1,
// else 0; the detection level from the strength.
struct GhostChoice {
  int mode = 0;
  int level = 0;
};
GhostChoice ghostParamsFor(int needDeghost, int strength);

// What a single version's session does about noise and aberrations, from "Preferences".
struct SingleVersionChoice {
  int reduceNoise = 0;
  bool askNoise = false;
  int reduceCA = 0;
  bool askCA = false;
};
SingleVersionChoice singleVersionChoice(const QVariantMap& preferences);

// Samples and bits of the stack: the alpha sample dropped (4 → 3, 2 → 1); 16-bit photos
// stacked at 8 bits when width × height × count exceeds 50,000,000 (computed in 64 bits).
int stackSamples(int spp);
int stackBits(int width, int height, int count, int bps);
// How many of the darkest photos are denoised for an inclusion choice.
int denoisedPhotoCount(int count, int nrInclusion);
// Noise-reduction tile size for a worker count.
int denoiseTileSize(int workers);
// The pseudo-HDR linearising table of 2^bits entries.
std::vector<float> pseudoHdrTable(int bits);

// The start method and preset of a session.
struct StartMethod {
  int method = 1;
  QString presetName;
};
StartMethod startMethodFor(bool sticky, const QVariant& storedMethod, const QVariant& storedPreset,
                           int versionCount);

// The settings dictionary: "Method%d" → 80-byte MethodSettings block, for methods 1, 2, 3, 10.
using SettingValuesDico = std::map<QString, QByteArray>;
QString methodKey(int method);
// The factory settings of a method for a document kind, as an 80-byte block.
QByteArray getDefaultParam(int method, int docType = 0);
// Reads a stored key of the host's store.
using StoreReader = std::function<QVariant(const QString& key)>;
// Only the previous session's method gets its stored settings back (with sticky settings);
// the other three start from their factory values.
SettingValuesDico buildInitialSettingValuesDico(bool sticky, const StoreReader& store);
// Whether slots 0, 1, 2, 6 and 15 of `block` equal those of the stored "Method3" settings
// (exact float equality; NaN never matches; false without either).
bool sameCoreTm3Param(const SettingValuesDico& dico, const QByteArray* block);
// Stores a method's settings; for method 3 `isSameCoreTm3Param` is set first from the
// settings being replaced.
void updateSettingValuesDico(SettingValuesDico* dico, int method, const QByteArray& block,
                             bool* isSameCoreTm3Param);

// The values of the preferences sheet.
struct PrefSheetValues {
  int settingsRow = 0;         // mtrPrefSettings: "StickySettings" = 1 − row
  int needNR = 2;              // cmbPrefNeedNR
  int reduceCA = 1;            // cmbPrefReduceCA
  int refreshRow = 0;          // mtrPrefRefreshWhenSliderStopped
  int saveFormat = 0;          // cmbPrefSaveFormat
  int quality = 100;           // stpPrefQuality
  int reimport = 1;            // chkPrefReimport
  int stackWithSource = 0;     // chkPrefStackWithSource
  QString keyword;             // txtKeyword
  QString fileSuffix = "_HDR";  // txtFileSuffix
};
// The Defaults button's values.
PrefSheetValues prefSheetDefaults();
// What opening the sheet shows: the defaults, the session's keyword and suffix, then the
// stored values that are within their ranges.
PrefSheetValues prefSheetShown(const QVariant& storedPreferences, const QString& sessionKeyword,
                               const QString& sessionSuffix);
// The "Preferences" dictionary stored when the sheet closes: all ten keys.
QVariantMap prefSheetStored(const PrefSheetValues& v);
// Enabling: format, stacking and suffix need re-import; quality needs re-import and JPEG.
struct PrefSheetEnabling {
  bool format = true;
  bool stacking = true;
  bool suffix = true;
  bool quality = true;
};
PrefSheetEnabling prefSheetEnabling(const PrefSheetValues& v);

// An int read from a stored value: none when missing or not a number.
std::optional<int> storedInt(const QVariant& v);

}  // namespace vt::plugin
