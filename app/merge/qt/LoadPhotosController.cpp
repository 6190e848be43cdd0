/*
 * Gathers the photos of a bracket in a list dialog and checks that they can be merged together.
 * Paths come from the open panel, from a drop on the window or from files handed over before it
 * loads, and collect in selectedFiles_. OK starts checkSourceAndGetInfo, which reads each photo's
 * header, compares it with the others and works in local variables. A problem goes through fail,
 * which shows the alert and clears the results; a complete pass copies the locals to the members
 * at the end. The modal run then ends with 1, or with 0 on Cancel.
 */
#include "app/merge/qt/LoadPhotosController.h"

#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "app/merge/MetaData.h"
#include "app/merge/qt/load_photos_placement.h"
#include "app/merge/qt/merge_file_kind.h"
#include "app/shell/Manip.h"
#include "app/shell/refusal_answer.h"
#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "files/metadata.h"
#include "files/psd_reader.h"
#include "files/raw_convert.h"
#include "files/tiff_reader.h"
#include "files/xmp_reader.h"
#include "foundation/records.h"
#include "foundation/refusals.h"
#include "platform/image_decoder.h"
#include "platform/localized.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "platform/screen.h"
#include "ui_SourceImagesSelection.h"

namespace vt::app {

using vt::platform::localized;
using vt::platform::Preferences;
using vt::platform::Prompts;

namespace {

// The photo's name for the "Could not read" alert, with the system's reason ("Permission
// denied", ...) when the file cannot even be opened.
QString nameWithOpenError(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  // O_NONBLOCK keeps the open from waiting when the path is a named pipe with no writer, and
  // O_CLOEXEC keeps the descriptor out of started programs.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    // An unchanged name tells the callers that the file opens: they compare it with the plain file
    // name to decide whether to ask the reader for a reason.
    return name;
  }
  return name + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(")");
}

// Blocks read from a file are never larger than the file itself nor than this.
constexpr qint64 kMaxBlockBytes = qint64{64} << 20;

// The identification answer of a DNG file made with operations the decoder does not support.
constexpr int kRawDngUnsupported = -1300;

// Checks a block whose offset and length come from the file itself before memory is set aside for
// it. In a file of 1000 bytes, offset 900 with length 100 fits and length 101 does not. A missing
// file has size 0, so nothing fits.
bool blockFits(const QString& path, qint64 offset, qint64 length) {
  const qint64 size = QFileInfo(path).size();
  return offset >= 0 && length > 0 && length <= kMaxBlockBytes && offset + length <= size;
}

// Cuts at the last dot only: a.b.tif gives a.b, a name without a dot stays whole, and .tif gives
// an empty name.
QString baseName(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot > 0 ? name.left(dot) : (dot == 0 ? QString() : name);
}

// The extension keeps its case and comes without the dot, so callers choose how to compare it; a
// name without a dot gives an empty string.
QString extensionOf(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  return dot >= 0 ? name.mid(dot + 1) : QString();
}

// Only the title is localized here; message and informative text are passed on as given, so
// callers translate them first where needed.
int alertOk(const QString& title, const QString& message, const QString& informative = {}) {
  return Prompts::current().alert({localized(title), message, informative, {QStringLiteral("OK")}});
}

// A question with Continue (default) and Cancel: true for Continue.
// The question heads the alert's body (a window title alone is easily missed), the
// details follow it.
bool askContinue(const QString& title, const QString& message) {
  const QString question = localized(title);
  // The answer is the index of the button, so 0 is Continue and any other answer counts as Cancel.
  return Prompts::current().alert({question, question, message,
                                   {localized(QStringLiteral("Continue")), localized(QStringLiteral("Cancel"))}}) == 0;
}

const QString kErrorTitle = QStringLiteral("Error");

// What the platform decoder, which loads a photo of no listed kind (a PNG) for the merge, gives
// at the head of the photo: its size, samples, bits and embedded profile; false when it cannot
// decode it.
bool decoderHeader(const QString& path, vt::platform::ImageHeader* header) {
  return vt::platform::decode_image_header(QFile::encodeName(path).toStdString(), header) == vt::platform::kDecodeOk;
}

}  // namespace

