/*
 * Turns the contrast, colour and sharpening sliders into a finished image that is handed to the
 * document as an undoable step. A slider or preset change stores its values, rebuilds the curve or
 * hue table if its group has one, and goes through refreshImage and render to handOver. Live
 * renders start from an 8-bit snapshot taken by load, so adjustments do not pile up on earlier
 * results, and they share one undo step. The final refresh of a 16-bit document undoes that step
 * and renders again from the restored 16-bit samples. load has to come first, since it sets the
 * document, view, snapshot and hue weights the rest relies on.
 */
#include "app/tonemap/FinalTouchController.h"

#include <QUndoStack>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/tonemap/contrast_curve/contrast_curve.h"
#include "foundation/alloc.h"
#include "foundation/colour.h"
#include "platform/document.h"
#include "platform/preferences.h"

namespace vt::app::tonemap {

using vt::platform::BitmapFormat;
using vt::platform::BitmapRep;

// The sharpening radius starts at 1 and everything else at 0. This is still neutral, because
// sharpenRecord drops the radius while the amount is below 1.
float finishingDefault(int group, int index) {
  return group == FinishingProcess::kSharpen && index == 1 ? 1.0f : 0.0f;
}

// One weight per whole degree of hue, falling off as a bell curve around the middle of the band.
// At the band's edge r is 1 and the weight is exp(-1/0.75), about 0.26, so neighbouring bands
// overlap.
std::vector<float> calculateBaseHueLUT(float minHue, float maxHue) {
  std::vector<float> weights(360, 0.0f);
  const float w = (maxHue - minHue) / 2;
  int c = static_cast<int>((minHue + maxHue) / 2);
  // A band may run past 360 to cross red: 330 to 390 has its centre at 360, which becomes 0.
  if (c >= 360) c -= 360;
  if (!(w > 0)) return weights;
  for (int h = 0; h < 360; ++h) {
    int d = std::abs(h - c);
    // Takes the short way round the circle: with the centre at 0, hue 350 is 350 away and becomes
    // -10. The sign is lost when r is squared.
    if (d >= 181) d -= 360;
    const float r = static_cast<float>(d) / w;
    const float v = std::exp(-(r * r) / 0.75f);
    // Cuts the tail to exact zero, at about 1.86 half-widths from the centre, so that
    // saturationTable can skip those hues.
    weights[static_cast<std::size_t>(h)] = v < 0.01f ? 0.0f : v;
  }
  return weights;
}

// Adds up the eight colour sliders, each spread over its band's weights, into one saturation
// change per degree. A slider at 50 with weight 1 and another at -20 with weight 0.25 give 0.5 -
// 0.05 = 0.45. Band b belongs to slider b, so both lists must keep the same order.
std::optional<std::vector<float>> saturationTable(std::span<const float, 8> colours,
                                                  const std::vector<std::vector<float>>& bandWeights) {
  bool any = false;
  // Sliders count by their whole part: 0.9 is 0 here. With all at zero no table is returned, and
  // render passes a null pointer in its place.
  for (float v : colours) any = any || static_cast<int>(v) != 0;
  if (!any) return std::nullopt;
  std::vector<float> table(360, 0.0f);
  for (std::size_t b = 0; b < 8 && b < bandWeights.size(); ++b) {
    const int v = static_cast<int>(colours[b]);
    const std::vector<float>& w = bandWeights[b];
    if (v == 0 || w.size() < 360) continue;
    for (std::size_t h = 0; h < 360; ++h)
      if (w[h] > 0) table[h] += static_cast<float>(v) * w[h] / 100;
  }
  return table;
}

vt::SharpenParams sharpenRecord(float amount, float radius, float threshold) {
  // Written as a negated comparison so that a NaN amount also ends up as no sharpening.
  if (!(amount >= 1)) return {0, 0, 0};  // the whole value below 1
  // An amount of 150 becomes 2.5; the threshold loses its fraction.
  return {amount / 100 + 1, radius, std::trunc(threshold)};
}

// Brings slider values to the curve's scale and flips the sign of the two dark ones: shadows -25
// and highlights 15 become 0.25 and 0.15.
std::array<float, 4> contrastCurveParams(float shadows, float darks, float lights, float highlights) {
  return {shadows / -100, darks / -100, lights / 100, highlights / 100};
}

namespace {

// Whether a bitmap's rows hold its pixels and its buffer holds its rows.
bool consistent(const BitmapRep& image, int bytesPerSample) {
  // Held in 64 bits so that the row and buffer products below do not overflow an int.
  const std::int64_t w = image.width(), h = image.height(), spp = image.samplesPerPixel();
  if (w < 1 || h < 1 || spp < 1 || spp > 4 || image.isFloat()) return false;
  if (image.bytesPerRow() < w * spp * bytesPerSample) return false;
  // render counts a row in samples, so a row must be a whole number of them.
  if (image.bytesPerRow() % bytesPerSample != 0) return false;
  return static_cast<std::int64_t>(image.dataSize()) >= h * image.bytesPerRow();
}

}  // namespace

// Makes the 8-bit snapshot for live renders. The result is empty for an unsupported or
// inconsistent bitmap or when memory runs out; render then refuses it by its size.
std::vector<std::uint8_t> workingInputOf(const BitmapRep& image) {
  std::vector<std::uint8_t> out;
  const int bits = image.bitsPerSample();
  if ((bits != 8 && bits != 16) || !consistent(image, bits / 8)) return out;
  const std::size_t w = static_cast<std::size_t>(image.width()), h = static_cast<std::size_t>(image.height());
  const std::size_t spp = static_cast<std::size_t>(image.samplesPerPixel());
  try {
    if (bits == 8) {
      // Row padding is kept here, while the 16-bit branch packs its rows tightly. render picks its
      // row length by the same distinction, so the two must change together.
      out.assign(image.data(), image.data() + h * static_cast<std::size_t>(image.bytesPerRow()));
    } else {
      out.resize(h * w * spp);
      std::uint8_t* dst = out.data();
      for (std::size_t y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const std::uint16_t*>(image.row(static_cast<int>(y)));
        // Keeps the high byte: 0x1234 becomes 0x12.
        for (std::size_t i = 0; i < w * spp; ++i) *dst++ = static_cast<std::uint8_t>(src[i] >> 8);
      }
    }
  } catch (const std::bad_alloc&) {
    out.clear();
  }
  return out;
}

// ---- The controller ----------------------------------------------------------------------

FinalTouchController::FinalTouchController()
    : nbProc_(vt::platform::engineThreadCount(vt::platform::Preferences::standard())) {
  for (int g = 0; g < 3; ++g)
    for (int i = 0; i < kFinishingParamCount[g]; ++i) values_[g][i] = finishingDefault(g, i);
}

std::vector<std::uint16_t> FinalTouchController::getContrastCurveLUT(const std::array<float, 4>& params) const {
  return vt::getContrastCurveLUT(params.data());
}

float FinalTouchController::hermiteInterpolate(float x, std::span<const float> points,
                                               std::span<const float> slopes) const {
  return vt::hermiteInterpolate(x, points, slopes);
}

void FinalTouchController::log(const QString& line) {
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
  if (log_) log_(line);
}

void FinalTouchController::load(FinishingDocument* doc, FinishingView* view) {
  // Without a view the calls go to noView_, so later code can use view_ without a null check.
  view_ = view ? view : &noView_;
  doc_ = doc;
  if (!doc_) return;
  updateInputImageForProcess();
  resetCurve();
  baseHueWeights_.clear();
  for (const HueBand& band : kHueBands) baseHueWeights_.push_back(calculateBaseHueLUT(band.minHue, band.maxHue));
}

// Stores a value without clamping or rendering. An unknown group or index is logged and refused,
// which keeps the array access in bounds.
bool FinalTouchController::setValue(int group, int index, float value) {
  if (group < 0 || group > 2) {
    log(QStringLiteral("nothing for key: Process%1").arg(group));
    return false;
  }
  if (index < 0 || index >= kFinishingParamCount[group]) {
    log(QStringLiteral("nothing for key: Param%1").arg(index));
    return false;
  }
  values_[group][index] = value;
  return true;
}

float FinalTouchController::value(int group, int index) const {
  if (group < 0 || group > 2 || index < 0 || index >= kFinishingParamCount[group]) return 0;
  return values_[group][index];
}

void FinalTouchController::controlChanged(int group, int index, float value) {
  if (!setValue(group, index, value)) return;
  // Set before the switch, because refreshImage does nothing for a live render while this flag is
  // false.
  needRefreshImage_ = true;
  switch (group) {
    case FinishingProcess::kContrast:
      currentProcess_ = FinishingProcess::kContrast;
      refreshCurve();
      break;
    case FinishingProcess::kColors:
      // The table has to be rebuilt before the refresh; render reads saturationAdjLUT_, not the
      // sliders.
      updateSaturationAdjustments();
      currentProcess_ = FinishingProcess::kColors;
      refreshImage(false);
      break;
    case FinishingProcess::kSharpen:
      currentProcess_ = FinishingProcess::kSharpen;
      refreshImage(false);
      break;
    default:
      break;
  }
}

// Four sliders whose whole parts are zero count as a reset: the fractions are cleared too and the
// identity curve is used. Otherwise a new curve is built, rendered and announced to the view.
void FinalTouchController::refreshCurve() {
  const float* c = values_[FinishingProcess::kContrast];
  if (static_cast<int>(c[0]) == 0 && static_cast<int>(c[1]) == 0 && static_cast<int>(c[2]) == 0 &&
      static_cast<int>(c[3]) == 0) {
    resetContrast();
    needRefreshImage_ = true;
    refreshImage(false);
    return;
  }
  curveLUT_ = getContrastCurveLUT(contrastCurveParams(c[0], c[1], c[2], c[3]));
  currentProcess_ = FinishingProcess::kContrast;
  refreshImage(false);
  if (view_) view_->curveChanged();
}

void FinalTouchController::resetCurve() {
  // One entry for each 16-bit value, each mapping to itself.
  std::vector<std::uint16_t> identity(65536);
  for (std::size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<std::uint16_t>(i);
  curveLUT_ = std::move(identity);
  if (view_) view_->curveChanged();
  // The reset methods and choosePreset clear this flag beforehand, so that putting the curve back
  // does not cause a render of its own.
  if (needRefreshImage_) {
    currentProcess_ = FinishingProcess::kContrast;
    refreshImage(false);
  }
}

void FinalTouchController::updateSaturationAdjustments() {
  saturationAdjLUT_ = saturationTable(std::span<const float, 8>(values_[FinishingProcess::kColors], 8), baseHueWeights_);
}

// Takes a fresh snapshot of the document's image. Calling it after a live render would bake the
// current adjustments into the input and apply them a second time.
void FinalTouchController::updateInputImageForProcess() {
  if (!doc_) return;
  const std::shared_ptr<BitmapRep> image = doc_->image();
  inputImageForProcess_ = image ? workingInputOf(*image) : std::vector<std::uint8_t>();
}

vt::SharpenParams FinalTouchController::sharpenParams() const {
  const float* s = values_[FinishingProcess::kSharpen];
  return sharpenRecord(s[0], s[1], s[2]);
}

bool FinalTouchController::ownStepOnTop() const {
  if (!doc_ || !ownStep_) return false;
  const QUndoStack* stack = doc_->undoManager().stack();
  const int index = stack->index();
  // index() counts the steps done, so the latest one is at index - 1. Both position and pointer
  // must match before the step may be replaced.
  return index == ownStepIndex_ && index > 0 && stack->command(index - 1) == ownStep_;
}

void FinalTouchController::handOver(std::shared_ptr<BitmapRep> image, bool final) {
  vt::platform::UndoManager& undo = doc_->undoManager();
  // Dragging a slider through ten values leaves one undo step: the first live render registers it
  // and the others just swap the image. A final render, an undo by the user or a foreign step on
  // top calls for a new one.
  if (final || receivedGlobalUndo_ || !ownStepOnTop()) {
    // Registered before setImage, while the document still holds the earlier image.
    doc_->registerImageUndo();
    undo.setActionName(kUndoName);
    receivedGlobalUndo_ = false;
    const QUndoStack* stack = undo.stack();
    ownStepIndex_ = stack->index();
    ownStep_ = ownStepIndex_ > 0 ? stack->command(ownStepIndex_ - 1) : nullptr;
  }
  doc_->setImage(std::move(image));
}

// Renders the adjustments into a new image for the document: live from the 8-bit working
// input (a 16-bit document gets the result widened to 16 bits, so that its samples always
// match its declared depth), final from the document's own 16-bit samples.
bool FinalTouchController::render(bool final) {
  const std::shared_ptr<BitmapRep> src = doc_->image();
  if (!src) return false;
  const int w = src->width(), h = src->height(), spp = src->samplesPerPixel(), bits = src->bitsPerSample();
  if ((bits != 8 && bits != 16) || !consistent(*src, bits / 8)) return false;
  const std::size_t plane = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  const bool sixteenIn = final;  // the final render works on the 16-bit samples
  if (final && bits != 16) return false;

  // The work buffer: samples at the work depth, rows of rowLen samples.
  std::int64_t rowLen = 0;
  std::shared_ptr<BitmapRep> out = std::make_shared<BitmapRep>();
  std::vector<std::uint8_t> scratch;  // the 8-bit work image of a 16-bit document
  void* work = nullptr;
  BitmapFormat f;
  f.width = w;
  f.height = h;
  f.samplesPerPixel = spp;
  f.hasAlpha = false;
  f.colorSpaceName = src->colorSpaceName();
  if (sixteenIn) {
    rowLen = src->bytesPerRow() / 2;
    f.bitsPerSample = 16;
    f.bytesPerRow = 2 * rowLen;
    f.bitsPerPixel = 16 * spp;
    if (BitmapRep::create(f, out.get()) != vt::platform::kDecodeOk) return false;
    // post_adj works in place, so it gets a copy and the document's own image stays as it was.
    std::memcpy(out->data(), src->data(), static_cast<std::size_t>(h) * static_cast<std::size_t>(f.bytesPerRow));
    work = out->data();
  } else {
    // Must match the layout from workingInputOf. For 100 RGB pixels, a 16-bit document gives 300
    // samples a row; an 8-bit one with 304-byte rows keeps 304.
    rowLen = bits == 16 ? static_cast<std::int64_t>(w) * spp : src->bytesPerRow();
    // Also catches an empty snapshot and one taken from a smaller image.
    if (inputImageForProcess_.size() < static_cast<std::size_t>(h) * static_cast<std::size_t>(rowLen)) return false;
    if (bits == 8) {
      f.bitsPerSample = 8;
      f.bytesPerRow = rowLen;
      f.bitsPerPixel = 8 * spp;
      if (BitmapRep::create(f, out.get()) != vt::platform::kDecodeOk) return false;
      std::memcpy(out->data(), inputImageForProcess_.data(), static_cast<std::size_t>(h) * static_cast<std::size_t>(rowLen));
      work = out->data();
    } else {
      try {
        scratch.assign(inputImageForProcess_.begin(),
                       inputImageForProcess_.begin() + static_cast<std::ptrdiff_t>(h) * rowLen);
      } catch (const std::bad_alloc&) {
        return false;
      }
      work = scratch.data();
    }
  }
  out->setIccProfile(src->iccProfile());
  const int workBits = sixteenIn ? 16 : 8;
  // The engine calls below take the row length as an int.
  if (rowLen > INT32_MAX) return false;

  // The hue map, made once per opening and kept by the document.
  std::size_t mapSize = 0;
  const std::uint8_t* hsl = doc_->hslMap(&mapSize);
  if (hsl && mapSize != 3 * plane) hsl = nullptr;  // a map of another image is not used
  if (!hsl) {
    auto buffer = vt::try_alloc<std::uint8_t>(3 * plane);
    if (!buffer) {
      char line[96];
      std::snprintf(line, sizeof line, "Could not allocate  %zu  bytes for hslMap", 3 * plane);
      log(QString::fromUtf8(line));
      return false;
    }
    // Has to run before post_adj changes the pixels in work, so that hues come from the unadjusted
    // image. The document takes over the buffer, hence the pointer is read back from it.
    if (vt::get_hsl(nbProc_, w, h, spp, 0, static_cast<int>(rowLen), workBits, work, buffer.get()) > 0) {
      doc_->setHslMap(std::move(buffer), 3 * plane);
      hsl = doc_->hslMap(&mapSize);
    }
  }

  const vt::SharpenParams sharpen = sharpenParams();
  const int r = vt::post_adj(nbProc_, w, h, spp, 0, static_cast<int>(rowLen), workBits,
                             curveLUT_ ? curveLUT_->data() : nullptr,
                             saturationAdjLUT_ ? saturationAdjLUT_->data() : nullptr, &sharpen, hsl, work);
  if (r <= 0) return false;

  if (!scratch.empty()) {
    // Widened to the document's 16 bits: v becomes v × 257.
    f.bitsPerSample = 16;
    f.bytesPerRow = 2 * rowLen;
    f.bitsPerPixel = 16 * spp;
    // The profile is set aside and put back, so it does not depend on what create does with the
    // old contents.
    std::vector<std::uint8_t> icc = out->iccProfile();
    if (BitmapRep::create(f, out.get()) != vt::platform::kDecodeOk) return false;
    out->setIccProfile(std::move(icc));
    const std::uint8_t* s = scratch.data();
    for (int y = 0; y < h; ++y) {
      auto* d = reinterpret_cast<std::uint16_t*>(out->row(y));
      // 255 becomes 65535, so the full range is reached, and 0x12 becomes 0x1212, whose high byte
      // is again 0x12.
      for (std::int64_t i = 0; i < rowLen; ++i) d[i] = static_cast<std::uint16_t>(s[i] * 257);
      s += rowLen;
    }
  }
  handOver(std::move(out), final);
  return true;
}

// A live refresh returns whether it rendered. A final one returns true just when the
// full-precision image replaced the live one; for an 8-bit document it returns false and the live
// result stands.
bool FinalTouchController::refreshImage(bool final) {
  if (!doc_) return false;
  if (!final) {
    if (!needRefreshImage_) return false;
    if (currentProcess_ == FinishingProcess::kContrast && !curveLUT_) return false;
    if (!render(false)) return false;
    view_->setResetEnabled(true);
    if (currentProcess_ == FinishingProcess::kContrast || currentProcess_ == FinishingProcess::kSharpen)
      view_->refreshed(currentProcess_, isPresetUpdate_);
    return true;
  }

  bool made = false;
  if (needRefreshImage_) {
    view_->saveLayoutAndPosition();
    if (doc_->bps() == 16) {
      vt::platform::UndoManager& undo = doc_->undoManager();
      if (!undo.canUndo()) {
        log(QStringLiteral("FinalTouchController - refreshImage - document canNOT undo"));
      } else if (undo.undoActionName() != kUndoName) {
        log(QStringLiteral("FinalTouchController - refreshImage - incorrect undoActionName:  %1").arg(undo.undoActionName()));
      } else if (ownStepOnTop()) {
        // The live step of this opening is replaced by the full-precision render.
        const std::shared_ptr<BitmapRep> live = doc_->image();
        // Makes undoNotif ignore this undo; otherwise it would reset the sliders or close the
        // window in the middle of the final render.
        selfRequestedUndo_ = true;
        // Brings back the image from before the live step, which render(true) reads from the
        // document.
        undo.undo();
        selfRequestedUndo_ = false;
        // The undone command is deleted once a new step is pushed, so the pointer must not be
        // kept.
        ownStep_ = nullptr;
        ownStepIndex_ = 0;
        currentProcess_ = FinishingProcess::kNone;
        made = render(true);
        if (!made) {
          // The live result stays, as its own step again, and the user is told.
          doc_->registerImageUndo();
          undo.setActionName(kUndoName);
          doc_->setImage(live);
          view_->finalRenderFailed();
        }
      }
    }
  }
  // Every final refresh drops the hue map, even with nothing to render, so the next opening builds
  // its own.
  doc_->setHslMap(nullptr, 0);
  return made;
}

// Restores the values and moves the controls, but neither rebuilds tables nor renders; that is
// left to the callers.
void FinalTouchController::resetProcess(int group) {
  if (group < 0 || group > 2) {
    log(QStringLiteral("nothing for key: Process%1").arg(group));
    return;
  }
  for (int i = 0; i < kFinishingParamCount[group]; ++i) {
    values_[group][i] = finishingDefault(group, i);
    view_->setControl(group, i, values_[group][i]);
  }
}

void FinalTouchController::resetContrast() {
  view_->setResetEnabled(false);
  // Off while the values change so that resetCurve does not render, then on again for the caller's
  // own refresh.
  needRefreshImage_ = false;
  resetProcess(FinishingProcess::kContrast);
  resetCurve();
  needRefreshImage_ = true;
  view_->selectNone(FinishingProcess::kContrast);
}

void FinalTouchController::resetColors() {
  view_->setResetEnabled(false);
  needRefreshImage_ = false;
  resetProcess(FinishingProcess::kColors);
  // With all colour sliders at zero this clears the table.
  updateSaturationAdjustments();
  needRefreshImage_ = true;
}

void FinalTouchController::resetSharpen() {
  view_->setResetEnabled(false);
  needRefreshImage_ = false;
  resetProcess(FinishingProcess::kSharpen);
  needRefreshImage_ = true;
  view_->selectNone(FinishingProcess::kSharpen);
}

// Resets just the group changed last; adjustments in the other groups stay and are part of the new
// render.
void FinalTouchController::clickReset() {
  switch (currentProcess_) {
    case FinishingProcess::kContrast: resetContrast(); break;
    case FinishingProcess::kColors: resetColors(); break;
    case FinishingProcess::kSharpen: resetSharpen(); break;
    default: return;
  }
  needRefreshImage_ = true;
  refreshImage(false);
  // Must follow the refresh, which enables the reset button whenever it renders.
  view_->setResetEnabled(false);
  if (currentProcess_ == FinishingProcess::kContrast || currentProcess_ == FinishingProcess::kSharpen)
    view_->selectNone(currentProcess_);
}

// Slider values in the order shadows, darks, lights, highlights. Other titles, "None" among them,
// give no value.
std::optional<std::array<float, 4>> FinalTouchController::contrastPreset(const QString& title) {
  if (title == QLatin1String("Mild Contrast")) return std::array<float, 4>{-25, 0, 0, 15};
  if (title == QLatin1String("Medium Contrast")) return std::array<float, 4>{-50, 0, 0, 25};
  if (title == QLatin1String("Strong Contrast")) return std::array<float, 4>{-75, 0, 0, 25};
  if (title == QLatin1String("Extreme Contrast")) return std::array<float, 4>{-100, -50, 50, 75};
  return std::nullopt;
}

// Amount, radius and threshold as slider values: the mild preset reaches the engine as 1.5, 1 and
// 5.
std::optional<std::array<float, 3>> FinalTouchController::sharpenPreset(const QString& title) {
  if (title == QLatin1String("Mild Sharpening")) return std::array<float, 3>{50, 1, 5};
  if (title == QLatin1String("Medium Sharpening")) return std::array<float, 3>{100, 2, 5};
  if (title == QLatin1String("Strong Sharpening")) return std::array<float, 3>{150, 3, 2};
  return std::nullopt;
}

// Applies all values of a preset with a single render at the end. An empty preset means "None" and
// resets the group. The preset must not hold more values than the group has.
void FinalTouchController::choosePreset(int group, std::span<const float> preset) {
  needRefreshImage_ = false;
  // Passed to the view by refreshImage, so it has to stay set until the refresh below is done.
  isPresetUpdate_ = true;
  if (preset.empty()) {
    if (group == FinishingProcess::kContrast) resetContrast();
    else resetSharpen();
  } else {
    for (std::size_t i = 0; i < preset.size(); ++i) {
      values_[group][i] = preset[i];
      view_->setControl(group, static_cast<int>(i), preset[i]);
    }
    needRefreshImage_ = true;
  }
  currentProcess_ = group;
  if (group == FinishingProcess::kContrast) refreshCurve();
  else refreshImage(false);
  isPresetUpdate_ = false;
}

void FinalTouchController::chooseContrastPreset(const QString& title) {
  const auto preset = contrastPreset(title);
  if (preset) choosePreset(FinishingProcess::kContrast, *preset);
  else if (title == QLatin1String("None")) choosePreset(FinishingProcess::kContrast, {});
}

void FinalTouchController::chooseSharpenPreset(const QString& title) {
  const auto preset = sharpenPreset(title);
  if (preset) choosePreset(FinishingProcess::kSharpen, *preset);
  else if (title == QLatin1String("None")) choosePreset(FinishingProcess::kSharpen, {});
}

// Reacts to an undo made outside refreshImage. If a "Tone Mapping" or "Fusion" step is now on top,
// the sliders start afresh on the restored image; otherwise the window closes.
void FinalTouchController::undoNotif() {
  if (selfRequestedUndo_ || !doc_) return;
  vt::platform::UndoManager& undo = doc_->undoManager();
  // A step of this opening that has been undone is no longer ours to replace.
  if (ownStep_ && undo.stack()->index() < ownStepIndex_) {
    ownStep_ = nullptr;
    ownStepIndex_ = 0;
  }
  const QString top = undo.canUndo() ? undo.undoActionName() : QString();
  if (!undo.canUndo() || (top != QLatin1String("Tone Mapping") && top != QLatin1String("Fusion"))) {
    view_->closeWindow();
    return;
  }
  // None of the three resets renders, so the image restored by the undo is left alone. The
  // snapshot is then taken from it.
  resetContrast();
  resetColors();
  resetSharpen();
  updateInputImageForProcess();
  // Makes the next render register a new step.
  receivedGlobalUndo_ = true;
  selfRequestedUndo_ = false;
}

}  // namespace vt::app::tonemap
