// The "Load Bracketed Photos" dialog and the source check of a merge: the chosen photos
// must be at least two, of one extension, one channel count and one depth (different sizes
// only after asking); the check reads their sizes and exposure data and the first photo's
// ICC, GPS, IPTC and XMP blocks, judges whether their exposure values are known, picks the
// photo of median exposure and composes the merged document's name. The check runs without
// the window for the automation.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <memory>

#include "app/shell/MergeLauncher.h"
#include "files/metadata.h"
#include "files/raw_convert.h"
#include "platform/window_controller.h"

class QPushButton;
class QCheckBox;
class QTableWidget;

namespace Ui {
class SourceImagesSelection;
}

namespace vt::app {

// A photo's record from the camera-raw information: exposure, f-number, focal length and
// focal-plane resolution over 100000, ISO, 35 mm focal length, resolution unit, texts.
void metadataBufFromRawInfo(const RawInfo& raw, MetadataBuf* record);

class LoadPhotosController : public vt::platform::WindowController, public PhotoSelection {
  Q_OBJECT
 public:
  LoadPhotosController();
  ~LoadPhotosController() override;

  // The delegate's `automationWaitAction`: failures 3 to 8 tell a waiting client while it is
  // above 0. Without it nobody waits.
  void setAutomationWaitAction(std::function<int()> f) { automationWaitAction_ = std::move(f); }

  // PhotoSelection.
  vt::platform::WindowController& windowController() override { return *this; }
  void setDraggedFilesToApp(const QStringList& paths) override { draggedFilesToApp_ = paths; }
  void ajouteFichiers(const QStringList& paths) override;
  int checkSourceAndGetInfo() override;
  SourcePathsAndMeta sourcePathsAndMeta() const override { return filePathsAndMeta_; }
  void setFilePathsAndMeta(const SourcePathsAndMeta& s) override { filePathsAndMeta_ = s; }
  int needEvInput() const override { return needEvInput_; }
  int isRaw() const override { return isRaw_; }
  int dpi() const override { return dpi_; }
  int orientation() const override { return orientation_; }
  int iccLength() const override { return iccLength_; }
  QByteArray profileData() const override { return profileData_; }
  QByteArray exifInfo() const override { return exifInfo_; }
  QByteArray gpsData() const override { return gpsData_; }
  int iptcLen() const override { return iptcLen_; }
  QByteArray iptcData() const override { return iptcData_; }
  int xmpLen() const override { return xmpLen_; }
  QByteArray xmpData() const override { return xmpData_; }
  QString composedFileName() const override { return composedFileName_; }
  void setComposedFileName(const QString& s) { composedFileName_ = s; }
  ImageDims imageInfosData() const override;

  const QStringList& selectedFiles() const { return selectedFiles_; }
  static const QStringList& types4OpenPanel();
  static int determineTypeFichier(const QString& path);
  static bool draggedFromAperture(const QString& path);
  // The common prefix of a and b when it is at least minSeuilLen characters long.
  static std::optional<QString> debutCommun(const QString& a, const QString& b, int minSeuilLen);
  // The merged document's name from the photos' base names (in list order).
  static QString composeName(const QStringList& baseNames, bool nameAfterFirst);

  // A drag is accepted only when every file has one of types4OpenPanel's extensions.
  static bool acceptsDrag(const QStringList& paths);

  // Actions.
  void afficheListeFichiers();
  void loadImages();
  void removeImages();
  void stuurOK();
  void kiesCancel();

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void resetResults();
  // `reason` (when given) is shown below the message.
  int fail(int message, const QString& fileName = {}, bool tellClient = true, const QString& reason = {});
  // Whether a client waits for the request this selection serves.
  bool clientWaits() const;
  void setButtonsEnabled(bool on);

  std::unique_ptr<Ui::SourceImagesSelection> ui_;
  std::function<int()> automationWaitAction_;
  QStringList selectedFiles_;
  QStringList draggedFilesToApp_;
  SourcePathsAndMeta filePathsAndMeta_;
  QString composedFileName_;
  int needEvInput_ = 0;
  int isRaw_ = 0;
  int iMax_ = 0, jMax_ = 0;
  int spp_ = 0, bps_ = 8;
  int iccLength_ = 0;
  int dpi_ = 0;
  int orientation_ = 0;
  QByteArray profileData_, exifInfo_, gpsData_, iptcData_, xmpData_;
  int iptcLen_ = 0, xmpLen_ = 0;
};

}  // namespace vt::app