// Turns the raw decoder's numbers into the fractions the record uses. An exposure of 1/250 s
// arrives as 400 and becomes 400/100000. A value of zero or less gets denominator 0, which marks
// it as unknown.
void metadataBufFromRawInfo(const RawInfo& raw, MetadataBuf* record) {
  // The decoder keeps these quantities × 100000 already.
  const auto scaled = [](std::int32_t* num, std::int32_t* den, std::int32_t v) {
    *num = v;
    *den = v > 0 ? 100000 : 0;
  };
  scaled(&record->numExposure, &record->denExposure, raw[kRawInfoExposure]);
  scaled(&record->numAperture, &record->denAperture, raw[kRawInfoFNumber]);
  record->iso = raw[kRawInfoIso];
  scaled(&record->numFocal, &record->denFocal, raw[kRawInfoFocal]);
  record->focal35 = raw[kRawInfoFocal35];
  scaled(&record->numFPX, &record->denFPX, raw[kRawInfoFocalPlaneX]);
  record->fpUnit = raw[kRawInfoFocalPlaneUnit];
  // These copies take as many bytes as the record's field holds, so each source field in the raw
  // info must be at least that long.
  std::memcpy(record->model, raw.v + kRawInfoMakeModel, sizeof record->model);
  std::memcpy(record->date_time, raw.v + kRawInfoDate, sizeof record->date_time);
  std::memcpy(record->lens, raw.v + kRawInfoLens, sizeof record->lens);
  // A text that fills its whole field would arrive without a terminating zero, so the last byte of
  // each is overwritten, at the cost of one character at most.
  record->model[sizeof record->model - 1] = 0;
  record->date_time[sizeof record->date_time - 1] = 0;
  record->lens[sizeof record->lens - 1] = 0;
}

LoadPhotosController::LoadPhotosController() : WindowController(QStringLiteral("SourceImagesSelection")) {}

LoadPhotosController::~LoadPhotosController() = default;

const QStringList& LoadPhotosController::types4OpenPanel() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const QStringList list = mergeFileExtensions();
  return list;
}

// The checks below read the answer as 1 for TIFF, 2 for JPEG, 3 for PSD, above 9 for camera raw
// and 0 for a kind that is not listed.
int LoadPhotosController::determineTypeFichier(const QString& path) { return mergeFileType(path); }

// Looks at each component of the path, not just the file name, because the library is a folder
// further up: /a/Photos.aplibrary/b/c.jpg matches.
bool LoadPhotosController::draggedFromAperture(const QString& path) {
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return std::any_of(parts.begin(), parts.end(), [](const QString& c) { return extensionOf(c) == QLatin1String("aplibrary"); });
}

// Returns the common start of two names, compared with case, or nothing when it is shorter than
// minSeuilLen. IMG_01 and IMG_02 with a minimum of 2 give IMG_0.
std::optional<QString> LoadPhotosController::debutCommun(const QString& a, const QString& b, int minSeuilLen) {
  const int m = static_cast<int>(std::min(a.size(), b.size()));
  int l = 0;
  while (l < m && a[l] == b[l]) ++l;
  if (l >= minSeuilLen) return a.left(l);
  return std::nullopt;
}

// Names the merged document after its photos. IMG_01, IMG_02 and IMG_03 share IMG_0 and give
// IMG_01_2_3; beach and sunset share nothing and give beachAnd1more.
QString LoadPhotosController::composeName(const QStringList& names, bool nameAfterFirst) {
  if (names.isEmpty()) return {};
  std::optional<QString> prefix;
  qsizetype longest = names[0].size();
  for (int i = 1; i < names.size(); ++i) {
    // The first pair sets the prefix and later names can only shorten it. Once it is lost it stays
    // lost, because the other branch needs an existing prefix.
    if (i == 1) prefix = debutCommun(names[0], names[1], 2);
    else if (prefix) prefix = debutCommun(*prefix, names[i], 2);
    longest = std::max(longest, names[i].size());
  }
  QStringList sorted = names;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QString& x, const QString& y) { return x.compare(y, Qt::CaseInsensitive) < 0; });
  // This is the first name in alphabetical order without regard to case, which need not be the
  // first one selected.
  if (nameAfterFirst) return sorted[0];
  const qsizetype n = sorted.size();
  // The joined form is used only while it stays short: at most 7 names, none with more than 7
  // characters after the common start.
  if (prefix && longest <= prefix->size() + 7 && n <= 7) {
    QString name = sorted[0];
    for (qsizetype k = 1; k < n; ++k) name += QStringLiteral("_%1").arg(sorted[k].mid(prefix->size()));
    return name;
  }
  return QStringLiteral("%1And%2more").arg(sorted[0]).arg(n - 1);
}

bool LoadPhotosController::acceptsDrag(const QStringList& paths) {
  // all_of answers true for an empty range, so a drag without paths has to be turned away first.
  if (paths.isEmpty()) return false;
  // The comparison respects case, so an extension is accepted only in a spelling that the list
  // contains.
  return std::all_of(paths.begin(), paths.end(),
                     [](const QString& p) { return types4OpenPanel().contains(extensionOf(p), Qt::CaseSensitive); });
}

// Adds to the end of the list without looking for duplicates, so repeated loads and drops
// accumulate in the order they were made.
void LoadPhotosController::ajouteFichiers(const QStringList& paths) { selectedFiles_ += paths; }

