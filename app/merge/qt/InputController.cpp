/*
 * Runs a dialog that lists a set of photos with an exposure value for each and lets the user
 * correct those values. separateSrc must run first: it turns the mixed list of paths and metadata
 * into parallel arrays of names, bitmaps and records. windowDidLoad then estimates the exposures,
 * puts every array into the estimated order and fills the table. From then on an index means a
 * table row in all the arrays, and cell edits or a new spacing change only evArr_. The modal
 * session ends with 1 for OK or 0 for Cancel, and reconstructedSrc joins names and values again
 * for the caller.
 */
#include "app/merge/qt/InputController.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cstring>

#include "app/merge/MetaData.h"
#include "app/merge/qt/LoadPhotosController.h"
#include "app/merge/qt/exposure_values.h"
#include "app/merge/qt/merge_file_kind.h"
#include "app/shell/Manip.h"
#include "files/exif_reader.h"
#include "files/jpeg.h"
#include "files/psd_reader.h"
#include "merge/exposure_estimation.h"
#include "platform/image_decoder.h"
#include "platform/localized.h"
#include "platform/preferences.h"
#include "platform/prompts.h"
#include "ui_InputWindow.h"

namespace vt::app {

using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;
using vt::platform::localized;
using vt::platform::Prompts;

namespace {

// Blocks read whole from a photo (a thumbnail, a file parsed for its EXIF data) are never
// larger than this.
constexpr qint64 kMaxReadBytes = qint64{64} << 20;

// The values index the header arrays in windowDidLoad, so both must keep the same order. kExif has
// to stay last: that column can be removed, and the other indexes must remain valid afterwards.
enum Column { kVignette = 0, kNomfic = 1, kExposureValue = 2, kExif = 3 };

// What the table shows of a bitmap: 8-bit samples (high bytes of 16-bit ones), RGB or grey.
QImage displayImage(const BitmapRep& b) {
  const int s = b.samplesPerPixel();
  if (b.width() < 1 || b.height() < 1 || (b.bitsPerSample() != 8 && b.bitsPerSample() != 16)) return {};
  QImage image(b.width(), b.height(), QImage::Format_RGB888);
  // With one or two samples per pixel both offsets are 0, so the grey sample is repeated in red,
  // green and blue and a second sample is ignored.
  const int g = s >= 3 ? 1 : 0, bl = s >= 3 ? 2 : 0;
  for (int y = 0; y < b.height(); ++y) {
    const std::uint8_t* row = b.row(y);
    uchar* out = image.scanLine(y);
    for (int x = 0; x < b.width(); ++x) {
      const auto at = [&](int k) -> uchar {
        const std::int64_t i = std::int64_t{x} * s + k;
        if (b.bitsPerSample() == 8) return row[i];
        // memcpy reads the 16-bit sample in native byte order without needing an aligned address;
        // 0x1234 is shown as 0x12.
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        return static_cast<uchar>(v >> 8);
      };
      out[3 * x] = at(0);
      out[3 * x + 1] = at(g);
      out[3 * x + 2] = at(bl);
    }
  }
  return image;
}

// Gives the whole block or an empty array, never a part: 200 bytes asked at offset 900 of a
// 1000-byte file yield nothing.
QByteArray readBlock(const QString& path, qint64 offset, qint64 length) {
  QFile file(path);
  if (offset < 0 || length < 1 || length > kMaxReadBytes || !file.open(QIODevice::ReadOnly)) return {};
  if (offset + length > file.size() || !file.seek(offset)) return {};
  QByteArray data = file.read(length);
  return data.size() == length ? data : QByteArray();
}

}  // namespace

InputController::InputController() : WindowController(QStringLiteral("InputWindow")) {}

InputController::~InputController() = default;

QString InputController::windowTitleForDocumentDisplayName(const QString&) {
  return localized(QStringLiteral("Setting of Exposure Values"));
}

int InputController::determineTypeFichier(const QString& path) { return mergeFileType(path); }

// The type selects the reader: 1 and 2 go to getExifData as 0 and 1, other types below 10 are
// parsed from the file's bytes, and 10 and up are handled as RAW. Only the first branch fills gps.
// A file that can't be opened or recognised leaves the record untouched, so callers must pass a
// zeroed one.
void InputController::retrieveExif(MetadataBuf* record, GpsInfo* gps, const QString& path, int type) {
  const QByteArray local = QFile::encodeName(path);
  if (type == 1 || type == 2) {
    ExifInfo exif{};
    vt::getExifData(local.constData(), type - 1, &exif);
    vt::metadataBufFromExifInfo(&exif, record, gps);
  } else if (type < 10) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return;
    // Metadata lying beyond the first 64 MiB of a larger file is not seen.
    const QByteArray contents = file.read(std::min(file.size(), kMaxReadBytes));
    *record = MetaData().getMetaData(
        {reinterpret_cast<const std::uint8_t*>(contents.constData()), static_cast<std::size_t>(contents.size())});
  } else {
    RawInfo raw{};
    float primaries[12] = {1.0f};
    if (vt::get_raw_info(local.constData(), primaries, &raw) < 0) return;
    metadataBufFromRawInfo(raw, record);
    // Set after the general conversion so that the thumbnail position reported by the RAW reader
    // is the one that stands.
    record->thumb_offset = raw[kRawInfoThumbOffset];
    record->thumb_datalen = raw[kRawInfoThumbLength];
  }
}

