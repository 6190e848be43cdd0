// The loupe window: a 400 × 400 crop of the full-resolution result at 100 %, with a note for
// the methods whose loupe is computed on the crop alone. It opens beside the separate preview
// window (or where the window system puts it beside the single window) without taking the
// keyboard focus, and tells the preview, or the single window's panel, when it closes.
// installLoupeWindow() makes both previews open and refresh it on clicks.
#pragma once

#include <QImage>
#include <QRect>
#include <QWidget>

#include <memory>

#include "platform/window_controller.h"

namespace Ui {
class TMPreviewLoupe;
}

namespace vt::app {
class MyDocument;
}

namespace vt::app::tonemap {

class PreviewPane;
class RegionControls;
class ToneMappingPreview;
class VTPreviewController;

// The loupe's panel: its close is always allowed.
class TMLoupeWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TMLoupeWindow(QWidget* parent = nullptr);
  bool windowShouldClose() const { return true; }
};

class TMPreviewLoupe : public vt::platform::WindowController {
  Q_OBJECT
 public:
  explicit TMPreviewLoupe(MyDocument& document, QObject* parent = nullptr);
  ~TMPreviewLoupe() override;

  QString windowTitleForDocumentDisplayName(const QString& name) const;
  // Shows the image; the note shows for methods 1, 3, 10 and 15, and the window takes or gives
  // back the note's height when that changes.
  void afficheLoupeImage(const QImage& image, int tmMethod);
  int prevMethod() const { return prevMethod_; }
  QRect winInitRect() const { return winInitRect_; }

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;

 private:
  MyDocument& doc_;
  std::unique_ptr<Ui::TMPreviewLoupe> ui_;
  QRect winInitRect_;
  int prevMethod_ = 1;
};

// Computes the loupe of the separate preview at its last click and shows it in `loupe`.
void refreshLoupe(TMPreviewLoupe& loupe, ToneMappingPreview& preview);
// The same for the preview of the single window.
void refreshLoupe(TMPreviewLoupe& loupe, VTPreviewController& preview);
// Installs the loupe window as the loupe of both previews.
void installLoupeWindow();

}  // namespace vt::app::tonemap