ImageDims LoadPhotosController::imageInfosData() const {
  ImageDims d{};
  d[0] = iMax_;
  d[1] = jMax_;
  d[2] = spp_;
  d[3] = bps_;
  return d;
}

// Clears what a check produces but not selectedFiles_, so after a refusal the person can correct
// the same list and try again.
void LoadPhotosController::resetResults() {
  filePathsAndMeta_.clear();
  composedFileName_.clear();
  needEvInput_ = 0;
  isRaw_ = 0;
  iMax_ = jMax_ = 0;
  spp_ = 0;
  bps_ = 8;
  iccLength_ = 0;
  dpi_ = 0;
  orientation_ = 0;
  profileData_.clear();
  exifInfo_.clear();
  gpsData_.clear();
  iptcData_.clear();
  xmpData_.clear();
  iptcLen_ = xmpLen_ = 0;
}

// Without an installed callback no client is waiting; the test comes first because calling an
// empty std::function throws.
bool LoadPhotosController::clientWaits() const { return automationWaitAction_ && automationWaitAction_() > 0; }

// Shows the alert for a message number, answers a waiting client where tellClient allows it,
// clears the results and returns -1, so the check can leave with return fail(...). An empty or
// single-file list passes tellClient as false, so a client gets no answer in those cases.
int LoadPhotosController::fail(int message, const QString& fileName, bool tellClient, const QString& reason) {
  // The refusal's alert answers a waiting client before it waits on the person.
  ClientAnswer answer(static_cast<const void*>(this));
  RefusalAnswersClient refusal(answer, tellClient && clientWaits());
  switch (message) {
    case 1:
      alertOk(kErrorTitle,
              localized(QStringLiteral("No images selected. Please select image files taken at different exposures after "
                                       "having clicked on the Browse button, or drag-and-drop the files from the Finder. "
                                       "\r\n\r\n")));
      break;
    case 2:
      alertOk(QStringLiteral("Error: only one file selected"),
              localized(QStringLiteral("Loading bracketed photos requires to select at least two photos taken under "
                                       "different exposures.\r\n\r\nIf you rather want to process a single photo, click "
                                       "on Cancel to exit.  Then, open the photo via File > Open and click on Tone "
                                       "Mapping.")));
      break;
    case 3:
      alertOk(kErrorTitle, localized(QStringLiteral("All images should have the same file extension.\r\n\r\n")));
      break;
    case 4:
      alertOk(kErrorTitle, localized(QStringLiteral("Could not read %1\r\n\r\n")).arg(fileName), reason);
      break;
    case 40:  // the DNG variant of message 4
      alertOk(kErrorTitle,
              QStringLiteral("DNG file %1  was created with image processing operations not yet supported by Vantoral. "
                             "\r\n\r\nIf you saved the file with the Embed Fast Load Data option, please either resave "
                             "with Fast Loading disabled, or load your original Raw file. \r\n")
                  .arg(fileName));
      break;
    case 7:
      alertOk(kErrorTitle, localized(QStringLiteral("Images do not have the same number of channels")));
      break;
    case 8:  // the photo that differs, and how, below the message
      alertOk(kErrorTitle, localized(QStringLiteral("Images do not have the same number of bits per channel. ")), reason);
      break;
    default: break;  // 5 and 6 were asked already
  }
  // The questions of 5 and 6 were no refusal: the client is answered here, unless a refusal
  // has answered it.
  if (tellClient && clientWaits()) answer.notSaved();
  // The check sets isRaw_ before it looks at the photos, so a refusal has to clear it again.
  resetResults();
  return -1;
}

