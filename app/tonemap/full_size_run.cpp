/*
 * Carries out one processing run on a snapshot of a document and returns a 16-bit bitmap or a
 * negative code, together with the history packet. The run first stores its settings in the
 * preferences, then splits by method: fusion methods read the stack of source photos from a dump
 * file, while tone mapping takes one image from the snapshot or, for a document opened downsized,
 * from its file. A successful result then passes through region replacement and, for some fused
 * results, aberration correction. Regions reach the snapshot through a process-wide provider, so
 * takeSelectedRegions has to be called before the run that should use them.
 */
#include "app/tonemap/full_size_run.h"

#include <QVariantMap>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "dispatch/hdr_process.h"
#include "files/radiance.h"
#include "files/tiff_reader.h"
#include "foundation/orientation.h"
#include "files/xmp_writer.h"
#include "foundation/alloc.h"
#include "foundation/hdr_stats.h"
#include "foundation/pyramid.h"
#include "foundation/resample.h"
#include "foundation/rgbe.h"
#include "foundation/threads.h"
#include "fusion/auto_fusion.h"
#include "fusion/average.h"
#include "fusion/fusion_driver.h"
#include "fusion/ghost_fill.h"
#include "fusion/intensive.h"
#include "fusion/two_images.h"
#include "noise/ca_correct.h"
#include "platform/image_decoder.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/run_temp_files.h"
#include "tonemap/tm_simple.h"
#include "tonemap/zevadizu.h"

