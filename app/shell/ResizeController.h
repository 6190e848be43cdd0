// The Resizing dialog: the new width and height of a document's image, kept in proportion
// while the ratio box is on, refused when larger than the image; and the downsizing of a
// bitmap or an RgbeImage to the size typed. Run modally; ends with 1 (OK) or 0 (Cancel).
#pragma once

#include <QString>

#include <memory>

#include "app/shell/MyDocument.h"
#include "platform/window_controller.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
namespace Ui {
class ResizeWindow;
}

namespace vt::app {

class ResizeController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit ResizeController(QObject* parent = nullptr);  // "ResizeWindow"
  ~ResizeController() override;

  // The current width and height: the upper bounds and the fields' first values.
  void initDim(int largeur, int hauteur);
  int iMax() const { return iMax_; }
  int jMax() const { return jMax_; }

  // The bitmap resampled to the fields' size (packed rows, the source's depth and samples,
  // the colour space of its sample count); nullptr when it cannot be made.
  MyDocument::BitmapRef ldrResize(const vt::platform::BitmapRep& bitmap);
  // The RgbeImage of largeur × hauteur pixels resampled to the fields' size; nullptr when it
  // cannot be made.
  MyDocument::DataBlockRef hdrResize(const DataBlock& data, int largeur, int hauteur);
  int resizedWidth() const { return resizedWidth_; }
  int resizedHeight() const { return resizedHeight_; }

  void stuurOK();     // OK: 1 for a size within the image, the note for a larger one
  void kiesCancel();  // Cancel: 0
  // A field's text changed by the user: the other field follows while the ratio box is on.
  void controlTextDidChange(QLineEdit* field);
  QString windowTitleForDocumentDisplayName(const QString& name) const;

  QLineEdit* txtWidth() const;
  QLineEdit* txtHeight() const;
  QCheckBox* btnRatio() const;
  QPushButton* btnOK() const;
  QPushButton* btnCancel() const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;

 private:
  std::unique_ptr<Ui::ResizeWindow> ui_;
  int iMax_ = 0, jMax_ = 0;
  int resizedWidth_ = 0, resizedHeight_ = 0;
};

// The number a field's text starts with, as a float (0 when it starts with none).
float leadingFloat(const QString& text);

}  // namespace vt::app
