/*
 * Turns one set of photos into an HDR file and then applies a preset's tone mapping or fusion to
 * that set. The merge comes first and leaves in the shared set data either the path of the written
 * file or the reason there is none, plus the ghost mask if ghost handling is on. Tone mappings
 * read their pixels back from that file, while fusions work on the loaded photo stack in memory,
 * so a missing HDR file stops only the former. Runs that need too much memory may go through
 * temporary files. The processes change the set data, so their order within a set matters.
 */
#include "app/batch/batch_set_apply.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/batch_file_checks.h"
#include "app/batch/batch_naming.h"
#include "app/batch/batch_saving.h"
#include "app/batch/batch_set_loading.h"
#include "app/merge/MetaData.h"
#include "app/shell/FileUtils.h"
#include "files/metadata.h"
#include "files/radiance.h"
#include "foundation/hdr_stats.h"
#include "foundation/levels.h"
#include "foundation/method_settings.h"
#include "foundation/pyramid.h"
#include "foundation/records.h"
#include "foundation/rgbe.h"
#include "foundation/threads.h"
#include "fusion/auto_fusion.h"
#include "fusion/average.h"
#include "fusion/fusion_driver.h"
#include "fusion/intensive.h"
#include "merge/ghost_detect.h"
#include "platform/exr_decoder.h"
#include "platform/preferences.h"
#include "platform/temp_files.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/tm_simple.h"
#include "tonemap/zevadizu.h"

