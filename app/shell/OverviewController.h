// The workflow-shortcuts window ("Overview"), the application's home window: large buttons
// that start the main tasks and a choice of the interface mode (guided: a large window that
// stands for the application; advanced: a compact palette). The document buttons follow the
// document of the main window. The button table, the frame rules, the redo loop and the
// drop check are plain functions, tested directly.
#pragma once

#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

#include "platform/notification_center.h"
#include "platform/window_controller.h"

class QAbstractButton;
class QButtonGroup;
class QGroupBox;
namespace Ui {
class Overview;
}

namespace vt::app {

class AppDelegate;
class MyDocument;

// The states of the five document buttons and, when the tone-map button is enabled, its new
// title and point size.
struct ShortcutButtonStates {
  bool tm = false, redo = false, saveImage = false, saveSettings = false, viewSettings = false;
  bool retitle = false;
  QString title;
  int pointSize = 14;
};
ShortcutButtonStates shortcutButtonStates(int hdrProcessType, int bps, int imagesCount, bool hasEmbeddedSettings);

// A window frame as the preferences keep it: left x, top y (origin y + height), width,
// height, in bottom-left screen coordinates.
struct OverviewFrame {
  float x = 0, top = 0, w = 0, h = 0;
};
struct OverviewLayout {
  OverviewFrame frame;
  float minW = 0, minH = 0;
  QString title;  // "Workflow Shortcuts" or the program's name and version
};
// The frame of a mode from the current frame, the visible screen area (bottom-left
// coordinates), the mode's saved frame array (used with usePref) and the width of boxMain.
OverviewLayout layoutInterfaceMode(bool guided, bool usePref, const OverviewFrame& current, const QRectF& visible,
                                   const QVariantList& saved, float boxMainWidth);

// Undoes "Finishing Touch" (hdrProcessType lowered by 10), "Tone Mapping" and "Fusion" (set to
// 0) from the top of the document's undo stack, stopping at the first other action.
void undoProcessingSteps(MyDocument& doc);

// A drop is accepted when it holds file names and every one has a known file type.
bool acceptsDroppedFiles(const QStringList& paths, const std::function<int(const QString&)>& typeOf);

class OverviewController : public vt::platform::WindowController {
  Q_OBJECT
 public:
  // delegate: the application delegate that runs the merge, batch and update commands (may be null).
  explicit OverviewController(AppDelegate* delegate = nullptr, QObject* parent = nullptr);
  ~OverviewController() override;

  // Where tone mapping opens on a document (the document commands install it).
  static void setToneMappingHook(std::function<void(MyDocument&)> hook);
  // What a drop hands its files to (the file utilities by default): true on success.
  void setDropReceiver(std::function<bool(const QStringList&)> receiver) { dropReceiver_ = std::move(receiver); }

  void clickLoadBracketed();
  void clickLoadSingle();
  void clickTM();
  void clickRedo();
  void clickSaveImage();
  void clickSaveSettings();
  void clickViewSettings();
  void clickBatchMultiple();
  void clickBatchSingle();
  void clickCheckUpdates();
  void openTutorial();
  void setInterfaceMode();
  void changeInterfaceMode(bool guided, bool usePref);
  void refreshStateShortcutButtons(const vt::platform::Notification& notification);
  // A window became the active (key) one: this window hands the key status back to the
  // document it stands beside; a document window has the buttons follow it.
  void windowBecameKey(const vt::platform::Notification& notification);
  MyDocument* getMainDoc();
  bool draggingEntered(const QStringList& paths) const;
  bool performDragOperation(const QStringList& paths);

  QAbstractButton* button(const char* name) const;
  QButtonGroup* mtrInterfaceMode() const;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool guided() const;
  QRectF ruledFrame();
  // Disables what cannot act now: the document buttons without a document, the update
  // check and the tutorial without anything to open.
  void validateButtons();
  MyDocument* mainDocumentWithWindow() const;
  void arrangeShortcutButtons(bool guided);
  // The palette frame's width: its one column of buttons or its menu bar, with the side borders.
  int paletteBoxWidth() const;
  void setButtonTitle(QAbstractButton* b, const QString& title, int pointSize);

  std::unique_ptr<Ui::Overview> ui_;
  AppDelegate* delegate_ = nullptr;
  QButtonGroup* matrix_ = nullptr;
  std::function<bool(const QStringList&)> dropReceiver_;
  // The guided window's inner size as it was when advanced mode was chosen: the size it
  // comes back with when guided mode is chosen again.
  std::optional<QSize> guidedSizeLeft_;
};

}  // namespace vt::app
