#include "app/batch/batch_set_loader.h"

#include "app/batch/batch_file_checks.h"

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include "app/batch/batch_set_loading.h"
#include "app/batch/batch_sources.h"
#include "app/merge/MetaData.h"
#include "app/shell/FileUtils.h"
#include "app/shell/Manip.h"
#include "app/tonemap/preview_levels.h"
#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/psd_reader.h"
#include "files/raw_convert.h"
#include "files/tiff_reader.h"
#include "foundation/records.h"
#include "foundation/refusals.h"
#include "merge/exposure_estimation.h"
#include "noise/denoise2.h"
#include "noise/nr_params.h"
#include "platform/bitmap_rep.h"
#include "platform/image_decoder.h"
#include "platform/preferences.h"
#include "reglib/feature_align.h"
#include "reglib/shift_align.h"

namespace vt::app::batch {

namespace {

// 16-bit sets of more pixels than this (all photos together) are stacked at 8 bits.
constexpr std::int64_t kSixteenBitPixelLimit = 120'000'000;
// The smallest working buffer of a stack.
constexpr std::int64_t kMinStackBuffer = 135'489'024;
// ICC and IPTC blocks longer than this, as a header claims them, are not read.
constexpr std::int64_t kMaxMetadataBlock = std::int64_t{16} << 20;

constexpr int kTypeTiff = 1;
constexpr int kTypeJpeg = 2;
constexpr int kTypePsd = 3;
bool isRawType(int type) { return type > 9; }

int clampThreads(int n) { return std::clamp(n, 1, 32); }

// One photo's header as the set's checks need it.
struct PhotoHeader {
  bool ok = false;
  int width = 0, height = 0, spp = 0, bits = 0;
  int iccLength = 0;
  int resolution = 0;
  int orientation = 0;
  RawInfo raw{};
  QString problem;  // why the photo cannot be read, when its header is sound; else empty
};

// Whether a photo of the header's size fits the decoder's limits; a larger one is refused for
// its size before its data are looked at.
bool withinDecoderLimits(std::int64_t width, std::int64_t height, int spp, int bits) {
  const vt::platform::DecodeLimits limits;
  return width >= 1 && height >= 1 && width <= limits.maxSide && height <= limits.maxSide &&
         width * height * std::max(spp, 1) * std::max(bits / 8, 1) <= limits.maxPixelBytes;
}

PhotoHeader readHeader(const QString& path, int type, int rawIccLength, const vt::RawIdentification& identify) {
  PhotoHeader h;
  const std::string p = path.toStdString();
  ImageFileInfo info{};
  if (type == kTypeTiff) {
    h.ok = getTiffInfo(p.c_str(), &info) > 0;
    h.bits = info[kTiffInfoBits];
    h.spp = info[kTiffInfoSpp];
    // The stack holds what the decoder delivers, not what the header says: palette colours
    // and YCbCr become 8-bit RGB, extra samples that are not alpha are left out. Photos of
    // more than 16 bits a sample keep the header's bits, which the set's check refuses by
    // their number. A photo whose data the decoder finds damaged is refused as such, unless
    // its header claims more than the decoder holds; one of a colour model or samples it does
    // not read is refused with the decoder's reason. One too large for it keeps the header's
    // layout (at most the colour samples and an alpha): the set's checks or the decoding
    // refuse it.
    if (h.ok && h.bits <= 16) {
      vt::platform::ImageHeader decoded;
      std::string why;
      const int rc = vt::platform::decode_image_header(p, &decoded, &why);
      if (rc == vt::platform::kDecodeOk) {
        h.spp = decoded.spp;
        h.bits = decoded.bits;
      } else if ((rc == vt::platform::kDecodeCorrupt || rc == vt::platform::kDecodeUnreadable) &&
                 withinDecoderLimits(info[kInfoWidth], info[kInfoHeight], h.spp, h.bits)) {
        h.ok = false;
        h.problem = decodeProblem(path, rc, QString());
      } else if ((rc == vt::platform::kDecodeColourModel || rc == vt::platform::kDecodeUnsupported) && !why.empty()) {
        // A colour model or samples no merge reads (CMYK, LogLuv, half floats, ...) are refused
        // here, naming the photo and its layout, before its depth is held against the others'.
        h.ok = false;
        h.problem = QString::fromStdString(why);
      } else if (h.spp > 4) {
        h.spp = 3;
      }
    } else if (h.ok) {
      // Deeper samples in a colour model or layout no road reads (LogLuv, 32-bit integers,
      // ...) are refused for it, in the decoder's words, not for their depth.
      std::string why;
      if (vt::platform::check_image_colour_model(p, &why) == vt::platform::kDecodeColourModel) {
        h.ok = false;
        h.problem = QString::fromStdString(why);
      }
    }
  } else if (type == kTypeJpeg) {
    h.ok = infojpg(p.c_str(), &info) > 0;
    h.spp = info[kJpegInfoComponents];
    h.bits = info[kJpegInfoBits];
  } else if (type == kTypePsd) {
    h.ok = getPsdInfo(p.c_str(), &info) > 0;
    h.bits = info[kPsdInfoDepth];
    // The composite is read as RGB whatever extra channels the file holds.
    h.spp = info[kPsdInfoChannels] >= 3 ? 3 : info[kPsdInfoChannels];
  } else if (isRawType(type)) {
    h.ok = (identify ? identify(p, h.raw) : identifyRawFile(p, h.raw)) >= 0;
    if (h.ok) {
      h.width = h.raw[kRawInfoWidth];
      h.height = h.raw[kRawInfoHeight];
      h.spp = 3;
      h.bits = 16;
      h.iccLength = rawIccLength;
      h.orientation = 1;
    }
    return h;
  }
  h.width = info[kInfoWidth];
  h.height = info[kInfoHeight];
  h.iccLength = info[kInfoIccLength];
  h.resolution = info[4];
  h.orientation = info[10];
  // A header without a size cannot describe a photo of the set.
  h.ok = h.ok && h.width > 0 && h.height > 0 && h.spp > 0 && h.bits > 0;
  return h;
}

// The first photo's profile: exactly the bytes the reader returned, none when it returned
// 0 or less (a header may announce a profile it does not hold).
std::vector<std::uint8_t> readProfile(const QString& path, int type, int headerLength) {
  if (headerLength <= 0 || headerLength > kMaxMetadataBlock) return {};
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(headerLength) + 1);
  const std::string p = path.toStdString();
  const int capacity = static_cast<int>(buf.size());
  int rc = 0;
  if (type == kTypeTiff) rc = tif_profile(p.c_str(), buf.data(), capacity);
  else if (type == kTypeJpeg) rc = jpg_profile(p.c_str(), buf.data(), capacity);
  else if (type == kTypePsd) rc = psd_profile(p.c_str(), buf.data(), capacity);
  if (rc <= 0 || rc > capacity) return {};
  buf.resize(static_cast<std::size_t>(rc));
  return buf;
}

// The first photo's IPTC block; empty when it cannot be read.
std::vector<std::uint8_t> readIptc(const QString& path, const MetadataBuf& meta) {
  const std::int32_t length = meta.iptc_datalen;
  if (length <= 0 || length > kMaxMetadataBlock || meta.iptc_offset < 0) return {};
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(length) + 1);
  const int rc = read_iptc(path.toStdString().c_str(), length, meta.iptc_offset, buf.data());
  if (rc <= 0) return {};
  buf.resize(static_cast<std::size_t>(length));
  return buf;
}

