/*
 * Turns failed file operations into the short texts a batch report shows. The folder checks ask
 * the system and map errno; fileLoadProblem opens the photo, looks at its first bytes and, for a
 * TIFF, JPEG or PNG, runs the decoder to learn what is wrong. photoDecodeProblem and decodeProblem
 * start from a decoder's result and fall back on fileLoadProblem, as writeFailureReason falls back
 * on folderWriteProblem. The functions share no state. An empty text from a folder check means no
 * problem, but fileLoadProblem has no such answer, so it is meant for a file that has already
 * failed to load.
 */
#include "app/batch/batch_file_checks.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bitmap_rep.h"
#include "foundation/refusals.h"
#include "platform/image_decoder.h"

namespace vt::app::batch {

namespace {

// strerror gives bytes in the locale's encoding, so they are converted as local 8-bit text, not as
// UTF-8.
QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Image kinds a batch reads that the decoder's sniffing does not name: Photoshop files and
// the TIFF-based and other camera raw containers.
bool otherKnownSignature(const std::uint8_t* b, std::size_t n) {
  // Each test checks n first, because a short file fills less of the buffer than the signature
  // needs.
  if (n >= 4 && std::memcmp(b, "8BPS", 4) == 0) return true;               // Photoshop
  if (n >= 4 && std::memcmp(b, "#?RA", 4) == 0) return true;               // Radiance
  if (n >= 4 && b[0] == 0x76 && b[1] == 0x2F && b[2] == 0x31 && b[3] == 0x01) return true;  // OpenEXR
  // "IIU" is compared over three bytes, so its fourth byte may have any value.
  if (n >= 4 && (std::memcmp(b, "IIRO", 4) == 0 || std::memcmp(b, "IIRS", 4) == 0 ||
                 std::memcmp(b, "IIU", 3) == 0))
    return true;  // Olympus and Panasonic raw
  if (n >= 4 && (std::memcmp(b, "FUJI", 4) == 0 || std::memcmp(b, "FOVb", 4) == 0 ||
                 (b[0] == 0 && b[1] == 'M' && b[2] == 'R' && b[3] == 'M')))
    return true;  // Fujifilm, Sigma and Minolta raw
  // This signature starts at byte 6 and is 8 long, hence the minimum of 14 bytes.
  if (n >= 14 && std::memcmp(b + 6, "HEAPCCDR", 8) == 0) return true;  // Canon CRW
  return false;
}

}  // namespace

QString folderWriteProblem(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (path.isEmpty()) return QStringLiteral("No such folder");
  // Adding a file to a folder takes both write and search permission, so W_OK alone would not be
  // enough.
  if (::access(path.constData(), W_OK | X_OK) == 0) return {};
  // Copied at once, since later library calls may change errno.
  const int error = errno;
  switch (error) {
    case ENOENT:
    case ENOTDIR: return QStringLiteral("No such folder");
    case EACCES:
    case EPERM: return QStringLiteral("Permission denied");
    case EROFS: return QStringLiteral("Read-only file system");
    default: return systemText(error);
  }
}

QString fileLoadProblem(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return QStringLiteral("No such file");
    if (error == EACCES || error == EPERM) return QStringLiteral("Permission denied");
    return systemText(error);
  }
  std::uint8_t head[16] = {};
  ssize_t n;
  // A signal can interrupt the read before any data arrives; that is no fault of the file, so the
  // read is repeated.
  do {
    n = ::read(fd, head, sizeof head);
  } while (n < 0 && errno == EINTR);
  // Saved before close, which may overwrite errno. The value has a meaning only when n is
  // negative.
  const int error = errno;
  ::close(fd);
  if (n < 0) return systemText(error);
  // An empty file has no signature to judge, so it is reported as cut short whatever its name
  // says.
  if (n == 0) return QStringLiteral("truncated");
  const std::size_t got = static_cast<std::size_t>(n);
  const vt::platform::ImageKind kind = vt::platform::sniff_image_kind(head, got);
  if (got >= 4 && std::memcmp(head, "8BPS", 4) == 0) {
    // A Photoshop document that is not RGB is refused with its mode and channels.
    std::string why;
    // Any other result falls through to the signature test below: a file holding just "8BPS" is a
    // known kind, so it ends as "damaged or not a supported image".
    if (vt::platform::check_image_colour_model(p.toStdString(), &why) == vt::platform::kDecodeColourModel)
      return QString::fromStdString(why);
  }
  if (kind == vt::platform::ImageKind::Tiff || kind == vt::platform::ImageKind::Jpeg ||
      kind == vt::platform::ImageKind::Png) {
    // The decoder tells a cut file from a layout it does not read.
    vt::platform::DecodedImage image;
    std::string why;
    // Decodes the whole photo just to get the result code; the pixels are dropped on return. This
    // costs the time and memory of a full load.
    const int code = vt::platform::decode_image_file(p.toStdString(), &image, &why);
    if (code == vt::platform::kDecodeColourModel) return QString::fromStdString(why);  // names the model
    if (code == vt::platform::kDecodeCorrupt) return QStringLiteral("truncated");
    if (code == vt::platform::kDecodeTooLarge) return QStringLiteral("too large");
    if (code == vt::platform::kDecodeNoMemory) return QStringLiteral("not enough memory");
    return QString::fromStdString(vt::not_an_image_refusal());
  }
  // Unknown to both the sniffer and the signature list means no image at all; a kind that either
  // one knows gets the "damaged" text instead.
  if (kind == vt::platform::ImageKind::Unknown && !otherKnownSignature(head, got))
    return QString::fromStdString(vt::not_an_image_refusal());
  return QStringLiteral("damaged or not a supported image");
}