// Returns 0 with the result members filled in, or -1 after fail has reported the problem. The
// first problem ends the check, so later photos are not read.
int LoadPhotosController::checkSourceAndGetInfo() {
  resetResults();
  const int n = static_cast<int>(selectedFiles_.size());
  if (n == 0) return fail(1, {}, false);
  if (n == 1) return fail(2, {}, false);

  MetaData metaData;
  SourcePathsAndMeta sources;
  std::vector<MetadataBuf> records;
  QStringList names;
  const QString firstExtension = extensionOf(selectedFiles_[0]);
  // The first photo decides for the whole set, since a photo with another extension is refused in
  // the loop.
  isRaw_ = determineTypeFichier(selectedFiles_[0]) > 9 ? 1 : 0;
  const int isRaw = isRaw_;
  bool apertureAsked = false, sizeAsked = false;
  int firstW = 0, firstH = 0, minW = 0, minH = 0;
  int sharedDpi = 0, sharedIcc = 0, prevSpp = 0, prevBps = 8, orientation0 = 0;
  // Becomes the reason for asking exposure values: 0 when the photos give usable, distinct
  // exposures, 1 when at least one gives none, and 2 or more when exposures are shared.
  int needEv = 0;
  int adobeLength = -1;  // read once per check
  QByteArray profile, gps, iptc, xmp;
  int iptcLen = 0, xmpLen = 0;

  for (int i = 0; i < n; ++i) {
    const QString path = selectedFiles_[i];
    const QString fileName = QFileInfo(path).fileName();
    const QByteArray local = QFile::encodeName(path);
    const int type = determineTypeFichier(path);
    names << baseName(path);
    // Case is ignored here, so .JPG and .jpg can be merged together. The test comes before the
    // file is opened, which makes it the cheapest refusal.
    if (extensionOf(path).compare(firstExtension, Qt::CaseInsensitive) != 0) return fail(3);
    // A TIFF, JPEG or PSD in a colour model or sample layout the merge does not read (CMYK, Lab,
    // LogLuv, 32-bit integers, a PSD that is not RGB, ...) is refused here, with the photo and
    // the model or layout named, before any question: its samples must not be merged as RGB.
    std::string colourModel;
    if ((type == 1 || type == 2 || type == 3) &&
        vt::platform::check_image_colour_model(local.toStdString(), &colourModel) == vt::platform::kDecodeColourModel)
      return fail(4, fileName, true, refusalSentence(colourModel));
    // Float and half-float TIFFs hold HDR images, not exposures: the merge reads 8/16-bit
    // integers only.
    if (type == 1) {
      // A TIFF whose header cannot be read counts as integer here and goes on; its width then
      // stays 0, and the size check below refuses it with the reader's reason.
      ImageFileInfo tiff{};
      const vt::TiffSamples samples = vt::getTiffInfo(local.constData(), &tiff) > 0
                                          ? vt::tiff_samples(tiff[kTiffInfoBits], tiff[kTiffInfoSampleFormat])
                                          : vt::TiffSamples::Integer;
      if (samples == vt::TiffSamples::Float || samples == vt::TiffSamples::HalfFloat)
        return fail(4, fileName, true,
                    refusalSentence(vt::tiff_samples_refusal(tiff[kTiffInfoBits], tiff[kTiffInfoSampleFormat])));
    }
    // A file of no listed kind is merged when the platform decoder, which loads it for the
    // merge, reads it (a PNG); otherwise it fails as an unreadable photo, with the reason.
    vt::platform::ImageHeader decoded;
    if (type == 0 && !decoderHeader(path, &decoded)) {
      const QString name = nameWithOpenError(path);
      // The reader is asked for a reason only if the file opens; otherwise the name already
      // carries the system's error.
      return fail(4, name, true, name == fileName ? unreadablePhotoReason(path, type) : QString());
    }
    sources << path;
    MetadataBuf record{};
    GpsInfo gpsInfo{};
    ImageFileInfo info{};
    // The depth starts at the previous photo's value, and width and height start at 0. A header
    // that cannot be read thus leaves the size at 0 and is caught by the size check, not reported
    // as a different depth.
    int width = 0, height = 0, spp = 0, bps = prevBps, icc = 0, dpi = 0, orient = 0;
    if (type > 9) {
      RawInfo raw{};
      float primaries[12] = {1.0f};
      const int r = vt::get_raw_info(local.constData(), primaries, &raw);
      // This code is negative too, so it must be tested before the general r < 0, which would hide
      // the DNG explanation behind the plain message.
      if (r == kRawDngUnsupported) return fail(40, fileName);
      if (r < 0) return fail(4, fileName, true, unreadablePhotoReason(path, type));
      metadataBufFromRawInfo(raw, &record);
      width = raw[kRawInfoWidth];
      height = raw[kRawInfoHeight];
      // Samples, depth and orientation are set and not read from the photo: raw photos enter the
      // merge as three 16-bit samples, already upright.
      spp = 3;
      bps = 16;
      orient = 1;
      // The raw output is given the bundled Adobe RGB profile: its own length.
      if (adobeLength < 0) {
        std::vector<std::uint8_t> adobe;
        adobeLength = std::max(0, Manip().extract_profile(kBundleProfileAdobeRGB, &adobe));
      }
      icc = adobeLength;
    } else if (type == 0) {
      // No EXIF: the exposure values are asked for. The merge drops an alpha sample.
      width = decoded.width;
      height = decoded.height;
      // RGBA counts as 3 and grey with alpha as 1, so a PNG with alpha passes the channel check
      // beside one without.
      spp = decoded.spp == 4 ? 3 : decoded.spp == 2 ? 1 : decoded.spp;
      bps = decoded.bits;
      icc = static_cast<int>(decoded.icc.size());
    } else {
      ExifInfo exif{};
      // The EXIF reader counts its kinds from 0, hence type - 1: TIFF is 0, JPEG 1 and PSD 2.
      vt::getExifData(local.constData(), type - 1, &exif);
      vt::metadataBufFromExifInfo(&exif, &record, &gpsInfo);
      if (type == 1) {
        if (vt::getTiffInfo(local.constData(), &info) > 0) {
          width = info[0];
          height = info[1];
          bps = info[kTiffInfoBits];
        }
        spp = 3;
        orient = info[kTiffInfoOrientation];
      } else if (type == 2) {
        const int r = vt::infojpg(local.constData(), &info);
        if (r > 0) {
          // A positive answer from infojpg is itself the number of bits per channel.
          bps = r;
          width = info[0];
          height = info[1];
        }
        spp = info[kJpegInfoComponents];
        orient = exif.orientation;
      } else {
        // Here 0 already means success, unlike the TIFF and JPEG calls above, which must answer
        // more than 0.
        if (vt::getPsdInfo(local.constData(), &info) >= 0) {
          width = info[0];
          height = info[1];
          bps = info[kPsdInfoDepth];
        }
        spp = 3;
        orient = info[10];
      }
      icc = info[kInfoIccLength];
      dpi = info[4];
    }
    // Every photo must give a size of at least 1 × 1.
    if (width < 1 || height < 1) {
      const QString name = nameWithOpenError(path);
      // A file that opens but gives no size: the reader's reason below the message.
      return fail(4, name, true, name == fileName ? unreadablePhotoReason(path, type) : QString());
    }

    // One photo without a usable exposure is enough to ask for all the values. The loop still goes
    // on, because the remaining photos have to pass the other checks.
    if (metaData.scanExif({reinterpret_cast<const std::uint8_t*>(&record), sizeof record}) == 0) needEv = 1;
    // Completes the pair begun with the path: sources alternates path and record, the layout the
    // exposure values dialog takes in.
    sources << QByteArray(reinterpret_cast<const char*>(&record), sizeof record);
    records.push_back(record);

    // Only JPEGs are questioned, as previews are the concern, and only once per check however many
    // photos come from the library.
    if (type == 2 && !apertureAsked && draggedFromAperture(path)) {
      apertureAsked = true;
      // The megapixel figure is a whole number rounded down: 1616 × 1080 is 1745280 pixels and
      // reads as 1. The product is formed in 64 bits so that large sizes do not overflow.
      const QString text =
          localized(QStringLiteral(
              "It looks like the photos were dragged from Aperture, which often results in loading previews rather "
              "than the photos at original size. The image received by Vantoral is %1 x %2 i.e. %3 MegaPixels. Please "
              "check whether this is the correct image size.\n\nTo ensure that photos in your Aperture library are "
              "loaded at their original size, go to Aperture's 'File > Export' menu and then load the exported "
              "files in Vantoral."))
              .arg(width)
              .arg(height)
              .arg(static_cast<qint64>(width) * height / 1000000);
      if (!askContinue(QStringLiteral("Selected photos may be low resolution previews. Do you want to continue?"), text))
        return fail(5);
    }

    // The first photo supplies the profile, GPS, IPTC, XMP and orientation for the merged result;
    // later photos are only compared with it.
    if (i == 0) {
      sharedDpi = dpi;
      sharedIcc = icc;
      orientation0 = orient;
      firstW = minW = width;
      firstH = minH = height;
      if (type == 0 && icc > 0) {
        profile = QByteArray(reinterpret_cast<const char*>(decoded.icc.data()), icc);
      } else if (icc > 0 && type <= 9 && blockFits(path, 0, icc)) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(icc) + 1);
        int r = 0;
        if (type == 1) r = vt::tif_profile(local.constData(), buffer.data(), icc + 1);
        else if (type == 2) r = vt::jpg_profile(local.constData(), buffer.data(), icc + 1);
        else r = vt::psd_profile(local.constData(), buffer.data(), icc + 1);
        // The reader is offered one byte more than declared, so its answer is cut back to the
        // declared length.
        if (r > 0) profile = QByteArray(reinterpret_cast<const char*>(buffer.data()), std::min(r, icc));
      }
      gps = QByteArray(reinterpret_cast<const char*>(&gpsInfo), sizeof gpsInfo);
      // IPTC is optional: a missing block, one that does not fit the file or one that fails to
      // read leaves the data empty and the length 0, without refusing the photo.
      if (record.iptc_datalen > 0 && blockFits(path, record.iptc_offset, record.iptc_datalen)) {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(record.iptc_datalen) + 1);
        if (vt::read_iptc(local.constData(), record.iptc_datalen, record.iptc_offset, buffer.data()) > 0) {
          iptcLen = record.iptc_datalen;
          iptc = QByteArray(reinterpret_cast<const char*>(buffer.data()), iptcLen);
        }
      }
      if (record.xmp_datalen > 0 && blockFits(path, record.xmp_offset, record.xmp_datalen)) {
        std::vector<char> buffer(static_cast<std::size_t>(record.xmp_datalen) + 1, 0);
        if (vt::extract_xmp(local.constData(), record.xmp_datalen, record.xmp_offset, buffer.data()) >= 0) {
          xmpLen = record.xmp_datalen;
          xmp = QByteArray(buffer.data(), xmpLen);
          // The added zero ends the text but is not counted, so the XMP data is one byte longer
          // than xmpLen_.
          xmp.append('\0');
        }
      }
    } else {
      // A shared value survives only if every photo has it. After a difference it is 0 and stays
      // 0, because a later photo either equals 0 or resets it.
      if (dpi != sharedDpi) sharedDpi = 0;
      // The comparison is between profile lengths. On a difference only the length drops to 0,
      // while profileData_ keeps the first photo's bytes.
      if (icc != sharedIcc) sharedIcc = 0;
      // Sizes are compared with the first photo, and the question is asked once; agreeing covers
      // later photos of other sizes too.
      if ((width != firstW || height != firstH) && !sizeAsked) {
        sizeAsked = true;
        const QString text =
            localized(QStringLiteral("First image is %1x%2 but image # %3 is %4x%5. If you choose to continue, "
                                     "Vantoral will crop your images to the smallest width and height."))
                .arg(firstW)
                .arg(firstH)
                .arg(i + 1)
                .arg(width)
                .arg(height);
        if (!askContinue(QStringLiteral("Images do not have the same width and height. Do you want to continue?"),
                         text))
          return fail(6);
      }
      if (spp != prevSpp) return fail(7);
      // Any earlier difference has already ended the check, so prevBps is still the first photo's
      // depth, and the refusal can name that photo.
      if (bps != prevBps)
        return fail(8, fileName, true,
                    QString::fromStdString(vt::depth_differs_refusal(
                        fileName.toStdString(), bps, QFileInfo(selectedFiles_[0]).fileName().toStdString(), prevBps)) +
                        QLatin1Char('.'));
      // The two minimums are kept separately: 6000 × 4000 and 5990 × 4010 give a crop of 5990 ×
      // 4000, which neither photo has.
      minW = std::min(minW, width);
      minH = std::min(minH, height);
    }
    prevSpp = spp;
    prevBps = bps;
  }

  QByteArray exifInfo;
  // Runs only if every photo has a usable exposure. Otherwise exifInfo stays empty and the reason
  // stays 1.
  if (needEv == 0) {
    int duplicates = 0;
    for (int h = 0; h + 1 < n; ++h) {
      const MetadataBuf& a = records[h];
      for (int k = h + 1; k < n; ++k) {
        const MetadataBuf& b = records[k];
        // Exposure, aperture and ISO must all agree, and the fractions are compared as stored, so
        // 1/60 and 10/600 count as different.
        if (a.numExposure == b.numExposure && a.denExposure == b.denExposure && a.numAperture == b.numAperture &&
            a.denAperture == b.denAperture && a.iso == b.iso) {
          ++duplicates;
          // A photo counts once, however many later ones match it. Exposures A, A, B give 1
          // duplicate and reason 2; A, A, A give 2 duplicates and reason 3.
          break;
        }
      }
    }
    if (duplicates > 0) needEv = duplicates + 1;
    std::vector<float> ev(n);
    std::vector<int> order(n);
    for (int k = 0; k < n; ++k) vt::relativeEVfromExifBuf(&records[k], &ev[k]);
    vt::fClassementCroissant(n, ev.data(), order.data());
    // The photo in the middle of the exposure ranking lends its EXIF to the result: entry 1 of
    // three photos, entry 2 of four or five.
    const MetadataBuf& median = records[order[n / 2]];
    exifInfo = QByteArray(reinterpret_cast<const char*>(&median), sizeof median);
  }

  // From here nothing can fail, so the members are filled in together and callers never see half a
  // result.
  isRaw_ = isRaw;
  needEvInput_ = needEv;
  spp_ = prevSpp;
  bps_ = prevBps;
  iMax_ = minW;
  jMax_ = minH;
  iccLength_ = sharedIcc;
  dpi_ = sharedDpi;
  orientation_ = orientation0;
  profileData_ = profile;
  exifInfo_ = exifInfo;
  gpsData_ = gps;
  iptcLen_ = iptcLen;
  iptcData_ = iptc;
  xmpLen_ = xmpLen;
  xmpData_ = xmp;
  composedFileName_ =
      composeName(names, Preferences::standard().intForKey(QStringLiteral("DocumentNameRoot"), 0) == 1);
  filePathsAndMeta_ = sources;
  return 0;
}