// The keyword added to the IPTC block: its ASCII bytes, others replaced. A keyword that is
// empty or only blanks adds nothing.
void addKeyword(const QString& keyword, std::vector<std::uint8_t>& iptc) {
  if (keyword.trimmed().isEmpty()) return;
  QByteArray bytes;
  for (QChar c : keyword) bytes.append(c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?');
  const std::size_t length = iptc.size();
  const std::size_t size = static_cast<std::size_t>(bytes.size()) + length + 5 + (length == 0 ? 7 : 0);
  std::vector<std::uint8_t> out(size, 0);
  const int rc = add_iptc_keyword(static_cast<int>(length), iptc.empty() ? nullptr : iptc.data(),
                                  static_cast<int>(bytes.size()),
                                  reinterpret_cast<const std::uint8_t*>(bytes.constData()), out.data());
  if (rc >= 0) iptc = std::move(out);
}

QString tagKeyword(const BatchLoadServices& services) {
  if (services.tagKeyword) return *services.tagKeyword;
  const vt::platform::Preferences& prefs = vt::platform::Preferences::standard();
  if (!prefs.exists(QStringLiteral("TagKeyword"))) return {};
  return prefs.stringForKey(QStringLiteral("TagKeyword"), QString());
}

bool toneMappingRequested(const BatchJob& job) {
  if (!job.listRequestedHdrProcesses) return false;
  return std::any_of(job.listRequestedHdrProcesses->begin(), job.listRequestedHdrProcesses->end(),
                     [](const PresetRecord& e) {
                       bool ok = false;
                       const int m = e.value(QStringLiteral("PresetMethod")).toInt(&ok);
                       return ok && m >= 1 && m <= 3;
                     });
}

std::span<const std::uint8_t> recordBytes(const MetadataBuf& m) {
  return {reinterpret_cast<const std::uint8_t*>(&m), sizeof(MetadataBuf)};
}

// The set's size as the headers gave it.
struct SetGeometry {
  int width = 0, height = 0, spp = 0, bits = 0;
};

// Refuses a decoded photo wider or taller than the set, or with more bits per sample, before
// any of its rows reach the stack. Smaller photos go on to the stack, which lets only the
// first photo set the size it decodes to.
class CheckedSink : public vt::platform::RowSink {
 public:
  CheckedSink(vt::platform::RowSink* inner, const SetGeometry& set, vt::platform::ImageHeader* seen, bool* inconsistent)
      : inner_(inner), set_(set), seen_(seen), inconsistent_(inconsistent) {}
  int begin(const vt::platform::ImageHeader& h) override {
    seen_->width = h.width;
    seen_->height = h.height;
    seen_->spp = h.spp;
    seen_->bits = h.bits;
    if (h.width > set_.width || h.height > set_.height || h.bits > set_.bits) {
      *inconsistent_ = true;
      return vt::platform::kDecodeStopped;
    }
    return inner_->begin(h);
  }
  bool rows(int y0, int count, const std::uint8_t* data, std::int64_t stride) override {
    return inner_->rows(y0, count, data, stride);
  }

 private:
  vt::platform::RowSink* inner_;
  const SetGeometry& set_;
  vt::platform::ImageHeader* seen_;
  bool* inconsistent_;
};

// The raw converter keeps process-wide state: one conversion at a time.
std::mutex& rawConversionLock() {
  static std::mutex lock;
  return lock;
}

QVariantMap rawConversionOptions(const BatchJob& job) {
  return QVariantMap{{QStringLiteral("ConversionType"), 0},
                     {QStringLiteral("Temperature"), job.valTemperature},
                     {QStringLiteral("OutputColorSpace"), job.outColor},
                     {QStringLiteral("FlipNeeded"), 1},
                     {QStringLiteral("HighlightRecoveryNeeded"), 0}};
}

void logLine(const QString& text) { std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData()); }

}  // namespace

