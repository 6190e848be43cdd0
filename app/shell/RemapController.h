// The Unwrap Mirror Ball dialog: the choice of interpolation, then, once OK ends its modal
// run, the unwrap itself while the dialog stays on screen with its progress bar.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "app/shell/MyDocument.h"
#include "platform/window_controller.h"

class QButtonGroup;
class QProgressBar;
class QPushButton;
namespace Ui {
class RemapWindow;
}

namespace vt::app {

class RemapController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit RemapController(QObject* parent = nullptr);  // "RemapWindow"
  ~RemapController() override;

  QString windowTitleForDocumentDisplayName(const QString& name) const;
  void stuurOK();     // 1
  void kiesCancel();  // 0

  // The RemapInterpolation chosen: the tag of the selected cell.
  int interpolation() const;
  // The unwrapped bitmap (2W × H, the source's layout, packed rows); nullptr when it cannot
  // be made.
  MyDocument::BitmapRef ldrRemap(const vt::platform::BitmapRep& bitmap);
  // The unwrapped RgbeImage of 2W × H pixels; nullptr when it cannot be made.
  MyDocument::DataBlockRef hdrRemap(const DataBlock& data, int largeur, int hauteur);

  // The bar's values shown during the last unwrap, in order.
  const std::vector<float>& progressShown() const { return progressShown_; }

  QButtonGroup* mtrInterpolation() const { return matrix_; }
  QProgressBar* progressBar() const;
  QPushButton* btnOK() const;
  QPushButton* btnCancel() const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  void startUnwrap();
  void showProgress(float percent);

  std::unique_ptr<Ui::RemapWindow> ui_;
  QButtonGroup* matrix_ = nullptr;
  std::vector<float> progressShown_;
};

}  // namespace vt::app
