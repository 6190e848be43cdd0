/*
 * Takes a set of exposures from their files to one radiance image and the data derived from it.
 * Loading puts all exposures into one contiguous block of pixels, and noise reduction, alignment,
 * merge and the raw tone curve then work on that same block, the per-image steps finding image k
 * at k times the frame size. That size is worked out anew from iMax, jMax, spp and bps, so these
 * must be kept in step with the stack whenever it is turned or cut. The steps after the merge do
 * nothing until merge() has filled radianceMap.
 */
#include "app/merge/qt/merge_run.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/merge/qt/merge_file_kind.h"
#include "app/merge/qt/raw_conversion.h"
#include "app/shell/FileUtils.h"
#include "app/shell/Manip.h"
#include "app/tonemap/ProcessUtils.h"
#include "files/psd_reader.h"
#include "files/replacing_file.h"
#include "foundation/levels.h"
#include "foundation/orientation.h"
#include "foundation/records.h"
#include "foundation/threads.h"
#include "merge/hdr_merge.h"
#include "noise/denoise2.h"
#include "platform/image_decoder.h"
#include "platform/temp_files.h"
#include "reglib/feature_align.h"
#include "reglib/shift_align.h"

namespace vt::app {

namespace {

// 16-bit sets of more pixels than this (all exposures together) are held at 8 bits.
constexpr std::int64_t kSixteenBitPixelLimit = 120'000'000;

// The aligner's progress callback has no parameter for the host, so doAlign() leaves it here while
// rt_align runs. Being per thread, it keeps runs on different threads apart; a callback on a
// thread where it is null reports nothing.
thread_local MergeRunHost* tAlignHost = nullptr;


void UpdateProgressAlign(int*, float fraction) {
  if (tAlignHost) tAlignHost->post("progressReportUpdated", nullptr, "Aligning source images...", fraction * 100.0f);
}

}  // namespace

// Width, height, channels and depth are provisional: a successful load replaces them with those of
// the stack. The host is only borrowed and must outlive the run.
MergeRun::MergeRun(MergeRunOptions options, int width, int height, int spp_, int bps_, MergeRunHost* host)
    : iMax(width), jMax(height), spp(spp_), bps(bps_), options_(std::move(options)), host_(host) {
  trc = options_.trc;
}

MergeRun::~MergeRun() {
  if (sourceDumpPath_) std::remove(sourceDumpPath_->toLocal8Bit().constData());
}

// The -1 stands where the alignment callback gives a percentage: these posts carry text only.
void MergeRun::progress(const QString& text) { host_->post("progressReportUpdated", this, text.toStdString(), -1.0f); }

// The files are read through a decode callback handed to load_source_stack. Size, depth and stack
// change only after that has succeeded, so a failed load leaves them as they were, though trc and
// the profile may already be set.
int MergeRun::loadImagesBufData() {
  const QStringList& paths = options_.filePaths;
  const int n = static_cast<int>(paths.size());
  const int colorSpace = options_.choices.outputColorSpace;
  if (options_.isRaw) {
    // prepareFront() builds the camera curve from trc, so it has to match the space the raw files
    // are converted into.
    if (colorSpace == 2) trc = 1.8f;
    // The whole bundled profile of the output colour space, for the merged document.
    std::vector<std::uint8_t> profile;
    if (Manip().extract_profile(colorSpace, &profile) >= 1) profileData = std::move(profile);
  }
  std::vector<int> types(static_cast<std::size_t>(n));
  const bool typesGiven = options_.fileTypes.size() == types.size();
  for (int i = 0; i < n; ++i)
    types[static_cast<std::size_t>(i)] =
        typesGiven ? options_.fileTypes[static_cast<std::size_t>(i)] : mergeFileType(paths[i]);
  // -1 means that no flip was read, since 0 is a flip value too. Each call of the decoder writes
  // only its own photo's element, so no lock is needed.
  std::vector<int> rawFlips(static_cast<std::size_t>(n), -1);  // per photo: decoded at the same time
  // PSD (type 3) and camera raw files (above 9) are first made into a whole bitmap and then
  // delivered; the other types go to the sink row by row. The locals are captured by reference, so
  // the callback is valid only during this call.
  const vt::app::StackPhotoDecoder decode = [&](int i, vt::platform::RowSink* sink, int threads, std::string* why) {
    const QString name = QFileInfo(paths[i]).fileName();
    const int type = types[static_cast<std::size_t>(i)];
    progress((type > 9 ? QStringLiteral("Converting ") : QStringLiteral("Loading ")) + shortenedFileName(name) +
             QStringLiteral("..."));
    if (type > 9 || type == 3) {
      std::shared_ptr<vt::platform::BitmapRep> bitmap;
      if (type == 3) {
        bitmap = bmpFromPSD(paths[i]);
      } else {
        RawInfo info{};
        if (identifyRaw(paths[i], &info) == kRawInfoKnown) {
          bitmap = FileUtils().bmpFromRAW(paths[i], info, mergeRawConversionOptions(options_.valTemperature, colorSpace));
          rawFlips[static_cast<std::size_t>(i)] = info[kRawInfoFlip];
        }
      }
      if (!bitmap) {
        if (why) *why = "the file gave no image";
        return vt::platform::kDecodeUnreadable;
      }
      return vt::app::deliver_bitmap(*bitmap, sink);
    }
    return vt::platform::decode_image_file_rows(paths[i].toStdString(), sink, threads, why);
  };
  StackLoadOptions loadOptions;
  loadOptions.threads = options_.nbProc;
  // The same limit as in stackBitsFor(), so the depth named in the memory alert agrees with the
  // one the loader is told to use.
  loadOptions.eightBitAbove = kSixteenBitPixelLimit;
  // Photos of different sizes, once the user chose to go on, are cut to the smallest width and
  // height the selection found (the size given to the run). Camera raw files come out of the
  // converter in their own orientation and are not cut.
  const bool rawSet = std::any_of(types.begin(), types.end(), [](int t) { return t > 9; });
  // One raw file is enough to switch the cut off for the whole set.
  if (!rawSet && iMax > 0 && jMax > 0) {
    loadOptions.cropWidth = iMax;
    loadOptions.cropHeight = jMax;
  }
  StackLoadFailure failure;
  std::vector<vt::platform::ImageHeader> headers;
  LoadedStack loaded;
  if (!load_source_stack(n, decode, loadOptions, &loaded, &failure, &headers)) {
    if (failure.kind == StackLoadFailure::NoMemory) {
      const int bits = stackBitsFor(iMax, jMax, n, bps);
      host_->alert("Error",
                   QStringLiteral("Could not allocate buffer %1 x %2 x %3-bit for %4 images")
                       .arg(iMax).arg(jMax).arg(bits).arg(n).toStdString(),
                   "OK");
      host_->log(QStringLiteral("RadCtrl could not allocate buffer %1 x %2 x %3-bit for %4 images")
                     .arg(iMax).arg(jMax).arg(bps).arg(n).toStdString());
    } else {
      // An undecodable file, or one whose pixels do not fill the set's size.
      const int i = std::max(0, failure.index);
      // The decoder's reason ("truncated", "Permission denied", ...) where it gave one.
      const std::string why = failure.kind == StackLoadFailure::Decode && !failure.reason.empty()
                                  ? " (" + failure.reason + ")"
                                  : std::string();
      host_->alert("Error", "Could not load file: " + QFileInfo(paths[i]).fileName().toStdString() + why, "OK");
    }
    return -1;
  }
  stack = std::move(loaded);
  // The stack's own figures replace the given ones, as photos may have been cut or 16-bit samples
  // reduced to 8. Frame sizes computed from the old values would point into the wrong image.
  iMax = stack.width;
  jMax = stack.height;
  spp = stack.spp;
  bps = stack.bps;
  kMax = stack.count;

  int result = 0;
  const int type = n > 0 ? types[0] : 0;
  for (int i = 0; i < n; ++i)
    if (rawFlips[static_cast<std::size_t>(i)] >= 0) {
      flip = rawFlips[static_cast<std::size_t>(i)];  // the last raw file's
      rawColorScalingNoHL = 1.0f;
    }
  // Raw exposures the converter left in the sensor's orientation, and TIFF and JPEG exposures
  // stored turned or mirrored (every EXIF orientation but 1), are stood upright here, as a
  // viewer shows them.
  const bool rawTurn = type > 9 && vt::raw_flip_turns_quarter(flip);
  if (rawTurn) {
    if (orient_stack(stack, orientation_of_raw_flip(flip))) result = 1;
  } else if ((type == 1 || type == 2) && orientation_moves_pixels(options_.orientation)) {
    // A quarter turn that cannot be made on the stack is made on the merged image.
    if (options_.orientation == 6 || options_.orientation == 8) flip = options_.orientation == 6 ? 6 : 5;
    if (orient_stack(stack, options_.orientation)) result = 2;
  }
  if (result != 0) {
    iMax = stack.width;
    jMax = stack.height;
  }
  return result;
}

// Treats the first `count` exposures in the order ranked from deltaT. Each result goes to a
// separate buffer and is copied over the exposure only when denoise2 succeeds, so a failure leaves
// that exposure as loaded. Missing times or memory end the step without an error, with
// denoisedCount at 0.
void MergeRun::doNR() {
  denoisedCount = 0;
  // The 64-bit factor comes first so that the product cannot overflow an int: 20000 x 20000 x 3
  // samples of 2 bytes are 2,400,000,000 bytes.
  const std::size_t frame = static_cast<std::size_t>(std::int64_t{iMax} * jMax * spp * (bps / 8));
  std::vector<int> order(static_cast<std::size_t>(kMax));
  if (static_cast<int>(options_.deltaT.size()) < kMax) return;
  fClassementCroissant(kMax, options_.deltaT.data(), order.data());
  const int count = noiseReductionCount(options_.choices.noiseReductionWho, kMax);
  const int tile = noiseReductionTile(options_.nbProc);
  const std::int64_t workBytes = mem4denoise(iMax, jMax, tile, options_.nbProc);
  if (workBytes < 0) return;
  std::unique_ptr<std::uint8_t[]> result(new (std::nothrow) std::uint8_t[frame]);
  // The work area (tens of megabytes: a tile area per thread) comes from calloc: fresh pages
  // that read as zero without a pass over them, so the first image finds it cleared as it is.
  struct Free {
    // Memory from calloc has to go back through free, not delete[].
    void operator()(void* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> work(static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(workBytes), 1)));
  if (!result || !work) return;
  bool workCleared = true;
  const float strength = static_cast<float>(options_.choices.noiseReductionStrength) / 100.0f;
  for (int c = 0; c < count; ++c) {
    const int k = order[static_cast<std::size_t>(c)];
    progress(QStringLiteral("Reducing noise on ") + shortenedFileName(QFileInfo(options_.filePaths.value(k)).fileName()) +
             QStringLiteral("..."));
    float params[21];
    nr_def(params);
    params[0] = strength;
    // Cleared again, over the run's threads, after an image used it.
    if (!workCleared) vt::zero_in_bands(work.get(), static_cast<std::uint64_t>(workBytes), options_.nbProc);
    workCleared = false;
    std::uint8_t* image = stack.pixels.data() + k * frame;
    if (denoise2(iMax, jMax, spp, iMax * spp, bps, tile, options_.nbProc, params, work.get(), image, result.get()) >= 0) {
      std::memcpy(image, result.get(), frame);
      ++denoisedCount;
    }
  }
}

int MergeRun::doAlign() {
  const PreprocessingChoices& c = options_.choices;
  // A percentage of the image size, at least 1. With maxShift 12 an image of 1240 x 846 may be
  // searched over 148 x 101 pixels; a setting of 0 counts as 1%.
  const float shift = static_cast<float>(std::max(1, c.maxShift)) / 100.0f;
  // Goes in as a request, with 0 in the first element asking for a common crop, and comes back
  // holding the cropped width and height, which are read only when a crop was asked for and
  // succeeded.
  int crop[2] = {c.crop ? 0 : 1, 0};
  int rc;
  if (c.alignmentType == 1) {
    tAlignHost = host_;
    rc = rt_align(options_.nbProc, static_cast<int>(iMax * shift), static_cast<int>(jMax * shift), c.perspective, kMax,
                  iMax, jMax, spp, bps, crop, stack.pixels.data(), UpdateProgressAlign);
    tAlignHost = nullptr;
  } else {
    progress(QStringLiteral("Aligning source images..."));
    rc = tr_align(kMax, iMax, jMax, spp, bps, crop, shift, stack.pixels.data());
  }
  if (rc < 0) {
    alignmentNote = QStringLiteral("Alignment could not proceed - returned code is:  %1").arg(rc);
    host_->log(alignmentNote.toStdString());
  } else if (c.crop) {
    iMax = crop[0];
    jMax = crop[1];
    stack.width = iMax;
    stack.height = jMax;
    // Shrinking the vector only drops its tail, so this relies on the aligner having packed the
    // cropped images one after another at the new frame size.
    stack.pixels.resize(static_cast<std::size_t>(std::int64_t{kMax} * iMax * jMax * spp * (bps / 8)));
  }
  return rc;
}

// Call it after loading, denoising and aligning, since it copies the current size and image count.
// The dims not named here are zero, and a trc of 0 or less falls back to 2.2.
void MergeRun::prepareFront(MergeToHDR& front) const {
  const std::int32_t dims[13] = {iMax, jMax, spp, bps};
  front.setImageDims(dims);
  front.setImageCount(kMax);
  front.setDeltaT(options_.deltaT);
  front.setCamCurve(front.makeCurve(trc > 0 ? trc : 2.2f, 0));
}

// A front passed in must already have been through prepareFront(); only the local one is prepared
// here. When the merge fails, the results held so far stay untouched.
bool MergeRun::merge(const std::int32_t* ghost, MergeToHDR* given) {
  MergeToHDR own(host_);
  MergeToHDR& front = given ? *given : own;
  if (!given) prepareFront(front);
  std::optional<DataBlock> result = front.mergeImagesToHDR(0, {stack.pixels.data(), stack.pixels.size()}, 1, 0.0f, ghost);
  if (!result) return false;
  radianceMap = std::make_shared<DataBlock>(std::move(*result));
  imMin = front.imMin();
  imMax = front.imMax();
  imMoy = front.imMoy();
  if (front.finalGhostingMaskInfo()) ghostingMaskInfo = std::make_shared<GhostingMaskInfo>(*front.finalGhostingMaskInfo());
  return true;
}

void MergeRun::postMergeSteps() {
  if (!radianceMap) return;
  if (vt::raw_flip_turns_quarter(flip)) {
    const std::size_t bytes = static_cast<std::size_t>(std::int64_t{iMax} * jMax * 4);
    // The turn needs a second buffer, as pixels change places. If memory is short, the map is too
    // small or the turn is refused, image and size both stay as merged; they must change together,
    // because the histogram below reads the map by iMax and jMax.
    std::unique_ptr<std::uint8_t[]> turned(new (std::nothrow) std::uint8_t[bytes]);
    if (turned && radianceMap->size() >= bytes &&
        vt_orient_upright(orientation_of_raw_flip(flip), iMax, jMax, 3, 32, radianceMap->data(), 0, turned.get(), 0) > 0) {
      std::memcpy(radianceMap->data(), turned.get(), bytes);
      std::swap(iMax, jMax);
      mergedStoodUp = true;
    }
  }
  auto histogram = Manip().getHisto32(radianceMap->bytes(), iMax, jMax, imMin, imMax, options_.nbProc);
  if (histogram) {
    const std::size_t bytes = histogram->size() * sizeof(std::uint32_t);
    histo32 = std::make_shared<DataBlock>(DataBlock::copy_of(histogram->data(), bytes));
    if (histogram->size() >= 65536) {
      // Minimum and maximum go in, and the dynamic range comes back in the last element. If the
      // statistics fail, dynamicRange stays empty.
      float estimate[4] = {imMin, imMax, 0, 0};
      if (stats_from_histo32(iMax, jMax, reinterpret_cast<const int*>(histogram->data()), estimate) >= 0)
        dynamicRange = estimate[3];
    }
  }
}

// Changes the pixels in place, so a second call would put the curve on again. The loop stops
// before an image that would reach past the end of the stack.
void MergeRun::enhanceRawStack() {
  if (rawColorScalingNoHL <= 0 || spp != 3) return;
  const std::size_t frame = static_cast<std::size_t>(std::int64_t{iMax} * jMax * 3 * (bps / 8));
  for (int k = 0; k < kMax && (k + 1) * frame <= stack.pixels.size(); ++k)
    enhanceRawConvertedImage(iMax, jMax, bps, stack.pixels.data() + k * frame, rawColorScalingNoHL);
}

QVariantMap MergeRun::sourceImagesInfo() const {
  return {{QStringLiteral("wImage"), iMax},        {QStringLiteral("hImage"), jMax},
          {QStringLiteral("sppImage"), spp},       {QStringLiteral("bpsImage"), bps},
          {QStringLiteral("imagesCount"), kMax},   {QStringLiteral("Flip"), flip}};
}

// Runs after merge() because the tone curve overwrites the pixels the merge reads. The reduced
// copies and the dump both come from the curved stack, and a failure of the copies does not keep
// the dump from being written.
void MergeRun::prepareSourceCopies() {
  if (!radianceMap) return;
  enhanceRawStack();
  const std::span<const std::uint8_t> bytes(stack.pixels.data(), stack.pixels.size());
  if (auto low = ProcessUtils().createLowResSourceCopies(bytes, sourceImagesInfo()))
    lowResSourceImages = std::make_shared<DataBlock>(std::move(low->bytes), low->size);
  // An earlier dump is deleted before its path is overwritten; otherwise nothing would remember
  // the file.
  if (sourceDumpPath_) std::remove(sourceDumpPath_->toLocal8Bit().constData());
  sourceDumpPath_ = writeSourceDump(bytes);
  sourceDumpFailed = !sourceDumpPath_;
}

std::unique_ptr<vt::platform::BitmapRep> bmpFromPSD(const QString& path) {
  ImageFileInfo info{};
  const QByteArray file = path.toLocal8Bit();
  if (getPsdInfo(file.constData(), &info) < 1) return nullptr;
  return Manip().readPSD(file.toStdString(), &info);
}

int stackBitsFor(std::int64_t width, std::int64_t height, std::int64_t n, int bps) {
  // The limit itself still passes: five 16-bit exposures of 6000 x 4000 make exactly 120,000,000
  // pixels and stay at 16 bits, while six make 144,000,000 and drop to 8.
  return bps == 16 && width * height * n > kSixteenBitPixelLimit ? 8 : bps;
}

std::optional<QString> writeSourceDump(std::span<const std::uint8_t> bytes, std::string* error) {
  // The name is reserved exclusively in the private folder, then written through a replacing
  // file so that a short write is seen and leaves no partial file.
  vt::platform::TempFile reserved = vt::platform::TempFile::create(std::string(), ".source.temp", error);
  if (!reserved.ok()) return std::nullopt;
  const std::string path = reserved.path();
  // The file has to outlast `reserved`, since the caller receives its path. From here on, removing
  // it after a failure is up to this function.
  reserved.keep();
  vt::files_detail::ReplacingFile out(path.c_str());
  bool ok = out.file() != nullptr;
  // In pieces, stopping at the first short write.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  // 2.5 MiB go out as two full pieces and one of half a piece. Empty input skips the loop and
  // commits an empty file.
  for (std::size_t at = 0; ok && at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    ok = std::fwrite(bytes.data() + at, 1, n, out.file()) == n;
  }
  ok = ok && out.commit();
  if (!ok) {
    std::remove(path.c_str());
    if (error) *error = "the source dump could not be written";
    return std::nullopt;
  }
  return QString::fromStdString(path);
}

}  // namespace vt::app