BatchStackLayout batchStackLayout(std::int64_t width, std::int64_t height, int spp, int bits, int count) {
  BatchStackLayout l;
  l.spp = spp == 4 ? 3 : spp == 2 ? 1 : spp;
  const vt::platform::DecodeLimits limits;
  if (width < 1 || height < 1 || count < 1 || (bits != 8 && bits != 16) || l.spp < 1 || l.spp > 3) return l;
  const std::int64_t pixels = width * height;  // both at most an int: no overflow
  std::int64_t total = 0;
  l.bps = (bits == 16 && !__builtin_mul_overflow(pixels, std::int64_t{count}, &total) && total <= kSixteenBitPixelLimit)
              ? 16
              : 8;
  if (__builtin_mul_overflow(pixels, std::int64_t{count}, &total)) return l;
  const std::int64_t sampleBytes = std::int64_t{l.spp} * (l.bps / 8);
  if (__builtin_mul_overflow(total, sampleBytes, &l.usedBytes)) {
    l.usedBytes = 0;
    return l;
  }
  l.bufferBytes = std::max(l.usedBytes, kMinStackBuffer);
  // Each photo as the decoder would deliver it (the file's own samples and bits).
  const std::int64_t photoBytes = pixels * std::max(spp, 1) * (bits / 8);
  l.fits = width <= limits.maxSide && height <= limits.maxSide && photoBytes <= limits.maxPixelBytes &&
           l.usedBytes <= static_cast<std::int64_t>(PTRDIFF_MAX);
  return l;
}

