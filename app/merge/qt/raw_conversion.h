// Camera raw conversion without windows, shared by the single-raw-file dialog and the merge
// run: the conversion options handed to the file utilities, the worker count, the BT.709
// output curve of fused single raws, the RawProcessingSettings preference, the quick view of
// the white-balance sheet, the conversion thread's work on one file (conversion, pseudo
// exposures, aberration and noise reduction, output profile) and the filling of the
// document with its result. The white-balance table and the temperature checks are those of
// preprocessing_options.h.
#pragma once

#include <QImage>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "files/raw_convert.h"
#include "platform/bitmap_rep.h"

namespace vt::app {

class MyDocument;

// Engine workers from the preference MaxNumberOfCores: absent, 0 or less gives 1, more than
// 32 gives 32.
int rawWorkerCount(int maxNumberOfCores);

// The output curve of a fused single raw (BT.709): 65,536 entries, entry i the integer part
// of 65536 × v(i / 65536), at most 65535.
const std::vector<std::uint16_t>& bt709OutputCurve();

// RawConversionOptions for the file utilities' bmpFromRAW.
QVariantMap singleRawConversionOptions(bool fusion, int temperature, int outputColorSpace);
QVariantMap mergeRawConversionOptions(int temperature, int outputColorSpace);

// The length callers expect of the bundled profile of a ColorSpaceCode.
int bundledProfileLength(int colorSpace);

// The dialog's choices and the preference RawProcessingSettings.
struct RawProcessingChoices {
  int needNoiseReduction = 1;
  int needCAReduction = 0;
  int enableFusion = 0;
  int wb = 0;                // white-balance entry
  int temperature = 0;       // the temperature field's integer value, 0 when empty
  int outputColorSpace = 1;  // ColorSpaceCode 0 sRGB, 1 Adobe RGB, 2 ProPhoto RGB
};
QVariantMap buildRawProcessingSettings(const RawProcessingChoices& c);
// Restores the check boxes and the colour space (only when it lies within outColorCount);
// without the preference noise reduction is on.
void restoreRawProcessingSettings(const QVariantMap& stored, bool present, int outColorCount, RawProcessingChoices* c);

// The 240-byte MetadataBuf of a raw file: exposure time, f-number, focal length and
// focal-plane resolution as rationals over 100000 (the denominator only for a positive
// numerator), ISO, 35 mm focal length, resolution unit, and RawInfo bytes 140-287 as bytes
// 92-239.
std::array<std::uint8_t, 240> metadataFromRawInfo(const RawInfo& info);

// The identification of a raw file (get_raw_info asking for Adobe RGB); tests may replace
// it (null restores the default).
using RawIdentifier = std::function<int(const QString& path, RawInfo* info)>;
void setRawIdentifier(RawIdentifier identify);
int identifyRaw(const QString& path, RawInfo* info);

// The quick view's size: the long side of the raw image gets `side` pixels, the short one
// the integer part of short × side / long.
struct QuickViewSize {
  int width = 0;
  int height = 0;
};
QuickViewSize quickViewSize(int side, int rawWidth, int rawHeight);

// The white-balance quick view of a raw file: an 8-bit RGB preview of `size` decoded by the
// raw decoder's preview mode, turned upright for flips 4, 5 and 6. Nothing when the file
// does not decode.
std::optional<QImage> renderRawQuickView(const QString& path, const RawInfo& info, QuickViewSize size,
                                         int colorSpace, int temperature, int threads);

// What the single-raw conversion thread works with: the choices when OK was pressed.
struct SingleRawJob {
  QString path;
  bool fusion = false;
  bool caReduction = false;
  bool noiseReduction = false;
  int noiseStrength = 100;  // the slider, percent
  int temperature = 0;      // valTemperature
  int outputColorSpace = 1;
  int nbProc = 1;
};

struct SingleRawResult {
  std::shared_ptr<platform::BitmapRep> bitmap;  // 16-bit RGB; null when the file gave none
  std::vector<std::uint8_t> fakeExposures;      // 4 × width × height × 3 bytes, or empty
  int exposureCount = 0;
  RawInfo info{};                               // as identified for the conversion
};

// The conversion thread's work (any thread): identifies the file again, converts it,
// derives the pseudo exposures and applies the output curve when fusion is on, reduces
// chromatic aberrations and noise, and attaches the output profile. `progress` receives the
// progress texts.
SingleRawResult convertSingleRaw(const SingleRawJob& job, const std::function<void(const QString&)>& progress);

// Fills a document with a conversion's bitmap, its pseudo exposures (reduced copies and the
// source dump) and the metadata of `info` (main thread).
void fillDocumentWithRaw(MyDocument& doc, const SingleRawResult& result, const RawInfo& info);

}  // namespace vt::app