namespace vt::app::batch {

namespace {

// A function-local static is built on first use, so the lock exists even when another static
// initializer asks for it early.
std::mutex& hooksLock() {
  static std::mutex m;
  return m;
}
// The reference must be used only while hooksLock is held; both users in this file take the lock
// first.
BatchApplyHooks& hooksStore() {
  static BatchApplyHooks h;
  return h;
}
// Returns a copy, so no lock is held while a callback runs and a process keeps one consistent set
// of hooks even if they are replaced meanwhile.
BatchApplyHooks currentHooks() {
  std::lock_guard<std::mutex> lock(hooksLock());
  return hooksStore();
}

// A zero-filled byte block, or nothing when it cannot be had (or the test hook refuses it).
std::optional<PixelBuffer> allocZeroed(const BatchApplyHooks& hooks, const char* purpose,
                                                     std::uint64_t bytes, bool onDisk = false) {
  // The bound is checked before the narrowing cast, so an oversized request ends as an ordinary
  // refusal and not as a smaller block.
  if (bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) return std::nullopt;
  if (hooks.allocate && !hooks.allocate(purpose, static_cast<std::size_t>(bytes), onDisk)) return std::nullopt;
  try {
    // A request for zero bytes still gets one byte, so that a successful result is never an empty
    // buffer with no data to point at.
    return PixelBuffer(static_cast<std::size_t>(bytes == 0 ? 1 : bytes));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// The product of the sides and sample bytes in 64 bits; -1 when a factor is not positive or
// the product leaves the signed 64-bit range.
std::int64_t checkedProduct(std::initializer_list<std::int64_t> factors) {
  std::int64_t p = 1;
  for (std::int64_t f : factors) {
    if (f <= 0) return -1;
    // Divides before multiplying, so the overflow is found without ever happening. For 6000, 4000,
    // 3 and 2 the product grows to 144000000; a zero or negative side gives -1 at once, and
    // callers treat any negative result as a refusal.
    if (p > std::numeric_limits<std::int64_t>::max() / f) return -1;
    p *= f;
  }
  return p;
}

// Copies the preset's raw parameter bytes over the settings array as they stand. A missing or too
// short value leaves all settings zero instead of filling them in part; extra bytes are ignored.
vt::MethodSettings settingsOf(const PresetRecord& entry) {
  vt::MethodSettings s{};
  const QByteArray p = entry.value(QStringLiteral("PresetParam")).toByteArray();
  if (p.size() >= static_cast<qsizetype>(sizeof(s.v))) std::memcpy(s.v, p.constData(), sizeof(s.v));
  return s;
}

// Fills the engines' dimension block for tightly packed rows. Strides count samples, not bytes: a
// row of 4000 pixels with 3 samples has stride 12000 at 8 and at 16 bits alike. A bitsIn of zero
// or less keeps the value set by init_dim_param.
DimParam dimOf(int width, int height, int spp, int bitsIn, int bitsOut) {
  DimParam d;
  init_dim_param(&d);
  d[kDimWidth] = width;
  d[kDimHeight] = height;
  d[kDimSpp] = spp;
  if (bitsIn > 0) d[kDimBitsIn] = bitsIn;
  d[kDimBitsOut] = bitsOut;
  d[kDimStrideIn] = spp * width;
  d[kDimStrideOut] = spp * width;
  return d;
}

// Every engine run that takes an OptimParam starts from this one; callers then add the start mode,
// source file or temporary paths they need.
OptimParam optimOf(const BatchJob& job) {
  OptimParam o;
  init_optim_param(&o);
  o.nThreads = clamp_threads(job.nbProc);
  return o;
}

// Both conditions are needed: a strength of zero turns ghost handling off even when the job's flag
// is set. The merge and the fusion both ask here, so they agree on it.
bool ghostOn(const BatchJob& job) { return job.ghost && job.deghostingStrength > 0; }

// The spans only view the records inside data.deltaT, so that vector must not change until getEV
// returns. Callers compare or bound the length of the result, since it need not match the photo
// count.
std::vector<float> exposureFactors(const BatchSetData& data) {
  std::vector<std::span<const std::uint8_t>> records;
  records.reserve(data.deltaT.size());
  for (const vt::MetadataBuf& m : data.deltaT)
    records.emplace_back(reinterpret_cast<const std::uint8_t*>(&m), sizeof(m));
  return vt::app::MetaData().getEV(records);
}

QString tempFolderPreference() {
  return vt::platform::Preferences::standard().stringForKey(QStringLiteral("FolderTemporaryFiles"), QString());
}

// Temporary files of one engine run, created exclusively and removed when the run is over.
class RunFiles {
 public:
  // Keeps a reference to the hooks, so they must outlive this object; applyProcess holds the copy
  // for the whole run.
  explicit RunFiles(const BatchApplyHooks& hooks) : hooks_(hooks) {}
  ~RunFiles() { removeAll(); }
  // False when a file cannot be created; `error` then says which and why.
  bool create(const std::vector<std::string>& suffixes, std::string* error = nullptr) {
    // Files made before a failing one stay in files_ and are removed by the destructor, so a
    // caller can simply return on false.
    const std::string folder = tempFolderPreference().toStdString();
    for (const std::string& suffix : suffixes) {
      vt::platform::TempFile f = vt::platform::TempFile::create(folder, suffix, error);
      if (!f.ok()) return false;
      // The handle is closed at once because the engines are given only the path and open the file
      // themselves.
      f.close();
      if (hooks_.temporaryCreated) hooks_.temporaryCreated(QString::fromStdString(f.path()));
      files_.push_back(std::move(f));
    }
    return true;
  }
  // Index order is the order of the suffixes given to create. The pointer belongs to the stored
  // entry, so it must be fetched after create and not used after removeAll.
  const char* path(std::size_t i) const { return i < files_.size() ? files_[i].path().c_str() : nullptr; }
  // Calling this early deletes the files before the rest of the run; the list is then empty, so
  // the destructor's later call does nothing. A file that cannot be removed is logged and dropped
  // from the list, without failing the run.
  void removeAll() {
    for (vt::platform::TempFile& f : files_) {
      // The path is copied before the removal because the hook is told about it afterwards.
      const QString p = QString::fromStdString(f.path());
      if (!f.remove()) std::fprintf(stderr, "Tried but failed to remove temporary file: %s\n", f.path().c_str());
      else if (hooks_.temporaryRemoved) hooks_.temporaryRemoved(p);
    }
    files_.clear();
  }

 private:
  const BatchApplyHooks& hooks_;
  std::vector<vt::platform::TempFile> files_;
};

// ---------------------------------------------------------------- the HDR file read back

struct HdrImage {
  int width = 0;
  int height = 0;
  PixelBuffer rgbe;  // width × height × 4
};

// Width and height of the set's HDR file by its kind; false with the report line written.
bool hdrSize(const BatchSetData& data, int* width, int* height, std::vector<float>* exrFloats, int* exrSpp,
             QString& report) {
  // A Radiance file gives its size from the header alone, whereas an OpenEXR file is decoded
  // whole, and its samples are handed over through exrFloats when that is not null. An empty path
  // means the merge left no file, and the branch at the end then reports the stored reason.
  const QString path = data.hdrPath;
  const QByteArray local = QFile::encodeName(path);
  bool ok = false;
  if (!path.isEmpty() && data.hdrExtension == 0) {
    RadianceSize size{};
    if (rgbe_dim(local.constData(), &size) >= 0) {
      *width = size.v[0];
      *height = size.v[1];
      ok = true;
    }
  } else if (!path.isEmpty() && data.hdrExtension == 1) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) {
      const QByteArray bytes = f.readAll();
      vt::platform::DecodedImage img;
      bool alpha = false;
      if (vt::platform::decode_openexr_memory(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                              static_cast<std::size_t>(bytes.size()), &img, &alpha) ==
              vt::platform::kDecodeOk &&
          img.width > 0 && img.height > 0) {
        *width = img.width;
        *height = img.height;
        *exrSpp = img.spp;
        // The decoded bytes are copied as floats so that readHdr can convert them without decoding
        // again; callers that want only the size pass null.
        if (exrFloats) {
          exrFloats->resize(img.pixels.size() / sizeof(float));
          std::memcpy(exrFloats->data(), img.pixels.data(), exrFloats->size() * sizeof(float));
        }
        ok = true;
      }
    }
  }
  if (!ok) {
    // The line names the file and why it could not be read: never written, or unreadable.
    const QString file = path.isEmpty() ? data.hdrNotWritten : path;
    const QString why = path.isEmpty() ? data.hdrNotWrittenWhy : fileLoadProblem(path);
    report += QStringLiteral("## Error: Could not read image information for file  %1 - %2\r\n").arg(file, why);
  }
  return ok;
}

// The set's HDR file as an RgbeImage; nothing (with its report line) when it cannot be read.
std::optional<HdrImage> readHdr(const BatchSetData& data, const BatchApplyHooks& hooks, QString& report) {
  HdrImage out;
  std::vector<float> floats;
  int exrSpp = 0;
  if (!hdrSize(data, &out.width, &out.height, &floats, &exrSpp, report)) return std::nullopt;
  // Four bytes per pixel, since RGBE keeps three mantissas and one shared exponent: 6000 x 4000
  // pixels take 96000000 bytes.
  const std::int64_t bytes = checkedProduct({out.width, out.height, 4});
  if (bytes < 0) return std::nullopt;
  auto buf = allocZeroed(hooks, "hdr", static_cast<std::uint64_t>(bytes));
  if (!buf) return std::nullopt;
  out.rgbe = std::move(*buf);
  int code = 0;
  if (data.hdrExtension == 0) {
    const QByteArray local = QFile::encodeName(data.hdrPath);
    RadianceSize size{};
    // The header is parsed again to obtain the size structure decomp_rle needs; a negative code
    // from either step ends in the report line below.
    code = rgbe_dim(local.constData(), &size);
    if (code >= 0) code = decomp_rle(local.constData(), &size, out.rgbe.data());
  } else {
    // Starts as a failure, so the file counts as read only if one of the two conversions below
    // succeeds.
    code = -1;
    if (exrSpp == 3) {
      // The OpenEXR helper's conversion, exactly as the file's writer expects it.
      vt::app::FileUtils utils;
      auto block = utils.loadExr(data.hdrPath, out.width, out.height);
      // A block shorter than width x height x 4 is not used, which keeps the copy within its
      // source and lets the generic conversion try instead.
      if (block && block->size() >= out.rgbe.size()) {
        std::memcpy(out.rgbe.data(), block->data(), out.rgbe.size());
        code = 0;
      }
    }
    // Fallback for sample counts other than 3 and for a failed helper. The size test makes sure
    // the decoded samples cover every pixel before fbuf2rgbe walks over them.
    if (code < 0 && exrSpp > 0 &&
        floats.size() >= static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) *
                             static_cast<std::size_t>(exrSpp)) {
      float mn = 0, mx = 0, mean = 0;
      code = fbuf2rgbe(out.width, out.height, exrSpp, &mn, &mx, &mean, floats.data(), out.rgbe.data()) < 0 ? -1 : 0;
    }
  }
  if (code < 0) {
    report += QStringLiteral("## Error code %1 - Could not load image file  %2 \r\n").arg(code).arg(data.hdrPath);
    return std::nullopt;
  }
  return out;
}

// ---------------------------------------------------------------- the three tone mappings

struct ImageOut {
  // Empty means no image; the callers test this rather than the code to decide whether a run
  // succeeded.
  PixelBuffer pixels;
  int width = 0, height = 0, depth = 8;
  int code = 0;  // when pixels is empty: 0, or an engine code
};

// Reads the HDR file back, gathers its statistics through the exponent table and lets tm_simple
// map it into a separate result block. Each early return gives an image without pixels, with a
// code only when the engine itself failed.
ImageOut runVada(const BatchJob& job, const BatchSetData& data, const vt::MethodSettings& settings, int depth,
                 const BatchApplyHooks& hooks, QString& report) {
  ImageOut r;
  auto hdr = readHdr(data, hooks, report);
  if (!hdr) return r;
  float scale[256];
  // The same table serves the statistics and the tone mapping, so both see the pixels on one
  // scale. It has 256 entries, one for each value an exponent byte can take.
  exp_lut(scale, -8);
  HdrStats stats{};
  logMinMaxMoy(hdr->width, hdr->height, scale, hdr->rgbe.data(), stats);
  // The RGBE pixels always have three colours, but the result takes the sample count of the
  // photos; 3 is used when no stack gives one.
  const int spp = data.stack.spp > 0 ? data.stack.spp : 3;
  const std::int64_t bytes = checkedProduct({hdr->width, hdr->height, spp, depth / 8});
  auto out = bytes < 0 ? std::nullopt : allocZeroed(hooks, "result", static_cast<std::uint64_t>(bytes));
  if (!out) return r;
  DimParam dim;
  init_dim_param(&dim);
  dim[kDimWidth] = hdr->width;
  dim[kDimHeight] = hdr->height;
  dim[kDimSpp] = spp;
  dim[kDimBitsOut] = depth;
  dim[kDimStrideOut] = spp * hdr->width;
  const int ret = tm_simple(&settings, stats, scale, hdr->rgbe.data(), out->data(), dim, optimOf(job));
  if (ret < 0) {
    r.code = ret;
    return r;
  }
  r.pixels = std::move(*out);
  r.width = hdr->width;
  r.height = hdr->height;
  r.depth = depth;
  return r;
}

// One block serves the engine as working space and as output: the image is found at its start
// after the run, and the rest is cut off.
ImageOut runZevadizu(const BatchJob& job, const BatchSetData& data, vt::MethodSettings settings, int depth,
                     const BatchApplyHooks& hooks, QString& report) {
  ImageOut r;
  auto hdr = readHdr(data, hooks, report);
  if (!hdr) return r;
  const int spp = data.stack.spp > 0 ? data.stack.spp : 3;
  const DimParam dim = dimOf(hdr->width, hdr->height, spp, 32, depth);
  const OptimParam optim = optimOf(job);
  std::uint64_t work = 0;
  // When the engine cannot state its working size, the run goes on with none, and that same value
  // is passed to the engine below.
  if (mem4zevadizu(optim.nThreads, &work, dim) != 1) work = 0;
  const std::int64_t image = checkedProduct({hdr->width, hdr->height, spp, depth / 8});
  const std::int64_t rgbe = checkedProduct({hdr->width, hdr->height, 4});
  if (image < 0 || rgbe < 0) return r;
  // The part beyond the working space must hold the larger of the image and an RGBE copy. For 1000
  // x 1000 pixels with 3 samples, an 8-bit result needs 3000000 bytes, so the 4000000 of RGBE
  // decide; at 16 bits the image's 6000000 do.
  const std::uint64_t need = static_cast<std::uint64_t>(std::max(image, rgbe));
  auto block = allocZeroed(hooks, "result", work + need);
  if (!block) return r;
  const int ret = vt_tm_zevadizu(nullptr, &settings, 0, nullptr, hdr->rgbe.data(), work, dim, optim, block->data());
  if (ret < 0) {
    r.code = ret;
    return r;
  }
  // Keeps only the image bytes, so the buffer's size matches width, height, samples and depth for
  // whoever saves it.
  block->resize(static_cast<std::size_t>(image));
  r.pixels = std::move(*block);
  r.width = hdr->width;
  r.height = hdr->height;
  r.depth = depth;
  return r;
}

// ruridezOnce's result when it failed before the engine ran and has written its own line.
constexpr int kRuridezReported = std::numeric_limits<int>::min();

// One Ruridez Uvozozor run in memory (disk 0) or through temporary files (disk 1).
// Returns the engine's code; the image when positive.
int ruridezOnce(const BatchJob& job, const BatchSetData& data, const vt::MethodSettings& settings, int disk,
                int depth, const BatchApplyHooks& hooks, QString& report, ImageOut* out) {
  // Must stay alive until the engine returns, because optim.sourceFile points into it.
  const QByteArray local = QFile::encodeName(data.hdrPath);
  int width = 0, height = 0, exrSpp = 0;
  std::optional<HdrImage> pixels;
  // An empty path takes this branch whatever the extension says, so that hdrSize writes the line
  // explaining why the file is missing. For a Radiance file only the size is needed here, as the
  // engine reads the pixels from the file itself.
  if (data.hdrExtension == 0 || data.hdrPath.isEmpty()) {
    if (!hdrSize(data, &width, &height, nullptr, &exrSpp, report)) return kRuridezReported;
  } else {
    if (disk == 1) return 0;  // an OpenEXR file cannot be the engine's source file
    pixels = readHdr(data, hooks, report);
    if (!pixels) return kRuridezReported;
    width = pixels->width;
    height = pixels->height;
  }
  const int spp = data.stack.spp > 0 ? data.stack.spp : 3;
  const DimParam dim = dimOf(width, height, spp, 32, depth);
  OptimParam optim = optimOf(job);
  optim.startMode = kStartCoarse;
  std::uint64_t sizes[2] = {0, 0};
  std::uint64_t total = 0;
  mem4ruridez(0, &settings, sizes, &total, dim);
  // Declared before the disk branch so that the files last through the engine run and are removed
  // on every return path.
  RunFiles files(hooks);
  if (disk == 1) {
    std::vector<std::string> suffixes(std::begin(kRunTempSuffixes), std::end(kRunTempSuffixes));
    std::string why;
    if (!files.create(suffixes, &why)) {
      report += QStringLiteral("## Error: Could not create temporary files for Ruridez Uvozozor - %1\r\n")
                    .arg(QString::fromStdString(why));
      return kRuridezReported;
    }
    optim.useTempFiles = 1;
    // The indexes follow the order of kRunTempSuffixes, so a change to that list must keep these
    // six positions; a missing entry would give a null path.
    optim.uncompFileIn = files.path(0);
    optim.tempPath1 = files.path(1);
    optim.tempPath2 = files.path(2);
    optim.tempPath3 = files.path(3);
    optim.tempPath4 = files.path(4);
    optim.tempPath5 = files.path(5);
    const std::int64_t six = checkedProduct({6, width, height});
    // The run from disk needs less memory than mem4ruridez's total, but the block must still hold
    // the finished image at 6 bytes per pixel, that is three 16-bit samples: at least 6000000
    // bytes for 1000 x 1000 pixels.
    total = std::max<std::uint64_t>(sizes[0], six < 0 ? 0 : static_cast<std::uint64_t>(six));
  }
  if (data.hdrExtension == 0) optim.sourceFile = local.constData();
  auto work = allocZeroed(hooks, "ruridez", total, disk == 1);
  // The same code as the engine's own shortage, so a refused block also leads runRuridez to the
  // second attempt.
  if (!work) return -4;
  float scale[256];
  exp_lut(scale, -8);
  HdrStats stats{};
  const float lin[1] = {0.f};
  // Pixels are passed only for an OpenEXR file; for a Radiance file the pointer is null and
  // optim.sourceFile names the input.
  const int ret = vt_tm_ruridez(0, &settings, stats, scale, lin, nullptr, dim, optim,
                                pixels ? pixels->rgbe.data() : nullptr, work->data());
  files.removeAll();
  if (ret > 0) {
    const std::int64_t bytes = checkedProduct({width, height, spp, depth / 8});
    // The block was sized before the run, so the image is measured against it before shrinking;
    // without this check the resize could grow the buffer and pass off bytes the engine never
    // wrote.
    if (bytes < 0 || static_cast<std::uint64_t>(bytes) > work->size()) return -4;
    // Shrunk in place: the result stays where the engine wrote it.
    work->resize(static_cast<std::size_t>(bytes));
    out->pixels = std::move(*work);
    out->width = width;
    out->height = height;
    out->depth = depth;
  }
  return ret;
}

// Tries the run in memory first and repeats it through temporary files after a shortage. Any
// failure leaves an image without pixels and a report line, so the caller needs no code from here.
ImageOut runRuridez(const BatchJob& job, const BatchSetData& data, const vt::MethodSettings& settings, int depth,
                    const BatchApplyHooks& hooks, QString& report) {
  ImageOut r;
  if (data.hdrExtension > 1) return r;
  int ret = ruridezOnce(job, data, settings, 0, depth, hooks, report, &r);
  // Which way an out-of-memory run goes is decided by the kind of the HDR file itself: only
  // a Radiance file can be the source of a run through temporary files.
  if (ret == -4 && data.hdrExtension == 0) {
    report += QStringLiteral(
        "## Warning: Insufficient memory to run Ruridez Uvozozor in RAM - Re-running with disk i/o to temporary "
        "files to reduce RAM consumption...\r\n");
    std::fprintf(stderr, "Insufficient memory to tone map %d x %d image in RAM - will use virtual memory  instead.\n",
                 data.stack.width, data.stack.height);
    // Drops whatever the first attempt left before the second one fills the result.
    r = ImageOut{};
    // A run from disk always yields 16-bit samples; the result says so, and saving reduces
    // it when the chosen format asks for 8 bits.
    ret = ruridezOnce(job, data, settings, 1, 16, hooks, report, &r);
  }
  if (ret > 0 && !r.pixels.empty()) return r;
  r = ImageOut{};
  // Must come before the tests below: the marker is negative and would otherwise be reported a
  // second time as an engine code.
  if (ret == kRuridezReported) return r;  // its line names the file and the reason
  if (ret == -4)
    report += QStringLiteral("## Error: Insufficient memory for Ruridez Uvozozor\r\n");
  else if (ret < 0)
    report += QStringLiteral("## Error when processing Ruridez Uvozozor - Returned error code is %1 \r\n").arg(ret);
  else
    report += QStringLiteral("## Error when processing Ruridez Uvozozor - no image was produced\r\n");
  return r;
}

// ---------------------------------------------------------------- fusion

int pyramidFusion(const BatchJob& job, BatchSetData& data, int method, vt::MethodSettings settings, float evInfo,
                  int depth, const BatchApplyHooks& hooks, ImageOut* out) {
  // Runs in four steps: settle the ghost mask and base photos, reserve the output, fuse in memory
  // or through temporary files, and trim the output to the image. Returns a positive value with
  // the image, otherwise zero or a negative code, -4 standing for a shortage of memory.
  LoadedStack& st = data.stack;
  const int w = st.width, h = st.height, spp = st.spp, n = st.count, bps = st.bps;
  if (method == kMethodFusionRealEstate) settings[9] = 1.0f;
  // -1 marks a base photo that has not been chosen. At least one entry is kept, so base[0] below
  // is valid for any count.
  std::vector<int> base(static_cast<std::size_t>(std::max(n, 1)), -1);
  std::vector<float> factors(static_cast<std::size_t>(std::max(n, 1)), 0.f);
  PixelBuffer ownMask;
  const std::uint8_t* mask = nullptr;
  if (ghostOn(job)) {
    // A negative evInfo means exposure values are not used: the factors stay zero and the
    // detection gets 0 instead of -1 as its exposure argument.
    if (evInfo >= 0) {
      const std::vector<float> ev = exposureFactors(data);
      for (std::size_t i = 0; i < factors.size() && i < ev.size(); ++i) factors[i] = ev[i];
    }
    const auto& info = data.ghostingMaskInfo;
    if (info && !info->ghostMask.empty() && !info->indexFixedExpo.empty()) {
      // The merge's own mask and base photos: no second detection.
      mask = info->ghostMask.data();
      for (std::size_t i = 0; i < base.size() && i < info->indexFixedExpo.size(); ++i) base[i] = info->indexFixedExpo[i];
    } else {
      const std::int64_t bytes = checkedProduct({w, h});
      // One bit per pixel, with a spare byte for the remainder: 4000 x 3000 pixels take 1500001
      // bytes.
      auto m = bytes < 0 ? std::nullopt : allocZeroed(hooks, "mask", static_cast<std::uint64_t>(bytes / 8 + 1));
      if (!m) return -4;
      ownMask = std::move(*m);
      const float level[1] = {static_cast<float>(ghostDetectionLevel(job.deghostingStrength))};
      const int g = vt_ghost_detect(level, n, w, h, spp, bps, evInfo >= 0 ? -1.f : 0.f, 0, factors.data(),
                                    st.pixels.data(), ownMask.data());
      // A failed detection is not an error: mask stays null and the photos are fused without one.
      // Only a refused mask block ends the process.
      if (g >= 0) {
        mask = ownMask.data();
        int first = 0;
        if (evInfo >= 0) {
          std::vector<int> order(static_cast<std::size_t>(n));
          // Picks the middle photo of the exposure order as the base: position 2 of 5, and also
          // position 2 of 4. If the ordering does not cover all n photos, photo 0 is kept.
          if (fClassementCroissant(n, factors.data(), order.data()) == n) first = order[static_cast<std::size_t>(n / 2)];
        }
        base[0] = first;
      }
    }
  }
  const DimParam dim = dimOf(w, h, spp, bps, depth);
  // Room for the whole pyramid at two bytes per sample, whatever the final depth; the image is
  // later cut from its start.
  const std::uint64_t outBytes = static_cast<std::uint64_t>(spp) * 2 * pyram_len2(w, h);
  auto output = allocZeroed(hooks, "fusion", outBytes);
  if (!output) return -4;
  std::optional<PixelBuffer> extra;
  if (method == kMethodFusionRealEstate) {
    // Keeps the stack's first part while the second pass works over it.
    const std::int64_t bytes = checkedProduct({w, h, spp, 2});
    extra = bytes < 0 ? std::nullopt : allocZeroed(hooks, "fusion", static_cast<std::uint64_t>(bytes));
    if (!extra) return -4;
  }
  OptimParam optim = optimOf(job);
  const std::int64_t estimate = fusionNaturalEstimate(w, h, bps, spp, n);
  // Only this method has a way through temporary files. Above the limit it goes there directly,
  // without first attempting the run in memory.
  bool onDisk = method == kMethodFusionNatural && estimate > kFusionNaturalDiskAbove;
  if (onDisk)
    std::fprintf(stderr, "memory needed: %lld - will use virtual memory to process %d x %d image with Fusion/Natural\n",
                 static_cast<long long>(estimate), w, h);
  int ret = -4;
  if (!onDisk) {
    // Asks the hook with a size of 0 because the memory meant here is what the engine takes for
    // itself; a refusal then acts like the engine's own -4.
    const bool refused = hooks.allocate && !hooks.allocate("fusion-run", 0, false);
    ret = refused ? -4
                  : vt_fusion5(nullptr, &settings, n, 16, 16, slot_as_int(settings[7]), 0.0f, optim, dim, 0,
                               extra ? extra->data() : nullptr, st.pixels.data(), base.data(), mask, 0, output->data());
    extra.reset();
    // A shortage during the run leads to the second attempt, so the estimate needs to be only
    // approximate.
    if (ret == -4 && method == kMethodFusionNatural) onDisk = true;
  }
  if (onDisk) {
    RunFiles files(hooks);
    if (!files.create({".source.temp", ".fusion1.temp", ".fusion2.temp"})) return -4;
    optim.useTempFiles = 1;
    optim.sourceFile = files.path(0);
    optim.tempPath1 = files.path(1);
    optim.tempPath2 = files.path(2);
    // The attempt in memory may have written into the block, and the second run should start from
    // the same zeroed state.
    std::fill(output->begin(), output->end(), 0);
    ret = vt_fusion5(nullptr, &settings, n, 16, 16, slot_as_int(settings[7]), 0.0f, optim, dim, 0, nullptr,
                     st.pixels.data(), base.data(), mask, 0, output->data());
    // Through temporary files the engine uses the stack's memory as scratch, after writing the
    // photos whole into the source file: they are read back from it, so that the set's later
    // processes fuse the photos and not the scratch.
    QFile source(QString::fromUtf8(files.path(0)));
    if (source.size() == static_cast<qint64>(st.pixels.size()) && source.open(QIODevice::ReadOnly)) {
      const qint64 got = source.read(reinterpret_cast<char*>(st.pixels.data()), static_cast<qint64>(st.pixels.size()));
      // A short read leaves a mix of photos and scratch, so the stack is emptied; later fusions
      // then find it unusable and give no image.
      if (got != static_cast<qint64>(st.pixels.size())) st.pixels.clear();
    }
    // Comes after the read-back, since removing the source file earlier would lose the photos.
    files.removeAll();
  }
  if (ret <= 0) return ret;
  const std::int64_t bytes = checkedProduct({w, h, spp, depth / 8});
  if (bytes < 0) return -4;
  output->resize(static_cast<std::size_t>(bytes));
  out->pixels = std::move(*output);
  out->width = w;
  out->height = h;
  out->depth = depth;
  return ret;
}

}  // namespace

