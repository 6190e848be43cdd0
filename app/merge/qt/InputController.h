// The "Setting of Exposure Values" dialog: one row per photo, brightest first, with a
// thumbnail, the file name, an editable exposure value and, when exposures are shared, a
// summary of each photo's EXIF exposure. It estimates the values from the photos'
// brightness, preselects the matching spacing, and rebuilds SourcePathsAndMeta in its row
// order with each record carrying only the accepted value.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "app/shell/MergeLauncher.h"
#include "files/metadata.h"
#include "files/raw_convert.h"
#include "platform/bitmap_rep.h"
#include "platform/window_controller.h"

namespace Ui {
class InputWindow;
}

namespace vt::app {

class InputController : public vt::platform::WindowController, public ExposureValuesInput {
  Q_OBJECT
 public:
  // Column widths of the table (the "exif" column's width decides how much the window
  // narrows when it is removed).
  static constexpr int kVignetteWidth = 70;
  static constexpr int kNomficWidth = 160;
  static constexpr int kExposureValueWidth = 90;
  static constexpr int kExifWidth = 210;

  InputController();
  ~InputController() override;

  // ExposureValuesInput.
  vt::platform::WindowController& windowController() override { return *this; }
  void setNeedEvReason(int reason) override { needEvReason_ = reason; }
  bool separateSrc(const SourcePathsAndMeta& s) override;
  SourcePathsAndMeta reconstructedSrc(int flag) override;

  static QString windowTitleForDocumentDisplayName(const QString& name);
  static int determineTypeFichier(const QString& path);
  // The embedded JPEG thumbnail of a photo, or nullptr.
  static std::unique_ptr<vt::platform::BitmapRep> getThumbnailRep(const QString& path, int type);
  // Fills a record (and for TIFF and JPEG the GPS block) from the photo's metadata.
  static void retrieveExif(MetadataBuf* record, GpsInfo* gps, const QString& path, int type);
  // A preview of a camera-raw photo that fits 60 × 60, or nullptr.
  static std::unique_ptr<vt::platform::BitmapRep> bmpPreviewFromRAW(const QString& path, int type, RawInfo* info);
  static std::unique_ptr<vt::platform::BitmapRep> bmpFromPSD(const QString& path);

  // State, in row order once the window has loaded.
  int hasThumb() const { return hasThumb_; }
  int rowCount() const { return static_cast<int>(dieBitmapen_.size()); }
  const QStringList& nomArr() const { return nomArr_; }
  const std::vector<float>& evArr() const { return evArr_; }
  const std::vector<float>& estimates() const { return estimates_; }
  const vt::platform::BitmapRep* vignette(int row) const { return vignetteArr_.at(row).get(); }
  const QStringList& exifSummaries() const { return exifTexts_; }

  void changeEVSpacing(int item);
  void stuurOK();
  void kiesCancel();

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void fillTable();

  std::unique_ptr<Ui::InputWindow> ui_;
  int needEvReason_ = 0;
  int hasThumb_ = 0;
  std::vector<std::unique_ptr<vt::platform::BitmapRep>> dieBitmapen_;
  std::vector<std::unique_ptr<vt::platform::BitmapRep>> vignetteArr_;
  std::vector<QByteArray> exifExpoArr_;
  QStringList exifTexts_;
  QStringList nomArr_;
  std::vector<float> evArr_;
  std::vector<float> estimates_;
  bool filling_ = false;
};

}  // namespace vt::app
