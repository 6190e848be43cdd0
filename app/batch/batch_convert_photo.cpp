/*
 * Carries one picture through batch conversion: it is loaded into packed 8-bit, 16-bit or RGBE
 * pixels, optionally cleaned of colour fringes and noise, tone-mapped by one of three operators
 * and written as TIFF or JPEG. ConvertPhoto is the shared state; its bit depth tells the later
 * steps what the pixels are, with 32 meaning four RGBE bytes per pixel. loadConvertPhoto has to
 * run first, and the reductions before tone mapping, because they change the pixels the operators
 * read. The operators return a separate result buffer, which saveResultImage combines with the
 * profile, IPTC block and metadata kept in the photo. Messages collect in ConvertReport under a
 * lock.
 */
#include "app/batch/batch_convert_photo.h"

#include "app/batch/batch_file_checks.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "app/batch/batch_saving.h"
#include "app/merge/photo_metadata.h"
#include "app/shell/FileUtils.h"
#include "app/shell/Manip.h"
#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "files/psd_reader.h"
#include "files/radiance.h"
#include "files/tiff_reader.h"
#include "files/tiff_writer.h"
#include "foundation/hdr_stats.h"
#include "foundation/pyramid.h"
#include "foundation/refusals.h"
#include "foundation/rgbe.h"
#include "noise/ca_correct.h"
#include "noise/denoise1.h"
#include "noise/denoise2.h"
#include "noise/nr_params.h"
#include "platform/preferences.h"
#include "platform/temp_files.h"
#include "tonemap/ruridez_driver.h"
#include "tonemap/ruridez_sizing.h"
#include "tonemap/tm_simple.h"
#include "tonemap/zevadizu.h"