namespace vt::app::tonemap {

ProcessRunHost::~ProcessRunHost() = default;

namespace {

using vt::platform::BitmapRep;
using vt::platform::localized;

QString tr(const char* text) { return localized(QString::fromUtf8(text)); }

void postEngineProgress(const char* text, float fraction) {
  QVariantMap info;
  info.insert(QStringLiteral("progressText"), tr(text));
  // Engines report a fraction and observers receive a percentage, so 0.25 is posted as 25.
  info.insert(QStringLiteral("progressStatus"), fraction * 100.0f);
  vt::platform::NotificationCenter::defaultCenter().post(QStringLiteral("progressReportUpdated"),
                                                         vt::current_run(), info);
}

// A 16-bit result bitmap of the document's samples, packed rows, with its profile.
int makeResult(int width, int height, int spp, const std::vector<std::uint8_t>& icc, std::optional<BitmapRep>* out) {
  vt::platform::BitmapFormat f;
  f.width = width;
  f.height = height;
  f.bitsPerSample = 16;
  f.samplesPerPixel = spp;
  // One or two samples per pixel make a grey bitmap, three or more an RGB one.
  f.colorSpaceName = spp < 3 ? vt::platform::kCalibratedWhiteColorSpace : vt::platform::kCalibratedRGBColorSpace;
  BitmapRep rep;
  // Whatever the reason, a bitmap that cannot be created is reported as lack of memory, and *out
  // is left as it was.
  if (BitmapRep::create(f, &rep) != vt::platform::kDecodeOk) return kErrNoMemory;
  rep.setIccProfile(icc);
  *out = std::move(rep);
  return 0;
}

// Copies rows of width × spp 16-bit samples, `srcStride` samples apart, into the packed result.
void copyRows(const std::uint8_t* src, std::int64_t srcStrideSamples, BitmapRep& dst) {
  // Only the visible samples are copied and source padding is skipped: a row of 100 pixels with 3
  // samples is 600 bytes, whatever the stride.
  const std::size_t rowBytes = static_cast<std::size_t>(dst.width()) * static_cast<std::size_t>(dst.samplesPerPixel()) * 2u;
  for (int y = 0; y < dst.height(); ++y)
    std::memcpy(dst.row(y), src + static_cast<std::size_t>(y) * static_cast<std::size_t>(srcStrideSamples) * 2u, rowBytes);
}

// The full-size input of a single image.
struct SingleInput {
  int width = 0, height = 0, spp = 3;
  int rowStride = 0;                  // samples (8/16-bit)
  // Borrowed: points into owned, into ownedBitmap or at the snapshot's image, so this struct and
  // the snapshot must outlive its use. It stays null when the engine reads the file.
  const std::uint8_t* pixels = nullptr;
  std::unique_ptr<std::uint8_t[]> owned;  // read from the file
  std::vector<std::uint8_t> ownedBitmap;
  bool fromFileByEngine = false;      // the Ruridez Uvozozor reads the HDR file itself
};

int bitsOfKind(int kind) { return kind == kKindRgbe ? 32 : (kind == kKind16 ? 16 : 8); }

// The true size of a document opened downsized, and (unless the engine reads the file
// itself) its full-size pixels.
int fullSizeInput(const ProcessSnapshot& s, bool engineReadsHdrFile, SingleInput* in) {
  if (s.docType == kKindRgbe) {
    RadianceSize size{};
    const int r = rgbe_dim(s.fileName.c_str(), &size);
    // The reader's −3 becomes the size refusal of this module; its other negative codes go to the
    // caller unchanged.
    if (r == -3) return kRunSizeRefused;
    if (r < 0) return r;
    // An RGBE pixel takes four bytes, although spp is set to 3 below for the RGB result.
    const std::int64_t bytes = checkedImageBytes(size[0], size[1], 4, 1);
    if (bytes < 0) return kRunSizeRefused;
    in->width = size[0];
    in->height = size[1];
    in->spp = 3;
    in->rowStride = 3 * size[0];
    // The engine needs only the dimensions from here, so the function returns before any pixel
    // memory is taken.
    if (engineReadsHdrFile) {
      in->fromFileByEngine = true;
      return 0;
    }
    in->owned = try_alloc<std::uint8_t>(static_cast<std::size_t>(bytes));
    if (!in->owned) return kErrNoMemory;
    const int rr = decomp_rle(s.fileName.c_str(), &size, in->owned.get());
    if (rr < 0) return rr;
    in->pixels = in->owned.get();
    return 0;
  }
  ImageFileInfo info{};
  const int r = getTiffInfo(s.fileName.c_str(), &info);
  if (r < 0) return r;
  // The samples the decoder gives, as the document holds them (a TIFF's extra samples that are
  // not alpha are left out), not the header's count.
  info[kTiffInfoSpp] = s.spp;
  const int bits = bitsOfKind(s.docType);
  // Checked before decoding, so that a refused size never leads to an allocation for its pixels.
  if (checkedImageBytes(info[kInfoWidth], info[kInfoHeight], info[kTiffInfoSpp], bits / 8) < 0) return kRunSizeRefused;
  const int rows = loadUsingRep(s.fileName, info, bits, &in->ownedBitmap, &in->rowStride);
  if (rows < 0) return rows;
  in->width = info[kInfoWidth];
  in->height = info[kInfoHeight];
  in->spp = info[kTiffInfoSpp];
  // Taken only after the decode, because the buffer gets its storage while decoding.
  in->pixels = in->ownedBitmap.data();
  return 0;
}

// The document's own image, checked against its declared geometry.
int wholeInput(const ProcessSnapshot& s, SingleInput* in) {
  in->width = s.width;
  in->height = s.height;
  in->spp = s.spp;
  if (s.docType == kKindRgbe) {
    in->rowStride = 3 * s.width;
    const std::int64_t bytes = checkedImageBytes(s.width, s.height, 4, 1);
    // The byte count of the snapshot's image is compared with the declared size before the pointer
    // is handed on, since the engines work from the dimensions.
    if (bytes < 0 || !s.image || s.imageBytes < static_cast<std::uint64_t>(bytes)) return kErrArgument;
  } else {
    const int bytesPer = s.docType == kKind16 ? 2 : 1;
    // A stride of zero or less means packed rows: width × spp samples.
    in->rowStride = s.rowStride > 0 ? s.rowStride : s.width * s.spp;
    if (checkedImageBytes(s.width, s.height, s.spp, bytesPer) < 0 || in->rowStride < s.width * s.spp || !s.image)
      return kErrArgument;
    // The last row needs its pixels but no padding. For width 100, 3 samples, stride 320, height
    // 10 and 16 bits this is (320 × 9 + 300) × 2 = 6360 bytes. The check above has already refused
    // a height below 1, so height − 1 cannot wrap.
    const std::uint64_t need = (static_cast<std::uint64_t>(in->rowStride) * static_cast<std::uint64_t>(s.height - 1) +
                                static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.spp)) *
                               static_cast<std::uint64_t>(bytesPer);
    if (s.imageBytes < need) return kErrArgument;
  }
  in->pixels = s.image;
  return 0;
}

// Both strides count samples, not bytes. The output depth is fixed at 16 bits because every result
// bitmap is made that way.
DimParam dimFor(int width, int height, int spp, int bitsIn, int strideIn, int strideOut) {
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = width;
  d[kDimHeight] = height;
  d[kDimSpp] = spp;
  d[kDimBitsIn] = bitsIn;
  d[kDimBitsOut] = 16;
  d[kDimStrideIn] = strideIn;
  d[kDimStrideOut] = strideOut;
  return d;
}

// Matched to the run's files by index in removeRunFiles, so the order here decides which name a
// failure is logged under.
const char* const kRemovalLabels[kRunTempFileCount] = {"uncompFileIn", "tempPath1", "tempPath2",
                                                        "tempPath3",    "tempPath4", "tempPath5"};

// Removes the six files of a run one by one with the run's own log lines, then the folder.
void removeRunFiles(RunTempFiles& files, ProcessRunHost& host) {
  for (std::size_t i = 0; i < files.count() && i < static_cast<std::size_t>(kRunTempFileCount); ++i) {
    // A file that does not exist is no failure: the engine may not have created it.
    if (::unlink(files.path(i)) != 0 && errno != ENOENT)
      host.log(std::string("Removal temporary file failed for ") + kRemovalLabels[i]);
  }
  files.remove();
}

// Tone maps through one zeroed work buffer, from which the result is copied afterwards. In file
// mode the engine gets null pixels and finds its source and temporary files through optim.
int runRuridez(const ProcessSnapshot& s, SingleInput& in, ProcessRunHost& host, float* stats,
               std::optional<BitmapRep>* result) {
  const int kind = s.docType;
  // The table has one entry per sample value for 8-bit and 16-bit images; an RGBE document gets a
  // single entry of 0.
  const std::vector<float> lin = linearizingTable(kind == kKind16 ? kLinearizingTable16 : (kind == kKind8 ? 256 : 1));
  float scale[256];
  exp_lut(scale, -8);
  const DimParam dim = dimFor(in.width, in.height, in.spp, bitsOfKind(kind), in.rowStride, in.rowStride);
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = clamp_threads(s.nbProc);
  optim.startMode = kStartCoarse;
  RunTempFiles files;
  if (in.fromFileByEngine) {
    host.log("SettingsAdjustments - readFromDisk: 1");
    // Kept in a variable so that the pointer from constData stays valid during the create call.
    const QByteArray folder = s.tempFolder.toLocal8Bit();
    if (files.create(folder.isEmpty() ? nullptr : folder.constData(), kTempFilePrefix) != 0) return kErrArgument;
    files.fill(&optim);
    // Borrowed from the snapshot, which therefore has to stay alive until the engine returns.
    optim.sourceFile = s.fileName.c_str();
  }
  std::uint64_t total = 0;
  mem4ruridez(kind, &s.settings, nullptr, &total, dim);
  // The result is read back from this buffer, so it must hold at least 3 samples × 2 bytes = 6
  // bytes per pixel, even if the engine asks for less.
  if (in.fromFileByEngine)
    total = std::max<std::uint64_t>(total, 6ull * static_cast<std::uint64_t>(in.width) * static_cast<std::uint64_t>(in.height));
  // Preset to the memory error, so that a failed allocation falls through to the file removal
  // below instead of returning early. The inner block frees the work buffer before that removal
  // starts.
  int r = kErrNoMemory;
  {
    auto work = try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(total));
    if (work) {
      r = vt_tm_ruridez(kind, &s.settings, stats, scale, lin.data(), UpdateProgressToneMappingProc, dim, optim,
                        in.fromFileByEngine ? nullptr : in.pixels, work.get());
      if (r >= 0) {
        const int made = makeResult(in.width, in.height, in.spp, s.iccProfile, result);
        if (made < 0) r = made;
        else copyRows(work.get(), in.rowStride, **result);  // out of the strided work buffer
      }
    }
  }
  // Reached after success and after an engine failure alike, so the temporary files do not outlive
  // the run in either case.
  if (in.fromFileByEngine) removeRunFiles(files, host);
  return r;
}

