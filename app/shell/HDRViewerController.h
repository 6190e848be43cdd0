// The HDR viewer ("HDRViewer"): a floating tool panel that follows the pointer over a 32-bit
// document's window ("coordChange") and shows, at 100 %, the block of image pixels around it
// at an exposure chosen for that block, with the pixel's coordinates and radiance values. It
// never takes the keyboard, so the document window keeps its mouse-moved events. The block,
// the exposure and the read-outs are plain functions, tested directly.
#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/notification_center.h"
#include "platform/window_controller.h"

class QAbstractButton;
class QLabel;
namespace Ui {
class HDRViewer;
}

namespace vt::app {

class MyDocument;

// RgbeScaleTable: entry i = 2^(i − 136), so that a mantissa byte c with exponent byte E
// decodes to c × table[E].
using RgbeScaleTable = std::array<float, 256>;
const RgbeScaleTable& rgbeScaleTable();

// The block of the image shown around pixel (x, y): [x0, x1) × [y0, y1), hdrW × hdrH where
// the image allows, flush with the image's edges.
struct BlockBounds {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
BlockBounds blockBounds(int x, int y, int hdrW, int hdrH, int iMax, int jMax);

// The pixel under a pointer at (coordX, coordY) of the image view (y from the view's bottom)
// at `echelle` image pixels per point: (rint(x × e), jMax − rint(y × e)); nothing on the
// first column or row or outside the image.
struct ViewerPixel {
  int x = 0, row = 0;
};
std::optional<ViewerPixel> viewerPixel(float coordX, float coordY, float echelle, int iMax, int jMax);

// The read-outs of a pixel ("%.4g" for a 32-bit image, integers for a bitmap).
struct ViewerReadout {
  QString r, g, b, val;
};

// A rendered block: 8-bit RGB rows of 3 × width bytes, the read-outs of the pointed pixel and
// the automatic exposure's figures (contrast factor c, flatness f, target t, display gain k).
struct ViewerBlock {
  BlockBounds bounds;
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  ViewerReadout readout;
  float contrast = 0, flatness = 0, target = 0, gain = 0;
  QImage image() const;
};

// The block of an RgbeImage (rows of iMax red, iMax green, iMax blue mantissas then iMax
// exponents) around pixel (x, y). Nothing when the block is shorter than the image.
std::optional<ViewerBlock> hdrBlock(std::span<const std::uint8_t> rgbe, int iMax, int jMax, int x, int y, int hdrW,
                                    int hdrH);
// The block of an 8- or 16-bit bitmap around pixel (x, y) (linear gain over the statistics
// area, no power curve). Nothing for another depth, fewer than three samples or rows too short.
std::optional<ViewerBlock> bitmapBlock(const std::uint8_t* data, int bitsPerSample, int spp, std::int64_t bytesPerRow,
                                       int iMax, int jMax, int x, int y, int hdrW, int hdrH);

class HDRViewerController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit HDRViewerController(QObject* parent = nullptr);  // window definition "HDRViewer"
  ~HDRViewerController() override;

  QString windowTitleForDocumentDisplayName(const QString& name) const;
  // The "coordChange" observer.
  void coordPMViewChange(const vt::platform::Notification& notification);
  void hdrDisplay(int x, int y, int docType);
  void setEchelle(float ratio) { echelle_ /= ratio; }
  void setAbsoluteEchelle(float scale) { echelle_ = scale; }
  float echelle() const { return echelle_; }
  void clickTM();
  void showOrHideHDRHelp(bool show);
  void saveSettings();
  // Where tone mapping starts for the document (the document commands install it).
  static void setToneMappingHook(std::function<void(MyDocument&)> hook);

  int hdrW() const { return hdrW_; }
  int hdrH() const { return hdrH_; }
  QLabel* field(const char* name) const;
  QLabel* hdrView() const;
  QAbstractButton* btnHDRHelp() const;
  QAbstractButton* btnTM() const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  void windowWillClose() override;

 private:
  std::unique_ptr<Ui::HDRViewer> ui_;
  const void* observed_ = nullptr;
  int iMax_ = 0, jMax_ = 0, spp_ = 0, iDocType_ = 0, hdrW_ = 0, hdrH_ = 0;
  std::int64_t rowStride_ = 0;
  float echelle_ = 1.0f;
  int deplVertical_ = 0;
  bool helpShown_ = true;
};

}  // namespace vt::app
