// The finishing touch of an 8/16-bit document: a contrast curve, a saturation change per hue
// band and a sharpening pass, applied to the whole image while its window is open, rendered
// at the document's own depth when the window closes, and kept as one "Finishing Touch" undo
// step per opening. This is the controller without its window: the window (qt/) forwards its
// controls here and shows what this controller tells it. The bracketed batch builds its
// contrast table through getContrastCurveLUT on its own thread, with no window and no
// document.
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "foundation/finishing.h"
#include "platform/bitmap_rep.h"

class QUndoCommand;

namespace vt::platform {
class UndoManager;
}

namespace vt::app::tonemap {

// The groups of controls (FinishingProcess).
namespace FinishingProcess {
inline constexpr int kNone = -1;
inline constexpr int kContrast = 0;
inline constexpr int kColors = 1;
inline constexpr int kSharpen = 2;
}  // namespace FinishingProcess

// Controls per group: 4 contrast, 8 colours, 3 sharpening.
inline constexpr int kFinishingParamCount[3] = {4, 8, 3};
// The default of a control: 1 for the sharpening radius, 0 elsewhere.
float finishingDefault(int group, int index);

// A hue band: its name and range in degrees (the range may pass 360).
struct HueBand {
  const char* name;
  float minHue;
  float maxHue;
};
inline constexpr std::array<HueBand, 8> kHueBands{{{"Red", 330, 380},
                                                  {"Orange", 10, 30},
                                                  {"Yellow", 20, 80},
                                                  {"Green", 50, 180},
                                                  {"Aqua", 150, 190},
                                                  {"Blue", 170, 250},
                                                  {"Purple", 250, 310},
                                                  {"Magenta", 310, 350}}};

// One band's weight per hue degree (360 entries): exp(−(d / w)² / 0.75) at the circular
// distance d from the band's centre, w its half-width; 0 below 0.01.
std::vector<float> calculateBaseHueLUT(float minHue, float maxHue);

// The hue saturation table (360 entries, the relative saturation change per degree) of the
// eight colour values (whole numbers count; fractions dropped) over the eight band weights;
// none when every value is 0.
std::optional<std::vector<float>> saturationTable(std::span<const float, 8> colours,
                                                  const std::vector<std::vector<float>>& bandWeights);

// The sharpening record of Amount, Radius and Threshold: {0, 0, 0} for an Amount below 1,
// else {Amount / 100 + 1, Radius, Threshold truncated}.
vt::SharpenParams sharpenRecord(float amount, float radius, float threshold);

// The contrast values (s, d, l, h) of the four contrast controls.
std::array<float, 4> contrastCurveParams(float shadows, float darks, float lights, float highlights);

// The working input of a document image: an 8-bit image is copied with its row padding
// (height × bytes per row), a 16-bit one packed to one byte per sample (its high byte).
// Empty for another depth, an inconsistent bitmap or when memory runs out.
std::vector<std::uint8_t> workingInputOf(const vt::platform::BitmapRep& image);

// What the controller needs of its document.
class FinishingDocument {
 public:
  virtual ~FinishingDocument() = default;
  virtual std::shared_ptr<vt::platform::BitmapRep> image() const = 0;  // imageDataLDR
  // Replaces the image and shows it in the image window when there is one.
  virtual void setImage(std::shared_ptr<vt::platform::BitmapRep> image) = 0;
  virtual int bps() const = 0;  // declared depth, never changed here
  // The cached hue map (w × h × 3 bytes) or null.
  virtual const std::uint8_t* hslMap(std::size_t* size) const = 0;
  virtual void setHslMap(std::unique_ptr<std::uint8_t[]> map, std::size_t size) = 0;  // null drops it
  virtual vt::platform::UndoManager& undoManager() = 0;
  // Registers one undo step that gives back the current image, the depth and what the image
  // window shows now (not named here).
  virtual void registerImageUndo() = 0;
};

// What the controller tells its window.
class FinishingView {
 public:
  virtual ~FinishingView() = default;
  virtual void setControl(int /*group*/, int /*index*/, float /*value*/) {}  // a "ControlUpdate"
  virtual void curveChanged() {}
  virtual void setResetEnabled(bool /*on*/) {}
  virtual void selectNone(int /*group*/) {}            // "None" in the group's pop-up
  virtual void refreshed(int /*group*/, bool /*preset*/) {}  // after a successful live refresh
  virtual void saveLayoutAndPosition() {}
  virtual void closeWindow() {}
  virtual void finalRenderFailed() {}
};

class FinalTouchController {
 public:
  inline static const QString kUndoName = QStringLiteral("Finishing Touch");