int runVada(const ProcessSnapshot& s, SingleInput& in, float* stats, std::optional<BitmapRep>* result) {
  float scale[256];
  exp_lut(scale, -8);
  const std::uint8_t* hdr = in.pixels;
  // Declared outside the branch because hdr points into it until tm_simple has finished.
  std::unique_ptr<std::uint8_t[]> converted;
  // From here on the method works on RGBE pixels alone, so 8-bit and 16-bit input is linearized
  // and converted first.
  if (s.docType != kKindRgbe) {
    const std::int64_t bytes = checkedImageBytes(in.width, in.height, 4, 1);
    converted = bytes < 0 ? nullptr : try_alloc<std::uint8_t>(static_cast<std::size_t>(bytes));
    if (!converted) return kErrNoMemory;
    const std::vector<float> lin = linearizingTable(s.docType == kKind16 ? kLinearizingTable16 : 256);
    const int r = convert_to_rgbe(bitsOfKind(s.docType), in.width, in.height, in.spp, in.rowStride, 0, lin.data(),
                                  in.pixels, converted.get());
    if (r < 0) return r;
    hdr = converted.get();
  }
  // Has to come before tm_simple, which takes these statistics as input. The caller later reads
  // stats[6] as the white point for region replacement.
  const int rs = logMinMaxMoy(in.width, in.height, scale, hdr, stats);
  if (rs < 0) return rs;
  const int made = makeResult(in.width, in.height, in.spp, s.iccProfile, result);
  if (made < 0) return made;
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = clamp_threads(s.nbProc);
  // The output stride is packed because tm_simple writes straight into the result bitmap, without
  // a copy step.
  const DimParam dim = dimFor(in.width, in.height, in.spp, 32, in.width * in.spp, in.width * in.spp);
  return tm_simple(&s.settings, stats, scale, hdr, (*result)->data(), dim, optim);
}

int runZevadizu(const ProcessSnapshot& s, SingleInput& in, std::optional<BitmapRep>* result) {
  const DimParam dim = dimFor(in.width, in.height, in.spp, bitsOfKind(s.docType), in.rowStride, in.width * in.spp);
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = clamp_threads(s.nbProc);
  std::uint64_t core = 0;
  // Unless the query answers 1, its figure is dropped and only the image part of the buffer is
  // reserved.
  if (mem4zevadizu(optim.nThreads, &core, dim) != 1) core = 0;
  const std::uint64_t wh = static_cast<std::uint64_t>(in.width) * static_cast<std::uint64_t>(in.height);
  // The image part takes the larger of 4 bytes per pixel and 2 bytes per sample: 6 bytes per pixel
  // for RGB, but 4 for a single grey sample.
  const std::uint64_t image = std::max<std::uint64_t>(4 * wh, 2 * static_cast<std::uint64_t>(in.spp) * wh);
  auto buffer = try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(core + image));
  if (!buffer) return kErrNoMemory;
  // The engine takes a pointer to settings it could change, so it gets a copy and the snapshot
  // stays constant.
  MethodSettings settings = s.settings;
  const int r = vt_tm_zevadizu(UpdateProgressToneMappingProc, &settings, 0, nullptr, in.pixels, core, dim, optim,
                               buffer.get());
  if (r < 0) return r;
  const int made = makeResult(in.width, in.height, in.spp, s.iccProfile, result);
  if (made < 0) return made;
  // The finished image lies at the start of the buffer in packed rows, whatever the stride of the
  // input was.
  copyRows(buffer.get(), static_cast<std::int64_t>(in.width) * in.spp, **result);
  return r;
}

// Turns a fused result made at the stack's size into the document's orientation.
int turnToDocument(int flip, std::optional<BitmapRep>* result) {
  const int angle = vt::raw_flip_turn_angle(flip);
  if (angle == 0) return 0;
  BitmapRep& src = **result;
  std::optional<BitmapRep> turned;
  // The new bitmap has width and height exchanged. The unturned one stays in place until the
  // rotation has succeeded.
  const int made = makeResult(src.height(), src.width(), src.samplesPerPixel(), src.iccProfile(), &turned);
  if (made < 0) return made;
  const int r = vt_rotate(angle, src.width(), src.height(), src.samplesPerPixel(), 16, src.data(), turned->data());
  if (r < 0) return r;
  *result = std::move(turned);
  return 0;
}

