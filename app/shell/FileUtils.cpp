/*
 * Moves images between documents and disk. It sorts dropped paths into one joint load or separate
 * openings, writes processed bitmaps as TIFF or JPEG, reads and writes OpenEXR, and turns camera
 * raws into 16-bit bitmaps. Part of the work runs in two outside programs, whose paths the
 * constructor looks up; pixels pass to and from the EXR helper through temporary files of 4 bytes
 * a pixel. Tags are copied from a source photo only after the image file has been written, since
 * ExifTool edits the finished file. Failures come back as null, false, zero or a negative number,
 * often with a line on standard error.
 */
#include "app/shell/FileUtils.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "app/shell/MultipleDragMessage.h"
#include "files/exif_reader.h"
#include "foundation/orientation.h"
#include "files/replacing_file.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "files/tiff_writer.h"
#include "foundation/method_settings.h"
#include "foundation/resample.h"
#include "foundation/rgbe.h"
#include "platform/child_process.h"
#include "platform/exiftool.h"
#include "platform/document.h"
#include "platform/exr_output_stream.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/temp_files.h"

namespace vt::app {

using vt::platform::ChildOutcome;
using vt::platform::ChildStatus;
using vt::platform::Preferences;
using vt::platform::TempFile;

namespace {

// The format must hold exactly one %s. Text with paths or program messages goes in as the
// argument, so a percent sign inside it is printed as it stands.
void logLine(const char* format, const std::string& text) {
  std::fprintf(stderr, format, text.c_str());
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// The regular-file test matters because access with X_OK also succeeds on a directory that can be
// entered. stat follows links, so a link to a program is accepted.
bool isExecutableFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool isFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

// Makes the name absolute without resolving links, so a child process gets an argument that starts
// with a slash whatever the user's file is called.
std::string absolutePath(const QString& path) { return QFileInfo(path).absoluteFilePath().toStdString(); }

// vt_exr2 in the programs folder of the build (VT_BIN_DIR), else beside this executable.
std::string defaultVtExr2() {
  // A variable that is set but empty counts as unset and falls through to the folder of the
  // executable.
  if (const char* bin = std::getenv("VT_BIN_DIR"); bin && *bin) return std::string(bin) + "/vt_exr2";
  char self[4096];
  // readlink writes no terminating zero, so one byte of the buffer is held back for it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "vt_exr2";
  self[n] = '\0';
  const std::string exe(self);
  // Keeps the slash: for "/opt/vt/app" the last one is at 7, and the first 8 characters give
  // "/opt/vt/". Without a slash, npos + 1 wraps to 0 and the bare program name is left.
  return exe.substr(0, exe.rfind('/') + 1) + "vt_exr2";
}

// ExifTool on PATH, as an absolute path ("" when absent).
std::string defaultExifTool() { return vt::platform::exiftool_on_path(); }

// Removes a conversion's temporary file, saying so when it cannot.
void removeTemp(TempFile& temp) {
  if (!temp.remove()) logLine("Tried but failed to remove temporary file: %s", temp.path());
}

// write may take fewer bytes than asked, so the loop advances by what was taken. An interrupted
// call is repeated; a return of 0 counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The RgbeImage of a w × h image takes 4 × w × h bytes; 0 for unusable sizes.
std::uint64_t rgbeBytes(int width, int height) {
  // The factors are widened before multiplying; even two sides of 2^31 - 1 stay below 2^64. A 6000
  // × 4000 image gives 96,000,000. A size above the decoder's pixel limit also gives 0, so callers
  // test one value for both cases.
  if (width <= 0 || height <= 0) return 0;
  const std::uint64_t n = 4ull * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  return n <= static_cast<std::uint64_t>(vt::platform::DecodeLimits{}.maxPixelBytes) ? n : 0;
}

// Record must be a plain type that can be filled bytewise. A missing or too short block leaves it
// all zero instead of partly filled; bytes beyond the record are ignored.
template <class Record>
void copyRecord(const MyDocument::DataBlockRef& block, Record* out) {
  std::memset(out, 0, sizeof(Record));
  if (block && block->data() && block->size() >= sizeof(Record)) std::memcpy(out, block->data(), sizeof(Record));
}

// A length the document gives for one of its blocks, limited to what the block holds.
int blockLength(const MyDocument::DataBlockRef& block, int length) {
  // The length and the block are kept separately in the document and may disagree: a length of 500
  // with a block of 300 bytes gives 300. A result above 0 also tells the caller that the block and
  // its data exist, so it can be dereferenced.
  if (!block || !block->data() || length <= 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), block->size()));
}

}  // namespace

