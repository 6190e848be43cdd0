// The raw white-balance preview of the batch window's options sheet: one camera raw file
// loaded and shown converted at preview size with a second white-balance choice, in the
// "rawPreview2" sheet. Accepting the preview copies its temperature into the options.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/batch/qt/batch_previews.h"
#include "files/raw_convert.h"

class QComboBox;
class QDialog;
class QLineEdit;
class QWidget;

namespace Ui {
class rawPreview2;
}

namespace vt::app::batch {

// Shows a temperature check's alert (the typed value in its note), if it has one.
void showTemperatureAlert(const TemperatureCheck& check, int typed);

class BatchRawPreview : public QObject {
  Q_OBJECT
 public:
  // The options sheet's controls the preview reads and sets.
  struct Options {
    QDialog* hdrPanel = nullptr;
    QComboBox* cmbWB = nullptr;
    QLineEdit* txtTemperature = nullptr;
    QComboBox* cmbOutColor = nullptr;
  };
  // `valTemperature` is the options' temperature (the window's job keeps it); `sourcePath`
  // gives the folder the open panel starts in.
  BatchRawPreview(QWidget* window, Options options, int& valTemperature, std::function<QString()> sourcePath);
  ~BatchRawPreview() override;

  QDialog* sheet() const { return sheet_; }
  // Fills the preview's pop-up with the options' items.
  void fillItems();

  // Actions.
  void setPreviewRaw();        // loads a raw file and opens the preview
  void setPreviewWB2();        // the preview's pop-up
  void applyWB();              // checks the preview's temperature and redraws
  void okRawPreview() { rawPreviewDidEnd(1); }
  void cancelRawPreview() { rawPreviewDidEnd(0); }
  void rawPreviewDidEnd(int code);
  // Converts the loaded file at preview size and shows it; a failed conversion leaves the
  // view unchanged.
  void setQV();

  int previewTemperature() const { return previewTemperature_; }
  RawPreviewSize previewSize() const { return qv_; }
  QString rawFileName() const { return rawFileName_; }

  // Test seam: the raw decoder's preview conversion (null restores it).
  void setConverter(RawPreviewConverter convert);

 signals:
  void previewEnded();  // the options' white balance may have changed

 private:
  static void showTemperature(QLineEdit* field, int temperature);

  Options options_;
  int& valTemperature_;
  std::function<QString()> sourcePath_;
  QDialog* sheet_ = nullptr;
  bool sheetOpen_ = false;
  std::unique_ptr<Ui::rawPreview2> ui_;
  RawPreviewConverter convert_;
  int previewTemperature_ = 0;
  RawPreviewSize qv_;
  QString rawFileName_;
  vt::RawInfo rawInfoData_{};
};

}  // namespace vt::app::batch
