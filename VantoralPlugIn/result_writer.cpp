/*
 * Turns a finished bitmap into a JPEG or TIFF that carries the base photo's metadata, and works
 * out which format, depth and path it gets. The base file is first read into a property record,
 * which is later handed back to the writer so that orientation, resolution and IPTC data survive.
 * The preferences then pick one of two roads: a new file under an unused name for the host to
 * import, or a replacement of the base file itself. On both roads ExifTool copies further tags
 * after the pixels are written, while the base still exists to copy from. The clock behind the
 * import folder's name is the only state kept between calls, and a mutex guards it.
 */
#include "VantoralPlugIn/result_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/tiff_writer.h"
#include "foundation/file_handle.h"
#include "platform/exiftool.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vt::plugin {

namespace {

// An IPTC block larger than this is not carried over.
constexpr int kMaxIptcBytes = 16 << 20;

enum class FileKind { Tiff, Jpeg, Other };

// Judges by the leading bytes, so a wrong file extension does not matter. A file that can't be
// opened or is too short counts as Other.
FileKind sniff(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return FileKind::Other;
  unsigned char b[4] = {};
  const std::size_t n = std::fread(b, 1, 4, f);
  std::fclose(f);
  if (n == 4 && ((b[0] == 'I' && b[1] == 'I' && b[2] == 42 && b[3] == 0) || (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && b[3] == 42)))
    return FileKind::Tiff;
  if (n >= 2 && b[0] == 0xFF && b[1] == 0xD8) return FileKind::Jpeg;
  return FileKind::Other;
}

// The resolution of a little-endian TIFF (tags 282 and 283, RATIONAL); unchanged when absent.
void tiffResolution(const std::string& path, int* dpiX, int* dpiY) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  const int tags[2] = {282, 283};
  int* outs[2] = {dpiX, dpiY};
  for (int i = 0; i < 2; ++i) {
    std::rewind(f);
    std::uint32_t count = 0, offset = 0;
    if (get_tif_tag(f, tags[i], &count, &offset) < 0 || count != 1) continue;
    std::uint32_t r[2] = {0, 0};
    // A RATIONAL is two 32-bit numbers, numerator then denominator; a zero denominator is skipped
    // before the division.
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 || std::fread(r, 4, 2, f) != 2 || r[1] == 0) continue;
    const double v = double(r[0]) / double(r[1]);
    // Rounds to the nearest whole number: 3000000/10000 gives 300, and 299.5 also gives 300.
    // Values outside 1 to 100000 leave the caller's default in place.
    if (v >= 1 && v <= 100000) *outs[i] = static_cast<int>(v + 0.5);
  }
  std::fclose(f);
}

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
SecondsClock& clockSlot() {
  static SecondsClock c;
  return c;
}

}  // namespace

// Gathers everything in a local record and moves it out at the end, so a false return leaves the
// caller's record untouched. Only an unrecognised file type returns false; missing EXIF data or
// density just leaves those fields at their defaults.
bool readBaseImageProperties(const std::string& path, BaseImageProperties* props) {
  const FileKind kind = sniff(path);
  if (kind == FileKind::Other) return false;
  BaseImageProperties p;
  ExifInfo info{};
  if (getExifData(path.c_str(), kind == FileKind::Jpeg ? kExifKindJpeg : kExifKindTiff, &info) == 1) {
    metadataBufFromExifInfo(&info, &p.meta, &p.gps);
    p.orientation = info.orientation >= 1 && info.orientation <= 8 ? info.orientation : 0;
    if (info.iptc_datalen > 0 && info.iptc_datalen <= kMaxIptcBytes && info.iptc_offset > 0) {
      std::vector<std::uint8_t> block(static_cast<std::size_t>(info.iptc_datalen) + 1);
      // The block is kept only if its full declared length was read. The buffer is one byte longer
      // than the data, and that byte is trimmed off before storing.
      if (read_iptc(path.c_str(), info.iptc_datalen, info.iptc_offset, block.data()) == info.iptc_datalen) {
        block.resize(static_cast<std::size_t>(info.iptc_datalen));
        p.iptc = std::move(block);
      }
    }
  }
  if (kind == FileKind::Tiff) {
    tiffResolution(path, &p.dpiX, &p.dpiY);
  } else {
    ImageFileInfo j{};
    if (infojpg(path.c_str(), &j) > 0 && j[kJpegInfoDensityX] > 0 && j[kJpegInfoDensityY] > 0) {
      p.dpiX = j[kJpegInfoDensityX];
      p.dpiY = j[kJpegInfoDensityY];
    }
  }
  *props = std::move(p);
  return true;
}