// ------------------------------------------------------------------------------- the dialog

QWidget* LoadPhotosController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  // ui_ is empty until this runs, which is why methods that can be called earlier test it first.
  ui_ = std::make_unique<Ui::SourceImagesSelection>();
  ui_->setupUi(window);
  return window;
}

void LoadPhotosController::windowDidLoad() {
  QWidget* w = window();
  const QVariantMap settings = Preferences::standard().dictionaryForKey(QStringLiteral("LoadSettings"));
  ui_->chkShowHDR->setChecked(settings.contains(QStringLiteral("ShowHDR")) &&
                              settings.value(QStringLiteral("ShowHDR")).toInt() == 1);
  w->setAcceptDrops(true);
  // The window is a plain QWidget, so its drag and drop events reach this controller only through
  // the event filter.
  w->installEventFilter(this);
  ui_->tblFileList->setColumnCount(1);
  auto* header = new QTableWidgetItem(localized(QStringLiteral("File")));
  header->setData(Qt::UserRole, QStringLiteral("listedFileName"));
  ui_->tblFileList->setHorizontalHeaderItem(0, header);
  ui_->btnRemove->setEnabled(false);
  // Return loads photos at first; afficheListeFichiers passes the default to OK once the list
  // holds two files.
  ui_->btnLoad->setDefault(true);
  ui_->btnOK->setDefault(false);
  connect(ui_->btnLoad, &QPushButton::clicked, this, [this] { loadImages(); });
  connect(ui_->btnRemove, &QPushButton::clicked, this, [this] { removeImages(); });
  connect(ui_->btnOK, &QPushButton::clicked, this, [this] { stuurOK(); });
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { kiesCancel(); });
  connect(ui_->tblFileList, &QTableWidget::itemSelectionChanged, this,
          [this] { ui_->btnRemove->setEnabled(!ui_->tblFileList->selectedItems().isEmpty()); });

  // Placement (the window's own `center`): bottom-left coordinates of the main screen. The
  // corner is the frame's (title bar included), as the window manager will draw it: the
  // corner stored when the window closes is its frame's, and a bare move() before the window
  // is framed would put the inner area there, one title bar lower than the frame stored.
  w->adjustSize();
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRectF mainScreen(screen ? QPointF(screen->geometry().topLeft()) : QPointF(),
                          vt::platform::mainScreenFrame().size());
  const QRectF frame = vt::platform::toBottomLeft(QRectF(vt::platform::frameOf(w)), mainScreen);
  const QPointF topLeft =
      loadPhotosTopLeft(vt::platform::mainScreenVisibleFrame(), frame,
                        Preferences::standard().arrayForKey(QStringLiteral("TopLeftLoadPhotosWindow")));
  // In bottom-left coordinates a rectangle starts at its lower edge, so the height is taken off
  // the top: a top at 900 with a height of 300 starts at 600. The result is then turned back into
  // Qt's top-left coordinates.
  const QRectF placed = vt::platform::toTopLeft(
      QRectF(topLeft.x(), topLeft.y() - frame.height(), frame.width(), frame.height()), mainScreen);
  vt::platform::moveWindowFrame(w, placed.topLeft().toPoint());

  // Files handed over before the window existed are added last, once the table has its column and
  // the buttons are connected.
  if (!draggedFilesToApp_.isEmpty()) {
    ajouteFichiers(draggedFilesToApp_);
    afficheListeFichiers();
  }
}