// Both callbacks hold the delegate by reference, so it must outlive the returned receiver.
FileUtils::FilesReceiver FileUtils::receiverOf(AppDelegate& delegate) {
  return {[&delegate](const QStringList& paths, int isDirect) { delegate.processLoadPhotos(paths, isDirect); },
          [&delegate](const QString& path) { return delegate.openFile(path); }};
}

FileUtils::FileUtils() : vtExr2Program_(defaultVtExr2()), exifToolProgram_(defaultExifTool()) {}

// This text also becomes the Software tag that copyMetadataFrom puts into saved files.
QString FileUtils::softwareText() {
  return QStringLiteral("%1 %2").arg(AppDelegate::programName(), QStringLiteral(VT_PROGRAM_VERSION));
}

int FileUtils::determineTypeFichier(const QString& path) const {
  FileKindOptions options;
  // Only the exact text "NO" switches this off; an unset preference leaves TIF files eligible as
  // raws.
  options.tifAsRaw = Preferences::standard().stringForKey(QStringLiteral("TifAsRaw"), QString()) != QLatin1String("NO");
  options.identify = identify_;
  return vt::determineTypeFichier(path.toStdString(), kFileUtilsFileKinds, options);
}

// Loads several photos together when every path is a photo, otherwise opens the paths one after
// another. True means the request was dealt with, which includes a dialog the user dismissed;
// false means an opening failed.
bool FileUtils::receiveFilesToOpen(const FilesReceiver& sender, const QStringList& paths) {
  if (paths.size() > 1) {
    bool allPhotos = true;
    for (const QString& path : paths) {
      const int code = determineTypeFichier(path);
      // A single path with a code outside 1 to 99 sends the whole drop to the separate openings
      // below.
      if (code < 1 || code > 99) allPhotos = false;
    }
    if (allPhotos) {
      Preferences& prefs = Preferences::standard();
      int choice = -1;
      if (prefs.stringForKey(QStringLiteral("BypassDragDialog"), QString()) == QLatin1String("YES")) {
        // The dialog is bypassed but no choice was ever stored: the photos are loaded together
        // with isDirect 0.
        if (!prefs.exists(QStringLiteral("MultipleDrag"))) {
          if (sender.processLoadPhotos) sender.processLoadPhotos(paths, 0);
          return true;
        }
        // Brings the stored number to the scale of the choices compared below: 0 stays 0 and 1
        // becomes 100, while 2 becomes 200 and leads to the separate openings.
        choice = prefs.intForKey(QStringLiteral("MultipleDrag"), 0) * 100;
      } else {
        MultipleDragMessage dialog;
        const int result = vt::platform::Prompts::current().runModal(dialog);
        choice = result == 1 ? dialog.selectedProcess() : -1;
        dialog.close();
      }
      if (choice == -1) return true;
      // Both values load the photos together and differ only in the isDirect flag. Other choices
      // leave this block and reach the loop.
      if (choice == 0 || choice == 100) {
        if (sender.processLoadPhotos) sender.processLoadPhotos(paths, choice == 100 ? 1 : 0);
        return true;
      }
    }
  }
  // Stops at the first path that cannot be opened; documents opened before it stay open. An empty
  // list returns true.
  for (const QString& path : paths)
    if (!sender.openDocument || !sender.openDocument(path)) return false;
  return true;
}