  // init: the worker count from MaxNumberOfCores (1..32, absent 1), no flags, no group.
  FinalTouchController();

  // The contrast table of (s, d, l, h): 65,536 16-bit entries. Uses no member.
  std::vector<std::uint16_t> getContrastCurveLUT(const std::array<float, 4>& params) const;
  float hermiteInterpolate(float x, std::span<const float> points, std::span<const float> slopes) const;

  // Loading the window: the document, its working input, the identity curve, band weights.
  // A null document leaves the controller unset (changes reach no image).
  void load(FinishingDocument* doc, FinishingView* view);
  bool isLoaded() const { return doc_ != nullptr; }

  // A control value that the window accepted; refreshes as the group says.
  void controlChanged(int group, int index, float value);
  // The value without a refresh ("ControlUpdate"); false for a group or index that does not exist.
  bool setValue(int group, int index, float value);
  float value(int group, int index) const;

  void refreshCurve();
  void resetCurve();
  void updateSaturationAdjustments();
  void updateInputImageForProcess();
  // false: live refresh; true: the final render at closing. Returns whether an image was made.
  bool refreshImage(bool final);

  void resetProcess(int group);
  void resetContrast();
  void resetColors();
  void resetSharpen();
  void clickReset();
  // A preset by name ("None", "Mild Contrast", ..., "Strong Sharpening"); "Custom" and
  // unknown names are ignored.
  void chooseContrastPreset(const QString& title);
  void chooseSharpenPreset(const QString& title);
  // A finished undo of the document's own stack, not requested by this controller.
  void undoNotif();

  int nbProc() const { return nbProc_; }
  int currentProcess() const { return currentProcess_; }
  void setCurrentProcess(int p) { currentProcess_ = p; }
  bool needRefreshImage() const { return needRefreshImage_; }
  void setNeedRefreshImage(bool on) { needRefreshImage_ = on; }
  bool selfRequestedUndo() const { return selfRequestedUndo_; }
  bool isPresetUpdate() const { return isPresetUpdate_; }
  const std::optional<std::vector<std::uint16_t>>& curveLUT() const { return curveLUT_; }
  const std::optional<std::vector<float>>& saturationAdjLUT() const { return saturationAdjLUT_; }
  const std::vector<std::vector<float>>& baseHueWeights() const { return baseHueWeights_; }
  const std::vector<std::uint8_t>& inputImageForProcess() const { return inputImageForProcess_; }
  vt::SharpenParams sharpenParams() const;
  // Called after every log line (tests read them).
  void setLogger(std::function<void(const QString&)> log) { log_ = std::move(log); }

  // Preset values.
  static std::optional<std::array<float, 4>> contrastPreset(const QString& title);
  static std::optional<std::array<float, 3>> sharpenPreset(const QString& title);

 private:
  void log(const QString& line);
  // Applies a preset's values to the group (empty: "None", the group's reset) and refreshes.
  void choosePreset(int group, std::span<const float> preset);
  bool ownStepOnTop() const;
  bool render(bool final);
  void handOver(std::shared_ptr<vt::platform::BitmapRep> image, bool final);

  FinishingDocument* doc_ = nullptr;
  FinishingView* view_ = &noView_;
  FinishingView noView_;
  int nbProc_ = 1;
  float values_[3][8] = {};
  std::optional<std::vector<std::uint16_t>> curveLUT_;
  std::optional<std::vector<float>> saturationAdjLUT_;
  std::vector<std::vector<float>> baseHueWeights_;
  std::vector<std::uint8_t> inputImageForProcess_;
  int currentProcess_ = FinishingProcess::kNone;
  bool needRefreshImage_ = false;
  bool selfRequestedUndo_ = false;
  bool receivedGlobalUndo_ = false;
  bool isPresetUpdate_ = false;
  // The step this opening registered: its command and the stack index just above it, so that
  // a step of an earlier opening, or one undone meanwhile, is never taken for it.
  const QUndoCommand* ownStep_ = nullptr;
  int ownStepIndex_ = 0;
  std::function<void(const QString&)> log_;
};

}  // namespace vt::app::tonemap
