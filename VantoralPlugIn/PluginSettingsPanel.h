// The settings side of the plug-in's window: the sliders, fields, check boxes and lighting
// buttons of the four methods, the method matrix, Default, Undo and Redo. The settings model
// is the application's (conversions, the change funnel, the deferred slider release, the
// history and the bulk updates); this panel binds it to the plug-in's widgets, hands every
// stored change to the session for its preview, and reads the host's preferences.
#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <memory>

#include "app/tonemap/SettingsAdjustments.h"

class QAbstractButton;
class QLineEdit;
class QScrollArea;
class QTabWidget;
class QWidget;

namespace vt::plugin {

class VantoralEditPlugIn;

// The number format of a setting field: "0.0;0;-0.0" (one decimal, zero shown as "0"),
// "0;0;-0", "0.000" (zero shown as "0.000"), "#,##0.00;0;-#,##0.00" (grouped, two decimals).
QString settingFieldFormat(const QString& fieldName);
// A value written in a format, with the locale's separators.
QString formatSettingValue(double v, const QString& format);

// Matrix rows and methods: 0 → 1, 1 → 3, 2 → 2, 3 → 10 (any other row → 1), and back
// (any other method → row 0).
int methodForMatrixRow(int row);
int matrixRowForMethod(int method);

class PluginSettingsPanel : public vt::app::tonemap::SettingsPanelHooks {
 public:
  explicit PluginSettingsPanel(VantoralEditPlugIn* session);
  ~PluginSettingsPanel() override;
  PluginSettingsPanel(const PluginSettingsPanel&) = delete;
  PluginSettingsPanel& operator=(const PluginSettingsPanel&) = delete;

  // Binds the controls of the loaded window (once), sets the fields' formats and the
  // sliders' double-click defaults, and records the tab frames.
  void bind(QWidget* window);
  vt::app::tonemap::SettingsAdjustments& model() { return *model_; }

  // Session start: shows the session's settings of its current method, without rendering
  // and without a history entry; both histories start empty.
  void startSession();
  // The method matrix's action for a row.
  void setMethod(int row);
  void setDefault();
  void setUndo() { model_->setUndo(); }
  void setRedo() { model_->setRedo(); }
  // A bulk update through the model; while the session starts nothing renders or is recorded.
  void handleBulkSettingsUpdateForMethod(int method, bool record);
  // Enables or disables the method matrix, every method's controls and the buttons that act
  // on the settings.
  void enableSettings(bool enable);
  // A portrait session: the two panorama options off and disabled until the next session.
  void disablePanoramaOptions();
  // Applies a method's settings (a preset, loaded settings) with a history entry; the
  // preset name changes when one is given.
  void applySettings(int method, const QByteArray& block, const std::optional<QString>& name);
  // The Additional and Advanced boxes of the Ruridez Uvozozor's tab.
  void changeTabAdditional(bool open);
  void changeTabAdvanced(bool open);
  bool additionalBoxOpened() const { return additionalOpened_; }
  bool advancedBoxOpened() const { return advancedOpened_; }

  // SettingsPanelHooks
  void prepareInterfaceForMethod(int method) override;
  void rememberMethodTabFrame() override;
  void updateTMPreview(const vt::app::tonemap::PreviewRefreshRequest& request) override;
  void setUndoEnabled(bool on) override;
  void setRedoEnabled(bool on) override;
  std::optional<bool> refreshContinuously() const override;
  bool keepsLastSettings() const override { return false; }

  QRect tabFrameFor(int method) const;

  // The window's layout of the panel: `scroller` when the settings need the scroller or no
  // longer do (the window fits the controls to it), `boxButtons` once a box opened or closed.
  struct LayoutHooks {
    std::function<void(bool)> scroller;
    std::function<void()> boxButtons;
  };
  void setLayoutHooks(LayoutHooks hooks) { layoutHooks_ = std::move(hooks); }

 private:
  void bindSliderRow(int method, int slot, QWidget* window, const char* sliderName, const char* fieldName,
                     const QString& settingName);
  void showOrHideBox(QWidget* box, bool show);
  void showScrollerWhenNeeded(bool keepOrigin, int origin);
  static bool isPanoramaOption(int method, int slot);

  VantoralEditPlugIn* session_;
  std::unique_ptr<vt::app::tonemap::SettingsAdjustments> model_;
  QWidget* window_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QAbstractButton* undo_ = nullptr;
  QAbstractButton* redo_ = nullptr;
  std::map<int, QRect> tabFrames_;  // by method; 0: the initial frame
  bool additionalOpened_ = true;
  bool advancedOpened_ = true;
  bool panoramaOff_ = false;
  LayoutHooks layoutHooks_;
};

}  // namespace vt::plugin
