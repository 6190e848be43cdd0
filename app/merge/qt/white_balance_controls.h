// The white-balance controls of the raw dialogs (the merge options and the single raw file):
// the pop-up with its temperature field, and the quick-view sheet ("RawPreview") that
// previews a raw file at a chosen white balance. One binding serves both dialogs; the table
// and the checks are those of preprocessing_options.h.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/merge/qt/raw_conversion.h"

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class RawPreview;
}

namespace vt::app {

class WhiteBalanceControls : public QObject {
  Q_OBJECT
 public:
  // cmbWB and txtTemperature of the dialog `dialog` (the sheet's parent); `colorSpace` gives
  // the output colour space chosen in the dialog.
  WhiteBalanceControls(QWidget* dialog, QComboBox* cmbWB, QLineEdit* txtTemperature, std::function<int()> colorSpace);
  ~WhiteBalanceControls() override;

  // Fills both pop-ups with the eight titles and selects "As Shot"; the field disabled and empty.
  void fill();
  int valTemperature() const { return valTemperature_; }
  int previewTemperature() const { return previewTemperature_; }
  QuickViewSize quickView() const { return qv_; }

  // setWB: of the dialog's pop-up.
  void getTemperature();
  // OK with "Custom": the typed temperature after the sheet's checks becomes valTemperature;
  // false (after the error alert) when the field holds no positive number.
  bool takeTypedTemperature();

  // Opens the sheet on an identified raw file: the quick-view size from the preview view's
  // width, the sheet's pop-up from valTemperature, the first rendering.
  void openSheet(const QString& path, const RawInfo& info);
  QDialog* sheet() const { return sheet_; }
  bool sheetOpen() const;
  void setPreviewWB();
  void applyWB();
  void okRawPreview() { rawPreviewDidEnd(1); }
  void cancelRawPreview() { rawPreviewDidEnd(0); }
  void rawPreviewDidEnd(int code);
  // Renders the quick view at previewTemperature; false when the file gave none.
  bool setQV();

 private:
  void showTemperature(QLineEdit* field, int temperature);

  QComboBox* cmbWB_;
  QLineEdit* txtTemperature_;
  std::function<int()> colorSpace_;
  QDialog* sheet_ = nullptr;
  std::unique_ptr<Ui::RawPreview> ui_;
  int valTemperature_ = 0;
  int previewTemperature_ = 0;
  QuickViewSize qv_;
  QString rawFileName_;
  RawInfo rawInfo_{};
};

}  // namespace vt::app