// Writes the bitmap in the format named by the extension. A positive result is success, 0 also
// stands for an unusable bitmap or an unknown extension, and -1 for lack of memory. The document
// can change on the way, because the preferences' keyword is stored in its IPTC data.
int FileUtils::saveProcessedImage(const vt::platform::BitmapRep& bitmap, const QString& outputPath, MyDocument& doc,
                                  const QVariantMap& settingsDico, int* systemError) {
  if (systemError) *systemError = 0;
  try {
    int bits = bitmap.bitsPerSample();
    std::int64_t rowLength = bitmap.bytesPerRow();
    int from16 = 0;
    // A 16-bit result of an 8-bit document is saved with 8 bits. The bitmap's data stays 16-bit,
    // which the from16 entry tells the writer, while the row length is given for 8-bit samples:
    // 1000 RGB pixels go from 6000 to 3000 bytes.
    if (bits == 16 && doc.bps() == 8) {
      bits = 8;
      from16 = 1;
      rowLength /= 2;
    }
    // The writers take the row length as an int, so a longer one is refused before the cast below.
    if (bitmap.width() <= 0 || bitmap.height() <= 0 || !bitmap.data() || rowLength > INT32_MAX) return 0;

    MethodSettings settings{};
    const QByteArray settingsData = settingsDico.value(QStringLiteral("settingsData")).toByteArray();
    // Settings are taken only at exactly the expected size; otherwise the zeroed array is written,
    // so a blob of another layout is not misread.
    if (settingsData.size() == static_cast<qsizetype>(sizeof settings))
      std::memcpy(&settings, settingsData.constData(), sizeof settings);
    const int method = settingsDico.value(QStringLiteral("settingsMethod"), 0).toInt();
    MetadataBuf meta;
    copyRecord(doc.exifInfo(), &meta);
    GpsInfo gps;
    copyRecord(doc.gpsData(), &gps);
    const int iccLength = blockLength(doc.profileData(), doc.iccLength());
    const std::uint8_t* profile = iccLength > 0 ? doc.profileData()->data() : nullptr;
    const int xmpLength = blockLength(doc.xmpFinalData(), doc.xmpFinalLength());
    const char* xmp = xmpLength > 0 ? reinterpret_cast<const char*>(doc.xmpFinalData()->data()) : nullptr;

    // The keyword of the preferences, unless it is empty or only blanks (the preferences
    // window may store one), is added to the document's IPTC data.
    Preferences& prefs = Preferences::standard();
    if (prefs.exists(QStringLiteral("TagKeyword"))) {
      const QString text = prefs.stringForKey(QStringLiteral("TagKeyword"), QString());
      if (!text.trimmed().isEmpty()) {
        QByteArray keyword;
        // Works on UTF-16 units: an accented letter becomes one question mark, a character outside
        // the basic plane becomes two.
        for (QChar c : text) keyword.append(c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?');
        const int iptcLength = blockLength(doc.iptcData(), doc.iptcLength());
        // Room for the old data, the keyword and 5 bytes, plus 7 when there was no IPTC data. The
        // 8 letters of "vacation" take 20 bytes in a new block and 113 after 100 existing bytes.
        // This size becomes the document's IPTC length, so it must match what add_iptc_keyword
        // produces.
        const std::size_t size = static_cast<std::size_t>(iptcLength) + keyword.size() + 5 + (iptcLength == 0 ? 7 : 0);
        std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size]());
        const int r = add_iptc_keyword(iptcLength, iptcLength > 0 ? doc.iptcData()->data() : nullptr,
                                       static_cast<int>(keyword.size()),
                                       reinterpret_cast<const std::uint8_t*>(keyword.constData()), block.get());
        // Block and length are replaced as a pair, so they keep matching. If adding fails, the
        // document's old IPTC data is written instead.
        if (r > 0) {
          doc.setIptcData(std::make_shared<DataBlock>(std::move(block), size));
          doc.setIptcLength(static_cast<int>(size));
        }
      }
    }
    // Read again from the document, because the step above may have replaced the block; the length
    // inside that step described the old one.
    const int iptcLength = blockLength(doc.iptcData(), doc.iptcLength());
    const std::uint8_t* iptc = iptcLength > 0 ? doc.iptcData()->data() : nullptr;

    ImageWriteSpec spec{};
    spec[kSpecWidth] = bitmap.width();
    spec[kSpecHeight] = bitmap.height();
    spec[kSpecSpp] = bitmap.samplesPerPixel();
    spec[kSpecBits] = bits;
    // A document without a usable resolution (a merge of photos that carry none) is written
    // at 300 dpi, as batch and plug-in results are.
    const int dpi = doc.dpi() < 72 ? 300 : doc.dpi();
    spec[kSpecDpiX] = dpi;
    spec[kSpecDpiY] = dpi;
    spec[kSpecIccLength] = iccLength;
    spec[kSpecFrom16] = from16;
    // copyMetadataFrom leaves out the source photo's orientation, so it does not overwrite the
    // value given here.
    spec[kSpecOrientation] = doc.orientation();

    // Lower case makes "photo.TIF" and "photo.tif" choose the same writer.
    const QString ext = QFileInfo(outputPath).suffix().toLower();
    const QByteArray path = outputPath.toLocal8Bit();
    int result = 0;
    errno = 0;  // what the writer leaves is its own reason
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff")) {
      result = buf2tif(bitmap.data(), &spec, static_cast<int>(rowLength), profile, &meta, &gps, iptcLength, iptc,
                       method, &settings, xmpLength, xmp, path.constData());
    } else if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) {
      result = VTwritejpg(path.constData(), 100, &spec, static_cast<int>(rowLength), profile, &meta, &gps,
                          iptcLength, iptc, method, &settings, bitmap.data());
    } else {
      return 0;
    }
    // errno is taken at once, before the metadata copy below makes further system calls.
    if (result <= 0 && systemError) *systemError = errno;

    // EXIF and GPS of the source photo of median exposure.
    const QStringList& sources = doc.sourceFilePaths();
    if (result > 0 && !sources.isEmpty()) {
      int k = 0;
      const auto& order = doc.orderedPhotosArr();
      // The block holds 32-bit indices into the source paths. With 5 photos, count / 2 is 2, the
      // third entry. memcpy avoids assuming that the byte block is aligned for integers, and an
      // index out of range falls back to the first photo.
      if (sources.size() >= 2 && order && order->data() && order->size() >= sizeof(std::int32_t)) {
        const std::size_t count = order->size() / sizeof(std::int32_t);
        std::int32_t index;
        std::memcpy(&index, order->data() + (count / 2) * sizeof(std::int32_t), sizeof index);
        if (index >= 0 && index < sources.size()) k = index;
      }
      // The image is already written at this point, so a failed copy of the tags does not change
      // the result of the save.
      copyMetadataFrom(sources[k], outputPath);
    }
    return result;
  } catch (const std::bad_alloc&) {
    if (systemError) *systemError = ENOMEM;
    return -1;
  }
}

