#include "app/shell/DocumentSaving.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/shell/FileUtils.h"
#include "app/shell/VTWindowController.h"
#include "app/shell/open_with.h"
#include "files/exif_reader.h"
#include "files/image_records.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "files/radiance.h"
#include "files/replacing_file.h"
#include "files/tiff_writer.h"
#include "files/xmp_reader.h"
#include "files/xmp_writer.h"
#include "foundation/rgbe.h"
#include "platform/exiftool.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/resources.h"
#include "platform/temp_files.h"

namespace vt::app {

using vt::platform::localized;
using vt::platform::Preferences;
using vt::platform::Prompts;

namespace {

// ExifTool copies every tag of the old file, but those that describe its former pixels (the
// EXIF image size and the thumbnail of IFD1), then the new file's own tags back over them.
void keepTags(const QString& old, const QString& fresh) {
  const std::string program = FileUtils().exifToolProgram();
  const std::string target = QFileInfo(fresh).absoluteFilePath().toStdString();
  const vt::platform::ExifToolRun run = vt::platform::exiftool_copy_tags(
      program, QFileInfo(old).absoluteFilePath().toStdString(), target,
      {"-all:all", "--ExifIFD:ExifImageWidth", "--ExifIFD:ExifImageHeight", "--IFD1:all", "-tagsfromfile", "@",
       "-all:all"});
  if (run.status.outcome == vt::platform::ChildOutcome::Missing || program.empty())
    std::fprintf(stderr, "Could not find ExifTool program at  %s\n", program.c_str());
  for (const std::string& line : vt::platform::exiftool_message_lines(run.messages))
    std::fprintf(stderr, "%s\n", ("ExifTool, " + target + ": " + line).c_str());
}

// Copies the finished file `from` over `to` through a file beside `to`, so that `to` is
// replaced only once the copy is complete (keeping its permissions). False on any failure;
// `to` is then as it was.
bool replaceWith(const QString& from, const QString& to) {
  QFile in(from);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const QByteArray target = QFile::encodeName(to);
  vt::files_detail::ReplacingFile out(target.constData());
  if (!out.file()) return false;
  char buffer[1 << 16];
  for (;;) {
    const qint64 n = in.read(buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), out.file()) != static_cast<std::size_t>(n)) return false;
  }
  return out.commit();
}

SavingServices defaultServices() {
  SavingServices s;
  s.saveAsExr = [](const DataBlock& image, int width, int height, const QString& path) {
    return FileUtils().saveAsExr(image, width, height, path);
  };
  s.copyMetadata = [](const QString& source, const QString& dest) { FileUtils().copyMetadataFrom(source, dest); };
  s.isWritable = [](const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; };
  s.keepTagsOf = [](const QString& old, const QString& fresh) { keepTags(old, fresh); };
  s.openWith = [](const QString& application, const QString& file) { return startApplication(application, file); };
  return s;
}

// The localised format with each "%@" and "%d" filled in order from `args`; the translation
// is never handed to a printf-style formatter.
QString fillFormat(const QString& format, const QStringList& args) {
  const QString text = localized(format);
  QString out;
  qsizetype next = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '@' || text[i + 1] == 'd') && next < args.size()) {
      out += args[next++];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

void errorAlert(const QString& message) {
  Prompts::current().alert({localized(QStringLiteral("Error")), message, QString(), {localized(QStringLiteral("OK"))}});
}

// A failed save's alert text followed by the system's reason (the errno value the writer
// left), when there is one.
QString withReason(const QString& message, int error) {
  if (error == 0) return message;
  return message + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(")");
}

// The name typed in the save panel with the chosen format's extension. An extension typed
// for the same format (in any case; ".tiff" and ".jpeg" too) gives way to it instead of
// being doubled ("a.exr" stays "a.exr", "b.HDR" becomes "b.hdr").
QString withFormatExtension(const QString& typed, const QString& extension) {
  const QString suffix = QFileInfo(typed).suffix().toLower();
  const bool same = suffix == extension || (extension == QLatin1String("tif") && suffix == QLatin1String("tiff")) ||
                    (extension == QLatin1String("jpg") && suffix == QLatin1String("jpeg"));
  const QString stem = same ? typed.left(typed.size() - suffix.size() - 1) : typed;
  return stem + QLatin1Char('.') + extension;
}

// The replace prompt and the read-only check of an existing file; false ends the command.
// A symbolic link under the name is asked about too, even one that leads nowhere.
bool confirmReplace(const QString& path) {
  const QFileInfo info(path);
  if ((!info.exists() && !info.isSymLink()) || info.isDir()) return true;
  const int answer = Prompts::current().alert(
      {fillFormat(QStringLiteral("%@ already exists. Do you want to replace it?"), {info.fileName()}),
       fillFormat(QStringLiteral("A file or folder with the same name already exists in %@. Replacing it will "
                                 "overwrite its current contents."),
                  {QFileInfo(info.absolutePath()).fileName()}),
       QString(),
       {localized(QStringLiteral("Replace")), localized(QStringLiteral("Cancel"))}});
  if (answer != 0) return false;
  // A pipe or a device (itself or at the end of a link) is never written over.
  if (info.exists() && !info.isFile()) {
    errorAlert(fillFormat(QStringLiteral("%@ is not a regular file.  Cannot save over it."), {info.fileName()}));
    return false;
  }
  if (info.exists() && !savingServices().isWritable(path)) {
    errorAlert(fillFormat(QStringLiteral("File %@ is read-only.  Cannot resave file."), {info.fileName()}));
    return false;
  }
  return true;
}

// Writing the document's own file again asks nothing, but a read-only file is not written.
bool confirmResave(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists() || savingServices().isWritable(path)) return true;
  errorAlert(fillFormat(QStringLiteral("File %@ is read-only.  Cannot resave file."), {info.fileName()}));
  return false;
}