void LoadPhotosController::afficheListeFichiers() {
  // The list of paths can grow before there is a window; the table is then filled when the window
  // loads.
  if (!ui_) return;
  QTableWidget* table = ui_->tblFileList;
  table->clearSelection();
  table->setRowCount(static_cast<int>(selectedFiles_.size()));
  for (int row = 0; row < selectedFiles_.size(); ++row) {
    auto* item = new QTableWidgetItem(QFileInfo(selectedFiles_[row]).fileName());
    // Leaving out the editable flag keeps the names from being changed in the table.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    table->setItem(row, 0, item);
  }
  if (selectedFiles_.size() > 1) {
    ui_->btnLoad->setDefault(false);
    ui_->btnOK->setDefault(true);
  }
}

void LoadPhotosController::loadImages() {
  Preferences& prefs = Preferences::standard();
  vt::platform::OpenPanelRequest request;
  request.title = localized(QStringLiteral("Load photos taken under different exposure settings"));
  request.prompt = localized(QStringLiteral("Load"));
  request.fileTypes = types4OpenPanel();
  request.allowsMultipleSelection = true;
  // With OpenDirectoryDefault at 1 the request names no directory; otherwise the panel starts from
  // the last stored location.
  if (prefs.intForKey(QStringLiteral("OpenDirectoryDefault"), 0) != 1)
    request.directory = prefs.stringForKey(QStringLiteral("LastSourceDirectory"), QString());
  const std::optional<QStringList> files = Prompts::current().openPanel(request);
  // Cancelling the panel leaves the list and the stored location as they were.
  if (!files || files->isEmpty()) return;
  prefs.setString(QStringLiteral("LastSourceDirectory"), files->first());
  prefs.synchronize();
  ajouteFichiers(*files);
  afficheListeFichiers();
}