// Takes effect from the next applyProcess call; one already running keeps the copy it took at its
// start.
void setBatchApplyHooks(BatchApplyHooks hooks) {
  std::lock_guard<std::mutex> lock(hooksLock());
  hooksStore() = std::move(hooks);
}

// Estimates memory in millions of bytes: each photo counts its samples plus 2 bytes per pixel, and
// 19 more are added once. Three 16-bit photos of 6000 x 4000 with 3 samples give (6 + 2) x 3 + 19
// = 43 bytes per pixel, hence 1032. An overflow or a non-positive side gives the largest value,
// which selects the run through temporary files.
std::int64_t fusionNaturalEstimate(std::int64_t width, std::int64_t height, int bps, int spp, int count) {
  const std::int64_t perPixel = (static_cast<std::int64_t>(bps / 8) * spp + 2) * count + 19;
  const std::int64_t total = checkedProduct({width, height, perPixel});
  return total < 0 ? std::numeric_limits<std::int64_t>::max() : total / 1000000;
}

// Merges the stack, writes the result under a free name and records the outcome in data for the
// later processes. data.hdrPath is filled only after a complete write; until then hdrNotWritten
// and hdrNotWrittenWhy are kept up to date, so each early return leaves a matching explanation.
BatchMergeResult mergeAndWriteHdr(const BatchJob& job, BatchSetInfo& set, BatchSetData& data,
                                  const QString& hdrExtension, QString& report) {
  (void)report;
  LoadedStack& st = data.stack;
  SetNaming naming;
  naming.setNumber = set.number;
  naming.leadingZero = !set.leadingZero.isEmpty();
  naming.paths = set.files;
  const QString wanted = QDir(set.resPath).filePath(hdrFileName(job, naming, hdrExtension));
  // Until the file is written, the processes that read it back name it and say why it is missing.
  data.hdrPath.clear();
  data.hdrNotWritten = wanted;
  data.hdrNotWrittenWhy = QStringLiteral("the merge gave no image");
  if (st.pixels.empty() || st.count < 1 || st.width < 1 || st.height < 1) return BatchMergeResult::NoImage;
  std::optional<DataBlock> merged;
  std::optional<GhostingMaskInfo> mask;
  {
    vt::app::MergeToHDR front;
    // Only the first four entries are given; the others are zero.
    const std::int32_t dims[13] = {st.width, st.height, st.spp, st.bps};
    front.setImageDims(dims);
    front.setImageCount(st.count);
    int exif = data.evFromExif ? 1 : 0;
    if (exif) {
      std::vector<float> factors = exposureFactors(data);
      if (static_cast<int>(factors.size()) == st.count) front.setDeltaT(std::move(factors));
      else exif = 0;  // the factors must name every photo
    }
    const std::int32_t ghost[2] = {ghostOn(job) ? 2 : 0, ghostDetectionLevel(job.deghostingStrength)};
    merged = front.mergeImagesToHDR(1, std::span<const std::uint8_t>(st.pixels.data(), st.pixels.size()), exif,
                                    data.evStep, ghost);
    const std::size_t bytes = static_cast<std::size_t>(st.width) * static_cast<std::size_t>(st.height) * 4;
    if (!merged || merged->size() < bytes) return BatchMergeResult::NoImage;
    // Works in place on the merged pixels, so it must run before the file is written. The span is
    // limited to the image bytes, as the block may be larger.
    if (job.ca) front.reduceCAorNoise(std::span<std::uint8_t>(merged->data(), bytes), true, 1, 0);
    // Taken while the merger still exists, for it ends with this block. pyramidFusion later reuses
    // this mask instead of detecting ghosts again.
    if (ghostOn(job)) mask = front.finalGhostingMaskInfo();
  }
  if (ghostOn(job)) data.ghostingMaskInfo = mask;

  data.hdrNotWrittenWhy = QStringLiteral("it could not be written");
  // The free name is claimed by creating it exclusively, so no other writer takes it first.
  errno = 0;
  const QString path = claimUntakenPath(wanted);
  if (path.isEmpty()) {
    // EEXIST only says that a name was taken, which is no reason the system refused the write, so
    // it is passed on as 0.
    set.writeFailure = {wanted, writeFailureReason(wanted, errno == EEXIST ? 0 : errno)};
    return BatchMergeResult::WriteFailed;
  }
  // The claimed name may differ from the wanted one, and from here on messages must name the file
  // actually tried.
  data.hdrNotWritten = path;
  const bool exr = hdrExtension.compare(QLatin1String(".exr"), Qt::CaseInsensitive) == 0;
  bool written = false;
  // Cleared again so that a value left by the claim is not taken for the writer's reason.
  errno = 0;
  if (exr) {
    vt::app::FileUtils utils;
    written = utils.saveAsExr(*merged, st.width, st.height, path) >= 0;
  } else {
    char profile[33] = {};
    if (!data.icc.empty()) get_profile_name(static_cast<int>(data.icc.size()), data.icc.data(), profile);
    // The two writers signal success differently: this one needs at least 1, the OpenEXR one
    // accepts 0.
    written = vt_io_rgbe_write(QFile::encodeName(path).constData(), st.width, st.height, &data.exifSaved, profile,
                               merged->data()) >= 1;
  }
  if (!written) {
    // The writer's errno is the system's reason; taken before the claimed name is removed.
    const int error = errno;
    // The claim has already created the file, so a failed write must remove it or a broken file
    // would keep the name.
    QFile::remove(path);
    set.writeFailure = {path, writeFailureReason(path, error)};
    return BatchMergeResult::WriteFailed;
  }
  data.hdrNotWritten.clear();
  data.hdrNotWrittenWhy.clear();
  data.hdrPath = path;
  // Must agree with the format just written, since the readers choose their decoder by this number
  // and not by the file name.
  data.hdrExtension = exr ? 1 : 0;
  set.hdrPath = path;
  return BatchMergeResult::Written;
}