bool exposureTriplesRepeat(const std::vector<MetadataBuf>& deltaT) {
  for (std::size_t i = 1; i < deltaT.size(); ++i) {
    const MetadataBuf& a = deltaT[i - 1];
    const MetadataBuf& b = deltaT[i];
    if (a.numExposure == b.numExposure && a.denExposure == b.denExposure && a.numAperture == b.numAperture &&
        a.denAperture == b.denAperture && a.iso == b.iso)
      return true;
  }
  return false;
}

void decideExposureMode(const BatchJob& job, BatchSetData& data, bool* ambiguous) {
  bool repeat = false;
  if (job.generateHDR || toneMappingRequested(job)) {
    repeat = data.evFromExif && exposureTriplesRepeat(data.deltaT);
    if ((repeat || !data.evFromExif) && job.forceEV) {
      data.evStep = forcedEvStep(job.ev);
      data.evFromExif = false;
    } else if (repeat) {
      data.evFromExif = false;
    }
  }
  if (ambiguous) *ambiguous = repeat;
}

BatchSetLoad loadBracketedSet(const BatchJob& job, const BatchSetInfo& set, BatchSetData& data, QString& report,
                              const BatchLoadServices& services) {
  BatchSetLoad result;
  data.stack = vt::app::LoadedStack{};
  const QStringList& files = set.files;
  const int n = static_cast<int>(files.size());
  if (n < 1) {
    result.errors = 1;
    return result;
  }
  data.type = set.type;

  // Each photo's own type: a set that mixes types was counted by the run and is still read.
  std::vector<int> types(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    types[static_cast<std::size_t>(i)] = i == 0 && set.type != 0 ? set.type : determineTypeFichier(files[i]);

  // Raw photos embed the whole bundled profile of the chosen output space.
  std::vector<std::uint8_t> rawProfile;
  const bool anyRaw = std::any_of(types.begin(), types.end(), isRawType);
  if (anyRaw && Manip().extract_profile(job.outColor, &rawProfile) < 1) rawProfile.clear();
  const int rawIccLength = static_cast<int>(rawProfile.size());

  // Reading the set: headers, profile, metadata, exposures.
  data.evFromExif = !(job.forceEV && job.evMatrixTag == 1);
  data.evStep = 0.f;
  data.deltaT.clear();
  data.icc.clear();
  data.iptc.clear();
  data.rawColorScalingNoHL = 0.f;
  std::vector<PhotoHeader> headers(static_cast<std::size_t>(n));
  std::vector<MetadataBuf> records(static_cast<std::size_t>(n));
  std::vector<float> exposures(static_cast<std::size_t>(n), 0.f);
  const vt::app::MetaData metaData;
  for (int i = 0; i < n; ++i) {
    const QString& path = files[i];
    const int type = types[static_cast<std::size_t>(i)];
    PhotoHeader& h = headers[static_cast<std::size_t>(i)];
    h = readHeader(path, type, rawIccLength, services.identify);
    if (i == 0) {
      data.icc = isRawType(type) ? rawProfile : readProfile(path, type, h.iccLength);
      data.resolution = h.resolution;
      data.orientation = h.orientation;
      data.nomfic0 = QFileInfo(path).completeBaseName();
    } else if (h.iccLength != headers[0].iccLength) {
      data.icc.clear();  // photos with different profiles: the results carry none
    }
    MetadataBuf meta{};
    GpsInfo gps{};
    int orientation = 0;
    retrieveExif(&meta, &gps, &orientation, path, type);
    if (set.type == kTypeJpeg || isRawType(set.type)) data.orientation = orientation;
    records[static_cast<std::size_t>(i)] = meta;
    float ev = 0.f;
    relativeEVfromExifBuf(&meta, &ev);
    exposures[static_cast<std::size_t>(i)] = ev;
    if (i == 0) {
      data.gps = gps;
      data.iptc = readIptc(path, meta);
      addKeyword(tagKeyword(services), data.iptc);
    }
    if (metaData.scanExif(recordBytes(meta)) == 0) data.evFromExif = false;
    else data.deltaT.push_back(meta);
  }
  std::vector<int> order(static_cast<std::size_t>(n), 0);
  fClassementCroissant(n, exposures.data(), order.data());
  int median = order[static_cast<std::size_t>(n / 2)];
  if (median < 0 || median >= n) median = 0;
  data.medianImagePath = files[median];
  data.exifSaved = records[static_cast<std::size_t>(median)];

  bool ambiguous = false;
  decideExposureMode(job, data, &ambiguous);
  result.evFromExif = data.evFromExif;
  result.exifAmbiguous = ambiguous;
  result.evStep = data.evStep;

  // Loading, first pass: every photo's header against the first readable one.
  auto fail = [&](const QString& line) {
    report += line;
    ++result.errors;
  };
  // The line names the photo whose bits are refused.
  auto unsupportedBits = [&](int i) {
    fail(QStringLiteral("## Error: Unsupported number of bits/channel  - image is %1 bits/channel  but only support 8 "
                        "and 16 - %2\r\n")
             .arg(headers[static_cast<std::size_t>(i)].bits)
             .arg(QFileInfo(files[i]).fileName()));
  };
  // The photo the others are held against: of the photos the stack can hold, the first of the
  // size and depth most of them share, so that one photo that differs is the one named, once,
  // wherever it stands in the set.
  const auto stackable = [&](int i) {
    const PhotoHeader& h = headers[static_cast<std::size_t>(i)];
    return h.ok && (h.bits == 8 || h.bits == 16);
  };
  const auto alike = [&](int i, int j) {
    const PhotoHeader &a = headers[static_cast<std::size_t>(i)], &b = headers[static_cast<std::size_t>(j)];
    return a.width == b.width && a.height == b.height && a.bits == b.bits;
  };
  int reference = -1, shared = 0;
  for (int i = 0; i < n; ++i) {
    if (!stackable(i)) continue;
    int count = 0;
    for (int j = 0; j < n; ++j) count += stackable(j) && alike(i, j) ? 1 : 0;
    if (count > shared) {
      reference = i;
      shared = count;
    }
  }
  SetGeometry geometry;
  if (reference >= 0) {
    const PhotoHeader& r = headers[static_cast<std::size_t>(reference)];
    geometry = {r.width, r.height, r.spp, r.bits};
  }
  for (int i = 0; i < n; ++i) {
    const PhotoHeader& h = headers[static_cast<std::size_t>(i)];
    const QString name = QFileInfo(files[i]).fileName();
    if (!h.ok) {
      fail(QStringLiteral("## Error - Could not load file %1 - %2\r\n")
               .arg(name, h.problem.isEmpty() ? fileLoadProblem(files[i]) : h.problem));
      continue;
    }
    // A photo of bits the stack cannot hold is refused by its own line, naming it; it does not
    // become the photo the others are held against.
    if (h.bits != 8 && h.bits != 16) {
      unsupportedBits(i);
      continue;
    }
    if (i == reference) continue;
    // The documented lines, each followed by the photo that differs.
    if (h.width != geometry.width || h.height != geometry.height) {
      fail(QStringLiteral("## Error: Images do not have the same size - first image is %1x%2 but current image is "
                          "%3x%4 - %5\r\n")
               .arg(geometry.width).arg(geometry.height).arg(h.width).arg(h.height).arg(name));
      continue;
    }
    // Grey and colour photos cannot share a stack.
    if ((h.spp >= 3) != (geometry.spp >= 3))
      fail(QStringLiteral("## Error: Images do not have the same number of color channels - first image has %1 but "
                          "current image has %2 - %3\r\n")
               .arg(geometry.spp).arg(h.spp).arg(name));
    geometry.spp = std::max(geometry.spp, h.spp);
    if (h.bits != geometry.bits)
      fail(QStringLiteral("## Error: Images do not have the same number of bits per channel - first image is %1-bit but "
                          "current image is %2-bit - %3\r\n")
               .arg(geometry.bits).arg(h.bits).arg(name));
  }
  if (result.errors > 0) return result;

  // The stack, checked before anything is allocated.
  const BatchStackLayout layout = batchStackLayout(geometry.width, geometry.height, geometry.spp, geometry.bits, n);
  auto noMemory = [&](int bits) {
    fail(QStringLiteral("## Error: Could not allocate buffer %1 x %2 x %3-bit for %4 images\r\n")
             .arg(geometry.width).arg(geometry.height).arg(bits).arg(n));
    logLine(QStringLiteral("Batch could not allocate buffer %1 x %2 x %3-bit for %4 images")
                .arg(geometry.width).arg(geometry.height).arg(bits).arg(n));
  };
  if (!layout.fits) {
    noMemory(layout.bps > 0 ? layout.bps : geometry.bits);
    return result;
  }

  // Second pass: every photo decoded straight into its frame; each takes its pixel step from
  // its own decoded samples.
  std::vector<vt::platform::ImageHeader> decoded(static_cast<std::size_t>(n));
  std::unique_ptr<bool[]> inconsistent(new bool[static_cast<std::size_t>(n)]());
  const QVariantMap rawOptions = rawConversionOptions(job);
  const vt::app::StackPhotoDecoder decode = [&](int i, vt::platform::RowSink* sink, int threads, std::string* why) {
    CheckedSink checked(sink, geometry, &decoded[static_cast<std::size_t>(i)], &inconsistent[static_cast<std::size_t>(i)]);
    const QString& path = files[i];
    const int type = types[static_cast<std::size_t>(i)];
    if (services.decode) return services.decode(path, &checked);
    if (type == kTypePsd || isRawType(type)) {
      std::shared_ptr<vt::platform::BitmapRep> bitmap;
      if (type == kTypePsd) {
        ImageFileInfo dims{};
        if (getPsdInfo(path.toStdString().c_str(), &dims) > 0) bitmap = Manip().readPSD(path.toStdString(), &dims);
      } else {
        std::lock_guard turn(rawConversionLock());
        RawInfo info = headers[static_cast<std::size_t>(i)].raw;
        bitmap = FileUtils().bmpFromRAW(path, info, rawOptions);
      }
      if (!bitmap) {
        if (why) *why = "the file gave no image";
        return vt::platform::kDecodeUnreadable;
      }
      return vt::app::deliver_bitmap(*bitmap, &checked);
    }
    return vt::platform::decode_image_file_rows(path.toStdString(), &checked, threads, why);
  };
  vt::app::StackLoadOptions options;
  options.threads = clampThreads(job.nbProc);
  options.eightBitAbove = kSixteenBitPixelLimit;
  vt::app::StackLoadFailure failure;
  vt::app::LoadedStack loaded;
  if (!vt::app::load_source_stack(n, decode, options, &loaded, &failure)) {
    const int i = std::clamp(failure.index, 0, n - 1);
    const vt::platform::ImageHeader& seen = decoded[static_cast<std::size_t>(i)];
    if (failure.kind == vt::app::StackLoadFailure::NoMemory) {
      noMemory(layout.bps);
    } else if (failure.kind == vt::app::StackLoadFailure::Mismatch || inconsistent[static_cast<std::size_t>(i)]) {
      fail(QStringLiteral("## Inconsistent image information\r\n"));
      logLine(QStringLiteral("loadImagesBufData - inconsistent image information  %1 x %2  %3  %4 vs %5 x %6  %7  %8")
                  .arg(geometry.width).arg(geometry.height).arg(geometry.spp).arg(geometry.bits)
                  .arg(seen.width).arg(seen.height).arg(seen.spp).arg(seen.bits));
    } else {
      fail(QStringLiteral("## Error found when loading %1 - %2\r\n")
               .arg(files[i], decodeProblem(files[i], failure.code, QString::fromStdString(failure.reason))));
    }
    return result;
  }
  data.stack = std::move(loaded);
  // TIFF and JPEG photos stored turned or mirrored (every EXIF orientation but 1) are stood
  // upright, as the application's merge stands them up: the HDR file (which holds no
  // orientation) and every result are then upright, and the results carry orientation 1.
  const bool photoSet = types[0] == kTypeTiff || types[0] == kTypeJpeg;
  if (photoSet && vt::app::orient_stack(data.stack, data.orientation)) data.orientation = 1;
  if (anyRaw) data.rawColorScalingNoHL = 1.0f;
  result.bps = data.stack.bps;
  return result;
}

QString tooSmallSetLine(const QString& firstPhoto, int width, int height) {
  if (!tonemap::tooSmallToToneMap(width, height)) return {};
  // The set's merged image, named after the photo its results are named after.
  const std::string image = "the image merged from the photos starting from " + firstPhoto.toStdString();
  return QStringLiteral("## Error: %1\r\n")
      .arg(QString::fromStdString(vt::too_small_to_tone_map(image, width, height, tonemap::kMinToneMappingSide)));
}

void reduceNoiseInSet(const BatchJob& job, BatchSetData& data) {
  vt::app::LoadedStack& st = data.stack;
  const int n = st.count;
  if (n < 1 || st.width < 1 || st.height < 1 || st.pixels.empty()) return;
  const std::int64_t frame = std::int64_t{st.width} * st.height * st.spp * (st.bps / 8);
  if (static_cast<std::int64_t>(st.pixels.size()) < frame * n) return;

  // Exposure factors: from EXIF, else estimated from the pictures with the set's step.
  std::vector<float> factors(static_cast<std::size_t>(n), 1.f);
  if (data.evFromExif && static_cast<int>(data.deltaT.size()) == n) {
    std::vector<std::span<const std::uint8_t>> spans;
    for (const MetadataBuf& m : data.deltaT) spans.push_back(recordBytes(m));
    factors = vt::app::MetaData().getEV(spans);
  } else {
    std::vector<int> codes(static_cast<std::size_t>(n), 0);
    if (mediane_images(n, st.width, st.height, st.width * st.spp, st.spp, st.bps, st.pixels.data(), codes.data()) < 0 ||
        guess_ev(0, n, codes.data(), factors.data(), data.evStep) < 0)
      factors.assign(static_cast<std::size_t>(n), 1.f);
  }
  if (static_cast<int>(factors.size()) != n) return;
  std::vector<int> order(static_cast<std::size_t>(n), 0);
  fClassementCroissant(n, factors.data(), order.data());

  const int count = noiseReducedCount(n, job.whoNR);
  const int threads = clampThreads(job.nbProc);
  const int tile = noiseTileSize(job.nbProc);
  const std::int64_t workBytes = mem4denoise(st.width, st.height, tile, threads);
  if (workBytes < 0) return;
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[static_cast<std::size_t>(workBytes)]);
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(frame)]);
  if (!work || !out) return;
  for (int c = 0; c < count; ++c) {
    const int k = order[static_cast<std::size_t>(c)];
    if (k < 0 || k >= n) continue;
    float params[21];
    nr_def(params);
    params[0] = static_cast<float>(job.nrStrength) / 100.f;
    std::memset(work.get(), 0, static_cast<std::size_t>(workBytes));
    std::uint8_t* image = st.pixels.data() + k * frame;
    if (denoise2(st.width, st.height, st.spp, st.width * st.spp, st.bps, tile, threads, params, work.get(), image,
                 out.get()) >= 0)
      std::memcpy(image, out.get(), static_cast<std::size_t>(frame));
  }
}

