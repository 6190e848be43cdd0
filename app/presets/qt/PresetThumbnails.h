// The preset thumbnails panel of the separate-windows interface: a window of its own
// ("PresetThumbnails.ui", window class TMPresetThumbnailsWindow) beside the preview, lying
// vertically or horizontally. Two tabs (Built-In, My Presets), a category filter, larger
// thumbnails or two columns; a click or an arrow key chooses a preset, which the settings
// panel of the same document applies, and the chosen thumbnail is framed. The thumbnails are
// rendered on a thread of the panel's own; a close during a run waits for its end.
#pragma once

#include <QWidget>

#include <functional>

#include "app/presets/qt/PresetPanelDriver.h"
#include "platform/window_controller.h"

namespace vt::app::presets {

// The panel's window: arrow keys go to the panel first.
class TMPresetThumbnailsWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TMPresetThumbnailsWindow(QWidget* parent = nullptr);
  // Whether the key was taken; none: every key goes on.
  void setKeyHandler(std::function<bool(int key)> handler) { keyHandler_ = std::move(handler); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<bool(int)> keyHandler_;
};

class PresetThumbnails : public vt::platform::WindowController, public PresetPanelDriver {
  Q_OBJECT
 public:
  explicit PresetThumbnails(MyDocument& doc, QObject* parent = nullptr);
  ~PresetThumbnails() override;

  static QString windowTitleForDocumentDisplayName(const QString& name);

  int isVerticalMode() const { return verticalMode_ ? 1 : 0; }
  void setIsVerticalMode(int mode);

  // Control actions.
  void clickZoomThumbs();
  void clickTwoColumns();
  void checkImportInGroup();
  // An arrow key: Up and Down in vertical layout, Left and Right in horizontal layout (Qt key
  // codes). False when the key is passed on.
  bool keyDown(int key);

  // Whether a sender belongs to a thumbnails panel of `doc`.
  static bool senderBelongsTo(const void* sender, const MyDocument& doc);

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;
  void adjustContainerSizes() override;
  void closePanel() override { performClose(); }
  void afterTabChange() override { adjustPanelMinAndMax(); }
  const void* notificationObject() const override { return static_cast<const vt::platform::WindowController*>(this); }

 private:
  void takeMeasures();
  void setOrientationValues();
  void resizePresetCategoryMenu();
  // The category pop-up's width as the layout asks for it.
  float categoryMenuWidth() const;
  // Vertical layout: the zoom and two-columns buttons keep to the window's right edge in the
  // top row, and the category pop-up, in the same row, ends before them.
  void placeTopRow();
  void positionAndFramePanelContent();
  void adjustPanelMinAndMax();
  void restoreSavedSize();
  DeltaContext deltaContext() const;

  // Layout state of the panel window.
  int cntOrientationChanged_ = 0;
  PanelMeasures loaded_;  // the measures as loaded, which an orientation change returns to
  float minorDimTab_ = 0;
  float winTitleH_ = 0;
  float distScrollToWinEnd_ = 26, distScrollToWinStart_ = 84;
  float minorDimThumbDefault_ = 100;
  PanelPosition position_;
};

}  // namespace vt::app::presets