// Runs one preset on the set and returns either an image or an error code. Call it after
// mergeAndWriteHdr, because tone mappings need its file and fusions use its ghost mask. A null out
// still runs the process and reports kind and depth, but the pixels are dropped; on an error out
// is left untouched.
BatchProcessResult applyProcess(const BatchJob& job, BatchSetData& data, const PresetRecord& entry, float evInfo,
                                QString& report, BatchResultImage* out) {
  const BatchApplyHooks hooks = currentHooks();
  const int method = entry.value(QStringLiteral("PresetMethod")).toInt();
  vt::MethodSettings settings = settingsOf(entry);
  const bool fusion = method >= 10;
  // A fusion keeps 16 bits when its photos have them, even if the save format is not 0; a tone
  // mapping looks at the format alone. A 16-bit stack with format 1 therefore gives 16 bits from a
  // fusion and 8 from a tone mapping.
  const int depth = fusion ? ((data.stack.bps == 16 || job.saveFormatLDR == 0) ? 16 : 8)
                           : (job.saveFormatLDR == 0 ? 16 : 8);
  BatchProcessResult result;
  ImageOut img;
  int code = 0;
  LoadedStack& st = data.stack;
  const bool stackUsable = !st.pixels.empty() && st.count > 0 && st.width > 0 && st.height > 0;

  // The tone curve of raw-converted photos, once per set, by the first process that needs it.
  if (data.rawColorScalingNoHL > 0 && stackUsable &&
      (method == kMethodFusionNatural || method == kMethodFusionAuto || method == kMethodAverage ||
       method == kMethodFusionRealEstate)) {
    // Bytes in one photo, used to step through the stack: at 16 bits, 6000 x 4000 pixels take
    // 144000000, so the third photo starts at 288000000.
    const std::size_t frame = static_cast<std::size_t>(st.bps / 8) * static_cast<std::size_t>(st.width) *
                              static_cast<std::size_t>(st.height) * 3;
    if (st.spp == 3)
      for (int k = 0; k < st.count; ++k)
        enhanceRawConvertedImage(st.width, st.height, st.bps, st.pixels.data() + static_cast<std::size_t>(k) * frame,
                                 data.rawColorScalingNoHL);
    // The curve changes the stack in place, so the factor is zeroed to keep the next process from
    // applying it again. It is zeroed even when the sample count is not 3 and nothing was changed.
    data.rawColorScalingNoHL = 0.f;
  }

  switch (method) {
    case kMethodRuridez:
      img = runRuridez(job, data, settings, depth, hooks, report);
      break;
    case kMethodVada:
      img = runVada(job, data, settings, depth, hooks, report);
      break;
    case kMethodZevadizu:
      img = runZevadizu(job, data, settings, depth, hooks, report);
      break;
    case kMethodFusionIntensive:
    case kMethodFusionAuto:
    case kMethodAverage: {
      // Leaves code 0 and no pixels, which the end of the method turns into an error result.
      if (!stackUsable) break;
      const int w = st.width, h = st.height, spp = st.spp, n = st.count;
      const std::int64_t bytes = checkedProduct({w, h, spp, depth / 8});
      auto buf = bytes < 0 ? std::nullopt : allocZeroed(hooks, "result", static_cast<std::uint64_t>(bytes));
      if (!buf) {
        code = -4;
        break;
      }
      int ret = 0;
      if (method == kMethodAverage) {
        ret = moyenne(static_cast<std::uint32_t>(n), w, h, spp * w, spp, st.bps, depth, st.pixels.data(), buf->data());
      } else if (method == kMethodFusionAuto) {
        // Two bytes per pixel of working space for this method alone, freed when its branch ends.
        auto work = allocZeroed(hooks, "work", static_cast<std::uint64_t>(checkedProduct({w, h, 2})));
        if (!work) break;  // code 0
        ret = hsauto(n, w, h, spp * w, 0, st.bps, depth, spp, work->data(), st.pixels.data(), buf->data());
      } else {
        ret = vt_combi_intensive(clamp_threads(job.nbProc), slot_as_int(settings[2]), n, w, h, spp * w, settings[0],
                                 settings[1], spp, st.bps, depth, st.pixels.data(), buf->data());
      }
      if (ret <= 0) {
        code = ret;
        break;
      }
      img.pixels = std::move(*buf);
      img.width = w;
      img.height = h;
      img.depth = depth;
      break;
    }
    case kMethodFusionNatural:
    case kMethodFusionRealEstate:
      if (!stackUsable) break;
      code = pyramidFusion(job, data, method, settings, evInfo, depth, hooks, &img);
      // A positive value only says that the engine finished; the image itself is the sign of
      // success, so no positive number may leave as an error code.
      if (code > 0) code = 0;
      break;
    default:
      break;  // code 0
  }

  if (!img.pixels.empty()) {
    result.kind = BatchProcessResult::Image;
    // Taken from the image, not from the depth asked for, since a Ruridez run through temporary
    // files gives 16 bits even when 8 were wanted.
    result.depth = img.depth;
    if (out) {
      out->width = img.width;
      out->height = img.height;
      out->spp = st.spp > 0 ? st.spp : 3;
      out->depth = img.depth;
      out->pixels = std::move(img.pixels);
    }
    return result;
  }
  result.kind = BatchProcessResult::ErrorCode;
  // The tone mappings report their own failures: everything but an image is code 0 there.
  result.code = fusion ? code : 0;
  return result;
}

}  // namespace vt::app::batch
