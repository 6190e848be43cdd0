/*
 * Turns one camera raw file into pixels, metadata and finally a filled document, and supplies the
 * options and settings maps around that work. convertSingleRaw identifies the file, has FileUtils
 * decode it to a 16-bit bitmap, and then edits that bitmap in place: pseudo exposures are derived
 * first, the output curve follows, then aberration and noise reduction, and the profile is
 * attached last. fillDocumentWithRaw takes that result afterwards and needs its bitmap to be
 * non-null. The quick view goes its own way, straight through raw_convert's preview mode. Two
 * function-local statics are shared: the replaceable identifier and the curve table.
 */
#include "app/merge/qt/raw_conversion.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/merge/qt/merge_run.h"
#include "app/shell/FileUtils.h"
#include "app/shell/Manip.h"
#include "foundation/orientation.h"
#include "app/shell/MyDocument.h"
#include "app/tonemap/ProcessUtils.h"
#include "files/metadata.h"
#include "foundation/levels.h"
#include "foundation/records.h"
#include "foundation/resample.h"
#include "noise/ca_correct.h"
#include "noise/denoise2.h"
#include "noise/nr_params.h"

namespace vt::app {

namespace {

// Returns a reference to one static object, so that setRawIdentifier writes the same function that
// identifyRaw calls. No lock guards it: replace it before a conversion thread starts.
RawIdentifier& rawIdentifier() {
  static RawIdentifier identify;
  return identify;
}

// Null instead of an exception when memory is short, so that callers can skip an optional step;
// the trailing () zeroes the bytes.
std::unique_ptr<std::uint8_t[]> zeroed(std::size_t bytes) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[bytes]());
}

}  // namespace

int rawWorkerCount(int maxNumberOfCores) { return std::clamp(maxNumberOfCores, 1, 32); }