// Has the helper decode the file into a temporary file of bare RGBE pixels and reads that back.
// The caller must already know the width and height; a failure at any stage gives null.
FileUtils::DataBlockRef FileUtils::loadExr(const QString& path, int width, int height) {
  if (!isExecutableFile(vtExr2Program_)) {
    logLine("%s", "Could not find vt_exr2 program.");
    return nullptr;
  }
  if (!isFile(path)) logLine("%s", "input EXR file does NOT exist");
  const std::uint64_t expected = rgbeBytes(width, height);
  std::string error;
  TempFile temp = TempFile::create(std::string(), ".exr.temp", &error);
  if (!temp.ok()) {
    logLine("%s", error);
    return nullptr;
  }
  // Our descriptor is closed first, because the helper opens the file by its path.
  temp.close();
  const ChildStatus status =
      vt::platform::run_child(vtExr2Program_, {"-i", absolutePath(path), "-o", temp.path(), "load"});
  DataBlockRef block;
  if (status.succeeded() && expected > 0) {
    // Only a block of exactly the caller's size is taken: every reader of the image reads
    // 4 × width × height bytes.
    const int fd = ::open(temp.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // fstat looks at the file already open, so the size checked belongs to the file that is read.
    // For 6000 × 4000 pixels it must be exactly 96,000,000 bytes.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == expected) {
      try {
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[expected]);
        std::uint64_t done = 0;
        // A read may return less than asked, so it repeats until the block is full. An early end
        // leaves done short of expected, and no block is made.
        while (done < expected) {
          const ssize_t n = ::read(fd, bytes.get() + done, expected - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          done += static_cast<std::uint64_t>(n);
        }
        if (done == expected) block = std::make_shared<DataBlock>(std::move(bytes), expected);
      } catch (const std::bad_alloc&) {
        block.reset();
      }
    }
    if (fd >= 0) ::close(fd);
  }
  removeTemp(temp);
  return block;
}