// Maps a stored percentage to 0..1: 85 gives 0.85, 150 gives 1.0 and -5 gives 0. A missing or
// non-numeric value means full quality.
double jpegQualityFraction(const QVariant& stored) {
  bool ok = false;
  const double v = stored.isValid() ? stored.toDouble(&ok) : 100.0;
  if (!ok) return 1.0;
  const double f = v / 100.0;
  return f < 0 ? 0.0 : (f > 1 ? 1.0 : f);
}

// A preference that was never stored counts as yes.
bool reimportAsked(const QVariantMap& preferences) {
  const QVariant v = preferences.value("ReimportSavedImage");
  return !v.isValid() || v.toInt() != 0;
}

// JPEG needs both a reimport and format 0 or lower, so an in-place save with format 0 becomes an
// 8-bit TIFF. Only format 2 gives 16 bits, hence JPEG and 16 bits never occur together.
SaveRoad saveRoadFor(const QVariantMap& preferences, bool canImport) {
  SaveRoad r;
  const int format = preferences.value("SaveFileFormat", 0).toInt();
  r.reimport = reimportAsked(preferences) && canImport;
  r.jpeg = r.reimport && format < 1;
  r.depth = format == 2 ? 16 : 8;
  return r;
}

// A slash in the suffix would point the file name into another directory, and a NUL would cut the
// path short in C calls.
QString sanitizedSuffix(const QString& suffix) {
  QString s = suffix;
  s.remove(QChar('/'));
  s.remove(QChar('\0'));
  return s;
}

// With base a.b.tif and suffix _x the result is a.b_x.tif, then a.b_x_1.tif, a.b_x_2.tif and so on
// until a name is free.
QString reimportTargetPath(const QString& folder, const QString& baseFile, const QString& suffix, bool jpeg) {
  const QFileInfo base(baseFile);
  const QString stem = base.completeBaseName() + sanitizedSuffix(suffix);
  const QString ext = jpeg ? QString("jpg") : base.suffix();
  const auto name = [&](const QString& s) { return ext.isEmpty() ? s : s + "." + ext; };
  QDir dir(folder);
  QString path = dir.filePath(name(stem));
  // exists() follows links and reports false for a dangling one, so links are tested separately;
  // otherwise the write could go through the link.
  for (int i = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++i) path = dir.filePath(name(stem + "_" + QString::number(i)));
  return path;
}

QString reimportFolderName(std::int64_t seconds) { return QString("VantoralReimport%1").arg(seconds); }

bool isReimportFolderName(const QString& name) {
  return name.startsWith("VantoralReimport") && name.size() > QString("VantoralReimport").size();
}