// Reads the stack, blends it with the engine for the method, and turns the result into the
// document's orientation. The size is reported through outW and outH only on success.
int runFusion(const ProcessSnapshot& s, ProcessRunHost& host, std::optional<BitmapRep>* result, int* outW,
              int* outH) {
  // The stack is stored with width and height exchanged for flips 4, 5 and 6: every engine
  // works at the stack's own size and the result is turned afterwards.
  const bool turned = vt::raw_flip_turns_quarter(s.flipOrig);
  // A document of 3000 × 4000 with a quarter turn has a stack of 4000 × 3000.
  const int w = turned ? s.height : s.width;
  const int h = turned ? s.width : s.height;
  const int spp = s.spp;
  // Any depth other than 16 is read as 8 bits per sample.
  const int bits = s.bpsSourcePhotos == 16 ? 16 : 8;
  const int n = s.imagesCount;
  if (s.sourceImagesDumpPath.empty()) return kRunNoSourceStack;
  std::vector<std::uint8_t> stack;
  const int rs = readSourceStack(s.sourceImagesDumpPath, n, w, h, spp, bits, &stack);
  if (rs < 0) return rs;

  std::vector<std::int32_t> base;
  const std::uint8_t* mask = nullptr;
  // The mask counts only together with the list of chosen photos; if either is missing, the run
  // goes on as if there were none.
  if (!s.ghostMask.empty() && !s.indexFixedExpo.empty()) {
    base = s.indexFixedExpo;
    // Pads with −1 up to one entry per photo and never shortens: 3 entries for 5 photos gain two
    // of −1.
    base.resize(static_cast<std::size_t>(std::max(n, static_cast<int>(base.size()))), -1);
    mask = s.ghostMask.data();
  } else {
    base.assign(static_cast<std::size_t>(std::max(n, 1)), -1);
  }
  // A copy, since the real-estate method overrides entries 14 and 9 for this run alone.
  MethodSettings settings = s.settings;
  if (s.method == kMethodFusionRealEstate) settings[14] = s.estimatedDynamicRange;
  OptimParam optim;
  init_optim_param(&optim);
  optim.nThreads = clamp_threads(s.nbProc);
  const int stride = w * spp;
  const char* text = s.method == kMethodAverage ? "Averaging images..." : "Fusing images...";
  // These two methods share vt_fusion5, which receives a progress callback. The other blends
  // receive none, so the text posted below is their only progress message.
  const bool pyramid = s.method == kMethodFusionNatural || s.method == kMethodFusionRealEstate;
  host.postProgress(tr(text), pyramid ? 2 : -1);

  int r = 0;
  if (pyramid) {
    const DimParam dim = dimFor(w, h, spp, bits, stride, stride);
    if (s.method == kMethodFusionRealEstate) settings[9] = 1.0f;
    // The buffer length follows the pyramid, not w × h. Only the first h rows of w × spp samples
    // are copied into the result.
    const std::uint64_t elements = static_cast<std::uint64_t>(spp) * pyram_len2(w, h);
    auto out = try_alloc_zeroed<std::uint16_t>(static_cast<std::size_t>(elements));
    if (!out) return kErrNoMemory;
    r = vt_fusion5(UpdateProgressFusionProc, &settings, n, 16, 16, s.wrap360 ? 1 : 0, 0.0f, optim, dim, 0, nullptr,
                   stack.data(), base.data(), mask, 0, out.get());
    if (r < 0) return r;
    // Swapping with an empty vector gives the memory back, where clear would keep the capacity. It
    // happens before the result bitmap is allocated, which lowers the peak use.
    std::vector<std::uint8_t>().swap(stack);  // the sources are released before the copy
    const int made = makeResult(w, h, spp, s.iccProfile, result);
    if (made < 0) return made;
    copyRows(reinterpret_cast<const std::uint8_t*>(out.get()), stride, **result);
  } else {
    const int made = makeResult(w, h, spp, s.iccProfile, result);
    if (made < 0) return made;
    std::uint8_t* dst = (*result)->data();
    // These blends take no ghost mask: their photos get the chosen photo's regions instead.
    if (mask) fill_ghost_regions(n, w, h, spp, bits, base.data(), mask, stack.data());
    switch (s.method) {
      case kMethodFusionIntensive:
        r = vt_combi_intensive(optim.nThreads, static_cast<int>(settings[2]), n, w, h, stride, settings[0], settings[1],
                               spp, bits, 16, stack.data(), dst);
        break;
      case kMethodFusionAuto:
        r = hsauto(n, w, h, stride, 0, bits, 16, spp, nullptr, stack.data(), dst);
        break;
      case kMethodFusion2Images:
        r = vt_combi_2images(n, static_cast<int>(settings[0]), static_cast<int>(settings[1]), w, h, stride, bits, 16,
                             spp, stack.data(), dst);
        break;
      // Takes kMethodAverage and any other fusion number without a case above.
      default:
        r = moyenne(static_cast<std::uint32_t>(n < 0 ? 0 : n), w, h, stride, spp, bits, 16, stack.data(), dst);
        break;
    }
    if (r < 0) return r;
  }
  // The size is read after the turn, so callers get the document's width and height, not those of
  // the stack.
  const int t = turnToDocument(s.flipOrig, result);
  if (t < 0) return t;
  *outW = (*result)->width();
  *outH = (*result)->height();
  return r;
}