// Hands the pixels to the helper in a temporary file. Returns the helper's exit code, 0 being
// success; -5 means no helper program, -6 an unusable image or temporary file, -7 a helper that
// did not exit normally.
int FileUtils::saveExrViaIlm(const DataBlock& image, const QString& outputPath, int width, int height) {
  if (!isExecutableFile(vtExr2Program_)) {
    logLine("%s", "Could not find vt_exr2 program.");
    return -5;
  }
  const std::uint64_t expected = rgbeBytes(width, height);
  // A larger block is accepted, but only the first 4 × width × height bytes are written out.
  if (expected == 0 || image.size() < expected || !image.data()) return -6;
  std::string error;
  TempFile temp = TempFile::create(std::string(), ".exr.temp", &error);
  if (!temp.ok()) {
    logLine("%s", error);
    return -6;
  }
  const bool written = writeAll(temp.fd(), image.data(), expected);
  temp.close();
  int result = -6;
  if (written) {
    const ChildStatus status = vt::platform::run_child(
        vtExr2Program_, {"-i", temp.path(), "-o", absolutePath(outputPath), "-w", std::to_string(width), "-h",
                         std::to_string(height), "save"});
    if (status.outcome == ChildOutcome::Exited) result = status.code;
    else if (status.outcome == ChildOutcome::Missing) result = -5;
    else result = -7;
  }
  removeTemp(temp);
  return result;
}

// Returns the height on success and a negative code on failure, whichever of the two writers the
// preference selects.
int FileUtils::saveAsExr(const DataBlock& image, int width, int height, const QString& outputPath) {
  if (Preferences::standard().stringForKey(QStringLiteral("WriteExrViaMacAPI"), QString()) == QLatin1String("NO")) {
    const int status = saveExrViaIlm(image, outputPath, width, height);
    if (status == 0) return height;
    errno = 0;  // the program reported its own reason
    if (status == -5) return -5;
    // A positive exit code of the helper is turned into -2, since callers would otherwise take it
    // for a height and thus a success.
    return status > 0 ? -2 : status;
  }
  const std::uint64_t rgbe = rgbeBytes(width, height);
  if (rgbe == 0 || image.size() < rgbe || !image.data()) return -2;
  // The file holds the image's radiance itself (mantissa × 2^(E − 136), as the Radiance and
  // floating-point TIFF saves and vt_exr2 write it): no offset, no scale, no clipping, so
  // that opening the file gives back the document. Three floats a pixel, converted a band of
  // rows at a time.
  const std::string path = outputPath.toStdString();
  // Written to a new file beside the target, which replaces the target only once complete:
  // a failed save leaves an existing file as it was.
  errno = 0;
  vt::files_detail::ReplacingFile out(path.c_str());
  // Passes on errno as the opening left it, so that the stream can report why there is no file.
  vt::platform::ExrOutputStream stream(out.file(), path, errno);
  const vt::platform::ExrWriteThreads threads;
  bool written = false;
  try {
    Imf::Header header(width, height);
    for (const char* c : {"R", "G", "B"}) header.channels().insert(c, Imf::Channel(Imf::FLOAT));
    bool converted = false;
    {
      // The inner scope destroys the OutputFile before the commit below: its destructor completes
      // the file by writing the table of line offsets, and committing earlier would put an
      // incomplete file in place.
      Imf::OutputFile file(stream, header);
      const std::size_t rowBytes = 4 * static_cast<std::size_t>(width);
      // The callback converts the rows from y0 on, three floats a pixel, and succeeds only if
      // every row asked for was converted. With width 100 and y0 32 the source starts at byte 400
      // × 32 = 12,800.
      converted = vt::platform::write_rgb_bands<float>(file, width, height, [&](int y0, int rows, float* band) {
        return rgbe2fp(width, rows, 3 * width, 0, 0, image.data() + rowBytes * static_cast<std::size_t>(y0), band) ==
               rows;
      });
    }
    errno = 0;
    // The order matters: commit runs only when all bands were converted and the stream had no
    // error. errno was cleared just before, so a value found later comes from this step.
    written = converted && !stream.failed() && out.commit();
  } catch (const std::bad_alloc&) {
    return -4;
  } catch (const std::exception&) {
  }
  // Exceptions other than lack of memory also end up here, with written still false.
  if (!written) {
    // errno holds the system's reason for the caller's message.
    const int reason = stream.failed() ? stream.error() : (errno ? errno : EIO);
    // The reason was saved beforehand and is put back afterwards, because logging may change
    // errno.
    logLine("Could not save as OpenEXR - %s", path + ": " + std::strerror(reason));
    errno = reason;
    return -3;
  }
  return height;
}