// Returns the JPEG thumbnail embedded in the photo, or null when there is none that can be used;
// separateSrc then takes a slower route to an image.
std::unique_ptr<BitmapRep> InputController::getThumbnailRep(const QString& path, int type) {
  MetadataBuf record{};
  GpsInfo gps{};
  retrieveExif(&record, &gps, path, type);
  // The minimum length also keeps the marker tests below, at the first two and last two bytes,
  // inside the block.
  if (record.thumb_offset < 1 || record.thumb_datalen < 33) return nullptr;
  // A declared length that passes the end of the file means no thumbnail.
  const QByteArray data = readBlock(path, record.thumb_offset, record.thumb_datalen);
  if (data.isEmpty()) return nullptr;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
  const int length = static_cast<int>(data.size());
  if (bytes[0] != 0xFF || bytes[1] != 0xD8) return nullptr;
  // A JPEG starts with FF D8 and ends with FF D9. Some blocks have padding after the end marker,
  // so one found at index 99 or later is accepted too; a block under 101 bytes must end exactly on
  // the marker.
  if (!(bytes[length - 2] == 0xFF && bytes[length - 1] == 0xD9)) {
    bool found = false;
    for (int i = 99; i + 1 < length && !found; ++i) found = bytes[i] == 0xFF && bytes[i + 1] == 0xD9;
    if (length < 101 || !found) return nullptr;
  }
  int width = 0, height = 0, components = 0;
  // The first call, without a buffer, only obtains the dimensions needed to allocate the bitmap;
  // the second call decodes into it.
  if (vt::vtread_jpg_thumbnail(bytes, length, 1, &width, &height, &components, nullptr) < 1) return nullptr;
  if (components != 1 && components != 3) return nullptr;
  BitmapFormat format = packed8BitFormat(width, height, components);
  format.colorSpaceName = Manip().csNameFromSpp(components);
  auto bitmap = std::make_unique<BitmapRep>();
  if (BitmapRep::create(format, bitmap.get(), nullptr, kMaxReadBytes * 4) != vt::platform::kDecodeOk) return nullptr;
  if (vt::vtread_jpg_thumbnail(bytes, length, 0, &width, &height, &components, bitmap->data()) < 1) return nullptr;
  return bitmap;
}