// Chromatic-aberration correction of a fused 16-bit RGB result.
int correctAberrations(BitmapRep& result, ProcessRunHost& host) {
  host.postProgress(tr("Reducing chromatic aberrations..."), -1);
  // Serves as both the allocation size and the length of the copy back, which treats the bitmap as
  // one packed block.
  const std::int64_t bytes = checkedImageBytes(result.width(), result.height(), result.samplesPerPixel(), 2);
  auto out = bytes < 0 ? nullptr : try_alloc_zeroed<std::uint8_t>(static_cast<std::size_t>(bytes));
  if (!out) return 0;  // no buffer: the step is skipped
  // The stride here is in bytes, 3 samples × 2 bytes = 6 per pixel, so the caller admits RGB
  // results only. The output goes to a separate buffer and replaces the result only on success.
  const int r = ca_correct(result.width(), result.height(), 6 * result.width(), 16, nullptr, result.data(), 0, out.get());
  if (r < 0) return r;
  std::memcpy(result.data(), out.get(), static_cast<std::size_t>(bytes));
  return r;
}

ProcessOutcome run(const ProcessSnapshot& s, ProcessRunHost& host) {
  ProcessOutcome o;
  // Done before any processing, so a run that fails is remembered as well.
  recordRun(s.method, s.settings, s.presetName);
  // Every run replaces the document's packet and method, so that the result never carries
  // those of an earlier run (a method without settings records its Version line alone).
  o.xmpFinalData = xmpHistoryPacket(s.method, s.settings, s.xmpOrigData);
  // The method is set only along with a packet, so the two cannot disagree.
  if (o.xmpFinalData) o.processingMethod = s.method;
  o.spp = s.spp;
  // Lives outside the branches because region replacement below may still read the pixels it owns.
  SingleInput in;
  // Relies on the numbering: every fusion method must be at or above kMethodFusionNatural and
  // every tone-mapping method below it.
  if (s.method >= kMethodFusionNatural) {
    o.code = runFusion(s, host, &o.result, &o.width, &o.height);
  } else {
    // Matters only for a document opened downsized; otherwise the pixels come from the snapshot.
    const bool engineReadsFile = s.method == kMethodRuridez && s.docType == kKindRgbe;
    o.code = s.isLargeFileProc ? fullSizeInput(s, engineReadsFile, &in) : wholeInput(s, &in);
    if (o.code >= 0) {
      o.width = in.width;
      o.height = in.height;
      o.spp = in.spp;
      // Zevadizu is not given this array, so its white point below stays 0.
      float stats[10] = {};
      switch (s.method) {
        case kMethodRuridez:
          host.postProgress(tr("Tone mapping with Ruridez Uvozozor..."), 5);
          o.code = runRuridez(s, in, host, stats, &o.result);
          break;
        case kMethodVada:
          host.postProgress(tr("Tone mapping with Vada Vororizara..."), -1);
          o.code = runVada(s, in, stats, &o.result);
          break;
        case kMethodZevadizu:
          host.postProgress(tr("Tone mapping with Zevadizu Zuruvavuz..."), 1);
          o.code = runZevadizu(s, in, &o.result);
          break;
        default:
          o.code = kErrArgument;
          break;
      }
      if (o.code >= 0) o.percentileWhitePoint = stats[6];
    }
  }
  // Regions are replaced before the aberration step, so the correction also covers the pixels that
  // were put in.
  if (o.code >= 0 && o.result) {
    if (!s.selectedRegions.empty()) {
      // The byte count follows whichever store backs the pixels: the decoded bitmap, four bytes
      // per RGBE pixel, or the snapshot's own image. singleImagePhoto checks 8-bit and 16-bit
      // input against it before copying.
      RunInputImage input;
      input.pixels = in.pixels;
      if (!in.ownedBitmap.empty()) input.bytes = in.ownedBitmap.size();
      else if (in.owned) input.bytes = static_cast<std::uint64_t>(checkedImageBytes(in.width, in.height, 4, 1));
      else if (in.pixels == s.image) input.bytes = s.imageBytes;
      input.width = in.width;
      input.height = in.height;
      input.spp = in.spp;
      input.rowStride = in.rowStride;
      // The return value does not enter o.code: if the replacement fails, the host has been
      // alerted where a text exists, and the run still delivers its result.
      replaceSelectedRegionsIfAny(*o.result, s, input, o.percentileWhitePoint, host);
    }
    if (s.method >= kMethodFusionNatural && s.postProcessingFusedResult == 1 && o.result->samplesPerPixel() == 3) {
      const int r = correctAberrations(*o.result, host);
      if (r < 0) o.code = r;
    }
  }
  // A negative code never travels with a bitmap, so a failed correction also drops the finished
  // image.
  if (o.code < 0) o.result.reset();
  return o;
}

}  // namespace

// The vectors used during a run throw when memory runs out. This is where that becomes an ordinary
// code, in a fresh outcome that carries no history packet.
ProcessOutcome hdrProcessedRep(const ProcessSnapshot& snap, ProcessRunHost& host) {
  try {
    return run(snap, host);
  } catch (const std::bad_alloc&) {
    ProcessOutcome o;
    o.code = kErrNoMemory;
    return o;
  }
}

void recordRun(int method, const MethodSettings& settings, const QString& presetName) {
  auto& prefs = vt::platform::Preferences::standard();
  prefs.setInt(QStringLiteral("PreviousProcessingMethod"), method);
  // Each method has its own key, so method 3 is stored under PreviousSettingsMethod3. The value is
  // the raw bytes of MethodSettings, so changing that type's layout changes the meaning of stored
  // data.
  prefs.setData(QStringLiteral("PreviousSettingsMethod%1").arg(method),
                QByteArray(reinterpret_cast<const char*>(&settings), sizeof settings));
  prefs.setString(QStringLiteral("PreviousProcessingPreset"), presetName);
  prefs.synchronize();
}