namespace {

// Why `path` is no file to copy metadata from or into, in the system's words.
QString notAFileReason(const QString& path) {
  if (path.isEmpty()) return QStringLiteral("no file named");
  struct stat st {};
  // encodeName gives the bytes the file system uses. When stat succeeds, the path exists but is
  // something else, such as a folder, which is the last case.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0)
    return path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
  return path + QStringLiteral(": not a file");
}

}  // namespace

// Returns ExifTool's exit code, 0 being success; -1 means a path that is no file or a name that
// could not be passed, -5 no ExifTool, -2 a run that did not finish. The reason is written only on
// failure, so a caller's text stays as it was on success.
int FileUtils::copyMetadataFrom(const QString& source, const QString& dest, QString* reasonOut) {
  QString unused;
  // Points at a local string when the caller wants no reason, so the branches below can write to
  // it without testing for null.
  QString* reason = reasonOut ? reasonOut : &unused;
  if (!isFile(source) || !isFile(dest)) {
    *reason = notAFileReason(isFile(source) ? dest : source);
    return -1;
  }
  const QString software = QStringLiteral("-Software=%1").arg(softwareText());
  if (!isExecutableFile(exifToolProgram_)) {
    logLine("Could not find ExifTool program at  %s", exifToolProgram_);
    *reason = QStringLiteral("ExifTool not found");
    return -5;
  }
  // ExifTool gets absolute paths (a leading "-" never reads as an option). The written file
  // keeps its own resolution and its unit (inch): the photo's unit would otherwise turn its
  // dots per inch into a number without unit. ExifTool's report of updated files stays off
  // our standard output; its errors are logged with the file.
  const std::string target = absolutePath(dest);
  bool linkFailed = false;
  // A single dash selects tags to copy and a double dash excludes them, so all EXIF and GPS tags
  // come over except orientation and resolution. The Software tag is set to this program instead
  // of the camera's.
  const vt::platform::ExifToolRun run = vt::platform::exiftool_copy_tags(
      exifToolProgram_, absolutePath(source), target,
      {"-exif:all", "--exif:orientation", "--exif:XResolution", "--exif:YResolution", "--exif:ResolutionUnit",
       "-GPS:all", software.toStdString()},
      &linkFailed);
  if (linkFailed) {
    *reason = QStringLiteral("the photo's name could not be handed to ExifTool");
    return -1;
  }
  const ChildStatus& status = run.status;
  const std::vector<std::string> messages = vt::platform::exiftool_message_lines(run.messages);
  // Messages are logged whatever the exit code, so warnings of a successful copy appear too.
  for (const std::string& line : messages) logLine("%s", "ExifTool, " + target + ": " + line);
  if (status.outcome == ChildOutcome::Exited) {
    if (status.code != 0)
      *reason = messages.empty() ? QStringLiteral("ExifTool ended with status %1").arg(status.code)
                                 : QString::fromStdString(messages.front());
    return status.code;
  }
  if (status.outcome == ChildOutcome::Missing) {
    logLine("Could not find ExifTool program at  %s", exifToolProgram_);
    *reason = QStringLiteral("ExifTool not found");
    return -5;
  }
  *reason = QStringLiteral("ExifTool did not finish");
  return -2;
}

// Takes 8 bytes a pixel of the larger of the output and decoder sizes. With 6000 × 4000 and 6048 ×
// 4024 the second counts, giving 194,697,216 bytes. Returns -1 for unusable sizes.
std::int64_t FileUtils::rawConversionBufferSize(const RawInfo& info) {
  const std::int64_t maxSide = vt::platform::DecodeLimits{}.maxSide;
  const std::int64_t dims[4] = {info[kRawInfoWidth], info[kRawInfoHeight], info[kRawInfoDecoderWidth],
                                info[kRawInfoDecoderHeight]};
  // Each side is limited before the sides are multiplied, which keeps the 64-bit products from
  // overflowing.
  for (std::int64_t d : dims)
    if (d <= 0 || d > maxSide) return -1;
  const std::int64_t bytes = 8 * std::max(dims[0] * dims[1], dims[2] * dims[3]);
  return bytes <= vt::platform::DecodeLimits{}.maxPixelBytes ? bytes : -1;
}