void LoadPhotosController::removeImages() {
  if (!ui_) return;
  QTableWidget* table = ui_->tblFileList;
  const QModelIndexList selected = table->selectionModel()->selectedRows();
  if (selected.isEmpty()) return;
  QStringList kept;
  // Table rows and selectedFiles_ share their indexes, so the unselected rows are the paths to
  // keep. The selection must be read before it is cleared and the table shrinks.
  for (int row = 0; row < selectedFiles_.size(); ++row)
    if (!table->selectionModel()->isRowSelected(row, QModelIndex())) kept << selectedFiles_[row];
  selectedFiles_ = kept;
  table->clearSelection();
  table->setRowCount(static_cast<int>(selectedFiles_.size()));
  for (int row = 0; row < selectedFiles_.size(); ++row)
    table->setItem(row, 0, new QTableWidgetItem(QFileInfo(selectedFiles_[row]).fileName()));
}

// OK and Cancel are hidden as well as disabled, while Load and Remove stay visible. The window
// must be loaded, since ui_ is used directly.
void LoadPhotosController::setButtonsEnabled(bool on) {
  for (QPushButton* b : {ui_->btnLoad, ui_->btnRemove, ui_->btnOK, ui_->btnCancel}) b->setEnabled(on);
  ui_->btnOK->setVisible(on);
  ui_->btnCancel->setVisible(on);
}