std::int64_t reimportSeconds() {
  {
    std::lock_guard<std::mutex> lock(clockMutex());
    // The replacement clock runs with the mutex held, so it must not call setReimportClock itself.
    // An empty clock falls through to the system time.
    if (clockSlot()) return clockSlot()();
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void setReimportClock(SecondsClock clock) {
  std::lock_guard<std::mutex> lock(clockMutex());
  clockSlot() = std::move(clock);
}

int writeResultImage(const std::string& path, bool jpeg, int quality, const ResultImage& image,
                     const std::vector<std::uint8_t>& icc, const BaseImageProperties* props) {
  if (!image.samples || image.width < 1 || image.height < 1 || (image.bits != 8 && image.bits != 16)) return -1;
  const BaseImageProperties none;
  const BaseImageProperties& p = props ? *props : none;
  // A copy, because the writers take this buffer through a non-const pointer and the caller's
  // properties are const.
  MetadataBuf meta = p.meta;
  ImageWriteSpec spec{};
  spec[kSpecWidth] = image.width;
  spec[kSpecHeight] = image.height;
  spec[kSpecSpp] = image.spp;
  spec[kSpecBits] = image.bits;
  spec[kSpecIccLength] = static_cast<int>(icc.size());
  const std::uint8_t* profile = icc.empty() ? nullptr : icc.data();
  const int iptcLength = static_cast<int>(p.iptc.size());
  const std::uint8_t* iptc = p.iptc.empty() ? nullptr : p.iptc.data();
  if (jpeg) {
    // Of the base's image-file entries only the make, model, date-time and orientation are
    // kept (the pixels stand as the base's are stored); the density is 300 dpi.
    if (image.bits != 8) return -1;
    spec[kSpecDpiX] = spec[kSpecDpiY] = 300;
    spec[kSpecOrientation] = p.orientation;
    // At 8 bits a sample is one byte, so the row length in bytes, padding included, is also its
    // length in samples.
    const int rowSamples = static_cast<int>(image.bytesPerRow);
    return VTwritejpg(path.c_str(), quality, &spec, rowSamples, profile, &meta, &p.gps, iptcLength, iptc, 0, nullptr,
                      image.samples);
  }
  spec[kSpecDpiX] = p.dpiX;
  spec[kSpecDpiY] = p.dpiY;
  spec[kSpecOrientation] = p.orientation;
  return buf2tif(image.samples, &spec, static_cast<int>(image.bytesPerRow), profile, &meta, &p.gps, iptcLength, iptc, 0,
                 nullptr, 0, nullptr, path.c_str());
}

// Returns ExifTool's own exit code if it ran to an end, -5 if the program is missing, and another
// negative value for other failures.
int copyBaseMetadata(const QString& base, const QString& result) {
  const QFileInfo from(base), to(result);
  if (!from.isFile() || !to.isFile()) return -1;
  const std::string program = vt::platform::exiftool_on_path();
  if (program.empty()) {
    std::fprintf(stderr, "Could not find ExifTool program on PATH\n");
    return -5;
  }
  const std::string target = to.absoluteFilePath().toStdString();
  bool linkFailed = false;
  // Orientation and resolution are excluded because writeResultImage has already set them; copying
  // them would, for example, overwrite the JPEG's 300 dpi with the base's value.
  const vt::platform::ExifToolRun run = vt::platform::exiftool_copy_tags(
      program, from.absoluteFilePath().toStdString(), target,
      {"-exif:all", "--exif:orientation", "--exif:XResolution", "--exif:YResolution", "--exif:ResolutionUnit",
       "-GPS:all", "-IPTC:all", "-XMP-xmp:Rating"},
      &linkFailed);
  if (linkFailed) return -1;
  for (const std::string& line : vt::platform::exiftool_message_lines(run.messages))
    std::fprintf(stderr, "ExifTool, %s: %s\n", target.c_str(), line.c_str());
  if (run.status.outcome == vt::platform::ChildOutcome::Exited) return run.status.code;
  return run.status.outcome == vt::platform::ChildOutcome::Missing ? -5 : -2;
}

// The base stays untouched until the final rename, so a failed write or rename costs only the
// temporary file. A failed metadata copy does not stop the replacement.
int replaceKeepingMetadata(const QString& base, const std::function<int(const std::string& path)>& write) {
  const QFileInfo info(base);
  // A new file of our own beside the base (same file system: the rename is atomic).
  QByteArray name = QFile::encodeName(info.absoluteDir().filePath(QStringLiteral(".") + info.fileName() +
                                                                   QStringLiteral(".writing-XXXXXX")));
  // mkstemp fills in the X characters within name itself, so the real path can be read from it
  // only after this call.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    std::fprintf(stderr, "Could not create a file beside %s\n", QFile::encodeName(base).constData());
    return -1;
  }
  ::close(fd);
  const std::string temp(name.constData());
  const int written = write(temp);
  if (written < 0) {
    ::unlink(temp.c_str());
    return written;
  }
  copyBaseMetadata(base, QFile::decodeName(name));
  // The replaced file keeps the base's permissions.
  struct stat st;
  // mkstemp creates the file readable and writable by its owner alone, and the rename would carry
  // that restriction over to the base's name.
  if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0) ::chmod(temp.c_str(), st.st_mode & 07777);
  if (::rename(temp.c_str(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
    std::fprintf(stderr, "Could not replace %s\n", QFile::encodeName(base).constData());
    ::unlink(temp.c_str());
    return -1;
  }
  return written;
}

}  // namespace vt::plugin