// A data block's bytes copied into a fixed record (zero when absent or short).
template <typename Record>
Record recordFrom(const MyDocument::DataBlockRef& block) {
  Record r;
  std::memset(&r, 0, sizeof r);
  if (block && block->data()) std::memcpy(&r, block->data(), std::min(sizeof r, block->size()));
  return r;
}

const std::uint8_t* bytesOf(const MyDocument::DataBlockRef& block) {
  return block && block->size() > 0 ? block->data() : nullptr;
}

// The metadata records every writer takes from the document (lengths bounded by the blocks).
struct WriterRecords {
  vt::MetadataBuf meta;
  vt::GpsInfo gps;
  const std::uint8_t* iptc = nullptr;
  int iptcLength = 0;
  const char* xmp = nullptr;
  int xmpLength = 0;
};
WriterRecords writerRecords(const MyDocument& doc) {
  WriterRecords r;
  r.meta = recordFrom<vt::MetadataBuf>(doc.exifInfo());
  r.gps = recordFrom<vt::GpsInfo>(doc.gpsData());
  r.iptc = bytesOf(doc.iptcData());
  if (r.iptc) r.iptcLength = std::min<int>(doc.iptcLength(), static_cast<int>(doc.iptcData()->size()));
  r.xmp = reinterpret_cast<const char*>(bytesOf(doc.xmpFinalData()));
  if (r.xmp) r.xmpLength = std::min<int>(doc.xmpFinalLength(), static_cast<int>(doc.xmpFinalData()->size()));
  return r;
}

// The colour space of the document's ICC profile (get_profile_name's code, -1 without one)
// and its name text.
int profileKind(const MyDocument& doc, char (&name)[33]) {
  std::memset(name, 0, sizeof name);
  if (doc.iccLength() <= 0 || !doc.profileData() || doc.profileData()->size() == 0) return -1;
  const int kind = vt::get_profile_name(std::min<int>(doc.iccLength(), static_cast<int>(doc.profileData()->size())),
                                        doc.profileData()->data(), name);
  if (kind < 0) name[0] = '\0';
  return kind;
}

// Opens the saved file in the program chosen in the save panel and records the choice.
void openSavedFile(VTWindowController* wc, int result, const QString& path, int appIndex, bool hdr) {
  Preferences& prefs = Preferences::standard();
  const QString checkKey = hdr ? QStringLiteral("checkOpenSavedHdrImage") : QStringLiteral("checkOpenSavedImage");
  const QString appKey = hdr ? QStringLiteral("appForOpeningSavedHdrImage") : QStringLiteral("appForOpeningSavedImage");
  QString flag = QStringLiteral("NO");
  if (result >= 1) {
    const std::optional<QStringList> apps = wc ? wc->appPathsForOpeningSavedImage() : std::nullopt;
    if (QFileInfo::exists(path) && apps) {
      if (appIndex >= 0 && appIndex < apps->size() && applicationExists(apps->at(appIndex))) {
        if (savingServices().openWith(apps->at(appIndex), path)) prefs.setString(appKey, apps->at(appIndex));
      }
      flag = QStringLiteral("YES");
    }
  }
  prefs.setString(checkKey, flag);
  prefs.synchronize();
}