BatchAlignLimits batchAlignLimits(const BatchJob& job, int width, int height) {
  BatchAlignLimits l;
  l.limit = getMaxShift(job) / 100.f;
  l.maxDx = static_cast<int>(static_cast<float>(width) * l.limit);
  l.maxDy = static_cast<int>(static_cast<float>(height) * l.limit);
  return l;
}

bool alignSet(const BatchJob& job, BatchSetData& data) {
  vt::app::LoadedStack& st = data.stack;
  if (st.count < 1 || st.pixels.empty()) return true;
  const BatchAlignLimits limits = batchAlignLimits(job, st.width, st.height);
  int crop[2] = {job.crop ? 0 : 1, 0};
  int rc;
  if (job.alignmentType == 1) {
    rc = rt_align(clampThreads(job.nbProc), limits.maxDx, limits.maxDy, job.perspective ? 1 : 0, st.count, st.width,
                  st.height, st.spp, st.bps, crop, st.pixels.data(), nullptr);
  } else {
    rc = tr_align(st.count, st.width, st.height, st.spp, st.bps, crop, limits.limit, st.pixels.data());
  }
  if (rc < 0) {
    logLine(QStringLiteral("Batch alignment could not proceed - returned code is:  %1").arg(rc));
    return false;
  }
  if (job.crop && crop[0] >= 1 && crop[1] >= 1 && crop[0] <= st.width && crop[1] <= st.height) {
    st.width = crop[0];
    st.height = crop[1];
    st.pixels.resize(static_cast<std::size_t>(std::int64_t{st.count} * st.width * st.height * st.spp * (st.bps / 8)));
  }
  return true;
}

}  // namespace vt::app::batch
