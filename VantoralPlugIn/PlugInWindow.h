// The plug-in's window over a session: the window definition "VantoralEditPlugIn" with its
// Done, Cancel, Preferences and Help buttons, the progress panel and the preferences sheet.
#pragma once

#include <QImage>

#include <QRect>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "VantoralPlugIn/PluginSettingsPanel.h"
#include "VantoralPlugIn/PluginThumbColumn.h"
#include "VantoralPlugIn/VantoralEditPlugIn.h"
#include "platform/window_controller.h"

class QObject;
class QWidget;

namespace vt::app {
class HistoLumView;
}

namespace Ui {
class VantoralEditPlugIn;
class panelProgress;
class panelPref;
class panelSavePreset;
}  // namespace Ui

namespace vt::plugin {

// The preferences sheet: shows the stored "Preferences", stores all ten keys when it closes.
class PrefSheet : public vt::platform::WindowController {
 public:
  explicit PrefSheet(VantoralEditPlugIn* session);
  ~PrefSheet() override;
  // setPref: fills the sheet, runs it modally, stores when it ends.
  void setPref();
  void setPrefToDefaults();
  void changeFileFormat();
  void changeSavedImageHandling();
  PrefSheetValues values() const;
  void show(const PrefSheetValues& v);

 protected:
  QWidget* makeWindow() override;

 private:
  VantoralEditPlugIn* session_;
  std::unique_ptr<Ui::panelPref> ui_;
};

// The save sheet of a sandboxed host: a name field with OK and Cancel.
class SavePresetSheet : public vt::platform::WindowController {
 public:
  SavePresetSheet();
  ~SavePresetSheet() override;
  // Runs the sheet modally with the name filled in: the name on OK, none on Cancel.
  std::optional<QString> run(const QString& defaultName);

 protected:
  QWidget* makeWindow() override;

 private:
  std::unique_ptr<Ui::panelSavePreset> ui_;
};

// The path of one of the plug-in's own pictures ("Zoom-on", "ShowMore", "SmoothingWhite", ...),
// built into the plug-in's library.
QString plugInImagePath(const QString& name);

class PlugInWindow : public PlugInUi {
 public:
  explicit PlugInWindow(VantoralEditPlugIn* session);
  ~PlugInWindow() override;

  QWidget* loadWindow() override;
  bool windowLoaded() const override;
  bool runMergeOptionsDialog(MergeOptions* options) override;
  QRectF windowFrame() const override;
  QSizeF progressPanelSize() const override;
  void placeProgressPanel(QPointF topLeft) override;
  void showProgress(const QString& title) override;
  void setProgressText(const QString& text) override;
  void hideProgress() override;
  void showRendering(const RenderedBitmap& bitmap, int baseWidth, int baseHeight) override;
  void setHistogram(int method, const std::vector<std::int64_t>& bins, int histMax) override;
  void showRefreshIndicator(bool shown) override;
  void setPreviewArea(int baseWidth, int baseHeight, int level) override;
  void showSessionSettings() override;
  void enableSettings(bool enable) override;
  void enableCancel(bool enable) override;
  void disablePanoramaOptions() override;
  void boxStates(bool* help, bool* additional, bool* advanced) const override;
  void showPresetMenu(const QStringList& items) override;
  void selectPresetTitle(const QString& title) override;
  void applyPresetSettings(int method, const QByteArray& block, const std::optional<QString>& name) override;
  std::optional<QString> runSavePresetSheet(const QString& defaultName) override;
  std::optional<bool> askYesNo(const QString& title, const QString& message) override;
  void cancelStartQuestion() override;
  void showWritingResult() override;
  void showCancelRefused() override;

  // The settings panel (bound once the window is loaded).
  PluginSettingsPanel& settingsPanel() { return settings_; }
  PluginThumbColumn* thumbColumn() const { return thumbColumn_.get(); }

  // The picture shown last in the preview image view (at the base preview size).
  const QImage& previewPicture() const { return preview_; }
  // The histogram view of a method: 1, 2, 3 and 10 have their own, any other shows in 1's.
  vt::app::HistoLumView* histView(int method) const;

  QWidget* progressPanel() const { return progress_.get(); }
  PrefSheet& prefSheet() { return prefSheet_; }
  // Help: opens the manual when one is installed. Like the application's help items, the
  // Help button is enabled only when there is a manual to open (none is shipped).
  void showHelp();
  static QString manualPath();

  // Layout. The window lays out its controls itself, from the layout recorded when it was
  // loaded: those at its right or lower edge keep their margins, the preview area and the
  // buttons under it follow the rules of plugin_layout.h. Resizing the window runs
  // userResizedWindow; hiding the thumbnail column takes its width off the window's minimum.
  void userResizedWindow();
  void adjustWidthForScroller(bool scroller);
  void adjustTitleAndWidthButtonsSection();
  void adjustScrollPreview();
  void repositionButtons();
  void activationZoomButtons();
  void clickZoomMinus();
  void clickZoomPlus();
  // The width the settings scroller takes.
  int scrollerExtent() const;

 private:
  struct Autoresized {
    QWidget* widget;
    QRect initial;
    unsigned mask;
  };
  void recordLayout();
  void restoreBoxStates();
  void restoreWindowFrame();
  void applyDarkLook();
  void fitMinimumToColumn();
  // Runs the start's question or options dialog `wc` by `run`, over the plug-in window without
  // blocking it: the window is disabled meanwhile, and the window manager's close of it still
  // reaches its Cancel, which ends the wait as the question's own close does.
  int runBesideWindow(vt::platform::WindowController& wc, const std::function<int()>& run);
  double hiddenColumnWidth() const;

  VantoralEditPlugIn* session_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<Ui::VantoralEditPlugIn> ui_;
  std::unique_ptr<QWidget> progress_;
  std::unique_ptr<Ui::panelProgress> progressUi_;
  PrefSheet prefSheet_;
  PluginSettingsPanel settings_;
  QImage preview_;
  std::map<int, vt::app::HistoLumView*> histViews_;         // owned by the window
  std::map<int, std::vector<std::int64_t>> histBins_;
  std::unique_ptr<QObject> layoutWatcher_;
  // Layout recorded when the window was loaded.
  QSize initWinSize_, initWinMinSize_;
  QRect initScrollPreviewRect_;
  double chkShowThumbsRightMargin_ = 0;
  int initSliderWidth_ = 0, initTextboxX_ = 0, initButtonSectionWidth_ = 0, initLightingAdjBoxWidth_ = 0;
  std::vector<Autoresized> autoresized_;
  bool layoutRecorded_ = false;
  bool helpBoxOpened_ = false;
  bool startQuestionUp_ = false;
  std::unique_ptr<PluginThumbColumn> thumbColumn_;  // the preset column, once the window is loaded
};

// The picture of a rendering: its samples (16-bit ones by their high bytes) with its ICC
// profile, scaled to the base preview size.
QImage previewImageOf(const RenderedBitmap& bitmap, int baseWidth, int baseHeight);

}  // namespace vt::plugin