std::unique_ptr<BitmapRep> InputController::bmpPreviewFromRAW(const QString& path, int, RawInfo* info) {
  const QByteArray local = QFile::encodeName(path);
  float primaries[12] = {1.0f};
  if (vt::get_raw_info(local.constData(), primaries, info) < 0) return nullptr;
  const int w = (*info)[kRawInfoWidth], h = (*info)[kRawInfoHeight];
  if (w <= 9 || h <= 9) return nullptr;
  // The preview's width and height overwrite the samples and bits slots of info before the
  // conversion, so those slots no longer describe the photo itself.
  const auto [pw, ph] = rawPreviewSize(w, h);
  (*info)[kRawInfoSpp] = pw;
  (*info)[kRawInfoBits] = ph;
  const BitmapFormat format = packed8BitFormat(pw, ph, 3);
  auto bitmap = std::make_unique<BitmapRep>();
  if (BitmapRep::create(format, bitmap.get()) != vt::platform::kDecodeOk) return nullptr;
  RawConvertParams params{};
  params[kRawParamType] = kRawConvertPreview;
  params[kRawParamColourSpace] = kColorSpaceAdobeRGB;
  params[kRawParamTemperature] = 0;
  params[kRawParamHighlight] = 0;
  // The preview is packed 8-bit RGB, hence three bytes per pixel in a row: a width of 300 gives
  // 900.
  vt::raw_convert(vt::platform::engineThreadCount(), local.constData(), &params, info, pw * 3, 0, bitmap->data());
  return bitmap;
}

std::unique_ptr<BitmapRep> InputController::bmpFromPSD(const QString& path) {
  ImageFileInfo info{};
  if (vt::getPsdInfo(QFile::encodeName(path).constData(), &info) < 1) return nullptr;
  return Manip().readPSD(path.toStdString(), &info);
}

// Loads one image per photo, trying the embedded thumbnail first and otherwise a reader that suits
// the type. The fields are assigned only after the loop, so one unreadable photo leaves them all
// empty and the result false.
bool InputController::separateSrc(const SourcePathsAndMeta& s) {
  std::vector<std::unique_ptr<BitmapRep>> bitmaps;
  std::vector<QByteArray> records;
  QStringList names;
  int thumbs = 0;
  bool read = true;
  // Even positions hold paths and odd ones the metadata of the path before. If the last path has
  // no metadata, there is one record fewer than there are names, which windowDidLoad allows for.
  for (int i = 0; i < s.size(); i += 2) {
    const QString path = s[i].toString();
    if (i + 1 < s.size()) records.push_back(s[i + 1].toByteArray());
    names << path;
    const int type = determineTypeFichier(path);
    std::unique_ptr<BitmapRep> image = getThumbnailRep(path, type);
    if (image) {
      ++thumbs;
    } else if (type == 3) {
      image = bmpFromPSD(path);
    } else if (type > 9) {
      RawInfo info{};
      image = bmpPreviewFromRAW(path, type, &info);
      if (image) ++thumbs;
    } else {
      vt::platform::DecodedImage decoded;
      if (vt::platform::decode_image_file(path.toStdString(), &decoded) == vt::platform::kDecodeOk) {
        // Must be worked out before decoded is moved from on the next line.
        const bool alpha = decoded.spp == 2 || decoded.spp == 4;
        image = std::make_unique<BitmapRep>(BitmapRep::fromDecoded(std::move(decoded), alpha, false));
      }
    }
    if (image && type >= 1 && type <= 3 && (image->samplesPerPixel() == 4 || image->samplesPerPixel() == 2)) {
      // If no copy without alpha can be made, the original image is kept.
      if (auto copy = withoutAlpha(*image)) image = std::move(copy);
    }
    if (!image) {
      Prompts::current().alert({localized(QStringLiteral("Error")),
                                localized(QStringLiteral("Could not load file: ")) + QFileInfo(path).fileName(),
                                unreadablePhotoReason(path, type),
                                {QStringLiteral("OK")}});
      // Nothing of the set is kept: the dialog opens without rows and cannot end with OK.
      bitmaps.clear();
      records.clear();
      names.clear();
      thumbs = 0;
      read = false;
      break;
    }
    bitmaps.push_back(std::move(image));
  }
  nomArr_ = names;
  dieBitmapen_ = std::move(bitmaps);
  exifExpoArr_ = std::move(records);
  hasThumb_ = thumbs;
  return read;
}

// Both arrays are in row order by now, so each name meets the value shown beside it.
SourcePathsAndMeta InputController::reconstructedSrc(int) { return reconstructedSources(nomArr_, evArr_); }