namespace vt::app::batch {

// ---------------------------------------------------------------- report

void ConvertReport::append(const QString& text) {
  std::lock_guard<std::mutex> g(lock_);
  text_ += text;
}

QString ConvertReport::text() const {
  // The returned copy is made while the lock is held, so a concurrent append cannot change the
  // text during copying.
  std::lock_guard<std::mutex> g(lock_);
  return text_;
}

bool ConvertReport::endsWith(const QString& text) const {
  std::lock_guard<std::mutex> g(lock_);
  return text_.endsWith(text);
}

// Size of the packed pixels without padding. A 100 x 50 picture takes 15000 bytes at 8 bits, 30000
// at 16 bits and 20000 as RGBE. Negative sides count as 0, and the product is formed in 64 bits so
// that large pictures do not overflow an int.
std::uint64_t ConvertPhoto::imageBytes() const {
  const std::uint64_t w = static_cast<std::uint64_t>(std::max(0, width()));
  const std::uint64_t h = static_cast<std::uint64_t>(std::max(0, height()));
  return bits() == 32 ? 4 * w * h : 3 * w * h * static_cast<std::uint64_t>(bits() == 16 ? 2 : 1);
}

namespace {

std::string local(const QString& path) { return std::string(QFile::encodeName(path).constData()); }

// A zero-filled buffer of n bytes, or false when memory runs out or n is beyond the limit.
bool allocate(std::vector<std::uint8_t>& buffer, std::uint64_t n, std::uint64_t limit = UINT64_MAX) {
  // A request beyond what a vector can hold throws std::length_error, which the handler below does
  // not catch, so such sizes are turned away first.
  if (n > limit || n > static_cast<std::uint64_t>(PTRDIFF_MAX)) return false;
  try {
    // The new vector is built before the swap; if memory runs out, the caller's buffer keeps its
    // contents.
    std::vector<std::uint8_t>(static_cast<std::size_t>(n)).swap(buffer);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Same, for full-size images and work areas: the pages come cleared from the system and are
// faulted in by the threads that first write them.
bool allocate(PixelBuffer& buffer, std::uint64_t n, std::uint64_t limit = UINT64_MAX) {
  if (n > limit || n > static_cast<std::uint64_t>(PTRDIFF_MAX)) return false;
  try {
    buffer = PixelBuffer(static_cast<std::size_t>(n));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// Guards sizes that are handed on as int to the readers and writers.
bool fitsInt(std::uint64_t v) { return v <= static_cast<std::uint64_t>(INT_MAX); }

// The first representation of a decodable file, or null.
std::shared_ptr<vt::platform::BitmapRep> firstRep(const QString& path) {
  std::vector<vt::platform::BitmapRep> reps;
  if (vt::platform::decode_bitmap_reps_file(local(path), &reps) != vt::platform::kDecodeOk || reps.empty())
    return nullptr;
  return std::make_shared<vt::platform::BitmapRep>(std::move(reps.front()));
}

// The float samples of a representation as packed rows.
bool packedFloats(const vt::platform::BitmapRep& bmp, std::vector<float>& out) {
  const std::uint64_t row = static_cast<std::uint64_t>(bmp.width()) * bmp.samplesPerPixel();
  const std::uint64_t n = row * static_cast<std::uint64_t>(bmp.height());
  // Samples are taken to be four bytes wide; a row shorter than its samples need would make the
  // copy read past its end.
  if (static_cast<std::uint64_t>(bmp.bytesPerRow()) < row * 4) return false;
  try {
    out.resize(static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Rows are copied one at a time because the bitmap's rows may be longer than their samples,
  // while the output has no gaps.
  for (int y = 0; y < bmp.height(); ++y) std::memcpy(out.data() + y * row, bmp.row(y), row * 4);
  return true;
}

void lineFor(ConvertReport& report, const QString& format, const QString& name) { report.append(format.arg(name)); }

// The keyword of the preferences added to the IPTC block (not for an empty or blank keyword).
void addKeyword(ConvertPhoto& photo, const QString& keyword) {
  // Appends the keyword to the block already in the photo, or starts a block if there is none. On
  // failure the existing block stays as it was.
  if (keyword.trimmed().isEmpty()) return;
  QByteArray text;
  // The text is reduced to ASCII one UTF-16 unit at a time: an accented letter becomes one
  // question mark, a character stored as a surrogate pair becomes two.
  for (QChar c : keyword) text.append(c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?');
  const std::uint64_t old = photo.iptc.size();
  // Room for the old block, the text and 5 more bytes, plus 7 when the block is new. A keyword of
  // 10 letters needs 22 bytes on its own and 115 after a block of 100.
  const std::uint64_t size = old + static_cast<std::uint64_t>(text.size()) + 5 + (old == 0 ? 7 : 0);
  std::vector<std::uint8_t> block;
  if (!fitsInt(size) || !allocate(block, size)) return;
  const int r = vt::add_iptc_keyword(static_cast<int>(old), old ? photo.iptc.data() : nullptr,
                                     static_cast<int>(text.size()),
                                     reinterpret_cast<const std::uint8_t*>(text.constData()), block.data());
  if (r >= 0) photo.iptc.swap(block);
}

// The ICC bytes a reader fills; the length it returned is what is embedded (none for 0 or less).
void readProfile(ConvertPhoto& photo, int length, const std::function<int(std::uint8_t*, int)>& read) {
  // Clearing first means that each early return leaves the photo without a profile instead of with
  // an old one.
  photo.icc.clear();
  if (length <= 0) return;
  std::vector<std::uint8_t> buffer;
  if (!allocate(buffer, static_cast<std::uint64_t>(length) + 1)) return;
  const int got = read(buffer.data(), length);
  if (got <= 0) return;
  // The buffer is one byte longer than the profile, and the reader's count is capped at the
  // announced length, so that extra byte is not embedded.
  buffer.resize(static_cast<std::size_t>(std::min(got, length)));
  photo.icc.swap(buffer);
}

}  // namespace

// Connects the loader to the real raw converter, profile store, EXR reader and preferences. The
// loader reaches these through the returned struct, so a caller can replace single entries.
ConvertLoadServices defaultConvertLoadServices() {
  ConvertLoadServices s;
  s.identifyRaw = [](const std::string& path, RawInfo& info) { return vt::identifyRawFile(path, info); };
  s.rawBitmap = [](const QString& path, RawInfo& info, const QVariantMap& options) {
    return vt::app::FileUtils().bmpFromRAW(path, info, options);
  };
  s.bundleProfile = [](int id, std::vector<std::uint8_t>* profile) {
    return vt::app::Manip().extract_profile(id, profile);
  };
  s.exrRgbe = [](const QString& path, int width, int height) {
    std::vector<std::uint8_t> out;
    const auto block = vt::app::FileUtils().loadExr(path, width, height);
    // An absent or short block gives an empty vector, which the loader takes as a sign to convert
    // the decoded floats itself.
    if (block && block->size() >= rgbe_size(width, height))
      out.assign(block->data(), block->data() + rgbe_size(width, height));
    return out;
  };
  auto& prefs = vt::platform::Preferences::standard();
  // The keyword is set only if the preference exists; the loader tests for its presence, and
  // addKeyword drops a blank one.
  if (prefs.exists(QStringLiteral("TagKeyword")))
    s.tagKeyword = prefs.stringForKey(QStringLiteral("TagKeyword"), QString());
  return s;
}

// Fills photo in the order header, profile, metadata, pixels, and returns Loaded only when the
// pixels are in place. Types 1, 2 and 3 are TIFF, JPEG and PSD, 100 is Radiance and 101 is
// OpenEXR; raw types come from isConvertRawType. Radiance files are finished in their own branch,
// while the others go on to the shared decoding below. After a failure photo may be partly filled
// and should not be used.
ConvertLoad loadConvertPhoto(const QString& path, int type, bool forRuridez, const ConvertOptions& options,
                             const ConvertLoadServices& services, ConvertPhoto& photo, ConvertReport& report) {
  photo = ConvertPhoto{};
  photo.type = type;
  const QString name = QFileInfo(path).fileName();
  const std::string p = local(path);
  // The line names the file and why it could not be read.
  const auto couldNotLoad = [&](const QString& reason = QString()) {
    // The two-argument arg() fills both places in one pass, so %1 is replaced by the text "%1" and
    // remains for lineFor to fill with the file name.
    lineFor(report,
            QStringLiteral("## Could not load %1 - %2\r\n")
                .arg(QStringLiteral("%1"), reason.isEmpty() ? fileLoadProblem(path) : reason),
            name);
    return ConvertLoad::Failed;
  };

  // Header, profile and metadata.
  ImageFileInfo info{};
  RawInfo raw{};
  int dpi = 0, orientation = 0, spp = 0;
  const bool raw_ = isConvertRawType(type);
  if (type >= 1 && type <= 3) {
    if (type == 1) vt::getTiffInfo(p.c_str(), &info);
    if (type == 2) vt::infojpg(p.c_str(), &info);
    if (type == 3) vt::getPsdInfo(p.c_str(), &info);
    dpi = info[4];
    orientation = info[10];
    const int length = info[kInfoIccLength];
    readProfile(photo, length, [&](std::uint8_t* buf, int n) {
      if (type == 1) return vt::tif_profile(p.c_str(), buf, n);
      if (type == 2) return vt::jpg_profile(p.c_str(), buf, n);
      return vt::psd_profile(p.c_str(), buf, n);
    });
    int exifOrientation = 0;
    vt::retrieve_photo_metadata(&photo.meta, &photo.gps, &exifOrientation, p, type);
    // A JPEG takes its orientation from EXIF; TIFF and PSD keep the value from their own header.
    if (type == 2) orientation = exifOrientation;
  } else if (raw_) {
    if (services.identifyRaw(p, raw) < 0) {
      lineFor(report, QStringLiteral("## Error - Could not load file %1 - %2\r\n").arg(QStringLiteral("%1"), fileLoadProblem(path)),
              name);
      // The report is posted here, and the separate result lets the caller tell an unrecognised
      // raw file from other failures.
      report.post();
      return ConvertLoad::Unidentified;
    }
    std::vector<std::uint8_t> profile;
    // A raw file gets the profile of the output colour space chosen in the options, the same index
    // that is passed to the converter below as OutputColorSpace.
    if (outputSpaceIccLength(options.outColorIndex) > 0 && services.bundleProfile(options.outColorIndex, &profile) > 0)
      photo.icc = std::move(profile);
    int ignored = 0;
    vt::retrieve_photo_metadata(&photo.meta, &photo.gps, &ignored, p, type);
    orientation = 1;
  } else if (type == 100) {
    RadianceSize size{};
    if (vt::rgbe_dim(p.c_str(), &size) < 0) return couldNotLoad();
    info[kInfoWidth] = size[0];
    info[kInfoHeight] = size[1];
    vt::extract_rgbe_exif(p.c_str(), &photo.meta);
    const int code = photo.meta.profileCode;
    std::vector<std::uint8_t> profile;
    // Codes outside 0 to 2 leave the picture without a profile.
    if (code >= 0 && code <= 2 && services.bundleProfile(code, &profile) > 0) photo.icc = std::move(profile);
    // Pixels: the whole file into a buffer of pyram_len floats.
    const std::uint64_t w = static_cast<std::uint64_t>(size[0]), h = static_cast<std::uint64_t>(size[1]);
    // The buffer holds the larger of the RGBE picture and a pyramid of pyram_len floats. A 1000 x
    // 500 picture needs at least 2000000 bytes for its pixels alone.
    const std::uint64_t bytes = std::max<std::uint64_t>(4 * w * h, 4 * static_cast<std::uint64_t>(vt::pyram_len(size[0], size[1])));
    if (!allocate(photo.pixels, bytes, services.maxPixelBytes)) {
      lineFor(report, QStringLiteral("## Insufficient memory to load input file %1 \r\n"), name);
      return ConvertLoad::Failed;
    }
    // A file whose pixels cannot be read is abandoned, not tone-mapped as a black picture.
    if (vt::decomp_rle(p.c_str(), &size, photo.pixels.data()) <= 0) return couldNotLoad(QStringLiteral("truncated"));
    photo.spec[kSpecWidth] = size[0];
    photo.spec[kSpecHeight] = size[1];
    photo.spec[kSpecSpp] = 3;
    photo.spec[kSpecBits] = 32;
    photo.spec[kSpecIccLength] = static_cast<int>(photo.icc.size());
    photo.sourceBits = 32;
    // This branch returns before the shared IPTC step, so the keyword has to be added here; it
    // starts a new block, as none was read.
    if (services.tagKeyword) addKeyword(photo, *services.tagKeyword);
    return ConvertLoad::Loaded;
  }

  // IPTC block and the keyword of the preferences.
  if (photo.meta.iptc_datalen > 0 && photo.meta.iptc_datalen < (1 << 24)) {
    std::vector<std::uint8_t> block;
    if (allocate(block, static_cast<std::uint64_t>(photo.meta.iptc_datalen) + 1)) {
      const int got = vt::read_iptc(p.c_str(), photo.meta.iptc_datalen, photo.meta.iptc_offset, block.data());
      if (got > 0) {
        block.resize(static_cast<std::size_t>(got));
        photo.iptc.swap(block);
      }
    }
  }
  // Has to follow the reading of the block: the keyword is appended to what the file holds, and
  // the swap above would otherwise discard it.
  if (services.tagKeyword) addKeyword(photo, *services.tagKeyword);

  // Samples of more than 16 bits are read as floating point only: integers of 32 bits taken
  // for floats would be tone-mapped into a picture of nothing but noise.
  if (type == 1 && info[kTiffInfoBits] > 16 && info[kTiffInfoSampleFormat] != vt::kTiffSampleFloat) {
    report.append(QStringLiteral("## Unsupported bitsPerSample: %1  for file: %2 - integer samples of %1 bits are not "
                                 "supported (only floating point)\r\n")
                      .arg(info[kTiffInfoBits])
                      .arg(name));
    return ConvertLoad::Failed;
  }

  // Half floats are read by no road (only the merge tool writes them): refused as everywhere.
  if (type == 1 && vt::tiff_samples(info[kTiffInfoBits], info[kTiffInfoSampleFormat]) == vt::TiffSamples::HalfFloat)
    return couldNotLoad(QString::fromStdString(vt::tiff_samples_refusal(info[kTiffInfoBits], info[kTiffInfoSampleFormat])));

  // The bitmap.
  std::shared_ptr<vt::platform::BitmapRep> bmp;
  // Distance in samples from one pixel to the next in a decoded row. It is kept apart from spp,
  // the count that decides whether the picture is in colour.
  int pixelStep = 0;
  if (type == 3) {
    ImageFileInfo dims{};
    // If the header cannot be read, bmp stays null and the common check below reports the failure.
    if (vt::getPsdInfo(p.c_str(), &dims) >= 1) bmp = vt::app::Manip().readPSD(p, &dims);
  } else if (type == 1 || type == 2 || type == 101) {
    bmp = firstRep(path);
  } else if (raw_) {
    lineFor(report, QStringLiteral("> Converting RAW file %1...\r\n"), name);
    // Posted before the conversion starts, so the line does not wait for its end.
    report.post();
    QVariantMap o;
    o.insert(QStringLiteral("ConversionType"), 0);
    o.insert(QStringLiteral("Temperature"), colorTemperature(options.wbIndex));
    o.insert(QStringLiteral("OutputColorSpace"), options.outColorIndex);
    o.insert(QStringLiteral("FlipNeeded"), 1);
    o.insert(QStringLiteral("HighlightRecoveryNeeded"), 0);
    bmp = services.rawBitmap(path, raw, o);
  }
  if (!bmp || bmp->width() <= 0 || bmp->height() <= 0)
    return couldNotLoad(type == 1 || type == 2 || type == 101 ? photoDecodeProblem(path) : QString());

  const int w = bmp->width(), h = bmp->height(), bits = bmp->bitsPerSample();
  const int own = bmp->samplesPerPixel();
  if (type == 2) {
    // The count comes from the file's header, the step from the decoded bitmap: 32 bits per pixel
    // at 8 bits per sample give a step of 4 even when the header says 3.
    spp = info[2];
    pixelStep = bits > 0 ? bmp->bitsPerPixel() / bits : own;
  } else if (type == 3) {
    spp = info[3];
    pixelStep = 3;
  } else if (type == 1) {
    // The decoder's samples, not the header's: it turns palette and YCbCr files into RGB and
    // leaves out extra samples that are not alpha.
    spp = own;
    pixelStep = own;
  } else {
    spp = own;
    pixelStep = own;
  }
  // Takes off an alpha sample: 4 becomes 3 and passes, 2 becomes 1 and is refused below together
  // with plain grey.
  const int colours = (spp == 4 || spp == 2) ? spp - 1 : spp;
  if (bits != 8 && bits != 16 && bits != 32) {
    report.append(QStringLiteral("## Unsupported bitsPerSample: %1  for file: %2\r\n").arg(bits).arg(name));
    return ConvertLoad::Failed;
  }
  // The header's count must also describe the decoded rows, or the copy below would read
  // past them: a disagreeing file counts as one that is not in colour.
  if (colours != 3 || pixelStep < 3 || pixelStep > own) {
    report.append(
        QStringLiteral("## Only color images are supported - found samplesPerPixel %1  for file: %2\r\n").arg(spp).arg(name));
    return ConvertLoad::Failed;
  }
  const bool isFloat = bits == 32;
  // From here on 32 bits means floating point, so the bitmap has to agree with that.
  // Floating-point samples from a raw or PSD file are refused too.
  if (isFloat != bmp->isFloat() || (isFloat && isConvertRawType(type)) || (isFloat && type == 3)) {
    report.append(QStringLiteral("## Unsupported bitsPerSample: %1  for file: %2\r\n").arg(bits).arg(name));
    return ConvertLoad::Failed;
  }

  photo.spec[kSpecWidth] = w;
  photo.spec[kSpecHeight] = h;
  photo.spec[kSpecSpp] = 3;
  photo.spec[kSpecBits] = bits;
  // Keeps the depth of the source. vadaTonemapped later sets the photo's own depth to 32, and
  // saveResultImage still needs to know whether this was an ordinary photo.
  photo.sourceBits = bits;
  std::uint64_t bytes = photo.imageBytes();
  // For Ruridez the buffer may be larger than the picture; imageBytes still gives the size of the
  // picture itself.
  if (forRuridez) bytes = std::max<std::uint64_t>(bytes, 4 * static_cast<std::uint64_t>(vt::pyram_len(w, h)));
  if (!allocate(photo.pixels, bytes, services.maxPixelBytes)) {
    lineFor(report, QStringLiteral("## Insufficient memory to load input file %1 \r\n"), name);
    return ConvertLoad::Failed;
  }

  if (isFloat) {
    bool done = false;
    // The service's RGBE block is used for pictures of exactly three samples. With four, or when
    // the service returns too little, the floats are converted below.
    if (type == 101 && own == 3 && services.exrRgbe) {
      const std::vector<std::uint8_t> rgbe = services.exrRgbe(path, w, h);
      if (rgbe.size() >= rgbe_size(w, h)) {
        std::memcpy(photo.pixels.data(), rgbe.data(), rgbe_size(w, h));
        done = true;
      }
    }
    if (!done) {
      std::vector<float> floats;
      float mn = 0, mx = 0, mean = 0;
      if (!packedFloats(*bmp, floats) || vt::fbuf2rgbe(w, h, own, &mn, &mx, &mean, floats.data(), photo.pixels.data()) < 0)
        return couldNotLoad();
    }
  } else {
    const int bps = bits / 8;
    // Width times the full step: 100 pixels of 4 samples at 16 bits need 800 bytes in the source
    // row, of which 600 reach the output.
    const std::uint64_t rowNeed = static_cast<std::uint64_t>(w) * pixelStep * bps;
    if (static_cast<std::uint64_t>(bmp->bytesPerRow()) < rowNeed) return couldNotLoad();
    const std::size_t outRow = static_cast<std::size_t>(w) * 3 * bps;
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* src = bmp->row(y);
      std::uint8_t* dst = photo.pixels.data() + static_cast<std::size_t>(y) * outRow;
      // Without extra samples the row is copied whole; otherwise the first three samples of each
      // pixel are kept and the rest, such as alpha, is skipped.
      if (pixelStep == 3) {
        std::memcpy(dst, src, outRow);
      } else {
        for (int x = 0; x < w; ++x)
          std::memcpy(dst + static_cast<std::size_t>(x) * 3 * bps, src + static_cast<std::size_t>(x) * pixelStep * bps,
                      static_cast<std::size_t>(3 * bps));
      }
    }
  }
  // Raw and OpenEXR files leave dpi at 0, which saveResultImage replaces with 300.
  photo.spec[kSpecDpiX] = dpi;
  photo.spec[kSpecDpiY] = dpi;
  photo.spec[kSpecOrientation] = orientation;
  photo.spec[kSpecIccLength] = static_cast<int>(photo.icc.size());
  return ConvertLoad::Loaded;
}

// ---------------------------------------------------------------- temporary copy, reductions

std::string writeTemporaryCopy(const ConvertPhoto& photo, int k, const QString& folderPreference,
                               ConvertReport& report) {
  // The line names the file (or the folder it was to be made in) and the system's reason.
  const auto fail = [&](const QString& what) {
    report.append(QStringLiteral("## Could not write temporary file for Ruridez Uvozozor - %1\r\n").arg(what));
    return std::string();
  };
  std::string why;
  // The number k becomes part of the name, so k = 3 ends in ".batch3.temp".
  vt::platform::TempFile file =
      vt::platform::TempFile::create(local(folderPreference), ".batch" + std::to_string(k) + ".temp", &why);
  if (!file.ok()) return fail(QString::fromStdString(why));
  const std::uint8_t* data = photo.pixels.data();
  // Writes the picture without the extra room that loading for Ruridez may have added behind it.
  std::uint64_t left = std::min<std::uint64_t>(photo.imageBytes(), photo.pixels.size());
  while (left > 0) {
    // One call asks for at most 1 GiB and may write less than asked, so the loop advances by what
    // was written. A 2.5 GiB picture takes at least three calls.
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, std::uint64_t{1} << 30));
    const ssize_t n = ::write(file.fd(), data, chunk);
    // A signal interrupted the call before anything was written; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {  // the file is removed with `file`
      const QString path = QString::fromStdString(file.path());
      // A result of 0 sets no errno, so it is reported as a full disk.
      return fail(WriteFailure{path, writeFailureReason(path, n < 0 ? errno : ENOSPC)}.text());
    }
    data += n;
    left -= static_cast<std::uint64_t>(n);
  }
  // Reached once the last byte is written; until then a return removes the file. Afterwards it
  // stays on disk under the returned path.
  file.keep();
  return file.path();
}

// Corrects into a second buffer of the same size and copies back on success. If that buffer cannot
// be allocated, the photo stays unchanged and no line is reported.
void reduceAberrations(ConvertPhoto& photo, ConvertReport& report) {
  const std::uint64_t bytes = photo.imageBytes();
  PixelBuffer dest;
  if (!allocate(dest, bytes)) return;
  report.append(QStringLiteral("Reducing chromatic aberrations...") + QStringLiteral("\r\n"));
  report.post();
  const int bps = photo.bits() == 16 ? 2 : 1;
  // Bytes per packed row: 100 pixels take 400 as RGBE, 600 at 16 bits and 300 at 8 bits.
  const int rowBytes = photo.bits() == 32 ? 4 * photo.width() : 3 * photo.width() * bps;
  if (vt::ca_correct(photo.width(), photo.height(), rowBytes, photo.bits(), nullptr, photo.pixels.data(), 0,
                     dest.data()) > 0)
    std::memcpy(photo.pixels.data(), dest.data(), bytes);
}

// RGBE pixels go to denoise1, which takes the strength as a whole number and needs no work area;
// 8-bit and 16-bit pixels go to denoise2. When memory is short the photo is left as it was.
void reduceNoise(ConvertPhoto& photo, int strength, int nbProc, ConvertReport& report) {
  const std::uint64_t bytes = photo.imageBytes();
  PixelBuffer dest;
  if (!allocate(dest, bytes)) return;
  const int w = photo.width(), h = photo.height();
  int r = 0;
  if (photo.bits() == 32) {
    r = vt::denoise1(strength, w, h, 0, 3, 32, photo.pixels.data(), dest.data());
  } else {
    const int tile = nbProc > 4 ? 512 : 1024;
    // The work area depends on tile size and thread count, so denoise2 below must be given the
    // same two values. More than 4 threads use the smaller tile.
    const std::int64_t workBytes = vt::mem4denoise(w, h, tile, nbProc);
    PixelBuffer work;
    if (workBytes <= 0 || !allocate(work, static_cast<std::uint64_t>(workBytes))) return;
    report.append(QStringLiteral("Reducing noise...") + QStringLiteral("\r\n"));
    report.post();
    NoiseReductionParams params;
    vt::nr_def(params);
    // The strength is a percentage here: 50 becomes 0.5. The other parameters keep the defaults
    // from nr_def.
    params[0] = static_cast<float>(strength) / 100.f;
    r = vt::denoise2(w, h, 3, 3 * w, photo.bits(), tile, nbProc, params, work.data(), photo.pixels.data(), dest.data());
  }
  // Both reducers return a positive value when the destination holds the result (the
  // Radiance reducer's 0 means it wrote nothing usable).
  if (r > 0) std::memcpy(photo.pixels.data(), dest.data(), bytes);
}

// ---------------------------------------------------------------- tone mapping

namespace {

struct Geometry {
  int w = 0, h = 0, s = 3, b = 8;
  bool ok = false;
};
Geometry geometryOf(const ConvertPhoto& photo) {
  Geometry g{photo.width(), photo.height(), 3, photo.bits(), false};
  // The number of samples in a row must fit an int, because dimsFor stores it as the stride; the
  // widest accepted picture has 715827882 pixels per row.
  g.ok = g.w > 0 && g.h > 0 && fitsInt(static_cast<std::uint64_t>(g.w) * 3);
  return g;
}

// The operators' dimensions for packed rows of the photo; the input depth and stride only when
// bitsIn is positive.
DimParam dimsFor(const Geometry& g, int bitsIn, int bitsOut) {
  // Strides count samples, not bytes: 1000 pixels give 3000 at 8 bits and at 16 bits alike.
  DimParam d;
  vt::init_dim_param(&d);
  d[kDimWidth] = g.w;
  d[kDimHeight] = g.h;
  d[kDimSpp] = g.s;
  if (bitsIn > 0) {
    d[kDimBitsIn] = bitsIn;
    d[kDimStrideIn] = g.w * g.s;
  }
  d[kDimBitsOut] = bitsOut;
  d[kDimStrideOut] = g.w * g.s;
  return d;
}

OptimParam optimFor(int nbProc) {
  OptimParam o;
  vt::init_optim_param(&o);
  o.nThreads = nbProc;
  return o;
}

}  // namespace

// Tone-maps photo.pixels without changing them and returns the picture cut to its exact size.
// Failures after the first check are reported here and give an empty result.
std::optional<ConvertResult> ruridezTonemapped(const std::string& tempPath, const ConvertPhoto& photo,
                                               const MethodSettings& settingsIn, int saveFormat, int nbProc,
                                               ConvertReport& report) {
  // writeTemporaryCopy returns an empty path after reporting its own failure, so no second line is
  // added.
  if (tempPath.empty()) return std::nullopt;
  const Geometry g = geometryOf(photo);
  const int bitsOut = convertOutputBits(saveFormat);
  MethodSettings settings = settingsIn;
  int kind = 0;
  // RGBE input has no linearizing table; one element keeps the pointer passed below valid.
  std::vector<float> lin(1, 0.f);
  if (g.b == 16 || g.b == 8) {
    // Kind 0 is RGBE, 1 is 16-bit and 2 is 8-bit input. It must agree with the depth given to
    // dimsFor below.
    kind = g.b == 16 ? 1 : 2;
    lin.assign(g.b == 16 ? kLinearizingTable16 : kLinearizingTable8, 0.f);
    vt::camcurve(0, static_cast<int>(lin.size()), lin.data());
  }
  float scale[256];
  vt::exp_lut(scale, -8);
  const DimParam d = dimsFor(g, kind == 0 ? 32 : g.b, bitsOut);
  OptimParam o = optimFor(nbProc);
  o.startMode = kStartCoarse;
  std::uint64_t total = 0;
  // Sizes the work area for the same kind, settings and dimensions as the run below; a change to
  // one call has to be made in the other.
  vt::mem4ruridez(kind, &settings, nullptr, &total, d);
  const std::uint64_t resultBytes =
      static_cast<std::uint64_t>(g.w) * (bitsOut / 8) * static_cast<std::uint64_t>(g.h) * g.s;
  ConvertResult work;
  // Starting at -4 lets a refused geometry or a failed allocation end in the insufficient-memory
  // message without running the operator.
  int r = -4;
  if (g.ok && allocate(work, total)) {
    float stats[10] = {};
    r = vt::vt_tm_ruridez(kind, &settings, stats, scale, lin.data(), nullptr, d, o, photo.pixels.data(), work.data());
  }
  if (r > 0) {
    if (work.size() >= resultBytes) {
      // The picture lies at the start of the work area, and the rest is cut off. With 8-bit
      // output, 1000 x 500 pixels keep 1500000 bytes.
      work.resize(static_cast<std::size_t>(resultBytes));
      return work;
    }
    r = -4;  // the result would not fit the work buffer
  }
  if (r == -4)
    report.append(QStringLiteral("## Error: Insufficient memory for Ruridez Uvozozor\r\n"));
  else if (r < 0)
    report.append(QStringLiteral("## Error when processing Ruridez Uvozozor - Returned error code is %1 \r\n").arg(r));
  else
    report.append(QStringLiteral("## Error when processing Ruridez Uvozozor - no image was produced\r\n"));
  return std::nullopt;
}

// Works on RGBE and therefore converts 8-bit and 16-bit photos in place: afterwards photo holds
// RGBE pixels and a depth of 32. Later steps on the same photo see that form, and a second call
// skips the conversion.
std::optional<ConvertResult> vadaTonemapped(ConvertPhoto& photo, const MethodSettings& settings, int saveFormat,
                                            int nbProc, ConvertReport& report) {
  const Geometry g = geometryOf(photo);
  if (!g.ok) return std::nullopt;
  const int bitsOut = convertOutputBits(saveFormat);
  float stats[10] = {};
  float scale[256];
  vt::exp_lut(scale, -8);
  if (g.b == 8 || g.b == 16) {
    PixelBuffer rgbe;
    std::vector<float> lin;
    if (!allocate(rgbe, rgbe_size(g.w, g.h))) return std::nullopt;
    try {
      // One entry per possible sample value, 256 or 65536.
      lin.assign(std::size_t{1} << g.b, 0.f);
    } catch (const std::bad_alloc&) {
      return std::nullopt;
    }
    vt::camcurve(0, static_cast<int>(lin.size()), lin.data());
    if (vt::convert_to_rgbe(g.b, g.w, g.h, g.s, g.w * g.s, 0, lin.data(), photo.pixels.data(), rgbe.data()) < 0)
      return std::nullopt;
    // Pixels and depth have to change together, since imageBytes and the operators read the depth
    // to interpret the buffer. The new buffer lacks the extra room loaded for Ruridez.
    photo.pixels = std::move(rgbe);
    photo.spec[kSpecBits] = 32;
  }
  // Has to follow the conversion, as it reads RGBE; tm_simple below takes these statistics.
  vt::logMinMaxMoy(g.w, g.h, scale, photo.pixels.data(), stats);
  ConvertResult out;
  if (!allocate(out, static_cast<std::uint64_t>(g.w) * (bitsOut / 8) * static_cast<std::uint64_t>(g.h) * g.s)) {
    report.append(QStringLiteral("## Error: Insufficient memory for Vada Vororizara\r\n"));
    return std::nullopt;
  }
  const OptimParam o = optimFor(nbProc);
  // Depth 0 leaves the input depth and stride at what init_dim_param set.
  const DimParam d = dimsFor(g, 0, bitsOut);
  const int r = vt::tm_simple(&settings, stats, scale, photo.pixels.data(), out.data(), d, o);
  if (r < 0) {
    report.append(QStringLiteral("## Error when processing Vada Vororizara - Returned error code is %1 \r\n").arg(r));
    return std::nullopt;
  }
  return out;
}

// Result and work area share one buffer, which is cut back at the end. The settings come by value,
// so the operator gets a pointer to a private copy.
std::optional<ConvertResult> zevadizuTonemapped(const ConvertPhoto& photo, MethodSettings settings, int saveFormat,
                                                int nbProc, ConvertReport& report) {
  const Geometry g = geometryOf(photo);
  const int bitsOut = convertOutputBits(saveFormat);
  const std::uint64_t bytesOut = saveFormat == 0 ? 2 : 1;
  const OptimParam o = optimFor(nbProc);
  const DimParam d = dimsFor(g, g.b == 16 || g.b == 8 ? g.b : 32, bitsOut);
  std::uint64_t work = 0;
  if (vt::mem4zevadizu(o.nThreads, &work, d) <= 0) work = 0;
  const std::uint64_t wh = static_cast<std::uint64_t>(std::max(0, g.w)) * static_cast<std::uint64_t>(std::max(0, g.h));
  // At least four bytes per pixel are kept for the result. For 1000 x 500 pixels that is 2000000
  // with 8-bit output, more than the picture's 1500000, and 3000000 with 16-bit output.
  const std::uint64_t resultSize = std::max(wh * 4, bytesOut * wh * g.s);
  ConvertResult buffer;
  // The subtraction tests the sum for overflow before it is formed; a wrapped sum would allocate
  // too little for the operator.
  if (!g.ok || work > UINT64_MAX - resultSize || !allocate(buffer, resultSize + work)) {
    report.append(QStringLiteral("## Error: Insufficient memory for Zevadizu Zuruvavuz\r\n"));
    return std::nullopt;
  }
  const int r = vt::vt_tm_zevadizu(nullptr, &settings, 0, nullptr, photo.pixels.data(), work, d, o, buffer.data());
  if (r < 0) {
    report.append(
        QStringLiteral("## Error when processing with Zevadizu Zuruvavuz - Returned error code is %1 \r\n").arg(r));
    return std::nullopt;
  }
  // Drops the work area. With 8-bit output the buffer stays longer than the picture, which
  // saveResultImage accepts.
  buffer.resize(static_cast<std::size_t>(resultSize));
  return buffer;
}

// ---------------------------------------------------------------- saving

int saveResultImage(const ConvertSaveInput& in, const ConvertPhoto& photo, const ConvertResult& result,
                    QString* writtenPath, WriteFailure* failure) {
  // A copy, so the changes below for the output do not reach the photo.
  ImageWriteSpec spec = photo.spec;
  if (spec[kSpecWidth] <= 0 || spec[kSpecHeight] <= 0) return -1;
  const QFileInfo fi(in.path);
  const QString ext = fi.suffix();
  // The path without its extension and dot: "/a/b.tif" gives "/a/b", and the suffix "_x" then
  // makes "/a/b_x.tif".
  const QString stem = in.path.left(in.path.size() - (ext.isEmpty() ? 0 : ext.size() + 1));
  QString path = in.suffix.isEmpty() ? in.path : stem + in.suffix + QLatin1Char('.') + ext;
  const int bps = in.saveFormat == 0 ? 2 : 1;
  spec[kSpecSpp] = 3;
  spec[kSpecBits] = in.saveFormat == 0 ? 16 : 8;
  const std::uint64_t rowLength = static_cast<std::uint64_t>(spec[kSpecWidth]) * 3 * bps;
  // The result may be longer than the picture but not shorter, as the writers read rowLength bytes
  // for each row.
  if (!fitsInt(rowLength) || result.size() < rowLength * static_cast<std::uint64_t>(spec[kSpecHeight])) return -1;
  // Covers the 0 left by sources without a resolution as well as implausibly low values.
  if (spec[kSpecDpiX] < 72) {
    spec[kSpecDpiX] = 300;
    spec[kSpecDpiY] = 300;
  }
  int method = in.method;
  const MethodSettings* settings = in.settings;
  // Settings are embedded for methods 1 to 3 when they are given; in other cases the writer gets
  // method 0 and no settings.
  if (method < 1 || method > 3 || !settings) {
    method = 0;
    settings = nullptr;
  }
  spec[kSpecIccLength] = static_cast<int>(photo.icc.size());
  const std::uint8_t* icc = photo.icc.empty() ? nullptr : photo.icc.data();
  const std::uint8_t* iptc = photo.iptc.empty() ? nullptr : photo.iptc.data();
  const int iptcLength = static_cast<int>(photo.iptc.size());
  // Kept for the failure message, because path is empty when no free name was found.
  const QString wanted = path;
  path = untakenPath(path);
  if (path.isEmpty()) {
    if (failure) *failure = {wanted, writeFailureReason(wanted, 0)};
    return -1;
  }
  const std::string p = local(path);
  int status;
  // Cleared so that a value left by an earlier call is not taken for the writer's reason.
  errno = 0;
  if (in.saveFormat == 2)
    status = vt::VTwritejpg(p.c_str(), in.quality, &spec, static_cast<int>(rowLength), icc, &photo.meta, &photo.gps,
                            iptcLength, iptc, method, settings, result.data());
  else
    status = vt::buf2tif(result.data(), &spec, static_cast<int>(rowLength), icc, &photo.meta, &photo.gps, iptcLength,
                         iptc, method, settings, 0, nullptr, p.c_str());
  // Has to be read directly after the writer, before the calls below can change it.
  const int error = errno;  // the writer's reason, when it failed
  // Set even when the writer failed, so the caller learns which path was tried; the early returns
  // above leave it alone.
  if (writtenPath) *writtenPath = path;
  if (status <= 0) {
    if (failure) *failure = {path, writeFailureReason(path, error)};
    return status;
  }
  // A photo's EXIF and GPS go into its result; an HDR image (a floating-point TIFF among them)
  // has none worth copying.
  if (!in.sourcePath.isEmpty() && isConvertPhotoType(in.sourceType) && photo.sourceBits <= 16 && in.copyMetadata)
    in.copyMetadata(in.sourcePath, path);
  return status;
}

}  // namespace vt::app::batch