// First tries to add a block to a copy of the source packet. If a condition or step there fails,
// it writes a fresh packet instead, and gives nothing when that fails too.
std::optional<std::vector<std::uint8_t>> xmpHistoryPacket(int method, const MethodSettings& settings,
                                                          const std::vector<std::uint8_t>& xmpOrig) {
  // A method without settings writes a block of the Version line alone. It is not put before
  // the source packet's blocks: the reader would take the Method line of an older block.
  if (method_has_settings(method) && !xmpOrig.empty() && xmpOrig.back() == 0 && xmpOrig.size() < static_cast<std::size_t>(INT32_MAX / 2)) {
    // The size limit tested above keeps this conversion to int in range. The length includes the
    // terminating zero byte.
    const int packetLength = static_cast<int>(xmpOrig.size());
    // Called with no buffer to learn the block's length; the second call, into the enlarged copy,
    // does the writing.
    const int blockLength = insert_xmp(0, method, &settings, packetLength, 0, nullptr);
    if (blockLength > 0) {
      std::vector<std::uint8_t> packet(xmpOrig);
      packet.resize(xmpOrig.size() + static_cast<std::size_t>(blockLength), 0);
      const int n = vtsettings_occurences_in_xmp(packetLength, reinterpret_cast<const char*>(packet.data()));
      // The new block gets the next number: 3 existing blocks give 4. With none, or with more than
      // 19, it is 1.
      const int index = n >= 1 && n <= 19 ? n + 1 : 1;
      if (insert_xmp(index, method, &settings, packetLength, blockLength, reinterpret_cast<char*>(packet.data())) >= 0)
        return packet;
    }
  }
  const int size = embed_xmp(kXmpMeasure, method, &settings, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  // The extra byte stays 0 and ends the text. It also lets this packet pass the zero-byte test
  // above if it comes back as a source packet.
  std::vector<std::uint8_t> packet(static_cast<std::size_t>(size) + 1, 0);
  if (embed_xmp(kXmpWrite, method, &settings, 0, nullptr, reinterpret_cast<char*>(packet.data())) <= 0)
    return std::nullopt;
  return packet;
}

// Entry i is (i / (n − 1))^2.2 × (n − 1), so both ends keep their value: for n = 256, entry 128 is
// about 56 and entry 255 is 255. For n of 1 or less the loop does not run, which avoids a division
// by zero and leaves one entry of 0.
std::vector<float> linearizingTable(int n) {
  std::vector<float> t(static_cast<std::size_t>(std::max(n, 1)), 0.0f);
  for (int i = 1; i < n; ++i) {
    const double ratio = static_cast<double>(i) / static_cast<double>(n - 1);
    t[static_cast<std::size_t>(i)] = static_cast<float>(std::pow(ratio, 2.2) * (n - 1));
  }
  return t;
}

std::int64_t checkedImageBytes(std::int64_t width, std::int64_t height, std::int64_t samples,
                               std::int64_t bytesPerSample) {
  if (width < 1 || height < 1 || samples < 1 || bytesPerSample < 1) return -1;
  // The sides are tested before they are multiplied, so the product of two huge values is never
  // formed.
  if (width > kMaxProcessSide || height > kMaxProcessSide || width * height > kMaxProcessPixels) return -1;
  if (samples > 16 || bytesPerSample > 8) return -1;
  return width * height * samples * bytesPerSample;  // at most 2^30 × 128: fits
}

// Loads photos stored back to back with no header, all of one size. On failure to read, the output
// is left empty.
int readSourceStack(const std::string& path, int count, int width, int height, int spp, int bits,
                    std::vector<std::uint8_t>* out) {
  if (path.empty()) return kRunNoSourceStack;
  const std::int64_t one = checkedImageBytes(width, height, spp, bits / 8);
  // The depth is tested by itself because bits / 8 would let 12 pass as one byte. The limit on
  // count keeps the product below within 64 bits.
  if (one < 0 || count < 1 || count > 1024 || (bits != 8 && bits != 16)) return kRunSizeRefused;
  // Three photos of 6000 × 4000 with 3 samples of 16 bits need 432,000,000 bytes.
  const std::int64_t expected = one * count;
  // Closes the descriptor on every way out of the function, including the early returns.
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
  } file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.get() < 0) return kRunBadSourceStack;
  struct stat st{};
  // The size has to match exactly: a longer or shorter file belongs to another geometry. This is
  // settled before memory is allocated.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != expected) return kRunBadSourceStack;
  try {
    out->resize(static_cast<std::size_t>(expected));
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  std::size_t done = 0;
  // A read may deliver less than was asked for, so the loop goes on from done. An interrupted call
  // is repeated, while an error or an early end of file discards what was read.
  while (done < out->size()) {
    const ssize_t r = ::read(file.get(), out->data() + done, out->size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      out->clear();
      return kRunBadSourceStack;
    }
    done += static_cast<std::size_t>(r);
  }
  return 0;
}

