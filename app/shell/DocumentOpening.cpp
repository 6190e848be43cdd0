#include "app/shell/DocumentOpening.h"

#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "app/shell/FileUtils.h"
#include "app/shell/LargeFileMessageController.h"
#include "app/shell/Manip.h"
#include "app/shell/MyDocument.h"
#include "app/shell/ProgressController.h"
#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "files/psd_reader.h"
#include "files/radiance.h"
#include "files/tiff_reader.h"
#include "files/xmp_reader.h"
#include "foundation/input_file.h"
#include "foundation/orientation.h"
#include "foundation/refusals.h"
#include "foundation/resample.h"
#include "foundation/rgbe.h"
#include "platform/bitmap_rep.h"
#include "platform/document.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"

namespace vt::app {
namespace {

using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;
using vt::platform::localized;

namespace TypeName = DocumentTypeName;

constexpr std::int64_t kDefaultThreshold = 40'000'000;
constexpr int kPreviewLongSide = 1024;
// Largest image held in memory: the platform decoder's limits.
const vt::platform::DecodeLimits kLimits{};
// A PackBits run of 128 equal bytes takes 2 bytes: no PSD composite decodes to more than
// 64 times its file's length (twice that is allowed for the headers' sake).
constexpr std::int64_t kPsdMaxExpansion = 128;

ExrLoader& exrLoader() {
  static ExrLoader loader;
  return loader;
}

SingleRawLoader& singleRawLoader() {
  static SingleRawLoader loader;
  return loader;
}

std::int64_t fileSize(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  return info.isFile() ? info.size() : -1;
}

// A block of `length` bytes at `offset` lies inside a file of `size` bytes.
bool insideFile(std::int64_t offset, std::int64_t length, std::int64_t size) {
  return offset >= 0 && length > 0 && size >= 0 && length <= size && offset <= size - length;
}

// A zeroed block of n bytes, or nothing when memory is short.
std::optional<DataBlock> zeroedBlock(std::int64_t n) {
  if (n <= 0) return std::nullopt;
  std::unique_ptr<std::uint8_t[]> storage(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(n)]());
  if (!storage) return std::nullopt;
  return DataBlock(std::move(storage), static_cast<std::size_t>(n));
}

// Why the read under way failed, for the failure notice; empty until a reader says. Reads run
// on the main thread, one at a time.
QString& failureReason() {
  static QString reason;
  return reason;
}

void noteFailure(const QString& reason) {
  if (failureReason().isEmpty()) failureReason() = reason;
}

// A reason of the shared refusal table, as the notice's sentence.
QString reasonSentence(const std::string& reason) { return localized(QString::fromStdString(vt::refusal_sentence(reason))); }
QString unsupportedReason() { return reasonSentence(vt::not_an_image_refusal()); }
QString truncatedReason() { return localized(QStringLiteral("The file is truncated or damaged.")); }
// The decoder's refusal of a colour model other than RGB and grey, which it names.
QString colourModelReason(const std::string& why) { return reasonSentence(why); }

// The bytes of width × height pixels of `bytesPerPixel` bytes, exactly as long as they fit in
// 63 bits; above that the product in double precision (sizes from file headers reach 2^64).
double pixelBytes(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
  std::int64_t bytes = 0;
  if (!__builtin_mul_overflow(width, height, &bytes) && !__builtin_mul_overflow(bytes, bytesPerPixel, &bytes))
    return static_cast<double>(bytes);
  return static_cast<double>(width) * static_cast<double>(height) * static_cast<double>(bytesPerPixel);
}

// The limit an image of width × height pixels needing `bytes` passed, named in the reason: the
// decoder's side or buffer limit, or else the memory of this computer.
QString tooLargeReason(std::int64_t width, std::int64_t height, double bytes) {
  // The engine's size text, with the same form for sizes beyond its 63-bit range.
  const auto sizeText = [](double b) {
    return QString::fromStdString(b < 9.0e18 ? vt::byte_size_text(static_cast<std::int64_t>(b))
                                             : QString::asprintf("%.1f GB", b / 1e9).toStdString());
  };
  const QString need = localized(QStringLiteral("The image is too large: %1 × %2 pixels need %3 of memory"))
                           .arg(width)
                           .arg(height)
                           .arg(sizeText(bytes));
  const std::int64_t memory = vt::usable_memory_bytes();
  if (width > kLimits.maxSide || height > kLimits.maxSide)
    return need + localized(QStringLiteral(", and an image may be at most %1 pixels wide and high.")).arg(kLimits.maxSide);
  if (bytes > static_cast<double>(kLimits.maxPixelBytes) && kLimits.maxPixelBytes <= memory)
    return need + localized(QStringLiteral(", more than the %1 one image may take.")).arg(sizeText(kLimits.maxPixelBytes));
  return need + localized(QStringLiteral("; this computer has %1.")).arg(sizeText(memory));
}

// Why a file cannot be opened for reading at all (errno of open_regular_file).
QString openReason(int error) {
  if (error == EISDIR || error == EINVAL) return localized(QStringLiteral("It is not a regular file."));
  return QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char('.');
}

// An image of width × height pixels of `bytesPerPixel` bytes fits the decoder's limits and the
// memory of the machine; otherwise the reason is noted.
bool sizeAllowed(std::int64_t width, std::int64_t height, std::int64_t bytesPerPixel) {
  if (width <= 0 || height <= 0) return false;
  if (width > kLimits.maxSide || height > kLimits.maxSide) {
    noteFailure(tooLargeReason(width, height, pixelBytes(width, height, bytesPerPixel)));
    return false;
  }
  // Within the sides' limit the product fits in 64 bits.
  const std::int64_t bytes = width * height * bytesPerPixel;
  if (bytes > kLimits.maxPixelBytes || !vt::fits_in_memory(bytes)) {
    noteFailure(tooLargeReason(width, height, bytes));
    return false;
  }
  return true;
}

// The reason of a failed read of a PSD composite (load_psd's result): sections, row byte
// counts or pixel data that do not add up to what the file holds (-1, -3 once the file has
// been opened and its header read) make it truncated or damaged.
void notePsdFailure(int code) {
  if (code == -1 || code == -3) noteFailure(truncatedReason());
}

// The reason of a failed decoding by the platform's decoder.
void noteDecodeFailure(int code, const std::string& path, const QString& type, const std::string& why) {
  if (code == vt::platform::kDecodeColourModel) {
    noteFailure(colourModelReason(why));
  } else if (code == vt::platform::kDecodeCorrupt) {
    noteFailure(truncatedReason());
  } else if (code == vt::platform::kDecodeTooLarge || code == vt::platform::kDecodeNoMemory) {
    // The size the header claims, where a header reader of our own gives it.
    ImageFileInfo info{};
    const bool sized = type == DocumentTypeName::kJPEG ? infojpg(path.c_str(), &info) > 0
                       : type == DocumentTypeName::kTIFF ? getTiffInfo(path.c_str(), &info) > 0
                                                         : false;
    const std::int64_t w = info[kInfoWidth], h = info[kInfoHeight];
    const std::int64_t spp = type == DocumentTypeName::kJPEG ? std::max(info[kJpegInfoComponents], 1)
                                                             : std::max(info[kTiffInfoSpp], 1);
    const std::int64_t bytesPerSample = type == DocumentTypeName::kTIFF ? std::max(info[kTiffInfoBits] / 8, 1) : 1;
    if (sized && w > 0 && h > 0) noteFailure(tooLargeReason(w, h, pixelBytes(w, h, spp * bytesPerSample)));
    else noteFailure(localized(QStringLiteral("The image is too large for the memory of this computer.")));
  } else {
    noteFailure(unsupportedReason());
  }
}

// The decoded representation with the most pixels, or null (the reason noted).
std::shared_ptr<BitmapRep> bestRepresentation(const std::string& path, const QString& type) {
  std::vector<BitmapRep> reps;
  std::string why;
  const int code = vt::platform::decode_bitmap_reps_file(path, &reps, &why, kLimits);
  if (code != vt::platform::kDecodeOk) {
    noteDecodeFailure(code, path, type, why);
    return nullptr;
  }
  const int best = MyDocument::indexBestRep(reps);
  if (best < 0) return nullptr;
  return std::make_shared<BitmapRep>(std::move(reps[static_cast<std::size_t>(best)]));
}

// Encodes the float samples of a representation as an RgbeImage with its statistics.
std::optional<DataBlock> rgbeFromFloatRep(const BitmapRep& rep, float* min, float* max, float* mean) {
  const int w = rep.width(), h = rep.height(), spp = rep.samplesPerPixel();
  if (!rep.isFloat() || rep.bitsPerSample() != 32 || spp < 1 || spp > 4 || !sizeAllowed(w, h, 4)) return std::nullopt;
  const std::int64_t packedRow = std::int64_t{w} * spp * 4;
  if (rep.bytesPerRow() < packedRow || static_cast<std::int64_t>(rep.dataSize()) < rep.bytesPerRow() * h) return std::nullopt;
  std::optional<DataBlock> block = zeroedBlock(std::int64_t{w} * h * 4);
  if (!block) return std::nullopt;
  std::vector<float> samples;
  try {
    samples.resize(static_cast<std::size_t>(std::int64_t{w} * h * spp));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  for (int y = 0; y < h; ++y)
    std::memcpy(samples.data() + std::int64_t{y} * w * spp, rep.row(y), static_cast<std::size_t>(packedRow));
  if (fbuf2rgbe(w, h, spp, min, max, mean, samples.data(), block->data()) < 1) return std::nullopt;
  return block;
}

MyDocument::DataBlockRef shared(std::optional<DataBlock>&& block) {
  if (!block) return nullptr;
  return std::make_shared<DataBlock>(std::move(*block));
}

// Runs the large-file prompt for an image of `pixels`; true when a reduced preview was chosen.
bool askForPreview(std::int64_t pixels) {
  LargeFileMessageController prompt;
  prompt.setResolution(static_cast<int>(pixels / 1'000'000));
  const int answer = vt::platform::Prompts::current().runModal(prompt);
  prompt.close();
  return answer == 1;
}

void showAlert(const QString& message) {
  vt::platform::AlertRequest alert;
  alert.title = localized(QStringLiteral("Error"));
  alert.message = message;
  alert.buttons = {localized(QStringLiteral("OK"))};
  vt::platform::Prompts::current().alert(alert);
}

// The failure notice of a read, with its reason below the message.
void showCouldNotOpen(const QString& path, const QString& reason) {
  vt::platform::AlertRequest alert;
  alert.title = localized(QStringLiteral("Error"));
  alert.message = localized(QStringLiteral("Could not open %@.")).replace(QStringLiteral("%@"), QFileInfo(path).fileName());
  alert.informativeText = reason.isEmpty() ? unsupportedReason() : reason;
  alert.buttons = {localized(QStringLiteral("OK"))};
  vt::platform::Prompts::current().alert(alert);
}

// The 8-bit bitmap of a JPEG without an alpha sample or a spare byte per pixel; null when
// nothing has to change or the copy cannot be made.
std::shared_ptr<BitmapRep> repackJpeg(const BitmapRep& src) {
  const int spp = src.samplesPerPixel();
  const int bytesPerPixel = src.bitsPerPixel() / 8;
  int kept = spp;
  if (spp == 1 || spp == 3) {
    if (bytesPerPixel != spp + 1) return nullptr;
  } else if (spp == 2 || spp == 4) {
    kept = spp - 1;
  } else {
    return nullptr;
  }
  if (src.bitsPerSample() != 8 || bytesPerPixel < kept) return nullptr;
  BitmapFormat f;
  f.width = src.width();
  f.height = src.height();
  f.samplesPerPixel = kept;
  f.colorSpaceName = Manip().csNameFromSpp(kept);
  auto out = std::make_shared<BitmapRep>();
  if (BitmapRep::create(f, out.get(), nullptr, kLimits.maxPixelBytes) != vt::platform::kDecodeOk) return nullptr;
  out->setIccProfile(src.iccProfile());
  for (int y = 0; y < f.height; ++y) {
    const std::uint8_t* s = src.row(y);
    std::uint8_t* d = out->row(y);
    for (int x = 0; x < f.width; ++x, s += bytesPerPixel, d += kept) std::memcpy(d, s, static_cast<std::size_t>(kept));
  }
  return out;
}

// The 16-bit preview of a decoded representation at the preview size, or null.
std::shared_ptr<BitmapRep> sixteenBitPreview(const BitmapRep& src) {
  const int spp = src.samplesPerPixel();
  if (src.bitsPerSample() != 16 || src.isFloat() || spp < 1 || spp > 4 || src.dataSize() == 0) return nullptr;
  const PreviewSize size = previewSizeFor(src.width(), src.height());
  BitmapFormat f;
  f.width = size.width;
  f.height = size.height;
  f.bitsPerSample = 16;
  f.samplesPerPixel = spp;
  f.colorSpaceName = Manip().csNameFromSpp(spp);
  auto out = std::make_shared<BitmapRep>();
  if (BitmapRep::create(f, out.get(), nullptr, kLimits.maxPixelBytes) != vt::platform::kDecodeOk) return nullptr;
  if (src.bytesPerRow() % 2 != 0 || src.bytesPerRow() / 2 > INT32_MAX) return nullptr;
  const int srcStride = static_cast<int>(src.bytesPerRow() / 2);
  if (vt_downsample(src.width(), src.height(), srcStride, f.width, f.height, f.width * spp, spp, 16, src.data(),
                    out->data()) <= 0)
    return nullptr;
  return out;
}

bool isOneOf(const QString& ext, std::initializer_list<const char*> forms) {
  for (const char* form : forms)
    if (ext == QLatin1String(form)) return true;
  return false;
}

}  // namespace

std::int64_t largeImageThreshold() {
  const auto& prefs = vt::platform::Preferences::standard();
  const int megapixels = prefs.intForKey(QStringLiteral("ResolutionThreshold"), 0);
  return megapixels > 0 ? std::int64_t{megapixels} * 1'000'000 : kDefaultThreshold;
}

PreviewSize previewSizeFor(int width, int height) {
  if (width == height) return {kPreviewLongSide, kPreviewLongSide};
  const bool landscape = width > height;
  const int longSide = landscape ? width : height;
  const int shortSide = landscape ? height : width;
  const int reduced = static_cast<int>(static_cast<float>(shortSide) * 1024.0f / static_cast<float>(longSide));
  return landscape ? PreviewSize{kPreviewLongSide, reduced} : PreviewSize{reduced, kPreviewLongSide};
}

std::vector<std::pair<QString, QStringList>> documentTypes() {
  return {
      {TypeName::kRadianceRGBE, {QStringLiteral("hdr"), QStringLiteral("pic")}},
      {TypeName::kOpenEXR, {QStringLiteral("exr")}},
      {TypeName::kTIFF, {QStringLiteral("tif"), QStringLiteral("tiff")}},
      {TypeName::kJPEG, {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("jpe")}},
      {TypeName::kPNG, {QStringLiteral("png")}},
      {TypeName::kPSD, {QStringLiteral("psd"), QStringLiteral("psb")}},
      {TypeName::kRAW,
       {QStringLiteral("crw"), QStringLiteral("cr2"), QStringLiteral("nef"), QStringLiteral("nrw"),
        QStringLiteral("raf"), QStringLiteral("orf"), QStringLiteral("pef"), QStringLiteral("srf"),
        QStringLiteral("sr2"), QStringLiteral("arw"), QStringLiteral("srw"), QStringLiteral("raw"),
        QStringLiteral("rw2"), QStringLiteral("mrw"), QStringLiteral("dcr"), QStringLiteral("kdc"),
        QStringLiteral("dng"), QStringLiteral("mos"), QStringLiteral("x3f"), QStringLiteral("fff"),
        QStringLiteral("3fr")}},
  };
}

void registerDocumentTypes() { vt::platform::DocumentController::shared().setDocumentTypes(documentTypes()); }

QStringList openableExtensions() {
  QStringList all;
  for (const auto& [type, extensions] : documentTypes()) all += extensions;
  return all;
}

void setExrLoader(ExrLoader loader) { exrLoader() = std::move(loader); }
void setSingleRawLoader(SingleRawLoader loader) { singleRawLoader() = std::move(loader); }

// ---------------------------------------------------------------------------------------
// The document's reading of a file

bool MyDocument::readFromFile(const QString& path, const QString& type, QString* error) {
  // A failed read that showed its "Could not open" alert with the reason needs no other
  // notice; one refused without an alert gives the document controller's notice its reason.
  couldNotOpenShown_ = false;
  if (readFromURL(path, type)) return true;
  if (couldNotOpenShown_) setOpenFailureTold(true);
  else if (error) *error = failureReason().isEmpty() ? unsupportedReason() : failureReason();
  return false;
}

bool MyDocument::readFromURL(const QString& path, const QString& type) {
  if (fileName().isEmpty()) setFileName(QFileInfo(path).absoluteFilePath());
  const std::string file = path.toStdString();
  singleRawStatus_ = 0;
  openDownsized_ = 0;
  docType_ = type;
  isRaw_ = 0;
  isHdrType_ = 0;
  float min = 0, max = 0, mean = 0;
  if (type == TypeName::kRAW || type == TypeName::kTIFF || type == TypeName::kJPEG || type == TypeName::kPSD)
    sourceFilePaths_ = QStringList{path};
  const std::int64_t threshold = largeImageThreshold();
  failureReason().clear();

  // Only a regular file is read (raw files through the raw reader, which checks the same): a
  // FIFO or a device named like an image must not block the program.
  if (type != TypeName::kRAW) {
    const int fd = vt::open_regular_file(file.c_str());
    if (fd < 0) {
      showCouldNotOpen(path, openReason(errno));
      couldNotOpenShown_ = true;
      return false;
    }
    ::close(fd);
  }

  try {
    if (type == TypeName::kRadianceRGBE) {
      bps_ = 32;
      isHdrType_ = 1;
      spp_ = 3;
      imageDataHDR_ = loadRadianceFile(path, threshold);
    } else if (type == TypeName::kOpenEXR) {
      docType_ = TypeName::kRadianceRGBE;
      bps_ = 32;
      isHdrType_ = 1;
      spp_ = 3;
      std::shared_ptr<BitmapRep> rep = bestRepresentation(file, type);
      if (!rep || rep->samplesPerPixel() < 1 || rep->samplesPerPixel() > 4) return false;
      wImage_ = rep->width();
      hImage_ = rep->height();
      if (rep->samplesPerPixel() == 3) {
        rep.reset();
        DataBlockRef block = exrLoader() ? exrLoader()(path, wImage_, hImage_) : FileUtils().loadExr(path, wImage_, hImage_);
        // The helper's block is used only when it holds exactly the decoded image's pixels.
        if (!block || static_cast<std::int64_t>(block->size()) != std::int64_t{wImage_} * hImage_ * 4) return false;
        hdrMinMax(wImage_, hImage_, block->data(), &min, &max, &mean);
        imageDataHDR_ = std::move(block);
      } else {
        imageDataHDR_ = shared(rgbeFromFloatRep(*rep, &min, &max, &mean));
        if (!imageDataHDR_) return false;
      }
      pixMin_ = min;
      pixMax_ = max;
      pixMoy_ = mean;
    } else if (type == TypeName::kRAW) {
      return singleRawLoader() && singleRawLoader()(*this, path, type) != 0;
    } else if (type == TypeName::kTIFF) {
      ImageFileInfo info{};
      if (getTiffInfo(file.c_str(), &info) < 1) return false;
      const int w = info[kInfoWidth], h = info[kInfoHeight];
      const int bits = info[kTiffInfoBits], samples = info[kTiffInfoSpp];
      if (bits == 32) {
        // The decoder's colour-model and sample decision for the first image: a model or layout
        // that no reader takes (32-bit integers, float YCbCr, LogLuv, CMYK, ...) is refused by
        // name, never read as float RGB.
        vt::platform::ImageLayout layout;
        std::string why;
        const int decided = vt::platform::check_tiff_layout(file, &layout, &why);
        if (decided != vt::platform::kDecodeOk) noteDecodeFailure(decided, file, type, why);
        if (samples < 1 || samples > 4) {
          std::fprintf(stderr, "TIFF 32-bit has %d channels - not supported\n", samples);
          std::fflush(stderr);
          noteFailure(localized(QStringLiteral("A 32-bit TIFF is read with 1 to 4 samples per pixel; this one has %1."))
                          .arg(samples));
          return false;
        }
        docType_ = TypeName::kRadianceRGBE;
        bps_ = 32;
        isHdrType_ = 1;
        spp_ = 3;
        // An uncompressed file must hold every float sample it declares.
        const bool plain = info[kTiffInfoCompression] <= 1;
        const bool fits = sizeAllowed(w, h, 4);
        // Within the sides' limit the product fits in 64 bits.
        const bool complete = !plain || (fits && std::int64_t{w} * h * samples * 4 <= fileSize(file));
        if (fits && !complete) noteFailure(truncatedReason());
        // Floats the decision reads as grey or RGB; the header summary's depth must be the
        // first image's.
        const bool readable = decided == vt::platform::kDecodeOk && layout.floatingPoint && layout.bits == 32 &&
                              layout.width == w && layout.height == h;
        if (decided == vt::platform::kDecodeOk && !readable) noteFailure(unsupportedReason());
        if (fits && complete && readable) {
          // The decoder's decision says how the floats are read: one uncompressed strip of grey
          // or RGB by the plain reader, every other layout through the decoder's float
          // representation, which decodes (and refuses data that cannot hold the image) before
          // anything of the image's size is allocated.
          std::optional<DataBlock> block;
          int read = -2;
          if (layout.plainFloat) {
            block = zeroedBlock(std::int64_t{w} * h * 4);
            if (!block) return false;
            read = fp2rgbe(file.c_str(), &info, &min, &max, &mean, block->data());
          }
          if (read == -2) {
            // Not read by the plain reader (also where the header summary's first-found tags
            // differ from the first image's): the representation.
            block.reset();
            std::shared_ptr<BitmapRep> rep = bestRepresentation(file, type);
            if (rep && rep->width() == w && rep->height() == h) block = rgbeFromFloatRep(*rep, &min, &max, &mean);
          } else if (read < 1) {
            block.reset();
            noteFailure(read == -3 ? truncatedReason() : unsupportedReason());
          }
          if (!block) return false;
          imageDataHDR_ = shared(std::move(block));
          wImage_ = w;
          hImage_ = h;
          pixMin_ = min;
          pixMax_ = max;
          pixMoy_ = mean;
        }
      } else if (vt::tiff_samples(bits, info[kTiffInfoSampleFormat]) == vt::TiffSamples::HalfFloat) {
        std::fprintf(stderr, "Half Floating Point TIFF not supported in this version of Vantoral Pro\n");
        std::fflush(stderr);
        // The refusal names the layout: the decoder's reason when no road reads it, else the
        // half floats this reader does not take.
        vt::platform::ImageLayout layout;
        std::string why;
        const int decided = vt::platform::check_tiff_layout(file, &layout, &why);
        if (decided != vt::platform::kDecodeOk) noteDecodeFailure(decided, file, type, why);
        else noteFailure(reasonSentence(vt::tiff_samples_refusal(bits, info[kTiffInfoSampleFormat])));
        return false;
      } else {
        bps_ = bits;
        spp_ = samples;
        wImage_ = w;
        hImage_ = h;
        const std::int64_t pixels = std::int64_t{w} * h;
        // Sizes beyond the decoder's limits are refused before anyone is asked anything.
        if (sizeAllowed(w, h, std::int64_t{std::max(samples, 1)} * std::max(bits / 8, 1))) {
          if (bits == 16 && pixels > threshold && askForPreview(pixels)) openDownsized_ = 1;
          std::shared_ptr<BitmapRep> rep = bestRepresentation(file, type);
          if (rep && openDownsized_) {
            std::shared_ptr<BitmapRep> preview = sixteenBitPreview(*rep);
            if (preview) rep = std::move(preview);
            else openDownsized_ = 0;
          }
          imageDataLDR_ = std::move(rep);
          if (imageDataLDR_) {
            wImage_ = imageDataLDR_->width();
            hImage_ = imageDataLDR_->height();
            // The decoder's samples: palette and YCbCr files become 8-bit RGB, extra samples
            // that are not alpha are left out.
            spp_ = imageDataLDR_->samplesPerPixel();
            bps_ = imageDataLDR_->bitsPerSample();
          }
        }
      }
    } else if (type == TypeName::kJPEG) {
      bps_ = 8;
      imageDataLDR_ = bestRepresentation(file, type);
      if (imageDataLDR_) {
        if (std::shared_ptr<BitmapRep> repacked = repackJpeg(*imageDataLDR_)) imageDataLDR_ = std::move(repacked);
        wImage_ = imageDataLDR_->width();
        hImage_ = imageDataLDR_->height();
        spp_ = imageDataLDR_->samplesPerPixel();
      }
    } else if (type == TypeName::kPNG) {
      imageDataLDR_ = bestRepresentation(file, type);
      if (imageDataLDR_) {
        bps_ = imageDataLDR_->bitsPerSample();
        wImage_ = imageDataLDR_->width();
        hImage_ = imageDataLDR_->height();
        spp_ = imageDataLDR_->samplesPerPixel();
      }
    } else if (type == TypeName::kPSD) {
      ImageFileInfo info{};
      const int header = getPsdInfo(file.c_str(), &info);
      if (header == -3) {
        showAlert(localized(QStringLiteral("PSD file is not RGB.")));
        // The failure notice that follows names the mode and channels, as every road does.
        std::string why;
        if (vt::platform::check_image_colour_model(file, &why) == vt::platform::kDecodeColourModel)
          noteFailure(colourModelReason(why));
      }
      if (header == -4) noteFailure(truncatedReason());
      if (header > 0) {
        const int w = info[kInfoWidth], h = info[kInfoHeight], depth = info[kPsdInfoDepth];
        if (depth == 32 && info[kPsdInfoChannels] != 3) return false;
        const QString ext = QFileInfo(path).suffix();
        info[10] = ext == QLatin1String("PSB") || ext == QLatin1String("psb") ? 64 : 32;
        const double composite = pixelBytes(w, h, 3 * std::max(depth / 8, 1));
        const std::int64_t size = fileSize(file);
        const bool depthKnown = depth == 8 || depth == 16 || depth == 32;
        if (!depthKnown) noteFailure(unsupportedReason());
        const bool fits = depthKnown && sizeAllowed(w, h, depth == 32 ? 4 : 3 * depth / 8);
        const bool complete = size > 0 && composite / kPsdMaxExpansion <= static_cast<double>(size);
        if (fits && !complete) noteFailure(truncatedReason());
        if (fits && complete) {
          if (depth == 32) {
            std::optional<DataBlock> block = zeroedBlock(std::int64_t{w} * h * 4);
            if (!block) return false;
            const int read = load_psd(1, file.c_str(), &info, 0, block->data());
            if (read < 0) {
              notePsdFailure(read);
              return false;
            }
            hdrMinMax(w, h, block->data(), &min, &max, &mean);
            imageDataHDR_ = shared(std::move(block));
            docType_ = TypeName::kRadianceRGBE;
            isHdrType_ = 1;
            pixMin_ = min;
            pixMax_ = max;
            pixMoy_ = mean;
          } else {
            int status = 0;
            std::unique_ptr<BitmapRep> bitmap = Manip().readPSD(file, &info, &status);
            if (!bitmap) {
              notePsdFailure(status);
              return false;
            }
            imageDataLDR_ = std::move(bitmap);
            docType_ = TypeName::kTIFF;
          }
          bps_ = depth;
          spp_ = 3;
          wImage_ = w;
          hImage_ = h;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return false;
  }

  if (imageDataHDR_ && bps_ == 32) {
    const auto counts = Manip().getHisto32(imageDataHDR_->bytes(), wImage_, hImage_, pixMin_, pixMax_,
                                           vt::platform::engineThreadCount());
    if (counts) histo32_ = std::make_shared<DataBlock>(DataBlock::copy_of(counts->data(), counts->size() * sizeof(std::uint32_t)));
  }
  extractExifInfo();

  if (!hasImageData()) {
    showCouldNotOpen(path, failureReason());
    couldNotOpenShown_ = true;
    return false;
  }
  // Photos stored turned or mirrored (every EXIF orientation but 1) are stood upright as a
  // viewer shows them (never a PSD), 8/16-bit bitmaps and 32-bit TIFF images alike; the
  // document then holds orientation 1, so that what it shows and what it saves agree.
  if ((type == TypeName::kJPEG || type == TypeName::kTIFF) && orientation_moves_pixels(orientation_)) {
    if (imageDataLDR_) {
      std::unique_ptr<BitmapRep> upright = Manip().ldrOrient(*imageDataLDR_, orientation_);
      if (upright) {
        upright->setIccProfile(imageDataLDR_->iccProfile());
        imageDataLDR_ = std::move(upright);
        wImage_ = imageDataLDR_->width();
        hImage_ = imageDataLDR_->height();
        spp_ = imageDataLDR_->samplesPerPixel();
        orientation_ = 1;
      }
    } else if (imageDataHDR_ && bps_ == 32 && wImage_ > 0 && hImage_ > 0) {
      const std::size_t bytes = static_cast<std::size_t>(wImage_) * static_cast<std::size_t>(hImage_) * 4;
      std::unique_ptr<std::uint8_t[]> upright(new (std::nothrow) std::uint8_t[bytes]);
      if (upright && imageDataHDR_->size() >= bytes &&
          vt_orient_upright(orientation_, wImage_, hImage_, 3, 32, imageDataHDR_->data(), 0, upright.get(), 0) > 0) {
        imageDataHDR_ = std::make_shared<DataBlock>(std::move(upright), bytes);
        if (orientation_exchanges_sides(orientation_)) std::swap(wImage_, hImage_);
        orientation_ = 1;
      }
    }
  }
  // Files exported for this one use are left in place: the document that is made from
  // them decides when they go.
  return true;
}

MyDocument::DataBlockRef MyDocument::loadRadianceFile(const QString& path, std::int64_t threshold) {
  const std::string file = path.toStdString();
  RadianceSize size{};
  const int header = rgbe_dim(file.c_str(), &size);
  const int width = size[0], height = size[1];
  if (header == -3 && width > 0 && height > 0) {
    // A size refused by the reader: beyond what can be held, or more rows than the file holds.
    if (sizeAllowed(width, height, 4)) noteFailure(truncatedReason());
    return nullptr;
  }
  if (header <= 0 || width <= 0 || height <= 0) {
    const std::string orientation = radiance_other_orientation(file.c_str());
    if (!orientation.empty()) noteFailure(reasonSentence(vt::radiance_orientation_refusal(orientation)));
    return nullptr;
  }
  int targetW = width, targetH = height;
  const std::int64_t pixels = std::int64_t{width} * height;
  if (threshold < pixels) {
    if (askForPreview(pixels)) {
      openDownsized_ = 1;
      const PreviewSize preview = previewSizeFor(width, height);
      targetW = preview.width;
      targetH = preview.height;
    }
  }
  // Asked first, sized after: a reduced preview of an image too large to hold still opens.
  std::optional<DataBlock> block;
  if (!sizeAllowed(targetW, targetH, 4)) return nullptr;  // the reason is noted
  const std::int64_t bytes = std::int64_t{targetW} * targetH * 4;
  block = zeroedBlock(bytes);
  if (!block) {
    std::fprintf(stderr, "Could not allocate memory of size: %zu\n", static_cast<std::size_t>(bytes));
    std::fflush(stderr);
    return nullptr;
  }
  int read = 0;
  if (openDownsized_) {
    auto* progress = new ProgressController;
    addWindowController(progress);
    progress->showWindow();
    progress->setProgress(localized(QStringLiteral("Extracting preview ...")), -1.0);
    read = vt_io_read_preview_rgbe(width, height, targetW, targetH, file.c_str(), block->data());
    removeProgress(0);
  } else {
    read = decomp_rle(file.c_str(), &size, block->data());
  }
  if (read < 1) {
    noteFailure(truncatedReason());
    std::fprintf(stderr, "retour decomp_rle or vt_io_read_preview_rgbe: %d\n", read);
    std::fflush(stderr);
    return nullptr;
  }
  hdrMinMax(targetW, targetH, block->data(), &pixMin_, &pixMax_, &pixMoy_);
  wImage_ = targetW;
  hImage_ = targetH;
  return shared(std::move(block));
}

void MyDocument::extractExifInfo() {
  const std::string file = fileName().toStdString();
  const QString ext = QFileInfo(fileName()).suffix();
  const QString lowerExt = ext.toLower();
  const bool tiffExt = lowerExt == QLatin1String("tif") || lowerExt == QLatin1String("tiff");
  if (bps_ == 32 && lowerExt == QLatin1String("psb")) return;
  const std::int64_t size = fileSize(file);

  if (bps_ != 32 || tiffExt) {
    const bool jpeg = docType_ == TypeName::kJPEG;
    const bool psdExt = isOneOf(ext, {"psd", "PSD"});
    ExifInfo exif{};
    getExifData(file.c_str(), jpeg ? kExifKindJpeg : psdExt ? kExifKindPsd : kExifKindTiff, &exif);
    MetadataBuf meta{};
    GpsInfo gps{};
    metadataBufFromExifInfo(&exif, &meta, &gps);
    exifInfo_ = std::make_shared<DataBlock>(DataBlock::copy_of(&meta, sizeof meta));
    gpsData_ = std::make_shared<DataBlock>(DataBlock::copy_of(&gps, sizeof gps));

    // Lengths and offsets come from the file: blocks that do not lie inside it are not read.
    if (exif.iptc_datalen > 0 && insideFile(exif.iptc_offset, exif.iptc_datalen, size)) {
      std::vector<std::uint8_t> buffer(static_cast<std::size_t>(exif.iptc_datalen) + 1, 0);
      if (read_iptc(file.c_str(), exif.iptc_datalen, exif.iptc_offset, buffer.data()) > 0) {
        iptcLength_ = exif.iptc_datalen;
        iptcData_ = std::make_shared<DataBlock>(DataBlock::copy_of(buffer.data(), static_cast<std::size_t>(iptcLength_)));
      }
    }
    xmpOrigData_.reset();
    processingMethod_ = 0;
    if (exif.xmp_datalen > 0 && exif.xmp_datalen <= size) {
      std::vector<char> buffer(static_cast<std::size_t>(exif.xmp_datalen) + 1, 0);
      const int method = extract_xmp(file.c_str(), exif.xmp_datalen, exif.xmp_offset, buffer.data());
      if (method == 1 || method == 2 || method == 3 || method == 10 || method == 11 || method == 15)
        processingMethod_ = method;
      if (method >= 0) {
        xmpOrigData_ = std::make_shared<DataBlock>(DataBlock::copy_of(buffer.data(), buffer.size()));
        xmpOrigLength_ = exif.xmp_datalen;
      }
    }

    ImageFileInfo info{};
    const bool tiffLike = docType_ == TypeName::kTIFF || tiffExt;
    const bool psdFile = isOneOf(ext, {"psd", "PSD", "psb", "PSB"});
    if (jpeg) {
      infojpg(file.c_str(), &info);
      info[10] = exif.orientation;
    } else if (tiffLike) {
      if (psdFile) getPsdInfo(file.c_str(), &info);
      else getTiffInfo(file.c_str(), &info);
    }
    orientation_ = info[10];
    if (jpeg || tiffLike) dpi_ = info[4];

    iccLength_ = info[kInfoIccLength];
    if (iccLength_ > 0) {
      int read = 0;
      std::vector<std::uint8_t> profile;
      if (iccLength_ <= size && (jpeg || tiffLike)) {
        profile.assign(static_cast<std::size_t>(iccLength_), 0);
        if (jpeg) read = jpg_profile(file.c_str(), profile.data(), iccLength_);
        else if (psdExt) read = psd_profile(file.c_str(), profile.data(), iccLength_);
        else read = tif_profile(file.c_str(), profile.data(), iccLength_);
      }
      if (read < 1) {
        iccLength_ = 0;
      } else {
        profileData_ = std::make_shared<DataBlock>(DataBlock::copy_of(profile.data(), static_cast<std::size_t>(iccLength_)));
        if (imageDataLDR_) imageDataLDR_->setIccProfile(profile);
      }
    }
    if (!profileData_ && imageDataLDR_ && !imageDataLDR_->iccProfile().empty()) {
      const auto& icc = imageDataLDR_->iccProfile();
      profileData_ = std::make_shared<DataBlock>(DataBlock::copy_of(icc.data(), icc.size()));
    }
    return;
  }

  // Other 32-bit images: the metadata of a Radiance header (none for other files).
  MetadataBuf meta{};
  if (exifInfo_ && exifInfo_->size() == sizeof meta) std::memcpy(&meta, exifInfo_->data(), sizeof meta);
  meta.profileCode = kColorSpaceNone;
  extract_rgbe_exif(file.c_str(), &meta);
  if (meta.profileCode >= 0 && meta.profileCode <= 2) {
    std::vector<std::uint8_t> profile;
    const int length = Manip().extract_profile(meta.profileCode, &profile);
    if (length > 0) {
      profileData_ = std::make_shared<DataBlock>(DataBlock::copy_of(profile.data(), profile.size()));
      iccLength_ = length;
    } else {
      iccLength_ = 0;
    }
  }
  // The exposure-time words keep what the header gave: the statistics live in pixMin/pixMax.
  exifInfo_ = std::make_shared<DataBlock>(DataBlock::copy_of(&meta, sizeof meta));
}

}  // namespace vt::app