QWidget* InputController::makeWindow() {
  auto* window = new QWidget(nullptr, Qt::Dialog);
  ui_ = std::make_unique<Ui::InputWindow>();
  ui_->setupUi(window);
  window->setWindowTitle(windowTitleForDocumentDisplayName(QString()));
  return window;
}

// The order of the steps matters: brightness codes and thumbnails are made in load order, the
// estimate supplies the row order, and only then are the arrays rearranged and shown.
void InputController::windowDidLoad() {
  QWidget* w = window();
  const int n = rowCount();
  QTableWidget* table = ui_->tblEV;
  table->setColumnCount(4);
  const char* ids[4] = {"vignette", "nomfic", "exposureValue", "exif"};
  const char* titles[4] = {"", "File", "E.V.", "Exif"};
  const int widths[4] = {kVignetteWidth, kNomficWidth, kExposureValueWidth, kExifWidth};
  for (int c = 0; c < 4; ++c) {
    auto* header = new QTableWidgetItem(localized(QString::fromLatin1(titles[c])));
    // The untranslated id is kept with the header because the visible title depends on the
    // language.
    header->setData(Qt::UserRole, QString::fromLatin1(ids[c]));
    table->setHorizontalHeaderItem(c, header);
    table->setColumnWidth(c, widths[c]);
  }
  w->resize(kVignetteWidth + kNomficWidth + kExposureValueWidth + kExifWidth + 70, 420);

  // 1. Texts.
  if (needEvReason_ >= 2) {
    ui_->txtIntro->setText(localized(evIntroText(needEvReason_)));
    ui_->txtInstructions->setText(localized(QStringLiteral(
        "If the exposures do differ, please adjust the Exposure Values (E.V.) listed in the right column. To do "
        "this, either:")));
  }
  // 2. The "exif" column.
  exifTexts_.clear();
  // The Exif column appears only if every photo has a record; otherwise texts and rows could not
  // be matched.
  if (needEvReason_ >= 2 && static_cast<int>(exifExpoArr_.size()) == n) {
    for (const QByteArray& block : exifExpoArr_) {
      MetadataBuf r{};
      // The block may differ in size from the struct: a short one leaves the remaining fields
      // zero, a long one is cut off.
      std::memcpy(&r, block.constData(), std::min<std::size_t>(sizeof r, block.size()));
      exifTexts_ << exposureSummary(r);
    }
  } else {
    // The width must be read before the column goes. For a removed width of 150, the name column
    // gains 40 and the window shrinks by 100.
    const int removed = table->columnWidth(kExif);
    table->removeColumn(kExif);
    table->setColumnWidth(kNomfic, table->columnWidth(kNomfic) + removed / 3 - 10);
    w->resize(w->width() - removed * 2 / 3, w->height());
  }

  // 3. Brightness codes.
  std::vector<const BitmapRep*> views;
  for (const auto& b : dieBitmapen_) views.push_back(b.get());
  std::vector<int> codes = brightnessCodes(views);

  // 4. Thumbnails.
  std::vector<std::unique_ptr<BitmapRep>> vignettes;
  for (const auto& b : dieBitmapen_)
    vignettes.push_back(hasThumb_ > 0 ? std::make_unique<BitmapRep>(*b) : thumbnail60(*b));

  // 5. Estimate, 6. row order.
  std::vector<float> estimates(n, 0.0f);
  std::vector<int> order(n);
  for (int k = 0; k < n; ++k) order[k] = k;
  // On success guess_ev has replaced the brightness codes by photo indexes: codes of 2, 0, 1 put
  // the third photo in the first row. Any other result keeps the load order. The estimates are not
  // rearranged below, as they are taken to be in row order already.
  if (n > 0 && vt::guess_ev(1, n, codes.data(), estimates.data(), 0.0f) == n) {
    for (int k = 0; k < n; ++k) order[k] = codes[k];
  }
  std::vector<std::unique_ptr<BitmapRep>> bitmaps(n), thumbs(n);
  QStringList names, texts;
  std::vector<QByteArray> records;
  for (int k = 0; k < n; ++k) {
    const int p = order[k];
    // Moving empties the old slot, so each index may occur only once in the order.
    bitmaps[k] = std::move(dieBitmapen_[p]);
    thumbs[k] = std::move(vignettes[p]);
    names << nomArr_[p];
    if (p < static_cast<int>(exifExpoArr_.size())) records.push_back(exifExpoArr_[p]);
    if (p < exifTexts_.size()) texts << exifTexts_[p];
  }
  dieBitmapen_ = std::move(bitmaps);
  vignetteArr_ = std::move(thumbs);
  nomArr_ = names;
  exifExpoArr_ = records;
  exifTexts_ = texts;
  estimates_ = estimates;

  // 7. Exposure values, 8. spacing.
  evArr_.clear();
  for (float v : estimates) evArr_.push_back(snapEV(v));
  ui_->cmbEV->clear();
  ui_->cmbEV->addItems(evSpacingItems());
  // The spacing is chosen from the raw estimates, not the snapped values. Setting the index in
  // code does not emit activated, so the estimated values are not replaced by even steps.
  ui_->cmbEV->setCurrentIndex(evSpacingItemFor(estimates));

  fillTable();
  connect(ui_->cmbEV, &QComboBox::activated, this, [this](int item) { changeEVSpacing(item); });
  connect(table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Ignores changes made by fillTable itself and edits outside the value column.
    if (filling_ || item->column() != kExposureValue || item->row() >= static_cast<int>(evArr_.size())) return;
    bool ok = false;
    const float v = item->data(Qt::EditRole).toString().toFloat(&ok);
    // Text that is not a number counts as 0.
    evArr_[item->row()] = ok ? v : 0.0f;
  });
  connect(ui_->btnOK, &QPushButton::clicked, this, [this] { stuurOK(); });
  connect(ui_->btnCancel, &QPushButton::clicked, this, [this] { kiesCancel(); });
  ui_->btnOK->setEnabled(n >= 2);
}

