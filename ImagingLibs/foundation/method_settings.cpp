/*
 * Supplies the starting values of a processing run: default settings per method, cleared run
 * options and a linearising table. Each function writes only into storage the caller provides, and
 * slot_as_int turns a float slot into an integer.
 */
#include "foundation/method_settings.h"

#include <cmath>

namespace vt {

int slot_as_int(float v) {
  // Only a NaN differs from itself.
  if (!(v == v)) return 0;
  // 2147483520 is the largest float below 2^31. Anything above it would overflow the cast.
  if (v >= 2147483520.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483647 - 1;
  return static_cast<int>(v);
}

int tmparam_default(int method, int kind, MethodSettings* settings) {
  if (!settings) return 0;
  MethodSettings& s = *settings;
  // Clearing first means each case lists only its nonzero slots, and an unknown method ends with
  // all zeros.
  for (float& v : s.v) v = 0.0f;
  switch (method) {
    case kMethodRuridez:
      s[1] = kind <= 0 ? 70.0f : 40.0f;  // Strength: HDR documents take a stronger default
      s[2] = 46.0f;                      // ColorSaturation
      s[3] = 0.25f;                      // WhiteClip
      s[5] = 1.0f;                       // smoothing level of Light mode
      s[7] = 2.0f;                       // Microsmoothing
      s[8] = 50.0f;                      // gamma control: 50 is gamma 1
      s[16] = 1.0f;                      // SmoothingMode: Slider
      break;
    case kMethodZevadizu:
      s[0] = 50.0f;   // Strength
      s[2] = 20.0f;   // LightingEffect
      s[3] = 0.6f;    // WhiteClip
      s[4] = 0.25f;   // BlackClip
      break;
    case kMethodFusionNatural:
      s[8] = 2.0f;  // Sharpness
      break;
    case kMethodFusionIntensive:
      s[2] = 70.0f;  // Radius
      break;
    case kMethodFusionAuto:
    case kMethodFusionRealEstate:
      s[8] = 2.0f;  // Real-Estate: LocalContrast (Fusion/Auto reads no slot)
      s[9] = 1.0f;  // Real-Estate switch
      break;
    default:
      break;
  }
  return 0;
}

void init_optim_param(OptimParam* optim) {
  if (!optim) return;
  optim->nThreads = 0;
  optim->useTempFiles = 0;
  optim->sourceFile = nullptr;
  optim->uncompFileIn = nullptr;
  optim->tempPath1 = nullptr;
  optim->tempPath2 = nullptr;
  optim->tempPath3 = nullptr;
  optim->tempPath4 = nullptr;
  optim->tempPath5 = nullptr;
  optim->startMode = kStartPlain;
}

int camcurve(int mode, int n, float* table) {
  if (n < 2) {
    if (n == 1 && table) table[0] = 0.0f;
    return 1;
  }
  if (!table) return 1;
  const double g = mode <= 0 ? 2.2 : 1.0;
  const float b = static_cast<float>(n - 1);
  // With n = 256 the step is 1/255, so entry 128 becomes about 0.502^2.2 × 255 ≈ 56.
  const float step = 1.0f / b;
  for (int i = 1; i < n; ++i) {
    const float x = static_cast<float>(i) * step;
    table[i] = static_cast<float>(std::pow(static_cast<double>(x), g) * static_cast<double>(b));
  }
  // Must follow the loop, which fills entry 1. Entry 0 thus stays above zero.
  table[0] = table[1];
  return n;
}

}  // namespace vt
