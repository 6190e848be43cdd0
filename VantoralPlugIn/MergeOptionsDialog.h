// The "Merge to HDR Options" dialog of a session with several versions, built in code. It
// edits a MergeOptions record while it runs modally through the platform's prompts; its only
// button ("Merge to HDR") ends the run, and closing the window (the window manager's close
// button or key) ends it as a Cancel. Hovering a control shows the first paragraph of its
// contextual help.
#pragma once

#include <QString>

#include <utility>
#include <vector>

#include "VantoralPlugIn/plugin_rules.h"
#include "platform/window_controller.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTextEdit;

namespace vt::plugin {

class MergeOptionsDialog : public vt::platform::WindowController {
 public:
  // Edits `options` (not owned) while the dialog lives.
  explicit MergeOptionsDialog(MergeOptions* options);
  ~MergeOptionsDialog() override;

  // Runs the dialog modally until its button is pressed (true) or its window is closed
  // (false: the merge is not to be made).
  bool run();
  // The help text of a help key up to its first empty line.
  static QString helpParagraph(const QString& helpKey);
  bool isGerman() const { return german_; }

  // Handlers of the controls.
  void alignBoxClicked();
  void alignCropClicked();
  void alignShiftSelected();
  void alignMatchSelected();
  void alignIncludePerspectiveClicked();
  void deghostBoxClicked();
  void deghostSetStrength();
  void denoiseBoxClicked();
  void noiseWhichPhotosSelected();
  void removeCABoxClicked();
  void okButtonClicked();

 protected:
  QWidget* makeWindow() override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool windowShouldClose() override;

 private:
  void applyOptionsToControls();
  void removeHelpTracking();

  MergeOptions* options_;
  bool german_ = false;
  QCheckBox* chkAlign_ = nullptr;
  QCheckBox* chkCrop_ = nullptr;
  QRadioButton* radAlignShift_ = nullptr;
  QRadioButton* radAlignMatch_ = nullptr;
  QCheckBox* chkPerspective_ = nullptr;
  QCheckBox* chkDeghost_ = nullptr;
  QLabel* lblDeghostingLabel_ = nullptr;
  QComboBox* cmbDeghosting_ = nullptr;
  QCheckBox* chkDenoise_ = nullptr;
  QComboBox* cmbNoiseWhichPhotos_ = nullptr;
  QCheckBox* chkRemoveCA_ = nullptr;
  QTextEdit* txtHelp_ = nullptr;
  QPushButton* btnMerge_ = nullptr;
  // (control, help key) pairs that show help on hover.
  std::vector<std::pair<QWidget*, QString>> arrControls_;
  bool running_ = false;
  bool merge_ = false;
};

// Black text when on, the disabled-control text colour otherwise.
void adjustTextColorForState(QWidget* field, bool on);

}  // namespace vt::plugin