void InputController::fillTable() {
  // Setting items emits itemChanged; the flag stops that handler from writing the displayed text
  // back into evArr_.
  filling_ = true;
  QTableWidget* table = ui_->tblEV;
  const int n = rowCount();
  table->setRowCount(n);
  // After the Exif column is removed the count is 3, which is not above kExif, so no items are
  // made for it.
  const bool exif = table->columnCount() > kExif;
  for (int row = 0; row < n; ++row) {
    auto* vignette = new QTableWidgetItem;
    if (vignetteArr_[row]) vignette->setData(Qt::DecorationRole, QPixmap::fromImage(displayImage(*vignetteArr_[row])));
    vignette->setFlags(Qt::ItemIsEnabled);
    vignette->setTextAlignment(Qt::AlignTop | Qt::AlignHCenter);
    table->setItem(row, kVignette, vignette);
    auto* name = new QTableWidgetItem(QFileInfo(nomArr_[row]).fileName());
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    table->setItem(row, kNomfic, name);
    // The cell shows at most six significant digits, while evArr_ keeps the full value until the
    // cell is edited.
    auto* ev = new QTableWidgetItem(QString::number(evArr_[row], 'g', 6));
    ev->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    table->setItem(row, kExposureValue, ev);
    if (exif) {
      auto* text = new QTableWidgetItem(row < exifTexts_.size() ? exifTexts_[row] : QString());
      text->setFlags(Qt::ItemIsEnabled);
      table->setItem(row, kExif, text);
    }
    table->setRowHeight(row, 64);
  }
  filling_ = false;
}

// Replaces all values, including those typed by hand, but leaves the row order alone. It also
// works before the window exists, when there is no table to refresh.
void InputController::changeEVSpacing(int item) {
  evArr_ = uniformEVs(rowCount(), evSpacingOfItem(item));
  if (ui_) fillTable();
}

void InputController::stuurOK() {
  // Repeats the condition that enables the OK button, so fewer than two photos can't end the
  // dialog with 1 by another route.
  if (rowCount() < 2) return;
  Prompts::current().stopModal(1);
}

void InputController::kiesCancel() { Prompts::current().stopModal(0); }

}  // namespace vt::app