// The file's settings packet as text ending in a NUL, as the XMP reader wants it.
std::vector<char> settingsPacket(const MyDocument& doc) {
  const MyDocument::DataBlockRef& block = doc.xmpFinalData() ? doc.xmpFinalData() : doc.xmpOrigData();
  std::vector<char> text;
  if (!block || block->size() == 0) return text;
  text.assign(block->data(), block->data() + block->size());
  if (text.back() != '\0') text.push_back('\0');
  return text;
}

int packetMethod(std::vector<char>& packet) {
  if (packet.empty() || packet.size() > static_cast<std::size_t>(INT32_MAX)) return 0;
  return vt::get_settings_from_xmp(vt::kXmpReadMethod, static_cast<int>(packet.size()), packet.data(), nullptr,
                                   nullptr);
}

}  // namespace

SavingServices& savingServices() {
  static SavingServices services = defaultServices();
  return services;
}

void resetSavingServices() { savingServices() = defaultServices(); }

QStringList hdrSaveFormats() {
  return {QStringLiteral("Radiance RGBE (.hdr)"), QStringLiteral("OpenEXR (.exr)"),
          QStringLiteral("Floating Point TIFF (.tif)")};
}

int defaultHdrSaveFormat() {
  const int v = Preferences::standard().intForKey(QStringLiteral("DefaultSaveFileFormatHDR"), 0);
  return v >= 0 && v <= 2 ? v : 0;
}

int jpegSaveQuality() {
  const int q = Preferences::standard().intForKey(QStringLiteral("GeneralQuality"), 100);
  return q >= 20 && q <= 100 ? q : 100;
}

int metadataSourceIndex(int pathCount, const DataBlock* ordered) {
  if (pathCount < 2 || !ordered || ordered->size() < sizeof(std::int32_t)) return 0;
  const std::size_t count = ordered->size() / sizeof(std::int32_t);
  std::int32_t k = 0;
  std::memcpy(&k, ordered->data() + (count / 2) * sizeof(std::int32_t), sizeof k);
  return k >= 0 && k < pathCount ? k : 0;
}

QString settingsFilePath(const QString& chosen) {
  const QFileInfo info(chosen);
  const QString suffix = info.suffix();
  if (suffix.isEmpty()) return chosen + QStringLiteral(".xmp");
  return chosen.left(chosen.size() - suffix.size()) + QStringLiteral("xmp");
}

