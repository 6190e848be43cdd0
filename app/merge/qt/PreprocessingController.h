// The "Merge to HDR Options" dialog and the merge run it starts. The dialog's choices are
// read on the main thread when the run starts; the run loads, reduces noise, aligns and
// merges on a thread the controller owns, and fills the waiting 32-bit document on the main
// thread at the end.
#pragma once

#include <QPointer>
#include <QVariantMap>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/merge/qt/merge_run.h"
#include "app/merge/qt/preprocessing_options.h"
#include "app/shell/MergeLauncher.h"
#include "app/shell/refusal_answer.h"
#include "platform/window_controller.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;

namespace vt::app {

class MyDocument;
class VTSlider;
class WhiteBalanceControls;

// The deghosting dialog's answer as the run uses it (the dialog itself is another window's).
struct DeghostingAnswer {
  int code = 0;               // 0 cancel, 1 OK
  int deghostingMethod = 1;   // 1 automatic, else user-marked regions
  float strength = 0;         // valSldDeghostingStrength
  int indexBasePhoto = -1;
  std::vector<std::vector<std::uint8_t>> ghostedMasks;
  std::vector<int> photoAssignedGhostedRects;
};

// The merge's ghost argument (GhostParams) for the dialog's answer: automatic with a strength
// above 0: mode 2 and the strength's detection level; selective with masks: mode 1; else none.
std::array<std::int32_t, 2> ghostParamsFor(const DeghostingAnswer& answer);

class PreprocessingController : public vt::platform::WindowController, public MergeOptions, public MergeRunHost {
  Q_OBJECT
 public:
  // The deghosting dialog, run modally on the main thread over the aligned stack; the Deghosting Options dialog unless another is set; null: Cancel.
  using DeghostingDialog = std::function<DeghostingAnswer(const MergeRun& run)>;
  static void setDeghostingDialog(DeghostingDialog dialog);

  explicit PreprocessingController(std::function<int()> automationWaitAction = {});
  ~PreprocessingController() override;  // waits for a run still going

  // MergeOptions.
  vt::platform::WindowController& windowController() override { return *this; }
  void setImageDims(const ImageDims& dims) override;
  void setIsRaw(int v) override { isRaw_ = v; }
  void setTrc(float gamma) override { trc_ = gamma; }
  void separateSrc(const SourcePathsAndMeta& s) override;
  void computeRadiance() override;

  static QString windowTitleForDocumentDisplayName(const QString&) { return QStringLiteral("Merge to HDR Options"); }

  // The choices shown by the controls now.
  PreprocessingChoices choices();
  void stuurOK();
  void changeAlign();
  void changeNR();
  void adjustButtonTitle();
  void getTemperature();
  // The preview button of the raw box: a raw file chosen in a panel, previewed in the sheet.
  void setPreviewRaw();
  WhiteBalanceControls* whiteBalance() const { return wb_; }

  // Run state for callers and tests.
  int nbProc() const { return nbProc_; }
  int valTemperature() const;
  const std::vector<float>& deltaT() const { return deltaT_; }
  bool running() const { return worker_.joinable(); }
  const MergeRun* run() const { return run_.get(); }
  const QVariantMap& sourceImagesInfo() const { return sourceImagesInfo_; }
  // Waits for the run's thread (tests; the run then still has its main-thread end queued).
  void waitForRun();
  // "SliderDoubleClicked": the shift and noise texts show their sliders' values again.
  void sliderDoubleClicked();

 protected:
  QWidget* makeWindow() override;
  void windowDidLoad() override;
  bool windowShouldClose() override;
  // The contextual help of the controls of arrControls_.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // MergeRunHost: on the main thread, the run waiting where it must.
  void alert(const std::string& title, const std::string& message, const std::string& button) override;
  void post(const std::string& name, const void* object, const std::string& text, float status) override;
  void log(const std::string& line) override;

  MyDocument* doc() const;
  void storeTopLeft();  // the window's place, stored; the caller writes the preferences
  void openProgress();
  int loadReduceAndAlign();  // the loading result; a failure has handed the end to the main thread
  void runLoadAlignAndMerge();
  void runLoadAndAlign();
  void endLoadAndAlign();
  void runMergeAfterGhostingSelection(DeghostingAnswer answer);
  void endMerge();
  void abandon();  // a run that ends without an image
  void answerWaitingClient();
  // Whether a client waits for this merge and has not been answered.
  bool clientWaits() const;

  std::function<int()> automationWaitAction_;
  ClientAnswer clientAnswer_{this};  // a run's waiting client is answered once
  int nbProc_ = 1;
  int isRaw_ = 0;
  float trc_ = 2.2f;
  ImageDims dims_{};
  QStringList filePaths_;
  std::vector<float> deltaT_;
  std::vector<QByteArray> exifExpoArr_;
  std::unique_ptr<MergeRun> run_;
  QVariantMap sourceImagesInfo_;
  QStringList notes_;  // told to the user once the merged document shows
  std::thread worker_;

  QCheckBox* chkAlign_ = nullptr;
  QCheckBox* chkCrop_ = nullptr;
  QRadioButton* btnAlign1_ = nullptr;
  QRadioButton* btnAlign2_ = nullptr;
  QCheckBox* chkPerspective_ = nullptr;
  VTSlider* sldAlignmentShift_ = nullptr;
  QLabel* txtAlignmentShift_ = nullptr;
  QLabel* lblAlignmentShift_ = nullptr;
  QCheckBox* chkGhost_ = nullptr;
  QCheckBox* chkNR_ = nullptr;
  QComboBox* cmbWhoNR_ = nullptr;
  VTSlider* sldNR_ = nullptr;
  QLabel* txtNR_ = nullptr;
  QLabel* lblNR_ = nullptr;
  QCheckBox* chkCA_ = nullptr;
  QGroupBox* boxRaw_ = nullptr;
  QComboBox* cmbWB_ = nullptr;
  QComboBox* cmbOutColor_ = nullptr;
  QLineEdit* txtTemperature_ = nullptr;
  QPushButton* btnPreviewWB_ = nullptr;
  QLabel* txtLoadRaw_ = nullptr;
  WhiteBalanceControls* wb_ = nullptr;
  QPushButton* btnOK_ = nullptr;
  QLabel* txtHelp_ = nullptr;
  std::vector<std::pair<QWidget*, QString>> arrControls_;  // control, help name
};

}  // namespace vt::app