QString photoDecodeProblem(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  std::vector<vt::platform::BitmapRep> reps;
  std::string why;
  const int code = vt::platform::decode_bitmap_reps_file(p.toStdString(), &reps, &why);
  // Other codes, or an empty reason, go straight to fileLoadProblem, which examines the file
  // afresh.
  if ((code == vt::platform::kDecodeUnsupported || code == vt::platform::kDecodeColourModel) && !why.empty()) {
    // Only for an image of a kind the decoder reads: of any other file it says just that.
    std::uint8_t head[16] = {};
    QFile file(path);
    // A failed open gives -1, which skips the decoder's reason and lets fileLoadProblem name the
    // open error.
    const qint64 n = file.open(QIODevice::ReadOnly) ? file.read(reinterpret_cast<char*>(head), sizeof head) : -1;
    if (n > 0 && vt::platform::sniff_image_kind(head, static_cast<std::size_t>(n)) != vt::platform::ImageKind::Unknown)
      return QString::fromStdString(why);
  }
  return fileLoadProblem(path);
}

QString decodeProblem(const QString& path, int code, const QString& fallback) {
  switch (code) {
    case vt::platform::kDecodeUnreadable: return fileLoadProblem(path);
    // The decoder names the layout it does not read (the samples' kind, the colour model).
    case vt::platform::kDecodeUnsupported:
      return fallback.isEmpty() ? QString::fromStdString(vt::not_an_image_refusal()) : fallback;
    case vt::platform::kDecodeCorrupt: return QStringLiteral("truncated");
    // Codes not listed, such as kDecodeNoMemory, keep the caller's text, even when it is empty.
    default: return fallback;
  }
}

// Goes from the most to the least specific cause: the writer's errno, the folder's state, a full
// disk, then a general text.
QString writeFailureReason(const QString& path, int error) {
  if (error != 0) return systemText(error);
  const QString folder = QFileInfo(path).absolutePath();
  const QString problem = folderWriteProblem(folder);
  if (!problem.isEmpty()) return problem;
  struct statvfs fs;
  // f_bavail counts the blocks open to unprivileged users, so zero is reported as a full disk even
  // if some are reserved for root.
  if (::statvfs(QFile::encodeName(folder).constData(), &fs) == 0 && fs.f_bavail == 0) return systemText(ENOSPC);
  return QStringLiteral("the file could not be written");
}

QString folderCreationProblem(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (path.isEmpty()) return QStringLiteral("No such folder");
  // Makes one level only: a missing parent fails with ENOENT. The umask narrows the 0777.
  if (::mkdir(path.constData(), 0777) == 0) return {};
  return systemText(errno);
}

// Both values go in through one arg call; with chained calls, a path containing "%2" would itself
// be filled in.
QString WriteFailure::text() const { return QStringLiteral("Could not save %1 - %2").arg(path, reason); }

QString firstStartSourceFolder() {
  // The order is the preference: the first candidate that is an existing folder wins.
  for (const QString& folder : {QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QDir::homePath()})
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return QDir::cleanPath(folder);
  return QString();
}

}  // namespace vt::app::batch
