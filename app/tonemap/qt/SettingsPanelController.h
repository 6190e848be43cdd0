// The settings panel on its Qt window: loads the flavour's window definition, binds every
// setting control to the settings model, shows what the panel's controller decides (the
// method pop-up, the process switch, the tabs, the boxes, the help, the geometry, the dark
// theme of the two main windows) and forwards the window's commands to it. Its preset
// pop-up is the presets' menu with the Load, Save and Delete commands. The batch editor runs through the frame's modal
// run, as a dialog or window-modally on its batch window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QRectF>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/shell/menu_validation.h"
#include "app/tonemap/SettingsPanel.h"
#include "app/tonemap/qt/TMSettingsWindow.h"
#include "platform/window_controller.h"

class QTabWidget;
class QScrollArea;

namespace vt::app::presets {
class PresetMenu;
}

namespace vt::app::tonemap {

class SettingsPanelController : public vt::platform::WindowController,
                                public PanelView,
                                public vt::app::WindowMenuResponder {
  Q_OBJECT
 public slots:
  // Edit > Undo and Redo while the panel's window is the active one: a step back or forth
  // in the panel's settings history, as its own buttons do.
  void undo();
  void redo();

 public:
  bool validateMenuItem(vt::app::MenuItemState& item) override;

  SettingsPanelController(int flavour, ClientWaitState clientWait = {}, QObject* parent = nullptr);
  ~SettingsPanelController() override;

  SettingsPanel& panel() { return *panel_; }
  TMSettingsWindow* settingsWindow() { return static_cast<TMSettingsWindow*>(window()); }
  template <class T>
  T* outlet(const char* name) {
    return window()->findChild<T*>(QString::fromLatin1(name));
  }

  // The batch editor: {PresetMethod, PresetParam} in, the modal code out (1 for OK); a
  // parent makes it window-modal on that window.
  static int runBatchEditor(CustomSettings& record, QWidget* parentWindow = nullptr);

  // Box commands of the window.
  void changeTabAdditional(bool open);
  void changeTabAdvanced(bool open);
  void changeTabHelp(bool open);
  void adjustWidthForScroller(bool withScroller);
  bool helpBoxOpened() const { return helpOpen_; }
  bool additionalBoxOpened() const { return additionalOpen_; }
  bool advancedBoxOpened() const { return advancedOpen_; }
  // The preset pop-up's menu and commands (none when the window has no cmbPreset).
  vt::app::presets::PresetMenu* presetMenu() const { return presetMenu_.get(); }
  // The tutorial window, once the button opened it.
  QWidget* tutorialPanel() const { return tutorial_; }
  void clickHelpSelectionMode();

  // PanelView.
  void setProcessButtonForClient(const QString& title, const QString& toolTip) override;
  void setMethodMenuItems(const QStringList& titles) override;
  void selectMethodItem(int index) override;
  QString selectedMethodTitle() const override;
  void selectProcessRow(int row) override;
  int selectedProcessRow() const override;
  void setProcessRowEnabled(int row, bool on) override;
  bool showTabForMethod(int method) override;
  void setDefaultEnabled(bool on) override;
  void setUndoEnabled(bool on) override;
  void setRedoEnabled(bool on) override;
  void populatePresetMenuList() override;
  bool selectPresetItem(const QString& title) override;
  std::optional<std::pair<int, QByteArray>> presetSettingsNamed(const QString& name) const override;
  void setHelpText(const QString& text) override;
  void disable360Boxes() override;
  void hidePhotoLists() override;
  void setZoomFieldText(const QString& text) override;
  bool selectionModeOn() const override;
  void setLoupeRefreshBox(bool hidden, bool enabled, bool inWindow) override;
  bool loupeRefreshChecked() const override;
  void layOutBoxes() override;
  void restoreGeometry(int flavour) override;
  void saveGeometry(int flavour) override;
  void rememberMethodTabFrame() override;
  void prepareTab(int method) override;

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void bindControls();
  // The photo lists of Fusion/2 images filled from the document's source photos, each list
  // selecting its chosen photo.
  void fillPhotoLists();
  // PreviewPanelProperties and PresetsPanelProperties: the outlets flavour 1 hands on.
  void giveEmbeddedControllersTheirOutlets();
  void connectCommands();
  // The dark theme of flavours 0 and 1: dark background, light texts and titles.
  void applyDarkTheme();
  // An open histogram window of the document moves beside the panel, its lower edge 10
  // points above the panel's, kept inside the screen's visible frame.
  void placeHistogramWindow(int flavour);
  void recordLayout();
  void showOrHideBox(QWidget* box, bool show);
  // The settings column ends above the command row below it, and that row stays inside the
  // window; the column scrolls when its sections do not fit.
  void keepColumnAboveCommandRow();
  // The views the settings column ends above, each with its distance from the lower edge of
  // the content as laid out (the help box open).
  void recordCommandRow();
  // The view holding the window's controls: the window, or the content below its menu bar.
  QWidget* content() const;
  // The window's least frame height without its menu bar's row (the panel's frames).
  double minimumFrameHeight() const;
  // The screen's visible frame as the panel's frames (without the menu bar's row) see it.
  QRectF visibleFrameBL() const;
  void fitOnScreen();
  void setDisclosurePictures();
  QRectF frameBL() const;
  void setFrameBL(const QRectF& frame);
  int scrollerWidth() const;
  bool hasVerticalScroller() const;

  std::unique_ptr<SettingsPanel> panel_;
  std::unique_ptr<vt::app::presets::PresetMenu> presetMenu_;
  int flavour_;
  QWidget* win_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> tutorial_;  // a window of the panel's, deleted with it
  QWidget* loupeBox_ = nullptr;
  std::map<int, double> tabHeights_;
  double initSliderWidth_ = 0, initTextboxX_ = 0, initButtonSectionWidth_ = 0, initLightingAdjBoxWidth_ = 0;
  bool helpOpen_ = true, additionalOpen_ = true, advancedOpen_ = true;
  bool windowInit_ = false;
  bool withScroller_ = false;
  bool resizing_ = false;
  std::vector<std::pair<QPointer<QWidget>, int>> commandRow_;
  int columnGap_ = 0, helpHeight_ = 0;
  std::array<PhotoListControl*, 2> photoLists_{};
};

}  // namespace vt::app::tonemap