bool saveDocumentAs(MyDocument& doc, const SavedFile* again) {
  if (doc.isHdrType()) return saveHDR(doc, again);
  if (!doc.imageDataLDR()) return false;
  const int finalTouch = doc.hasWinCtrl(QStringLiteral("FinalTouch"));
  if (finalTouch >= 0) {
    vt::platform::WindowController* ft = doc.windowControllers()[static_cast<std::size_t>(finalTouch)];
    ft->close();
    doc.removeWindowController(ft);
    ft->deleteLater();
  }
  auto* wc = dynamic_cast<VTWindowController*>(doc.vtController());
  if (!wc) return false;
  const vt::platform::BitmapRep& bitmap = *doc.imageDataLDR();
  Preferences& prefs = Preferences::standard();

  const bool sixteen = bitmap.bitsPerSample() == 16;
  const QStringList formats = sixteen ? QStringList{QStringLiteral("TIFF 16-bit"), QStringLiteral("TIFF 8-bit"),
                                                    QStringLiteral("JPEG")}
                                      : QStringList{QStringLiteral("JPEG"), QStringLiteral("TIFF")};
  const QString formatKey = sixteen ? QStringLiteral("LastSaveFormat16bit") : QStringLiteral("LastSaveFormat8bit");
  const int fallback = sixteen ? 2 : 0;
  const int defaultIndex = prefs.exists(formatKey) ? prefs.intForKey(formatKey, fallback) : fallback;

  int formatIndex = again ? again->formatIndex : -1, appIndex = -1;
  const std::optional<QString> chosen =
      again ? std::optional<QString>(again->path)
            : wc->showSavePanel(formats, defaultIndex, &formatIndex, 0, &appIndex);
  if (!chosen || formatIndex < 0 || formatIndex >= formats.size()) return false;
  const bool tiff = formats[formatIndex].left(4) == QStringLiteral("TIFF");
  const QString path = again ? again->path : withFormatExtension(*chosen, tiff ? QStringLiteral("tif") : QStringLiteral("jpg"));
  if (!(again ? confirmResave(path) : confirmReplace(path))) return false;
  const QString folder = QFileInfo(path).absolutePath();
  if (!savingServices().isWritable(folder)) {
    errorAlert(fillFormat(QStringLiteral("Folder %@ is read-only.  Cannot save file in this folder."),
                          {QFileInfo(folder).fileName()}));
    return false;
  }

  // The keyword of the preferences goes into the IPTC data once per document.
  const QString keyword = prefs.stringForKey(QStringLiteral("TagKeyword"), QString());
  if (!keyword.isEmpty() && doc.keywordAdded_ == 0) {
    QByteArray text;
    for (QChar c : keyword) text.append(c.unicode() < 128 ? static_cast<char>(c.unicode()) : '?');
    const int oldLength = doc.iptcData() ? doc.iptcLength() : 0;
    const std::size_t size = static_cast<std::size_t>(oldLength) + static_cast<std::size_t>(text.size()) + 5 +
                             (oldLength == 0 ? 7 : 0);
    auto block = std::make_shared<DataBlock>(std::make_unique<std::uint8_t[]>(size), size);
    const int r = vt::add_iptc_keyword(oldLength, bytesOf(doc.iptcData()), static_cast<int>(text.size()),
                                       reinterpret_cast<const std::uint8_t*>(text.constData()), block->data());
    if (r > 0) {
      doc.setIptcData(block);
      doc.setIptcLength(static_cast<int>(size));
      ++doc.keywordAdded_;
    }
  }

  int bits = bitmap.bitsPerSample();
  std::int64_t rowLength = bitmap.bytesPerRow();
  int from16 = 0;
  if (sixteen && formatIndex >= 1) {
    bits = 8;
    from16 = 1;
    rowLength = bitmap.bytesPerRow() / 2;
  }
  if (doc.dpi() <= 71) doc.setDPI(300);

  vt::ImageWriteSpec spec{};
  spec[vt::kSpecWidth] = bitmap.width();
  spec[vt::kSpecHeight] = bitmap.height();
  spec[vt::kSpecSpp] = bitmap.samplesPerPixel();
  spec[vt::kSpecBits] = bits;
  spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = doc.dpi();
  const std::uint8_t* profile = bytesOf(doc.profileData());
  spec[vt::kSpecIccLength] = profile ? std::min<int>(doc.iccLength(), static_cast<int>(doc.profileData()->size())) : 0;
  spec[vt::kSpecFrom16] = from16;
  spec[vt::kSpecOrientation] = doc.orientation();

  int method = 0;
  vt::MethodSettings settings{};
  if (doc.isResult() == DocumentOrigin::kToneMapped) {
    method = prefs.intForKey(QStringLiteral("PreviousProcessingMethod"), 0);
    if (method > 0) {
      const QByteArray stored = prefs.dataForKey(QStringLiteral("PreviousSettingsMethod%1").arg(method));
      if (stored.size() == static_cast<qsizetype>(sizeof settings)) std::memcpy(&settings, stored.constData(), sizeof settings);
    } else {
      method = 0;
    }
  }
  const WriterRecords rec = writerRecords(doc);
  // Saving over the document's own file keeps every tag that file held: the new image is
  // written to a private temporary file, receives the old file's tags with its own over
  // them, and only then replaces the old file.
  const bool inPlace = !doc.fileName().isEmpty() && QFileInfo(path).isFile() && QFileInfo(path) == QFileInfo(doc.fileName());
  vt::platform::TempFile staging;
  if (inPlace) {
    std::string reason;
    staging = vt::platform::TempFile::create(std::string(), tiff ? ".tif" : ".jpg", &reason);
    if (!staging.ok()) {
      errorAlert(withReason(fillFormat(QStringLiteral("Error when trying to save file %@ \r\nError code: %d"),
                                       {path, QString::number(-6)}),
                            errno));
      return false;
    }
    staging.close();
  }
  const QString writePath = inPlace ? QString::fromStdString(staging.path()) : path;
  const QByteArray nativePath = QFile::encodeName(writePath);
  const int quality = again ? again->jpegQuality : jpegSaveQuality();

  int result = 0;
  errno = 0;
  if (tiff) {
    result = vt::buf2tif(bitmap.data(), &spec, static_cast<int>(rowLength), profile, &rec.meta, &rec.gps,
                         rec.iptcLength, rec.iptc, method, &settings, rec.xmpLength, rec.xmp, nativePath.constData());
  } else {
    result = vt::VTwritejpg(nativePath.constData(), quality, &spec, static_cast<int>(rowLength), profile,
                            &rec.meta, &rec.gps, rec.iptcLength, rec.iptc, method, &settings, bitmap.data());
  }
  int saveError = result < 0 ? errno : 0;

  if (result > 0 && !doc.sourceFilePaths().isEmpty()) {
    const int k = metadataSourceIndex(static_cast<int>(doc.sourceFilePaths().size()), doc.orderedPhotosArr().get());
    // A photo saved over itself keeps its tags below: there is no other photo to copy from.
    const QString& source = doc.sourceFilePaths()[k];
    if (QFileInfo(source) != QFileInfo(path)) savingServices().copyMetadata(source, writePath);
  }
  if (inPlace) {
    if (result > 0) {
      savingServices().keepTagsOf(path, writePath);
      errno = 0;
      if (!replaceWith(writePath, path)) {
        saveError = errno ? errno : EIO;
        result = -3;
      }
    }
    staging.remove();
  }
  const bool saved = result > 0;
  // A failed write leaves the document's name, unsaved state and the remembered folder and
  // format as they were, so that closing still asks to save.
  if (saved) {
    doc.setFileName(path);
    wc->refreshTitle();  // the window's title names the saved file
    doc.updateChangeCount(2);
    prefs.setString(QStringLiteral("LastSaveDirectory"), folder);
    prefs.setInt(formatKey, formatIndex);
  }
  if (saved) doc.lastSave_ = {path, formatIndex, quality, false, doc.fileName()};
  if (!again) openSavedFile(wc, result, path, appIndex, false);
  if (result < 0) {
    errorAlert(withReason(fillFormat(QStringLiteral("Error when trying to save file %@ \r\nError code: %d"),
                                     {path, QString::number(result)}),
                          saveError));
  }
  return saved;
}