const std::vector<std::uint16_t>& bt709OutputCurve() {
  static const std::vector<std::uint16_t> curve = [] {
    std::vector<std::uint16_t> t(65536);
    for (int i = 0; i < 65536; ++i) {
      const double x = i / 65536.0;
      // The linear part ends at x = 0.018, between entries 1179 and 1180. Entry 1 is 4.5 cut to 4;
      // entry 1000 is 4500.
      const double v = x <= 0.018 ? 4.5 * x : 1.099 * std::pow(x, 0.45) - 0.099;
      t[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(std::min(65535.0, std::floor(v * 65536.0)));
    }
    return t;
  }();
  return curve;
}

// FlipNeeded 1 makes the conversion deliver an upright bitmap, which is why fillDocumentWithRaw
// can set orientation 1.
QVariantMap singleRawConversionOptions(bool fusion, int temperature, int outputColorSpace) {
  return {{QStringLiteral("ConversionType"), fusion ? 1 : 0},
          {QStringLiteral("Temperature"), temperature},
          {QStringLiteral("OutputColorSpace"), outputColorSpace},
          {QStringLiteral("FlipNeeded"), 1},
          {QStringLiteral("HighlightRecoveryNeeded"), 1}};
}

// FlipNeeded stays 0 here because the merge run turns the converted frames itself; asking for both
// would turn them twice.
QVariantMap mergeRawConversionOptions(int temperature, int outputColorSpace) {
  return {{QStringLiteral("ConversionType"), 0},
          {QStringLiteral("Temperature"), temperature},
          {QStringLiteral("OutputColorSpace"), outputColorSpace},
          {QStringLiteral("FlipNeeded"), 0},
          {QStringLiteral("HighlightRecoveryNeeded"), 0}};
}

// Codes other than 0 and 2, out-of-range ones included, fall through to 560.
int bundledProfileLength(int colorSpace) { return colorSpace == 0 ? 1076 : colorSpace == 2 ? 940 : 560; }

QVariantMap buildRawProcessingSettings(const RawProcessingChoices& c) {
  return {{QStringLiteral("NeedNoiseReduction"), c.needNoiseReduction},
          {QStringLiteral("NeedCAReduction"), c.needCAReduction},
          {QStringLiteral("EnableFusion"), c.enableFusion},
          {QStringLiteral("RawConversionSettings"),
           QVariantMap{{QStringLiteral("WB"), c.wb},
                       {QStringLiteral("Temperature"), c.temperature},
                       {QStringLiteral("OutputColorSpace"), c.outputColorSpace}}}};
}

// Noise reduction is set to 1 before the presence test, so a stored map without that key gives 1
// too. WB and Temperature are not read back here.
void restoreRawProcessingSettings(const QVariantMap& stored, bool present, int outColorCount, RawProcessingChoices* c) {
  c->needNoiseReduction = 1;
  if (!present) return;
  auto flag = [&](const char* key, int* field) {
    // A missing key leaves the field as it was; a nonzero value is normalised to 1.
    if (stored.contains(QLatin1String(key))) *field = stored.value(QLatin1String(key)).toInt() != 0;
  };
  flag("NeedNoiseReduction", &c->needNoiseReduction);
  flag("NeedCAReduction", &c->needCAReduction);
  flag("EnableFusion", &c->enableFusion);
  // A missing entry yields an empty map, so the lookup below needs no check of its own.
  const QVariantMap raw = stored.value(QStringLiteral("RawConversionSettings")).toMap();
  if (raw.contains(QStringLiteral("OutputColorSpace"))) {
    const int space = raw.value(QStringLiteral("OutputColorSpace")).toInt();
    if (space >= 0 && space < outColorCount) c->outputColorSpace = space;
  }
}

std::array<std::uint8_t, 240> metadataFromRawInfo(const RawInfo& info) {
  MetadataBuf m{};
  // The numerator is copied even when it is zero or negative; the denominator then keeps the 0
  // from m{}. An exposure of 250 becomes 250/100000, which is 1/400 s.
  auto rational = [](std::int32_t value, std::int32_t* num, std::int32_t* den) {
    *num = value;
    if (value > 0) *den = 100000;
  };
  rational(info[kRawInfoExposure], &m.numExposure, &m.denExposure);
  rational(info[kRawInfoFNumber], &m.numAperture, &m.denAperture);
  rational(info[kRawInfoFocal], &m.numFocal, &m.denFocal);
  rational(info[kRawInfoFocalPlaneX], &m.numFPX, &m.denFPX);
  m.iso = info[kRawInfoIso];
  m.focal35 = info[kRawInfoFocal35];
  m.fpUnit = info[kRawInfoFocalPlaneUnit];
  std::array<std::uint8_t, 240> out{};
  // The structure must fit in 240 bytes. The text copy below then replaces everything from byte 92
  // on and ends exactly at the array's end, 92 + 148 = 240.
  std::memcpy(out.data(), &m, sizeof m);
  // The camera, date and lens texts lie in the same order in both records.
  std::memcpy(out.data() + 92, reinterpret_cast<const std::uint8_t*>(info.v) + 140, 148);
  return out;
}

void setRawIdentifier(RawIdentifier identify) { rawIdentifier() = std::move(identify); }

int identifyRaw(const QString& path, RawInfo* info) {
  // A replacement's result is passed on unchanged, so it must also clear and fill *info itself.
  if (rawIdentifier()) return rawIdentifier()(path, info);
  *info = RawInfo{};
  float primaries[12] = {1.0f};
  // The named array keeps the path's bytes alive while get_raw_info uses the pointer.
  const QByteArray file = path.toLocal8Bit();
  return get_raw_info(file.constData(), primaries, info);
}

QuickViewSize quickViewSize(int side, int rawWidth, int rawHeight) {
  if (side < 1 || rawWidth < 1 || rawHeight < 1) return {};
  // 64-bit arithmetic keeps short × side from overflowing.
  const std::int64_t s = side;
  // For side 512 and 3522 × 2348 the height is 2348 × 512 / 3522 = 341.3, cut to 341. A very
  // narrow image can get 0, which renderRawQuickView refuses.
  if (rawHeight < rawWidth) return {side, static_cast<int>(rawHeight * s / rawWidth)};
  return {static_cast<int>(rawWidth * s / rawHeight), side};
}

std::optional<QImage> renderRawQuickView(const QString& path, const RawInfo& info, QuickViewSize size,
                                         int colorSpace, int temperature, int threads) {
  if (size.width < 1 || size.height < 1) return std::nullopt;
  RawInfo copy = info;
  const int flip = copy[kRawInfoFlip];
  const bool turned = vt::raw_flip_turns_quarter(flip);
  // The decoder writes the preview in the sensor's orientation.
  const int dw = turned ? size.height : size.width;
  const int dh = turned ? size.width : size.height;
  // In preview mode these two slots carry the wanted width and height, so the caller's record is
  // left alone and a copy is changed.
  copy[kRawInfoSpp] = dw;
  copy[kRawInfoBits] = dh;
  const std::size_t bytes = static_cast<std::size_t>(std::int64_t{3} * dw * dh);
  std::vector<std::uint8_t> preview(bytes);
  RawConvertParams params{};
  params[kRawParamType] = kRawConvertPreview;
  params[kRawParamColourSpace] = colorSpace;
  params[kRawParamTemperature] = temperature;
  params[kRawParamHighlight] = 0;
  const QByteArray file = path.toLocal8Bit();
  if (raw_convert(std::clamp(threads, 0, 32), file.constData(), &params, &copy, 0, 0, preview.data()) < 1)
    return std::nullopt;
  // A 170 × 256 portrait view was decoded as 256 × 170; the turn needs a second buffer of the same
  // byte count.
  if (turned) {
    std::vector<std::uint8_t> upright(bytes);
    if (vt_rotate(vt::raw_flip_turn_angle(flip), dw, dh, 3, 8, preview.data(), upright.data()) <= 0) return std::nullopt;
    preview.swap(upright);
  }
  QImage image(size.width, size.height, QImage::Format_RGB888);
  if (image.isNull()) return std::nullopt;
  // QImage pads its lines to 4 bytes (170 pixels take 510 bytes but occupy 512), so the packed
  // rows are copied one by one.
  for (int y = 0; y < size.height; ++y)
    std::memcpy(image.scanLine(y), preview.data() + std::int64_t{3} * size.width * y,
                static_cast<std::size_t>(3 * size.width));
  return image;
}

// A null bitmap in the result means that identification or decoding failed. Failures in the later
// steps are not reported: the step is left out and the bitmap goes on without it.
SingleRawResult convertSingleRaw(const SingleRawJob& job, const std::function<void(const QString&)>& progress) {
  SingleRawResult r;
  progress(QStringLiteral("Converting RAW file..."));
  if (identifyRaw(job.path, &r.info) != kRawInfoKnown) return r;
  // r.info takes the copy back only once there is a bitmap.
  RawInfo copy = r.info;
  auto bitmap = FileUtils().bmpFromRAW(job.path, copy,
                                       singleRawConversionOptions(job.fusion, job.temperature, job.outputColorSpace));
  if (!bitmap) return r;
  r.info = copy;
  const int w = bitmap->width(), h = bitmap->height();
  const std::size_t samples = static_cast<std::size_t>(std::int64_t{3} * w * h);
  auto* pixels = reinterpret_cast<std::uint16_t*>(bitmap->data());

  if (job.fusion) {
    progress(QStringLiteral("Enabling Exposure Fusion..."));
    DimParam dims;
    init_dim_param(&dims);
    dims[kDimWidth] = w;
    dims[kDimHeight] = h;
    // Counted in samples, whereas ca_correct below gets the same row in bytes, 6 * w.
    dims[kDimStrideIn] = 3 * w;
    dims[kDimBitsIn] = 16;
    dims[kDimBitsOut] = 8;
    try {
      // Four 8-bit images, one byte per sample. They are made before the curve is applied, so they
      // derive from the converter's own values.
      std::vector<std::uint8_t> fake(4 * samples);
      if (createFakeExposures(1, nullptr, bitmap->data(), fake.data(), dims) >= 0) {
        r.fakeExposures = std::move(fake);
        r.exposureCount = 4;
      }
    } catch (const std::bad_alloc&) {
      // Without memory the document is a plain 16-bit image.
    }
    const std::vector<std::uint16_t>& curve = bt709OutputCurve();
    // The table has 65,536 entries, so a 16-bit sample cannot index past it. The curve is applied
    // even when the exposures failed.
    for (std::size_t i = 0; i < samples; ++i) pixels[i] = curve[pixels[i]];
  }

  if (job.caReduction || job.noiseReduction) {
    const std::size_t bytes = samples * 2;
    // Shared output buffer of both reductions; without it both are skipped. A result is copied
    // back only on success, so a failed step cannot leave half-written pixels.
    std::unique_ptr<std::uint8_t[]> scratch = zeroed(bytes);
    if (scratch && job.caReduction) {
      progress(QStringLiteral("Reducing chromatic aberrations..."));
      // The correction's own work size: a smaller area would be overrun.
      const std::size_t workBytes = mem4ca(w, h);
      std::unique_ptr<std::uint8_t[]> work = workBytes ? zeroed(workBytes) : nullptr;
      if (work && ca_correct(w, h, 6 * w, 16, reinterpret_cast<float*>(work.get()), bitmap->data(), 0,
                             scratch.get()) >= 0)
        std::memcpy(bitmap->data(), scratch.get(), bytes);
    }
    if (scratch && job.noiseReduction) {
      const int tile = job.nbProc < 5 ? 1024 : 512;
      // The work size depends on the tile and worker count; denoise2 must be given the same two
      // values.
      const std::int64_t workBytes = mem4denoise(w, h, tile, job.nbProc);
      std::unique_ptr<std::uint8_t[]> work =
          workBytes > 0 ? zeroed(static_cast<std::size_t>(workBytes)) : nullptr;
      if (work) {
        progress(QStringLiteral("Reducing noise..."));
        std::memset(scratch.get(), 0, bytes);
        float params[21];
        nr_def(params);
        // Must follow nr_def, which would otherwise replace the slider's value. 100 percent gives
        // 1.0.
        params[0] = static_cast<float>(job.noiseStrength) / 100.0f;
        if (denoise2(w, h, 3, 3 * w, 16, tile, job.nbProc, params, work.get(), bitmap->data(), scratch.get()) >= 0)
          std::memcpy(bitmap->data(), scratch.get(), bytes);
      }
    }
  }

  std::vector<std::uint8_t> profile;
  if (job.outputColorSpace >= 0 && job.outputColorSpace <= 2 &&
      Manip().extract_profile(job.outputColorSpace, &profile) > 0)
    bitmap->setIccProfile(std::move(profile));
  r.bitmap = std::move(bitmap);
  return r;
}

void fillDocumentWithRaw(MyDocument& doc, const SingleRawResult& result, const RawInfo& info) {
  const auto& bitmap = result.bitmap;
  const int w = bitmap->width(), h = bitmap->height();
  doc.singleRawStatus_ = 1;
  doc.setW(w);
  doc.setH(h);
  doc.setBps(bitmap->bitsPerSample());
  doc.setSpp(3);
  doc.setOrientation(1);
  doc.setDocType(DocumentTypeName::kTIFF);
  doc.setIsRaw(1);
  doc.setImageDataLDR(bitmap);
  // The output profile travels with the image, as a TIFF's embedded profile does.
  if (!bitmap->iccProfile().empty()) {
    doc.setProfileData(std::make_shared<DataBlock>(
        DataBlock::copy_of(bitmap->iccProfile().data(), bitmap->iccProfile().size())));
    doc.setIccLength(static_cast<int>(bitmap->iccProfile().size()));
  }

  const int count = result.exposureCount;
  const std::int64_t needed = std::int64_t{count} * 3 * w * h;
  // The stack is used only when it holds the full count; for four exposures of 2348 × 3522 that is
  // 99,235,872 bytes. Otherwise the document stays a plain image.
  if (count > 0 && static_cast<std::int64_t>(result.fakeExposures.size()) >= needed) {
    doc.setImagesCount(count);
    doc.setBpsSourcePhotos(8);
    const std::span<const std::uint8_t> stack(result.fakeExposures.data(), static_cast<std::size_t>(needed));
    const QVariantMap dims{{QStringLiteral("wImage"), w},     {QStringLiteral("hImage"), h},
                           {QStringLiteral("sppImage"), 3},   {QStringLiteral("bpsImage"), 8},
                           {QStringLiteral("imagesCount"), count}};
    if (auto low = ProcessUtils().createLowResSourceCopies(stack, dims))
      doc.setLowResSourceImages(std::make_shared<DataBlock>(std::move(low->bytes), low->size));
    if (std::optional<QString> dump = writeSourceDump(stack)) doc.setSourceImagesDumpPath(*dump);
  }

  // Built from the info argument, not from result.info, so the caller decides which identification
  // the document records.
  const std::array<std::uint8_t, 240> meta = metadataFromRawInfo(info);
  doc.setExifInfo(std::make_shared<DataBlock>(DataBlock::copy_of(meta.data(), meta.size())));
}

}  // namespace vt::app