// rawInfo goes in with the picture's sizes already filled in, since they determine the buffer, and
// is passed on to the converter by address. Gives a bitmap of three 16-bit samples, or null.
FileUtils::BitmapRef FileUtils::bmpFromRAW(const QString& path, RawInfo& rawInfo, const QVariantMap& options) {
  // This option is required; the others have defaults, and a type outside 0 to 2 is treated as 0.
  if (!options.contains(QStringLiteral("ConversionType"))) return nullptr;
  int type = options.value(QStringLiteral("ConversionType")).toInt();
  if (type < 0 || type > 2) type = 0;
  RawConvertParams params{};
  params[kRawParamType] = type;
  params[kRawParamColourSpace] = options.value(QStringLiteral("OutputColorSpace"), 1).toInt();
  params[kRawParamTemperature] = options.value(QStringLiteral("Temperature"), 0).toInt();
  params[kRawParamHighlight] = options.value(QStringLiteral("HighlightRecoveryNeeded"), 0).toInt() == 1 ? 1 : 0;
  const bool flipNeeded = options.value(QStringLiteral("FlipNeeded"), 0).toInt() == 1;
  const int threads =
      std::clamp(Preferences::standard().intForKey(QStringLiteral("MaxNumberOfCores"), 0), 0, 32);

  const std::int64_t size = rawConversionBufferSize(rawInfo);
  std::unique_ptr<std::uint8_t[]> buffer;
  // A refused size of -1 and a failed allocation both leave the buffer null and share the message
  // below.
  if (size > 0) buffer.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]());
  if (!buffer) {
    std::fprintf(stderr, "insufficient memory for bmpFromRAW conversionBuf of size %d x d  - %lld\n",
                 rawInfo[kRawInfoDecoderWidth], static_cast<long long>(size));
    std::fflush(stderr);
    return nullptr;
  }
  const QByteArray file = path.toLocal8Bit();
  // A file that does not decode gives no bitmap, never a blank or partial one.
  if (raw_convert(threads, file.constData(), &params, &rawInfo, 0, 0, buffer.get()) < 1) return nullptr;
  int width = rawInfo[kRawInfoWidth];
  int height = rawInfo[kRawInfoHeight];
  // Three samples of two bytes make 6 bytes a pixel. The sizes are read after the conversion and
  // checked against the buffer again, as the copies below read this many bytes.
  const std::int64_t bytes = 6 * static_cast<std::int64_t>(width) * height;
  if (width <= 0 || height <= 0 || bytes > size) return nullptr;

  const int flip = rawInfo[kRawInfoFlip];
  // The turned picture is built in a second buffer and copied back; 6000 × 4000 becomes 4000 ×
  // 6000 with the byte count unchanged. If memory or the rotation fails, the sizes are not swapped
  // and the picture is returned unturned.
  if (flipNeeded && vt::raw_flip_turns_quarter(flip)) {
    const int angle = vt::raw_flip_turn_angle(flip);
    std::unique_ptr<std::uint8_t[]> turned(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(bytes)]);
    if (turned && vt_rotate(angle, width, height, 3, 16, buffer.get(), turned.get()) > 0) {
      std::memcpy(buffer.get(), turned.get(), static_cast<std::size_t>(bytes));
      std::swap(width, height);
    }
  }

  vt::platform::BitmapFormat format;
  format.width = width;
  format.height = height;
  format.bitsPerSample = 16;
  format.samplesPerPixel = 3;
  // Uses the width after a possible swap. Rows are packed without padding, which is what lets the
  // whole picture be copied in one piece at the end.
  format.bytesPerRow = 6 * static_cast<std::int64_t>(width);
  format.bitsPerPixel = 48;
  auto bitmap = std::make_shared<vt::platform::BitmapRep>();
  if (vt::platform::BitmapRep::create(format, bitmap.get()) != vt::platform::kDecodeOk) {
    std::fprintf(stderr, "insufficient memory for bmpFromRAW rawRep of size %d x d\n", width);
    std::fflush(stderr);
    return nullptr;
  }
  std::memcpy(bitmap->data(), buffer.get(), static_cast<std::size_t>(bytes));
  return bitmap;
}

}  // namespace vt::app
