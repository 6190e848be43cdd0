/*
 * Writes the results of a batch run without writing over files already there. Names are built by
 * numberedPath and claimed by creating an empty file, so the choice of a name and its reservation
 * are one step; a failed write gives the claim back. Finishing data is prepared ahead by
 * populateFinishingTouchData and then handed to saveResultImage, which checks the image, resizes
 * and finishes it in place, claims the name, writes, and copies metadata last. BatchSettingsFiles
 * uses the same claims but remembers the path for each word, so a later write of that word goes to
 * the same file.
 */
#include "app/batch/batch_saving.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "app/shell/FileUtils.h"
#include "app/tonemap/contrast_curve/contrast_curve.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/tiff_writer.h"
#include "files/xmp_writer.h"
#include "foundation/colour.h"
#include "foundation/resample.h"
#include "platform/localized.h"

namespace vt::app::batch {

namespace {

// The taken-name rule never looks further than this many numbers.
constexpr int kMaxNameNumber = 100000;

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

// Anything at the path, a dangling symbolic link included: writing through a link could put
// the file outside the results folder.
bool somethingAt(const QString& path) {
  struct stat st;
  return ::lstat(encoded(path).constData(), &st) == 0;
}

// The n-th candidate of the taken-name rule: the path itself for 0, else the path without its
// extension, "_", n and the extension.
QString numberedPath(const QString& path, int n) {
  if (n == 0) return path;
  // Only the part after the last dot counts as the extension. Set01.tar.hdr has the suffix hdr, so
  // four characters are cut off and number 1 gives Set01.tar_1.hdr. A name without a dot gets the
  // number at its end.
  const QFileInfo info(path);
  const QString suffix = info.suffix();
  const QString stem = suffix.isEmpty() ? path : path.left(path.size() - suffix.size() - 1);
  return suffix.isEmpty() ? QStringLiteral("%1_%2").arg(stem).arg(n)
                          : QStringLiteral("%1_%2.%3").arg(stem).arg(n).arg(suffix);
}

// Removes a name claimed by claimUntakenPath when it still holds the empty file made there.
void releaseClaim(const QString& path) {
  struct stat st;
  const QByteArray p = encoded(path);
  // The size test restricts the removal to an empty regular file: a link, a folder or a file that
  // already holds bytes stays where it is.
  if (::lstat(p.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(p.constData());
}

// A title may arrive in English, as the preset tables give it, or in the user's language, as a
// pop-up shows it; both must select the same preset.
bool matchesTitle(const QString& title, const char* english) {
  const QString key = QString::fromLatin1(english);
  return title == key || title == vt::platform::localized(key);
}

}  // namespace

// --- Names already taken ----------------------------------------------------------------

QString untakenPath(const QString& path) {
  for (int n = 0; n <= kMaxNameNumber; ++n) {
    const QString candidate = numberedPath(path, n);
    if (!somethingAt(candidate)) return candidate;
  }
  return QString();
}

QString claimUntakenPath(const QString& path) {
  if (path.isEmpty()) return QString();
  for (int n = 0; n <= kMaxNameNumber; ++n) {
    const QString candidate = numberedPath(path, n);
    // O_EXCL together with O_CREAT makes the call fail when anything has the name, a symbolic link
    // included, so there is no gap between the test and the creation. The descriptor is closed at
    // once because the writers open the file again by its path.
    const int fd = ::open(encoded(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a taken name is worth another number. A missing folder or a refused permission would
    // meet the next candidate too, so the search ends here and errno keeps the reason for the
    // caller.
    if (errno != EEXIST) return QString();
  }
  return QString();
}

// --- Shared rules -------------------------------------------------------------------------

int resolutionToWrite(int dpi) { return dpi < 72 ? 300 : dpi; }

bool writesHighBytes(int bits, int selSaveAs) { return bits == 16 && selSaveAs > 0; }

int xmpMethodNumber(int method) {
  switch (method) {
    case 1:
    case 2:
    case 3:
    case 10:
    case 11:
    case 15:
      return method;
    default:
      return 0;
  }
}

vt::MethodSettings settingsFromData(const QByteArray& data) {
  vt::MethodSettings settings{};
  if (data.size() >= static_cast<qsizetype>(sizeof settings)) std::memcpy(&settings, data.constData(), sizeof settings);
  return settings;
}

// The FileUtils object is made inside the call, so the returned function holds no state and can be
// kept or copied freely.
MetadataCopier defaultMetadataCopier() {
  return [](const QString& source, const QString& dest, QString* reason) {
    vt::app::FileUtils utils;
    return utils.copyMetadataFrom(source, dest, reason);
  };
}

QString metadataNotCopiedText(const QString& median, const QString& result, const QString& reason) {
  return QStringLiteral("Could not copy the metadata of %1 into %2 - %3").arg(median, result, reason);
}

// --- Finishing touches --------------------------------------------------------------------

std::array<float, 4> batchContrastNumbers(const QString& title) {
  if (matchesTitle(title, "Mild Contrast")) return {0.25f, 0.f, 0.f, 0.15f};
  if (matchesTitle(title, "Medium Contrast")) return {0.5f, 0.f, 0.f, 0.25f};
  if (matchesTitle(title, "Strong Contrast")) return {0.75f, 0.25f, 0.25f, 0.5f};
  if (matchesTitle(title, "Extreme Contrast")) return {1.0f, 0.5f, 0.5f, 0.75f};
  return {0.f, 0.f, 0.f, 0.f};
}

vt::SharpenParams batchSharpenTriple(const QString& title) {
  if (matchesTitle(title, "Mild Sharpening")) return {1.5f, 1.0f, 5.0f};
  if (matchesTitle(title, "Medium Sharpening")) return {2.0f, 2.0f, 5.0f};
  if (matchesTitle(title, "Strong Sharpening")) return {2.5f, 3.0f, 2.0f};
  return {0.f, 1.0f, 0.f};
}

QString contrastPresetTitle(int index) {
  // The order has to follow the pop-up's items, and the bound below has to follow the length of
  // this table. The empty entry keeps the separator's place, so that index 2 is the first preset.
  static const char* const titles[] = {"None", "", "Mild Contrast", "Medium Contrast", "Strong Contrast",
                                       "Extreme Contrast"};
  return index >= 0 && index < 6 ? QString::fromLatin1(titles[index]) : QString();
}

QString sharpenPresetTitle(int index) {
  static const char* const titles[] = {"None", "", "Mild Sharpening", "Medium Sharpening", "Strong Sharpening"};
  return index >= 0 && index < 5 ? QString::fromLatin1(titles[index]) : QString();
}

BatchFinishingData populateFinishingTouchData(const QString& contrastTitle, const QString& sharpenTitle) {
  BatchFinishingData data;
  const bool contrastNone = matchesTitle(contrastTitle, "None");
  const bool sharpenNone = matchesTitle(sharpenTitle, "None");
  // With both titles on None the optionals stay empty and bothNone stays true, which makes
  // applies() false. An empty or unknown title is not None: it continues below and gets the
  // all-zero contrast numbers or the (0, 1, 0) sharpening.
  if (contrastNone && sharpenNone) return data;
  data.bothNone = false;
  if (contrastNone) {
    // post_adj is handed a curve whenever finishing runs, so sharpening alone needs a table that
    // changes nothing: entry i is i for all 65,536 values of a 16-bit sample.
    std::vector<std::uint16_t> identity(65536);
    for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint16_t>(i);
    data.contrastCurveLUT = std::move(identity);
  } else {
    const std::array<float, 4> numbers = batchContrastNumbers(contrastTitle);
    data.contrastCurveLUT = vt::getContrastCurveLUT(numbers.data());
  }
  data.sharpenData = batchSharpenTriple(sharpenTitle);
  return data;
}

BatchFinishingData populateFinishingTouchData(int contrastPreset, int sharpenPreset) {
  return populateFinishingTouchData(contrastPresetTitle(contrastPreset), sharpenPresetTitle(sharpenPreset));
}

// --- Saving one result --------------------------------------------------------------------

namespace {

// Resizes into a zero-filled buffer (a 16-bit resample reads the destination's first byte);
// the image keeps its size when the buffer cannot be had or the resample fails.
void resizeResult(const BatchSaveInput& in, BatchResultImage& image) {
  if (!in.resize || in.resizeWidth <= 0 || in.resizeHeight <= 0) return;
  if (image.width <= in.resizeWidth && image.height <= in.resizeHeight) return;
  // Each side is limited on its own and never enlarged: 4000 x 3000 into 5000 x 2000 becomes 4000
  // x 2000. The aspect ratio is not kept.
  const int newWidth = std::min(in.resizeWidth, image.width);
  const int newHeight = std::min(in.resizeHeight, image.height);
  // The factors are widened before multiplying, since the byte count of a large image can pass the
  // range of int.
  const std::uint64_t bytes = static_cast<std::uint64_t>(newWidth) * static_cast<std::uint64_t>(newHeight) *
                              static_cast<std::uint64_t>(image.spp) * static_cast<std::uint64_t>(image.depth / 8);
  PixelBuffer resized;
  try {
    resized.resize(bytes);
  } catch (const std::bad_alloc&) {
    return;
  }
  // The row strides are given in samples, width times samples per pixel, and not in bytes, also at
  // 16 bits.
  const int r = vt::vt_downsample(image.width, image.height, image.width * image.spp, newWidth, newHeight,
                                  newWidth * image.spp, image.spp, image.depth, image.pixels.data(), resized.data());
  // The resample reports newHeight - 1 on success, 1999 for a height of 2000. Any other value
  // counts as a failure and the image keeps its pixels and its size.
  if (r != newHeight - 1) return;
  image.pixels = std::move(resized);
  image.width = newWidth;
  image.height = newHeight;
}

// The contrast curve, no saturation change and the sharpening, in place; the image stays as
// it was when the HSL image cannot be made.
void finishResult(const BatchSaveInput& in, BatchResultImage& image, const BatchFinishingData& finishing) {
  // This test also protects the two optionals, which are dereferenced below without a further
  // check.
  if (!finishing.applies()) return;
  PixelBuffer hsl;
  try {
    // The HSL buffer has three entries per pixel, whatever the image's own number of samples per
    // pixel is.
    hsl.resize(static_cast<std::size_t>(image.width) * 3 * static_cast<std::size_t>(image.height));
  } catch (const std::bad_alloc&) {
    return;
  }
  const int stride = image.width * image.spp;
  // The HSL image has to be taken from the untouched pixels before post_adj, which reads it while
  // changing the pixels in place.
  if (vt::get_hsl(in.nbProc, image.width, image.height, image.spp, 0, stride, image.depth, image.pixels.data(),
                  hsl.data()) <= 0)
    return;
  static const std::vector<float> noSaturationChange(360, 0.f);
  const vt::SharpenParams sharpen = *finishing.sharpenData;
  vt::post_adj(in.nbProc, image.width, image.height, image.spp, 0, stride, image.depth,
               finishing.contrastCurveLUT->data(), noSaturationChange.data(), &sharpen, hsl.data(),
               image.pixels.data());
}

bool consistent(const BatchResultImage& image) {
  if (image.width <= 0 || image.height <= 0 || image.spp < 1 || image.spp > 4) return false;
  if (image.depth != 8 && image.depth != 16) return false;
  // A row must fit an int because saveResultImage computes the row length as one. A 9-pixel row
  // with 3 samples of 16 bits takes 54 bytes, and 5 such rows need a buffer of at least 270.
  const std::uint64_t row = static_cast<std::uint64_t>(image.width) * image.spp * (image.depth / 8);
  if (row > INT_MAX || image.height > INT_MAX) return false;
  return image.pixels.size() >= row * static_cast<std::uint64_t>(image.height);
}

}  // namespace

// The caller's image is changed by resizing and finishing even when the write then fails, so a
// caller that needs the original must pass a copy.
int saveResultImage(const BatchSaveInput& in, BatchResultImage& image, const BatchFinishingData& finishing,
                     QString* writtenPath, WriteFailure* failure, QString* metadataNotCopied) {
  try {
    if (!consistent(image)) return -1;
    // Both lengths are handed to the writers as int.
    if (in.icc.size() > INT_MAX || in.iptc.size() > INT_MAX) return -1;

    // Resizing comes first so that the sharpening works on the pixels that are written, and
    // because the write description below reads the final width and height.
    resizeResult(in, image);
    finishResult(in, image, finishing);

    // The write description, after resizing.
    // A JPEG holds 8-bit samples whatever the format index says.
    const bool from16 = writesHighBytes(image.depth, in.selSaveAs) || (in.jpeg && image.depth == 16);
    vt::ImageWriteSpec spec{};
    spec[vt::kSpecWidth] = image.width;
    spec[vt::kSpecHeight] = image.height;
    spec[vt::kSpecSpp] = image.spp;
    // The pixels are not converted here: the writer gets the 16-bit buffer with a target depth of
    // 8 and the flag kSpecFrom16.
    spec[vt::kSpecBits] = from16 ? 8 : image.depth;
    spec[vt::kSpecDpiX] = resolutionToWrite(in.dpi);
    spec[vt::kSpecDpiY] = spec[vt::kSpecDpiX];
    spec[vt::kSpecIccLength] = static_cast<int>(in.icc.size());
    spec[vt::kSpecFrom16] = from16 ? 1 : 0;
    spec[vt::kSpecOrientation] = in.orientation;
    // Row length in bytes of the written depth (16-bit samples count once when reduced).
    const int rowLength = image.spp * image.width * (from16 ? 1 : image.depth / 8);

    const vt::MethodSettings settings = settingsFromData(in.settings);
    const int method = xmpMethodNumber(in.method);
    const std::uint8_t* icc = in.icc.empty() ? nullptr : in.icc.data();
    const std::uint8_t* iptc = in.iptc.empty() ? nullptr : in.iptc.data();
    const int iptcLength = static_cast<int>(in.iptc.size());

    // Cleared because an empty path makes the claim fail without a system call, and an older errno
    // would then be reported as the reason. EEXIST means that the numbers ran out, which is passed
    // on as 0.
    errno = 0;
    // The name is claimed only after the checks and the pixel work, so a refused image leaves no
    // empty file behind.
    const QString path = claimUntakenPath(in.path);
    if (path.isEmpty()) {
      if (failure) *failure = {in.path, writeFailureReason(in.path, errno == EEXIST ? 0 : errno)};
      return -1;
    }
    const QByteArray target = encoded(path);
    int status;
    errno = 0;
    if (in.jpeg) {
      status = vt::VTwritejpg(target.constData(), in.quality, &spec, rowLength, icc, &in.exif, &in.gps, iptcLength,
                              iptc, method, &settings, image.pixels.data());
    } else {
      status = vt::buf2tif(image.pixels.data(), &spec, rowLength, icc, &in.exif, &in.gps, iptcLength, iptc, method,
                           &settings, 0, nullptr, target.constData());
    }
    if (status <= 0) {
      // The writer's errno is the system's reason; taken before the claim is released.
      const int error = errno;
      releaseClaim(path);
      if (failure) *failure = {path, writeFailureReason(path, error)};
      return status;
    }
    if (writtenPath) *writtenPath = path;
    if (!in.medianImagePath.isEmpty()) {
      const MetadataCopier copy = in.copyMetadata ? in.copyMetadata : defaultMetadataCopier();
      QString reason;
      // The copy runs whether or not the caller asked for the report text, and its failure does
      // not change the returned status.
      if (copy(in.medianImagePath, path, &reason) != 0 && metadataNotCopied)
        *metadataNotCopied = metadataNotCopiedText(in.medianImagePath, path, reason);
    }
    return status;
  } catch (const std::bad_alloc&) {
    return -4;
  }
}

// --- Custom settings files ------------------------------------------------------------------

int BatchSettingsFiles::write(const QString& word, int method, const QByteArray& settings, WriteFailure* failure) {
  // Checked before any name is claimed, so settings that are too short create no file.
  if (settings.size() < static_cast<qsizetype>(sizeof(vt::MethodSettings))) return 0;
  const vt::MethodSettings values = settingsFromData(settings);
  QString path = written_.value(word);
  const bool first = path.isEmpty();
  if (first) {
    const QString wanted = QDir(folder_).filePath(word + QStringLiteral(".xmp"));
    errno = 0;
    path = claimUntakenPath(wanted);
    if (path.isEmpty()) {
      if (failure) *failure = {wanted, writeFailureReason(wanted, errno == EEXIST ? 0 : errno)};
      return -1;
    }
  }
  errno = 0;
  const int status = vt::write_xmp(encoded(path).constData(), method, &values);
  const int error = errno;
  // Only the first write of a word can release its claim. When it fails, the word is not
  // remembered and the next write claims a name afresh; when a later rewrite fails, the word keeps
  // its path.
  if (first) {
    if (status > 0)
      written_.insert(word, path);
    else
      releaseClaim(path);
  }
  // A method without a settings form (-2) writes nothing by design; the others failed to write.
  if ((status == -1 || status == -3) && failure) *failure = {path, writeFailureReason(path, error)};
  return status;
}

}  // namespace vt::app::batch