bool saveHDR(MyDocument& doc, const SavedFile* again) {
  if (!doc.imageDataHDR()) return false;
  const int viewer = doc.hasHDRViewer();
  if (viewer >= 0) doc.removeHDRViewer(viewer);
  auto* wc = dynamic_cast<VTWindowController*>(doc.vtController());
  if (!wc) return false;
  const QStringList formats = hdrSaveFormats();
  int formatIndex = again ? again->formatIndex : -1, appIndex = -1;
  const std::optional<QString> chosen =
      again ? std::optional<QString>(again->path)
            : wc->showSavePanel(formats, defaultHdrSaveFormat(), &formatIndex, 0, &appIndex);
  if (!chosen || formatIndex < 0 || formatIndex > 2) return false;
  static const char* const kExtensions[] = {"hdr", "exr", "tif"};
  const QString path = again ? again->path : withFormatExtension(*chosen, QString::fromLatin1(kExtensions[formatIndex]));
  if (!(again ? confirmResave(path) : confirmReplace(path))) return false;

  const int w = doc.wImage(), h = doc.hImage();
  const DataBlock& image = *doc.imageDataHDR();
  const QByteArray nativePath = QFile::encodeName(path);
  int result = 0;
  errno = 0;
  if (w <= 0 || h <= 0 || image.size() < std::uint64_t{4} * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h)) {
    result = -1;  // a block smaller than the document's size is never read past its end
  } else if (formatIndex == 1) {
    result = savingServices().saveAsExr(image, w, h, path);
    if (result > 0) doc.setFileType(DocumentTypeName::kOpenEXR);
  } else if (formatIndex == 2) {
    // The note about the size of such files came when this format was chosen.
    const int answer = again ? 0 : Prompts::current().alert(
        {localized(QStringLiteral("Note")),
         localized(QStringLiteral("You have chosen to save as 32-bit Floating Point TIFF. Please note that this format "
                                  "creates particularly large files. Unless you are sure you need 32-bit TIFFs, we "
                                  "recommend saving 32-bit HDR images as Radiance (.hdr) or OpenEXR (.exr).\r\n\r\n")),
         QString(),
         {localized(QStringLiteral("Save")), localized(QStringLiteral("Cancel"))},
         wc->window()});
    if (answer == 0) {
      vt::ImageWriteSpec spec{};
      spec[vt::kSpecWidth] = w;
      spec[vt::kSpecHeight] = h;
      spec[vt::kSpecSpp] = 3;
      spec[vt::kSpecBits] = 32;
      spec[vt::kSpecDpiX] = spec[vt::kSpecDpiY] = 300;
      QByteArray linear;
      // The linear form of an sRGB, Adobe RGB or ProPhoto profile; none for any other.
      char name[33];
      const int kind = profileKind(doc, name);
      const char* resource = kind == 4 ? "sRGBLinear" : kind == 9 ? "AdobeRGBLinear" : kind == 12 ? "ProPhotoRGBLinear" : nullptr;
      if (resource) {
        QFile file(QString::fromStdString(vt::platform::resources_directory()) + "/" + resource + ".icc");
        if (file.size() > 100 && file.size() < (std::int64_t{1} << 26) && file.open(QIODevice::ReadOnly)) {
          const QByteArray bytes = file.readAll();
          if (bytes.size() == file.size()) linear = bytes;
        }
      }
      spec[vt::kSpecIccLength] = static_cast<int>(linear.size());
      const WriterRecords rec = writerRecords(doc);
      // The normalised floats are made a band of rows at a time as the file is written.
      result = vt::rgbe2tif(image.data(), 1, &spec,
                            linear.isEmpty() ? nullptr : reinterpret_cast<const std::uint8_t*>(linear.constData()),
                            &rec.meta, &rec.gps, rec.iptcLength, rec.iptc, 0, nullptr, rec.xmpLength, rec.xmp,
                            nativePath.constData());
      if (result > 0) doc.setFileType(DocumentTypeName::kTIFF);
    }
  } else {
    const vt::MetadataBuf meta = recordFrom<vt::MetadataBuf>(doc.exifInfo());
    char name[33];
    profileKind(doc, name);
    result = vt::vt_io_rgbe_write(nativePath.constData(), w, h, &meta, name, image.data());
  }
  const int saveError = result < 0 ? errno : 0;
  // The image in memory is now in a file: closing no longer asks to save it, and the
  // document carries the file's name and type (the window's title follows).
  if (result > 0) {
    doc.updateChangeCount(2);
    doc.setFileName(path);
    if (formatIndex == 0) doc.setFileType(DocumentTypeName::kRadianceRGBE);
    wc->refreshTitle();
    doc.lastSave_ = {path, formatIndex, 100, true, doc.fileName()};
  }
  if (!again) openSavedFile(wc, result, path, appIndex, true);
  if (result < 0) {
    errorAlert(withReason(
        fillFormat(QStringLiteral("Could not save file %@ \r\nError code: %d"), {path, QString::number(result)}),
        saveError));
  }
  return result > 0;
}

