// The finishing-touch window ("FinalTouch") of one 8/16-bit document: three tabs of sliders
// with their fields (contrast with its curve, saturation per hue band, sharpening), the
// contrast and sharpening preset pop-ups, Reset, Done and the box that decides whether the
// window opens by itself after processing. Every control goes through one funnel into the
// controller (app/tonemap/FinalTouchController), which changes the document's image; the
// window follows the document's own undo stack, keeps its layout and position in the
// preferences, and renders the result at full precision when it closes.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <memory>

#include "app/shell/MyDocument.h"
#include "app/tonemap/FinalTouchController.h"
#include "platform/window_controller.h"

class QLineEdit;
class QUndoStack;
class QWidget;

namespace Ui {
class PostProcessWindow;
}

namespace vt::app {
class VTSlider;
}

namespace vt::app::tonemap {

class PresetPopUp;

// What a control change says it is (ControlType).
enum class FinishingControlType { SliderMoving, SliderStopped, SliderDoubleClicked, DisplayedText, ControlUpdate };

// The tab view's height for a control whose frame starts y points above the bottom of its tab
// as laid out at height h: the tab then ends 17 points below that control.
inline double finishingTabHeight(double h, double y) { return h - (y - 17); }

// The window's top-left corner (bottom-left screen coordinates, y upwards): beside the image
// window's frame `reference`, or where PostProcessRelativePosit put it, kept on the visible
// screen.
QPointF finalTouchTopLeft(const QRectF& reference, const QSizeF& ownSize, const QVariantList& stored,
                          const QRectF& visibleScreen);

// A screen image of an 8/16-bit bitmap (16-bit samples by their high byte).
QImage finishingDisplayImage(const vt::platform::BitmapRep& rep);

class FinalTouchWindowController : public vt::platform::WindowController, private FinishingView {
  Q_OBJECT
 public:
  explicit FinalTouchWindowController(vt::app::MyDocument& doc);
  ~FinalTouchWindowController() override;

  static QString windowTitleForDocumentDisplayName(const QString& name);

  // The funnel of every control change (ControlChange {group, index, type, value}).
  void handleSettingControlChangeFor(int group, int index, FinishingControlType type, float value);
  void clickReset();
  void clickDone();
  void checkDoShow(bool on);
  void showContrastOptions(bool shown);
  void showSharpenOptions(bool shown);
  // The window's layout: the tabs at the top, the check box and buttons at the bottom.
  void layOutWindow();
  void formatTabContentForItem(int index);
  // The window's height fitted to its layout for the tab's height.
  void fitHeightToTab();

  FinalTouchController& controller() { return core_; }
  bool isSetUp() const { return setUp_; }
  // The tab heights this window computed when it loaded: contrast hidden/shown, colours,
  // sharpening hidden/shown.
  double tabHeight(int which) const { return tabHeights_[which]; }

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class DocumentSide;
  struct Pair {
    vt::app::VTSlider* slider = nullptr;
    QLineEdit* field = nullptr;
  };

  // FinishingView.
  void setControl(int group, int index, float value) override;
  void curveChanged() override;
  void setResetEnabled(bool on) override;
  void selectNone(int group) override;
  void refreshed(int group, bool preset) override;
  void saveLayoutAndPosition() override;
  void closeWindow() override;
  void finalRenderFailed() override;

  void updateControlFromSettingValue(int group, int index, FinishingControlType type, float value);
  void queueSliderStopped(int group, int index);
  void sliderDoubleClicked(const void* slider, float defaultValue);
  void removeCustom(PresetPopUp* popUp);
  void saveLayoutOptions();
  void saveRelativeWindowPosition();
  void placeWindow();
  // The document's undo stack moved to `index`: an undo of it gets its reaction once finished.
  void stackChanged(const QUndoStack* stack, int index);

  vt::app::MyDocument& doc_;
  std::unique_ptr<Ui::PostProcessWindow> ui_;
  std::unique_ptr<DocumentSide> side_;
  FinalTouchController core_;
  Pair pairs_[3][8];
  bool setUp_ = false;
  bool stoppedQueued_[3][8] = {};
  double tabHeights_[5] = {};
  int lastIndex_ = 0;
  int lastCount_ = 0;
};

}  // namespace vt::app::tonemap
