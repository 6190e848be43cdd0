// The "RAW Processing Options" dialog of a single camera raw file opened as a document: white
// balance (with the quick-view sheet), output colour space, aberration and noise reduction,
// and pseudo exposures for fusion. OK converts the file on a thread the controller owns while
// the dialog shows its progress; the conversion ends the dialog's modal run from the main
// thread. loadSingleRawFile is the document's reader of raw files.
#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

#include "app/merge/qt/raw_conversion.h"
#include "platform/window_controller.h"

namespace Ui {
class RawProcessing;
}

namespace vt::app {

class MyDocument;
class WhiteBalanceControls;

class RawController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  RawController();
  ~RawController() override;  // waits for a conversion still going

  void setFilePath(const QString& path) { filePath_ = path; }
  void setRawInfoData(const RawInfo& info) { rawInfoData_ = info; }
  static QString windowTitleForDocumentDisplayName(const QString& name);

  // Actions.
  void clickOK();
  void clickCancel();
  void changeNR();
  void setPreviewRaw();

  // What the conversion left (main thread, after the modal run).
  const SingleRawResult& result() const { return result_; }
  const std::shared_ptr<platform::BitmapRep>& rawProcessedRep() const { return result_.bitmap; }
  int exposureCount() const { return result_.exposureCount; }
  int nbProc() const { return nbProc_; }
  int valTemperature() const;
  WhiteBalanceControls& whiteBalance() { return *wb_; }
  Ui::RawProcessing& ui() { return *ui_; }
  // True once the conversion has handed over (or failed) and the modal run was ended.
  bool conversionEnded() const { return ended_; }

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void runRawConversion(SingleRawJob job);
  void endRawConversion(SingleRawResult result);
  void showProgress(const QString& text);

  QString filePath_;
  RawInfo rawInfoData_{};
  int nbProc_ = 1;
  SingleRawResult result_;
  std::unique_ptr<Ui::RawProcessing> ui_;
  WhiteBalanceControls* wb_ = nullptr;
  std::thread worker_;
  bool ended_ = false;
};

// The document's reader of a single raw file: identifies it, runs the dialog modally and
// fills the document with the conversion. 0 when the dialog was cancelled or no bitmap was
// produced (after the "Could not load file: " alert), so that the open fails and no document
// stays; 1 when the document holds the converted image.
int loadSingleRawFile(MyDocument& doc, const QString& path, const QString& type);

// Installs loadSingleRawFile as the documents' raw reader.
void installSingleRawLoader();

}  // namespace vt::app