bool hasEmbeddedSettings(const MyDocument& doc) {
  std::vector<char> packet = settingsPacket(doc);
  const int method = packetMethod(packet);
  return method == 1 || method == 2 || method == 3 || method == 10 || method == 11 || method == 15;
}

void saveTMSettings(MyDocument& doc) {
  std::vector<char> packet = settingsPacket(doc);
  if (packet.empty()) return;
  const int method = packetMethod(packet);
  vt::MethodSettings settings{};
  QString name;
  if ((method >= 1 && method <= 3) || (method >= 10 && method <= 12) || method == 15) {
    vt::get_settings_from_xmp(method, static_cast<int>(packet.size()), packet.data(), nullptr, &settings);
    name = method < 10 ? QStringLiteral("ToneMappingSettings.xmp") : QStringLiteral("FusionSettings.xmp");
  } else {
    return;
  }
  if (!doc.fileName().isEmpty()) name = settingsFilePath(QFileInfo(doc.fileName()).fileName());

  static QString lastFolder;  // the panel opens where it was last used
  vt::platform::SavePanelRequest request;
  request.title = localized(QStringLiteral("Save image settings as a Preset"));
  request.directory = lastFolder;
  request.nameFieldValue = name;
  const vt::platform::SavePanelAnswer answer = Prompts::current().savePanel(request);
  if (!answer.ok || answer.path.isEmpty()) return;
  const QString path = settingsFilePath(answer.path);
  lastFolder = QFileInfo(path).absolutePath();
  const int result = vt::write_xmp(QFile::encodeName(path).constData(), method, &settings);
  if (result < 0) {
    errorAlert(fillFormat(QStringLiteral("Could not save file %@ \r\nError code: %d"), {path, QString::number(result)}));
  }
}

}  // namespace vt::app