void LoadPhotosController::stuurOK() {
  // The buttons stay off while the check and its alerts run, so a second click cannot start
  // another check.
  setButtonsEnabled(false);
  Preferences& prefs = Preferences::standard();
  // The HDR choice is stored before the check, so it is remembered even when the photos are
  // refused.
  prefs.setDictionary(QStringLiteral("LoadSettings"),
                      {{QStringLiteral("ShowHDR"), ui_->chkShowHDR->isChecked() ? 1 : 0}});
  prefs.synchronize();
  if (checkSourceAndGetInfo() < 0) {
    setButtonsEnabled(true);
    // setButtonsEnabled has just switched Remove on regardless of the selection, so its own rule
    // is applied again.
    ui_->btnRemove->setEnabled(!ui_->tblFileList->selectedItems().isEmpty());
    return;
  }
  // Reached only after a full check, so a modal result of 1 means that the result members are
  // filled in.
  Prompts::current().stopModal(1);
}

void LoadPhotosController::kiesCancel() { Prompts::current().stopModal(0); }

bool LoadPhotosController::eventFilter(QObject* watched, QEvent* event) {
  if (ui_ && watched == window()) {
    if (event->type() == QEvent::DragEnter) {
      auto* e = static_cast<QDragEnterEvent*>(event);
      QStringList paths;
      if (e->mimeData()->hasUrls())
        for (const QUrl& url : e->mimeData()->urls())
          if (url.isLocalFile()) paths << url.toLocalFile();
      // Equal counts mean that every dragged URL is a local file; a single web address refuses the
      // whole drag.
      const bool ok = e->mimeData()->hasUrls() && paths.size() == e->mimeData()->urls().size() && acceptsDrag(paths);
      // A link is preferred and a copy is the fallback. If the source offers neither, the drag is
      // refused, so a move is never proposed.
      if (ok && (e->possibleActions() & Qt::LinkAction)) {
        e->setDropAction(Qt::LinkAction);
        e->accept();
      } else if (ok && (e->possibleActions() & Qt::CopyAction)) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      // True ends the handling here, so the window itself does not process the event and cannot
      // overrule the answer.
      return true;
    }
    if (event->type() == QEvent::Drop) {
      auto* e = static_cast<QDropEvent*>(event);
      QStringList paths;
      for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
      if (!paths.isEmpty()) {
        // The extensions are not tested again, as that was settled when the drag entered; the
        // paths join those already listed.
        ajouteFichiers(paths);
        afficheListeFichiers();
      }
      e->acceptProposedAction();
      return true;
    }
  }
  // Events for other objects, other kinds of event and those that arrive before ui_ exists go to
  // the base class.
  return WindowController::eventFilter(watched, event);
}

}  // namespace vt::app