namespace {

// Copies decoded rows straight into the caller's packed buffer.
class PackedRowSink : public vt::platform::RowSink {
 public:
  PackedRowSink(const ImageFileInfo& info, int bits, std::vector<std::uint8_t>* buffer)
      : info_(info), bits_(bits), buffer_(buffer) {}
  // Has to run before rows, since it sets the row length and sizes the buffer. A header that
  // differs from the expected geometry is refused before any memory is taken.
  int begin(const vt::platform::ImageHeader& h) override {
    // Each failure is stored as well as returned, so that loadUsingRep can tell the sink's refusal
    // from an error of the decoder.
    if (h.width != info_[kInfoWidth] || h.height != info_[kInfoHeight]) return code_ = kErrArgument;
    if (h.spp != info_[kTiffInfoSpp] || h.bits != bits_) return code_ = kErrIo;
    rowBytes_ = static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.spp) * static_cast<std::size_t>(bits_ / 8);
    try {
      buffer_->resize(rowBytes_ * static_cast<std::size_t>(h.height));
    } catch (const std::bad_alloc&) {
      return code_ = kErrNoMemory;
    }
    return vt::platform::kDecodeOk;
  }
  // Rows are placed by y0, so each batch lands at its own position. The source stride is in bytes
  // and may be wider than a packed row.
  bool rows(int y0, int count, const std::uint8_t* data, std::int64_t stride) override {
    for (int i = 0; i < count; ++i)
      std::memcpy(buffer_->data() + static_cast<std::size_t>(y0 + i) * rowBytes_, data + i * stride, rowBytes_);
    rows_ += count;
    return true;
  }
  int code_ = 0;
  int rows_ = 0;

 private:
  ImageFileInfo info_;
  int bits_;
  std::vector<std::uint8_t>* buffer_;
  std::size_t rowBytes_ = 0;
};

}  // namespace

// Returns the number of rows received, not 0, so callers test for a negative value. A failed
// decode leaves the buffer empty.
int loadUsingRep(const std::string& path, const ImageFileInfo& info, int bits, std::vector<std::uint8_t>* buffer,
                 int* rowStride) {
  PackedRowSink sink(info, bits, buffer);
  const int r = vt::platform::decode_image_file_rows(path, &sink, 1);
  // The sink's code is looked at first because it names the precise cause; a decoder failure
  // without one becomes the memory error below.
  if (sink.code_ < 0) {
    buffer->clear();
    return sink.code_;
  }
  if (r != vt::platform::kDecodeOk) {
    buffer->clear();
    return kErrNoMemory;  // no bitmap
  }
  *rowStride = info[kInfoWidth] * info[kTiffInfoSpp];
  return sink.rows_;
}

QString processFailureText(int code) {
  if (code == kErrNoMemory) return localized(QStringLiteral("Not enough memory for Tone Mapping. \r\n\r\n"));
  // The number goes in after translation, since the lookup needs the text with its %d unchanged.
  return localized(QStringLiteral("Tone Mapping failed with error code %d")).replace(QStringLiteral("%d"), QString::number(code));
}

// One mutex for the whole process, created on first use. Nothing here locks it, so a caller that
// wants one run at a time must hold it around the run.
std::mutex& fullSizeRunLock() {
  static std::mutex lock;
  return lock;
}

void UpdateProgressToneMappingProc(int* /*stop*/, float fraction) { postEngineProgress("Tone mapping...", fraction); }
void UpdateProgressFusionProc(int* /*stop*/, float fraction) { postEngineProgress("Fusing images...", fraction); }

namespace {

// The source photos of a stack turned into document orientation (codes 4, 5, 6), in place of
// the stack as stored.
int turnStackToDocument(int flip, int count, int stackW, int stackH, int spp, int bits, std::vector<std::uint8_t>* stack) {
  const int angle = vt::raw_flip_turn_angle(flip);
  if (angle == 0) return 0;
  const std::uint64_t photo = static_cast<std::uint64_t>(stackW) * static_cast<std::uint64_t>(stackH) *
                              static_cast<std::uint64_t>(spp) * static_cast<std::uint64_t>(bits / 8);
  // Needs a second buffer as large as the whole stack while it works. The original is replaced
  // only after every photo has been turned.
  std::vector<std::uint8_t> turned(stack->size());
  for (int i = 0; i < count; ++i)
    if (vt_rotate(angle, stackW, stackH, spp, bits, stack->data() + i * photo, turned.data() + i * photo) < 0)
      return kErrArgument;
  *stack = std::move(turned);
  return 0;
}

// The image itself as the photo to blend from: the 8/16-bit input copied row by row into
// packed rows, or an RgbeImage rendered to 8 bits. Sets *bits; empty when it cannot be made.
std::vector<std::uint8_t> singleImagePhoto(const ProcessSnapshot& s, const RunInputImage& input, int w, int h,
                                           float percentileWhitePoint, ProcessRunHost& host, int* bits) {
  RunInputImage in = input;
  // Declared at function level because in.pixels may point into its memory until the photo has
  // been copied.
  SingleInput reread;
  if (!in.pixels && s.isLargeFileProc) {
    // The engine read the file itself: read it again for its pixels.
    if (fullSizeInput(s, false, &reread) < 0) return {};
    in.pixels = reread.pixels;
    in.width = reread.width;
    in.height = reread.height;
    in.spp = reread.spp;
    in.rowStride = reread.rowStride;
    in.bytes = s.docType == kKindRgbe ? static_cast<std::uint64_t>(checkedImageBytes(in.width, in.height, 4, 1))
                                      : reread.ownedBitmap.size();
  }
  // The blend pairs pixels of the photo and the result by position, so the two sizes must be
  // equal.
  if (!in.pixels || in.width != w || in.height != h) {
    host.log("empty bitmap in replaceSelectedRegionsIfAny");
    return {};
  }
  if (s.docType == kKindRgbe) {
    *bits = 8;
    return rgbeToReplacementPhoto({in.pixels, static_cast<std::size_t>(in.bytes)}, w, h, s.settings[3],
                                  percentileWhitePoint);
  }
  const int bytesPer = s.docType == kKind16 ? 2 : 1;
  *bits = 8 * bytesPer;
  const std::uint64_t rowBytes = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(in.spp) * bytesPer;
  const std::uint64_t strideBytes = static_cast<std::uint64_t>(in.rowStride) * bytesPer;
  // The last row is counted without padding, as in wholeInput. All three tests have to pass before
  // the row copy below may read the input.
  if (in.spp != s.spp || strideBytes < rowBytes || in.bytes < strideBytes * static_cast<std::uint64_t>(h - 1) + rowBytes) {
    host.log("empty bitmap in replaceSelectedRegionsIfAny");
    return {};
  }
  std::vector<std::uint8_t> photo(static_cast<std::size_t>(rowBytes * static_cast<std::uint64_t>(h)));
  for (int y = 0; y < h; ++y)
    std::memcpy(photo.data() + y * rowBytes, in.pixels + y * strideBytes, static_cast<std::size_t>(rowBytes));
  return photo;
}

}  // namespace

