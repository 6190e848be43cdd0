// The document image window ("MyDocument"): the document's image in a zoomable view with the
// zoom in the title, the window sized to the image, the screen rendering of a 32-bit image,
// the cursor position for the HDR viewer, the viewer's placement beside the window, and the
// save panel with its accessory (format, the program to open the saved image with, and the
// box that asks for it). Closing the window closes the document.
//
// What can be decided without a window is in the free functions below; frames are in the
// screen's bottom-left-origin coordinates (y upwards).
#pragma once

#include <QImage>
#include <QMarginsF>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/shell/MyDocument.h"
#include "platform/window_controller.h"

class QCheckBox;
class QComboBox;
class QScrollArea;

namespace Ui {
class MyDocument;
}

namespace vt::app {

class VTImageView;

// "name @ 50%": the name followed by " @ %2.0f%%" of 100 × zoom.
QString windowTitleForZoom(const QString& name, float zoom);

// An 8/16-bit bitmap as a screen image (16-bit samples by their high byte; alpha ignored);
// null for another layout.
QImage imageFromBitmap(const vt::platform::BitmapRep& rep);

// 256 floats, entry i = 2^(i − 128): decodes the shared exponent of RgbeImage pixels.
DataBlock generateExpLUT();

// The screen rendering of an RgbeImage of w × h pixels into 8-bit RGB (rows of outStride
// bytes): scale s = f × 128 / pixMoy (1 when pixMoy ≤ 0); a sample is R × table[E] × s in
// single precision, 255 above 255, else truncated; exponent 0 renders black. Rows are split
// over `threads` worker threads (1..32); the bytes do not depend on the count.
void renderRgbeScreen(const std::uint8_t* rgbe, int w, int h, float pixMoy, float f, int threads,
                      std::uint8_t* out, std::int64_t outStride);

// The window's frame when it zooms: the content rectangle keeps its top edge and takes the
// needed size (width W, height H), the frame around it (margins) is cut to the default frame
// in height then in width, and moved up or right into it.
QRectF standardFrame(const QRectF& content, const QMarginsF& frameMargins, double neededW, double neededH,
                     const QRectF& defaultFrame);

// Where the HDR viewer goes: with the visible screen frame V, the image window's frame A and
// the viewer's width, the image window's new top-left (moved only when the viewer would not
// fit on its left) and the viewer's top-left against its left side.
struct ViewerPlacement {
  bool windowMoved = false;
  QPointF windowTopLeft;
  QPointF viewerTopLeft;
};
ViewerPlacement placeHdrViewer(const QRectF& visible, const QRectF& windowFrame, double viewerWidth);

// One application offered for opening a saved image: the name shown and the application
// (a desktop entry id, or the path of a desktop entry or program chosen by hand).
struct ApplicationEntry {
  QString name;
  QString path;
};
// The applications the desktop has registered for the files of the save panel's formats
// (the default format's type first, then the others'), each once, in the desktop's order.
std::vector<ApplicationEntry> applicationsForSaving(const QStringList& formats, int defaultFormat);
// The file extension a save format's title writes: "jpg" for "JPEG", "tif" for "TIFF ...",
// the extension in parentheses for "OpenEXR (.exr)".
QString extensionOfFormat(const QString& title);
// Tests give their own listing (nullptr returns to the desktop's).
void setApplicationsListingForTesting(std::function<std::vector<ApplicationEntry>()> listing);

class VTWindowController : public vt::platform::WindowController, public DocumentImageWindow {
  Q_OBJECT
 public:
  VTWindowController();
  ~VTWindowController() override;

  // Installs this controller as the maker of the documents' "MyDocument" windows.
  static void install();
  // Makes the HDR viewer's controller for a document (the viewer's own window); without one
  // createHDRViewer does nothing.
  static void setHDRViewerFactory(std::function<vt::platform::WindowController*(MyDocument&)> factory);

  MyDocument* myDocument() const;
  VTImageView* retourneView();
  float niveauZoom() const override { return niveauZoom_; }
  void setSkipProgress(bool value) override { skipProgress_ = value; }
  bool skipProgress() const { return skipProgress_; }

  void scaleImageTo(float z) override;
  // After an edit's undo: the view takes the size at zoom |z|, which becomes the window's
  // zoom (and the title's).
  void resetAfterUndo(QSizeF size, float z);
  QString windowTitleForDocumentDisplayName(const QString& name) const;
  // The title again from the document's current name and the zoom: after Save As and undo.
  void refreshTitle();
  // The window's frame (bottom-left coordinates) for the default frame `defaultFrame`.
  QRectF windowWillUseStandardFrame(const QRectF& defaultFrame);
  QImage rgbeScreenRep(const DataBlock& data, float facteur) const;
  void formatAndSetScreenImageForDoc(MyDocument& doc) override;

  // DocumentImageWindow
  void showImage(const QImage& image) override;
  void createHDRViewer() override;
  float niveauZoomPourEcran() override;
  QImage shownImage() override;

  // The save panel: nullopt when cancelled (the out values are then not written).
  std::optional<QString> showSavePanel(const QStringList& formats, int indexDefaultFormat, int* indexSelectedFormat,
                                       int indexDefaultApp, int* indexSelectedApp);
  void setApp();                                  // action of cmbApp
  void setOpenSaved();                            // action of chkOpenSaved
  std::optional<QStringList> appPathsForOpeningSavedImage() const;
  const QStringList& appPaths() const { return appPaths_; }
  void setAppPaths(const QStringList& paths) { appPaths_ = paths; }

  QComboBox* cmbFormat() const;
  QComboBox* cmbApp() const;
  QCheckBox* chkOpenSaved() const;
  QWidget* accessorySaveView() const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void zoomWindow();

  std::unique_ptr<Ui::MyDocument> ui_;
  float niveauZoom_ = 1.0f;
  bool skipProgress_ = false;
  bool tracksMouse_ = false;
  int zoomedBelow_ = 0;  // the view's top in the window when the window last zoomed
  QStringList appPaths_;
};

}  // namespace vt::app