namespace {
SelectedRegionsProvider& regionsProvider() {
  // Created on first use, so a provider may be set even while other static objects are being
  // initialized.
  static SelectedRegionsProvider provider;
  return provider;
}
}  // namespace

void setSelectedRegionsProvider(SelectedRegionsProvider provider) { regionsProvider() = std::move(provider); }

void takeSelectedRegions(const void* document, ProcessSnapshot* snap) {
  // Emptied first, so that without a provider the snapshot keeps no regions from before.
  snap->selectedRegions.clear();
  // A provider that returns false may already have added some regions, so the list is emptied
  // again.
  if (regionsProvider() && !regionsProvider()(document, &snap->selectedRegions, &snap->regionsBaseSize))
    snap->selectedRegions.clear();
}

// Returns 0 both when the regions were replaced and when there was nothing to do. Failures go
// through fail, which shows the host a text if the code has one.
int replaceSelectedRegionsIfAny(BitmapRep& result, const ProcessSnapshot& s, const RunInputImage& input,
                                float percentileWhitePoint, ProcessRunHost& host) {
  if (s.selectedRegions.empty()) return 0;
  const int W = result.width(), H = result.height(), spp = result.samplesPerPixel(), bT = result.bitsPerSample();
  if (W < 1 || H < 1) return 0;
  const std::vector<SelectedRegion> regions =
      regionsAtResolution(s.selectedRegions, s.regionsBaseSize, QSizeF(W, H));
  // If the regions call for no photo, the function ends here, before the costly loading of the
  // stack.
  if (regionPhotoList(regions, std::max(1, s.exposuresFromSingleRaw ? 1 : s.imagesCount)).empty()) return 0;
  const auto fail = [&](int code) {
    const QString text = regionBlendFailureText(code);
    if (!text.isEmpty()) host.alert(text);
    return code;
  };

  RegionReplaceInfo info;
  info.wImage = W;
  info.hImage = H;
  info.sppImage = spp;
  info.bpsTM = bT;
  // Several exposures made from a single raw file count as one image, so the regions are then
  // filled from the input image and not from a stack.
  info.imagesCount = s.exposuresFromSingleRaw ? 1 : std::max(1, s.imagesCount);
  std::vector<std::uint8_t> source;
  try {
    if (info.imagesCount > 1) {
      info.bpsSource = s.bpsSourcePhotos == 16 ? 16 : 8;
      const bool turned = vt::raw_flip_turns_quarter(s.flipOrig);
      // The dump holds photos as they were stored, so a quarter turn exchanges the sides for
      // reading; the stack is turned afterwards to line up with the result.
      const int sw = turned ? H : W, sh = turned ? W : H;
      const int r = readSourceStack(s.sourceImagesDumpPath, info.imagesCount, sw, sh, spp, info.bpsSource, &source);
      // A missing stack and a refused size are both reported as a bad blend source; other codes
      // keep their value.
      if (r < 0) return fail(r == kRunNoSourceStack || r == kRunSizeRefused ? kBlendBadSource : r);
      const int t = turnStackToDocument(s.flipOrig, info.imagesCount, sw, sh, spp, info.bpsSource, &source);
      if (t < 0) return fail(t);
    } else {
      int bits = 8;
      source = singleImagePhoto(s, input, W, H, percentileWhitePoint, host, &bits);
      // Without a usable photo the result stays as the engine made it, and this is not treated as
      // a failure.
      if (source.empty()) return 0;
      info.bpsSource = bits;
      if (s.docType == kKindRgbe) info.sppImage = spp;
    }
  } catch (const std::bad_alloc&) {
    return fail(kErrNoMemory);
  }
  host.postProgress(tr("Replacing selected regions with source..."), -1.0);
  // Multiplied in 64 bits because the product can exceed an int: 30000 × 20000 pixels of 6 bytes
  // are 3,600,000,000 bytes.
  const std::size_t resultBytes = static_cast<std::size_t>(static_cast<std::uint64_t>(W) * H * spp * (bT / 8));
  RegionBlend blend = replaceSelectedRegions(regions, {result.data(), resultBytes}, source, info);
  if (!blend.data) return fail(blend.code);
  // The blend comes back packed, while the bitmap is addressed through row, so the copy does not
  // depend on the bitmap's own row spacing.
  for (int y = 0; y < H; ++y) {
    const std::size_t rowBytes = static_cast<std::size_t>(W) * spp * (bT / 8);
    std::memcpy(result.row(y), blend.data->data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
  }
  return 0;
}

}  // namespace vt::app::tonemap
